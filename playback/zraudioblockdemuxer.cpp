/*
 * Demuxes one transport stream block held in memory: the two callbacks below serve libavformat's
 * reads and seeks from an Input cursor over the borrowed bytes. open() must run first; it builds
 * the I/O context, the format context and the packet, and records the first audio stream. Until it
 * succeeds the stream index stays -1, so audio_stream() and next_audio_packet() return nullptr.
 * Packets are then read one at a time into a single reused packet.
 */
#include "zraudioblockdemuxer.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr int kIoBufferSize = 4096;

int read_input(void* opaque, uint8_t* buffer, int wanted)
{
    auto* input = static_cast<ZRAudioBlockDemuxer::Input*>(opaque);
    // Bytes from the cursor to the end; at the end each further read reports end of file.
    const int64_t left = input->size - input->position;
    if (wanted <= 0 || left <= 0)
        return AVERROR_EOF;
    // Never more than wanted, which is an int, so the narrowing cannot overflow.
    const int count = int(std::min<int64_t>(wanted, left));
    std::memcpy(buffer, input->data + input->position, size_t(count));
    input->position += count;
    return count;
}

int64_t seek_input(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<ZRAudioBlockDemuxer::Input*>(opaque);
    // A size query answers with the whole length and leaves the cursor where it is.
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
    // A target past the end or before the start is refused and the cursor stays put; the very end
    // itself is allowed.
    if (target < 0 || target > input->size)
        return -1;
    input->position = target;
    return target;
}

// An AAC frame with its ADTS header, as transport streams carry it, states its own length.
// A block cut short by the end of its data file ends inside a frame, which the demuxer
// still hands out and which no decoder can use. Frames without that header pass.
bool whole_frame(const AVPacket* packet)
{
    const uint8_t* d = packet->data;
    if (packet->size < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0)
        return true;
    // The 13-bit length spans bytes 3 to 5 and counts the header: with d[3] & 3 = 0, d[4] = 0x10
    // and d[5] = 0x20 it is 128 + 1 = 129, so a 100-byte packet is held back.
    const int length = ((d[3] & 0x03) << 11) | (d[4] << 3) | (d[5] >> 5);
    return packet->size >= length;
}

} // namespace

ZRAudioBlockDemuxer::ZRAudioBlockDemuxer(const QByteArray& block)
    : m_input{reinterpret_cast<const uint8_t*>(block.constData()), block.size(), 0}
{
}

ZRAudioBlockDemuxer::~ZRAudioBlockDemuxer() = default;

ZRAudioBlockDemuxer::Status ZRAudioBlockDemuxer::open()
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return Status::NoMemory;
    // Read-only, with no write callback; if this fails the buffer is still ours to free.
    m_io.reset(avio_alloc_context(buffer, kIoBufferSize, 0, &m_input, read_input, nullptr, seek_input));
    if (!m_io) {
        av_free(buffer);
        return Status::NoMemory;
    }
    m_packet = ff::make_packet();
    AVFormatContext* format = m_packet ? avformat_alloc_context() : nullptr;
    if (!format)
        return Status::NoMemory;
    format->pb = m_io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The format is forced to MPEG-TS, so nothing is probed from the bytes.
    if (avformat_open_input(&format, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
        return Status::OpenFailed; // the failed open has freed the format context
    m_format.reset(format);
    if (avformat_find_stream_info(m_format.get(), nullptr) < 0)
        return Status::StreamInfoFailed;
    // Only the first audio stream is used.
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
    // Frees the packet handed out before, which is why it is valid only until the next call.
    av_packet_unref(m_packet.get());
    while (av_read_frame(m_format.get(), m_packet.get()) >= 0) {
        if (m_packet->stream_index == m_stream_index && whole_frame(m_packet.get()))
            return m_packet.get();
        av_packet_unref(m_packet.get());
    }
    return nullptr;
}
