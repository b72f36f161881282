#pragma once

// A sound output in pull mode on PulseAudio's own client library. Each output has its own
// connection to the server and its own main loop thread, which reads the source whenever
// the server asks for sound. Nothing here waits on the server: the connection, the
// stream and every change of them are asked for and answered later, and closing the
// output only hangs up and ends its main loop thread. A connection that fails (no server,
// a server killed, or one that did not answer within the client library's 30 s) is
// dropped and made again a second later, until one holds, so the sound comes back by
// itself once a server answers.
//
// Qt 6.4's output could not do this: its stream start waits without bound, for ever once
// the stream has failed; its one connection for the whole process is not made again after
// a server restart; and its static state was freed at exit under a thread still waiting.

#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <atomic>

class QIODevice;
class QTimer;
struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class PulseAudioOutput : public QObject
{
    Q_OBJECT

public:
    // source is read on the output's main loop thread, never elsewhere while the output
    // exists; buffer_ms is how much sound the server holds ahead of what it plays.
    PulseAudioOutput(QIODevice* source, const QAudioFormat& format, int buffer_ms, QObject* parent = nullptr);
    // Hangs up and ends the main loop thread; takes no longer with a server that does not
    // answer.
    ~PulseAudioOutput() override;

    void start();
    // Held or played on; also remembered across a reconnection.
    void suspend();
    void resume();
    // Drops the sound the server holds for the stream and has not played yet, held or
    // not: what is read next plays first. Asked for, never waited on; without a stream
    // there is nothing to drop.
    void drop_buffered();

    // How long a failed connection waits before the next attempt.
    static constexpr int kRetryMs = 1000;

signals:
    // The stream plays on the server's output of that description.
    void started(const QString& description);
    // The output stopped playing or could not start, the first time since it last played
    // or was started; unreachable when no server or no output device answered at all. It
    // tries again every kRetryMs.
    void failed(const QString& reason, bool unreachable);

private:
    friend class TestPulseAudioOutput;

    // Each of these first lets the fault signals through: the main loop thread starts
    // with every signal blocked, and a fault in our code there would end the program
    // without a crash report.
    static void on_context_state(pa_context* context, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_stream_write(pa_stream* stream, size_t bytes, void* self);

    void hold(bool held);
    void connect_to_server();
    void close_connection();
    // Both run on the owner's thread; the main loop thread posts them, for the connection
    // it served: what one hung up already posted is ignored.
    void on_broken(int connection, const QString& reason, bool unreachable);
    void on_playing(int connection, const QString& description);
    // On the main loop thread, with its lock held; the two posts name the connection
    // they come from.
    void post_broken();
    void post_playing(const QString& description);
    void open_stream();
    void apply_cork();

    QIODevice* const m_source;
    const QAudioFormat m_format;
    const int m_buffer_ms;
    QTimer* const m_retry;

    // Made and freed on the owner's thread; once the main loop runs, the context and the
    // stream are touched only under its lock (its callbacks hold it).
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // Numbers each connection, and moves on as one is closed; written on the owner's
    // thread while no main loop runs (before the one that serves a new connection
    // starts, after the one that served a closed one has ended).
    int m_connection = 0;
    // Whether the stream was last asked to hold; main loop side, under the lock.
    bool m_stream_corked = false;
    // Written on the owner's thread, read by the main loop as it opens the stream.
    std::atomic<bool> m_corked{false};
    // Owned by the owner's thread.
    bool m_failing = false;
};
