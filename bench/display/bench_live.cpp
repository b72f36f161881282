// Live presentation of a 25 fps 1080p H.264 stream from the stand-in recorder on
// loopback, through a canvas (offscreen) and its display thread: the error between
// the moment each picture leaves the display thread and the moment its stream time
// asks for, the pictures never shown (late drops and trims), and the pictures in
// flight (handed to the canvas, not yet painted) at each hand-over. The schedule's
// origin is not visible from outside: it is taken as the median offset between the
// moments and the stream times, so that a late first picture does not shift every
// error. The machine's load is printed beside the figures.
//
//   bench_live --help   (its usage)

#include "benchfigures.h"
#include "canvas.h"
#include "new_display_thread.h"
#include "samplegenerator.h"
#include "testrecorder.h"
#include "testsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Microseconds on the realtime clock, on the same epoch as the stream times once those are read as
// UTC milliseconds, so the difference between the two is a plain offset.
qint64 wall_us()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The first three fields of /proc/loadavg (the 1, 5 and 15 minute averages), or "?" when the file
// cannot be read.
QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

// Nearest rank on a sorted copy, so the caller's vector keeps its order; the index is
// floor(p/100*n), clamped to the last element. With 10 values, p 95 gives index 9, p 100 gives
// index 10 clamped to 9 (the maximum), and p 50 gives index 5. An empty vector gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// One hand-over as seen on the display thread: the picture's id, its stream time in ms since the
// epoch, the wall time in us when it left, and the pictures in flight at that moment.
struct Hand
{
    int id;
    qint64 pts_ms;
    qint64 at_us;
    int inflight;
};

} // namespace

const char kUsage[] =
    "usage: bench_live [--quick]\n"
    "  Live presentation of a 25 fps 1080p H.264 stream from the stand-in recorder on\n"
    "  loopback through an offscreen canvas: each picture's error against its stream time,\n"
    "  the pictures never shown and the pictures in flight.\n"
    "  --quick          8 s of stream instead of 60\n"
    "environment:\n"
    "  ZR_BENCH_DUMP=1  one line per picture: id, stream time, error, in flight\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    // Set before QApplication is built, because the platform is chosen at construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && qstrcmp(argv[1], "--quick") == 0;
    // At 25 fps, 200 pictures are 8 s and 1500 are 60 s.
    const int frames = quick ? 200 : 1500;
    zrtest::isolate_home();
    QTemporaryDir dir;
    std::printf("generating a 1080p H.264 recording at 25 fps...\n");
    const QString root = zrtest::generate_sample(
        dir.filePath(QStringLiteral("sample")),
        {"--cameras", "1", "--minutes", "1", "--size", "1920x1080", "--no-audio", "--seed", "3"});
    if (root.isEmpty())
        return 1;
    zrtest::TestRecorder recorder;
    zrtest::TestRecorder::Options options;
    options.samples = {QStringLiteral("big=") + root};
    if (!recorder.start(options)) {
        std::printf("%s\n", qPrintable(recorder.error()));
        return 1;
    }

    Canvas canvas;
    canvas.set_proto(recorder.scheme());
    canvas.set_ip(recorder.host());
    canvas.set_port(recorder.port());
    canvas.set_request(QStringLiteral("/live/big/1?frames=%1&rate=25").arg(frames));
    canvas.set_codec(QStringLiteral("H264"));
    canvas.set_buffer_size_in_ms(1000);
    canvas.resize(1920, 1080);
    canvas.show();
    canvas.setStream_start(true);

    const QString load_before = load_average();
    canvas.force_start_stream();
    new_display_thread* t = canvas.get_display_thread();
    if (!t)
        return 1;
    QMutex mutex;
    std::vector<Hand> hands;
    // The direct connection runs the lambda on the display thread, which emits the signal; the
    // mutex keeps its pushes apart from the main loop's reads.
    QObject::connect(
        t, &new_display_thread::set_display_frame, t,
        [&](const DisplayPicture& p) {
            const int id = p.frame_id;
            QDateTime when = QDateTime::fromString(p.timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            when.setTimeSpec(Qt::UTC);
            QMutexLocker lock(&mutex);
            hands.push_back({id, when.toMSecsSinceEpoch(), wall_us(), t->inflight_count()});
        },
        Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    // 40 ms per picture at 25 fps, plus 15 s of slack: 200 pictures give 23000 ms.
    const qint64 limit_ms = qint64(frames) * 40 + 15000;
    for (;;) {
        // Events are run for up to 10 ms per turn. The loop ends once a picture with the last id
        // has been handed over, or when the limit passes.
        app.processEvents(QEventLoop::AllEvents, 10);
        QMutexLocker lock(&mutex);
        const bool last = !hands.empty() && hands.back().id >= frames;
        if (last || clock.elapsed() > limit_ms)
            break;
    }
    const QString load_after = load_average();
    // Stopped before the figures are read, so no push can land while the vector is walked.
    canvas.stopAndDeleteDisplayThread();

    std::vector<double> errors, signed_errors;
    std::vector<double> inflight;
    int shown = 0;
    QMutexLocker lock(&mutex);
    std::vector<double> offsets;
    for (const Hand& h : hands)
        if (h.id <= frames)
            offsets.push_back(double(h.at_us - h.pts_ms * 1000) / 1000.0);
    // The median offset serves as the schedule's origin. With offsets of 100, 101 and 150 ms the
    // origin is 101, so the picture at 150 counts as 49 ms late and the others stay near 0.
    const double origin = percentile(offsets, 50);
    for (const Hand& h : hands) {
        if (h.id > frames)
            continue;
        ++shown;
        // A positive value means the picture left later than its stream time asked.
        const double error_ms = double(h.at_us - h.pts_ms * 1000) / 1000.0 - origin;
        signed_errors.push_back(error_ms);
        if (qEnvironmentVariableIsSet("ZR_BENCH_DUMP"))
            std::printf("%d %lld %.3f %d\n", h.id, h.pts_ms, error_ms, h.inflight);
        // The absolute errors feed p50 to max; the signed ones keep their direction for p5 and
        // p95.
        errors.push_back(std::abs(error_ms));
        inflight.push_back(h.inflight);
    }
    std::printf("stream: %d pictures of 1920x1080 at 25 fps (%s), buffer 1000 ms, canvas 1920x1080\n", frames,
                quick ? "quick" : "full");
    std::printf("load average before: %s, after: %s (%d cores)\n", qPrintable(load_before),
                qPrintable(load_after), QThread::idealThreadCount());
    std::printf("schedule error |ms|: p50 %.3f  p95 %.3f  p99 %.3f  max %.3f  (signed p5 %.3f p95 %.3f)\n",
                percentile(errors, 50), percentile(errors, 95), percentile(errors, 99),
                percentile(errors, 100), percentile(signed_errors, 5), percentile(signed_errors, 95));
    std::printf("shown %d of %d, never shown (late drops and trims): %d\n", shown, frames, frames - shown);
    std::printf("in flight at hand-over: p50 %.0f  p95 %.0f  max %.0f\n", percentile(inflight, 50),
                percentile(inflight, 95), percentile(inflight, 100));
    // The run fails only when no picture was handed over.
    return shown > 0 ? 0 : 1;
}
