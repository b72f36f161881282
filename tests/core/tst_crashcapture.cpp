#include "crashcapture.h"
#include "lldbreader.h"
#include "sealedexecutable.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char** environ;

namespace {

struct CrashKind
{
    const char* name;
    int signal;
    const char* function; // must stand in the crashing thread's backtrace
    int frames;           // how many of its frames name it (at least, for a recursion)
    bool on_worker;       // the crash is not on the main thread
    bool sent;            // a process sent the signal: the meta names it instead of an address
    const char* thread;   // the name of the thread that crashes, where it is not ours
};

// A stack overflow leaves thousands of frames of one function: the reader gives the
// innermost 64.
constexpr int kOverflowFrames = 32;

const CrashKind kKinds[] = {
    {"null-write", SIGSEGV, "crash_null_write", 1, false, false},
    {"abort", SIGABRT, "crash_abort", 1, false, true}, // by the program itself
    {"divide-by-zero", SIGFPE, "crash_divide_by_zero", 1, false, false},
    {"illegal-instruction", SIGILL, "crash_illegal_instruction", 1, false, false},
    {"bus-error", SIGBUS, "crash_bus_error", 1, false, false},
    {"breakpoint", SIGTRAP, "crash_breakpoint", 1, false, false},
    {"worker-thread", SIGSEGV, "crash_null_write", 1, true, false},
    {"overflow-main", SIGSEGV, "overflow_stack", kOverflowFrames, false, false},
    {"overflow-qt-thread", SIGSEGV, "overflow_stack", kOverflowFrames, true, false},
    {"among-threads", SIGSEGV, "crash_null_write", 1, true, false},
    {"sent-by-another-process", SIGSEGV, "crash_sent_by_another_process", 1, false, true},
    // The sound output's main loop thread, which plays through the private sound server
    // of scripts/test.sh.
    {"sound-output-thread", SIGSEGV, "crash_null_write", 1, true, false, "zr-sound-out"},
};

bool needs_sound_server(const CrashKind& kind)
{
    return kind.thread && qstrcmp(kind.thread, "zr-sound-out") == 0;
}

bool have_sound_server()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

struct HelperRun
{
    pid_t pid = 0;
    int status = 0;
    QString err;
};

// The threads the helper announced just before its crash.
QStringList announced_threads(const QString& err)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(?m)^threads=([0-9,]+)$")).match(err);
    QStringList ids = m.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    ids.sort();
    return ids;
}

