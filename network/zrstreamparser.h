#pragma once

// The client of a recorder's live or replay stream. One instance reads one stream on
// a thread of its own: it sends the request with libcurl, cuts the multipart reply
// into parts, decodes each part (or keeps it undecoded), and appends a Frame per
// part to its consumer's queue, waiting a bounded time while that queue is full.
// When the reply ends it replays, stops, resets for a pause, or asks its owner to
// restart it after a back-off delay.
//
// Threads: the setters marked "before start" are plain stores made by the caller
// before start(); everything the parser thread shares with other threads after that
// is atomic or taken under a lock, as noted at each member.

#include "zrcurl.h"
#include "zrstreamcutter.h"
#include "zrstreamprotocol.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

class Frame;
class VideoDecoder;
struct AVFrame;

class ZRStreamParser : public QThread, private ZRStreamCutter::Listener
{
    Q_OBJECT

public:
    // A consumer without a queue (an unbuffered display): it gets each decoded picture
    // on the parser thread, with the record's other fields in info, and must take its
    // own reference to keep the picture.
    class PictureSink
    {
    public:
        virtual ~PictureSink() = default;
        virtual void take_picture(const AVFrame* picture, const Frame& info) = 0;
    };

    // The owner (the display thread, or none) is not a Qt parent; the parser only
    // tests it for null, to know whether anybody restarts it after a delay.
    ZRStreamParser(QString scheme, QString host, QString port, QString videoport2, QString request,
                   bool only_object_frames, QString codec, bool loop, QObject* owner);
    explicit ZRStreamParser(QObject* owner = nullptr);
    ~ZRStreamParser() override;

    // Before start.
    void set_proxy(QString host, QString port, bool enabled);
    void set_proxy_enabled(bool enabled) { m_proxy_enabled = enabled; }
    void set_token(QString token) { m_token = std::move(token); }
    QString token() const { return m_token; }
    // PEM file of the CA that signed this recorder's certificate; empty: the system's.
    void set_ca_file(QString path) { m_ca_file = std::move(path); }
    // libcurl's verbose trace, by default as the build's version asks for it.
    void set_verbose(bool on) { m_verbose = on; }
    void set_video_quality(int quality) { m_video_quality = quality; }
    void set_buffering(bool on) { m_buffering = on; }
    void set_queue_frames(bool on) { m_queue_frames = on; }
    void set_raw_frames(bool on) { m_raw_frames = on; }
    // The consumer's queue; its mutex goes into queue_mutex.
    void set_frame_queue(std::deque<Frame*>* queue) { m_queue = queue; }
    // Without buffering, decoded pictures go to the sink (null: nowhere).
    void set_picture_sink(PictureSink* sink);
    void set_connection(QString scheme, QString host, QString port, QString videoport2, QString request);
    void set_request(QString request) { m_request = std::move(request); }
    QString request() const { return m_request; }

    // Assigned by the caller right after construction: the name in every log line.
    std::string log_id;
    // The consumer's lock over the frame queue, assigned together with the queue.
    QMutex* queue_mutex = nullptr;

    // Any time, any thread.
    void set_queue_capacity(int capacity) { m_queue_capacity.store(capacity); }
    void unwait() { m_wait.store(false); }
    void set_stream_error(bool on) { m_stream_error.store(on); }
    bool is_stopped() const { return m_stop.load(); }
    bool is_paused() const { return m_pause.load(); }
    bool has_stream_error() const { return m_stream_error.load(); }
    bool server_text_error() const { return m_server_text.load(); }
    void force_libcurl_stop();
    // Detaches the parser from its owner: after it returns, the parser no longer
    // touches the owner's queue, queue lock or picture sink, so that the owner may go
    // while the parser's transfer still ends.
    void Destroy();
    QString status_text() const;

    // Clears the stop flag before the thread runs: run() must not clear it itself, or
    // a stop given between start() and the thread's first step would be lost and the
    // transfer would go on with nobody to end it.
    void start(QThread::Priority priority = QThread::InheritPriority);

