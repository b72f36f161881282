#pragma once

// Geometry of the canvas's PTZ gestures, as free functions so that each rule is
// tested on its own. Sizes that are not positive give no answer: a gesture on a
// picture of unknown size is refused instead of dividing by zero.

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <optional>

namespace ptzgesture {

// Frame (codec) coordinates of a widget point. With keepAspect the picture is the
// centred area whose left and top are pictureTopLeft.
std::optional<QPointF> framePoint(QPointF widgetPoint, QSize widget, QSize codec, bool keepAspect,
                                  QPoint pictureTopLeft);

// A widget rectangle in codec pixels: relative to the picture area with keepAspect,
// else to the widget.
std::optional<QRect> frameRect(QRect area, QSize widget, QSize codec, bool keepAspect, QRect picture);

// Joystick speeds of a held position: the offset from the frame centre in percent of
// the frame's short side, rounded half away from zero; small non-zero speeds are
// raised to 1 so that the camera still moves.
std::optional<QPoint> joystickVelocity(QPoint holdPos, QSize widget, QSize codec);

// The rectangle dragged from press to pos: each side at least 10 pixels, cut at the
// widget's right and bottom edges and kept at non-negative x and y.
QRect dragRect(QPoint press, QPoint pos, QSize widget);

// Zoom in percent onto a rectangle of the frame: 100 times the smaller of the frame's
// ratios to the rectangle, a zero side leaving the other ratio; nullopt without one.
std::optional<int> areaZoom(QSize rect, QSize codec);

} // namespace ptzgesture
