#pragma once

// Demuxes the audio packets of one ".zraudio" block: a small MPEG transport stream
// held in memory, read through a custom I/O context so that nothing touches the disk.
// The block's bytes are borrowed and must outlive the demuxer.

#include "ffmpegptr.h"

#include <QByteArray>

class ZRAudioBlockDemuxer
{
public:
    enum class Status
    {
        Ok,
        NoMemory,
        OpenFailed,
        StreamInfoFailed,
        NoAudioStream,
    };

    explicit ZRAudioBlockDemuxer(const QByteArray& block);
    ~ZRAudioBlockDemuxer();
    ZRAudioBlockDemuxer(const ZRAudioBlockDemuxer&) = delete;
    ZRAudioBlockDemuxer& operator=(const ZRAudioBlockDemuxer&) = delete;

    // Opens the transport stream and finds its first audio stream.
    Status open();
    // The audio stream found by open(), or nullptr.
    AVStream* audio_stream() const;
    // The next packet of the audio stream, valid until the next call; nullptr at the end.
    // A last frame that the block holds only in part is not handed out.
    const AVPacket* next_audio_packet();

    struct Input
    {
        const uint8_t* data;
        int64_t size;
        int64_t position;
    };

private:
    Input m_input;
    // Declared before the format context, which reads through it, so that it goes after.
    ff::IoContextPtr m_io;
    ff::InputFormatPtr m_format;
    ff::PacketPtr m_packet;
    int m_stream_index = -1;
};
