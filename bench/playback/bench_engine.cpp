// Playback engine figures on generated recordings: seek latency beside libavformat's own
// seek in the same process, GUI-thread time per frame at 1080p (one tick alone, and the
// program's whole path: play at 1x into a canvas in a styled parent, wired as the main
// window wires it, with its copy and paint), steps and backward play
// at 1080p for GOPs of 25 and 50, the largest gap between two pictures across a file
// boundary with the prefetch ready, the speed of play over its label for every rate on
// key frames 1 s and 2 s apart, and the real duration of a 60-second file at rate 1.
// A figure drawn from too few pictures or samples (a rate's fit over fewer than three
// pictures, a step kind with fewer than ten steps) prints "n/a" with the count.
//
// Both comparisons with a peer run in rounds that alternate which side goes first.
//
//   bench_engine --help   (its usage)
//
// Offscreen unless QT_QPA_PLATFORM says otherwise (xvfb-run with QT_QPA_PLATFORM=xcb).

#include "benchfigures.h"
#include "canvas.h"
#include "groupdecoder.h"
#include "linefit.h"
#include "samplegenerator.h"
#include "styledcanvas.h"
#include "testsupport.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

#include "ffmpegptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointF>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// The day's data files, as the controller lists them.
QList<QFileInfo> infos(const QStringList& tables)
{
    QList<QFileInfo> out;
    for (const QString& p : tables)
        out << QFileInfo(QString(p).replace(QStringLiteral(".zrseek"), QStringLiteral(".zrvideo")));
    return out;
}

// Counts the hand-overs with their time (ns since start); each picture goes at once.
struct Sink
{
    QElapsedTimer clock;
    QList<qint64> at;
    explicit Sink(ZRStreamReadAndControl& engine)
    {
        clock.start();
        QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, &engine,
                         [this](const DisplayPicture&) { at << clock.nsecsElapsed(); });
    }
};

// The GUI thread sleeps between events, as the program's own does while the user looks
// at a picture: a thread polling here would take a core from the decoder's threads.
void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until the sink has more than `before` pictures or five seconds from `since` have gone;
// the time of a picture is the sink's, taken as it arrives.
bool wait_for_picture(const Sink& sink, ZRStreamReadAndControl& engine, qsizetype before,
                      const QElapsedTimer& since)
{
    QEventLoop loop;
    // Queued: the sink's own slot, connected first, has run when the loop ends.
    QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(std::max<qint64>(0, 5000 - since.elapsed()), &loop, &QEventLoop::quit);
    if (sink.at.size() == before)
        loop.exec();
    return sink.at.size() > before;
}

// Media time over wall time, fitted over the pictures shown, divided by the label; a fit
// needs at least three pictures.
QString speed_over_label(const QList<QPointF>& points, double rate)
{
    return zrbench::figure(zrtest::fitted_slope(points) / rate, points.size(), 3, "pictures") +
           (points.size() >= 3 ? QStringLiteral(" (%1 pictures)").arg(points.size()) : QString());
}

QString generate(const QString& dir, const QStringList& options)
{
    const QString folder = zrtest::generate_sample(dir, options);
    if (folder.isEmpty())
        std::fprintf(stderr, "sample generation failed\n");
    return folder;
}