    static QString bitrate_text(double bytes);

public slots:
    void threadStop(bool delete_after_reply);
    void threadPause();
    void self_delete();

signals:
    void send_status_message(QString message);
    void set_restart();
    void can_delete();
    // Declared for the consumers, which connect them; the parser does not emit them.
    void error();
    void stop_display_thread();

protected:
    void run() override;

private:
    int get_stream();
    int request_once();
    void read_stream_data(const char* data, size_t size);
    bool process_part(const uint8_t* data, int size);
    // false when the frame is to be dropped.
    bool wait_for_room();
    // false when no consumer queue takes it (the caller keeps the record).
    bool append_to_queue(Frame* frame);
    void stream_finished();
    void emit_can_delete();
    void new_decoder();
    ZRLogger log() const;
    QStringList secrets() const;

    // ZRStreamCutter::Listener, on the parser thread.
    bool part(const uint8_t* data, int size) override;
    void body_starts(int size) override;
    void part_dropped(int size) override;

    static size_t write_callback(char* data, size_t size, size_t count, void* user);
    static size_t header_callback(char* data, size_t size, size_t count, void* user);
    static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // Connection settings (before start).
    QString m_scheme, m_host, m_port, m_videoport2, m_request, m_codec;
    QString m_proxy_host, m_proxy_port, m_token, m_ca_file;
    bool m_verbose = zrcurl::verbose_build();
    bool m_proxy_enabled = false;
    bool m_only_object_frames = false;
    bool m_loop = false;
    int m_video_quality = -1;

    // Consumer link (before start), not owned. m_consumer_mutex guards the queue
    // pointer, its lock's address and the sink against Destroy on another thread; it
    // is taken before the queue's own lock and never held across a sleep.
    std::atomic<QObject*> m_owner{nullptr};
    mutable QMutex m_consumer_mutex;
    std::deque<Frame*>* m_queue = nullptr;
    PictureSink* m_sink = nullptr;
    std::atomic<int> m_queue_capacity{0};
    bool m_buffering = false;
    bool m_queue_frames = false;
    bool m_raw_frames = false;

    // Control, shared with other threads.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_stream_error{false};
    std::atomic<bool> m_delete_after_reply{false};
    std::atomic<bool> m_self_delete{false};
    std::atomic<bool> m_delete_on_finish{false};
    std::atomic<bool> m_wait{false};
    std::atomic<bool> m_can_delete_emitted{false};
    // Held while the end of a transfer and Destroy decide who emits can_delete.
    QMutex m_end_mutex;

    // Transfer. The handle mutex guards the multi handle's life against the
    // wake-up from force_libcurl_stop; it is not held while libcurl runs.
    mutable QMutex m_handle_mutex;
    zrcurl::MultiPtr m_multi;
    std::atomic<int> m_running{-1};
    std::string m_headers;
    size_t m_headers_checked = 0;
    std::string m_text_reply; // first bytes of a server text reply, for the log
    std::atomic<bool> m_server_text{false};
    qint64 m_request_start = 0;
    bool m_connected = false;
    zrstream::RestartBackoff m_backoff;
    bool m_replay_pending = false;
    std::unique_ptr<zrcurl::Trace> m_trace;

    // Byte state (parser thread; capacities read by status_text).
    ZRStreamCutter m_cutter;
    uint8_t* m_frame_buffer = nullptr;
    std::atomic<size_t> m_frame_capacity{0};
    std::atomic<size_t> m_part_capacity{0};

    // Decoding (parser thread).
    std::unique_ptr<VideoDecoder> m_decoder;
    bool m_decoder_open = false;
    std::atomic<bool> m_first_frame_delivered{false};
    int m_last_width = -1;
    int m_last_height = -1;
    int m_frame_number = 1;
    std::atomic<int> m_corrupted{0};
    int m_corrupted_limit = 100;
    QString m_last_tag;
    int m_tag_repeats = 0;

    // Back-pressure counters.
    std::atomic<int> m_bp_waits{0};
    std::atomic<int> m_bp_events{0};
    std::atomic<int> m_bp_drops{0};
};
