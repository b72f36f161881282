/*
 * Turns canvas gestures into camera terms: widget points and rectangles into codec pixels, a held
 * point into signed joystick speeds, a drag into a bounded rectangle and a rectangle into a zoom
 * percent. The functions share no state. Those that divide by a size check it first and return
 * nothing instead.
 */
#include "ptzgesture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ptzgesture {

namespace {

int roundHalfAway(double v)
{
    // Halves go away from zero: 2.5 gives 3, -2.5 gives -3.
    return int(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

bool positive(QSize s)
{
    return s.width() > 0 && s.height() > 0;
}

} // namespace

std::optional<QPointF> framePoint(QPointF p, QSize widget, QSize codec, bool keepAspect, QPoint topLeft)
{
    if (!positive(codec))
        return std::nullopt;
    float w = float(widget.width()), h = float(widget.height());
    float x = float(p.x()), y = float(p.y());
    // The picture is taken as centred, so the topLeft margin is removed from both sides: widget
    // 800x600 with topLeft (0,75) leaves 800x450, and point (400,300) becomes (400,225), which is
    // (960,540) in a 1920x1080 codec.
    if (keepAspect) {
        w -= 2.0f * float(topLeft.x());
        h -= 2.0f * float(topLeft.y());
        x -= float(topLeft.x());
        y -= float(topLeft.y());
    }
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return QPointF(x * float(codec.width()) / w, y * float(codec.height()) / h);
}

std::optional<QRect> frameRect(QRect area, QSize widget, QSize codec, bool keepAspect, QRect picture)
{
    if (!positive(codec))
        return std::nullopt;
    const QRect box = keepAspect ? picture : QRect(QPoint(0, 0), widget);
    if (!box.isValid() || box.width() <= 0 || box.height() <= 0)
        return std::nullopt;
    const double sx = double(codec.width()) / box.width(), sy = double(codec.height()) / box.height();
    // int() truncates toward zero, and a point left of or above the box gives a negative
    // coordinate.
    return QRect(int((area.x() - box.x()) * sx), int((area.y() - box.y()) * sy), int(area.width() * sx),
                 int(area.height() * sy));
}

std::optional<QPoint> joystickVelocity(QPoint hold, QSize widget, QSize codec)
{
    if (!positive(codec) || !positive(widget))
        return std::nullopt;
    const float hx = float(codec.width()) / float(widget.width()) * float(hold.x());
    const float hy = float(hold.y()) * float(codec.height()) / float(widget.height());
    const float m = float(std::min(codec.width(), codec.height()));
    auto speed = [](int v) {
        // Any rounded speed from 1 to 4 becomes 1, and -1 to -4 becomes -1; 0 stays 0.
        if (v > -5 && v < 0)
            return -1;
        if (v > 0 && v < 5)
            return 1;
        return v;
    };
    // codec.width() / 2 is integer division. With widget 960x540, codec 1920x1080 and hold
    // (720,270), hx = 1440, and (1440 - 960) * 100 / 1080 = 44.4 rounds to 44. y is negated, so a
    // hold above the centre gives a positive speed.
    const int sx = roundHalfAway((hx - float(codec.width() / 2)) * 100.0f / m);
    const int sy = roundHalfAway(-((hy - float(codec.height() / 2)) * 100.0f / m));
    return QPoint(speed(sx), speed(sy));
}

QRect dragRect(QPoint press, QPoint pos, QSize widget)
{
    auto atLeastTen = [](int side) {
        if (side >= 1 && side <= 9)
            return 10;
        if (side <= -1 && side >= -9)
            return -10;
        return side;
    };
    // Sides of 1 to 9 become 10 before normalising, so a drag up or left still gets 10; a zero
    // side stays 0. Press (5,5) to pos (8,20) gives 10x15 at (5,5).
    QRect r = QRect(press.x(), press.y(), atLeastTen(pos.x() - press.x()), atLeastTen(pos.y() - press.y()))
                  .normalized();
    // Right and bottom are cut first by shrinking; a negative x or y is then moved to 0, keeping
    // the size.
    if (r.right() >= widget.width())
        r.setRight(widget.width() - 1);
    if (r.bottom() >= widget.height())
        r.setBottom(widget.height() - 1);
    if (r.x() < 0)
        r.moveLeft(0);
    if (r.y() < 0)
        r.moveTop(0);
    return r;
}

std::optional<int> areaZoom(QSize rect, QSize codec)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double rw = rect.width() > 0 ? double(codec.width()) / rect.width() : inf;
    const double rh = rect.height() > 0 ? double(codec.height()) / rect.height() : inf;
    const double zoom = std::min(rw, rh);
    // Both sides zero leave infinity and no answer. A 480x270 rectangle on a 1920x1080 frame gives
    // 4 and so 400, truncated by int().
    if (!positive(codec) || std::isinf(zoom))
        return std::nullopt;
    return int(zoom * 100);
}

} // namespace ptzgesture
