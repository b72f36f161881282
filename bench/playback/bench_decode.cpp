// Decode + BGRA conversion of a generated 60-second 1080p H.264 recording on one
// thread, beside the command-line tool's decode of the same data file; allocations per
// picture in the steady state; parse time of the recording's seek table.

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
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    const QString table = ZRSeekTable::pair_for(video).seek_table;

    // Seek-table parse.
    ZRStreamReadAndControl engine;
    QList<ZRFrame> entries;
    QList<double> parse_ms;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        QString first;
        entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
        parse_ms << t.nsecsElapsed() / 1e6;
    }
    std::sort(parse_ms.begin(), parse_ms.end());
    std::printf("seek table: %lld entries, parse median %.2f ms\n", static_cast<long long>(entries.size()),
                parse_ms.at(parse_ms.size() / 2));

    QFile file(video);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());

    // Ours: decode + BGRA, one thread, packets from memory.
    VideoDecoder decoder;
    if (!decoder.open_codec("libx264"))
        return 1;
    const int half = int(entries.size()) / 2;
    long long steady_allocations = 0;
    int pictures = 0;
    QElapsedTimer ours;
    ours.start();
    for (int i = 0; i < entries.size(); ++i) {
        if (i == half)
            steady_allocations = g_allocations.load();
        const ZRFrame& e = entries.at(i);
        if (decoder.decode_frame(bytes + e.offset(), e.size(), true))
            ++pictures;
    }
    const double ours_s = ours.nsecsElapsed() / 1e9;
    steady_allocations = g_allocations.load() - steady_allocations;
    const double ours_fps = pictures / ours_s;

    // The command-line tool on the same data file (process start included).
    QElapsedTimer theirs;
    theirs.start();
    const zrtest::ProcessResult ref = zrtest::run("ffmpeg",
                                                  {"-nostdin", "-v", "error", "-threads", "1", "-f", "h264",
                                                   "-i", video, "-pix_fmt", "bgra", "-f", "null", "-"},
                                                  600000);
    const double theirs_s = theirs.nsecsElapsed() / 1e9;
    if (ref.exit_code != 0)
        return 1;
    const double theirs_fps = entries.size() / theirs_s;

    std::printf("decode + BGRA, one thread: %d pictures in %.2f s = %.1f fps\n", pictures, ours_s, ours_fps);
    std::printf("ffmpeg -threads 1 ... -pix_fmt bgra -f null: %.2f s = %.1f fps\n", theirs_s, theirs_fps);
    std::printf("ratio: %.2f of ffmpeg's rate\n", ours_fps / theirs_fps);
    std::printf("heap allocations per picture in the second half: %.2f\n",
                double(steady_allocations) / double(entries.size() - half));
    return 0;
}
