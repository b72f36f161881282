#include "lldbreader.h"
#include "samplegenerator.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The real program, started the way a user does, in the given home directory.
void start_program(QProcess& process, const QString& home, bool quick_backend_chosen = true,
                   const QString& program = zrtest::binary_dir() + QStringLiteral("/app/ZRPlayer"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!quick_backend_chosen)
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    process.setProcessEnvironment(env);
    process.start(program, {});
}

// The executables of a process's children.
QStringList child_executables(qint64 pid)
{
    QStringList found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString children = read_text(tasks.filePath(task + QStringLiteral("/children")));
        for (const QString& child : children.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            found << QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget();
    }
    return found;
}

const QString kCheckLine = QStringLiteral("[INFO] Crash File checker :: directory + ");

// Bounds for the program's start and quit: an instrumented build starts several times
// slower and scans its heap for leaks on the way out, many seconds on a loaded machine.
constexpr int kStartWaitMs = 60000;
constexpr int kQuitWaitMs = 60000;

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesUserDirectoryAndQuitsCleanly_data()
    {
        QTest::addColumn<bool>("databaseBlocked");
        QTest::newRow("fresh home") << false;
        QTest::newRow("a file where the crash database goes") << true;
    }

    void firstStartCreatesUserDirectoryAndQuitsCleanly()
    {
        QFETCH(bool, databaseBlocked);
        QTemporaryDir home;
        const QDir user(home.filePath(QStringLiteral(".ZRPlayer")));
        if (databaseBlocked) {
            QVERIFY(QDir().mkpath(user.path()));
            QFile blocker(user.filePath(QStringLiteral("crash_reports")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QProcess process;
        start_program(process, home.path());
        QVERIFY(process.waitForStarted());

        const QString log_path = user.filePath(QStringLiteral("zrlogfile.log"));
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log_path).contains(kCheckLine), kStartWaitMs);
        process.terminate();
        QVERIFY(process.waitForFinished(kQuitWaitMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString expectedLine = databaseBlocked
                                         ? QStringLiteral("[INFO] MAIN :: failed to start crashpad")
                                         : QStringLiteral("[INFO] MAIN :: crashpad started");
        QVERIFY2(err.contains(expectedLine), qPrintable(err));
        const QString text = read_text(log_path);
        QVERIFY2(text.contains(QStringLiteral("{Debug} \"[INFO] MAIN :: quit requested\"")),
                 qPrintable(text));
        // The capture's result comes before the log file is in use.
        QVERIFY(!text.contains(QStringLiteral("crashpad")));
        // The log and the dumps hold recorder addresses and process memory: owner only.
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(log_path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        if (!databaseBlocked) {
            QCOMPARE(::stat(QFile::encodeName(user.path()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            for (const char* dir : {"crash_reports/metrics", "crash_reports/new", "crash_reports/pending"})
                QVERIFY2(user.exists(QString::fromLatin1(dir)), dir);
        }
    }

    // The README's ways of opening an export folder: a copy of the program placed in it,
    // alone, or with its handler as scripts/run.sh places it. Either copy captures
    // crashes. The handler beside it is run only when no one else could have put it there;
    // one that is not run, or does not start, gives way to the handler of the build.
    void copyInAnExportFolderStartsTheCrashHandler_data()
    {
        QTest::addColumn<QString>(
            "beside"); // "": no handler beside the copy; "script": one that ends at once
        QTest::addColumn<int>("handlerMode");
        // Made writable by all: 0 none, 1 the copy's folder, 2 the one above it, 3 that one with
        // the sticky bit.
        QTest::addColumn<int>("openFolder");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<bool>("besideStarts");
        QTest::addColumn<QString>("warning"); // the line that says why the handler beside is passed over
        QTest::newRow("the program alone") << "" << 0 << 0 << false << false << "";
        QTest::newRow("with its handler") << "crashpad_handler" << 0755 << 0 << false << true << "";
        QTest::newRow("with a handler that cannot run")
            << "crashpad_handler" << 0600 << 0 << false << false << "not run :: %1 :: %1 cannot be executed";
        QTest::newRow("with a handler others can write")
            << "crashpad_handler" << 0757 << 0 << false << false
            << "not run :: %1 :: %1 can be written by others (mode 0757)";
        QTest::newRow("with a handler its group can write")
            << "crashpad_handler" << 0775 << 0 << false << false
            << "not run :: %1 :: %1 can be written by others (mode 0775)";
        QTest::newRow("in a folder others can write")
            << "crashpad_handler" << 0755 << 1 << false << false
            << "not run :: %1 :: %2 can be written by others (mode 0777)";
        QTest::newRow("below a folder others can write")
            << "crashpad_handler" << 0755 << 2 << false << false
            << "not run :: %1 :: %2 can be written by others (mode 0777)";
        // As in /tmp: no one can rename or remove what another owns there.
        QTest::newRow("below a sticky folder others can write")
            << "crashpad_handler" << 0755 << 3 << false << true << "";
        QTest::newRow("with a handler of another user") << "crashpad_handler" << 0755 << 0 << true << false
                                                        << "not run :: %1 :: %1 belongs to another user";
        QTest::newRow("with a handler that ends at once")
            << "script" << 0755 << 0 << false << false << "did not start :: %1";
    }

    void copyInAnExportFolderStartsTheCrashHandler()
    {
        QFETCH(QString, beside);
        QFETCH(int, handlerMode);
        QFETCH(int, openFolder);
        QFETCH(bool, foreignOwner);
        QFETCH(bool, besideStarts);
        QFETCH(QString, warning);
        if (foreignOwner && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString folder = zrtest::generate_sample(
            m_work.filePath(QStringLiteral("sample")),
            {"--cameras", "1", "--minutes", "1", "--size", "64x36", "--fps", "2", "--no-audio"});
        QVERIFY(!folder.isEmpty());
        const QString built = zrtest::binary_dir() + QStringLiteral("/app/");
        const QString program = folder + QStringLiteral("/ZRPlayer");
        const QString handler = folder + QStringLiteral("/crashpad_handler");
        QFile::remove(program);
        QFile::remove(handler);
        QVERIFY(QFile::copy(built + QStringLiteral("ZRPlayer"), program));
        if (beside == QLatin1String("script")) {
            QFile script(handler);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexit 0\n");
        } else if (!beside.isEmpty()) {
            QVERIFY(QFile::copy(built + beside, handler));
        }
        const QByteArray handler_name = QFile::encodeName(handler);
        if (!beside.isEmpty())
            QCOMPARE(::chmod(handler_name.constData(), mode_t(handlerMode)), 0);
        if (foreignOwner) {
            const struct passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(handler_name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const QString open_folder = openFolder >= 2 ? QFileInfo(folder).path() : folder;
        const QByteArray open_name = QFile::encodeName(open_folder);
        struct stat open_st = {};
        QCOMPARE(::stat(open_name.constData(), &open_st), 0);
        if (openFolder)
            QCOMPARE(::chmod(open_name.constData(), openFolder == 3 ? 01777 : 0777), 0);
        const auto restore_folder =
            qScopeGuard([&] { ::chmod(open_name.constData(), open_st.st_mode & 07777); });

        QTemporaryDir home;
        QProcess process;
        start_program(process, home.path(), true, program);
        QVERIFY(process.waitForStarted());
        const QString log_path = home.filePath(QStringLiteral(".ZRPlayer/zrlogfile.log"));
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log_path).contains(kCheckLine), kStartWaitMs);
        const QStringList children = child_executables(process.processId());
        process.terminate();
        QVERIFY(process.waitForFinished(kQuitWaitMs));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("[INFO] MAIN :: crashpad started")), qPrintable(err.left(3000)));
        const QString expected = besideStarts ? handler : built + QStringLiteral("crashpad_handler");
        QVERIFY2(children.contains(QFileInfo(expected).canonicalFilePath()), qPrintable(children.join(' ')));
        QCOMPARE(children.size(), 1);
        if (!warning.isEmpty()) {
            const QString line =
                QStringLiteral("[WARN] MAIN :: crash handler ") + warning.arg(handler, open_folder);
            QVERIFY2(err.contains(line), qPrintable(line + QStringLiteral("\n") + err.left(3000)));
        }
    }

    // Offscreen windows have no QRhi: left on the rhi back end, the first flush of the
    // window crashed. The canvas paints in that same pass, so once its first paint is
    // logged, the flush is behind us.
    void platformWithoutRhiDrawsWithSoftware()
    {
        QTemporaryDir home;
        QProcess process;
        start_program(process, home.path(), false);
        QVERIFY(process.waitForStarted());
        const QString log_path = home.filePath(QStringLiteral(".ZRPlayer/zrlogfile.log"));
        QTRY_VERIFY_WITH_TIMEOUT(
            read_text(log_path).contains(QStringLiteral("paint event :: initial repaint")), kStartWaitMs);
        process.terminate();
        QVERIFY(process.waitForFinished(kQuitWaitMs));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(err.contains(
                     QStringLiteral("[INFO] MAIN :: no rhi on the platform offscreen: software scene graph")),
                 qPrintable(err.left(3000)));
    }

    void crashOfTheProgramIsOfferedAtTheNextStart()
    {
        QTemporaryDir home;
        const QDir user(home.filePath(QStringLiteral(".ZRPlayer")));
        const QString log_path = user.filePath(QStringLiteral("zrlogfile.log"));
        const QDir pending(user.filePath(QStringLiteral("crash_reports/pending")));

        QProcess first;
        start_program(first, home.path());
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log_path).contains(kCheckLine), kStartWaitMs);
        const int pid = int(first.processId());
        ::kill(pid_t(pid), SIGSEGV);
        QVERIFY(first.waitForFinished(kQuitWaitMs));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        const QStringList dumps = pending.entryList({QStringLiteral("*.dmp")});
        QCOMPARE(dumps.size(), 1);
        const QString dump = pending.filePath(dumps[0]);
        QVERIFY(QString::fromUtf8(first.readAllStandardError())
                    .contains(QStringLiteral("Fatal signal SIGSEGV: crash report ") + dump));

        QString output;
        const QJsonObject read = zrtest::read_dumps_with_lldb({dump}, &output).value(dump);
        QVERIFY2(read.value(QStringLiteral("loaded")).toBool(), qPrintable(output.right(3000)));
        QCOMPARE(read.value(QStringLiteral("signal")).toInt(), SIGSEGV);
        QCOMPARE(read.value(QStringLiteral("thread_id")).toInt(), pid);
        QVERIFY2(read.value(QStringLiteral("functions"))
                     .toVariant()
                     .toStringList()
                     .contains(QStringLiteral("main")),
                 qPrintable(output.right(3000)));
        // Read from outside, the dump holds the program's other threads too (Qt's, the
        // QML engine's, the audio system's), each with a stack that LLDB walks.
        const QJsonObject all = read.value(QStringLiteral("all_threads")).toObject();
        QVERIFY2(all.size() > 1, qPrintable(output.right(3000)));
        for (auto it = all.begin(); it != all.end(); ++it)
            QVERIFY2(!it.value().toArray().isEmpty(), qPrintable(it.key()));

        // An older report beside it: the next start keeps the newest and deletes the other.
        const QString older = pending.filePath(QStringLiteral("older.dmp"));
        QVERIFY(QFile::copy(dump, older));
        QVERIFY(QFile::copy(dump.chopped(4) + QStringLiteral(".meta"),
                            pending.filePath(QStringLiteral("older.meta"))));
        QFile older_file(older);
        QVERIFY(older_file.open(QIODevice::Append));
        QVERIFY(older_file.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                       QFileDevice::FileModificationTime));
        older_file.close();

        QProcess second;
        start_program(second, home.path());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(older), kStartWaitMs);
        QVERIFY(!QFile::exists(pending.filePath(QStringLiteral("older.meta"))));
        QVERIFY(QFile::exists(dump));
        QVERIFY(QFile::exists(dump.chopped(4) + QStringLiteral(".meta")));
        second.terminate();
        QVERIFY(second.waitForFinished(kQuitWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // The offered report waits for the user's answer.
        QVERIFY(QFile::exists(dump));
    }

private:
    QTemporaryDir m_work;
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
