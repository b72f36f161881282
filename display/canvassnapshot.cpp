/*
 * Composes snapshots from free functions that keep no state: a label, a time-stamp strip drawn
 * either over the picture part of a screen grab or across a full-size image, the crop that drops
 * the aspect-fit bands, the conversion of a decoded frame into a premultiplied image at its own
 * size, and two readings of an upload address's query. Either stamp takes the label's text, and
 * the cropped or converted image is what a caller stamps and uploads.
 */
#include "canvassnapshot.h"

#include "zrscaler.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

namespace canvas_snapshot {

// When the time stamp already contains the title, the title is not repeated; for title "T1" and
// time stamp "x", the result is "T1 | x".
QString label(const QString& title, const QString& timestamp)
{
    if (title.isEmpty() || timestamp.contains(title))
        return timestamp;
    return title + QStringLiteral(" | ") + timestamp;
}

// The picture's offset is taken as the width of each band, so the crop keeps the middle: a picture
// at (0, 90) in a 1280x720 widget gives (0, 90, 1280x540). Intersecting with the widget turns
// offsets beyond half its size into an empty rectangle.
QRect picture_crop(const QRect& picture, const QSize& widget)
{
    return QRect(picture.x(), picture.y(), widget.width() - 2 * picture.x(),
                 widget.height() - 2 * picture.y())
        .intersected(QRect(QPoint(0, 0), widget));
}

// The strip is the font's height plus 8 pixels, in translucent black from the picture's left edge;
// the text sits 6 pixels in on each side and is elided to the 12 pixels narrower width.
void draw_screen_stamp(QPainter* painter, const QRect& picture, int width, const QString& text)
{
    if (text.isEmpty())
        return;
    QFont font = painter->font();
    font.setPointSize(20);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    const int x = picture.x(), y = picture.y();
    const int w = width - 2 * x;
    // A picture offset of half the widget width or more leaves no width, and nothing is drawn.
    if (w <= 0 || h + 8 <= 0)
        return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 110));
    painter->drawRect(QRect(x, y, w, h + 8));
    painter->setPen(Qt::white);
    painter->drawText(QRect(x + 6, y, w - 12, h + 8), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, w - 12));
}

// Unlike the screen stamp, the text is neither inset nor elided, and the strip is 6 pixels taller
// than the font and spans the whole image width.
void draw_full_stamp(QImage* image, const QString& text)
{
    QPainter painter(image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font = painter.font();
    font.setPointSize(20);
    painter.setFont(font);
    const int h = QFontMetrics(font).height();
    painter.fillRect(QRect(0, 0, image->width(), h + 6), QColor(0, 0, 0, 110));
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, 0, image->width() - 4, h + 6), Qt::AlignLeft | Qt::AlignVCenter, text);
}

Conversion frame_to_image(const AVFrame* frame, const QString& scaler_name, QImage* image)
{
    // A frame without size or without a first plane is refused before any scaler is set up.
    if (frame->width < 1 || frame->height < 1 || !frame->data[0])
        return Conversion::InvalidFrame;
    // The scaler keeps the source size and only converts the pixel format to BGRA; it lives only
    // for this call.
    ZRScaler scaler;
    scaler.set_name(scaler_name);
    scaler.set_video_quality(16);
    scaler.setup(frame->width, frame->height, frame->width, frame->height, false, frame->format,
                 AV_PIX_FMT_BGRA);
    const AVFrame* out = scaler.scale(frame);
    if (!out || !out->data[0])
        return Conversion::ScaleFailed;
    // The scaler's picture goes with it: the image takes a copy.
    *image = QImage(out->data[0], out->width, out->height, out->linesize[0], QImage::Format_RGB32)
                 .copy()
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image->isNull() ? Conversion::ImageFailed : Conversion::Ok;
}

QString upload_address(const QString& upload_uri)
{
    // Only the first "?" counts: "path?a=1&b=2" gives "path", and an address without one is
    // returned whole.
    const int question = upload_uri.indexOf(u'?');
    return question < 0 ? upload_uri : upload_uri.left(question);
}

QHash<QString, QString> screen_upload_fields(const QString& upload_uri)
{
    QHash<QString, QString> fields;
    const int question = upload_uri.indexOf(u'?');
    // A trailing "?" or no "?" at all gives no fields.
    if (question < 0 || question == upload_uri.size() - 1)
        return fields;
    const QStringList parts = upload_uri.mid(question + 1).split(u'&', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const int equals = part.indexOf(u'=');
        // A part starting with "=" or without one is dropped; the value is everything after the
        // first "=", and a repeated name keeps its last value.
        if (equals >= 1)
            fields.insert(part.left(equals), part.mid(equals + 1));
    }
    return fields;
}

QList<QPair<QString, QString>> full_upload_fields(const QString& upload_uri)
{
    const int question = upload_uri.indexOf(u'?');
    const QString query = question < 0 ? upload_uri : upload_uri.mid(question + 1);
    QList<QPair<QString, QString>> fields;
    // Empty parts are not skipped here, but they have no "=" and so add nothing; repeated names
    // are all kept in their order.
    for (const QString& part : query.split(u'&')) {
        const QStringList pieces = part.split(u'=');
        // Only the first two pieces are used, so "a=b=c" gives the pair ("a", "b"), and "=x" gives
        // an empty name.
        if (pieces.size() >= 2)
            fields.append({pieces.at(0), pieces.at(1)});
    }
    return fields;
}

} // namespace canvas_snapshot