// Opens the file once, then for each time seeks back to the key frame there, decodes it
// and converts it to BGRA; returns the milliseconds of each, sorted.
QList<double> libavformat_seek(const QString& path, const QList<double>& seconds)
{
    QList<double> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return out;
    const ff::InputFormatPtr owner(format);
    if (avformat_find_stream_info(format, nullptr) < 0)
        return out;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return out;
    AVStream* video = format->streams[stream];
    ff::CodecContextPtr codec(avcodec_alloc_context3(avcodec_find_decoder(video->codecpar->codec_id)));
    avcodec_parameters_to_context(codec.get(), video->codecpar);
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), codec->codec, nullptr) < 0)
        return out;
    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr picture(av_frame_alloc());
    ff::FramePtr bgra(av_frame_alloc());
    ff::SwsPtr sws;
    for (const double s : seconds) {
        QElapsedTimer timer;
        timer.start();
        const int64_t ts = av_rescale_q(int64_t(s * 1000 + 0.5), {1, 1000}, video->time_base);
        if (av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            continue;
        avcodec_flush_buffers(codec.get());
        bool got = false;
        while (!got && av_read_frame(format, packet.get()) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) >= 0)
                got = avcodec_receive_frame(codec.get(), picture.get()) >= 0;
            av_packet_unref(packet.get());
        }
        if (!got)
            continue;
        // The engine's scaler flags for pictures kept at their source size.
        sws.reset(sws_getCachedContext(sws.release(), picture->width, picture->height,
                                       AVPixelFormat(picture->format), picture->width, picture->height,
                                       AV_PIX_FMT_BGRA, SWS_SPLINE, nullptr, nullptr, nullptr));
        bgra->format = AV_PIX_FMT_BGRA;
        bgra->width = picture->width;
        bgra->height = picture->height;
        if (!bgra->data[0])
            av_frame_get_buffer(bgra.get(), 0);
        sws_scale(sws.get(), picture->data, picture->linesize, 0, picture->height, bgra->data,
                  bgra->linesize);
        out << timer.nsecsElapsed() / 1e6;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One round of ours: a fresh engine seeks to each time; the figure of a seek is from the
// call to the picture's hand-over. landed receives the seconds from the file's start of
// each key frame shown.
struct SeekRound
{
    QList<double> ours;
    QList<double> held; // the call's own time: the window waits that long
    QList<double> landed;
};

SeekRound engine_seeks(const QStringList& tables)
{
    SeekRound round;
    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return round;
    const qint64 start_ms = ZRSeekTable::timestamp_to_ms(engine.frame_at(0).timestamp());
    // The picture may come from the engine's worker: the event loop sleeps until an
    // event comes (a timer wakes it at least every 10 ms).
    QTimer wake;
    wake.start(10);
    // Worst case: the time just before a key frame (GOP 50 at 25 fps: key frames every
    // 2 s), so the search runs over the most entries before landing.
    for (int s = 3; s < 58; s += 4) {
        const QString t = QStringLiteral("20240315100%1").arg(s, 3, 10, QChar(u'0'));
        const int before = int(sink.at.size());
        QElapsedTimer timer;
        timer.start();
        engine.set_read_timestamp(t);
        round.held << timer.nsecsElapsed() / 1e6;
        while (sink.at.size() == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (sink.at.size() > before) {
            round.ours << (sink.at.at(before) - sink.clock.nsecsElapsed() + timer.nsecsElapsed()) / 1e6;
            round.landed << (ZRSeekTable::timestamp_to_ms(
                                 engine.frame_at(engine.get_read_index() - 1).timestamp()) -
                             start_ms) /
                                1e3;
        }
        wait_ms(20);
    }
    return round;
}

void seek_and_steady(const QStringList& tables, int rounds)
{
    // The peer: libavformat's own seek in a Matroska remux of the same packets, then the
    // decode and BGRA conversion of the same key frame, in this process on one thread.
    const QString data = infos(tables).first().absoluteFilePath();
    const QString mkv = QFileInfo(tables.first()).absolutePath() + QStringLiteral("/remux.mkv");
    const auto remux = zrtest::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "h264", "-framerate",
                                                              "25", "-i", data, "-c", "copy", mkv});
    // Rounds alternate which side goes first; the peer seeks to the key frames ours landed
    // on, so ours leads the first round.
    QList<double> ours, held, peer, ratio;
    QList<double> landed;
    for (int round = 0; round < rounds; ++round) {
        QList<double> mine, theirs;
        for (const bool oursNow : round % 2 ? QList<bool>{false, true} : QList<bool>{true, false}) {
            if (oursNow) {
                const SeekRound r = engine_seeks(tables);
                mine = r.ours;
                held << r.held;
                if (landed.isEmpty())
                    landed = r.landed;
            } else if (remux.exit_code == 0) {
                theirs = libavformat_seek(mkv, landed);
            }
        }
        ours << mine;
        peer << theirs;
        if (!mine.isEmpty() && !theirs.isEmpty())
            ratio << zrbench::spread(mine).median / zrbench::spread(theirs).median;
    }
    std::printf(
        "seek latency (set_read_timestamp to hand-over), 1080p GOP 50, %d rounds alternating which side goes "
        "first: %s ms over %lld seeks; the call holds the GUI thread %s ms\n",
        rounds, qPrintable(zrbench::spread_text(ours, "%.2f")), qlonglong(ours.size()),
        qPrintable(zrbench::spread_text(held, "%.2f")));
    if (remux.exit_code == 0) {
        std::printf(
            "libavformat seek + decode + BGRA of the same key frames (Matroska remux, in-process, one "
            "thread): %s ms over %lld seeks\n",
            qPrintable(zrbench::spread_text(peer, "%.2f")), qlonglong(peer.size()));
        std::printf("ours over libavformat, median over median per round: %s\n",
                    qPrintable(zrbench::spread_text(ratio, "%.2f")));
    }

    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return;
    // GUI-thread time of one tick (read, decode, BGRA, hand-over) at 1080p.
    engine.set_read_timestamp(QStringLiteral("20240315100010"));
    QList<double> ticks;
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer timer;
        timer.start();
        engine.read_and_display_next_frame(false);
        ticks << timer.nsecsElapsed() / 1e6;
    }
    std::sort(ticks.begin(), ticks.end());
    double sum = 0;
    for (double v : ticks)
        sum += v;
    std::printf("GUI-thread time per frame at 1080p: mean %.2f ms, 95th percentile %.2f ms, worst %.2f ms "
                "(goal under 15 ms)\n",
                sum / ticks.size(), ticks.at(ticks.size() * 95 / 100), ticks.last());
}

