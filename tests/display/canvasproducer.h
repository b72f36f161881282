#pragma once

// The playback engine's side of the picture hand-over, for canvas suites: a picture
// signal, then a release of the buffer reference that came with it.

#include "canvas.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QObject>
#include <QString>

#include <cstdint>

class Producer : public QObject
{
    Q_OBJECT
signals:
    void set_display_frame(uint8_t* frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                           AVBufferRef* held_buf);
    void release_display_buf(AVBufferRef* buf);
};

// Queued both ways, as the main window wires the engine to a canvas: the release may
// only run after the picture has been taken.
inline void connect_queued(Producer& producer, Canvas& canvas)
{
    QObject::connect(&producer, &Producer::set_display_frame, &canvas, &Canvas::displayFrame,
                     Qt::QueuedConnection);
    QObject::connect(&producer, &Producer::release_display_buf, &canvas, &Canvas::onReleaseDisplayBuf,
                     Qt::QueuedConnection);
}
