#include "zraudioblockdemuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr int kIoBufferSize = 4096;

int read_input(void* opaque, uint8_t* buffer, int wanted)
{
    auto* input = static_cast<ZRAudioBlockDemuxer::Input*>(opaque);
    const int64_t left = input->size - input->position;
    if (wanted <= 0 || left <= 0)
        return AVERROR_EOF;
    const int count = int(std::min<int64_t>(wanted, left));
    std::memcpy(buffer, input->data + input->position, size_t(count));
    input->position += count;
    return count;
}

int64_t seek_input(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<ZRAudioBlockDemuxer::Input*>(opaque);
    if (whence == AVSEEK_SIZE)
        return input->size;
    int64_t target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = input->position + offset;
        break;
    case SEEK_END:
        target = input->size + offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > input->size)
        return -1;
    input->position = target;
    return target;
}

} // namespace

ZRAudioBlockDemuxer::ZRAudioBlockDemuxer(const QByteArray& block)
    : m_input{reinterpret_cast<const uint8_t*>(block.constData()), block.size(), 0}
{
}

ZRAudioBlockDemuxer::~ZRAudioBlockDemuxer()
{
    av_packet_free(&m_packet);
    if (m_opened)
        avformat_close_input(&m_format);
    else
        avformat_free_context(m_format);
    // With custom I/O the format context leaves the I/O context and its buffer to us.
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

ZRAudioBlockDemuxer::Status ZRAudioBlockDemuxer::open()
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return Status::NoMemory;
    m_io = avio_alloc_context(buffer, kIoBufferSize, 0, &m_input, read_input, nullptr, seek_input);
    if (!m_io) {
        av_free(buffer);
        return Status::NoMemory;
    }
    m_format = avformat_alloc_context();
    m_packet = av_packet_alloc();
    if (!m_format || !m_packet)
        return Status::NoMemory;
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&m_format, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
        return Status::OpenFailed; // the failed open has freed the format context
    m_opened = true;
    if (avformat_find_stream_info(m_format, nullptr) < 0)
        return Status::StreamInfoFailed;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m_stream_index = int(i);
            return Status::Ok;
        }
    }
    return Status::NoAudioStream;
}

AVStream* ZRAudioBlockDemuxer::audio_stream() const
{
    return m_stream_index < 0 ? nullptr : m_format->streams[m_stream_index];
}

const AVPacket* ZRAudioBlockDemuxer::next_audio_packet()
{
    if (m_stream_index < 0)
        return nullptr;
    av_packet_unref(m_packet);
    while (av_read_frame(m_format, m_packet) >= 0) {
        if (m_packet->stream_index == m_stream_index)
            return m_packet;
        av_packet_unref(m_packet);
    }
    return nullptr;
}
