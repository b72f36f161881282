#pragma once

// Where a canvas draws its picture: the aspect fit, the digital-zoom window and the
// mapping between picture and widget pixels, as pure functions of the sizes involved.
// The canvas draws what these return; zoom insets and canvas input build on them.

#include <QRect>
#include <QSize>

namespace canvas_geometry {

// The part of the picture that is drawn and the widget rectangle it is drawn into.
struct Placement
{
    QRect source;
    QRect target;
};

// The picture fitted into the widget. With keep-aspect a picture smaller than the
// widget stays at its own size, centred, unless the display is full screen; a larger
// one is scaled down to fit. Without keep-aspect it is stretched over the widget.
QRect fit_rect(QSize image, QSize widget, bool keep_aspect, bool fullscreen);

// The largest rectangle of the widget's shape inside a frame, divided by the zoom
// level, centred on (cx, cy) and kept inside the frame. Frame pixels; null when a
// size is below 1.
QRect zoom_window(int cx, int cy, QSize frame, QSize widget, int level);

// The rectangle limited to a w x h area: no larger than it, moved back inside it.
QRect clamp_rect(const QRect& rect, int w, int h);

// The rectangle scaled from an a x b space to a c x d one, truncating; unchanged when a
// size is below 1.
QRect scale_rect(const QRect& rect, int a, int b, int c, int d);

// Where a rectangle of picture pixels appears on the widget, given the last placement;
// null when it lies outside the part drawn.
QRect map_to_widget(const QRect& rect, const Placement& drawn);

// The placement of one paint. zoom_level above 0 shows the zoom window, which is kept
// in codec pixels across paints: *window is the last one (invalid for none yet) and
// receives the window shown, or a null rectangle when not zoomed. Level 1 shows the
// picture's top-left part at its own scale.
Placement place(QSize image, QSize widget, QSize codec, bool keep_aspect, bool fullscreen, int zoom_level,
                QRect* window);

// The overlay font size in points: the chosen size, or with auto a twentieth of the
// picture's height (the widget's when nothing was drawn yet), between 6 and 18.
int overlay_font_size(int font_size, bool font_auto, int picture_height, int widget_height);

} // namespace canvas_geometry
