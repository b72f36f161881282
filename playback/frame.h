#pragma once

// One video frame on its way from a producer thread to a consumer thread: either a
// reference to a decoded picture or a copy of an undecoded payload, with its sizes,
// times and texts. Exactly one party owns a record at a time; ownership passes at the
// consumer's queue, under the consumer's mutex, and the consumer deletes the record.

#include <QString>
#include <QtGlobal>

struct AVFrame;

class Frame
{
public:
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Takes a new reference to the picture's buffers; the caller keeps its own frame.
    void set_from_avframe(const AVFrame* picture);
    // Copies size bytes of an undecoded payload; drops any picture first.
    void set_raw_data(const uint8_t* data, int size);
    // Drops the picture reference and its description; texts, numbers and payload stay.
    void reset();

    void set_timestamp_text(const char* text);
    const char* timestamp_text() const { return m_timestamp_text; }

    AVFrame* av_frame() const { return m_picture; }
    const uint8_t* raw_data() const { return m_raw_data; }
    int raw_size() const { return m_raw_size; }

    int pix_fmt() const { return m_pix_fmt; }
    void set_pix_fmt(int format) { m_pix_fmt = format; }
    int width() const { return m_width; }
    void set_width(int width) { m_width = width; }
    int height() const { return m_height; }
    void set_height(int height) { m_height = height; }
    int codec_width() const { return m_codec_width; }
    void set_codec_width(int width) { m_codec_width = width; }
    int codec_height() const { return m_codec_height; }
    void set_codec_height(int height) { m_codec_height = height; }

    int linesize_y() const { return m_linesize[0]; }
    int linesize_u() const { return m_linesize[1]; }
    int linesize_v() const { return m_linesize[2]; }
    qint64 buffer_size() const { return m_buffer_size; }
    qint64 real_bytes() const { return m_real_bytes; }
    qint64 alloc_bytes() const { return m_alloc_bytes; }

    double fps() const { return m_fps; }
    void set_fps(double fps) { m_fps = fps; }
    qint64 timestamp_ms() const { return m_timestamp_ms; }
    void set_timestamp_ms(qint64 ms) { m_timestamp_ms = ms; }
    int frame_number() const { return m_frame_number; }
    void set_frame_number(int number) { m_frame_number = number; }
    bool is_keyframe() const { return m_keyframe; }
    void set_keyframe(bool keyframe) { m_keyframe = keyframe; }

    QString drawoverlay() const { return m_drawoverlay; }
    void set_drawoverlay(QString text) { m_drawoverlay = std::move(text); }
    QString frame_tag() const { return m_frame_tag; }
    void set_frame_tag(QString tag) { m_frame_tag = std::move(tag); }

    QString debug_string() const;

    // Bytes the planes of a picture occupy with their line padding (0 without a picture).
    static qint64 plane_bytes(const AVFrame* picture);

    static constexpr int kMaxTimestampChars = 128;

private:
    void free_raw_data();

    AVFrame* m_picture = nullptr;
    int m_pix_fmt = -1;
    QString m_drawoverlay;
    QString m_frame_tag;
    char* m_timestamp_text = nullptr;
    int m_raw_size = 0;
    int m_frame_number = -1;
    int m_width = -1;
    int m_height = -1;
    int m_codec_width = -1;
    int m_codec_height = -1;
    qint64 m_buffer_size = 0;
    qint64 m_real_bytes = 0;
    qint64 m_alloc_bytes = 0;
    int m_linesize[3] = {0, 0, 0};
    double m_fps = -1.0;
    qint64 m_timestamp_ms = -1;
    bool m_keyframe = false;
    uint8_t* m_raw_data = nullptr;
};
