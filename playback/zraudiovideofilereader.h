#pragma once

// Reads a list of recording files through their seek tables and serves their packets
// in order. Decoding mode runs on its own thread and pushes every decoded picture of a
// time window as a Frame into the consumer's queue, which it closes when it ends; raw
// mode is called directly and reads single blocks by index.

#include "cameranamehash.h"
#include "zrframe.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>

class FrameQueue;
class VideoDecoder;

class ZRAudioVideoFileReader : public QThread
{
    Q_OBJECT

public:
    ZRAudioVideoFileReader();
    ZRAudioVideoFileReader(const QList<QFileInfo>& files, const QString& stream_id);
    ZRAudioVideoFileReader(const QList<QFileInfo>& files, const QString& stream_id,
                           const QString& window_start, const QString& window_end);
    ~ZRAudioVideoFileReader() override;

    // The bytes of the last block read in raw mode.
    QByteArray raw_block;
    bool raw_mode = false;

    // Set before the thread starts; the consumer owns the queue and keeps it until this
    // thread has ended. Decoded pictures go there, and the end of run() closes it.
    void set_frame_queue(FrameQueue* queue) { m_queue = queue; }
    void set_camera_hash(const CameraNameHash& names) { m_camera_names = names; }

    bool init_displayer_for_stream(const QString& stream_id);
    bool init_decoder_for_stream(const QString& stream_id);
    bool init_displayer_for_file(const QFileInfo& file, const QString& stream_id);
    QList<ZRFrame> read_seek_file(const QList<QFileInfo>& files, const QString& wanted,
                                  const QString& window_start, const QString& window_end,
                                  bool stop_after_first);
    // 1 when the range is done or the reader was stopped, -1 when done but an entry could
    // not be read (its data file is missing or cut short), 0 without a queue.
    int read_all_frames();
    bool read_frame(bool probe, int index, const QString& wanted);

    ZRFrame entry_at(int index) const;
    int frame_count() const;
    double fps() const { return m_fps; }
    double get_fps();
    // Ends the reading soon, and the stream with it: a push waiting for room returns.
    void stop();
    QString stream_id() const { return m_stream_id; }
    void set_stream_id(const QString& id) { m_stream_id = id; }
    int frame_index_for_timestamp(const QString& timestamp, const QString& second) const;
    double count_frames_in_second(const QString& timestamp, int first_index) const;
    ZRFrame first_entry(const QString& path, const QString& wanted);

    // False once part of the range could not be read: a seek table that was missing,
    // unreadable or empty, a block that failed, or a file whose pictures could not start
    // the read. The thread's result code alone cannot tell the export that the range was
    // cut short.
    bool read_whole() const { return !m_incomplete.load(); }
    // The code of the last read_all_frames (1, 0 or -1), or 0 before one ran.
    int result() const { return m_result.load(); }

signals:
    void valueChanged(int value);
    void endingsignal();
    void error(int code);

protected:
    void run() override;

private:
    int read_range();
    bool all_files_read() const;

    FrameQueue* m_queue = nullptr;
    QList<QFileInfo> m_files;
    QList<QFileInfo> m_files_read;
    QList<ZRFrame> m_entries;
    CameraNameHash m_camera_names;
    VideoDecoder* m_decoder = nullptr;
    QString m_stream_id;
    QString m_window_start;
    QString m_window_end;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_incomplete{false};
    QSet<QString> m_damaged_files; // data files that failed a read, logged once each
    std::atomic<int> m_result{0};
    double m_fps = -1.0;
    int m_frames_read = 0;
};
