#include "videodecoder.h"

#include "zrlogger.h"

#include <QString>

#include <cstring>

namespace {

const ZRLogger decoder_log(QStringLiteral("Video Decoder"));

} // namespace

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder()
{
    m_closing = true;
    if (!m_context)
        return;
    int drained = 0;
    if (avcodec_send_packet(m_context.get(), nullptr) >= 0) {
        const ff::FramePtr scratch = ff::make_frame();
        while (scratch && avcodec_receive_frame(m_context.get(), scratch.get()) >= 0) {
            av_frame_unref(scratch.get());
            ++drained;
        }
    }
    avcodec_flush_buffers(m_context.get());
    if (drained > 0)
        ZRLogger(QStringLiteral("Video Decoder [%1]").arg(QString::fromUtf8(name)))
            .info(
                QStringLiteral("destruction :: drained %1 pending frames before free_context").arg(drained));
}

AVCodecID VideoDecoder::codec_id(const QByteArray& codec_name)
{
    if (codec_name == "libx264" || codec_name == "h264" || codec_name == "h.264")
        return AV_CODEC_ID_H264;
    if (codec_name == "hevc" || codec_name == "h265" || codec_name == "h.265")
        return AV_CODEC_ID_HEVC;
    if (codec_name == "mpeg4")
        return AV_CODEC_ID_MPEG4;
    if (codec_name == "jpeg" || codec_name == "mjpeg")
        return AV_CODEC_ID_MJPEG;
    return AV_CODEC_ID_NONE;
}

bool VideoDecoder::open_codec(QByteArray codec_name)
{
    m_codec_name = codec_name;
    ff::Dict options;
    options.set("discardcorrupt", "1");
    if (m_closing)
        return false;
    m_frame.reset();
    m_context.reset();

    const AVCodecID id = codec_id(codec_name);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) {
        decoder_log.error(QStringLiteral("Codec decode NULL"));
        return false;
    }
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        decoder_log.error(QStringLiteral("avcodec_alloc_context3 failed"));
        return false;
    }
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->time_base = AVRational{1, 25};
    context->thread_count = 1;
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), codec, options.out()) < 0) {
        decoder_log.error(QStringLiteral("Could not open ") + QString::fromUtf8(name));
        return false;
    }
    ff::FramePtr frame = ff::make_frame();
    if (!frame) {
        decoder_log.error(QStringLiteral("av_frame_alloc failed"));
        return false;
    }
    m_context = std::move(context);
    m_frame = std::move(frame);
    m_decoded_once = 0;
    return true;
}

AVFrame* VideoDecoder::decode_frame(const uint8_t* data, int size, bool to_bgra)
{
    if (!m_context) {
        decoder_log.error(QStringLiteral("decode frame :: codec context is NULL"));
        return nullptr;
    }
    if (!data) {
        decoder_log.error(QStringLiteral("decode frame :: buffer image is NULL"));
        return nullptr;
    }
    // Sizes come from seek tables: nothing that is not a packet reaches libavcodec.
    if (size <= 0)
        return nullptr;
    if (!m_packet) {
        m_packet = ff::make_packet();
        if (!m_packet) {
            decoder_log.error(QStringLiteral("decode frame :: av_packet_alloc failed"));
            return nullptr;
        }
    }
    if (m_closing)
        return nullptr;

    // One packet object, reused, lent our refcounted buffer for the send only.
    av_packet_unref(m_packet.get());
    if (!fill_packet_buffer(data, size))
        return nullptr;
    m_packet->buf = m_packet_buffer.get();
    m_packet->data = m_packet_buffer->data;
    m_packet->size = size;

    int rc = avcodec_send_packet(m_context.get(), m_packet.get());
    m_packet->buf = nullptr;
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (rc >= 0)
        rc = avcodec_receive_frame(m_context.get(), m_frame.get());
    if (m_closing || rc < 0)
        return nullptr;
    if (m_frame->width != m_context->width || m_frame->height != m_context->height)
        return nullptr;

    // FFmpeg 5.1 carries the key-frame mark in key_frame, not in the frame's flags.
    m_keyframe = m_frame->key_frame != 0;
    if (m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT))
        decoder_log.warn(QStringLiteral("decode frame :: FRAME IS CORRUPTED"));

    if (!to_bgra) {
        if (!m_decoded_once || m_context->width != m_coded_width || m_context->height != m_coded_height) {
            m_coded_width = m_context->width;
            m_coded_height = m_context->height;
        }
        if (!m_decoded_once)
            decoder_log.info(QStringLiteral("decode frame :: decode success :: return first frame"));
        m_decoded_once = 1;
        return m_frame.get();
    }

    const bool first = !m_decoded_once;
    AVFrame* converted = convert(m_frame.get());
    if (!converted)
        return nullptr;
    if (first)
        decoder_log.info(QStringLiteral("decode frame :: decode success :: return first frame after scale"));
    m_decoded_once = 1;
    return converted;
}

AVFrame* VideoDecoder::convert(const AVFrame* picture)
{
    // A decoder's first picture sets its scaler up, whatever the scaler had before.
    m_converter.name = name;
    bool set_up = false;
    AVFrame* converted = m_converter.convert(picture, !m_decoded_once, &set_up);
    if (set_up) {
        m_coded_width = picture->width;
        m_coded_height = picture->height;
    }
    return converted;
}

bool VideoDecoder::fill_packet_buffer(const uint8_t* data, int size)
{
    // libavcodec keeps a reference to every packet it is sent: a packet without a buffer
    // of its own is copied into a freshly allocated one each time. Ours is reused as long
    // as libavcodec has let go of it (we hold the only reference) and it is large enough;
    // a larger picture gets a new buffer with some room to spare.
    const size_t needed = size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_packet_buffer || m_packet_buffer->size < needed || !av_buffer_is_writable(m_packet_buffer.get())) {
        m_packet_buffer.reset(av_buffer_alloc(needed + needed / 4));
        if (!m_packet_buffer) {
            decoder_log.error(QStringLiteral("decode frame :: packet buffer allocation failed"));
            return false;
        }
    }
    std::memcpy(m_packet_buffer->data, data, size_t(size));
    // The decoders' bit readers may look past the end: the padding must be zero.
    std::memset(m_packet_buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

void VideoDecoder::setup_scaler(int src_width, int src_height, int src_format)
{
    m_converter.name = name;
    m_converter.setup(src_width, src_height, src_format);
}

void VideoDecoder::set_scaler_flags(int flags)
{
    m_converter.set_flags(flags);
}

void VideoDecoder::set_scaler_target(int width, int height, bool keep_aspect)
{
    m_converter.set_target(width, height, keep_aspect);
}

int VideoDecoder::pix_fmt() const
{
    return m_context ? m_context->pix_fmt : -1;
}
