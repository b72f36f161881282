#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts the real program the way a user does, in a fresh home directory.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesUserDirectoryAndQuitsCleanly_data()
    {
        QTest::addColumn<bool>("withHandler");
        QTest::newRow("no crash handler beside the program") << false;
        QTest::newRow("crash handler beside the program") << true;
    }

    void firstStartCreatesUserDirectoryAndQuitsCleanly()
    {
        QFETCH(bool, withHandler);
        QTemporaryDir home;
        QTemporaryDir appDir;
        const QString program = appDir.filePath(QStringLiteral("ZRPlayer"));
        QVERIFY(QFile::copy(zrtest::binary_dir() + QStringLiteral("/app/ZRPlayer"), program));
        const QString handlerArgs = appDir.filePath(QStringLiteral("handler-args"));
        if (withHandler) {
            // A stand-in handler that records how it was started.
            QFile handler(appDir.filePath(QStringLiteral("crashpad_handler")));
            QVERIFY(handler.open(QIODevice::WriteOnly));
            handler.write(
                QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(handlerArgs).toUtf8());
            handler.close();
            handler.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted());

        const QDir user(home.filePath(QStringLiteral(".ZRPlayer")));
        QTRY_VERIFY_WITH_TIMEOUT(user.exists(QStringLiteral("crash_reports/metrics")), 10000);
        QTest::qWait(500);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString expectedLine = withHandler ? QStringLiteral("[INFO] MAIN :: crashpad started")
                                                 : QStringLiteral("[INFO] MAIN :: failed to start crashpad");
        QVERIFY2(err.contains(expectedLine), qPrintable(err));

        QFile log(user.filePath(QStringLiteral("zrlogfile.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("{Debug} \"[INFO] MAIN :: quit requested\"")),
                 qPrintable(text));
        // The handler's result comes before the log file is in use.
        QVERIFY(!text.contains(QStringLiteral("crashpad")));

        if (withHandler) {
            QTRY_VERIFY(QFile::exists(handlerArgs));
            QFile args(handlerArgs);
            QVERIFY(args.open(QIODevice::ReadOnly));
            const QString recorded = QString::fromUtf8(args.readAll());
            QVERIFY(recorded.contains(QStringLiteral("--database=") +
                                      user.filePath(QStringLiteral("crash_reports"))));
            QVERIFY(recorded.contains(QStringLiteral("--no-upload")));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
