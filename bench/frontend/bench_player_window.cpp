// The program's own frame cost: the main window (its two QML views and the canvas, as
// start-up builds it) plays a generated 1080p recording at 1x under an X server, and
// ffplay plays the same pictures on the same server beside it.
//
// One round of ours: the side panel opens the folder (its first camera chosen by the
// page itself), the play button starts the day, a click on the timeline moves play to
// ten seconds before the end of the first file, and from the first picture painted a
// second later a fixed number of pictures is counted across the change of file. It
// gives the GUI thread's CPU per picture painted (getrusage of that thread); the
// longest gap between two pictures painted and the worst stall (a gap's excess over the
// recording's picture interval) with where it happened and how much of it the GUI
// thread ran or waited for a processor (its schedstat); how often each QML view
// rendered; the process's CPU over the same span in cores; and its peak resident
// memory. ffplay plays a clip of the same packets (from the same key frame on) as a
// whole process under /usr/bin/time: CPU over wall time in cores, and peak resident
// memory. The two alternate which goes first; each figure is given as min / median / max.
//
//   bench_player_window --help   (its usage)
//
// Without a display it starts itself again under xvfb-run (1920x1080x24). The window is
// 1920x1080, as the program's maximised window on such a screen; the recording has no
// sound, as the clip has none. Stalls count the machine's load: on a shared machine
// the GUI thread's wait for a processor says how much of a stall was not ours.

#include "benchfigures.h"
#include "canvas.h"
#include "samplegenerator.h"
#include "scenegraphbackend.h"
#include "testsupport.h"
#include "zr_player_qmlpresentation.h"
#include "zrlog.h"
#include "zrplayerinferfacecontroller.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double kFps = 25.0;
// The timeline click: 10:00:50, ten seconds before the first file ends.
constexpr qint64 kClickMs = (10 * 3600 + 50) * 1000;
const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

double seconds_of(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpu_of(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double peak_rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop until the condition holds or the time is up.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The GUI thread's time on a processor and waiting for one, ns (its schedstat).
struct Sched
{
    qint64 run = 0;
    qint64 wait = 0;
};

Sched sched_of(int fd)
{
    char text[128] = {};
    const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    Sched s;
    if (n > 0)
        std::sscanf(text, "%lld %lld", reinterpret_cast<long long*>(&s.run),
                    reinterpret_cast<long long*>(&s.wait));
    return s;
}

// Watches the canvas's paints: a paint whose front picture differs from the last one
// painted shows a new picture. From the first of them on it counts `wanted` pictures
// with the wall time and the GUI thread's schedstat of each paint, and takes the GUI
// thread's and the process's CPU at both ends.
class PaintCounter : public QObject
{
public:
    PaintCounter(Canvas* canvas, int wanted) : canvas(canvas), wanted(wanted)
    {
        times.reserve(size_t(wanted) + 1);
        sched.reserve(size_t(wanted) + 1);
        stamps.reserve(wanted + 1);
        sched_fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        canvas->installEventFilter(this);
    }
    ~PaintCounter() override
    {
        if (sched_fd >= 0)
            ::close(sched_fd);
    }

    bool started() const { return !times.empty(); }
    bool finished() const { return int(times.size()) > wanted; }

    QElapsedTimer wall;
    std::vector<qint64> times; // ns, one per picture painted, the first one included
    std::vector<Sched> sched;  // the GUI thread's schedstat at each
    QStringList stamps;        // the frame time stamp of each
    double thread_cpu_start = 0, thread_cpu_end = 0;
    double process_cpu_start = 0, process_cpu_end = 0;
    qint64 handed = 0;       // pictures the engine handed over within the span
    int renders[2] = {0, 0}; // renders of the timeline view and the side panel within the span
    std::function<void()> on_finished;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != canvas || event->type() != QEvent::Paint || finished())
            return false;
        const qint64 key = canvas->front_image().cacheKey();
        if (key == 0 || key == last_key)
            return false;
        last_key = key;
        if (times.empty()) {
            wall.start();
            thread_cpu_start = cpu_of(RUSAGE_THREAD);
            process_cpu_start = cpu_of(RUSAGE_SELF);
            handed = 0;
            renders[0] = renders[1] = 0;
        }
        times.push_back(wall.nsecsElapsed());
        sched.push_back(sched_of(sched_fd));
        stamps << canvas->get_frame_timestamp();
        if (finished()) {
            thread_cpu_end = cpu_of(RUSAGE_THREAD);
            process_cpu_end = cpu_of(RUSAGE_SELF);
            if (on_finished)
                on_finished();
        }
        return false;
    }

private:
    Canvas* canvas;
    int wanted;
    qint64 last_key = 0;
    int sched_fd = -1;
};