// The largest gap between two turns of the event loop while it runs for a time: a
// timer asks for a turn every millisecond.
struct StallWatch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    qint64 worst_at = 0; // when the worst stall ended, ns since the watch started
    StallWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (now - last > worst) {
                worst = now - last;
                worst_at = now;
            }
            last = now;
        });
        clock.start();
        timer.start(1);
    }
};

// CPU time of the calling thread, ns: the GUI thread's own work, whatever the load.
qint64 thread_cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The program's path at 1x: the engine plays into a canvas inside a styled parent,
// picture and release queued as the main window wires them, so the GUI thread's time
// per picture holds the tick, the hand-over, the canvas's copy and its paint. The
// stall watch's own turns are counted in; its timer costs microseconds a turn.
void program_path(const QStringList& tables, QSize canvas_size, int seconds)
{
    ZRStreamReadAndControl engine;
    std::unique_ptr<Sink> sink;
    zrbench::StyledCanvas styled;
    Canvas* canvas = styled.canvas;
    if (canvas_size.isEmpty()) {
        sink = std::make_unique<Sink>(engine);
    } else {
        styled.show(canvas_size);
        QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, canvas, &Canvas::displayPicture,
                         Qt::QueuedConnection);
    }
    qint64 shown = 0;
    QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, &engine,
                     [&shown](const DisplayPicture&) { ++shown; });
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return;
    // Two runs from the same place: the GUI thread's CPU time alone, then the event
    // loop's worst stall, whose watch wakes the thread every millisecond and would
    // count in the first figure.
    qint64 cpu = 0;
    qint64 counted = 0;
    qint64 worst_stall = 0;
    qint64 worst_stall_at = 0;
    for (const bool watch : {false, true}) {
        engine.set_index(250);
        wait_ms(200);
        shown = 0;
        std::unique_ptr<StallWatch> stalls(watch ? new StallWatch : nullptr);
        const qint64 cpu_before = thread_cpu_ns();
        engine.read_forward();
        wait_ms(seconds * 1000);
        engine.pause_read();
        if (watch) {
            worst_stall = stalls->worst;
            worst_stall_at = stalls->worst_at;
        } else {
            cpu = thread_cpu_ns() - cpu_before;
            counted = shown;
        }
        wait_ms(100);
    }
    const QString where = canvas_size.isEmpty()
                              ? QStringLiteral("engine alone (tick and hand-over)")
                              : QStringLiteral("whole path into a %1x%2 canvas in a styled parent")
                                    .arg(canvas_size.width())
                                    .arg(canvas_size.height());
    std::printf(
        "GUI-thread time per 1080p picture at 1x, %s: %s ms CPU mean over %lld pictures in %d s; "
        "worst event-loop stall %.1f ms, ending %.0f ms into play (goal under 3 ms, no stall over 16 ms)\n",
        qPrintable(where),
        qPrintable(zrbench::figure(counted ? cpu / 1e6 / counted : 0.0, counted, 1, "pictures", "%.2f")),
        counted, seconds, worst_stall / 1e6, worst_stall_at / 1e6);
}

