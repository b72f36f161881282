#pragma once

// The paced presentation stage of a display's live and replay stream path. A canvas
// constructs one per stream start. In the player the canvas is fed by the playback
// engine: the thread is constructed but never started, and the canvas only uses its
// stop state, its target box, its last-frame store and its paint acknowledgements.
// The pacing loop and the stream parser that feeds it belong to the live path.

#include "ffmpegptr.h"
#include "zrlogger.h"
#include "zrscaler.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

extern "C" {
struct AVFrame;
struct AVBufferRef;
}
class Frame;

class new_display_thread : public QThread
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
    int last_frame_id() const { return m_last_frame_id; }
    void set_scaler_flags(int flags);
    int get_scaler_flags() const { return scaler_flags; }
    void set_first_frame(bool first) { first_frame = first; }
    bool is_display_unlocked() const { return display_unlocked.load(); }
    int inflight_count() const { return inflight.load(); }

    QString status_text() const;

signals:
    void send_buffering(bool is_buffering, double percentage);
    void set_display_frame(uint8_t* frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                           AVBufferRef* held_buf);
    void release_display_buf(AVBufferRef* buf);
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

public slots:
    void setup_scaler(int w, int h, int origin_pix_fmt);
    void security_unlock_display();
    void get_duration(qlonglong duration_us);
    void set_stop();
    void set_pause();

protected:
    void run() override;

private:
    // Lines name the display and its instance, which the live path may change.
    ZRLogger display_log() const;
    QString tag() const;

    QString name;
    int instance = 0;
    int buffer_ms = 0;
    int m_last_frame_id = -1;
    int scaler_flags = 1024;
    std::atomic<int> inflight{0};
    std::atomic<bool> first_frame{true};
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> display_unlocked{true};
    std::atomic<bool> hidden{false};
    double fps = -1.0;

    std::unique_ptr<ZRScaler> m_scaler;
    int codec_width = -1;
    int codec_height = -1;
    int source_format = -1;
    std::atomic<int> box_width{0};
    std::atomic<int> box_height{0};
    std::atomic<bool> keep_aspect{true};
    std::atomic<int> zoom{0};
    std::atomic<bool> rescale_requested{false};

    // Written by the pacing loop, referenced by the canvas's full snapshot.
    ff::FramePtr last_frame;
    mutable QMutex last_frame_mutex;
};
