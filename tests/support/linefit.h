#pragma once

// The pace of play as measured from outside: points (wall seconds, media seconds) of the
// pictures handed over, and the slope of the straight line through them.

#include <QList>
#include <QPointF>

namespace zrtest {

// Least-squares slope of y over x; 0 with fewer than three points.
inline double fitted_slope(const QList<QPointF>& points)
{
    if (points.size() < 3)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const QPointF& p : points) {
        sx += p.x();
        sy += p.y();
        sxx += p.x() * p.x();
        sxy += p.x() * p.y();
    }
    const double n = double(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
}

} // namespace zrtest
