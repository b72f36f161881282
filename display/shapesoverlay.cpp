/*
 * Parses a JSON list of shapes, given as fractions of a picture, into polygons, rectangles and
 * ellipses in pixel coordinates of the box x, y, width, height. The first bad entry refuses the
 * whole list with a reason in last_error, so a list is used entirely or not at all. Built shapes
 * stay in unique_ptrs until every entry has passed, so a refusal frees them. Only a successful
 * parse hands raw pointers to the caller, who then owns them. last_error is cleared at each call,
 * so it is empty after success.
 */
#include "shapesoverlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Fractions a little outside the picture are kept (a zone may reach past its edge and
// is clipped there); anything further is no zone of this picture.
constexpr double kMinFraction = -1.0;
constexpr double kMaxFraction = 2.0;

// Accepts only a JSON number from -1 to 2. A missing key, a string or null fails, and *out is then
// left untouched.
bool fraction(const QJsonObject& o, const char* key, double* out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < kMinFraction || d > kMaxFraction)
        return false;
    *out = d;
    return true;
}

} // namespace

QList<Shape*> Shapes_Overlay::parse(const QString& text, int x, int y, int width, int height)
{
    last_error.clear();
    std::vector<std::unique_ptr<Shape>> shapes;
    const auto refuse = [this](const QString& why) {
        last_error = why;
        return QList<Shape*>();
    };
    if (text.size() > kMaxTextLength)
        return refuse(QStringLiteral("shapes text of %1 characters refused (at most %2)")
                          .arg(text.size())
                          .arg(kMaxTextLength));
    // A box with no area would collapse every shape, so it is refused before the text is read.
    if (width <= 0 || height <= 0)
        return refuse(QStringLiteral("no room to place the shapes (%1x%2)").arg(width).arg(height));
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("shapes text is not JSON (%1 at %2)")
                          .arg(parse_error.errorString())
                          .arg(parse_error.offset));
    if (!doc.isArray())
        return refuse(QStringLiteral("shapes text is not a list of shapes"));
    const QJsonArray list = doc.array();
    if (list.size() > kMaxShapes)
        return refuse(QStringLiteral("%1 shapes refused (at most %2)").arg(list.size()).arg(kMaxShapes));

    // A fraction f maps to x + f * width: with x = 100 and width 800, 0.25 gives 300 and -1 gives
    // -700.
    const auto px = [&](double f) { return x + f * width; };
    const auto py = [&](double f) { return y + f * height; };
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry that is not an object becomes an empty object, whose empty type ends in the
        // unknown-type refusal.
        const QJsonObject o = list.at(i).toObject();
        const QString where = QStringLiteral("shape %1: ").arg(i);
        int value = -1;
        if (o.contains(QLatin1String("value"))) {
            // When absent, value stays -1; when present, it must be a whole number within int
            // range, so 3.5, a string or null are refused.
            const double v = o.value(QLatin1String("value")).toDouble(NAN);
            if (!std::isfinite(v) || v != std::trunc(v) || v < -2147483648.0 || v > 2147483647.0)
                return refuse(where + QStringLiteral("value is not an integer"));
            value = int(v);
        }
        const QString type = o.value(QLatin1String("type")).toString();
        const int id = int(i);
        if (type == QLatin1String("polygon")) {
            const QJsonArray points = o.value(QLatin1String("points")).toArray();
            if (points.size() < 3 || points.size() > kMaxPoints)
                return refuse(where + QStringLiteral("a polygon needs 3 to %1 points, not %2")
                                          .arg(kMaxPoints)
                                          .arg(points.size()));
            QPolygonF polygon;
            polygon.reserve(points.size());
            for (const QJsonValue& p : points) {
                const QJsonArray xy = p.toArray();
                // A point that is not a two-element array reads as NaN and is refused by the
                // isfinite test.
                const double fx = xy.size() == 2 ? xy.at(0).toDouble(NAN) : NAN;
                const double fy = xy.size() == 2 ? xy.at(1).toDouble(NAN) : NAN;
                if (!std::isfinite(fx) || !std::isfinite(fy) || fx < kMinFraction || fx > kMaxFraction ||
                    fy < kMinFraction || fy > kMaxFraction)
                    return refuse(where + QStringLiteral("a point is not two fractions of the picture"));
                polygon.append(QPointF(px(fx), py(fy)));
            }
            shapes.push_back(std::make_unique<ZRPolygon>(id, polygon, value));
        } else if (type == QLatin1String("rect")) {
            double fx, fy, fw, fh;
            // Width and height may reach 2 but never go below 0; the negative part of the fraction
            // range serves only x and y.
            if (!fraction(o, "x", &fx) || !fraction(o, "y", &fy) || !fraction(o, "w", &fw) ||
                !fraction(o, "h", &fh) || fw < 0 || fh < 0)
                return refuse(where +
                              QStringLiteral("a rect needs x, y, w and h as fractions of the picture"));
            shapes.push_back(
                std::make_unique<ZRRect>(id, QRectF(px(fx), py(fy), fw * width, fh * height), value));
        } else if (type == QLatin1String("ellipse")) {
            double cx, cy, rx, ry;
            if (!fraction(o, "cx", &cx) || !fraction(o, "cy", &cy) || !fraction(o, "rx", &rx) ||
                !fraction(o, "ry", &ry) || rx < 0 || ry < 0)
                return refuse(
                    where + QStringLiteral("an ellipse needs cx, cy, rx and ry as fractions of the picture"));
            // The centre and radii are rounded to whole pixels, each radius against its own side:
            // rx = 0.1 with width 645 gives 64.5, rounded to 65.
            const QPoint centre(int(std::lround(px(cx))), int(std::lround(py(cy))));
            shapes.push_back(std::make_unique<ZREllipse>(id, centre, int(std::lround(rx * width)),
                                                         int(std::lround(ry * height)), value));
        } else {
            // Only the first 40 characters of the type are quoted, keeping the message bounded.
            return refuse(where + QStringLiteral("unknown type \"%1\"").arg(type.left(40)));
        }
    }
    QList<Shape*> out;
    out.reserve(qsizetype(shapes.size()));
    // release happens only here, after every entry has passed.
    for (auto& s : shapes)
        out.append(s.release());
    return out;
}
