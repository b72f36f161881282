#pragma once

// The paced presentation stage of a display's live and replay stream path. A canvas
// constructs one per stream start. A stream parser, owned by this object, decodes
// the recorder's stream on its own thread and appends Frame records to frame_queue;
// the loop of run() shows each at the wall-clock moment its time asks for (a fixed
// buffering delay after the anchoring frame), converts it to BGRA for the canvas's
// box and hands it over by two queued signals: the picture (a DisplayPicture, which
// holds its buffer until its last copy goes) and the record itself, which the canvas
// deletes. The records still queued at a stop or pause are handed back the same way;
// what is posted to a receiver is its own, so a receiver delivers what is still
// posted to it before it goes, as the canvas does when it deletes the display. Unbuffered
// (buffer_ms 0) the loop does not run: the parser hands each picture to take_picture
// on its own thread and the canvas gets it through the direct hand-over slot.
//
// In the player the canvas is fed by the playback engine: the thread is constructed
// but never started, and the canvas only uses its stop state, its target box, its
// last-frame store and its paint acknowledgements.
//
// Threads: the object lives in the GUI thread; its slots and destructor run there.
// run() and what it calls (the loop, send_frame, set_stop_and_restart_parser) run on
// the display thread; take_picture runs on the parser's thread. The fields are grouped
// below by who may touch them: set before the start, one thread's own, guarded by a
// lock (declared first in its group), or atomic.

#include "displaypicture.h"
#include "ffmpegptr.h"
#include "zrlogger.h"
#include "zrscaler.h"
#include "zrstreamparser.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>

extern "C" {
struct AVFrame;
struct AVBufferRef;
}
class Frame;

// A replay request restarted at the time last shown ("yyyy-MM-dd HH:mm:ss.zzz"): the
// last "&"-part holding "starttime" becomes "starttime=" + that time as
// "yyyyMMddHHmmss". Empty when there is no such part or the time does not read.
QString restarted_replay_request(const QString& request, const QString& shown);

class new_display_thread : public QThread, private ZRStreamParser::PictureSink
{
    Q_OBJECT

public:
    explicit new_display_thread(QObject* parent = nullptr);
    ~new_display_thread() override;

    QString get_name() const { return name; }
    void set_name(const QString& display_name) { name = display_name; }
    int get_instance() const { return instance; }
    int get_buffer_ms() const { return buffer_ms; }
    void set_buffer_ms(int ms) { buffer_ms = ms; }

    // Follows the canvas's size and zoom. Changes under 4 pixels with the same flags
    // are ignored, so that a window being dragged does not rebuild the scaler.
    void set_target_size(int width, int height, bool keep_aspect, int zoom);
    int target_width() const { return box_width.load(); }
    int target_height() const { return box_height.load(); }
    int target_zoom() const { return zoom.load(); }
    bool target_keep_aspect() const { return keep_aspect.load(); }
    bool is_rescale_requested() const { return rescale_requested.load(); }

    // Gives dst a new reference to the last converted picture: -1 when dst is null or
    // there is none, else the result of the reference call (0 on success).
    int copy_last_frame(AVFrame* dst);
    void store_last_frame(const AVFrame* src);

    bool is_stopped() const { return stop.load(); }
    int last_frame_id() const { return m_last_frame_id.load(); }
    void set_scaler_flags(int flags);
    int get_scaler_flags() const { return scaler_flags; }
    void set_first_frame(bool first) { first_frame = first; }
    bool is_display_unlocked() const { return display_unlocked.load(); }
    int inflight_count() const { return inflight.load(); }
    int queue_cap() const { return max_list_size.load(); }
    int queued_frames() const;
    ZRStreamParser* stream_parser() const { return parser; }

    QString status_text() const;

    // The replay wait: set replay_wait and sleep in 100 ms steps until it is cleared
    // (at most max_tries steps, at least one), then clear it.
    void wait_replay_displayed(int max_tries);
    void wait_replay_displayed_forever();
    void clear_replay_wait() { replay_wait = false; }

    // Creates and wires the parser for a source (GUI thread, before anything starts).
    void init_stream_parser(QString scheme, QString host, QString port, QString fourth, QString request,
                            bool only_object_frames, QString codec, bool loop, QString proxy_host,
                            QString proxy_port, bool proxy_enabled, QString token);
    // Called by the loop: back to buffering and a restart of the parser.
    void set_stop_and_restart_parser();

signals:
    void send_buffering(bool is_buffering, double percentage);
    void set_display_frame(DisplayPicture picture);
    void delete_consumed_frame(Frame* f);
    void error();
    void streamparser_stop();
    void set_codec_size(int width, int height);
    void send_displayError(QString error, QString error_message, bool is_opacity);
    void send_streamparser_speed(double speed);
    void send_streamparser_scaler_dewrap(int width, int height);
    void send_streamparser_stop_buffering();
    void send_status_message(QString message);
    void can_delete();
    // Internal: a picture converted on the parser thread, on its way to the GUI thread.
    void direct_picture_ready();

public slots:
    void setup_scaler(int w, int h, int origin_pix_fmt);
    void security_unlock_display();
    void get_duration(qlonglong duration_us);
    void get_replay_frame_displayed();
    void set_stop();
    void set_pause();
    void start_stream_parser();
    void recover_stream_parser();
    void delete_stream_parser();
    void get_streamparser_codecSize(int width, int height);
    void get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp,
                                            QString _drawoverlay, bool isUnwrapped, int frame_id, int width,
                                            int height, double fps, QString _frametag, bool is_keyframe,
                                            AVBufferRef* held_buf);
    void get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize, QString _timestamp,
                                            QString _drawoverlay, bool isUnwrapped, int frame_id, int width,
                                            int height, double fps, QString _frametag, bool is_keyframe);
    void get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity);
    void get_streamparser_speed(double speed);
    void get_streamparser_scaler_dewrap(int width, int height);
    void get_streamparser_stop_buffering();
    void get_display_hidden(bool p);
    void get_display_show();

