/*
 * Computes where a canvas draws its picture and how points and rectangles convert between widget
 * pixels and frame pixels, as pure functions of sizes and rectangles. place() picks the source and
 * target of one paint: fit_rect() when not zoomed, and the zoom window otherwise. That window is
 * sized by zoom_window_size(), positioned by centred_rect() or anchored_zoom_window(), moved by
 * pan_zoom_window() and kept in bounds by clamp_rect(). map_to_widget() and widget_to_image()
 * convert through the last Placement, and the inset helpers shape a magnified sub-window from a
 * selection. No state is kept here; callers hold the zoom window and pan remainder between calls.
 */
#include "canvasgeometry.h"

#include <algorithm>
#include <cmath>

namespace canvas_geometry {

QRect fit_rect(QSize image, QSize widget, bool keep_aspect, bool fullscreen)
{
    const int iw = image.width(), ih = image.height();
    const int ww = widget.width(), wh = widget.height();
    // The own-size case needs both sides strictly smaller. With fullscreen set, a small picture
    // falls through to the scaling below, where s can exceed 1 and enlarge it.
    if (iw < ww && ih < wh && !fullscreen && keep_aspect)
        return QRect((ww - iw) / 2, (wh - ih) / 2, iw, ih);
    if (keep_aspect && iw > 0 && ih > 0) {
        // The smaller ratio keeps both sides inside the widget. For example, 1920x1080 in 800x600
        // gives s = min(0.556, 0.4167) = 0.4167, so the picture is 800x450 at (0, 75).
        const double s = std::min(double(wh) / ih, double(ww) / iw);
        const int w = int(std::lround(s * iw));
        const int h = int(std::lround(s * ih));
        return QRect((ww - w) / 2, (wh - h) / 2, w, h);
    }
    // Reached without keep-aspect, or when the picture has a zero side; the picture is stretched
    // over the whole widget.
    return QRect(0, 0, ww, wh);
}

QSize zoom_window_size(QSize frame, QSize widget, int level)
{
    const int a = frame.width(), b = frame.height();
    const int c = widget.width(), d = widget.height();
    if (a < 1 || b < 1 || c < 1 || d < 1)
        return QSize();
    const double r = double(c) / d;
    int f, g;
    // The widget's shape is cut from the frame's longer dimension. For example, frame 1920x1080
    // with widget 800x600 (r 1.333) gives 1440x1080, and at level 2 the window is 720x540.
    if (double(a) / b > r) {
        f = std::max(1, int(std::lround(b * r)));
        g = b;
    } else {
        f = a;
        g = std::max(1, int(std::lround(a / r)));
    }
    // Levels below 1 act as 1, and each side stays at least 1 pixel after the integer division.
    const int l = std::max(1, level);
    return QSize(std::max(1, f / l), std::max(1, g / l));
}

QRect centred_rect(double cx, double cy, QSize size)
{
    // lround rounds halves away from zero, so a centre of 100 with width 51 gives a left edge of
    // 74.5, rounded to 75.
    return QRect(int(std::lround(cx - size.width() * 0.5)), int(std::lround(cy - size.height() * 0.5)),
                 size.width(), size.height());
}

QRect zoom_window(int cx, int cy, QSize frame, QSize widget, int level)
{
    const QSize size = zoom_window_size(frame, widget, level);
    if (size.isEmpty())
        return QRect();
    return clamp_rect(centred_rect(cx, cy, size), frame.width(), frame.height());
}

QRect clamp_rect(const QRect& rect, int w, int h)
{
    if (w < 1 || h < 1)
        return QRect();
    const int rw = std::min(rect.width(), w);
    const int rh = std::min(rect.height(), h);
    // A negative offset becomes 0. Otherwise the offset is capped so the rectangle ends inside the
    // area: x 1500 with width 720 in a width of 1920 becomes 1200.
    const int x = (w - rw < 0 || rect.x() < 0) ? 0 : std::min(rect.x(), w - rw);
    const int y = (h - rh < 0 || rect.y() < 0) ? 0 : std::min(rect.y(), h - rh);
    return QRect(x, y, rw, rh);
}

QRect scale_rect(const QRect& rect, int a, int b, int c, int d)
{
    if (a < 1 || b < 1 || c < 1 || d < 1)
        return rect;
    // Every coordinate is truncated toward zero, so a scaled rectangle can lose up to a pixel on
    // each side.
    const double fx = double(c) / a, fy = double(d) / b;
    return QRect(int(std::trunc(fx * rect.x())), int(std::trunc(fy * rect.y())),
                 int(std::trunc(fx * rect.width())), int(std::trunc(fy * rect.height())));
}

QRect map_to_widget(const QRect& rect, const Placement& drawn)
{
    const QRect& t = drawn.target;
    const QRect& s = drawn.source;
    if (!t.isValid() || t.isEmpty() || !s.isValid() || s.isEmpty())
        return QRect();
    // Only the part of the rectangle that was drawn is mapped; anything outside the source gives a
    // null result.
    const QRect r = rect.intersected(s);
    if (!r.isValid() || r.isEmpty())
        return QRect();
    const double fx = double(t.width()) / s.width(), fy = double(t.height()) / s.height();
    // right() and bottom() are last pixels, so corners map point by point. With source 1920x1080
    // onto target (0,75,800,450), the rectangle (960,540,100,100) maps to (400,300)-(441,341).
    const int left = int(std::lround(fx * (r.left() - s.left()))) + t.left();
    const int top = int(std::lround(fy * (r.top() - s.top()))) + t.top();
    const int right = int(std::lround(fx * (r.right() - s.left()))) + t.left();
    const int bottom = int(std::lround(fy * (r.bottom() - s.top()))) + t.top();
    return QRect(QPoint(left, top), QPoint(right, bottom)).normalized();
}

Placement place(QSize image, QSize widget, QSize codec, bool keep_aspect, bool fullscreen, int zoom_level,
                QRect* window)
{
    const int iw = image.width(), ih = image.height();
    const int ww = widget.width(), wh = widget.height();
    // When not zoomed, the stored window is cleared and the whole picture is fitted.
    if (zoom_level <= 0) {
        *window = QRect();
        return {QRect(0, 0, iw, ih), fit_rect(image, widget, keep_aspect, fullscreen)};
    }
    // The window is kept in codec pixels; the picture may have been scaled from them.
    const int cw = codec.width(), ch = codec.height();
    // This is the picture-to-codec ratio that converts the window into picture pixels; it falls
    // back to 1 when the codec size is unknown.
    const double sx = cw < 1 ? 1.0 : double(iw) / cw;
    const double sy = ch < 1 ? 1.0 : double(ih) / ch;
    // The first zoomed paint opens a window centred on the codec frame; later paints reuse
    // *window.
    if (!window->isValid() || window->isEmpty())
        *window = zoom_window(cw / 2, ch / 2, codec, widget, zoom_level);
    *window = clamp_rect(*window, cw, ch);
    if (zoom_level == 1) {
        // Level 1 draws the picture's top-left part 1:1 and centred; the window computed above is
        // stored but not used for drawing.
        const int w1 = std::min(iw, ww), h1 = std::min(ih, wh);
        return {QRect(0, 0, w1, h1), QRect((ww - w1) / 2, (wh - h1) / 2, w1, h1)};
    }
    // For example, codec 1920x1080 with picture 960x540 (sx 0.5) and window (600,270,720,540)
    // gives a source of (300,135,360,270).
    const int w = std::max(1, int(std::lround(window->width() * sx)));
    const int h = std::max(1, int(std::lround(window->height() * sy)));
    const int x = std::max(0, std::min(int(std::lround(window->x() * sx)), iw - w));
    const int y = std::max(0, std::min(int(std::lround(window->y() * sy)), ih - h));
    // The window is stretched over the whole widget without keeping its aspect.
    return {QRect(x, y, w, h), QRect(0, 0, ww, wh)};
}

QRect picture_area(const QRect& image_rect, QSize widget)
{
    const int x0 = image_rect.x(), y0 = image_rect.y();
    // The right and bottom margins mirror the left and top ones: image_rect (0,75,800,450) in an
    // 800x600 widget gives back (0,75,800,450).
    return QRect(x0, y0, widget.width() - 2 * x0, widget.height() - 2 * y0);
}

QPointF picture_fraction(QPointF pos, const QRect& picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return QPointF(0, 0);
    return QPointF(std::clamp((pos.x() - picture.x()) / picture.width(), 0.0, 1.0),
                   std::clamp((pos.y() - picture.y()) / picture.height(), 0.0, 1.0));
}

QPoint frame_point(QPointF pos, const QRect& picture, const QRect& source)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return source.topLeft();
    const QPointF f = picture_fraction(pos, picture);
    // A fraction of 1 lands one past the source's last pixel. Source (300,135,360,270) at
    // fractions (0.5, 0.5) gives (480,270).
    return QPoint(source.x() + int(std::lround(source.width() * f.x())),
                  source.y() + int(std::lround(source.height() * f.y())));
}

