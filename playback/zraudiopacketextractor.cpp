#include "zraudiopacketextractor.h"

#include "zraudiovideofilereader.h"
#include "zrlog.h"
#include "zrseektable.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

struct MemoryInput
{
    const uint8_t* data;
    int64_t size;
    int64_t position;
};

int read_memory(void* opaque, uint8_t* buffer, int wanted)
{
    auto* input = static_cast<MemoryInput*>(opaque);
    const int64_t left = input->size - input->position;
    if (wanted <= 0 || left <= 0)
        return AVERROR_EOF;
    const int count = int(qMin<int64_t>(wanted, left));
    std::memcpy(buffer, input->data + input->position, size_t(count));
    input->position += count;
    return count;
}

int64_t seek_memory(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<MemoryInput*>(opaque);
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

ZRAudioPacketExtractor::~ZRAudioPacketExtractor()
{
    clear();
}

void ZRAudioPacketExtractor::clear()
{
    for (auto& entry : packets)
        av_packet_free(&entry.first);
    packets.clear();
    avcodec_parameters_free(&codec_parameters);
}

bool ZRAudioPacketExtractor::extract(const QStringList& files, qint64 start, qint64 end)
{
    clear();
    for (const QString& path : files)
        process_file(path, start, end);
    if (packets.isEmpty() || !codec_parameters) {
        write_log_utf8("[WARN] ZRAudioPacketExtractor :: aucun paquet AAC extrait");
        clear();
        return false;
    }
    write_log(QStringLiteral("[INFO] ZRAudioPacketExtractor :: %1 paquets AAC extraits (%2 Hz)")
                  .arg(packets.size())
                  .arg(sample_rate));
    return true;
}

void ZRAudioPacketExtractor::process_file(const QString& path, qint64 start, qint64 end)
{
    if (!QFileInfo::exists(path)) {
        write_log(QStringLiteral("[INFO] ZRAudioPacketExtractor :: no .zraudio :: ") + path);
        return;
    }
    ZRAudioVideoFileReader reader({QFileInfo(path)}, QStringLiteral("1"));
    reader.raw_mode = true;
    reader.read_seek_file({QFileInfo(path)}, QStringLiteral("1"), QString(), QString(), false);
    const int count = reader.frame_count();
    if (count <= 0) {
        write_log(QStringLiteral("[WARN] ZRAudioPacketExtractor :: index vide :: ") + path);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const qint64 t = ZRSeekTable::timestamp_to_ms(reader.entry_at(i).timestamp());
        if (t < 0)
            continue;
        if (start >= 0 && t + 1000 <= start)
            continue; // a block lasts about one second: this one ends by the start
        if (end >= 0 && t >= end)
            break;
        if (!reader.read_frame(false, i, QStringLiteral("1"))) {
            write_log(QStringLiteral("[WARN] ZRAudioPacketExtractor :: readFrame KO au bloc ") +
                      QString::number(i));
            continue;
        }
        if (!reader.raw_block.isEmpty())
            collect_block(reader.raw_block, t);
    }
}

void ZRAudioPacketExtractor::collect_block(const QByteArray& bytes, qint64 block_ms)
{
    MemoryInput input{reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), 0};
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        return;
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &input, read_memory, nullptr, seek_memory);
    if (!io) {
        av_free(buffer);
        return;
    }
    AVFormatContext* format = avformat_alloc_context();
    AVPacket* packet = av_packet_alloc();
    bool opened = false;
    do {
        if (!format || !packet)
            break;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, av_find_input_format("mpegts"), nullptr) < 0)
            break; // frees the format context on failure
        opened = true;
        if (avformat_find_stream_info(format, nullptr) < 0)
            break;
        int stream_index = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_index = int(i);
                break;
            }
        }
        if (stream_index < 0)
            break;
        const AVCodecParameters* stream_parameters = format->streams[stream_index]->codecpar;
        if (!codec_parameters) {
            codec_parameters = avcodec_parameters_alloc();
            if (!codec_parameters || avcodec_parameters_copy(codec_parameters, stream_parameters) < 0) {
                avcodec_parameters_free(&codec_parameters);
                break;
            }
            if (codec_parameters->sample_rate > 0)
                sample_rate = codec_parameters->sample_rate;
            if (codec_parameters->frame_size > 0)
                frame_size = codec_parameters->frame_size;
        }
        qint64 k = 0;
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream_index) {
                const qint64 t =
                    sample_rate < 1 ? block_ms : block_ms + k * qint64(frame_size) * 1000 / sample_rate;
                AVPacket* copy = av_packet_clone(packet);
                if (copy)
                    packets.append({copy, t});
                ++k;
            }
            av_packet_unref(packet);
        }
    } while (false);
    av_packet_free(&packet);
    if (opened)
        avformat_close_input(&format);
    else
        avformat_free_context(format);
    // With custom I/O the format context leaves the I/O context and its buffer to us.
    av_freep(&io->buffer);
    avio_context_free(&io);
}