// Steps and backward play at 1080p: steps back through ten groups, then forward through
// ten, each step clicked 40 ms after the one before has shown its picture (the event
// loop runs meanwhile, as between a user's clicks), so that each kind of step (inside a
// decoded group, or into a group, back or forward) counts at least ten; then -1x from a
// key frame:
// media time over wall time and the event loop's worst stall. A step's figure is the
// time from the click to its picture; the GUI thread's own part is the click's call.
void backward(const QStringList& tables, int gop, int seconds)
{
    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return;
    // The seek's picture comes from the worker: the steps start once it is shown.
    engine.set_index(1000);
    for (int i = 0; i < 500 && sink.at.isEmpty(); ++i)
        wait_ms(10);
    wait_ms(200);
    struct Steps
    {
        QList<double> inside;   // onto a picture of a group decoded before
        QList<double> entering; // the first step into a group
        double blocked = 0;     // the longest call
    };
    const auto step = [&](bool back, Steps& steps) {
        const qsizetype before = sink.at.size();
        QElapsedTimer timer;
        timer.start();
        if (back)
            engine.read_and_display_previous_frame(true);
        else
            engine.read_and_display_next_frame(true);
        steps.blocked = qMax(steps.blocked, timer.nsecsElapsed() / 1e6);
        // The picture's time is the sink's, taken as it arrived.
        const double ms =
            wait_for_picture(sink, engine, before, timer)
                ? (sink.at.at(before) - sink.clock.nsecsElapsed()) / 1e6 + timer.nsecsElapsed() / 1e6
                : 5000.0;
        // A step back onto a group's last picture, or forward onto its key frame, enters it.
        const int shown = engine.get_last_index();
        ((back ? shown % gop == gop - 1 : shown % gop == 0) ? steps.entering : steps.inside) << ms;
        wait_ms(40);
    };
    Steps back;
    Steps forward;
    const int groups = 10;
    const qint64 decoded_before = engine.decoded_pictures();
    for (int i = 0; i < groups * gop; ++i)
        step(true, back);
    for (int i = 0; i < groups * gop; ++i)
        step(false, forward);
    const auto steps = [](const QList<double>& v) {
        if (v.size() < 10)
            return QStringLiteral("n/a (%1 steps)").arg(v.size());
        return zrbench::spread_text(v, "%.2f") + QStringLiteral(" ms over %1 steps").arg(v.size());
    };
    std::printf("GOP %d, 1080p, click to picture (goal under 10 ms):\n"
                "  step back inside a decoded group:    %s\n"
                "  step back into a group:              %s\n"
                "  step forward inside a group:         %s\n"
                "  step forward into a group:           %s\n"
                "  longest call %.2f ms back, %.2f ms forward; %.2f decodes per step\n",
                gop, qPrintable(steps(back.inside)), qPrintable(steps(back.entering)),
                qPrintable(steps(forward.inside)), qPrintable(steps(forward.entering)), back.blocked,
                forward.blocked, double(engine.decoded_pictures() - decoded_before) / (2 * groups * gop));

    // -1x from a key frame, fitted like the rates below.
    QElapsedTimer wall;
    QList<QPointF> points;
    QObject::connect(
        &engine, &ZRStreamReadAndControl::set_display_frame, &engine, [&](const DisplayPicture& p) {
            const QDateTime t = QDateTime::fromString(p.timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            points << QPointF(wall.nsecsElapsed() / 1e9, t.toMSecsSinceEpoch() / 1e3);
        });
    engine.set_index(1000);
    for (int i = 0; i < 500 && points.isEmpty(); ++i)
        wait_ms(10);
    points.clear();
    StallWatch stalls;
    wall.start();
    engine.change_rate(-1);
    wait_ms(seconds * 1000);
    engine.pause_read();
    std::printf(
        "GOP %d, 1080p: -1x media time over wall time %s in %d s (goal at least 0.98); worst event-loop "
        "stall %.1f ms\n",
        gop, qPrintable(speed_over_label(points, -1)), seconds, stalls.worst / 1e6);
}

// The 95th percentile of a kind of step, by the nearest rank.
double p95(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v.at(qMin(v.size() - 1, qsizetype((v.size() * 95 + 99) / 100) - 1));
}

// The packets of the group before each key frame, read once before anything is timed.
std::vector<QList<QByteArray>> groups_before(const ZRStreamReadAndControl& engine, const QList<int>& keys,
                                             int gop)
{
    std::vector<QList<QByteArray>> groups;
    for (const int key : keys) {
        QList<QByteArray> packets;
        for (int i = std::max(0, key - gop); i < key; ++i) {
            const ZRFrame entry = engine.frame_at(i);
            QFile file(entry.data_file());
            if (!file.open(QIODevice::ReadOnly) || !file.seek(entry.offset()))
                return {};
            packets << file.read(entry.size());
        }
        groups.push_back(packets);
    }
    return groups;
}

// The peer of the first step back after a seek: libavcodec alone, with the frame threads
// the engine's group decoder has, decoding the same groups from packets already in
// memory and keeping every picture, as the engine keeps them. Either after the pause a
// user's seek follows (the machine's processors idle meanwhile) or back to back.
class LibraryGroupDecoder
{
public:
    LibraryGroupDecoder(int gop, bool pause) : m_gop(gop), m_pause(pause) {}

    // Milliseconds of each group's decode, appended; false with the reason in error().
    bool decode(const std::vector<QList<QByteArray>>& groups, QList<double>* samples)
    {
        for (const QList<QByteArray>& packets : groups) {
            if (!m_context) {
                const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
                m_context.reset(avcodec_alloc_context3(codec));
                m_context->thread_count = GroupDecoder::thread_count();
                m_context->thread_type = FF_THREAD_FRAME;
                if (avcodec_open2(m_context.get(), codec, nullptr) < 0)
                    return fail(QStringLiteral("n/a (decoder)"));
            }
            if (m_pause)
                wait_ms(200);
            std::vector<ff::FramePtr> kept;
            ff::FramePtr frame = ff::make_frame();
            const auto receive = [&] {
                while (avcodec_receive_frame(m_context.get(), frame.get()) >= 0) {
                    kept.push_back(ff::make_frame());
                    av_frame_move_ref(kept.back().get(), frame.get());
                }
            };
            QElapsedTimer timer;
            timer.start();
            avcodec_flush_buffers(m_context.get());
            for (const QByteArray& bytes : packets) {
                ff::PacketPtr packet = ff::make_packet();
                if (av_new_packet(packet.get(), int(bytes.size())) < 0)
                    return fail(QStringLiteral("n/a (packet)"));
                std::memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
                int rc = avcodec_send_packet(m_context.get(), packet.get());
                while (rc == AVERROR(EAGAIN)) {
                    receive();
                    rc = avcodec_send_packet(m_context.get(), packet.get());
                }
                receive();
            }
            avcodec_send_packet(m_context.get(), nullptr);
            receive();
            *samples << timer.nsecsElapsed() / 1e6;
            if (int(kept.size()) != m_gop)
                return fail(QStringLiteral("n/a (%1 of %2 pictures)").arg(kept.size()).arg(m_gop));
            m_previous = std::move(kept);
        }
        return true;
    }
    const QString& error() const { return m_error; }

private:
    bool fail(const QString& why)
    {
        m_error = why;
        return false;
    }

    int m_gop;
    bool m_pause;
    ff::CodecContextPtr m_context;
    std::vector<ff::FramePtr> m_previous;
    QString m_error;
};

QString group_figure(const QList<double>& samples, const QString& error)
{
    if (!error.isEmpty())
        return error;
    if (samples.size() < 10)
        return QStringLiteral("n/a (%1 groups)").arg(samples.size());
    return zrbench::spread_text(zrbench::spread(samples), "%.2f") + QStringLiteral(" ms");
}

// Steps as a user takes them: after each of twelve seeks to key frames spread over the
// file, one step at once (back after one seek, forward after the next), then, from a
// seek shown a moment before, three steps back and four forward five a second, which
// enter the group before and come back into the sought one. A step's figure is the time
// from the click to its picture. The twelve go in rounds, each beside libavcodec alone
// decoding the same groups, the side going first alternating from round to round.
void human_steps(const QStringList& tables, int gop, int rounds)
{
    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return;
    const auto until_shown = [&](qsizetype before, const QElapsedTimer& timer) {
        return wait_for_picture(sink, engine, before, timer);
    };
    const auto seek = [&](int index) {
        const qsizetype before = sink.at.size();
        QElapsedTimer timer;
        timer.start();
        engine.set_index(index);
        return until_shown(before, timer);
    };
    const auto step = [&](bool back) {
        const qsizetype before = sink.at.size();
        QElapsedTimer timer;
        timer.start();
        if (back)
            engine.read_and_display_previous_frame(true);
        else
            engine.read_and_display_next_frame(true);
        return until_shown(before, timer)
                   ? (sink.at.at(before) - sink.clock.nsecsElapsed()) / 1e6 + timer.nsecsElapsed() / 1e6
                   : 5000.0;
    };
    QList<double> back_after_seek, forward_after_seek, back_entering, back_inside, forward_inside,
        forward_entering;
    const int count = engine.frame_count();
    QList<int> keys;
    for (int i = 0; i < 12; ++i) {
        // Key frames from the second group on, never the same twice in a row.
        keys << gop * (1 + (i * 7) % qMax(1, count / gop - 2));
    }
    const std::vector<QList<QByteArray>> groups = groups_before(engine, keys, gop);
    const auto ours = [&](int key, QList<double>& first_back) {
        if (!seek(key))
            return;
        const double back = step(true);
        back_after_seek << back;
        first_back << back;
        if (!seek(key + gop))
            return;
        forward_after_seek << step(false);
        if (!seek(key))
            return;
        wait_ms(200);
        for (int k = 0; k < 3; ++k) {
            (k == 0 ? back_entering : back_inside) << step(true);
            wait_ms(200);
        }
        for (int k = 0; k < 4; ++k) {
            (k == 2 ? forward_entering : forward_inside) << step(false);
            wait_ms(200);
        }
    };
    LibraryGroupDecoder paused(gop, true);
    LibraryGroupDecoder back_to_back(gop, false);
    QList<double> library_paused, library_back_to_back, ratio;
    bool library_ok = !groups.empty();
    for (int round = 0; round < rounds; ++round) {
        const qsizetype from = keys.size() * round / rounds;
        const qsizetype to = keys.size() * (round + 1) / rounds;
        QList<double> mine, theirs;
        for (const bool oursNow : round % 2 ? QList<bool>{false, true} : QList<bool>{true, false}) {
            if (oursNow) {
                for (qsizetype k = from; k < to; ++k)
                    ours(keys.at(k), mine);
            } else if (library_ok) {
                const std::vector<QList<QByteArray>> part(groups.begin() + from, groups.begin() + to);
                library_ok = paused.decode(part, &theirs) && back_to_back.decode(part, &library_back_to_back);
                library_paused << theirs;
            }
        }
        if (!mine.isEmpty() && !theirs.isEmpty())
            ratio << zrbench::spread(mine).median / zrbench::spread(theirs).median;
    }
    const auto line = [](const char* what, const QList<double>& v) {
        if (v.size() < 10)
            std::printf("  %-40s n/a (%lld steps)\n", what, qlonglong(v.size()));
        else
            std::printf("  %-40s %s ms, p95 %.2f ms over %lld steps\n", what,
                        qPrintable(zrbench::spread_text(zrbench::spread(v), "%.2f")), p95(v),
                        qlonglong(v.size()));
    };
    std::printf("GOP %d, 1080p, steps at once after a seek and five a second, click to picture (goal p95 "
                "under 16 ms; the first step back after a seek under 60 ms), %d rounds alternating which of "
                "ours and libavcodec goes first:\n",
                gop, rounds);
    line("first step back right after a seek:", back_after_seek);
    const QString missing = groups.empty() ? QStringLiteral("n/a (unreadable packet)") : QString();
    std::printf("  %-40s %s\n", "  libavcodec alone, the group before:",
                qPrintable(group_figure(library_paused, missing.isEmpty() ? paused.error() : missing)));
    std::printf(
        "  %-40s %s\n", "  the same, groups back to back:",
        qPrintable(group_figure(library_back_to_back, missing.isEmpty() ? back_to_back.error() : missing)));
    std::printf("  %-40s %s\n", "  ours over libavcodec, per round:",
                qPrintable(library_ok
                               ? zrbench::spread_text(ratio, "%.2f") + QStringLiteral(" (median over median)")
                               : QStringLiteral("n/a")));
    line("first step forward right after a seek:", forward_after_seek);
    line("step back into the group before:", back_entering);
    line("step back inside a group:", back_inside);
    line("step forward inside a group:", forward_inside);
    line("step forward onto a key frame:", forward_entering);
}

void boundary(const QStringList& tables)
{
    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), infos(tables)))
        return;
    engine.set_read_timestamp(QStringLiteral("20240315100058"));
    for (int i = 0; i < 500 && !engine.next_prefetch_ready_for(QFileInfo(tables.at(1))); ++i)
        wait_ms(10);
    sink.at.clear();
    engine.read_forward();
    wait_ms(3000);
    engine.toggle_pause();
    qint64 worst = 0;
    for (int i = 1; i < sink.at.size(); ++i)
        worst = qMax(worst, sink.at.at(i) - sink.at.at(i - 1));
    std::printf(
        "file boundary with the prefetch ready: largest gap between hand-overs %s ms over %lld pictures "
        "(pictures 40 ms apart; goal at most two)\n",
        qPrintable(zrbench::figure(worst / 1e6, sink.at.size(), 2, "pictures", "%.1f")),
        qlonglong(sink.at.size()));
}

