#include "mediaclock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

qint64 MediaClock::monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MediaClock::start(qint64 media_ms, double rate, qint64 wall_ns)
{
    m_anchor_media = media_ms;
    m_anchor_wall = wall_ns;
    m_rate = rate;
    m_running = true;
}

qint64 MediaClock::media_at(qint64 wall_ns) const
{
    if (!m_running)
        return m_anchor_media;
    return m_anchor_media + qint64(std::llround(m_rate * double(wall_ns - m_anchor_wall) / 1e6));
}

qint64 MediaClock::wall_at(qint64 media_ms, qint64 now_ns) const
{
    if (!m_running || m_rate == 0.0)
        return -1;
    const qint64 now_media = media_at(now_ns);
    if ((m_rate > 0 && media_ms < now_media) || (m_rate < 0 && media_ms > now_media))
        return now_ns; // already due
    return m_anchor_wall + qint64(std::ceil(double(media_ms - m_anchor_media) / m_rate * 1e6));
}

int MediaClock::due_entry(const QList<qint64>& times, const QList<bool>& keys, int from, qint64 media_ms,
                          bool forward, bool keys_only)
{
    const int count = int(times.size());
    int found = -1;
    if (forward) {
        for (int j = qMax(0, from); j < count && times.at(j) <= media_ms; ++j)
            if (!keys_only || keys.value(j))
                found = j;
        return found;
    }
    for (int j = qMin(from, count - 1); j >= 0; --j)
        if (times.at(j) <= media_ms && (!keys_only || keys.value(j)))
            return j;
    return -1;
}

namespace {

// Whether a picture follows another this much later without a gap between them.
bool follows_closely(qint64 span)
{
    return span > 0 && span <= MediaClock::kGapMs;
}

} // namespace

qint64 MediaClock::picture_interval(const QList<qint64>& times, int index)
{
    if (index < 0 || index >= times.size() || times.at(index) < 0)
        return -1;
    const qint64 t = times.at(index);
    if (index > 0 && times.at(index - 1) >= 0 && follows_closely(t - times.at(index - 1)))
        return t - times.at(index - 1);
    if (index + 1 < times.size() && follows_closely(times.at(index + 1) - t))
        return times.at(index + 1) - t;
    return -1;
}

