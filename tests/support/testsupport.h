#pragma once

// Small helpers shared by the test suites and benchmarks: where the source and build
// trees are, and running an outside tool (ffprobe, openssl, the sample generator).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zrtest {

QString source_dir();
QString binary_dir();

struct ProcessResult
{
    int exit_code = -1;
    bool started = false;
    bool timed_out = false;
    QByteArray out;
    QByteArray err;
};

ProcessResult run(const QString& program, const QStringList& args, int timeout_ms = 120000,
                  const QByteArray& stdin_data = QByteArray());

// Points HOME at a fresh directory for the life of the process, so that nothing a
// test does reaches the real per-user directory. Returns the new home.
QString isolate_home();

} // namespace zrtest
