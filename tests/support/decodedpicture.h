#pragma once

// What a recording holds at one seek-table entry, decoded independently of the engine,
// for suites that compare it with the pictures the engine hands over. Kept inline so
// that the support library itself needs no playback or FFmpeg libraries.

#include "videodecoder.h"
#include "zrframe.h"
#include "zrseektable.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <QList>

namespace zrtest {

// The BGRA picture of entries[last], decoded with a fresh decoder from the key frame at
// first_key; a null image when the codec cannot be opened or a packet cannot be read.
inline QImage decode_up_to(const QList<ZRFrame>& entries, int first_key, int last)
{
    VideoDecoder decoder;
    if (!decoder.open_codec(entries.first().codec().toUtf8()))
        return QImage();
    QImage out;
    for (int i = first_key; i <= last; ++i) {
        QByteArray packet;
        if (!ZRSeekTable::read_packet(entries.at(i), &packet, QStringLiteral("test")))
            return QImage();
        AVFrame* f = decoder.decode_frame(reinterpret_cast<const uint8_t*>(packet.constData()),
                                          int(packet.size()), true);
        if (f && i == last)
            out = QImage(f->data[0], f->width, f->height, f->linesize[0], QImage::Format_RGB32).copy();
    }
    return out;
}

} // namespace zrtest
