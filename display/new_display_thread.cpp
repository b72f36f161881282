/*
 * Paces decoded frames from a stream parser to the canvas and scales them to BGRA. With buffer_ms
 * above zero, the parser fills frame_queue under queue_mutex. run's loop then shows each frame at
 * its PTS offset from a wall-clock anchor set buffer_ms ahead, dropping frames far too late and
 * holding back while too many pictures await the canvas's get_duration. With buffer_ms zero, the
 * parser hands pictures to take_picture, which keeps only the newest and delivers it through a
 * queued signal. Watchdogs restart the parser when PTS stalls, no picture is shown, or send errors
 * pile up. The parser pointer is shared across threads and guarded by parser_mutex; the shown
 * timestamps are guarded by ts_mutex.
 */
#include "new_display_thread.h"

#include "frame.h"
#include "zrscaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaType>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// Numbers instances across the process for tag().
std::atomic<int> instance_counter{0};

// Frame number of a replay marker, which also carries no AVFrame and the timestamp text "REPLAY".
constexpr int kMarkerFrameNumber = -99;
// Pictures emitted but not yet acknowledged by get_duration, beyond which the loop holds back.
constexpr int kInflightLimit = 3;
// Rounds of 5 ms allowed at the in-flight limit, about 100 ms in all, before the front frame is
// dropped.
constexpr int kInflightWaits = 20;
// With no emit for this long, the in-flight count is treated as lost and reset.
constexpr qint64 kInflightStuckMs = 5000;
// Without forward PTS movement for this long, the parser is restarted.
constexpr qint64 kStaleStreamMs = 10000;
// Without a shown picture for this long, the parser is restarted.
constexpr qint64 kNoImageMs = 30000;
// A forward PTS jump larger than this re-anchors the clock instead of holding the frame back.
constexpr qint64 kPtsGapMs = 5000;
// Failed sends allowed in a row before a parser restart; a successful scale resets the count.
constexpr int kSendErrorLimit = 50;
// A replay's "REPLAY" screen stays this long before the next pass starts.
constexpr int kReplayHoldMs = 1000;
// How long a replay marker waits for the canvas to paint it; a canvas that does not
// paint the band (or is hidden) must not hold the replay for ever.
constexpr int kReplayPaintTries = 30;
// Longest single sleep of the loop: a stop or pause is seen within this.
constexpr qint64 kSleepSliceUs = 20000;
// How long a start waits for the parser's earlier run to end, and in what slices.
constexpr qint64 kParserEndWaitMs = 3000;
constexpr unsigned long kParserWaitSliceMs = 20;

// Wall-clock time in microseconds since the epoch: the loop's times are wall-clock
// milliseconds, and the pacing sleep wants the part below the millisecond too.
qint64 wall_us()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are truncated to whole microseconds.
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

qint64 now_ms()
{
    return wall_us() / 1000;
}

// A relative sleep on the monotonic clock, with nanosecond resolution: a wall-clock
// step during the sleep neither shortens nor stretches it. Linux high-resolution
// timers already wake at the resolution the hardware grants, so there is no
// process-wide timer resolution to raise before pacing, as some systems need.
void monotonic_sleep_us(qint64 us)
{
    if (us <= 0)
        return;
    // Splits into seconds and nanoseconds: 1500000 µs gives {1, 500000000}.
    timespec left{time_t(us / 1000000), long((us % 1000000) * 1000)};
    // clock_nanosleep returns the error number itself rather than setting errno. On EINTR it
    // writes the time still left into left, so the loop sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// "playback" also matches "playbacksync".
bool is_replay_request(const QString& request)
{
    // A plain substring test anywhere in the request.
    return request.contains(QLatin1String("playback"));
}

bool is_replay_marker(const Frame* f)
{
    return f->frame_number() == kMarkerFrameNumber && !f->av_frame() &&
           qstrcmp(f->timestamp_text(), "REPLAY") == 0;
}

} // namespace

new_display_thread::new_display_thread(QObject* parent) : QThread(parent)
{
    instance = instance_counter.fetch_add(1);
    // Runs once per process on the first construction; the static local's initialisation is
    // thread-safe.
    static const bool registered = [] {
        qRegisterMetaType<Frame*>("Frame*");
        DisplayPicture::register_type();
        return true;
    }();
    Q_UNUSED(registered);
    m_scaler = std::make_unique<ZRScaler>();
    last_frame = ff::make_frame();
    // Queued, so deliver_direct_picture runs in the event loop of the thread this object belongs
    // to, whatever thread take_picture emitted from.
    connect(this, &new_display_thread::direct_picture_ready, this,
            &new_display_thread::deliver_direct_picture, Qt::QueuedConnection);
}

