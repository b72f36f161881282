#pragma once

// Plays the recorded audio of the recording on screen, in step with the picture. It
// lives on a thread of its own: a 20 ms pump decodes the ".zraudio" file block by block
// (small MPEG transport streams carrying AAC) into 48 kHz stereo 16-bit chunks, about
// one second ahead, and the audio output pulls from them whatever lies within 200 ms of
// the sound's clock. Anything else is silence.
//
// The engine sets that clock to each picture's time as it is shown, and a recorder's
// pictures may be a second apart: so between two, while play runs at rate 1, the clock
// runs on with the wall clock up to a limit the engine gives (the next picture's time),
// and the sound plays the whole second and not only its 200 ms of leeway. The engine
// stops and runs the clock itself with the picture, from its own thread.
//
// The sound goes out through PulseAudioOutput, which never waits on the sound server and
// connects again by itself when the server fails or is restarted. A running player is
// still never stopped by waiting for its thread: retire() hands it its stop, and it
// deletes itself on its own thread as that thread ends.

#include "ffmpegptr.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTime>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

class AudioPullDevice;
class PulseAudioOutput;
class QThread;
class QTimer;
class ZRAudioVideoFileReader;

class ZRAudioFilePlayer : public QObject
{
    Q_OBJECT

public:
    explicit ZRAudioFilePlayer(const QString& path, QObject* parent = nullptr);
    // Only for a player whose thread never started or has ended: a running one is ended
    // by retire().
    ~ZRAudioFilePlayer() override;

    // Starts the own thread; the first work happens there (on_thread_started).
    void start();
    QThread* own_thread() const { return m_thread; }

    // Ends the player without waiting for it; the caller forgets the pointer at once.
    // Its thread stops the output and the decoding, deletes the player as it ends, and
    // is itself deleted on the caller's thread once it has ended.
    static void retire(ZRAudioFilePlayer* player);
    // Waits, at most until the deadline, for the threads of retired players to end;
    // true when none is left. For the end of the program: a thread still held up then
    // (in a read of its file on a drive that stopped answering) is left to the process's
    // end, with its player, never freed while it runs.
    static bool wait_for_retired(QDeadlineTimer deadline);
    // The last step of a program that played sound, once its engines are gone: returns
    // code when every sound thread has ended. One still running past the engines' bounded
    // wait would be waited on, or have its state freed under it, by the static destructors
    // that run after main; the process then ends here at once, with code. The log is
    // written line by line, so none of it is lost.
    static int finish_program(int code);

    // Fills data with n bytes of output: the PCM due at the video clock, silence for the
    // rest. Called by the audio output from its own thread; never waits on decoding.
    qint64 pull(char* data, qint64 n);
    // Appends a PCM chunk whose first sample plays at media time ms.
    void append_chunk(qint64 ms, const char* data, qint64 length);

    // Milliseconds of PCM waiting to be played.
    qint64 buffered_ms() const;
    // The clock the sound is played against at this moment (any thread).
    qint64 sound_clock() const;
    // Stops the sound's clock where it stands, or lets it run on from there (any thread).
    // The output itself is held by pause() and resume(), on the player's thread.
    void freeze_sound_clock();
    void run_sound_clock();
    // The monotonic wall time (ns) the sound's clock runs against: the steady clock,
    // unless a test sets its own. Only before start(): the output's thread calls it
    // from then on, and a clock set later is refused.
    void set_wall_clock(std::function<qint64()> now_ns);
    int block_count() const { return m_block_count; }
    int next_block() const { return m_next_block; }
    QString path() const { return m_path; }
    // Whether the sound output plays on a device of the server (any thread).
    bool has_output() const { return m_output_playing.load(); }
    // Bytes of recorded PCM (not silence) handed to the output so far.
    qint64 played_bytes() const { return m_played_bytes.load(); }
    // Index of the block holding the given media time (the last block not after it).
    int block_for_time(qint64 ms) const;