int fail(const char* what)
{
    std::fprintf(stderr, "bench_player_window: %s\n", what);
    return 1;
}

// One round of ours, in this process: prints one RESULT line.
int play_round(int argc, char* argv[], const QString& folder, int pictures)
{
    zrtest::isolate_home();
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("rhi"));
    set_log_level(log_level(), 1);
    QApplication app(argc, argv);
    scene_graph_backend::choose();
    install_message_handler();

    auto window = std::make_unique<ZR_Player_qmlpresentation>(nullptr);
    window->setMinimumSize(1600, 900);
    window->setGeometry(0, 0, 1920, 1080);
    window->show();
    Canvas* canvas = window->canvas();
    ZRPlayerInferfaceController* controller = window->controller();
    QObject* home = window->side_panel()->rootObject()
                        ? window->side_panel()->rootObject()->findChild<QObject*>(QStringLiteral("homePanel"))
                        : nullptr;
    QObject* controls = window->timeline_view()->rootObject()
                            ? window->timeline_view()->rootObject()->property("controls").value<QObject*>()
                            : nullptr;
    if (!home || !controls)
        return fail("the views did not load");
    if (!wait_until([&] { return canvas->isVisible() && window->windowHandle()->isExposed(); }, 10000))
        return fail("the window was not exposed");

    // As the user would: the folder, its first camera, play, then a click on the timeline.
    QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, folder));
    if (!wait_until([&] { return controls->property("hasVideo").toBool(); }, 60000))
        return fail("no camera was selected");
    // The page may choose its camera again a few ms later, which stops what plays: a
    // user's click comes after the views have settled.
    spin(1000);
    QMetaObject::invokeMethod(controls, "togglePlay");
    if (!wait_until([&] { return canvas->is_first_frame_shown(); }, 30000))
        return fail("play showed no picture");
    controller->set_zrstream_reader_read_timestamp(kClickMs);
    spin(1000);

    PaintCounter counter(canvas, pictures);
    QObject::connect(controller->reader(), &ZRStreamReadAndControl::set_display_frame, &counter,
                     [&counter](const DisplayPicture&) { ++counter.handed; });
    const QQuickWidget* views[2] = {window->timeline_view(), window->side_panel()};
    for (int i = 0; i < 2; ++i)
        QObject::connect(
            views[i]->quickWindow(), &QQuickWindow::afterRendering, &counter,
            [&counter, i] { counter.renders[i] += counter.started() && !counter.finished(); },
            Qt::DirectConnection);
    // One event loop that sleeps between events: a polling wait would wake the GUI
    // thread between pictures and count in its time.
    QEventLoop loop;
    counter.on_finished = [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    QTimer::singleShot(int(pictures / kFps * 3000) + 10000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!counter.finished())
        return fail("play did not paint the pictures wanted");

    // The worst stall: the gap whose excess over the recording's interval is largest.
    const double interval = 1000.0 / kFps;
    double worst_gap = 0;
    size_t worst = 1;
    for (size_t i = 1; i < counter.times.size(); ++i) {
        const double gap = (counter.times[i] - counter.times[i - 1]) / 1e6;
        if (gap > worst_gap) {
            worst_gap = gap;
            worst = i;
        }
    }
    const QString before = counter.stamps.at(int(worst - 1)), after = counter.stamps.at(int(worst));
    QString stall_at = after.mid(11);
    if (QDateTime::fromString(before, kTimeFormat).time().minute() !=
        QDateTime::fromString(after, kTimeFormat).time().minute())
        stall_at += QStringLiteral("(next-file)");
    const double stall_ran = (counter.sched[worst].run - counter.sched[worst - 1].run) / 1e6;
    const double stall_waited = (counter.sched[worst].wait - counter.sched[worst - 1].wait) / 1e6;
    const double span = (counter.times.back() - counter.times.front()) / 1e9;
    std::printf(
        "RESULT gui_ms=%.3f pictures=%d handed=%lld gap_ms=%.1f stall_ms=%.1f stall_at=%s stall_ran_ms=%.1f "
        "stall_waited_ms=%.1f timeline_renders=%d panel_renders=%d cores=%.3f rss_mb=%.1f span_s=%.2f\n",
        (counter.thread_cpu_end - counter.thread_cpu_start) * 1000 / pictures, pictures,
        static_cast<long long>(counter.handed), worst_gap, std::max(0.0, worst_gap - interval),
        qPrintable(stall_at), stall_ran, stall_waited, counter.renders[0], counter.renders[1],
        (counter.process_cpu_end - counter.process_cpu_start) / span, peak_rss_mb(), span);
    std::fflush(stdout);
    return 0;
}

