#include "groupdecoder.h"

#include "decodedpictures.h"
#include "videodecoder.h"
#include "zrlogger.h"

#include <QString>
#include <QThread>

#include <cstring>

namespace {

const ZRLogger group_log(QStringLiteral("Video Decoder [group]"));

} // namespace

int GroupDecoder::thread_count()
{
    return qBound(1, QThread::idealThreadCount(), 8);
}

bool GroupDecoder::begin(const QByteArray& codec_name)
{
    if (m_context && codec_name == m_codec_name) {
        avcodec_flush_buffers(m_context.get());
        m_drained = false;
        return true;
    }
    m_context.reset();
    m_codec_name = codec_name;
    const AVCodec* codec = avcodec_find_decoder(VideoDecoder::codec_id(codec_name));
    if (!codec) {
        group_log.error(QStringLiteral("no decoder for ") + QString::fromUtf8(codec_name));
        return false;
    }
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return false;
    context->time_base = AVRational{1, 25};
    context->thread_count = thread_count();
    context->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        group_log.error(QStringLiteral("could not open ") + QString::fromUtf8(codec_name));
        return false;
    }
    if (!m_frame)
        m_frame = ff::make_frame();
    if (!m_frame)
        return false;
    m_context = std::move(context);
    m_drained = false;
    return true;
}

bool GroupDecoder::send(int index, const QByteArray& bytes, int first, int last, DecodedPictures* kept)
{
    if (!m_context || bytes.isEmpty())
        return false;
    if (m_drained) {
        avcodec_flush_buffers(m_context.get());
        m_drained = false;
    }
    ff::PacketPtr packet = ff::make_packet();
    // A buffer of the packet's own, with the zeroed padding the bit readers may read.
    if (!packet || av_new_packet(packet.get(), int(bytes.size())) < 0)
        return false;
    std::memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
    // The entry rides with its packet through the threads and comes back on its picture.
    packet->pts = index;
    packet->dts = index;
    int rc = avcodec_send_packet(m_context.get(), packet.get());
    while (rc == AVERROR(EAGAIN)) {
        // Every thread holds a picture: take them before sending more.
        receive(first, last, kept);
        rc = avcodec_send_packet(m_context.get(), packet.get());
    }
    if (rc < 0)
        return false;
    receive(first, last, kept);
    return true;
}

void GroupDecoder::finish(int first, int last, DecodedPictures* kept)
{
    if (!m_context || m_drained)
        return;
    if (avcodec_send_packet(m_context.get(), nullptr) >= 0)
        receive(first, last, kept);
    m_drained = true;
}

void GroupDecoder::receive(int first, int last, DecodedPictures* kept)
{
    while (avcodec_receive_frame(m_context.get(), m_frame.get()) >= 0) {
        const int64_t stamp = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->pkt_dts;
        // A picture of another size than the stream's is no picture to show, as with the
        // engine's own decoder.
        if (stamp >= first && stamp <= last && m_frame->width == m_context->width &&
            m_frame->height == m_context->height) {
            // FFmpeg 5.1 carries the key-frame mark in key_frame, not in the frame's flags.
            kept->keep(int(stamp), m_frame.get(), m_frame->key_frame != 0);
            ++m_pictures;
        }
        av_frame_unref(m_frame.get());
    }
}
