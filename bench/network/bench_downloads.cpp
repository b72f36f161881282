// A list of recording files (1 GB by default) from the stand-in recorder on loopback,
// each fetched by a download thread with the recorder's digest checked as the
// multi-file row checks it, beside `curl -s URL | openssl dgst -sha256` on the same files in the
// same run: throughput of both, and how much our resident memory grows.
//
//   bench_downloads --help   (its usage)

#include "benchfigures.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_thread.h"
#include "zrdownloadowner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Gives the download thread its destination path and file object. A new one is made for each
// download, so no file state carries over.
struct Owner : ZRDownloadOwner
{
    QString path;
    QFile file;
    QString download_path() const override { return path; }
    QFile& download_file() override { return file; }
};

// Returns the number after a /proc/self/status field: the line "VmRSS:   12345 kB" gives 12345.
// Returns -1 when the file cannot be opened or the field is absent.
qint64 status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

const char kUsage[] = "usage: bench_downloads [TOTAL_MB [FILES]]\n"
                      "  Recording files from the stand-in recorder on loopback, each fetched by a download\n"
                      "  thread with its digest checked, beside curl | openssl dgst on the same files:\n"
                      "  throughput and resident memory growth (1024 MB in 16 files by default).\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    zrtest::isolate_home();
    const qint64 total_mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int files = argc > 2 ? QByteArray(argv[2]).toInt() : 16;
    // Integer division: the default 1024 MB in 16 files gives 67108864 bytes each, and any
    // remainder of an uneven total is dropped.
    const qint64 file_bytes = total_mb * 1024 * 1024 / files;

    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served"));
    const QString saved = dir.filePath(QStringLiteral("saved"));
    QDir().mkpath(served);
    QDir().mkpath(saved);
    // Incompressible content, different in every file.
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Each 1 MB block is refilled with 262144 random 32-bit words before it is written. The last
    // write is cut to what is left of the file size.
    for (int i = 0; i < files; ++i) {
        QFile f(served + QStringLiteral("/rec%1.zrvideo").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 left = file_bytes; left > 0; left -= block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            f.write(block.constData(), qMin<qint64>(left, block.size()));
        }
    }
    zrtest::TestRecorder recorder;
    zrtest::TestRecorder::Options options;
    options.files = served;
    if (!recorder.start(options)) {
        std::fprintf(stderr, "recorder: %s\n", qPrintable(recorder.error()));
        return 1;
    }
    auto url = [&](int i) {
        return recorder.url() + QStringLiteral("/files/rec%1.zrvideo?file_hash=1").arg(i);
    };

    // The command-line pair first, so that both runs find the files in the page cache.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        // pipefail makes a failing curl fail the whole pipeline. An output shorter than 64
        // characters cannot hold a SHA-256 hex digest, so either case ends the run.
        const zrtest::ProcessResult r = zrtest::run(
            QStringLiteral("bash"),
            {"-o", "pipefail", "-c", QStringLiteral("curl -s '%1' | openssl dgst -sha256 -r").arg(url(i))},
            600000);
        if (r.exit_code != 0 || r.out.size() < 64)
            return 1;
    }
    const double curl_seconds = timer.nsecsElapsed() / 1e9;

    // Resident memory: the high-water mark starts again from here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    // Taken after the command-line runs, so only the download threads' growth is measured.
    const qint64 rss_before = status_kb("VmRSS:");
    int mismatches = 0;
    timer.restart();
    for (int i = 0; i < files; ++i) {
        Owner owner;
        owner.path = saved + QStringLiteral("/rec%1.zrvideo").arg(i);
        QString announced;
        ZRDownload_thread thread(&owner, url(i));
        // The thread emits from its own thread to a receiver in the main thread, so the slot runs
        // queued. processEvents after the thread ends delivers it before the comparison.
        QObject::connect(&thread, &ZRDownload_thread::download_finished, &app,
                         [&](const QString& sha) { announced = sha.trimmed(); });
        QSignalSpy done(&thread, &QThread::finished);
        thread.start();
        if (!done.wait(600000))
            return 1;
        QCoreApplication::processEvents();
        // The announced digest is compared with written_sha() without regard to case. Any
        // difference counts as a mismatch and makes the exit code 1.
        if (announced.compare(thread.written_sha(), Qt::CaseInsensitive) != 0)
            ++mismatches;
        // The partial file is moved to its final name, as a finished download would be, and then
        // deleted.
        QFile::rename(ZRDownload_thread::partial_path(owner.path), owner.path);
        QFile::remove(owner.path); // keeps the disk use to one file
    }
    const double ours_seconds = timer.nsecsElapsed() / 1e9;
    const qint64 rss_peak = status_kb("VmHWM:");

    const double mb = double(file_bytes) * files / (1024.0 * 1024.0);
    std::printf("files: %d x %.1f MB, digests checked, %d mismatches\n", files, file_bytes / 1048576.0,
                mismatches);
    std::printf("curl -s | openssl dgst -sha256: %.2f s, %.1f MB/s\n", curl_seconds, mb / curl_seconds);
    // The last figure is curl's time over ours, so a value above 1 means the threads were faster.
    std::printf("download threads:               %.2f s, %.1f MB/s (%.2f of curl's)\n", ours_seconds,
                mb / ours_seconds, curl_seconds / ours_seconds);
    std::printf("resident memory: %lld kB before, peak %lld kB, growth %lld kB\n", rss_before, rss_peak,
                rss_peak - rss_before);
    return mismatches == 0 ? 0 : 1;
}