new_display_thread::~new_display_thread()
{
    display_log().info(QStringLiteral("Destroy "));
    qDebug("Destroy display adress %p", static_cast<void*>(this));
    if (replay_wait)
        replay_wait = false;
    if (!stop)
        set_stop();
    display_log().info(QStringLiteral("Destroy :: is running %1").arg(isRunning() ? 1 : 0));
    // Waits up to 20 seconds in one-second rounds for run to end, setting stop and
    // display_unlocked again on each round.
    for (int attempt = 0; isRunning() && attempt < 20; ++attempt) {
        display_log().info(QStringLiteral("Destroy :: wait display %1").arg(attempt));
        wait(1000);
        stop = true;
        display_unlocked = true;
        display_log().info(QStringLiteral("Destroy :: unwait display %1").arg(attempt));
    }
    display_log().info(QStringLiteral("Destroy :: is running after wait %1").arg(isRunning() ? 1 : 0));

    if (parser) {
        if (!parser->isRunning()) {
            display_log().info(QStringLiteral("Destroy :: delete stream parser"));
        } else {
            display_log().warn(QStringLiteral("Destroy :: stream parser is running, could not delete"));
            // The transfer is woken at once and a replay marker's wait released: the
            // GUI thread waits here, and a parser at rest in either would only end
            // after the last try.
            for (int attempt = 0; parser->isRunning() && attempt < 50; ++attempt) {
                display_log().info(QStringLiteral("Destroy :: wait parser to finish :: try %1").arg(attempt));
                if (!parser->is_stopped())
                    parser->threadStop(true);
                parser->unwait();
                parser->force_libcurl_stop();
                parser->wait(100);
            }
        }
        // The 5000 in the message is the 50 tries of 100 ms above.
        if (parser->isRunning()) {
            display_log().error(
                QStringLiteral("Destroy :: parser toujours actif apres %1ms, abandon de l'attente")
                    .arg(5000));
            // Left running, it must not post into this object's queue, lock or signals
            // once they are gone: detached, it deletes itself when its transfer ends.
            disconnect(parser, nullptr, this, nullptr);
            parser->Destroy();
            parser->self_delete();
            parser = nullptr;
        } else {
            display_log().info(QStringLiteral("Destroy :: delete stream parser"));
            delete parser;
            parser = nullptr;
        }
    }

    display_log().info(QStringLiteral("Destroy :: uninit_frames"));
    // Queued frames go back through delete_consumed_frame where it is connected; the swap then
    // releases the queue's storage.
    uninit_frames();
    {
        QMutexLocker lock(&queue_mutex);
        std::deque<Frame*>().swap(frame_queue);
    }
    {
        QMutexLocker lock(&direct_mutex);
        direct_pending = DirectPicture();
    }
    m_scaler.reset();
    {
        QMutexLocker lock(&last_frame_mutex);
        last_frame.reset();
    }
    display_log().info(QStringLiteral("Destroy done"));
}

QString new_display_thread::tag() const
{
    // For example, name "cam" with instance 3 gives "cam#3".
    return name + u'#' + QString::number(instance);
}

ZRLogger new_display_thread::display_log() const
{
    return ZRLogger(QStringLiteral("Display [") + tag() + u']');
}

void new_display_thread::hand_back(Frame* f)
{
    // The meta-method is looked up once. With a receiver connected, the frame's ownership passes
    // with the signal; otherwise it is deleted here.
    static const QMetaMethod handed = QMetaMethod::fromSignal(&new_display_thread::delete_consumed_frame);
    if (isSignalConnected(handed))
        emit delete_consumed_frame(f);
    else
        delete f;
}

int new_display_thread::queued_frames() const
{
    QMutexLocker lock(&queue_mutex);
    return int(frame_queue.size());
}

// ---------------------------------------------------------------------------------
// The loop

void new_display_thread::run()
{
    display_log().info(QStringLiteral("run display & buffer thread"));
    // Starts the parser, then loops until stop or pause; the thread ends when the loop returns.
    start_stream_parser();
    buffering_calculation();
}

// The frame stays queued. Callers remove it later with pop_front(f), which succeeds only while f
// is still the front; the drop paths check that before deleting.
Frame* new_display_thread::peek_front()
{
    QMutexLocker lock(&queue_mutex);
    return frame_queue.empty() ? nullptr : frame_queue.front();
}

bool new_display_thread::pop_front(Frame* f)
{
    QMutexLocker lock(&queue_mutex);
    if (frame_queue.empty() || frame_queue.front() != f)
        return false;
    frame_queue.pop_front();
    return true;
}

// A negative cap turns trimming off. Above the cap, the oldest frames are removed one at a time
// and deleted outright, not handed back, with the lock released for each delete: cap 100 with 103
// queued deletes three.
void new_display_thread::trim_queue()
{
    const int cap = max_list_size.load();
    if (cap < 0)
        return;
    for (;;) {
        Frame* oldest = nullptr;
        {
            QMutexLocker lock(&queue_mutex);
            if (int(frame_queue.size()) <= cap)
                return;
            oldest = frame_queue.front();
            frame_queue.pop_front();
        }
        delete oldest;
    }
}

// hand_back runs here with queue_mutex held.
void new_display_thread::uninit_frames()
{
    QMutexLocker lock(&queue_mutex);
    while (!frame_queue.empty()) {
        Frame* f = frame_queue.front();
        frame_queue.pop_front();
        hand_back(f);
    }
}

// Each round trims the queue and paces at most one frame.
void new_display_thread::buffering_calculation()
{
    while (!stop && !pause) {
        trim_queue();
        wallclock_step();
        // set_stop_and_restart_parser clears send_errors, so this fires once per run of errors.
        if (send_errors > kSendErrorLimit) {
            display_log().info(
                QStringLiteral("buffer calculation :: send frame ERROR [%1]").arg(send_errors));
            set_stop_and_restart_parser();
            display_unlocked = true;
        }
    }
    display_log().info(QStringLiteral("buffering calculation :: out"));
    // On stop, queued frames go back and the parser is told to stop under parser_mutex, unless
    // delete_stream_parser has marked it deleted.
    if (stop && !pause) {
        uninit_frames();
        QMutexLocker lock(&parser_mutex);
        if (parser && !parser_deleted) {
            display_log().info(QStringLiteral("buffering calculation :: send stop signal to parser"));
            parser->threadStop(true);
        } else if (parser) {
            display_log().warn(QStringLiteral("buffering calculation :: parser is currently deleted"));
        }
    } else if (pause) {
        for (;;) {
            Frame* f = nullptr;
            {
                QMutexLocker lock(&queue_mutex);
                if (frame_queue.empty())
                    break;
                f = frame_queue.front();
                frame_queue.pop_front();
            }
            hand_back(f);
        }
        QMutexLocker lock(&queue_mutex);
        std::deque<Frame*>().swap(frame_queue);
    }
    display_log().info(QStringLiteral("buffering calculation :: quit"));
}

