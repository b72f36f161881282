#include "mediaclock.h"

#include <chrono>
#include <cmath>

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

QList<qint64> MediaClock::play_times(const QList<qint64>& times, qint64 fallback_ms)
{
    QList<qint64> played;
    played.reserve(times.size());
    int last = -1; // the last entry with a time
    for (int i = 0; i < times.size(); ++i) {
        qint64 t = times.at(i);
        if (t < 0) {
            played.append(-1);
            continue;
        }
        if (last >= 0 && t < played.at(last)) {
            const qint64 interval = picture_interval(times, last);
            t = played.at(last) + (interval > 0 ? interval : qMax<qint64>(0, fallback_ms));
        }
        played.append(t);
        last = i;
    }
    return played;
}
