/*
 * Finds the source and build trees, with an environment variable taking the place of the built-in
 * default, and runs an outside program to its end with optional input and a time limit. It also
 * points HOME once per process at a temporary directory, and waits for a QThread to be fully over
 * before delivering what that thread queued for the caller.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace zrtest {

QString source_dir()
{
    const QString env = qEnvironmentVariable("ZR_SOURCE_DIR");
    // An empty variable counts as unset, so ZR_SOURCE_DIR set to nothing still falls back to the
    // built-in default.
    return env.isEmpty() ? QStringLiteral(ZR_SOURCE_DIR_DEFAULT) : env;
}

QString binary_dir()
{
    const QString env = qEnvironmentVariable("ZR_BINARY_DIR");
    return env.isEmpty() ? QStringLiteral(ZR_BINARY_DIR_DEFAULT) : env;
}

bool in_ci()
{
    // Only the exact lower-case text "true" counts; "1", "TRUE" or "yes" give false.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

ProcessResult run(const QString& program, const QStringList& args, int timeout_ms,
                  const QByteArray& stdin_data)
{
    ProcessResult result;
    QProcess process;
    process.start(program, args);
    // A program that does not start within 10 s leaves exit_code at -1 and out and err empty, with
    // timed_out false.
    result.started = process.waitForStarted(10000);
    if (!result.started)
        return result;
    if (!stdin_data.isEmpty())
        process.write(stdin_data);
    // Closing the write channel gives the child end of input, so a tool that reads stdin does not
    // wait for more after stdin_data, or at once when there is none.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(5000);
    }
    // An exit that is not normal, such as one after the kill above, gives -1 rather than whatever
    // code QProcess holds.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString isolate_home()
{
    // As a static local, the lambda runs once, on the first call; later calls return the same path
    // and leave HOME as it is.
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir; // removed at exit by the OS temp cleaner, not before
        dir->setAutoRemove(true);
        qputenv("HOME", QFile::encodeName(dir->path()));
        return dir;
    }();
    return home->path();
}

bool wait_for_thread_end(QThread& thread, int timeout_ms)
{
    // The deadline starts before the polling wait, so qWaitFor and wait() share one budget of
    // timeout_ms rather than each getting it in full.
    QDeadlineTimer deadline(timeout_ms);
    // isFinished() is already true while the thread emits its finished signal; wait()
    // returns only once that is over.
    if (!QTest::qWaitFor([&] { return thread.isFinished(); }, timeout_ms) || !thread.wait(deadline))
        return false;
    // Runs the events the ended thread posted to this thread, such as queued signals, so they are
    // seen before the caller goes on.
    QCoreApplication::processEvents();
    return true;
}

} // namespace zrtest