// The end is fixed on the wall clock, and the wait is made in monotonic slices of at most 20 ms,
// checked against that end each time. 45 ms sleeps about 20, 20 and 5, and stop or pause ends the
// wait after the current slice.
void new_display_thread::precise_sleep(qint64 d_us)
{
    const qint64 end = wall_us() + d_us;
    for (qint64 left = d_us; left > 0 && !stop && !pause; left = end - wall_us())
        monotonic_sleep_us(qMin(left, kSleepSliceUs));
}

// The anchored frame is due buffer_ms from now, and every later frame at anchor_wall + (pts -
// anchor_pts). With buffer_ms 2000, a frame 40 ms of PTS after the anchor is due 2040 ms after
// this call. The PTS watchdog restarts from now.
void new_display_thread::wallclock_anchor(qint64 pts)
{
    anchor_pts = last_pts = pts;
    const qint64 now = now_ms();
    anchor_wall = now + buffer_ms;
    last_pts_progress = now;
}

// One pass of the buffered loop; every early return leaves the rest to the next round.
void new_display_thread::wallclock_step()
{
    // Unbuffered, pictures come through take_picture, so the loop only idles.
    if (buffer_ms <= 0) {
        QThread::msleep(50);
        return;
    }
    qint64 now = now_ms();
    const int cap = max_list_size.load();
    // Until the clock is anchored, progress is reported every 200 ms as the queue's share of
    // cap/5: with cap 50, 4 queued frames give 40, capped at 99.
    if (anchor_pts < 0 && now - last_buffering_signal >= 200) {
        last_buffering_signal = now;
        const int length = queued_frames();
        const int p = cap > 1 ? qMin(length * 100 / qMax(cap / 5, 1), 99) : 0;
        emit send_buffering(true, p);
    }
    // Each watchdog is off while its time is 0; set_stop_and_restart_parser clears
    // last_real_image.
    if (last_pts_progress > 0 && now - last_pts_progress > kStaleStreamMs) {
        display_log().warn(QStringLiteral("wallclock :: stale stream (no PTS progress %1ms), restart parser")
                               .arg(now - last_pts_progress));
        last_pts_progress = now;
        set_stop_and_restart_parser();
        return;
    }
    if (last_real_image > 0 && now - last_real_image > kNoImageMs) {
        display_log().warn(QStringLiteral("wallclock :: no real image displayed for %1ms, restart parser")
                               .arg(now - last_real_image));
        set_stop_and_restart_parser();
        return;
    }

    Frame* f = peek_front();
    if (!f) {
        QThread::msleep(20);
        return;
    }
    // A PAUSE frame is dropped and locks the display until the canvas unlocks it.
    if (f->frame_tag() == QLatin1String("PAUSE")) {
        pop_front(f);
        hand_back(f);
        display_unlocked = false;
        last_pts_progress = now_ms();
        QThread::msleep(20);
        return;
    }
    // Frames tagged noobjects, like frames without a PTS below, bypass the clock and are sent at
    // once.
    if (f->frame_tag().contains(QLatin1String("noobjects"))) {
        pop_front(f);
        send_frame(f, f->av_frame());
        hand_back(f);
        last_pts_progress = now_ms();
        return;
    }
    // handle_replay_marker blocks this loop until the marker is painted or its tries run out.
    if (is_replay_marker(f)) {
        pop_front(f);
        hand_back(f);
        handle_replay_marker();
        last_pts_progress = now_ms();
        return;
    }
    const qint64 pts = f->timestamp_ms();
    if (pts < 0) {
        pop_front(f);
        if (f->av_frame())
            send_frame(f, f->av_frame());
        hand_back(f);
        last_pts_progress = now_ms();
        return;
    }
    // The first anchor waits until a fifth of the cap is queued: with cap 100, 20 frames.
    if (anchor_pts < 0) {
        if (cap > 1 && queued_frames() < qMax(cap / 5, 1)) {
            QThread::msleep(20);
            return;
        }
        wallclock_anchor(pts);
    }
    if (last_pts > 0 && pts - last_pts > kPtsGapMs) {
        display_log().info(QStringLiteral("wallclock :: re-anchor on PTS gap %1ms").arg(pts - last_pts));
        wallclock_anchor(pts);
    }
    // Positive means late. With anchor_wall T + 2000 and anchor_pts 100000, a frame at PTS 100040
    // checked at T + 2100 is 60000 µs late and goes out at once. Checked at T + 2000, it is 40000
    // µs early and waits.
    qint64 lateness_us = (wall_us() - anchor_wall * 1000) - (pts - anchor_pts) * 1000;
    // More than a second early re-anchors on this frame, which then waits about buffer_ms.
    if (lateness_us < -1000 * 1000) {
        display_log().info(
            QStringLiteral("wallclock :: re-anchor on future frame, lateness=%1ms").arg(lateness_us / 1000));
        wallclock_anchor(pts);
        lateness_us = wall_us() - anchor_wall * 1000;
    }
    // The PTS watchdog counts only forward movement.
    if (pts > last_pts)
        last_pts_progress = now_ms();
    last_pts = pts;

    // More than twice buffer_ms late is dropped and deleted, not handed back.
    if (lateness_us > qint64(2) * buffer_ms * 1000) {
        if (pop_front(f))
            delete f;
        return;
    }
    if (lateness_us < 0)
        precise_sleep(-lateness_us);
    // precise_sleep returns early on stop or pause, so this check keeps anything from being sent
    // after either.
    if (stop || pause)
        return;

    // At the in-flight limit the frame waits in 5 ms rounds and is dropped after 20 rounds. If
    // nothing was emitted for 5 s, the count is reset and the frame is sent now.
    if (inflight >= kInflightLimit) {
        now = now_ms();
        if (last_emit_time > 0 && now - last_emit_time > kInflightStuckMs) {
            display_log().warn(
                QStringLiteral("wallclock :: inflight stuck (no emit progress %1ms), force reset")
                    .arg(now - last_emit_time));
            inflight = 0;
        } else if (inflight_waits < kInflightWaits) {
            QThread::msleep(5);
            ++inflight_waits;
            return;
        } else {
            inflight_waits = 0;
            if (pop_front(f))
                delete f;
            return;
        }
    }
    inflight_waits = 0;
    // If the frame left the front while this call slept, nothing is sent.
    if (!pop_front(f))
        return;
    if (f->av_frame()) {
        send_frame(f, f->av_frame());
        // Only frames carrying a picture feed the no-image watchdog.
        last_real_image = now_ms();
    }
    hand_back(f);
}

