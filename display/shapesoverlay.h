#pragma once

// Zones a host hands a display (polygons, rectangles and ellipses, each carrying a
// value such as the camera it leads to), and the reader of their text. The text is a
// JSON array whose coordinates are fractions of the picture, so that the zones follow
// it whatever its size on screen:
//   [{"type": "polygon", "points": [[0.1, 0.1], [0.5, 0.1], [0.3, 0.4]], "value": 12},
//    {"type": "rect", "x": 0.6, "y": 0.6, "w": 0.2, "h": 0.2, "value": 7},
//    {"type": "ellipse", "cx": 0.5, "cy": 0.5, "rx": 0.1, "ry": 0.1}]
// A zone without "value" carries -1, which a click does not report. The text comes from
// the recorder: anything malformed or oversized is refused whole, with the reason.

#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPolygonF>
#include <QRectF>
#include <QString>

class Shape : public QObject
{
    Q_OBJECT

public:
    Shape() = default;
    Shape(int id, int value) : id(id), shape_value(value) {}
    virtual QString type() const = 0;
    virtual int value() const { return shape_value; }

    int id = 0;

protected:
    int shape_value = -1;
};

class ZREllipse : public Shape
{
    Q_OBJECT

public:
    ZREllipse() = default;
    ZREllipse(int id, QPoint centre, int radius_x, int radius_y, int value)
        : Shape(id, value), centre(centre), radius_x(radius_x), radius_y(radius_y)
    {
    }
    QString type() const override { return QStringLiteral("ellipse"); }

    QPoint centre;
    int radius_x = 0;
    int radius_y = 0;
};

class ZRPolygon : public Shape
{
    Q_OBJECT

public:
    ZRPolygon() = default;
    ZRPolygon(int id, const QPolygonF& polygon, int value) : Shape(id, value), polygon(polygon) {}
    QString type() const override { return QStringLiteral("polygon"); }

    QPolygonF polygon;
};

class ZRRect : public Shape
{
    Q_OBJECT

public:
    ZRRect() = default;
    ZRRect(int id, const QRectF& rect, int value) : Shape(id, value), rect(rect) {}
    QString type() const override { return QStringLiteral("rect"); }

    QRectF rect;
};

class Shapes_Overlay : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxTextLength = 256 * 1024;
    static constexpr int kMaxShapes = 256;
    static constexpr int kMaxPoints = 1024;

    Shapes_Overlay() = default;
    explicit Shapes_Overlay(const QString&) {}

    // The shapes of the text in the box's coordinates, owned by the caller; none, with
    // error() telling why, when the text is refused.
    QList<Shape*> parse(const QString& text, int x, int y, int width, int height);
    QString error() const { return last_error; }

private:
    QString last_error;
};

// Hit-test geometry of a shape: the value of the shape it was made from.
class ZRGraphicsItem
{
public:
    explicit ZRGraphicsItem(int value) : item_value(value) {}
    virtual ~ZRGraphicsItem() = default;
    int value() const { return item_value; }

private:
    int item_value;
};

class ZRGraphicsEllipseItem : public QGraphicsEllipseItem, public ZRGraphicsItem
{
public:
    ZRGraphicsEllipseItem(const QRectF& rect, int value) : QGraphicsEllipseItem(rect), ZRGraphicsItem(value)
    {
    }
};

class ZRGraphicsPolygonItem : public QGraphicsPolygonItem, public ZRGraphicsItem
{
public:
    ZRGraphicsPolygonItem(const QPolygonF& polygon, int value)
        : QGraphicsPolygonItem(polygon), ZRGraphicsItem(value)
    {
    }
};

class ZRGraphicsRectItem : public QGraphicsRectItem, public ZRGraphicsItem
{
public:
    ZRGraphicsRectItem(const QRectF& rect, int value) : QGraphicsRectItem(rect), ZRGraphicsItem(value) {}
};
