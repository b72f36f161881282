#pragma once

// The media clock of play: media time (ms since the epoch, as in the seek tables) that
// runs at the play rate against a monotonic wall clock. Every reading is computed from
// one anchor, so it never drifts however the ticks that read it are spaced; the engine
// shows the picture due at the clock instead of one picture per tick.

#include <QList>
#include <QtGlobal>

class MediaClock
{
public:
    // Runs from media_ms at wall_ns (monotonic nanoseconds) at the given rate; a negative
    // rate runs backward, 0 holds.
    void start(qint64 media_ms, double rate, qint64 wall_ns);
    void stop() { m_running = false; }
    bool running() const { return m_running; }

    // The steady clock's time, the wall time a clock of play runs against.
    static qint64 monotonic_ns();
    double rate() const { return m_rate; }

    // The media time at a wall time (the anchor's when the clock does not run).
    qint64 media_at(qint64 wall_ns) const;
    // The wall time at which the media time reaches media_ms: now_ns when it already has,
    // -1 when it never will (the clock holds or does not run).
    qint64 wall_at(qint64 media_ms, qint64 now_ns) const;

    // The picture due at a media time among entries in time order: the last one not after
    // it, searched from `from` on when forward and from `from` down when backward; with
    // keys_only only key frames count. -1 when there is none.
    static int due_entry(const QList<qint64>& times, const QList<bool>& keys, int from, qint64 media_ms,
                         bool forward, bool keys_only);

private:
    qint64 m_anchor_media = 0;
    qint64 m_anchor_wall = 0;
    double m_rate = 1.0;
    bool m_running = false;
};