void new_display_thread::handle_replay_marker()
{
    // The parser waits after its marker until it is released; the canvas shows the
    // "REPLAY" screen, tells us it painted it, and the next pass starts a moment later.
    display_log().info(QStringLiteral("wallclock :: replay marker :: wait for display"));
    // The next pass starts again at the recording's first time: anchored on the old
    // pass, all of it would count as late and be dropped.
    anchor_pts = -1;
    last_pts = -1;
    // The next emitted picture also reports that buffering has finished.
    buffering_end_pending = true;
    replay_wait = true;
    emit send_displayError(QStringLiteral("REPLAY"), QStringLiteral("REPLAY"), true);
    // Up to 30 rounds of 100 ms; get_replay_frame_displayed clears replay_wait from the canvas
    // side.
    for (int tries = 0; replay_wait && tries < kReplayPaintTries && !stop && !pause; ++tries)
        QThread::msleep(100);
    const bool painted = !replay_wait;
    replay_wait = false;
    if (painted)
        precise_sleep(qint64(kReplayHoldMs) * 1000);
    else
        display_log().warn(QStringLiteral("wallclock :: replay marker :: not painted, replay goes on"));
    // The parser is released whether or not the marker was painted.
    QMutexLocker lock(&parser_mutex);
    if (parser) {
        display_log().info(QStringLiteral("unwait threads"));
        parser->unwait();
    }
}

// Acts only on the first frame and on size changes. The size signals go out only for positive
// sizes, while the size, format and fps are stored regardless.
void new_display_thread::note_codec(const Frame* record, bool queue_cap)
{
    const int w = record->codec_width();
    const int h = record->codec_height();
    if (!first_frame && w == codec_width && h == codec_height)
        return;
    if (w > 0 && h > 0) {
        emit set_codec_size(w, h);
        emit send_streamparser_scaler_dewrap(w, h);
    }
    codec_width = w;
    codec_height = h;
    source_format = record->pix_fmt();
    fps = record->fps();
    // take_picture passes false: unbuffered, there is no queue to size.
    if (!queue_cap)
        return;
    // Twice the frames that buffer_ms holds, within 3 to 200: 25 fps with 2000 ms gives 100, and
    // 60 fps with 5000 ms gives 200. The parser gets the same capacity.
    const int cap = qBound(3, (int(fps.load()) * buffer_ms / 1000) * 2, 200);
    max_list_size = cap;
    QMutexLocker lock(&parser_mutex);
    if (parser)
        parser->set_queue_capacity(cap);
}

// Scales one buffered frame and emits it. Every failure adds to send_errors, which the loop
// compares with kSendErrorLimit.
void new_display_thread::send_frame(Frame* record, const AVFrame* picture)
{
    if (!picture) {
        display_log().error(QStringLiteral("frame is NULL"));
        ++send_errors;
        return;
    }
    const int frame_id = record->frame_number();
    const QString timestamp =
        record->timestamp_text() ? QString::fromUtf8(record->timestamp_text()) : QStringLiteral("ERROR");
    const QString overlay = record->drawoverlay();
    const QString frame_tag = record->frame_tag();
    if (picture->width <= 0 || picture->height <= 0 || picture->width > 999999999 ||
        picture->height > 999999999) {
        emit send_displayError(
            timestamp, QStringLiteral("Decoded frame size %1x%2").arg(picture->width).arg(picture->height),
            true);
        ++send_errors;
        return;
    }

    AVFrame* out = nullptr;
    if (!picture->data[0]) {
        if (first_frame)
            display_log().warn(QStringLiteral("send frame :: frame data is NULL"));
        ++send_errors;
    } else {
        // The scaler is rebuilt when the picture size or pixel format differs from what it was set
        // up for, or a new target box was requested.
        if (!m_scaler->is_ready() || m_scaler->source_width() != picture->width ||
            m_scaler->source_height() != picture->height || record->pix_fmt() != source_format ||
            rescale_requested)
            setup_scaler(picture->width, picture->height, record->pix_fmt());
        out = m_scaler->scale(picture);
        if (out && !out->data[0])
            out = nullptr;
        if (out)
            store_last_frame(picture);
        else {
            if (first_frame)
                display_log().warn(QStringLiteral("send frame :: scale_frame returned null"));
            ++send_errors;
        }
        note_codec(record, true);
        if (first_frame)
            display_log().info(
                QStringLiteral("send frame :: send to display frame %1 :: codec %2x%3 :: scaled=%4x%5")
                    .arg(frame_id)
                    .arg(record->codec_width())
                    .arg(record->codec_height())
                    .arg(out ? out->width : 0)
                    .arg(out ? out->height : 0));
        first_frame = false;
        // Any frame with pixel data locks the display, whether or not it scaled.
        display_unlocked = false;
    }

    if (out) {
        send_errors = 0;
        // A hidden display scales but emits nothing.
        if (!hidden) {
            QMutexLocker lock(&ts_mutex);
            // A picture with the same timestamp as the last one shown is not emitted. After more
            // than 10 in a row, each costs a 100 ms sleep, which slows this loop.
            if (timestamp != last_ts) {
                last_ts = timestamp;
                if (record->is_keyframe())
                    last_key_ts = timestamp;
                lock.unlock();
                same_timestamp_count = 0;
                // Each emit adds one to inflight; get_duration takes it off.
                ++inflight;
                last_emit_time = now_ms();
                m_last_frame_id = frame_id;
                DisplayPicture shown = DisplayPicture::of_frame(out);
                shown.timestamp = timestamp;
                shown.overlay = overlay;
                shown.frame_id = frame_id;
                shown.fps = fps.load();
                shown.keyframe = record->is_keyframe();
                emit set_display_frame(shown);
                if (buffering_end_pending.exchange(false))
                    emit send_buffering(false, 100.0);
            } else {
                lock.unlock();
                display_unlocked = true;
                if (++same_timestamp_count > 10)
                    QThread::msleep(100);
            }
        }
    }
    // A tag is shown as an overlay message even when the picture failed; a tag containing
    // noobjects reads as NO ACTIVITY.
    if (!frame_tag.isEmpty())
        emit send_displayError(
            timestamp,
            frame_tag.contains(QLatin1String("noobjects")) ? QStringLiteral("NO ACTIVITY") : frame_tag, true);
}

