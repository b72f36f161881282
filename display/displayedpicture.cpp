/*
 * Keeps one resampled copy of the shown part of a frame, rebuilt only when the frame's cache key,
 * the source rectangle or the target size changes. The reused flag tells the caller whether the
 * last call hit the kept copy.
 */
#include "displayedpicture.h"

#include <QPainter>

const QImage& DisplayedPicture::scaled(const QImage& image, const QRect& source, const QSize& size)
{
    // The flag describes only this call, so it is reset before any early return.
    reused = false;
    if (image.isNull() || source.isEmpty() || size.isEmpty()) {
        clear();
        return picture;
    }
    // The caller's own image is returned by reference here, so it stays valid only as long as the
    // caller keeps that image.
    if (source.size() == size)
        return image;
    if (!picture.isNull() && key == image.cacheKey() && key_source == source && key_size == size) {
        reused = true;
        return picture;
    }
    // An opaque frame stays opaque: drawing it over anything leaves no trace of what
    // lay under it, so the kept picture needs no clearing first.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // The buffer is reallocated only when the size or the format changes, so successive frames of
    // one stream draw into the same memory.
    if (picture.size() != size || picture.format() != format)
        picture = QImage(size, format);
    if (picture.isNull()) {
        clear();
        return picture;
    }
    if (image.hasAlphaChannel())
        picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(QPoint(0, 0), size), image, source);
    }
    // The key is written only after a successful draw, so a failed allocation above never leaves a
    // key that matches an empty picture.
    key = image.cacheKey();
    key_source = source;
    key_size = size;
    return picture;
}

void DisplayedPicture::clear()
{
    picture = QImage();
    key = 0;
    key_source = QRect();
    key_size = QSize();
    reused = false;
}
