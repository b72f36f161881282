#pragma once

// Small helpers shared by the test suites and benchmarks: where the source and build
// trees are, and running an outside tool (ffprobe, openssl, the sample generator).

#include <QByteArray>
#include <QString>
#include <QStringList>

class QThread;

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

// Waits, with the event loop running, until the thread has ended and its end is
// complete, then delivers what it queued for this thread. It reads the thread's own
// state, so a thread that ended before the call counts as ended. A signal spy on
// QThread::finished does not serve: the ending thread writes into the spy after the
// test has already seen it filled, and may still be writing when the test lets it go.
bool wait_for_thread_end(QThread& thread, int timeout_ms);

} // namespace zrtest
