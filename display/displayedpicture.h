#pragma once

// The picture at the size it is shown. A played frame arrives at its own size, often
// 1080p or more, and is shown smaller in the canvas; scaling it inside every paint made
// each repaint (overlay, hover, inset drag) pay for a smooth resample of the whole
// frame. The resampled part is kept instead, keyed by the frame, the part shown and
// the size shown, so a frame is scaled once and every paint of it is a 1:1 copy.
//
// The resample is QPainter's smooth transform: it is what the canvas drew before, so
// the look is unchanged, and on x86 it is SIMD and spread over Qt's thread pool.
// libswscale was measured here at 1080p BGRA to 1155x650 and took 10 to 30 times as
// long (its packed-RGB input and output paths are plain C).

#include <QImage>
#include <QRect>

class DisplayedPicture
{
public:
    // The part `source` of `image` resampled to `size`. Returns `image` itself when no
    // resample is needed (same size); the caller then draws its `source` part.
    // An image the painter cannot target comes back null.
    const QImage& scaled(const QImage& image, const QRect& source, const QSize& size);
    // True when the last call reused the kept picture.
    bool last_was_reused() const { return reused; }
    // Drops the kept picture (a new recording, or memory to give back).
    void clear();

private:
    QImage picture;
    qint64 key = 0;
    QRect key_source;
    QSize key_size;
    bool reused = false;
};
