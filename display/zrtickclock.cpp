/*
 * Reads the steady clock and converts its count to 100-nanosecond ticks.
 */
#include "zrtickclock.h"

#include <chrono>

qint64 ZRTickClock::now()
{
    using ticks = std::chrono::duration<qint64, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
