#pragma once

// Fetches a time range of one camera from a recorder's playback service as a recorder
// stream and turns it into a local video file: in raw mode the frames' encoded payloads
// go to a temporary file that is remuxed into the video; in encode mode the decoded
// frames are re-encoded. Afterwards it can write a descriptor beside the video and pack
// both into a zip archive. Progress, messages and the result go to its row by signals;
// failures carry the export error table's codes.
//
// Threads: run() works on the downloader's thread, the stream client on its own and
// pushes frames into the queue under the queue mutex. set_stop and set_stop_from_user
// come from the GUI thread: the flags are atomic and the stream client pointer is
// guarded by its own mutex. Everything else belongs to run() once the thread started.

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>

class Frame;
class ZRStreamParser;

class ZRDownload_encode_data : public QThread
{
    Q_OBJECT

public:
    ZRDownload_encode_data(QString protocol, QString host, QString port, QString key, QString start,
                           QString video_path, QString video_format, QString resolution, QString overlay_text,
                           unsigned int id, int preroll_seconds, int overlay_flag, int duration_seconds);
    ZRDownload_encode_data(QString protocol, QString host, QString port, QString request);
    ZRDownload_encode_data();
    ~ZRDownload_encode_data() override;

    // Each start is a new job: a stop asked for an earlier one is spent here, not in
    // run(), where it would also undo a stop given before the thread's first step.
    void start(QThread::Priority priority = QThread::InheritPriority);

    void set_descriptor(QString data_base64, QString path);
    void set_archive_path(QString path) { m_archive_path = std::move(path); }
    QString archive_path() const { return m_archive_path; }
    // PEM file of the recorder's own CA; empty: the system's. Before start.
    void set_ca_file(QString path) { m_ca_file = std::move(path); }

    QString request() const { return m_request; }
    QString start_time() const { return m_start_time; }
    QString end_limit() const { return m_end_limit; }

    // Frames per second of a raw download, whose packets the remux spaces evenly: the
    // pictures' own spacing (times in ms, in stream order; spaces far above the usual
    // one are gaps of the recording, not frames), else the recorder's announced rate,
    // else the frames over the range's length; never below one (the remux's time base
    // needs it), in hundredths.
    static double raw_frame_rate(const QList<qint64>& times_ms, int frames, int duration_seconds,
                                 double announced_fps);

public slots:
    void set_stop();
    void set_stop_from_user();
    void get_error();

signals:
    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void generic_message(QString message);
    // The job's success; QThread::finished is the thread's end.
    void finished();
    void error(int code);

protected:
    void run() override;

private:
    enum class Wait
    {
        Frame, // a frame is at the front
        Empty, // nothing yet
        Ended, // the reply ended and everything it brought was taken
    };

    void start_stream_client(bool raw_mode, int capacity);
    void stop_stream_client();
    Wait front(Frame** frame);
    void pop_front();
    void clear_queue();
    bool beyond_end(const Frame* frame) const;
    QString local_time_text(const Frame* frame) const;
    void run_raw(const QString& work_folder);
    void run_encode();
    int post_process(const QString& video);
    int write_descriptor();
    int archive(const QString& video);
    void finish_with(int code);

    ZRStreamParser* m_parser = nullptr; // owned; guarded by m_parser_mutex
    QMutex m_parser_mutex;
    QMutex m_queue_mutex;
    std::deque<Frame*> m_queue;
    QString m_host;
    QString m_port;
    QString m_request;
    QString m_protocol;
    QString m_start_time;
    QString m_end_limit;
    QString m_video_path;
    QString m_video_format;
    QString m_overlay_text;
    QString m_descriptor_data;
    QString m_descriptor_path;
    QString m_archive_path;
    QString m_ca_file;
    int m_overlay_flag = -1;
    int m_duration = -1;
    qint64 m_end_ms = -1; // the end limit as an instant; -1: no limit
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stopped_by_user{false};
};
