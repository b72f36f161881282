#include "lldbreader.h"
#include "samplegenerator.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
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

struct Child
{
    QString argv0; // which candidate it was started as
    QString exe;   // what it runs
    qint64 pid = 0;
};

// A process's children, by their first argument and their executable.
QList<Child> children_of(qint64 pid)
{
    QList<Child> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString children = read_text(tasks.filePath(task + QStringLiteral("/children")));
        for (const QString& child : children.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString cmdline = read_text(QStringLiteral("/proc/%1/cmdline").arg(child));
            found.append({cmdline.section(QChar(0), 0, 0),
                          QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget(),
                          child.toLongLong()});
        }
    }
    return found;
}

QByteArray sha256_of_file(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray();
}

const QString kCheckLine = QStringLiteral("[INFO] Crash File checker :: directory + ");

// Bounds for the program's start and quit: an instrumented build starts several times
// slower and scans its heap for leaks on the way out, many seconds on a loaded machine.
constexpr int kStartWaitMs = 60000;
constexpr int kQuitWaitMs = 60000;

// A file where the crash database goes: no crash handler can start.
bool block_crash_database(const QDir& user)
{
    QFile blocker(user.filePath(QStringLiteral("crash_reports")));
    return QDir().mkpath(user.path()) && blocker.open(QIODevice::WriteOnly);
}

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
        if (databaseBlocked)
            QVERIFY(block_crash_database(user));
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
    // crashes. A handler is run only when its bytes are those of the handler built with
    // the program, whoever owns it and whatever its mode and folders; the copy that was
    // checked is what runs. One that is not run gives way to the handler of the build.
    void copyInAnExportFolderStartsTheCrashHandler_data()
    {
        // What lies beside the copy: "" nothing, "handler" the built handler, "changed" it
        // with one byte changed, "overwritten" it overwritten with another program's
        // bytes once started, "script" a script that ends at once, "link" a symbolic link
        // to another program.
        QTest::addColumn<QString>("beside");
        QTest::addColumn<int>("handlerMode");
        QTest::addColumn<int>("folderMode"); // of the copy's folder, when not 0
        QTest::addColumn<int>("aboveMode");  // of the folder above it, when not 0
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<bool>("besideStarts");
        QTest::addColumn<QString>("warning"); // the line that says why the handler beside is passed over
        const QString not_ours = QStringLiteral("not run :: %1 :: not the handler built with this program: ");
        QTest::newRow("the program alone") << "" << 0 << 0 << 0 << false << false << "";
        QTest::newRow("with its handler") << "handler" << 0755 << 0 << 0 << false << true << "";
        // The copy's bytes are run, not the file: its mode does not matter.
        QTest::newRow("with its handler, not executable")
            << "handler" << 0600 << 0 << 0 << false << true << "";
        QTest::newRow("with its handler, others can write")
            << "handler" << 0757 << 0 << 0 << false << true << "";
        QTest::newRow("with its handler its group can write, in a folder others can write")
            << "handler" << 0775 << 0777 << 0 << false << true << "";
        QTest::newRow("with its handler in a folder others can write")
            << "handler" << 0755 << 0777 << 0 << false << true << "";
        QTest::newRow("with its handler below a folder others can write")
            << "handler" << 0755 << 0 << 0777 << false << true << "";
        QTest::newRow("with its handler below a sticky folder others can write")
            << "handler" << 0755 << 0 << 01777 << false << true << "";
        // As on a USB drive's file system, where every file shows as the user's own.
        QTest::newRow("with its handler, of another user")
            << "handler" << 0755 << 0 << 0 << true << true << "";
        QTest::newRow("with its handler overwritten once started")
            << "overwritten" << 0755 << 0 << 0 << false << true << "";
        QTest::newRow("with its handler, one byte changed")
            << "changed" << 0755 << 0 << 0 << false << false << not_ours + QStringLiteral("SHA-256 ");
        QTest::newRow("with a script") << "script" << 0755 << 0 << 0 << false << false << not_ours;
        QTest::newRow("with another user's link to another program in a sticky folder")
            << "link" << 0 << 01777 << 0 << true << false << not_ours;
    }

    void copyInAnExportFolderStartsTheCrashHandler()
    {
        QFETCH(QString, beside);
        QFETCH(int, handlerMode);
        QFETCH(int, folderMode);
        QFETCH(int, aboveMode);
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
        const QString built_handler = built + QStringLiteral("crashpad_handler");
        const QString program = folder + QStringLiteral("/ZRPlayer");
        const QString handler = folder + QStringLiteral("/crashpad_handler");
        const QByteArray handler_name = QFile::encodeName(handler);
        QFile::remove(program);
        QFile::remove(handler);
        QVERIFY(QFile::copy(built + QStringLiteral("ZRPlayer"), program));
        if (beside == QLatin1String("script")) {
            QFile script(handler);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexit 0\n");
        } else if (beside == QLatin1String("link")) {
            QCOMPARE(::symlink("/usr/bin/true", handler_name.constData()), 0);
        } else if (!beside.isEmpty()) {
            QVERIFY(QFile::copy(built_handler, handler));
        }
        if (beside == QLatin1String("changed")) {
            QFile changed(handler);
            QVERIFY(changed.open(QIODevice::ReadWrite));
            QVERIFY(changed.seek(changed.size() / 2));
            char byte = 0;
            QVERIFY(changed.getChar(&byte));
            QVERIFY(changed.seek(changed.size() / 2));
            QVERIFY(changed.putChar(char(byte ^ 1)));
        }
        if (handlerMode)
            QCOMPARE(::chmod(handler_name.constData(), mode_t(handlerMode)), 0);
        if (foreignOwner) {
            const struct passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::lchown(handler_name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const QByteArray folder_name = QFile::encodeName(folder);
        const QByteArray above_name = QFile::encodeName(QFileInfo(folder).path());
        struct stat folder_st = {};
        struct stat above_st = {};
        QCOMPARE(::stat(folder_name.constData(), &folder_st), 0);
        QCOMPARE(::stat(above_name.constData(), &above_st), 0);
        const auto restore_folders = qScopeGuard([&] {
            ::chmod(folder_name.constData(), folder_st.st_mode & 07777);
            ::chmod(above_name.constData(), above_st.st_mode & 07777);
        });
        if (folderMode)
            QCOMPARE(::chmod(folder_name.constData(), mode_t(folderMode)), 0);
        if (aboveMode)
            QCOMPARE(::chmod(above_name.constData(), mode_t(aboveMode)), 0);

        QTemporaryDir home;
        QProcess process;
        start_program(process, home.path(), true, program);
        QVERIFY(process.waitForStarted());
        const QString log_path = home.filePath(QStringLiteral(".ZRPlayer/zrlogfile.log"));
        QTRY_VERIFY_WITH_TIMEOUT(read_text(log_path).contains(kCheckLine), kStartWaitMs);
        const QList<Child> children = children_of(process.processId());
        QByteArray running_digest;
        if (beside == QLatin1String("overwritten") && children.size() == 1) {
            // In place, as another program may be written over a file: the running
            // handler does not come from the file.
            QFile other(QStringLiteral("/usr/bin/true"));
            QFile file(handler);
            QVERIFY(other.open(QIODevice::ReadOnly));
            QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
            QVERIFY(file.write(other.readAll()) > 0);
            file.close();
            running_digest = sha256_of_file(QStringLiteral("/proc/%1/exe").arg(children[0].pid));
        }
        process.terminate();
        QVERIFY(process.waitForFinished(kQuitWaitMs));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("[INFO] MAIN :: crashpad started")), qPrintable(err.left(3000)));
        QCOMPARE(children.size(), 1);
        QCOMPARE(children[0].argv0, besideStarts ? handler : built_handler);
        // The checked copy in memory, not the file.
        QVERIFY2(children[0].exe.startsWith(QStringLiteral("/memfd:")), qPrintable(children[0].exe));
        if (beside == QLatin1String("overwritten")) {
            QCOMPARE(sha256_of_file(handler), sha256_of_file(QStringLiteral("/usr/bin/true")));
            QCOMPARE(running_digest, sha256_of_file(built_handler));
        }
        if (!warning.isEmpty()) {
            const QString line = QStringLiteral("[WARN] MAIN :: crash handler ") + warning.arg(handler);
            QVERIFY2(err.contains(line), qPrintable(line + QStringLiteral("\n") + err.left(3000)));
        } else {
            QVERIFY2(!err.contains(QStringLiteral("[WARN] MAIN :: crash handler")),
                     qPrintable(err.left(3000)));
        }
    }

    // With no handler started, one line names each path looked at and why it was passed
    // over: a handler beside the program that is missing or a link to nothing was passed
    // over without a word. With a handler running, there is no such line.
    void noHandlerStartedSaysWhyOfEachPath_data()
    {
        // "build" the build's program, "copy" a copy of it alone in a folder, "link" a copy
        // beside a link to nothing in the handler's place.
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("databaseBlocked");
        // What the line says after its " :: ", or empty for no line; <folder> stands for
        // the copy's folder, <built> for the build's handler, <database> for the database.
        QTest::addColumn<QString>("passedOver");
        const QString blocked = QStringLiteral("<built> (the crash database <database> cannot be written)");
        QTest::newRow("the build's") << "build" << false << "";
        QTest::newRow("a copy alone") << "copy" << false << "";
        // Its handler is the build's: one file, named once.
        QTest::newRow("the build's, no database") << "build" << true << blocked;
        QTest::newRow("a copy alone, no database")
            << "copy" << true << QStringLiteral("<folder>/crashpad_handler (does not exist); ") + blocked;
        QTest::newRow("a copy beside a link to nothing, no database")
            << "link" << true
            << QStringLiteral(
                   "<folder>/crashpad_handler (a link to /nonexistent/crashpad_handler, which does "
                   "not exist); ") +
                   blocked;
    }

    void noHandlerStartedSaysWhyOfEachPath()
    {
        QFETCH(QString, program);
        QFETCH(bool, databaseBlocked);
        QFETCH(QString, passedOver);
        QTemporaryDir home;
        QTemporaryDir copies;
        // As the program finds its own folder: links resolved.
        const QString folder = QFileInfo(copies.path()).canonicalFilePath();
        const QString built = zrtest::binary_dir() + QStringLiteral("/app/");
        QString run = built + QStringLiteral("ZRPlayer");
        if (program != QLatin1String("build")) {
            run = folder + QStringLiteral("/ZRPlayer");
            QVERIFY(QFile::copy(built + QStringLiteral("ZRPlayer"), run));
        }
        if (program == QLatin1String("link"))
            QCOMPARE(::symlink("/nonexistent/crashpad_handler",
                               QFile::encodeName(folder + QStringLiteral("/crashpad_handler")).constData()),
                     0);
        const QDir user(home.filePath(QStringLiteral(".ZRPlayer")));
        if (databaseBlocked)
            QVERIFY(block_crash_database(user));

        QProcess process;
        start_program(process, home.path(), true, run);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            read_text(user.filePath(QStringLiteral("zrlogfile.log"))).contains(kCheckLine), kStartWaitMs);
        process.terminate();
        QVERIFY(process.waitForFinished(kQuitWaitMs));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QStringList said;
        QRegularExpressionMatchIterator lines =
            QRegularExpression(
                QStringLiteral(
                    "(?m)\\[WARN\\] MAIN :: crash capture is off, no crash handler started :: (.*?)\"?$"))
                .globalMatch(err);
        while (lines.hasNext())
            said << lines.next().captured(1);
        passedOver.replace(QStringLiteral("<folder>"), folder)
            .replace(QStringLiteral("<built>"), built + QStringLiteral("crashpad_handler"))
            .replace(QStringLiteral("<database>"), user.filePath(QStringLiteral("crash_reports")));
        const QStringList expected = passedOver.isEmpty() ? QStringList() : QStringList{passedOver};
        QCOMPARE(said, expected);
        QVERIFY2(err.contains(databaseBlocked ? QStringLiteral("[INFO] MAIN :: failed to start crashpad")
                                              : QStringLiteral("[INFO] MAIN :: crashpad started")),
                 qPrintable(err.left(3000)));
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