// ---------------------------------------------------------------------------------
// Unbuffered hand-over

void new_display_thread::take_picture(const AVFrame* picture, const Frame& info)
{
    // Runs on the caller's thread; only the delivery to the canvas is queued.
    if (hidden || stop || !picture || !picture->data[0] || picture->width <= 0 || picture->height <= 0)
        return;
    if (!m_scaler->is_ready() || m_scaler->source_width() != picture->width ||
        m_scaler->source_height() != picture->height || picture->format != source_format || rescale_requested)
        setup_scaler(picture->width, picture->height, picture->format);
    note_codec(&info, false);
    first_frame = false;
    AVFrame* out = m_scaler->scale(picture);
    // Requires a buffer reference in the scaled frame as well as pixels.
    if (!out || !out->data[0] || !out->buf[0])
        return;
    store_last_frame(picture);
    DirectPicture next;
    next.picture = DisplayPicture::of_frame(out);
    if (!next.picture.has_pixels())
        return;
    next.picture.frame_id = info.frame_number();
    next.picture.timestamp = QString::fromUtf8(info.timestamp_text());
    next.picture.overlay = info.drawoverlay();
    next.picture.fps = info.fps();
    next.picture.keyframe = info.is_keyframe();
    next.tag = info.frame_tag();
    // The signal goes out only when nothing was pending, so at most one delivery is queued. A
    // picture that replaces a pending one is delivered by the call already queued.
    bool was_empty = false;
    {
        // A newer picture replaces one not yet delivered, which goes with it.
        QMutexLocker lock(&direct_mutex);
        was_empty = !direct_pending.picture.has_pixels();
        direct_pending = std::move(next);
    }
    if (was_empty)
        emit direct_picture_ready();
}

void new_display_thread::deliver_direct_picture()
{
    // Taking and clearing under the lock lets the next take_picture queue a fresh signal.
    DirectPicture p;
    {
        QMutexLocker lock(&direct_mutex);
        p = std::move(direct_pending);
        direct_pending = DirectPicture();
    }
    if (!p.picture.has_pixels())
        return;
    hand_direct(p.picture, p.tag);
}

void new_display_thread::get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize,
                                                            QString _timestamp, QString _drawoverlay,
                                                            bool isUnwrapped, int frame_id, int width,
                                                            int height, double frame_fps, QString _frametag,
                                                            bool is_keyframe, AVBufferRef* held_buf)
{
    Q_UNUSED(isUnwrapped);
    // The caller's reference is handed over to this call: the picture takes one of its
    // own, or without a buffer a copy of the pixels, and the caller's goes here.
    DisplayPicture picture = held_buf ? DisplayPicture::of_buffer(_frame, _linesize, width, height, held_buf)
                                      : DisplayPicture::copy_of(_frame, _linesize, width, height);
    if (held_buf)
        av_buffer_unref(&held_buf);
    picture.timestamp = _timestamp;
    picture.overlay = _drawoverlay;
    picture.frame_id = frame_id;
    picture.fps = frame_fps;
    picture.keyframe = is_keyframe;
    hand_direct(picture, _frametag);
}

// Without a buffer reference, the pixels are copied.
void new_display_thread::get_streamparser_frame_decoded_old(uint8_t* _frame, int _linesize,
                                                            QString _timestamp, QString _drawoverlay,
                                                            bool isUnwrapped, int frame_id, int width,
                                                            int height, double frame_fps, QString _frametag,
                                                            bool is_keyframe)
{
    get_streamparser_frame_decoded_old(_frame, _linesize, _timestamp, _drawoverlay, isUnwrapped, frame_id,
                                       width, height, frame_fps, _frametag, is_keyframe, nullptr);
}

// While the display is locked, pictures are skipped; the 31st skip in a row is shown anyway and
// unlocks it.
void new_display_thread::hand_direct(const DisplayPicture& picture, QString tag)
{
    if (!display_unlocked) {
        ++skipped_unpainted;
        if (skipped_unpainted <= 30)
            return;
        display_unlocked = true;
    }
    skipped_unpainted = 0;
    {
        QMutexLocker lock(&ts_mutex);
        last_ts = picture.timestamp;
        if (picture.keyframe)
            last_key_ts = picture.timestamp;
    }
    m_last_frame_id = picture.frame_id;
    emit set_display_frame(picture);
    // Only a picture sized -99 x -99 leaves the display unlocked; any other waits for get_duration
    // or security_unlock_display.
    display_unlocked = picture.width() == -99 && picture.height() == -99;
    if (!tag.isEmpty()) {
        // Unlike send_frame, only a tag equal to noobjects, ignoring case, becomes NO ACTIVITY.
        const QString m = tag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : tag;
        emit send_displayError(picture.timestamp, m, true);
    }
}

// ---------------------------------------------------------------------------------
// Scaler, target box, last frame