    static constexpr int kBytesPerMs = 192; // 48000 samples/s, 2 channels, 2 bytes
    static constexpr qint64 kSyncWindowMs = 200;
    static constexpr qint64 kDecodeAheadMs = 1000;
    static constexpr qint64 kResyncMs = 500;
    static constexpr int kPumpIntervalMs = 20;
    static constexpr int kOutputBufferMs = 60;

public slots:
    // The picture of media time ms is shown now: the sound's clock stands there (any
    // thread).
    void set_video_clock_ms(qint64 ms);
    // From the last picture on, the sound's clock may run with the wall clock up to ms;
    // a limit not after the clock holds it (any thread).
    void set_video_clock_limit_ms(qint64 ms);
    // Decodes from media time ms on, or the other file from its start. Both drop the
    // sound the output still holds, unless play only goes on into the next file.
    void seek(qint64 ms);
    void change_zraudio_file(QString path);
    // Holds the output, or lets it play again; the sound's clock is left as it is.
    void pause();
    void resume();
    void request_stop();
    void on_thread_started();
    void decode_pump();

signals:
    void slidervalue(int index, QString timestamp);
    void send_settime(QTime time);
    void parsing_finished();

private:
    struct Chunk
    {
        qint64 ms;
        QByteArray pcm;
    };

    void retire_on_own_thread();
    void open_reader();
    void reset_buffers();
    // Whether the sound the output holds leads on to media time ms, as when play goes on
    // into the next file: played, not held, and ending within the window of ms.
    bool output_carries_on_to(qint64 ms) const;
    // Drops the sound the output holds (the server's buffer), or has it dropped as the
    // output plays again.
    void drop_output_sound();
    void start_output();
    void stop_output();
    void decode_block(int index);
    bool ensure_decoder(AVStream* stream);
    void free_decoder();

    // Made by the constructor and kept until the player goes; the thread's object lives
    // on the thread that made the player.
    QThread* m_thread = nullptr;
    // Owned by the thread that made the player.
    bool m_started = false;
    // Owned by the own thread: set as it takes the stop of retire(), after which the
    // player deletes itself there and leaves its thread to the retired threads' list.
    bool m_retired = false;
    PulseAudioOutput* m_output = nullptr;
    AudioPullDevice* m_device = nullptr;
    QAudioFormat m_format;
    QTimer* m_pump = nullptr;
    ZRAudioVideoFileReader* m_reader = nullptr;
    int m_next_block = 0;
    int m_block_count = 0;
    bool m_finished = false;
    ff::CodecContextPtr m_codec;
    ff::SwrPtr m_resampler;
    ff::FramePtr m_decoded;
    ff::FramePtr m_converted;
    qint64 m_base_ms = -1;
    qint64 m_samples_since_base = 0;
    // The media time last sought, -1 after a change of file: sound that ends before it is
    // not queued. Owned by the own thread.
    qint64 m_sound_from_ms = -1;
    std::deque<Chunk> m_queue;
    mutable QMutex m_queue_mutex;
    qint64 m_read_position = 0;
    // The media time just past the recorded sound last handed to the output, -1 once the
    // output's sound was dropped; under the queue's mutex.
    qint64 m_handed_end_ms = -1;
    // Whether the output is held by pause(), and whether its sound is to be dropped as it
    // plays again; owned by the own thread.
    bool m_output_held = false;
    bool m_drop_on_resume = false;
    QString m_path;
    std::atomic<bool> m_stopping{false};
    // The sound's clock: from base_ms at anchor_ns it runs with the wall clock, while not
    // paused, up to limit_ms. Set by the engine's thread and the own thread, read by the
    // output's, all under the mutex.
    struct SoundClock
    {
        qint64 base_ms = 0;
        qint64 anchor_ns = 0;
        qint64 limit_ms = 0;
        bool paused = false;
    };
    qint64 sound_clock_at(qint64 now_ns) const;
    qint64 now_ns() const;
    SoundClock m_sound_clock;
    mutable std::mutex m_sound_clock_mutex;
    // Set before the thread starts, only read after.
    std::function<qint64()> m_wall_clock; // empty: the steady clock
    std::atomic<qint64> m_played_bytes{0};
    // Written on the own thread as the output starts or fails, read by anyone.
    std::atomic<bool> m_output_playing{false};
};