// The clip ffplay plays: the packets of the click's key frame and after, across the
// change of file, as one H.264 elementary stream.
bool write_clip(const QString& folder, int pictures, const QString& path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QDateTime from =
        QDateTime(QDate(2024, 3, 15), QTime(0, 0)).addMSecs(kClickMs); // the sample's first day
    int written = 0;
    for (const QString& table : zrtest::seek_tables(folder)) {
        const auto read = ZRStreamReadAndControl::read_seek_table(QFileInfo(table), QStringLiteral("1"), {});
        for (const ZRFrame& entry : read.entries) {
            if (written >= pictures)
                return true;
            const QDateTime at =
                QDateTime::fromString(entry.timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"));
            if (at < from)
                continue;
            QByteArray bytes;
            if (!ZRSeekTable::read_packet(entry, &bytes, QStringLiteral("bench")))
                return false;
            out.write(bytes);
            ++written;
        }
    }
    return written >= pictures;
}

struct Ours
{
    double gui_ms = 0, gap_ms = 0, stall_ms = 0, stall_ran_ms = 0, stall_waited_ms = 0, cores = 0, rss_mb = 0;
    qint64 handed = 0;
    int timeline_renders = 0, panel_renders = 0;
    QString stall_at;
};

bool run_ours(const QString& folder, int pictures, Ours* out)
{
    const zrtest::ProcessResult r =
        zrtest::run(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--play"), folder, QString::number(pictures)}, 300000);
    for (const QByteArray& line : r.out.split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        QHash<QString, QString> fields;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const int eq = field.indexOf('=');
            fields.insert(QString::fromUtf8(field.left(eq)), QString::fromUtf8(field.mid(eq + 1)));
        }
        out->gui_ms = fields.value("gui_ms").toDouble();
        out->gap_ms = fields.value("gap_ms").toDouble();
        out->stall_ms = fields.value("stall_ms").toDouble();
        out->stall_at = fields.value("stall_at");
        out->cores = fields.value("cores").toDouble();
        out->rss_mb = fields.value("rss_mb").toDouble();
        out->handed = fields.value("handed").toLongLong();
        out->stall_ran_ms = fields.value("stall_ran_ms").toDouble();
        out->stall_waited_ms = fields.value("stall_waited_ms").toDouble();
        out->timeline_renders = fields.value("timeline_renders").toInt();
        out->panel_renders = fields.value("panel_renders").toInt();
        return true;
    }
    std::fprintf(stderr, "our round failed (exit %d):\n%s\n", r.exit_code, r.err.right(4000).constData());
    return false;
}

struct Peer
{
    double cores = 0, rss_mb = 0, wall = 0;
};

bool run_ffplay(const QString& clip, const QString& report, Peer* out)
{
    const zrtest::ProcessResult r =
        zrtest::run(QStringLiteral("/usr/bin/time"),
                    {"-f", "%e %U %S %M", "-o", report, "ffplay", "-autoexit", "-loglevel", "error", "-f",
                     "h264", "-framerate", QString::number(kFps), clip},
                    300000);
    QFile file(report);
    if (r.exit_code != 0 || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ffplay failed (exit %d): %s\n", r.exit_code, r.err.right(2000).constData());
        return false;
    }
    const QList<QByteArray> v = file.readAll().trimmed().split('\n').last().split(' ');
    if (v.size() < 4)
        return false;
    out->wall = v[0].toDouble();
    out->cores = out->wall > 0 ? (v[1].toDouble() + v[2].toDouble()) / out->wall : 0;
    out->rss_mb = v[3].toDouble() / 1024.0;
    return true;
}

} // namespace

const char kUsage[] = "usage: bench_player_window [--rounds N] [--pictures N] [--folder ZRCORE_FOLDER]\n"
                      "       bench_player_window --play ZRCORE_FOLDER PICTURES\n"
                      "  The main window plays a generated 1080p recording at 1x beside ffplay on the same\n"
                      "  packets, the side going first alternating (5 rounds, 500 pictures by default).\n"
                      "  --folder  a recording folder to play instead of a generated one\n"
                      "  --play    one round of ours alone, as each round starts it; prints RESULT\n"
                      "  Without a display it starts itself again under xvfb-run.\n";

