// Decode + BGRA conversion of a generated 60-second 1080p H.264 recording on one
// thread, beside the command-line tool's decode and conversion of the same data file on
// one thread (decoder and filters pinned): both sides as whole processes that read the
// file, timed the same way (CPU and wall), in rounds that alternate which goes first;
// allocations per picture in the steady state; parse time of the recording's seek table.
//
//   bench_decode --help   (its usage)

#include "benchfigures.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "videodecoder.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

// Every heap allocation of the process, libav* included, passes through these.
static std::atomic<long long> g_allocations{0};
extern "C" {
// glibc's internal allocators. Each replacement below adds one to the counter and then forwards to
// one of these.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size)
{
    // Relaxed order is enough because the counter is only read as a total and orders no other
    // memory.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
// Every realloc counts, including calls that shrink or move a block.
void* realloc(void* p, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
// Returns 0 when memory was obtained and a nonzero error code otherwise, as posix_memalign callers
// expect.
int posix_memalign(void** out, size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
}

namespace {

// Our side of a round: the seek table read, the data file read, every picture decoded
// and converted to BGRA on one thread. Prints the pictures and the allocations per
// picture over the second half.
int decode_all(const QString& video, const QString& table)
{
    ZRStreamReadAndControl engine;
    QString first;
    // The seek table gives the offset and size of each entry in the data file, and the loop below
    // decodes them in table order.
    const QList<ZRFrame> entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
    QFile file(video);
    if (entries.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 1;
    // The whole file is read before decoding starts, so reading it adds nothing to the allocations
    // counted in the second half.
    const QByteArray data = file.readAll();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    VideoDecoder decoder;
    if (!decoder.open_codec("libx264"))
        return 1;
    // Only allocations in the second half are counted. With 1500 entries, the snapshot is taken at
    // entry 750 and the count is divided by 750.
    const int half = int(entries.size()) / 2;
    long long steady_allocations = 0;
    int pictures = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (i == half)
            steady_allocations = g_allocations.load();
        const ZRFrame& e = entries.at(i);
        if (decoder.decode_frame(bytes + e.offset(), e.size(), true))
            ++pictures;
    }
    steady_allocations = g_allocations.load() - steady_allocations;
    // The count is per seek-table entry, whether or not that entry produced a picture. Main splits
    // this line on the space.
    std::printf("%d %.2f\n", pictures, double(steady_allocations) / double(entries.size() - half));
    return 0;
}

} // namespace

const char kUsage[] =
    "usage: bench_decode [--rounds N]\n"
    "       bench_decode --decode DATA TABLE\n"
    "  Decode and BGRA conversion of a generated 60-second 1080p recording on one thread\n"
    "  beside ffmpeg doing the same, as whole processes in rounds that alternate which goes\n"
    "  first (5 by default); allocations per picture; parse time of the seek table.\n"
    "  --decode  our side alone, as each round runs it\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Given exactly --decode DATA TABLE, the process runs only our side and exits; main starts
    // itself this way in each round.
    if (args.size() == 4 && args.at(1) == QLatin1String("--decode"))
        return decode_all(args.at(2), args.at(3));
    const int rounds = args.size() == 3 && args.at(1) == QLatin1String("--rounds") ? args.at(2).toInt() : 5;
    zrtest::isolate_home();
    QTemporaryDir dir;
    std::printf("generating a 60 s 1080p H.264 recording...\n");
    std::fflush(stdout);
    const QString root = zrtest::generate_sample(
        dir.path(), {"--cameras", "1", "--minutes", "1", "--size", "1920x1080", "--fps", "25", "--no-audio"});
    if (root.isEmpty())
        return 1;
    QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
    const QString video = it.next();
    // The seek table belongs to the first .zrvideo file found, and pair_for maps the data file to
    // it.
    const QString table = ZRSeekTable::pair_for(video).seek_table;

    // Seek-table parse.
    ZRStreamReadAndControl engine;
    QList<ZRFrame> entries;
    QList<double> parse_ms;
    // Twenty parses are timed, and entries keeps the last result for the entry count.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        QString first;
        entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
        parse_ms << t.nsecsElapsed() / 1e6;
    }
    std::printf("seek table: %lld entries, parse %s ms over 20 parses\n",
                static_cast<long long>(entries.size()), qPrintable(zrbench::spread_text(parse_ms, "%.2f")));

    const QString self = QCoreApplication::applicationFilePath();
    const QStringList ours_args{QStringLiteral("--decode"), video, table};
    // ffmpeg reads the data file as raw H.264 with one decode thread and one filter thread, and
    // converts to BGRA into the null muxer, so it writes no output.
    const QStringList theirs_args{"-nostdin", "-v", "error", "-threads", "1",   "-filter_threads",
                                  "1",        "-f", "h264",  "-i",       video, "-pix_fmt",
                                  "bgra",     "-f", "null",  "-"};
    std::printf("ours:   %s %s\nffmpeg: ffmpeg %s\n", qPrintable(self), qPrintable(ours_args.join(' ')),
                qPrintable(theirs_args.join(' ')));
    QList<double> ours_cpu, ours_wall, theirs_cpu, theirs_wall, ratios;
    QString allocations;
    int pictures = 0;
    for (int round = 0; round < rounds; ++round) {
        zrbench::Timed ours;
        zrbench::Timed theirs;
        // Round 0 yields {true, false}, so ours runs first; round 1 yields {false, true}, so
        // ffmpeg runs first; the order keeps alternating.
        for (const bool ours_turn : {round % 2 == 0, round % 2 != 0}) {
            if (ours_turn)
                ours = zrbench::timed_run(self, ours_args);
            else
                theirs = zrbench::timed_run(QStringLiteral("ffmpeg"), theirs_args);
        }
        if (ours.result.exit_code != 0 || theirs.result.exit_code != 0) {
            std::fprintf(stderr, "round %d failed: ours %d, ffmpeg %d %s\n", round, ours.result.exit_code,
                         theirs.result.exit_code, theirs.result.err.constData());
            return 1;
        }
        // Our child prints the picture count and the allocations per picture. Only the last
        // round's values are kept for the summary.
        const QList<QByteArray> said = ours.result.out.trimmed().split(' ');
        pictures = said.value(0).toInt();
        allocations = QString::fromLatin1(said.value(1));
        ours_cpu << ours.cpu;
        ours_wall << ours.wall;
        theirs_cpu << theirs.cpu;
        theirs_wall << theirs.wall;
        // The ratio is taken per round, so each one compares two runs made back to back.
        ratios << ours.cpu / theirs.cpu;
        std::printf("round %d (%s first): ours CPU %.2f s wall %.2f s | ffmpeg CPU %.2f s wall %.2f s | CPU "
                    "ours/ffmpeg %.3f\n",
                    round, round % 2 == 0 ? "ours" : "ffmpeg", ours.cpu, ours.wall, theirs.cpu, theirs.wall,
                    ours.cpu / theirs.cpu);
        std::fflush(stdout);
    }
    const zrbench::Spread oc = zrbench::spread(ours_cpu);
    const zrbench::Spread tc = zrbench::spread(theirs_cpu);
    std::printf("\n%d pictures decoded and converted to BGRA on one thread, %d paired rounds\n", pictures,
                rounds);
    // Frames per second are the picture count divided by the median CPU time: 1500 pictures in 6 s
    // gives 250 fps.
    std::printf("  ours   CPU  %s s (%.1f fps at the median), wall %s s\n",
                qPrintable(zrbench::spread_text(oc, "%.2f")), pictures / oc.median,
                qPrintable(zrbench::spread_text(ours_wall, "%.2f")));
    std::printf("  ffmpeg CPU  %s s (%.1f fps at the median), wall %s s\n",
                qPrintable(zrbench::spread_text(tc, "%.2f")), pictures / tc.median,
                qPrintable(zrbench::spread_text(theirs_wall, "%.2f")));
    std::printf("  CPU ours/ffmpeg per round: %s (below 1: ours is faster)\n",
                qPrintable(zrbench::spread_text(ratios)));
    std::printf("  heap allocations per picture in the second half: %s\n", qPrintable(allocations));
    return 0;
}