void new_display_thread::set_target_size(int width, int height, bool keep, int level)
{
    // Changes under 4 pixels on both sides are ignored, so going from 800 to 802 wide keeps the
    // scaler; a real change is applied when the next frame is scaled.
    if (std::abs(width - box_width.load()) >= 4 || std::abs(height - box_height.load()) >= 4 ||
        keep != keep_aspect.load() || level != zoom.load()) {
        box_width = width;
        box_height = height;
        keep_aspect = keep;
        zoom = level;
        rescale_requested = true;
    }
    // Unbuffered with a known codec size, the scaler is set up again on every call, whether or not
    // anything changed.
    if (buffer_ms == 0 && codec_width > 0 && codec_height > 0)
        setup_scaler(codec_width, codec_height, source_format);
}

void new_display_thread::setup_scaler(int w, int h, int origin_pix_fmt)
{
    if (!m_scaler) {
        display_log().error(QStringLiteral("setup_scaler :: m_scaler is NULL"));
        return;
    }
    // The target is the box, or the source size where no box is set. A zoom above 1 multiplies the
    // box, capped at the source: box 640x360 at zoom 2 on 1920x1080 gives 1280x720.
    int out_w = box_width > 0 ? box_width.load() : w;
    int out_h = box_height > 0 ? box_height.load() : h;
    if (zoom > 1) {
        out_w = qMin(zoom * out_w, w);
        out_h = qMin(zoom * out_h, h);
    }
    // -1 selects spline. Under 500000 target pixels, bilinear is used whatever was asked, so
    // 640x360 (230400) is bilinear and 1280x720 (921600) keeps the flag.
    int flags = scaler_flags == -1 ? SWS_SPLINE : scaler_flags;
    if (qint64(out_w) * out_h < 500000)
        flags = SWS_BILINEAR;
    const char* format_name = av_get_pix_fmt_name(AVPixelFormat(origin_pix_fmt));
    display_log().info(QStringLiteral("setup scaler :: src %1x%2 -> dst %3x%4 ar=%5 q=%6 fmt=%7")
                           .arg(w)
                           .arg(h)
                           .arg(out_w)
                           .arg(out_h)
                           .arg(keep_aspect ? 1 : 0)
                           .arg(flags)
                           .arg(format_name ? QString::fromLatin1(format_name) : QStringLiteral("unknown")));
    m_scaler->set_name(name);
    m_scaler->set_video_quality(flags);
    m_scaler->setup(w, h, out_w, out_h, keep_aspect, origin_pix_fmt, AV_PIX_FMT_BGRA);
    // Records what the scaler was built for, which send_frame and take_picture compare against.
    codec_width = w;
    codec_height = h;
    source_format = origin_pix_fmt;
    rescale_requested = false;
}

// Adds a reference to the stored source picture into dst, which should hold no data. Returns -1
// when nothing is stored, otherwise av_frame_ref's result.
int new_display_thread::copy_last_frame(AVFrame* dst)
{
    if (!dst)
        return -1;
    QMutexLocker lock(&last_frame_mutex);
    if (!last_frame || !last_frame->buf[0])
        return -1;
    return av_frame_ref(dst, last_frame.get());
}

void new_display_thread::store_last_frame(const AVFrame* src)
{
    if (!src || !src->data[0])
        return;
    QMutexLocker lock(&last_frame_mutex);
    // Once the destructor has reset last_frame, nothing more is stored.
    if (!last_frame)
        return;
    // The old reference goes first; if the new one fails, the frame is left empty rather than half
    // filled.
    av_frame_unref(last_frame.get());
    if (av_frame_ref(last_frame.get(), src) < 0)
        av_frame_unref(last_frame.get());
}

void new_display_thread::set_scaler_flags(int flags)
{
    // -1 is ignored, so once set, the flags cannot return to the spline default through this call.
    if (flags != -1)
        scaler_flags = flags;
}

// ---------------------------------------------------------------------------------
// Canvas-side slots

void new_display_thread::security_unlock_display()
{
    display_unlocked = true;
}

// The canvas's acknowledgement of a painted picture: unlocks the display and takes one off
// inflight, never leaving it below 0.
void new_display_thread::get_duration(qlonglong)
{
    display_unlocked = true;
    int before = inflight.fetch_sub(1);
    if (before <= 0)
        inflight = 0;
}

void new_display_thread::get_replay_frame_displayed()
{
    // Runs inside the canvas's paint: the hold before the next pass is the loop's, so
    // that the GUI thread does not sleep here.
    if (!replay_wait)
        return;
    display_log().info(QStringLiteral("unwait threads :: replay painted"));
    clear_replay_wait();
}

// Sleeps at least once, even for max_tries 0, then up to max_tries × 100 ms in all, and always
// leaves replay_wait cleared.
void new_display_thread::wait_replay_displayed(int max_tries)
{
    replay_wait = true;
    int tries = 0;
    do {
        QThread::msleep(100);
        ++tries;
    } while (replay_wait && tries < max_tries);
    replay_wait = false;
}

// Returns only once another thread clears replay_wait.
void new_display_thread::wait_replay_displayed_forever()
{
    replay_wait = true;
    while (replay_wait)
        QThread::msleep(100);
}

// This slot and the ones below relay the parser's signals unchanged.
void new_display_thread::get_streamparser_codecSize(int width, int height)
{
    emit set_codec_size(width, height);
}

void new_display_thread::get_streamparser_displayError(QString error_overlay, QString error_message,
                                                       bool is_opacity)
{
    emit send_displayError(error_overlay, error_message, is_opacity);
}

void new_display_thread::get_streamparser_speed(double speed)
{
    emit send_streamparser_speed(speed);
}

void new_display_thread::get_streamparser_scaler_dewrap(int width, int height)
{
    emit send_streamparser_scaler_dewrap(width, height);
}

void new_display_thread::get_streamparser_stop_buffering()
{
    emit send_streamparser_stop_buffering();
}

