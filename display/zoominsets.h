#pragma once

// The magnifiers a user draws over a canvas's picture. A left drag on the unzoomed
// picture draws a selection; released, the selected part of the frame becomes an inset
// framed in yellow at the place of the selection, showing that part magnified. The
// wheel changes an inset's magnification, a drag moves its window, a right press
// resets or removes it. Each inset is kept by its part of the frame (frame pixels), so
// it follows the picture when the view is zoomed or resized. Pure state and geometry:
// the canvas hands in what its last paint drew and repaints when told.

#include "canvasgeometry.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>

class QPainter;

struct ZoomInset
{
    QRect display; // widget pixels; each paint recomputes it from the base
    QRect base;    // the part of the frame selected, frame pixels
    double zoom = 1.5;
    bool centred = true;
    QPointF centre; // centre of the magnified window, frame pixels
};

// What the insets need of the canvas's last paint.
struct InsetView
{
    QRect picture;                    // the picture area, widget pixels
    canvas_geometry::Placement drawn; // source (image pixels) and target (widget) of the last paint
    QSize image;                      // the front image
    QSize frame;                      // the decoded frame (codec size)
};

class ZoomInsets
{
public:
    static constexpr int kMinSelection = 10;
    static constexpr double kCreatedZoom = 1.5;
    static constexpr double kMaxZoom = 12.0;

    const QList<ZoomInset>& insets() const { return m_insets; }
    bool empty() const { return m_insets.isEmpty(); }
    // The last inset whose frame contains p, or -1.
    int inset_at(QPoint p) const;
    // The magnification the picture must keep for the view and every magnified inset.
    int required_magnification(int zoom_level) const;

    // Selection gesture (widget pixels). Each returns true when a repaint is due.
    bool start_selection(QPoint p, const InsetView& view);
    bool extend_selection(QPoint p, QSize widget, const InsetView& view);
    bool finish_selection(const InsetView& view);
    bool is_selecting() const { return m_selecting; }
    QRect selection() const { return m_selection; }

    // Moving an inset's magnified window with the mouse.
    void start_pan(int index, QPoint p);
    bool pan(QPoint p, const InsetView& view);
    void end_pan();
    bool is_panning() const { return m_panning && m_pan_index >= 0 && m_pan_index < m_insets.size(); }
    int pan_index() const { return m_pan_index; }

    // A right press: back to zoom 1, or removed when already there.
    void reset_or_remove(int index);
    void remove(int index);
    // The wheel over an inset: 1.15 times per 15 degrees, 1 to 12, the frame point under
    // the cursor staying put. True when the event was taken.
    bool zoom_at(int index, QPointF pos, QPoint angle_delta, const InsetView& view);
    // Removes the insets sharing more than 2 % of the smaller area with base.
    void remove_overlapping(const QRect& base);

    // Frames, magnified windows and the selection, over the picture just drawn. The
    // frames are recomputed from their bases for this paint's placement.
    void draw(QPainter* painter, const QImage& front, const InsetView& view);

private:
    static QRect visible_rect(const ZoomInset& inset, const InsetView& view);
    QRect selection_in_frame(const InsetView& view) const;

    QList<ZoomInset> m_insets;
    bool m_selecting = false;
    QPoint m_selection_start;
    QPoint m_selection_end;
    QRect m_selection;
    bool m_panning = false;
    int m_pan_index = -1;
    QPoint m_pan_start;
    QPointF m_pan_centre;
};
