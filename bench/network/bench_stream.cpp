// The stream parser on a 50 Mbit/s 1080p stream from the stand-in recorder on
// loopback: CPU per second of stream with raw parts (no decoding) beside
// `curl -o /dev/null` on the same stream, then with decoding; time from start to the
// first frame handed over; time from a stop to the thread's end.
//
//   bench_stream --help   (its usage)

#include "benchfigures.h"
#include "frame.h"
#include "samplegenerator.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrstreamparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

// Bit rate in bits per second, sent as the bitrate query parameter to both curl and the parser.
constexpr long kBitrate = 50000000;

// Returns user plus system CPU time in seconds. RUSAGE_SELF covers every thread of this process;
// RUSAGE_CHILDREN covers only children that have been waited for.
double cpu_seconds(int who)
{
    rusage r{};
    getrusage(who, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Returns the upper middle for an even count and 0 for an empty vector.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Acts as the frame consumer: the parser appends frames under mutex, and drain counts and deletes
// them, so the frames are freed here.
struct Consumer
{
    std::deque<Frame*> queue;
    QMutex mutex;
    long long frames = 0;
    long long bytes = 0;
    // Takes what came, as a display or a downloader would.
    void drain()
    {
        QMutexLocker lock(&mutex);
        for (Frame* f : queue) {
            ++frames;
            bytes += f->raw_size();
            delete f;
        }
        queue.clear();
    }
};

// Results of one parser run. cpu_per_second is a fraction of one core, and megabits is a rate in
// Mbit/s.
struct Run
{
    double cpu_per_second = 0;
    double first_frame_ms = 0;
    double stop_ms = 0;
    long long frames = 0;
    double megabits = 0;
};

Run run_parser(const zrtest::TestRecorder& recorder, bool raw, double seconds, bool wake)
{
    const QString request = QStringLiteral("/live/big/1?loop=1&bitrate=%1").arg(kBitrate);
    Consumer consumer;
    ZRStreamParser parser(recorder.scheme(), recorder.host(), recorder.port(), QString(), request, false,
                          QString(), false, nullptr);
    parser.log_id = "bench";
    parser.set_frame_queue(&consumer.queue);
    parser.queue_mutex = &consumer.mutex;
    parser.set_queue_frames(true);
    parser.set_raw_frames(raw);

    Run out;
    QElapsedTimer clock;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    clock.start();
    parser.start();
    // Polls every 200 microseconds and gives up after 10 seconds, so first_frame_ms is capped near
    // 10000 when no frame arrives.
    while (consumer.frames == 0 && clock.elapsed() < 10000) {
        consumer.drain();
        QThread::usleep(200);
    }
    out.first_frame_ms = double(clock.nsecsElapsed()) / 1e6;
    // The run length counts from the start, so the wait for the first frame is part of it.
    while (clock.elapsed() < qint64(seconds * 1000)) {
        consumer.drain();
        QThread::msleep(5);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    // Measured before the stop, so tearing the thread down does not count toward CPU per second.
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    QElapsedTimer stop;
    stop.start();
    // The woken variant calls force_libcurl_stop after the ordinary stop request. stop_ms runs
    // until wait() returns.
    parser.threadStop(false);
    if (wake)
        parser.force_libcurl_stop();
    parser.wait();
    out.stop_ms = double(stop.nsecsElapsed()) / 1e6;
    // A last drain after the thread has ended collects and frees the frames queued during the
    // stop.
    consumer.drain();
    out.cpu_per_second = cpu / elapsed;
    out.frames = consumer.frames;
    // Converts bytes to megabits per second: 62500000 bytes over 10 seconds gives 50.
    out.megabits = double(consumer.bytes) * 8 / 1e6 / elapsed;
    return out;
}

} // namespace

const char kUsage[] =
    "usage: bench_stream [SECONDS]\n"
    "  The stream parser on a 50 Mbit/s 1080p stream from the stand-in recorder on loopback\n"
    "  beside curl -o /dev/null: CPU per second of stream, raw and decoded, time to the\n"
    "  first frame and from a stop to the thread's end (10 s per run by default).\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    // Each run lasts at least 2 seconds, so a shorter or unparsable argument gives 2.
    const double seconds = argc > 1 ? std::max(2.0, QString::fromLatin1(argv[1]).toDouble()) : 10.0;
    zrtest::isolate_home();
    QTemporaryDir dir;
    std::printf("generating a 1080p MJPEG recording...\n");
    const QString root = zrtest::generate_sample(dir.filePath(QStringLiteral("sample")),
                                                 {"--cameras", "1", "--minutes", "1", "--size", "1920x1080",
                                                  "--fps", "10", "--codec", "mjpeg", "--no-audio"});
    if (root.isEmpty())
        return 1;
    zrtest::TestRecorder recorder;
    zrtest::TestRecorder::Options options;
    options.samples = {QStringLiteral("big=") + root};
    if (!recorder.start(options)) {
        std::printf("%s\n", qPrintable(recorder.error()));
        return 1;
    }

    // The command-line client on the same stream, for scale.
    const double children0 = cpu_seconds(RUSAGE_CHILDREN);
    const zrtest::ProcessResult curl =
        zrtest::run(QStringLiteral("curl"),
                    {"-s", "-o", "/dev/null", "--http1.0", "--max-time", QString::number(seconds),
                     QStringLiteral("%1/live/big/1?loop=1&bitrate=%2").arg(recorder.url()).arg(kBitrate)});
    // Divided by the requested length, which --max-time sets as the cap on curl's run.
    const double curl_cpu = (cpu_seconds(RUSAGE_CHILDREN) - children0) / seconds;
    if (!curl.started)
        std::printf("curl did not start\n");

    // The two long runs measure CPU. The five pairs of 2-second runs after them give the start and
    // stop medians: raw runs use a plain stop, and decoding runs add force_libcurl_stop.
    const Run raw = run_parser(recorder, true, seconds, false);
    const Run decoded = run_parser(recorder, false, seconds, true);
    std::vector<double> first_raw, first_decoded, stop_plain, stop_woken;
    for (int i = 0; i < 5; ++i) {
        const Run a = run_parser(recorder, true, 2, false);
        first_raw.push_back(a.first_frame_ms);
        stop_plain.push_back(a.stop_ms);
        const Run b = run_parser(recorder, false, 2, true);
        first_decoded.push_back(b.first_frame_ms);
        stop_woken.push_back(b.stop_ms);
    }

    // Parts per second use the requested length as the divisor.
    std::printf("stream: %.1f Mbit/s received, %.0f parts/s (1080p MJPEG)\n", raw.megabits,
                double(raw.frames) / seconds);
    std::printf("parser, raw parts: %.1f %% of one core per second of stream (goal < 10 %%)\n",
                raw.cpu_per_second * 100);
    std::printf("curl -o /dev/null: %.1f %% of one core per second of stream\n", curl_cpu * 100);
    std::printf("parser, decoding:  %.1f %% of one core per second of stream\n",
                decoded.cpu_per_second * 100);
    std::printf("start to first frame, median of 5: raw %.1f ms, decoded %.1f ms (goal < 200 ms)\n",
                median(first_raw), median(first_decoded));
    std::printf("stop to thread end, median of 5: threadStop %.1f ms, with force_libcurl_stop %.1f ms "
                "(goal < 1000 ms)\n",
                median(stop_plain), median(stop_woken));
    return 0;
}
