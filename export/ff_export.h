#pragma once

// The worker thread of one re-encoding export: the recording of one camera stream between
// two times of a day becomes one video file. A file reader decodes the range on a thread
// of its own into a bounded queue; run() hands each picture to the stream encoder and,
// for MP4 with sound, slips the recording's AAC packets in between.
//
// Threads: the GUI thread configures the object before start(), calls set_stop() and
// deletes it; run() owns the encoder, the audio packets and the reader it creates, which
// it ends and waits for before it returns; the reader's thread pushes into m_queue and
// closes it at its end. The queue guards itself; the stop flags are atomic.

#include "cameranamehash.h"
#include "ffmpegptr.h"
#include "framequeue.h"
#include "zrframe.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class ff_export : public QThread
{
    Q_OBJECT

public:
    ff_export();
    ~ff_export() override;

    void set_file_list(const QList<QFileInfo>& files) { m_files = files; }
    void set_start_time(const QString& hhmmss) { m_start = hhmmss; }
    void set_end_time(const QString& hhmmss) { m_end = hhmmss; }
    void set_stream(const QString& stream) { m_stream = stream; }
    void set_camera_hash(const CameraNameHash& names) { m_camera_names = names; }
    // The extension of output_file chooses the container; codec is an encoder name
    // ("libx264", "hevc", "mjpeg", "vp9"; "h264" and "h265" are taken for the first two).
    bool set_encoding(const QString& output_file, const QString& codec, bool overlay_enabled,
                      const QString& overlay_size);
    void set_audio(bool audio) { m_audio_requested = audio; }

    // Milliseconds since the epoch of "yyyyMMddHHmmsszzz" local time; -1 when it does not read.
    static qint64 timestamp_to_ms(const QString& timestamp);
    // The rate the range's pictures were taken at, from their seek-table times: each file's
    // pictures over the time they span, so that a gap between recordings does not slow it.
    // To a hundredth of a frame per second; {0, 1} when the entries do not tell.
    static AVRational frame_rate_of(const QList<ZRFrame>& entries);
    // The times the range's sound packets are written at, in their order, since a muxer
    // refuses a time that does not move forward: a packet whose time does not pass the one
    // written before it (a recorder closes a minute with a frame stamped at the next
    // minute's start, which the next file's first frame shares) goes 1 ms after it when
    // that still comes before the packet that follows, and is dropped (-1) otherwise.
    static QList<qint64> audio_write_times(const QList<qint64>& times);

public slots:
    // Ends the export early; what was encoded so far is kept as a whole file.
    void set_stop();

signals:
    void valueChanged(int percent);
    // Exactly one of endingsignal and error ends every run, followed by QThread::finished.
    void endingsignal();
    void error(int code);
    void frame_downloaded_encoded(const QString& current, const QString& end);

protected:
    void run() override;

private:
    int encode_range();

    FrameQueue m_queue;
    bool m_read_whole = true; // run()'s own
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_user_stop{false};

    bool m_overlay_enabled = false;
    bool m_audio_requested = false;
    QString m_output_file;
    QString m_codec;
    QString m_overlay_size;
    QList<QFileInfo> m_files;
    QString m_start;
    QString m_end;
    QString m_stream;
    CameraNameHash m_camera_names;
};
