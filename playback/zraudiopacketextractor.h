#pragma once

// Collects the compressed AAC packets of a time range from recorded audio files
// without decoding them, and gives each packet a media time. A block's packets are
// timed from the block's seek-table time stamp onwards.

#include <QList>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

struct AVCodecParameters;
struct AVPacket;

class ZRAudioPacketExtractor
{
public:
    ZRAudioPacketExtractor() = default;
    ~ZRAudioPacketExtractor();
    ZRAudioPacketExtractor(const ZRAudioPacketExtractor&) = delete;
    ZRAudioPacketExtractor& operator=(const ZRAudioPacketExtractor&) = delete;

    // start and end in ms since the epoch; a negative value leaves that side open.
    bool extract(const QStringList& files, qint64 start, qint64 end);
    void clear();

    QList<QPair<AVPacket*, qint64>> packets;
    AVCodecParameters* codec_parameters = nullptr;
    int sample_rate = 8000;
    int frame_size = 1024;

private:
    void process_file(const QString& path, qint64 start, qint64 end);
    void collect_block(const QByteArray& bytes, qint64 block_ms);
};