// Replay-type requests, playback or zrstreammptvideo, are never paused on hide; hidden still keeps
// send_frame and take_picture from showing anything.
void new_display_thread::get_display_hidden(bool p)
{
    hidden = p;
    bool replay = false;
    if (parser) {
        const QString request = parser->request();
        replay = request.contains(QLatin1String("playback")) ||
                 request.contains(QLatin1String("zrstreammptvideo"));
    }
    const bool wish = replay ? false : p;
    display_log().info(QStringLiteral("Display is hidden :: pause %1").arg(wish ? 1 : 0));
    if (wish)
        set_pause();
}

void new_display_thread::get_display_show()
{
    display_log().info(QStringLiteral("Display is visible"));
    hidden = false;
    // A replay was not paused on hide, so nothing is restarted.
    if (parser && is_replay_request(parser->request()))
        return;
    // Buffered, the thread's run starts the parser, and QThread::start does nothing if the thread
    // is still running. Unbuffered, the parser is started directly.
    if (buffer_ms > 0)
        start();
    else
        start_stream_parser();
}

void new_display_thread::set_pause()
{
    display_log().info(QStringLiteral("set_pause"));
    // pause ends the buffered loop on its next check; start_stream_parser clears it.
    pause = true;
    if (parser)
        parser->threadPause();
}

QString new_display_thread::status_text() const
{
    const bool scaler_ready = m_scaler && m_scaler->is_ready();
    return QStringLiteral("buf=%1/%2 plugin=%3x%4 scaler=%5x%6->%7x%8 netfps=%9 errs=%10 hidden=%11")
               .arg(queued_frames())
               .arg(max_list_size.load())
               .arg(box_width.load())
               .arg(box_height.load())
               .arg(scaler_ready ? m_scaler->source_width() : -1)
               .arg(scaler_ready ? m_scaler->source_height() : -1)
               .arg(scaler_ready ? m_scaler->target_width() : -1)
               .arg(scaler_ready ? m_scaler->target_height() : -1)
               .arg(QString::number(fps.load(), 'f', 1))
               .arg(send_errors.load())
               .arg(hidden ? 1 : 0) +
           (parser ? QStringLiteral(" parser{") + parser->status_text() + u'}'
                   : QStringLiteral(" parser=null"));
}

// ---------------------------------------------------------------------------------
// Stream parser

