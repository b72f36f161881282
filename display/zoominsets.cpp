/*
 * Holds the list of insets and the state of the selection and pan gestures, and paints them. A
 * selection goes through start_selection, extend_selection and finish_selection. The finished
 * rectangle is converted from widget to image to frame pixels, insets that overlap it are dropped,
 * and a new inset is appended at zoom 1.5. Panning and the wheel move or resize a window inside
 * the inset's base, in frame pixels, and draw scales that window to the front image. Each paint
 * refreshes every inset's display rectangle, and the gestures hit-test against it.
 */
#include "zoominsets.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace canvas_geometry;

namespace {

// An inset at zoom 1 shows its part of the picture as it is: no window to draw.
constexpr double kUnmagnified = 1.0001;

// Clamps to right() and bottom(), the last pixels inside the area, so a point dragged past an edge
// lands on that edge.
QPoint clamp_point(QPoint p, const QRect& area)
{
    return QPoint(std::clamp(p.x(), area.left(), area.right()), std::clamp(p.y(), area.top(), area.bottom()));
}

double aspect(const QRect& r)
{
    // Width over height. Both callers pass a visible rectangle already checked as non-empty, so
    // the height is never zero.
    return double(r.width()) / r.height();
}

// The rectangle spanned by two corners, the same whichever way the mouse went (a
// reversed QRect loses a pixel on each side when normalised).
QRect corner_rect(QPoint a, QPoint b)
{
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace

int ZoomInsets::inset_at(QPoint p) const
{
    // Scans from the end, so where frames overlap, the inset appended last wins; draw paints it
    // last, on top.
    for (int i = int(m_insets.size()) - 1; i >= 0; --i) {
        if (m_insets[i].display.contains(p))
            return i;
    }
    return -1;
}

int ZoomInsets::required_magnification(int zoom_level) const
{
    int m = zoom_level;
    for (const ZoomInset& inset : m_insets) {
        // Insets at zoom 1 ask for nothing. One at 2.3 raises the result to at least 3, which is
        // ceil(2.3).
        if (inset.zoom > kUnmagnified)
            m = std::max(m, int(std::ceil(inset.zoom)));
    }
    return m;
}

QRect ZoomInsets::visible_rect(const ZoomInset& inset, const InsetView& view)
{
    // Only the part of the inset's frame inside the picture's drawn target counts. An inset
    // scrolled out of view gives an empty rectangle, which pan, zoom_at and draw all refuse.
    return inset.display.intersected(view.drawn.target);
}

bool ZoomInsets::start_selection(QPoint p, const InsetView& view)
{
    const QRect& area = view.picture;
    // A press outside the picture, or on a view with no valid picture, starts nothing and asks for
    // no repaint.
    if (!area.isValid() || area.isEmpty() || !area.contains(p))
        return false;
    m_selecting = true;
    m_selection_start = m_selection_end = clamp_point(p, area);
    m_selection = corner_rect(m_selection_start, m_selection_end);
    return true;
}

bool ZoomInsets::extend_selection(QPoint p, QSize widget, const InsetView& view)
{
    const QRect whole(QPoint(0, 0), widget);
    // Clamped to the widget first and then to the picture, so the end stays inside both wherever
    // the mouse goes.
    m_selection_end = clamp_point(clamp_point(p, whole), view.picture);
    m_selection = corner_rect(m_selection_start, m_selection_end).intersected(view.picture);
    return true;
}

QRect ZoomInsets::selection_in_frame(const InsetView& view) const
{
    // Converts widget pixels to image pixels through the last paint's placement. When both sizes
    // are known, it then scales image pixels to frame pixels.
    const QRect in_image = widget_to_image(m_selection.intersected(view.picture), view.drawn);
    QRect base = in_image;
    // The picture drawn may be smaller than the decoded frame (the display thread scales
    // to the widget): the base is kept in frame pixels.
    if (!view.image.isEmpty() && !view.frame.isEmpty())
        base = scale_rect(in_image, view.image.width(), view.image.height(), view.frame.width(),
                          view.frame.height());
    return clip_to_frame(base, view.frame);
}

bool ZoomInsets::finish_selection(const InsetView& view)
{
    m_selecting = false;
    // m_selection is cleared on every path, so no selection is left drawn. A selection under 10
    // pixels on either side, or wholly off the picture, ends the gesture without an inset but
    // still asks for a repaint.
    const QRect chosen = m_selection;
    m_selection = QRect();
    if (chosen.width() < kMinSelection || chosen.height() < kMinSelection ||
        chosen.intersected(view.picture).isEmpty())
        return true;
    // selection_in_frame reads m_selection, so the chosen rectangle is put back just for that
    // call.
    m_selection = chosen;
    const QRect base = selection_in_frame(view);
    m_selection = QRect();
    if (base.isEmpty())
        return true;
    // Insets overlapping the new base are removed first, so the new inset replaces them instead of
    // stacking on them.
    remove_overlapping(base);
    ZoomInset inset;
    inset.display = chosen;
    inset.base = base;
    inset.zoom = kCreatedZoom;
    inset.centred = true;
    inset.centre = QRectF(base).center();
    m_insets.append(inset);
    return true;
}

void ZoomInsets::remove_overlapping(const QRect& base)
{
    const auto area = [](const QRect& r) { return double(r.width()) * r.height(); };
    // Walks backwards because remove shifts the indices of the insets after the removed one.
    for (int i = int(m_insets.size()) - 1; i >= 0; --i) {
        const QRect shared = m_insets[i].base.intersected(base);
        if (!shared.isValid() || shared.isEmpty())
            continue;
        // Shared area is measured against the smaller base. A 10x10 base inside a 100x100 one
        // shares all of the smaller and is removed. Two 100x100 bases overlapping by a 2x2 corner
        // share 4/10000, 0.04 %, and both stay.
        const double smaller = std::min(area(m_insets[i].base), area(base));
        const double ratio = smaller == 0 ? 1.0 : area(shared) / smaller;
        if (ratio >= 0.02)
            remove(i);
    }
}

void ZoomInsets::remove(int index)
{
    if (index < 0 || index >= m_insets.size())
        return;
    m_insets.removeAt(index);
    // The pan index follows the list: removing the panned inset ends the pan, and removing an
    // earlier one shifts the index down by one.
    if (m_pan_index == index) {
        m_panning = false;
        m_pan_index = -1;
    } else if (m_pan_index > index) {
        --m_pan_index;
    }
}

void ZoomInsets::reset_or_remove(int index)
{
    if (index < 0 || index >= m_insets.size())
        return;
    ZoomInset& inset = m_insets[index];
    // A magnified inset goes back to zoom 1, centred on its base, and any pan stops, even one on
    // another inset. An inset already at zoom 1 is removed.
    if (inset.zoom > kUnmagnified) {
        inset.zoom = 1.0;
        inset.centred = true;
        inset.centre = QRectF(inset.base).center();
        m_panning = false;
        m_pan_index = -1;
    } else {
        remove(index);
    }
}

void ZoomInsets::start_pan(int index, QPoint p)
{
    if (index < 0 || index >= m_insets.size())
        return;
    m_panning = true;
    m_pan_index = index;
    m_pan_start = p;
    ZoomInset& inset = m_insets[index];
    // An uncentred inset takes its base's centre, so the drag starts from a defined point.
    if (!inset.centred) {
        inset.centred = true;
        inset.centre = QRectF(inset.base).center();
    }
    // Stores the centre at the press. Each pan offsets from it rather than adding up moves.
    m_pan_centre = inset.centre;
}

bool ZoomInsets::pan(QPoint p, const InsetView& view)
{
    if (!is_panning())
        return false;
    ZoomInset& inset = m_insets[m_pan_index];
    const QRect visible = visible_rect(inset, view);
    if (visible.isEmpty())
        return false;
    // The window is the base divided by the zoom, at least 2 pixels a side. A 300x200 base at zoom
    // 3 gives a 100x66 window in frame pixels, which is then fitted to the visible aspect and
    // clipped to the frame.
    const QSize size(std::max(2, int(std::trunc(inset.base.width() / inset.zoom))),
                     std::max(2, int(std::trunc(inset.base.height() / inset.zoom))));
    const QRect window = clip_to_frame(
        fit_to_aspect(centred_rect(m_pan_centre.x(), m_pan_centre.y(), size), aspect(visible)), view.frame);
    if (window.isEmpty())
        return false;
    // The window follows the mouse like a picture dragged under a magnifier.
    const QPointF moved =
        m_pan_centre + QPointF(double(window.width()) / visible.width() * -(p.x() - m_pan_start.x()),
                               double(window.height()) / visible.height() * -(p.y() - m_pan_start.y()));
    // A drag of 50 pixels to the right over a 200-pixel-wide visible frame showing a 100-pixel
    // window moves the centre 25 frame pixels to the left. The centre is then clamped so the
    // window stays inside the base.
    inset.centre = clamp_centre(moved, inset.base, window.size());
    inset.centred = true;
    return true;
}

void ZoomInsets::end_pan()
{
    m_panning = false;
    m_pan_index = -1;
}

bool ZoomInsets::zoom_at(int index, QPointF pos, QPoint angle_delta, const InsetView& view)
{
    if (index < 0 || index >= m_insets.size())
        return false;
    // Wheel deltas are in eighths of a degree, so 120 is 15 degrees. The rounded value is clamped
    // to the int range before narrowing.
    const int d = int(std::clamp(std::lround(angle_delta.y() / 8.0), long(INT_MIN), long(INT_MAX)));
    const int dx = int(std::clamp(std::lround(angle_delta.x() / 8.0), long(INT_MIN), long(INT_MAX)));
    // A delta between -3 and 3 eighths on both axes rounds to 0, and the event is not taken.
    if (d == 0 && dx == 0)
        return false;
    ZoomInset& inset = m_insets[index];
    const QRect visible = visible_rect(inset, view);
    if (visible.isEmpty())
        return false;
    if (!inset.centred) {
        inset.centred = true;
        inset.centre = QRectF(inset.base).center();
    }
    const QRect before = inset_window(inset.base, inset.zoom, visible, &inset.centre, view.frame);
    if (before.isEmpty())
        return false;
    // Each 15 degrees multiplies the zoom by 1.15: from 1.5, two notches up give about 1.98. The
    // result stays within 1 to 12. A purely horizontal wheel leaves d at 0, so the zoom is
    // unchanged and the event is taken with nothing done.
    const double zoom = std::clamp(std::pow(1.15, d / 15.0) * inset.zoom, 1.0, kMaxZoom);
    if (std::abs(zoom - inset.zoom) < 0.000001)
        return true;
    QPointF centre = inset.centre;
    const QRect after = inset_window(inset.base, zoom, visible, &centre, view.frame);
    // A new zoom whose window cannot be placed is dropped, but the event still counts as taken.
    if (after.isEmpty())
        return true;
    inset.zoom = zoom;
    // The frame point under the cursor stays where it is.
    const QPointF f = picture_fraction(pos, visible);
    inset.centre +=
        QPointF((before.left() + before.width() * f.x()) - (after.left() + after.width() * f.x()),
                (before.top() + before.height() * f.y()) - (after.top() + after.height() * f.y()));
    QPointF settled = inset.centre;
    // The shifted centre is run through inset_window again. When that gives a valid window, the
    // centre becomes the window's own centre, so it matches a window that fits.
    const QRect placed = inset_window(inset.base, zoom, visible, &settled, view.frame);
    if (placed.isValid() && !placed.isEmpty())
        inset.centre = QRectF(placed).center();
    inset.centred = true;
    return true;
}

void ZoomInsets::draw(QPainter* painter, const QImage& front, const InsetView& view)
{
    // With no insets and no selection, nothing is painted and the painter is not touched.
    if (m_insets.isEmpty() && !m_selecting)
        return;
    painter->save();
    // Everything is clipped to the picture, so frames of insets lying partly off it are cut at its
    // edge.
    painter->setClipRect(view.picture);
    const int cw = view.frame.width(), ch = view.frame.height();
    const int iw = view.image.width(), ih = view.image.height();
    for (ZoomInset& inset : m_insets) {
        const QRect base_in_image = scale_rect(inset.base, cw, ch, iw, ih);
        // Each paint recomputes display from the base for this paint's placement, so frames follow
        // resizes and changes of view zoom.
        inset.display = map_to_widget(base_in_image, view.drawn);
        const QRect visible = visible_rect(inset, view);
        if (inset.zoom > kUnmagnified && !visible.isEmpty() && !front.isNull()) {
            // The centre is kept in frame pixels and scaled here to image pixels. For a frame 1920
            // pixels wide drawn from an image 960 pixels wide, a centre at x 800 becomes x 400.
            QPointF c = inset.centred && cw > 0 && ch > 0
                            ? QPointF(inset.centre.x() * iw / cw, inset.centre.y() * ih / ch)
                            : QRectF(base_in_image).center();
            const QSize size(std::max(2, int(std::trunc(base_in_image.width() / inset.zoom))),
                             std::max(2, int(std::trunc(base_in_image.height() / inset.zoom))));
            c = clamp_centre(c, base_in_image, size);
            const QRect window =
                clamp_rect(fit_to_aspect(centred_rect(c.x(), c.y(), size), aspect(visible)), iw, ih);
            const QRect inside = visible.adjusted(1, 1, -1, -1);
            if (!window.isEmpty() && !inside.isEmpty()) {
                painter->save();
                painter->setClipRect(inside, Qt::IntersectClip);
                painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter->drawImage(inside, front, window);
                painter->restore();
            }
        }
        painter->setPen(QPen(Qt::yellow, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(inset.display);
    }
    if (m_selecting) {
        painter->setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QColor(255, 255, 255, 20));
        painter->drawRect(m_selection);
    }
    painter->restore();
}
