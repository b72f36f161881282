/*
 * Keeps the shapes parsed for one picture box, paints them, and answers hover and click hit tests.
 * build owns the parsed Shape objects and makes one graphics item per shape at the same index. The
 * items serve only for contains; the paths used for painting are rebuilt from the shapes. Indices
 * from shape_at are the ones value_of, shape_path and set_hovered_shape take, and they stay valid
 * until clear or a rebuild for another box.
 */
#include "shapeslayer.h"

#include "shapesoverlay.h"

#include <QPainter>
#include <QPen>

ShapesLayer::ShapesLayer() = default;
ShapesLayer::~ShapesLayer() = default;

void ShapesLayer::clear()
{
    items.clear();
    objects.clear();
    built = false;
    built_box = QRect();
    // The hovered index would point into the discarded list, so hover is reset with it.
    hovered_shape = -1;
    hovered_path = QPainterPath();
}

void ShapesLayer::build(const QString& text, const QRect& box, QString* error)
{
    // Only a change of box triggers a rebuild; while built for the same box, a different text
    // keeps the shapes already built.
    if (built && box != built_box)
        clear();
    if (built)
        return;
    items.clear();
    objects.clear();
    Shapes_Overlay parser;
    const QList<Shape*> shapes = parser.parse(text, box.x(), box.y(), box.width(), box.height());
    // The parser clears its error at each parse, so *error is empty after success and is
    // overwritten either way.
    if (error)
        *error = parser.error();
    for (Shape* s : shapes) {
        // Ownership is taken at once, so the parser's raw pointers are freed with the layer.
        objects.emplace_back(s);
        const QString type = s->type();
        // Each shape gets its item, so that an item's index is its shape's index.
        if (type == QLatin1String("polygon")) {
            items.push_back(
                std::make_unique<ZRGraphicsPolygonItem>(static_cast<ZRPolygon*>(s)->polygon, s->value()));
        } else if (type == QLatin1String("rect")) {
            items.push_back(std::make_unique<ZRGraphicsRectItem>(static_cast<ZRRect*>(s)->rect, s->value()));
        } else {
            const auto* e = static_cast<ZREllipse*>(s);
            items.push_back(std::make_unique<ZRGraphicsEllipseItem>(QRectF(e->centre.x() - e->radius_x,
                                                                           e->centre.y() - e->radius_y,
                                                                           2 * e->radius_x, 2 * e->radius_y),
                                                                    s->value()));
        }
    }
    built = true;
    built_box = box;
}

void ShapesLayer::draw(QPainter* painter) const
{
    painter->save();
    painter->setBrush(Qt::NoBrush);
    // The 5-pixel dark pen under the 3-pixel blue one leaves a one-pixel dark rim on each side.
    const QPen shadow(QBrush(QColor(0, 0, 0, 140)), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen line(QBrush(QColor(67, 155, 214, 200)), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    for (int i = 0; i < count(); ++i) {
        const QPainterPath path = shape_path(i);
        painter->setPen(shadow);
        painter->drawPath(path);
        painter->setPen(line);
        painter->drawPath(path);
    }
    // With no hovered shape the path is empty and nothing is filled.
    painter->fillPath(hovered_path, QColor(65, 105, 225, 110));
    painter->restore();
}

QPainterPath ShapesLayer::shape_path(int index) const
{
    QPainterPath path;
    if (index < 0 || index >= count())
        return path;
    const Shape* s = objects[size_t(index)].get();
    const QString type = s->type();
    if (type == QLatin1String("polygon")) {
        path.addPolygon(static_cast<const ZRPolygon*>(s)->polygon);
        path.closeSubpath();
    } else if (type == QLatin1String("rect")) {
        path.addRect(static_cast<const ZRRect*>(s)->rect);
    } else if (type == QLatin1String("ellipse")) {
        const auto* e = static_cast<const ZREllipse*>(s);
        path.addEllipse(QPointF(e->centre), e->radius_x, e->radius_y);
    }
    return path;
}

int ShapesLayer::shape_at(QPointF p) const
{
    // Searched from the last shape, which is painted last and so lies on top.
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        if (items[size_t(i)]->contains(p))
            return i;
    }
    return -1;
}

int ShapesLayer::value_of(int index) const
{
    return index >= 0 && index < count() ? objects[size_t(index)]->value() : -1;
}

bool ShapesLayer::set_hovered_shape(int i)
{
    if (i == hovered_shape)
        return false;
    hovered_shape = i;
    // The path is cached so draw does not rebuild it; -1 yields an empty path. The true result
    // signals that the hover changed and a repaint is due.
    hovered_path = shape_path(i);
    return true;
}