QRect clip_to_frame(const QRect& rect, QSize frame)
{
    return rect.normalized().intersected(QRect(QPoint(0, 0), frame));
}

int wheel_zoom_level(int level, bool zoom_in)
{
    // Negative levels count as 0 (off).
    const int n = std::max(0, level);
    if (zoom_in)
        return n < 2 ? 2 : n < 4 ? 4 : 8;
    // Zooming out rounds down to the previous step: 9 and up give 8, 5 to 8 give 4, 3 or 4 give 2,
    // and 2 or less turn zoom off.
    return n >= 9 ? 8 : n >= 5 ? 4 : n >= 3 ? 2 : 0;
}

QRect anchored_zoom_window(QPoint anchor, QPointF fraction, QSize frame, QSize widget, int level)
{
    const QSize size = zoom_window_size(frame, widget, level);
    if (size.isEmpty())
        return QRect();
    // The anchor keeps its fraction across the new window. An anchor at 960 with fraction 0.25 and
    // width 720 gives a left edge of 780, before clamping.
    const QRect placed(int(std::lround(anchor.x() - size.width() * fraction.x())),
                       int(std::lround(anchor.y() - size.height() * fraction.y())), size.width(),
                       size.height());
    return clamp_rect(placed, frame.width(), frame.height());
}

