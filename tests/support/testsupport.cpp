#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace zrtest {

QString source_dir()
{
    const QString env = qEnvironmentVariable("ZR_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(ZR_SOURCE_DIR_DEFAULT) : env;
}

QString binary_dir()
{
    const QString env = qEnvironmentVariable("ZR_BINARY_DIR");
    return env.isEmpty() ? QStringLiteral(ZR_BINARY_DIR_DEFAULT) : env;
}

ProcessResult run(const QString& program, const QStringList& args, int timeout_ms,
                  const QByteArray& stdin_data)
{
    ProcessResult result;
    QProcess process;
    process.start(program, args);
    result.started = process.waitForStarted(10000);
    if (!result.started)
        return result;
    if (!stdin_data.isEmpty())
        process.write(stdin_data);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(5000);
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

namespace {
QTemporaryDir* g_home = nullptr;
}

QString isolate_home()
{
    if (!g_home) {
        g_home = new QTemporaryDir;
        qputenv("HOME", QFile::encodeName(g_home->path()));
        // A suite runs many times a day: its home, logs and settings included, goes when
        // the process ends (a crash leaves it to the system's temporary-file cleaning).
        std::atexit([] {
            delete g_home;
            g_home = nullptr;
        });
    }
    return g_home->path();
}

} // namespace zrtest
