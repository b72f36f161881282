#pragma once

// How a canvas snapshot is composed: its label, its time-stamp strip, the crop to the
// picture, the conversion of a decoded picture at its own size, and the fields of an
// upload address. The canvas decides which snapshot to take and where it goes.

#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

class QPainter;
struct AVFrame;

namespace canvas_snapshot {

// "title | time stamp", the title only once; the time stamp alone without a title.
QString label(const QString& title, const QString& timestamp);

// The part of a widget-sized snapshot that holds the picture, without the bands that
// the aspect fit leaves on either side; empty when the picture covers nothing.
QRect picture_crop(const QRect& picture, const QSize& widget);

// The strip over the top of the picture on a snapshot of the screen, elided to its width.
void draw_screen_stamp(QPainter* painter, const QRect& picture, int width, const QString& text);
// The strip across the top of a full-size snapshot.
void draw_full_stamp(QImage* image, const QString& text);

enum class Conversion
{
    Ok,
    InvalidFrame,
    ScaleFailed,
    ImageFailed,
};
// A decoded picture at its own size as a premultiplied ARGB image, through a scaler of
// its own named after the display.
Conversion frame_to_image(const AVFrame* frame, const QString& scaler_name, QImage* image);

// Where an upload goes: the address up to its first "?".
QString upload_address(const QString& upload_uri);
// The fields of a snapshot of the screen: the text after the first "?" (when it is not
// the last character) split at "&"; each part with a "=" at position 1 or later gives a
// name and a value.
QHash<QString, QString> screen_upload_fields(const QString& upload_uri);
// The fields of a full-size snapshot, in order: the query (the whole address when it
// has no "?") split at "&"; a part with a "=" gives the text before it and the text
// up to the next "=".
QList<QPair<QString, QString>> full_upload_fields(const QString& upload_uri);

} // namespace canvas_snapshot
