#include "mediaclock.h"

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

QList<bool> MediaClock::stray_times(const QList<qint64>& times, qint64 span_start, qint64 span_end)
{
    const int count = int(times.size());
    QList<bool> stray(count, false);
    const auto in_line = [](qint64 from, qint64 to) { return to >= from && to - from <= kGapMs; };
    if (span_start >= 0) {
        const qint64 low = span_start - kGapMs;
        const qint64 high = span_end >= 0 ? span_end + kGapMs : std::numeric_limits<qint64>::max();
        QList<bool> inside(count, false);
        bool any = false;
        for (int i = 0; i < count; ++i) {
            inside[i] = times.at(i) >= 0 && times.at(i) >= low && times.at(i) < high;
            any = any || inside.at(i);
        }
        if (any) {
            // A recording that runs on past the next one's start, or starts a moment
            // before its own, is in line with its other pictures: its times are its own.
            int last = -1;
            for (int i = 0; i < count; ++i) {
                if (times.at(i) < 0)
                    continue;
                if (!inside.at(i) && last >= 0 && inside.at(last) && in_line(times.at(last), times.at(i)))
                    inside[i] = true;
                last = i;
            }
            last = -1;
            for (int i = count - 1; i >= 0; --i) {
                if (times.at(i) < 0)
                    continue;
                if (!inside.at(i) && last >= 0 && inside.at(last) && in_line(times.at(i), times.at(last)))
                    inside[i] = true;
                last = i;
            }
            for (int i = 0; i < count; ++i)
                stray[i] = times.at(i) >= 0 && !inside.at(i);
        }
    }
    // One entry off the line of its neighbours, among those left.
    QList<int> left;
    for (int i = 0; i < count; ++i)
        if (times.at(i) >= 0 && !stray.at(i))
            left.append(i);
    QList<int> off;
    for (int k = 1; k + 1 < left.size(); ++k) {
        const qint64 before = times.at(left.at(k - 1));
        const qint64 t = times.at(left.at(k));
        const qint64 after = times.at(left.at(k + 1));
        if (in_line(before, after) && (t < before || t > after))
            off.append(left.at(k));
    }
    for (const int i : std::as_const(off))
        stray[i] = true;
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
    const auto interval_of = [&](int g) {
        const qint64 interval = picture_interval(good_times, g);
        return interval > 0 ? interval : qMax<qint64>(0, fallback_ms);
    };
    QList<qint64> played(count, -1);
    for (int g = 0; g < good.size(); ++g) {
        qint64 t = good_times.at(g);
        if (g > 0 && t < played.at(good.at(g - 1)))
            t = played.at(good.at(g - 1)) + interval_of(g - 1);
        played[good.at(g)] = t;
    }
    if (good.isEmpty()) {
        // Nothing to place them by.
        for (int i = 0; i < count; ++i)
            played[i] = times.at(i) < 0 ? -1 : times.at(i);
        return played;
    }
    // Each run of stray entries between two good ones (or before the first, after the
    // last) takes the places after the one before it, an interval apart, squeezed into
    // the time the one after it leaves so that it hides none.
    int g = 0; // the first good entry after the run
    QList<int> run;
    for (int i = 0; i <= count; ++i) {
        if (i < count && times.at(i) >= 0 && stray.value(i)) {
            run.append(i);
            continue;
        }
        if (i < count && (g >= good.size() || good.at(g) != i))
            continue; // an entry without a time
        if (!run.isEmpty()) {
            const int r = int(run.size());
            if (g == 0) {
                const qint64 step = interval_of(0);
                for (int k = 0; k < r; ++k)
                    played[run.at(k)] = played.at(good.first()) - qint64(r - k) * step;
            } else {
                const qint64 from = played.at(good.at(g - 1));
                qint64 step = interval_of(g - 1);
                if (g < good.size())
                    step = qMin(step, (played.at(good.at(g)) - from) / (r + 1));
                for (int k = 0; k < r; ++k)
                    played[run.at(k)] = from + qint64(k + 1) * qMax<qint64>(0, step);
            }
            run.clear();
        }
        ++g;
    }
    return played;
}
