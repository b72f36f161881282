#pragma once

// Number rules the PTZ drivers share.

#include <QString>

#include <algorithm>
#include <cmath>

namespace ptz {

// A factor text read as a real number; text that is no number reads as 0.
inline double factorValue(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

// A decimal integer text; 0 when it is no number.
inline int intValue(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

inline double bounded(double v, double lo, double hi)
{
    return std::max(lo, std::min(hi, v));
}

// Truncation toward zero that stays defined for values no int can hold.
inline int truncated(double v)
{
    if (std::isnan(v))
        return 0;
    return int(bounded(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Half away from zero.
inline int roundHalfAway(double v)
{
    return truncated(v >= 0 ? v + 0.5 : v - 0.5);
}

} // namespace ptz
