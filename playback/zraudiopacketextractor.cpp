/*
 * Gathers the AAC packets of a time range from recorded audio files without decoding them.
 * extract() clears the last result and passes each file to process_file, which reads the file's
 * seek table through ZRAudioVideoFileReader in raw mode, skips blocks outside the range and hands
 * each block's bytes to collect_block. collect_block demuxes the block, takes the codec parameters
 * from the first block that opens, and clones each packet with its time; the clones and parameters
 * stay owned here until clear().
 */
#include "zraudiopacketextractor.h"

#include "zraudioblockdemuxer.h"
#include "zraudiovideofilereader.h"
#include "zrlogger.h"
#include "zrseektable.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

const ZRLogger extractor_log(QStringLiteral("ZRAudioPacketExtractor"));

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
    // The free leaves the pointer null, so the next block that opens sets the parameters again.
    avcodec_parameters_free(&codec_parameters);
}

bool ZRAudioPacketExtractor::extract(const QStringList& files, qint64 start, qint64 end)
{
    clear();
    for (const QString& path : files)
        process_file(path, start, end);
    // Having no packet or no parameters is a failure, and the clear leaves nothing owned after a
    // false result.
    if (packets.isEmpty() || !codec_parameters) {
        extractor_log.warn(QStringLiteral("aucun paquet AAC extrait"));
        clear();
        return false;
    }
    extractor_log.info(
        QStringLiteral("%1 paquets AAC extraits (%2 Hz)").arg(packets.size()).arg(sample_rate));
    return true;
}

void ZRAudioPacketExtractor::process_file(const QString& path, qint64 start, qint64 end)
{
    if (!QFileInfo::exists(path)) {
        extractor_log.info(QStringLiteral("no .zraudio :: ") + path);
        return;
    }
    ZRAudioVideoFileReader reader({QFileInfo(path)}, QStringLiteral("1"));
    // Raw mode keeps each block's bytes in raw_block instead of decoding them.
    reader.raw_mode = true;
    reader.read_seek_file({QFileInfo(path)}, QStringLiteral("1"), QString(), QString(), false);
    const int count = reader.frame_count();
    if (count <= 0) {
        extractor_log.warn(QStringLiteral("index vide :: ") + path);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const qint64 t = ZRSeekTable::timestamp_to_ms(reader.entry_at(i).timestamp());
        if (t < 0)
            continue;
        if (start >= 0 && t + 1000 <= start)
            continue; // a block lasts about one second: this one ends by the start
        // The first block at or after the end stops this file; the rest of its table is not read.
        if (end >= 0 && t >= end)
            break;
        if (!reader.read_frame(false, i, QStringLiteral("1"))) {
            extractor_log.warn(QStringLiteral("readFrame KO au bloc ") + QString::number(i));
            continue;
        }
        if (!reader.raw_block.isEmpty())
            collect_block(reader.raw_block, t);
    }
}

void ZRAudioPacketExtractor::collect_block(const QByteArray& bytes, qint64 block_ms)
{
    ZRAudioBlockDemuxer demuxer(bytes);
    if (demuxer.open() != ZRAudioBlockDemuxer::Status::Ok)
        return;
    // Only the first block that opens sets the parameters; later blocks' parameters are not
    // compared.
    if (!codec_parameters) {
        codec_parameters = avcodec_parameters_alloc();
        if (!codec_parameters ||
            avcodec_parameters_copy(codec_parameters, demuxer.audio_stream()->codecpar) < 0) {
            avcodec_parameters_free(&codec_parameters);
            return;
        }
        if (codec_parameters->sample_rate > 0)
            sample_rate = codec_parameters->sample_rate;
        if (codec_parameters->frame_size > 0)
            frame_size = codec_parameters->frame_size;
    }
    qint64 k = 0;
    while (const AVPacket* packet = demuxer.next_audio_packet()) {
        // Packet k of a block plays k frames after the block's stamp: with 1024-sample frames at
        // 48000 Hz, packet k = 3 of a block at 10000 ms is timed 10000 + 3072000 / 48000 = 10064.
        // A rate below 1 would divide by zero, so every packet then takes the block's time.
        const qint64 t = sample_rate < 1 ? block_ms : block_ms + k * qint64(frame_size) * 1000 / sample_rate;
        AVPacket* copy = av_packet_clone(packet);
        // A failed clone is dropped, but k still advances, so the packets after it keep their
        // times.
        if (copy)
            packets.append({copy, t});
        ++k;
    }
}
