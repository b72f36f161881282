#include "canvasgeometry.h"

#include <algorithm>
#include <cmath>

namespace canvas_geometry {

QRect fit_rect(QSize image, QSize widget, bool keep_aspect, bool fullscreen)
{
    const int iw = image.width(), ih = image.height();
    const int ww = widget.width(), wh = widget.height();
    if (iw < ww && ih < wh && !fullscreen && keep_aspect)
        return QRect((ww - iw) / 2, (wh - ih) / 2, iw, ih);
    if (keep_aspect && iw > 0 && ih > 0) {
        const double s = std::min(double(wh) / ih, double(ww) / iw);
        const int w = int(std::lround(s * iw));
        const int h = int(std::lround(s * ih));
        return QRect((ww - w) / 2, (wh - h) / 2, w, h);
    }
    return QRect(0, 0, ww, wh);
}

QRect zoom_window(int cx, int cy, QSize frame, QSize widget, int level)
{
    const int a = frame.width(), b = frame.height();
    const int c = widget.width(), d = widget.height();
    if (a < 1 || b < 1 || c < 1 || d < 1)
        return QRect();
    const double r = double(c) / d;
    int f, g;
    if (double(a) / b > r) {
        f = std::max(1, int(std::lround(b * r)));
        g = b;
    } else {
        f = a;
        g = std::max(1, int(std::lround(a / r)));
    }
    const int l = std::max(1, level);
    const int w = std::max(1, f / l);
    const int h = std::max(1, g / l);
    return clamp_rect(QRect(int(std::lround(cx - w * 0.5)), int(std::lround(cy - h * 0.5)), w, h), a, b);
}

QRect clamp_rect(const QRect& rect, int w, int h)
{
    if (w < 1 || h < 1)
        return QRect();
    const int rw = std::min(rect.width(), w);
    const int rh = std::min(rect.height(), h);
    const int x = (w - rw < 0 || rect.x() < 0) ? 0 : std::min(rect.x(), w - rw);
    const int y = (h - rh < 0 || rect.y() < 0) ? 0 : std::min(rect.y(), h - rh);
    return QRect(x, y, rw, rh);
}

QRect scale_rect(const QRect& rect, int a, int b, int c, int d)
{
    if (a < 1 || b < 1 || c < 1 || d < 1)
        return rect;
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
    const QRect r = rect.intersected(s);
    if (!r.isValid() || r.isEmpty())
        return QRect();
    const double fx = double(t.width()) / s.width(), fy = double(t.height()) / s.height();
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
    if (zoom_level <= 0) {
        *window = QRect();
        return {QRect(0, 0, iw, ih), fit_rect(image, widget, keep_aspect, fullscreen)};
    }
    // The window is kept in codec pixels; the picture may have been scaled from them.
    const int cw = codec.width(), ch = codec.height();
    const double sx = cw < 1 ? 1.0 : double(iw) / cw;
    const double sy = ch < 1 ? 1.0 : double(ih) / ch;
    if (!window->isValid() || window->isEmpty())
        *window = zoom_window(cw / 2, ch / 2, codec, widget, zoom_level);
    *window = clamp_rect(*window, cw, ch);
    if (zoom_level == 1) {
        const int w1 = std::min(iw, ww), h1 = std::min(ih, wh);
        return {QRect(0, 0, w1, h1), QRect((ww - w1) / 2, (wh - h1) / 2, w1, h1)};
    }
    const int w = std::max(1, int(std::lround(window->width() * sx)));
    const int h = std::max(1, int(std::lround(window->height() * sy)));
    const int x = std::max(0, std::min(int(std::lround(window->x() * sx)), iw - w));
    const int y = std::max(0, std::min(int(std::lround(window->y() * sy)), ih - h));
    return {QRect(x, y, w, h), QRect(0, 0, ww, wh)};
}

int overlay_font_size(int font_size, bool font_auto, int picture_height, int widget_height)
{
    if (!font_auto)
        return font_size;
    const int h = picture_height > 0 ? picture_height : widget_height;
    return std::clamp(int(std::lround(h / 20.0)), 6, 18);
}

} // namespace canvas_geometry
