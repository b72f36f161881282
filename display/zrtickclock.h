#pragma once

#include <QtGlobal>

// Time in 100-nanosecond ticks from a monotonic clock. Only differences between two
// readings mean anything: the display compares frame, paint and refresh times, which
// must not jump when the wall clock is set or summer time begins.
class ZRTickClock
{
public:
    static constexpr qint64 ticks_per_ms = 10000;
    static constexpr qint64 ticks_per_us = 10;

    static qint64 now();
};
