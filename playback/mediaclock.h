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

    // Two pictures further apart than this lie on either side of a gap in the recording.
    static constexpr qint64 kGapMs = 3000;
    // The time the picture of an entry stands for when no picture follows it closely (the
    // last of a file, the last before a gap): the time since the picture before it, as
    // the entries give it, or where that lies across a gap the time to the one after it;
    // -1 when neither neighbour lies within the gap limit, or the entry has no time.
    static qint64 picture_interval(const QList<qint64>& times, int index);
    // A recording's usual time from one picture to the next: the median of the steps of
    // its times that rise; -1 where none rises.
    static qint64 usual_interval(const QList<qint64>& times);
    // Until when the picture of an entry stands in forward play: the next entry's time
    // where it follows within the gap limit, else the entry's own time plus its interval,
    // or plus fallback_ms where the entries give none; -1 when that leaves no time.
    static qint64 picture_end(const QList<qint64>& times, int index, qint64 fallback_ms);
    // A recording covers one minute, and its own times say which: the minute that holds
    // most of them (the earliest such). Its name says nothing here: a camera's clock may
    // run seconds or minutes off the recorder's, which names the files.
    static constexpr qint64 kMinuteMs = 60000;
    // Entries whose times cannot be where they stand: more than a minute off the minute
    // its times put the recording in (the first, a middle or the last entry), or a short
    // run of one to three entries lying more than the gap limit off the line the entries
    // on both sides of it draw. A recorder writes such a time where its clock was not set
    // yet or jumped for a moment (another hour, another year, some seconds ahead). Times
    // that agree with each other all count, however far apart (a pause; a recording that
    // runs on past its minute by a pause of its own) or whichever way they go (a clock set
    // back or moved on).
    static QList<bool> stray_times(const QList<qint64>& times);
    // The times entries play at: their own, except that an entry whose time does not come
    // after the one before it (a recorder's clock stepped back, or two pictures stamped
    // alike) plays once the picture before it has stood for its interval (fallback_ms
    // where the entries give none), and the entries after it follow in their order until
    // their own times catch up; and that a stray entry plays in its place, one interval
    // after the entry before it (before the entry after it, when it comes first), the
    // entries after it following once it has stood for that interval. Played at their
    // own times, a picture with an entry after it due at once was passed over, and a
    // stray time ahead held play until it came. Entries without a time stay without (-1).
    static QList<qint64> play_times(const QList<qint64>& times, qint64 fallback_ms,
                                    const QList<bool>& stray = {});

private:
    qint64 m_anchor_media = 0;
    qint64 m_anchor_wall = 0;
    double m_rate = 1.0;
    bool m_running = false;
};