bool pan_zoom_window(QRect* window, QPointF delta, QPointF* rest, QSize frame, int level,
                     const QRect& picture)
{
    if (picture.width() <= 0 || picture.height() <= 0 || frame.width() < 1 || frame.height() < 1 ||
        !window->isValid() || window->isEmpty())
        return false;
    const int n = std::max(1, level);
    // Widget pixels become frame pixels divided by the level, with the sign reversed so the
    // picture follows the mouse. For frame width 1920, level 2 and picture width 800, a 3-pixel
    // move right adds -3.6.
    rest->rx() += -delta.x() * (double(frame.width()) / n / picture.width());
    rest->ry() += -delta.y() * (double(frame.height()) / n / picture.height());
    // Truncation toward zero keeps fractions of either sign in *rest. From -3.6, the window moves
    // -3 and -0.6 is carried over.
    const int ix = int(std::trunc(rest->x()));
    const int iy = int(std::trunc(rest->y()));
    if (ix == 0 && iy == 0)
        return false;
    *rest -= QPointF(ix, iy);
    *window = clamp_rect(window->translated(ix, iy), frame.width(), frame.height());
    return true;
}

QRect widget_to_image(const QRect& rect, const Placement& drawn)
{
    const QRect& t = drawn.target;
    const QRect& s = drawn.source;
    if (t.isEmpty() || s.isEmpty())
        return QRect();
    // Only the part inside the target maps back; points in the letterbox margins fall away.
    const QRect r = rect.normalized().intersected(t);
    if (r.isEmpty())
        return QRect();
    const double fx = double(s.width()) / t.width(), fy = double(s.height()) / t.height();
    const auto map = [&](QPoint p) {
        return QPoint(int(std::trunc(fx * (p.x() - t.left()))) + s.left(),
                      int(std::trunc(fy * (p.y() - t.top()))) + s.top());
    };
    // The corners mapped are the last pixels, and truncation means a result can start up to a
    // pixel short of the exact inverse of map_to_widget.
    return QRect(map(r.topLeft()), map(r.bottomRight())).normalized();
}

