#pragma once

// The shapes a display draws over its picture: built from the shapes text for the box
// the picture occupies, rebuilt when that box changes, hit-tested for the hover and
// the click. Lives in the GUI thread with its canvas.

#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QGraphicsItem;
class QPainter;
class Shape;

class ShapesLayer
{
public:
    ShapesLayer();
    ~ShapesLayer();
    ShapesLayer(const ShapesLayer&) = delete;
    ShapesLayer& operator=(const ShapesLayer&) = delete;

    void clear();
    bool is_built() const { return built; }
    QRect box() const { return built_box; }
    // Builds the shapes of text for box unless built for it already; a refused text
    // leaves none and gives the reason.
    void build(const QString& text, const QRect& box, QString* error);
    void draw(QPainter* painter) const;

    int count() const { return int(objects.size()); }
    QPainterPath shape_path(int index) const;
    // The topmost shape containing p, or -1.
    int shape_at(QPointF p) const;
    // The value of the shape at index, -1 outside.
    int value_of(int index) const;
    // False when i is the hovered shape already.
    bool set_hovered_shape(int i);
    int hovered() const { return hovered_shape; }

private:
    std::vector<std::unique_ptr<Shape>> objects;
    std::vector<std::unique_ptr<QGraphicsItem>> items;
    bool built = false;
    QRect built_box;
    int hovered_shape = -1;
    QPainterPath hovered_path;
};