QString restarted_replay_request(const QString& request, const QString& shown)
{
    // Only the last part containing starttime is replaced, with starttime= followed by the shown
    // time's digits down to the second. "yyyy-MM-dd HH:mm:ss.zzz" becomes yyyyMMddHHmmss, with the
    // milliseconds dropped. Returns empty when the request has no such part or the time does not
    // parse.
    const QStringList parts = request.split(u'&');
    QString part;
    for (const QString& p : parts)
        if (p.contains(QLatin1String("starttime")))
            part = p;
    if (part.isEmpty())
        return QString();
    const QString start = QDateTime::fromString(shown, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                              .toString(QStringLiteral("yyyyMMddHHmmss"));
    if (start.isEmpty())
        return QString();
    QString out = request;
    // replace changes every occurrence of that part's text.
    out.replace(part, QStringLiteral("starttime=") + start);
    return out;
}

void new_display_thread::init_stream_parser(QString scheme, QString host, QString port, QString fourth,
                                            QString request, bool only_object_frames, QString codec,
                                            bool loop, QString proxy_host, QString proxy_port,
                                            bool proxy_enabled, QString token)
{
    display_log().info(QStringLiteral("init stream parser :: create stream parser"));
    // The old parser is disconnected first, so none of its late signals reach this object. It is
    // then stopped and waited for up to about 2 s, with its transfer forced to stop after 10
    // tries.
    if (parser) {
        display_log().warn(
            QStringLiteral("init stream parser :: existing parser detected, tearing down to avoid DPB leak"));
        disconnect(parser, nullptr, this, nullptr);
        ZRStreamParser* old = parser;
        if (old->isRunning()) {
            old->threadStop(true);
            for (int attempt = 0; old->isRunning() && attempt < 20; ++attempt) {
                if (attempt > 10)
                    old->force_libcurl_stop();
                old->wait(100);
            }
        }
        QMutexLocker lock(&parser_mutex);
        if (old->isRunning()) {
            display_log().error(
                QStringLiteral("init stream parser :: previous parser thread stuck, using deleteLater"));
            old->Destroy();
            old->self_delete();
        } else {
            delete old;
        }
        parser = nullptr;
    }

    auto* created =
        new ZRStreamParser(scheme, host, port, fourth, request, only_object_frames, codec, loop, this);
    created->set_proxy(proxy_host, proxy_port, proxy_enabled);
    created->log_id = name.toStdString();
    created->set_video_quality(scaler_flags);
    created->set_token(token);
    connect(created, &ZRStreamParser::send_status_message, this, &new_display_thread::send_status_message);
    // Queued even from this thread: Destroy, called here, emits it, and its handler
    // deletes the parser, which must not happen inside the parser's own call.
    connect(created, &ZRStreamParser::can_delete, this, &new_display_thread::delete_stream_parser,
            Qt::QueuedConnection);
    connect(created, &ZRStreamParser::set_restart, this, &new_display_thread::start_stream_parser);
    connect(created, &ZRStreamParser::stop_display_thread, this, &new_display_thread::set_stop);
    display_log().info(QStringLiteral("init stream parser :: codec value ") + codec);
    // Buffered, the parser works directly on this object's frame_queue and queue_mutex.
    if (buffer_ms > 0) {
        created->set_buffering(true);
        created->set_frame_queue(&frame_queue);
        created->queue_mutex = &queue_mutex;
    } else {
        // Without a queue the pictures come through take_picture, so that an
        // unbuffered display shows them.
        created->set_picture_sink(this);
    }
    // Published under parser_mutex, and parser_deleted is cleared for the new parser.
    QMutexLocker lock(&parser_mutex);
    parser = created;
    parser_deleted = false;
}

void new_display_thread::start_stream_parser()
{
    display_log().info(QStringLiteral("start stream parser"));
    if (stop) {
        display_log().warn(QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }
    // Timestamps are read under ts_mutex before parser_mutex is taken, so this method never holds
    // both locks at once.
    QString key_ts, shown_ts;
    {
        QMutexLocker ts_lock(&ts_mutex);
        key_ts = last_key_ts;
        shown_ts = last_ts;
    }
    // run() comes here on the display thread while the GUI thread may delete or replace
    // the parser (its can_delete, a new source): the parser is only used under
    // parser_mutex, and looked at afresh after every wait.
    QMutexLocker lock(&parser_mutex);
    if (!parser) {
        display_log().warn(QStringLiteral("start stream parser :: no stream parser, nothing started"));
        return;
    }
    pause = false;
    display_unlocked = true;
    const qint64 now = now_ms();
    // The watchdog times move to now, so a restart is not judged stale at once; each stays off if
    // it was 0.
    if (last_pts_progress > 0)
        last_pts_progress = now;
    if (last_real_image > 0)
        last_real_image = now;

    // The earlier run is waited for in slices, the lock given back between them, so
    // that the GUI thread is never held for the whole wait.
    QElapsedTimer waited;
    waited.start();
    // Up to 3 s in 20 ms slices.
    while (parser && parser->isRunning() && waited.elapsed() < kParserEndWaitMs) {
        parser->wait(kParserWaitSliceMs);
        lock.unlock();
        lock.relock();
    }
    if (!parser) {
        display_log().warn(QStringLiteral("start stream parser :: no stream parser, nothing started"));
        return;
    }
    if (parser->isRunning()) {
        display_log().error(
            QStringLiteral("start stream parser :: parser toujours actif apres 3000ms, relance abandonnee"));
        return;
    }
    if (stop) {
        display_log().warn(QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }

    // Rewritten once the earlier run has ended: its thread reads the request.
    const QString request = parser->request();
    // A replay restarts at the last keyframe's timestamp, or else at the last shown one. With
    // neither, or a request that cannot be rewritten, it restarts unchanged.
    if (is_replay_request(request)) {
        QString taken = key_ts;
        if (taken.isEmpty() && !shown_ts.isEmpty()) {
            taken = shown_ts;
            display_log().warn(
                QStringLiteral("start stream parser :: in playback with timestamp, but not a keyframe"));
        } else {
            display_log().info(
                QStringLiteral("start stream parser :: in playback with keyframe timestamp :: ") + taken);
        }
        if (!taken.isEmpty()) {
            const QString rewritten = restarted_replay_request(request, taken);
            if (!rewritten.isEmpty())
                parser->set_request(rewritten);
        }
    }
    parser->start();
}

void new_display_thread::set_stop_and_restart_parser()
{
    display_log().info(QStringLiteral("set stop and restart parser"));
    // Clears the pacing anchor and the error and image watchdogs, so the restarted stream buffers
    // afresh.
    anchor_pts = -1;
    buffering_end_pending = true;
    last_real_image = 0;
    send_errors = 0;
    QMutexLocker lock(&parser_mutex);
    if (!parser)
        return;
    if (parser->isRunning()) {
        // A running parser is only flagged. A stopped one is restarted through a queued call on
        // this object's thread, made by name, so recover_stream_parser must be known to the
        // meta-object system.
        parser->set_stream_error(true);
    } else {
        display_log().warn(QStringLiteral("set stop and restart parser :: parser arrete, relance directe"));
        QMetaObject::invokeMethod(this, "recover_stream_parser", Qt::QueuedConnection);
    }
}

void new_display_thread::recover_stream_parser()
{
    // Checked again because the parser may have been replaced, deleted or restarted before the
    // queued call ran.
    if (stop || !parser)
        return;
    if (parser->isRunning()) {
        display_log().info(QStringLiteral("recover stream parser :: parser deja relance, rien a faire"));
        return;
    }
    start_stream_parser();
}

void new_display_thread::delete_stream_parser()
{
    display_log().info(QStringLiteral("delete stream parser"));
    // Reached through the queued can_delete.
    if (parser) {
        // can_delete is mostly the last thing a parser's run does: give the thread the
        // moment it needs to end rather than leave the parser behind.
        if (parser->isRunning())
            parser->wait(500);
        QMutexLocker lock(&parser_mutex);
        if (!parser->isRunning()) {
            parser_deleted = true;
            delete parser;
            parser = nullptr;
        } else {
            display_log().warn(
                QStringLiteral("delete stream parser :: stream parser is running, could not delete"));
            parser->threadStop(true);
            parser->self_delete();
            // It deletes itself when its transfer ends: no longer ours to use or delete.
            disconnect(parser, nullptr, this, nullptr);
            parser->Destroy();
            parser = nullptr;
        }
    }
    // Unless paused, the display object schedules its own deletion too.
    if (!pause) {
        display_log().info(QStringLiteral("delete stream parser :: self async delete"));
        deleteLater();
    }
}

void new_display_thread::set_stop()
{
    display_log().info(QStringLiteral("set stop"));
    stop = true;
    // A running parser is told to stop; an idle one is destroyed, whose can_delete leads to
    // delete_stream_parser.
    if (parser && parser->isRunning()) {
        display_log().info(QStringLiteral("set stop :: stream parser is running. Set Stop"));
        parser->threadStop(true);
    } else if (parser) {
        display_log().info(QStringLiteral("set stop :: stream parser is not running. Send delete"));
        parser->Destroy();
    }
    // Unbuffered, the object schedules its own deletion here; buffered, delete_stream_parser does
    // it.
    if (buffer_ms == 0) {
        display_log().info(QStringLiteral("set stop :: self async delete"));
        deleteLater();
    }
}
