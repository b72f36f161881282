#pragma once

// The player's playback engine: plays one camera of one day from its seek tables and
// data files, driven by a timer in the thread that owns it. It derives from QThread but
// is never started; only the seek-table prefetch of a neighbouring file runs on the
// global thread pool.

#include "cameranamehash.h"
#include "zrframe.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>

#include <atomic>

struct AVBufferRef;
class QTimer;
class VideoDecoder;
class ZRAudioFilePlayer;

class ZRStreamReadAndControl : public QThread
{
    Q_OBJECT

public:
    ZRStreamReadAndControl();
    ~ZRStreamReadAndControl() override;

    // The entries of one seek table (given by any of its four files) whose stream
    // contains the wanted one. When the wanted stream is not in the table, first_stream
    // becomes the table's first stream. Safe on a pool thread: it reads only its
    // arguments and the camera-name table.
    QList<ZRFrame> parse_seek_file(const QFileInfo& file, const QString& wanted, QString& first_stream);
    // The first entry of the wanted stream; offsets are not computed.
    ZRFrame read_first_seek_entry(const QString& path, const QString& wanted);

    void set_camera_names(const CameraNameHash& names) { camera_names = names; }
    QString current_stream_id() const { return current_stream; }
    QFileInfo get_current_file() const { return current_file; }
    QList<QFileInfo> get_seek_files() const { return seek_files; }

signals:
    void error(int code);
    void parsing_finished();
    void slidervalue(int index, QString timestamp);
    void setTime(QTime time);
    void set_next_file();
    void set_previous_file();
    void set_display_frame(uint8_t* frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                           AVBufferRef* held_buf);
    void release_display_buf(AVBufferRef* buf);
    void send_available_videostream(QStringList streams);
    void video_clock_ms(qint64 ms);

private:
    QList<QFileInfo> seek_files;
    QFileInfo current_file;
    QList<ZRFrame> frames;
    CameraNameHash camera_names;
    QTimer* timer = nullptr;
    VideoDecoder* decoder = nullptr;
    ZRAudioFilePlayer* audio_player = nullptr;
    QFuture<QList<ZRFrame>> next_prefetch;
    QFileInfo next_prefetch_file;
    QString next_prefetch_stream;
    QFuture<QList<ZRFrame>> prev_prefetch;
    QFileInfo prev_prefetch_file;
    QString prev_prefetch_stream;
    std::atomic<bool> paused{false};
    bool need_keyframe = true;
    bool decoder_open = false;
    QString current_stream;
    double effective_fps = -1.0;
    double fps = -1.0;
    int read_index = 0;
    int last_index = 0;
    int rate = 1;
    bool busy = false;
    QFile data_device;
    QString data_device_path;
    qint64 last_backward_tick = 0;
    int backward_interval_ms = 40;
    qint64 last_clock_ms = -1;
    int box_width = 0;
    int box_height = 0;
    bool keep_aspect = true;
};