void real_minute(const QStringList& tables)
{
    ZRStreamReadAndControl engine;
    Sink sink(engine);
    if (!engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"),
                                          infos({tables.first()})))
        return;
    QElapsedTimer timer;
    timer.start();
    engine.read_forward();
    while (engine.has_timer() && timer.elapsed() < 120000)
        wait_ms(20);
    const double seconds = sink.at.size() < 2 ? 0.0 : (sink.at.last() - sink.at.first()) / 1e9;
    std::printf("60-second file at rate 1: played in %s s (%lld pictures 40 ms apart prescribe %.2f s)\n",
                qPrintable(zrbench::figure(seconds, sink.at.size(), 2, "pictures", "%.2f")),
                qlonglong(sink.at.size()), std::max(0.0, (sink.at.size() - 1) * 0.040));
}

// Speed over label for every rate: media time over wall time, fitted over the pictures
// handed over in a few seconds of play from the middle of three minutes (each picture
// is due when the clock reaches its time, so the points lie on the clock's line), with
// the number of pictures each rate showed.
void rates(const QStringList& tables, int gop, int seconds)
{
    std::printf("key frame every %d s:", gop / 25);
    for (const int rate : {-8, -4, -2, -1, 1, 2, 4, 8}) {
        ZRStreamReadAndControl engine;
        QElapsedTimer wall;
        wall.start();
        QList<QPointF> points;
        QObject::connect(
            &engine, &ZRStreamReadAndControl::set_display_frame, &engine, [&](const DisplayPicture& p) {
                const QDateTime t =
                    QDateTime::fromString(p.timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                points << QPointF(wall.nsecsElapsed() / 1e9, t.toMSecsSinceEpoch() / 1e3);
            });
        if (!engine.init_displayer_for_stream(QFileInfo(tables.at(1)), QStringLiteral("1"), infos(tables)))
            return;
        engine.set_read_timestamp(QStringLiteral("20240315100130"));
        wait_ms(200); // the prefetches settle
        points.clear();
        engine.change_rate(rate);
        wait_ms(seconds * 1000);
        engine.pause_read();
        std::printf("  %+dx %s", rate, qPrintable(speed_over_label(points, rate)));
    }
    std::printf("  (speed over label; goal within 0.02 of 1)\n");
}

} // namespace