protected:
    void run() override;

private:
    // Lines name the display and its instance, which the live path may change.
    ZRLogger display_log() const;
    QString tag() const;

    void buffering_calculation();
    void wallclock_step();
    void wallclock_anchor(qint64 pts);
    void trim_queue();
    void uninit_frames();
    void send_frame(Frame* record, const AVFrame* picture);
    // The codec-change step of send_frame: signals, queue cap.
    void note_codec(const Frame* record, bool queue_cap);
    // The front record, or null; looked at under the lock, processed without it.
    Frame* peek_front();
    // Removes f when it is still at the front; false when it was not.
    bool pop_front(Frame* f);
    // Hands a consumed record to the canvas, which deletes it (or deletes it here when
    // nobody listens, as for a thread not wired to a canvas).
    void hand_back(Frame* f);
    // Sleeps d microseconds, waking early when the loop is told to stop or pause.
    void precise_sleep(qint64 d_us);
    // The marker a looping replay queues at the end of each pass.
    void handle_replay_marker();
    // On the parser thread, unbuffered: converts and posts the picture.
    void take_picture(const AVFrame* picture, const Frame& info) override;
    void deliver_direct_picture();
    // The direct hand-over's one body: a picture (or marker) to the canvas, unless the
    // canvas has not painted the last one, and its frame tag as an error screen.
    void hand_direct(const DisplayPicture& picture, QString tag);

    // Set on the GUI thread before the thread or the parser starts; read by all.
    QString name;
    int instance = 0;
    int buffer_ms = 0;
    int scaler_flags = 1024;

    // GUI thread only (the direct hand-over and the paint acknowledgements).
    int skipped_unpainted = 0;

    // Display thread only: the loop's pacing state (milliseconds since the epoch).
    qint64 anchor_pts = -1;
    qint64 anchor_wall = -1;
    qint64 last_pts = -1;
    qint64 last_buffering_signal = 0;
    qint64 last_emit_time = 0;
    int inflight_waits = 0;
    int same_timestamp_count = 0;
    // Written by the thread that shows pictures (the loop, or the parser's unbuffered);
    // status_text's read on the GUI thread is a diagnostic line.
    std::atomic<double> fps{-1.0};

    // Guarded by queue_mutex: appended to by the parser thread, consumed by the loop,
    // drained by the GUI thread.
    mutable QMutex queue_mutex;
    std::deque<Frame*> frame_queue;

    // Guarded by parser_mutex: created, replaced and deleted on the GUI thread under the
    // lock; the display thread (run()'s start of the parser and the loop) uses it only
    // under the lock. The GUI thread reads it without.
    mutable QMutex parser_mutex;
    ZRStreamParser* parser = nullptr;
    bool parser_deleted = false;

    // Guarded by ts_mutex: the time-stamp texts of the last picture and key frame handed
    // over, read by start_stream_parser to restart a replay where it stopped.
    mutable QMutex ts_mutex;
    QString last_ts;
    QString last_key_ts;

    // Guarded by last_frame_mutex: written by the thread that converts (the loop, or the
    // parser's unbuffered), referenced by the canvas's full snapshot.
    mutable QMutex last_frame_mutex;
    ff::FramePtr last_frame;

    // Guarded by direct_mutex, unbuffered: the latest converted picture waiting for the
    // GUI thread. A newer one replaces it (and the older one goes), so a busy GUI sees
    // the newest picture and nothing piles up.
    struct DirectPicture
    {
        DisplayPicture picture;
        QString tag;
    };
    QMutex direct_mutex;
    DirectPicture direct_pending;

    // Locks itself: set up by whichever thread converts or resizes, used by the loop
    // (or the parser's unbuffered), read by status_text.
    std::unique_ptr<ZRScaler> m_scaler;

    // Atomic, crossing threads. The GUI thread's commands, read by the loop and the
    // parser thread:
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> hidden{false};
    // The canvas's box and zoom, written by set_target_size on the GUI thread; the
    // codec's geometry, written by the thread that shows pictures and read back there.
    std::atomic<int> box_width{0};
    std::atomic<int> box_height{0};
    std::atomic<bool> keep_aspect{true};
    std::atomic<int> zoom{0};
    std::atomic<bool> rescale_requested{false};
    std::atomic<int> codec_width{-1};
    std::atomic<int> codec_height{-1};
    std::atomic<int> source_format{-1};
    // The hand-over's flow control: raised by the loop as pictures go out, lowered by
    // the canvas's paint acknowledgements and replay release on the GUI thread.
    std::atomic<int> inflight{0};
    std::atomic<bool> display_unlocked{true};
    std::atomic<bool> replay_wait{false};
    std::atomic<bool> first_frame{true};
    // The loop's state, read by the GUI thread's accessors and status line.
    std::atomic<int> max_list_size{-1};
    std::atomic<int> m_last_frame_id{-1};
    std::atomic<int> send_errors{0};
    std::atomic<bool> buffering_end_pending{true};
    // Refreshed by the loop and by start_stream_parser.
    std::atomic<qint64> last_pts_progress{-1};
    std::atomic<qint64> last_real_image{0};
};