qint64 MediaClock::usual_interval(const QList<qint64>& times)
{
    QList<qint64> steps;
    for (int i = 1; i < times.size(); ++i)
        if (times.at(i - 1) >= 0 && times.at(i) > times.at(i - 1))
            steps.append(times.at(i) - times.at(i - 1));
    if (steps.isEmpty())
        return -1;
    const auto middle = steps.begin() + steps.size() / 2;
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

qint64 MediaClock::picture_end(const QList<qint64>& times, int index, qint64 fallback_ms)
{
    if (index < 0 || index >= times.size() || times.at(index) < 0)
        return -1;
    const qint64 t = times.at(index);
    if (index + 1 < times.size() && follows_closely(times.at(index + 1) - t))
        return times.at(index + 1);
    const qint64 interval = picture_interval(times, index);
    if (interval > 0)
        return t + interval;
    return fallback_ms > 0 ? t + fallback_ms : -1;
}

QList<bool> MediaClock::stray_times(const QList<qint64>& times)
{
    const int count = int(times.size());
    QList<bool> stray(count, false);
    QList<qint64> sorted;
    for (const qint64 t : times)
        if (t >= 0)
            sorted.append(t);
    if (sorted.isEmpty())
        return stray;
    std::sort(sorted.begin(), sorted.end());
    int first = 0;
    int most = 0;
    for (int from = 0, end = 0; from < sorted.size(); ++from) {
        while (end < sorted.size() && sorted.at(end) - sorted.at(from) < kMinuteMs)
            ++end;
        if (end - from > most) {
            most = end - from;
            first = from;
        }
    }
    const qint64 low = sorted.at(first) - kMinuteMs;
    const qint64 high = sorted.at(first + most - 1) + kMinuteMs;
    for (int i = 0; i < count; ++i)
        stray[i] = times.at(i) >= 0 && (times.at(i) < low || times.at(i) > high);

    // Among the times left, a short excursion: the entries on both sides of it draw the line
    // (their span, however long a pause it holds), and the run lies wholly beyond it. A
    // clock set back or moved on and left there is no excursion: every entry stays next
    // to one of its neighbours.
    constexpr int kLongestRun = 3;
    QList<int> left;
    for (int i = 0; i < count; ++i)
        if (times.at(i) >= 0 && !stray.at(i))
            left.append(i);
    int before = 0; // in left, the last entry kept before the run looked at
    for (int k = 1; k + 1 < left.size();) {
        int run = 0;
        for (int length = 1; length <= kLongestRun && k + length < left.size() && run == 0; ++length) {
            const qint64 a = times.at(left.at(before));
            const qint64 b = times.at(left.at(k + length));
            const qint64 line_low = qMin(a, b) - kGapMs;
            const qint64 line_high = qMax(a, b) + kGapMs;
            bool off = true;
            for (int j = k; j < k + length && off; ++j)
                off = times.at(left.at(j)) < line_low || times.at(left.at(j)) > line_high;
            if (off)
                run = length;
        }
        if (run == 0) {
            before = k++;
            continue;
        }
        for (int j = k; j < k + run; ++j)
            stray[left.at(j)] = true;
        k += run;
    }
    return stray;
}

QList<qint64> MediaClock::play_times(const QList<qint64>& times, qint64 fallback_ms, const QList<bool>& stray)
{
    const int count = int(times.size());
    // The entries whose times count, and their times: a picture's interval comes from
    // these alone, never from a stray neighbour.
    QList<int> good;
    QList<qint64> good_times;
    for (int i = 0; i < count; ++i) {
        if (times.at(i) >= 0 && !stray.value(i)) {
            good.append(i);
            good_times.append(times.at(i));
        }
    }
    QList<qint64> played(count, -1);
    if (good.isEmpty()) {
        // Nothing to place them by.
        for (int i = 0; i < count; ++i)
            played[i] = times.at(i) < 0 ? -1 : times.at(i);
        return played;
    }
    // Never none: two pictures at one play time, and the first is passed over.
    const qint64 fallback = qMax<qint64>(1, fallback_ms);
    const auto interval_of = [&](int g) {
        const qint64 interval = picture_interval(good_times, g);
        return interval > 0 ? interval : fallback;
    };
    // The interval of a stray run after good entry g (before the first one: -1): that of
    // the pictures next to it, measured away from it, since the time between its two
    // neighbours holds the run's own places.
    const auto run_step = [&](int g) {
        if (g >= 1 && follows_closely(good_times.at(g) - good_times.at(g - 1)))
            return good_times.at(g) - good_times.at(g - 1);
        if (g + 2 < good.size() && follows_closely(good_times.at(g + 2) - good_times.at(g + 1)))
            return good_times.at(g + 2) - good_times.at(g + 1);
        return fallback;
    };
    // Strays before the first good entry take the places before it.
    int leading = 0;
    for (int i = 0; i < good.first(); ++i)
        leading += times.at(i) >= 0 ? 1 : 0;
    for (int i = 0, k = 0; i < good.first(); ++i)
        if (times.at(i) >= 0)
            played[i] = good_times.first() - qint64(leading - k++) * run_step(-1);
    // Then in the table's order: an entry plays at its own time unless that time leaves
    // the entry before it less than its due (a good entry: a later time; a stray one: its
    // interval), and then once that is over.
    int g = 0;                                         // good entries placed
    qint64 last = 0;                                   // the play time of the entry placed last
    qint64 floor = std::numeric_limits<qint64>::min(); // the earliest own time kept
    qint64 then = 0;                                   // else, the time the entry plays at
    for (int i = good.first(); i < count; ++i) {
        if (times.at(i) < 0)
            continue;
        if (g < good.size() && good.at(g) == i) {
            last = times.at(i) < floor ? then : times.at(i);
            floor = last + 1;
            then = last + interval_of(g);
            ++g;
        } else {
            last += run_step(g - 1);
            floor = then = last + run_step(g - 1);
        }
        played[i] = last;
    }
    return played;
}