const char kUsage[] =
    "usage: bench_engine [--quick] [--rounds N]\n"
    "       bench_engine --path-only | --steps-only | --human-steps [--rounds N]\n"
    "  --quick        leaves out the 60-second real-time run and plays shorter\n"
    "  --path-only    only the GUI-thread time of play at 1x\n"
    "  --steps-only   only steps and backward play\n"
    "  --human-steps  only steps at once after a seek and five a second, the first step back\n"
    "                 beside libavcodec decoding the same group\n"
    "  --rounds N     rounds of each comparison with a peer (the seek beside libavformat, the\n"
    "                 first step back beside libavcodec), the side going first alternating\n"
    "                 (4 by default)\n"
    "  Offscreen unless QT_QPA_PLATFORM says otherwise (xvfb-run with QT_QPA_PLATFORM=xcb).\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zrtest::isolate_home();
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qsizetype roundsAt = app.arguments().indexOf(QStringLiteral("--rounds"));
    const int rounds = roundsAt > 0 ? std::max(1, app.arguments().value(roundsAt + 1).toInt()) : 4;
    QTemporaryDir dir;
    const QString hd = generate(dir.path(), {"--cameras", "1", "--minutes", "1", "--size", "1920x1080",
                                             "--gop", "50", "--no-audio", "--seed", "21"});
    const QString hd25 = generate(dir.path(), {"--cameras", "1", "--minutes", "1", "--size", "1920x1080",
                                               "--gop", "25", "--no-audio", "--seed", "22"});
    const QString g25 = generate(dir.path(), {"--cameras", "1", "--minutes", "2", "--size", "640x360",
                                              "--gop", "25", "--no-audio", "--seed", "23"});
    if (hd.isEmpty() || hd25.isEmpty() || g25.isEmpty())
        return 1;
    if (app.arguments().contains(QStringLiteral("--path-only"))) {
        program_path(zrtest::seek_tables(hd), QSize(), 4);
        program_path(zrtest::seek_tables(hd), QSize(1920, 1080), 4);
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--human-steps"))) {
        human_steps(zrtest::seek_tables(hd25), 25, rounds);
        human_steps(zrtest::seek_tables(hd), 50, rounds);
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--steps-only"))) {
        human_steps(zrtest::seek_tables(hd25), 25, rounds);
        human_steps(zrtest::seek_tables(hd), 50, rounds);
        backward(zrtest::seek_tables(hd25), 25, 2);
        backward(zrtest::seek_tables(hd), 50, 2);
        return 0;
    }
    seek_and_steady(zrtest::seek_tables(hd), rounds);
    program_path(zrtest::seek_tables(hd), QSize(), quick ? 4 : 10);
    program_path(zrtest::seek_tables(hd), QSize(1920, 1080), quick ? 4 : 10);
    program_path(zrtest::seek_tables(hd), QSize(1250, 650), quick ? 4 : 10);
    human_steps(zrtest::seek_tables(hd25), 25, rounds);
    human_steps(zrtest::seek_tables(hd), 50, rounds);
    backward(zrtest::seek_tables(hd25), 25, quick ? 2 : 4);
    backward(zrtest::seek_tables(hd), 50, quick ? 2 : 4);
    boundary(zrtest::seek_tables(g25));
    const QString k1 = generate(dir.path(), {"--cameras", "1", "--minutes", "3", "--size", "640x360", "--gop",
                                             "25", "--no-audio", "--seed", "24"});
    const QString k2 = generate(dir.path(), {"--cameras", "1", "--minutes", "3", "--size", "640x360", "--gop",
                                             "50", "--no-audio", "--seed", "25"});
    if (k1.isEmpty() || k2.isEmpty())
        return 1;
    rates(zrtest::seek_tables(k1), 25, quick ? 2 : 4);
    rates(zrtest::seek_tables(k2), 50, quick ? 2 : 4);
    if (!quick)
        real_minute(zrtest::seek_tables(g25));
    return 0;
}
