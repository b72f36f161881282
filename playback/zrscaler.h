#pragma once

// Converts decoded pictures to another pixel format and size with libswscale. The
// scaler is guarded by its own mutex so that one thread may set it up while another
// scales. A picture is fitted into a box; with keep-aspect it also never grows past
// the source. One output frame is reused from picture to picture; while a consumer
// still holds its last picture, the next goes into another buffer of a small pool.

#include "ffmpegptr.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class ZRLogger;

class ZRScaler : public QObject
{
    Q_OBJECT

public:
    explicit ZRScaler(QObject* parent = nullptr);
    ~ZRScaler() override;

    void setup(int src_width, int src_height, int box_width, int box_height, bool keep_aspect, int src_format,
               int out_format);
    AVFrame* scale(const AVFrame* source);
    AVFrame* scale_planes(const uint8_t* const planes[], const int linesizes[], int width, int height);

    void set_name(const QString& name);
    void set_video_quality(int flags);
    void release();

    AVFrame* output_frame() const;
    int source_width() const;
    int source_height() const;
    int target_width() const;
    int target_height() const;
    int source_format() const;
    int output_format() const;
    bool is_ready() const { return m_ready.load(); }

    // The output size for a source fitted into a box (a box side below 1 means the
    // source's); with keep-aspect the picture keeps its ratio and is never enlarged.
    static void fit(int src_width, int src_height, int box_width, int box_height, bool keep_aspect,
                    int* out_width, int* out_height);

private:
    void release_locked();
    void apply_colour_details(bool src_full, bool out_full, int colour_space);
    // Called with the mutex held through lock: sets up for a new source geometry,
    // releasing the lock meanwhile. False when the new setup failed.
    bool setup_for_source(QMutexLocker<QMutex>& lock, int width, int height, int src_format);
    // Called with the mutex held.
    bool make_output_writable();
    int make_output_pool(int format, int width, int height);
    bool attach_pool_buffer();
    // Called with the mutex held; planes of the source geometry into the output.
    bool convert_locked(const uint8_t* const planes[], const int linesizes[], int height);
    static bool is_planar_yuv(int format);
    static bool is_packed_rgb(int format);
    template <typename T> T read_locked(const T& member) const
    {
        QMutexLocker lock(&m_mutex);
        return member;
    }
    static bool is_full_range_format(int format);
    // The log names the scaler by its current name; called with the mutex held.
    ZRLogger named_log() const;

    mutable QMutex m_mutex;
    ff::SwsPtr m_context;
    // Set when the picture is resized in its own planar format before the conversion.
    ff::SwsPtr m_resize;
    ff::FramePtr m_resized;
    ff::FramePtr m_output;
    // Buffers of the output's size; one held by a consumer returns here when released.
    ff::BufferPoolPtr m_pool;
    int m_out_linesizes[4] = {};
    QString m_name;
    int m_flags = 1024;
    int m_src_format = 0;
    int m_out_format = 28;
    int m_src_width = 0;
    int m_src_height = 0;
    int m_out_width = 0;
    int m_out_height = 0;
    int m_applied_src_range = -1;
    int m_applied_out_range = -1;
    int m_applied_colour_space = -1;
    int m_box_width = 0;
    int m_box_height = 0;
    bool m_keep_aspect = true;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_ready{false};
};