// QProcess does not say which signal ended a process: spawn and wait by hand.
HelperRun run_helper(const QString& database, const QString& kind, const QString& err_file)
{
    const QByteArray program =
        QFile::encodeName(zrtest::binary_dir() + QStringLiteral("/tests/core/core_crashhelper"));
    const QByteArray db = QFile::encodeName(database);
    const QByteArray k = kind.toUtf8();
    const QByteArray err = QFile::encodeName(err_file);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(db.constData()),
                    const_cast<char*>(k.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    HelperRun run;
    if (posix_spawn(&run.pid, program.constData(), &actions, nullptr, argv, environ) == 0)
        ::waitpid(run.pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    QFile f(err_file);
    if (f.open(QIODevice::ReadOnly))
        run.err = QString::fromUtf8(f.readAll());
    return run;
}

QMap<QString, QString> read_meta(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

} // namespace

// A helper linked with the capture crashes itself in each way; LLDB reads the dumps.
class TestCrashCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QStringList dumps;
        for (const CrashKind& kind : kKinds) {
            if (needs_sound_server(kind) && !have_sound_server())
                continue;
            const QString name = QString::fromLatin1(kind.name);
            const QString db = m_root.filePath(name);
            m_runs.insert(name, run_helper(db, name, m_root.filePath(name + QStringLiteral(".err"))));
            for (const QString& dump :
                 QDir(db + QStringLiteral("/pending")).entryList({QStringLiteral("*.dmp")}))
                dumps << db + QStringLiteral("/pending/") + dump;
        }
        m_lldb = zrtest::read_dumps_with_lldb(dumps, &m_lldb_output);
    }

    void eachCrashLeavesADumpThatLldbReads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("thread");
        for (const CrashKind& kind : kKinds)
            QTest::newRow(kind.name) << QString::fromLatin1(kind.name) << kind.signal
                                     << QString::fromLatin1(kind.function) << kind.frames << kind.on_worker
                                     << kind.sent << QString::fromLatin1(kind.thread);
    }

    void eachCrashLeavesADumpThatLldbReads()
    {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        QFETCH(QString, function);
        QFETCH(int, frames);
        QFETCH(bool, worker);
        QFETCH(bool, sent);
        QFETCH(QString, thread);
        if (!m_runs.contains(kind)) {
            const QByteArray why =
                "no private PulseAudio server behind PULSE_SERVER (scripts/test.sh starts one)";
            if (zrtest::in_ci())
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
        const HelperRun run = m_runs.value(kind);
        QVERIFY2(WIFSIGNALED(run.status), qPrintable(run.err));
        QCOMPARE(WTERMSIG(run.status), signal);

        // Written under new/, then moved: new/ is left empty and pending/ holds the pair.
        const QString db = m_root.filePath(kind);
        QCOMPARE(QDir(db + QStringLiteral("/new")).entryList(QDir::Files), QStringList());
        const QStringList pending = QDir(db + QStringLiteral("/pending")).entryList(QDir::Files, QDir::Name);
        QCOMPARE(pending.size(), 2);
        const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        const QString base = pending[0].chopped(4);
        QVERIFY2(uuid.match(base).hasMatch(), qPrintable(base));
        QCOMPARE(pending, QStringList({base + QStringLiteral(".dmp"), base + QStringLiteral(".meta")}));
        const QString dump = db + QStringLiteral("/pending/") + base + QStringLiteral(".dmp");
        for (const QString& file :
             {dump, db + QStringLiteral("/pending/") + base + QStringLiteral(".meta")}) {
            struct stat st = {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
        QVERIFY2(run.err.contains(QStringLiteral(": crash report ") + dump), qPrintable(run.err));

        const QMap<QString, QString> meta =
            read_meta(db + QStringLiteral("/pending/") + base + QStringLiteral(".meta"));
        QCOMPARE(meta.value(QStringLiteral("product")), QStringLiteral("crashhelper"));
        QCOMPARE(meta.value(QStringLiteral("signal")).toInt(), signal);
        QCOMPARE(meta.value(QStringLiteral("pid")).toInt(), int(run.pid));
        QCOMPARE(meta.value(QStringLiteral("dump")), base + QStringLiteral(".dmp"));
        QCOMPARE(meta.value(QStringLiteral("thread")).toInt() != int(run.pid), worker);
        // The thread that announced itself just before its fault is the one reported; a
        // signal from another process goes to whichever thread the kernel picks.
        const QRegularExpressionMatch crashing =
            QRegularExpression(QStringLiteral("(?m)^crashing=([0-9]+) (.*)$")).match(run.err);
        QVERIFY2(crashing.hasMatch(), qPrintable(run.err));
        if (!sent)
            QCOMPARE(meta.value(QStringLiteral("thread")), crashing.captured(1));
        if (!thread.isEmpty())
            QCOMPARE(crashing.captured(2), thread);
        if (function == QStringLiteral("crash_null_write"))
            QCOMPARE(meta.value(QStringLiteral("fault_address")), QStringLiteral("0x0"));
        // A sent signal's record holds the sender's id where a fault's holds its address:
        // written as an address, it pointed at nothing the program ever touched.
        QCOMPARE(meta.contains(QStringLiteral("fault_address")), !sent);
        if (sent) {
            const QRegularExpressionMatch announced =
                QRegularExpression(QStringLiteral("(?m)^sender=([0-9]+)$")).match(run.err);
            const int sender = announced.hasMatch() ? announced.captured(1).toInt() : int(run.pid);
            QCOMPARE(meta.value(QStringLiteral("sender_pid")).toInt(), sender);
        } else {
            QVERIFY(!meta.contains(QStringLiteral("sender_pid")));
        }

        const QJsonObject read = m_lldb.value(dump);
        QVERIFY2(read.value(QStringLiteral("loaded")).toBool(), qPrintable(m_lldb_output.right(3000)));
        QCOMPARE(read.value(QStringLiteral("signal")).toInt(), signal);
        QCOMPARE(read.value(QStringLiteral("thread_id")).toInt(),
                 meta.value(QStringLiteral("thread")).toInt());
        const QStringList functions = read.value(QStringLiteral("functions")).toVariant().toStringList();
        const int named = int(functions.filter(function).size());
        QVERIFY2(frames == 1 ? named == 1 : named >= frames,
                 qPrintable(functions.join(QStringLiteral(" < "))));
        // The module list lets LLDB find the helper, Qt and the C library from the dump alone.
        QVERIFY(read.value(QStringLiteral("modules")).toInt() >= 3);

        // Every thread of the process at the crash, each with registers and a stack that
        // LLDB walks: the main thread, waiting for a crashed worker, is still in main.
        const QJsonObject all = read.value(QStringLiteral("all_threads")).toObject();
        QStringList ids = all.keys();
        ids.sort();
        QCOMPARE(ids, announced_threads(run.err));
        QCOMPARE(read.value(QStringLiteral("threads")).toInt(), int(ids.size()));
        const QStringList main_frames = all.value(QString::number(run.pid)).toVariant().toStringList();
        if (worker)
            QVERIFY2(main_frames.contains(QStringLiteral("main")),
                     qPrintable(main_frames.join(QStringLiteral(" < "))));
    }

    void failedStartInstallsNothing_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<bool>("databaseBlocked");
        QTest::addColumn<QString>("why"); // part of the reason given
        QTest::newRow("database blocked by a file")
            << QStringLiteral(ZR_CRASH_HANDLER) << true << QStringLiteral("cannot be written");
        QTest::newRow("no handler executable")
            << QStringLiteral("/nonexistent/crashpad_handler") << false
            << QStringLiteral("/nonexistent/crashpad_handler cannot be opened: No such file or directory");
        // The exec's own error, told by the child before it ends.
        QTest::newRow("not a program") << QStringLiteral("/etc/passwd") << false
                                       << QStringLiteral("it cannot be run: Exec format error");
        // Starts, but is not the handler: it never answers, and must not be left behind.
        QTest::newRow("handler that ends at once")
            << QStringLiteral("/bin/true") << false << QStringLiteral("it ended or did not answer");
    }

    void failedStartInstallsNothing()
    {
        QFETCH(QString, handler);
        QFETCH(bool, databaseBlocked);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QString database = dir.filePath(QStringLiteral("crash_reports"));
        if (databaseBlocked) {
            QFile blocker(dir.filePath(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            database = dir.filePath(QStringLiteral("file/crash_reports"));
        }
        struct sigaction before = {};
        QCOMPARE(::sigaction(SIGSEGV, nullptr, &before), 0);
        QString why_not;
        QVERIFY(!CrashCapture::start(SealedExecutable::load(handler), database, {}, &why_not));
        QVERIFY2(why_not.contains(why), qPrintable(why_not));
        QVERIFY(!CrashCapture::is_installed());
        struct sigaction after = {};
        QCOMPARE(::sigaction(SIGSEGV, nullptr, &after), 0);
        QVERIFY(after.sa_sigaction == before.sa_sigaction);
        // No child of ours is left running or unreaped.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    }

    // The handler reads this process as soon as it runs, which a system that lets only a
    // process's ancestors read it refuses until this process has named the handler. This
    // one refuses nothing: the child, watched once it is named and before it is told to go,
    // shows the order instead. Asleep in its read of the byte and still there a fifth of a
    // second on, it waits to be told: a child that does not wait never sleeps in that read,
    // and one told before it was named does not stay in it but becomes the handler.
    // Last, as it leaves the capture installed.
    void handlerRunsOnlyOnceAllowed()
    {
        static QList<pid_t> named;
        static bool waiting = false;
        static QString seen;
        static QString unreadable;
        CrashCapture::before_releasing_handler = [](pid_t child) {
            named << child;
            const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
            QElapsedTimer watched;
            watched.start();
            for (;;) {
                // The system call first, then the program: a child that has left this
                // program never comes back to it, so a read followed by this program is
                // the child's read before its exec.
                QFile syscall(QStringLiteral("/proc/%1/syscall").arg(child));
                const QByteArray call =
                    syscall.open(QIODevice::ReadOnly) ? syscall.readLine().trimmed() : QByteArray();
                // The file always holds a line: without one the child can never be seen
                // waiting, and watching on would only reach the time limit.
                if (call.isEmpty()) {
                    unreadable = syscall.fileName() + QStringLiteral(": ") + syscall.errorString();
                    waiting = false;
                    break;
                }
                const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget();
                waiting = running == self && call.split(' ').value(0) == QByteArray::number(SYS_read);
                seen = QStringLiteral("exe %1, syscall %2").arg(running, QString::fromLatin1(call));
                if (running != self || (waiting && watched.elapsed() >= 200) || watched.hasExpired(30000))
                    break;
                QThread::msleep(5);
            }
            // start() cannot tell such a child to go and waits for its end, while the
            // handler it became waits for ever on the socket that start() holds.
            if (!waiting)
                ::kill(child, SIGKILL);
        };
        const auto unhook = qScopeGuard([] { CrashCapture::before_releasing_handler = nullptr; });
        QString why_not;
        const bool started = CrashCapture::start(SealedExecutable::load(QStringLiteral(ZR_CRASH_HANDLER)),
                                                 m_root.filePath(QStringLiteral("allowed")), {}, &why_not);
        QCOMPARE(named.size(), 1);
        QVERIFY2(unreadable.isEmpty(), qPrintable(QStringLiteral("cannot read ") + unreadable));
        QVERIFY2(waiting, qPrintable(QStringLiteral("not waiting to be told: ") + seen));
        QVERIFY2(started, qPrintable(why_not));
        const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(named[0])).symLinkTarget();
        QVERIFY2(running.startsWith(QStringLiteral("/memfd:crashpad_handler")), qPrintable(running));
    }

private:
    QTemporaryDir m_root;
    QMap<QString, HelperRun> m_runs;
    QMap<QString, QJsonObject> m_lldb;
    QString m_lldb_output;
};

QTEST_GUILESS_MAIN(TestCrashCapture)
#include "tst_crashcapture.moc"
