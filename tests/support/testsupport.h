#pragma once

// Small helpers shared by the test suites and benchmarks: where the source and build
// trees are, and running an outside tool (ffprobe, openssl, the sample generator).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// Whether this run is the CI's (CI=true): there a test that lacks a peer the run sets
// up fails instead of skipping. Every suite asks here, so that one value of CI cannot
// fail one suite and skip another.
bool in_ci();

// Points HOME at a fresh directory for the life of the process, so that nothing a
// test does reaches the real per-user directory. Returns the new home.
QString isolate_home();

// Waits, with the event loop running, until the thread has ended and its end is
// complete, then delivers what it queued for this thread. It reads the thread's own
// state, so a thread that ended before the call counts as ended. A signal spy on
// QThread::finished does not serve: the ending thread writes into the spy after the
// test has already seen it filled, and may still be writing when the test lets it go.
bool wait_for_thread_end(QThread& thread, int timeout_ms);

// Records a signal's emissions, each as the list of its arguments, in the thread that
// creates the recorder, whichever thread emits. A QSignalSpy is filled by the emitting
// thread itself, so a test that polls it, or lets it go, while that thread still runs
// races with the thread's writes. Here another thread only posts the emission: it is
// recorded once this thread delivers its events (QTRY_*, QTest::qWait,
// wait_for_thread_end), and the recorder may go at any time. An emission from this
// thread is recorded at once.
class SignalRecorder
{
public:
    template <typename Sender, typename Signal> SignalRecorder(const Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this](const auto&... args) {
            m_emissions.append(QVariantList{QVariant::fromValue(args)...});
        });
    }
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    int count() const { return int(m_emissions.size()); }
    bool isEmpty() const { return m_emissions.isEmpty(); }
    const QVariantList& at(int i) const { return m_emissions.at(i); }
    const QVariantList& first() const { return m_emissions.first(); }
    const QVariantList& last() const { return m_emissions.last(); }

private:
    QList<QVariantList> m_emissions;
    // Declared last so that it goes first: once it is gone, no emission reaches the list.
    QObject m_context;
};

} // namespace zrtest