int main(int argc, char* argv[])
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    if (argc >= 4 && QByteArray(argv[1]) == "--play")
        return play_round(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());

    // Ours and ffplay draw on one X server of the size of a common screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"), const_cast<char*>("-screen 0 1920x1080x24")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        return fail("cannot start xvfb-run");
    }
    qunsetenv("QT_QPA_PLATFORM");
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const int rounds = a.contains("--rounds") ? a.value(a.indexOf("--rounds") + 1).toInt() : 5;
    const int pictures = a.contains("--pictures") ? a.value(a.indexOf("--pictures") + 1).toInt() : 500;

    QTemporaryDir dir;
    QString folder = a.contains("--folder") ? a.value(a.indexOf("--folder") + 1) : QString();
    if (folder.isEmpty()) {
        std::printf("generating two minutes of 1080p at 25 fps (a few minutes on a loaded machine)\n");
        std::fflush(stdout);
        folder =
            zrtest::generate_sample(dir.path(), {"--cameras", "1", "--minutes", "2", "--size", "1920x1080",
                                                 "--fps", "25", "--gop", "25", "--no-audio"});
        if (folder.isEmpty())
            return fail("sample generation failed");
    }
    // ffplay gets the pictures we count, the second of settling before them and a margin.
    const QString clip = dir.filePath(QStringLiteral("clip.h264"));
    if (!write_clip(folder, pictures + int(kFps) * 2, clip))
        return fail("cannot write the clip for ffplay (the folder needs 10:00:50 onwards)");

    QList<double> gui, gap, stall, cores, rss, peer_cores, peer_rss, ratio, timeline_renders, panel_renders;
    Ours worst;
    for (int round = 0; round < rounds; ++round) {
        Ours ours;
        Peer peer;
        bool ok = true;
        for (int side : round % 2 ? QList<int>{1, 0} : QList<int>{0, 1}) {
            if (side == 0)
                ok = run_ours(folder, pictures, &ours) && ok;
            else
                ok = run_ffplay(clip, dir.filePath(QStringLiteral("time.txt")), &peer) && ok;
        }
        if (!ok)
            return 1;
        gui << ours.gui_ms;
        gap << ours.gap_ms;
        stall << ours.stall_ms;
        cores << ours.cores;
        rss << ours.rss_mb;
        timeline_renders << ours.timeline_renders;
        panel_renders << ours.panel_renders;
        peer_cores << peer.cores;
        peer_rss << peer.rss_mb;
        ratio << (peer.cores > 0 ? ours.cores / peer.cores : 0);
        if (ours.stall_ms >= worst.stall_ms || round == 0)
            worst = ours;
        std::printf(
            "round %d: ours %.2f ms GUI a picture, stall %.1f ms at %s (GUI thread ran %.1f ms, waited "
            "%.1f ms for a processor), %.3f cores, %.0f MB, %lld handed for %d painted, views rendered "
            "%d and %d times; ffplay %.3f cores, %.0f MB over %.1f s\n",
            round + 1, ours.gui_ms, ours.stall_ms, qPrintable(ours.stall_at), ours.stall_ran_ms,
            ours.stall_waited_ms, ours.cores, ours.rss_mb, static_cast<long long>(ours.handed), pictures,
            ours.timeline_renders, ours.panel_renders, peer.cores, peer.rss_mb, peer.wall);
        std::fflush(stdout);
    }
    using zrbench::spread;
    using zrbench::spread_text;
    std::printf(
        "player window at 1x, 1080p H.264 at 25 fps, 1920x1080 window under Xvfb, %d pictures painted "
        "across a change of file, %d rounds:\n",
        pictures, rounds);
    std::printf("  GUI thread CPU per picture painted: %s ms (goal under 2 ms)\n",
                qPrintable(spread_text(spread(gui), "%.2f")));
    std::printf("  longest gap between pictures painted: %s ms\n",
                qPrintable(spread_text(spread(gap), "%.1f")));
    std::printf(
        "  worst stall (longest gap less the recording's 40 ms): %s ms (goal under 16 ms); the worst at %s, "
        "where the GUI thread ran %.1f ms and waited %.1f ms for a processor\n",
        qPrintable(spread_text(spread(stall), "%.1f")), qPrintable(worst.stall_at), worst.stall_ran_ms,
        worst.stall_waited_ms);
    std::printf("  QML views rendered while the pictures were painted: timeline %s, side panel %s\n",
                qPrintable(spread_text(spread(timeline_renders), "%.0f")),
                qPrintable(spread_text(spread(panel_renders), "%.0f")));
    std::printf("  process CPU: ours %s cores, ffplay %s cores; ours/ffplay per round %s (goal at most 1)\n",
                qPrintable(spread_text(spread(cores))), qPrintable(spread_text(spread(peer_cores))),
                qPrintable(spread_text(spread(ratio))));
    std::printf("  peak resident memory: ours %s MB, ffplay %s MB (goal ours at most ffplay's)\n",
                qPrintable(spread_text(spread(rss), "%.0f")),
                qPrintable(spread_text(spread(peer_rss), "%.0f")));
    return 0;
}
