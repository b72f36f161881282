#pragma once

// Where a canvas draws its picture: the aspect fit, the digital-zoom window and the
// mapping between picture and widget pixels, as pure functions of the sizes involved.
// The canvas draws what these return; zoom insets and canvas input build on them.

#include <QPointF>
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

// The area the input handlers test positions against: the drawn picture's left and
// top margins taken again on the right and at the bottom.
QRect picture_area(const QRect& image_rect, QSize widget);

// A widget point's fractions across the picture area, each within [0, 1].
QPointF picture_fraction(QPointF pos, const QRect& picture);

// The frame pixel under a widget point: its fractions across the picture area applied
// to the source rectangle shown (frame pixels); the source's top-left when the area is
// empty.
QPoint frame_point(QPointF pos, const QRect& picture, const QRect& source);

// A rectangle cut to the frame: normalised, then intersected with it.
QRect clip_to_frame(const QRect& rect, QSize frame);

// The size of the zoom window of a level: the largest rectangle of the widget's shape
// inside the frame, divided by the level. Empty when a size is below 1.
QSize zoom_window_size(QSize frame, QSize widget, int level);

// A rectangle of the given size whose centre is (cx, cy), halves rounded.
QRect centred_rect(double cx, double cy, QSize size);

// The next digital zoom level of a wheel step: 2, 4 then 8 in; 4, 2 then 0 (off) out.
int wheel_zoom_level(int level, bool zoom_in);

// The zoom window of a level placed so that the frame point under the cursor stays
// under it: the anchor keeps its fractions across the window; kept inside the frame.
QRect anchored_zoom_window(QPoint anchor, QPointF fraction, QSize frame, QSize widget, int level);

// A pan of the zoom window by a mouse move of delta widget pixels over the picture
// area: the window moves against the mouse by whole frame pixels, kept inside the
// frame; the fractions left over wait in *rest for the next move. False when no whole
// pixel was reached (the window is left as it was).
bool pan_zoom_window(QRect* window, QPointF delta, QPointF* rest, QSize frame, int level,
                     const QRect& picture);

// Widget pixels to picture pixels through the last placement: the part inside the
// target, its corners mapped onto the source, truncating. Null when nothing was drawn.
QRect widget_to_image(const QRect& rect, const Placement& drawn);

// A rectangle trimmed about its centre to the aspect ratio a (width / height); left as
// it is when it is empty, no larger than 1 pixel, or a is not positive.
QRect fit_to_aspect(const QRect& rect, double a);

// A centre kept where a window of the given size stays inside the base (right and
// bottom being its last pixel column and row); the base's centre when it cannot.
QPointF clamp_centre(QPointF centre, const QRect& base, QSize window);

// The magnified window of an inset showing the base (frame pixels) at zoom, shaped like
// its visible rectangle and centred as near *centre as the base allows; *centre is
// moved to where it can stay. Null when the visible rectangle or the base is empty.
QRect inset_window(const QRect& base, double zoom, const QRect& visible, QPointF* centre, QSize frame);

// A zoom that would let a selection of r fill most of the picture area: 1.5 to 4, one
// decimal; 4 for a selection under 2 pixels.
double suggested_inset_zoom(const QRect& r, QSize picture);

// The overlay font size in points: the chosen size, or with auto a twentieth of the
// picture's height (the widget's when nothing was drawn yet), between 6 and 18.
int overlay_font_size(int font_size, bool font_auto, int picture_height, int widget_height);

} // namespace canvas_geometry
