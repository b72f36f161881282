#pragma once

// One FFmpeg video decoder opened by a codec name from a seek table or a stream's
// announcement. It decodes one compressed picture at a time from the caller's bytes
// and, on request, converts it to BGRA through the scaler that it owns. Used from one
// thread at a time, its owner's.

#include "ffmpegptr.h"
#include "pictureconverter.h"

#include <QByteArray>

#include <atomic>
#include <memory>

class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    bool open_codec(QByteArray codec_name);
    // The codec of a name that seek tables and stream announcements use; none when unknown.
    static AVCodecID codec_id(const QByteArray& codec_name);
    // Returns the decoder's own picture, or the scaler's BGRA picture when to_bgra is
    // set; either stays valid until the next call and belongs to the decoder.
    AVFrame* decode_frame(const uint8_t* data, int size, bool to_bgra);
    // The scaler's BGRA picture of a picture this decoder gave, kept or just decoded;
    // valid until the next conversion.
    AVFrame* convert(const AVFrame* picture);
    void setup_scaler(int src_width, int src_height, int src_format);

    void set_scaler_flags(int flags);
    void set_scaler_target(int width, int height, bool keep_aspect);

    QByteArray codec_name() const { return m_codec_name; }
    int codec_width() const { return m_coded_width; }
    int codec_height() const { return m_coded_height; }
    int pix_fmt() const;
    bool is_keyframe() const { return m_keyframe; }
    AVFrame* last_frame() const { return m_frame.get(); }
    ZRScaler* scaler() const { return m_converter.scaler(); }

    // Label for log lines; the owner may assign it.
    QByteArray name;

private:
    bool fill_packet_buffer(const uint8_t* data, int size);

    std::atomic<bool> m_closing{false};
    bool m_keyframe = false;
    int m_decoded_once = 0;
    int m_coded_width = -1;
    int m_coded_height = -1;
    ff::CodecContextPtr m_context;
    ff::FramePtr m_frame;
    ff::PacketPtr m_packet;
    ff::BufferPtr m_packet_buffer;
    PictureConverter m_converter;
    QByteArray m_codec_name;
};