QRect fit_to_aspect(const QRect& rect, double a)
{
    if (!rect.isValid() || rect.width() <= 1 || rect.height() <= 1 || !(a > 0))
        return rect;
    const double ratio = double(rect.width()) / rect.height();
    // The centre as left + width / 2, not QRect::center(), which leans a pixel to the
    // top left and would trim one side more than the other.
    const int cx = rect.x() + rect.width() / 2, cy = rect.y() + rect.height() / 2;
    QRect out = rect;
    // A rectangle wider than a is narrowed about cx. For example, (0,0,400,100) at a = 2 gives
    // width 200 and becomes (100,0,200,100); a taller one is shortened about cy instead.
    if (a < ratio) {
        const int w = int(std::trunc(rect.height() * a));
        out = QRect(cx - w / 2, out.y(), w, out.height());
    } else if (a > ratio) {
        const int h = int(std::trunc(rect.width() / a));
        out = QRect(out.x(), cy - h / 2, out.width(), h);
    }
    return out.normalized();
}

QPointF clamp_centre(QPointF centre, const QRect& base, QSize window)
{
    // These are the allowed centre ranges. Because right() and bottom() are last pixels, the upper
    // bounds sit one pixel short of a half-open rectangle.
    const double x_lo = base.left() + window.width() * 0.5, x_hi = base.right() - window.width() * 0.5;
    const double y_lo = base.top() + window.height() * 0.5, y_hi = base.bottom() - window.height() * 0.5;
    if (x_lo > x_hi || y_lo > y_hi)
        return QRectF(base).center();
    return QPointF(std::clamp(centre.x(), x_lo, x_hi), std::clamp(centre.y(), y_lo, y_hi));
}

QRect inset_window(const QRect& base, double zoom, const QRect& visible, QPointF* centre, QSize frame)
{
    if (visible.isEmpty() || base.isEmpty())
        return QRect();
    // Zoom below 1 counts as 1, and each side is kept at least 2 pixels. A base of 800x600 at zoom
    // 4 gives 200x150.
    const double z = std::max(1.0, zoom);
    const QSize size(std::max(2, int(std::lround(base.width() / z))),
                     std::max(2, int(std::lround(base.height() / z))));
    // The window is shaped and clamped before clamp_centre because the allowed range depends on
    // the final size.
    QRect r = fit_to_aspect(centred_rect(centre->x(), centre->y(), size),
                            double(visible.width()) / visible.height());
    r = clamp_rect(r, frame.width(), frame.height());
    if (r.isEmpty())
        return QRect();
    *centre = clamp_centre(*centre, base, r.size());
    // Rebuilding around the rounded centre keeps the window on whole pixels; the last clamp_rect
    // catches a base that reaches past the frame.
    r = centred_rect(std::round(centre->x()), std::round(centre->y()), r.size());
    return clamp_rect(r, frame.width(), frame.height());
}

double suggested_inset_zoom(const QRect& r, QSize picture)
{
    if (r.width() < 2 || r.height() < 2)
        return 4.0;
    const int w = picture.width() < 2 ? 1 : picture.width();
    const int h = picture.height() < 2 ? 1 : picture.height();
    // The smaller ratio keeps the selection inside both sides. A picture of 800x450 with a 200x100
    // selection gives min(3.825, 3.4) = 3.4.
    const double z = std::clamp(std::min(0.85 * h / r.height(), 0.85 * w / r.width()), 1.5, 4.0);
    // The zoom is rounded to one decimal, so 3.456 becomes 3.5.
    return std::round(z * 10) / 10;
}

int overlay_font_size(int font_size, bool font_auto, int picture_height, int widget_height)
{
    if (!font_auto)
        return font_size;
    const int h = picture_height > 0 ? picture_height : widget_height;
    // Auto size is the height over 20, rounded and held to 6..18: a height of 200 gives 10, and
    // 450 gives 22.5, which is capped at 18.
    return std::clamp(int(std::lround(h / 20.0)), 6, 18);
}

} // namespace canvas_geometry
