// Figures for a large generated day (about 20,000 files): the integrity check's
// hashing rate beside openssl and sha256sum over the same files, peak memory while
// hashing one large file, the cost of opening an unchanged day, and a cold
// snapshot beside find.

#include "encrypt.h"
#include "integritycheck.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zrdirectorysnapshot.h"
#include "zrindexmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

qint64 peakRssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Bytes of the files that the check hashes (hash.json lists them all).
qint64 countedBytes(const QString& day, int* files)
{
    qint64 bytes = 0;
    *files = 0;
    QDirIterator it(day, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (IntegrityCheck::is_counted_file_name(it.fileName()) && !it.filePath().contains("/.")) {
            bytes += it.fileInfo().size();
            ++*files;
        }
    }
    return bytes;
}

double runShell(const QString& command)
{
    QElapsedTimer t;
    t.start();
    const auto r = zrtest::run("sh", {"-c", command}, 600000);
    if (r.exit_code != 0)
        std::printf("  (command failed: %s)\n", qPrintable(command));
    return seconds(t);
}

bool runCheck(const QString& day, double* secs)
{
    IntegrityCheck check(day);
    bool ok = false;
    QObject::connect(&check, &IntegrityCheck::end_check, [&ok](bool b) { ok = b; });
    QElapsedTimer t;
    t.start();
    check.start();
    check.wait();
    *secs = seconds(t);
    return ok;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    zrtest::isolate_home();
    const QString work = zrtest::binary_dir() + "/samples-bench";
    // ZR_BENCH_DAY: a large day made by an earlier run, which spares the generation.
    QString day = qEnvironmentVariable("ZR_BENCH_DAY");
    if (day.isEmpty()) {
        const QString folder = zrtest::generate_sample(work, {"--large-day"});
        if (folder.isEmpty()) {
            std::printf("sample generation failed\n");
            return 1;
        }
        day =
            folder + "/" + QDir(folder).entryList({QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs).first();
    }
    // ZR_BENCH_ONLY=open measures the opening of a day alone, =check the integrity check
    // alone, as a whole process beside a single openssl process over the same files (with
    // ZR_BENCH_DAY, after a first run has warmed the page cache).
    const QString only = qEnvironmentVariable("ZR_BENCH_ONLY");
    const bool openOnly = only == QLatin1String("open");
    if (only == QLatin1String("check")) {
        double secs = 0;
        const bool ok = runCheck(day, &secs);
        std::printf("IntegrityCheck %.3f s (result %s)\n", secs, ok ? "OK" : "NOT CONFIRMED");
        return ok ? 0 : 1;
    }

    int files = 0;
    const qint64 bytes = countedBytes(day, &files);
    std::printf("large day: %s\n  %d counted files, %.1f MB\n", qPrintable(day), files, bytes / 1e6);

    // Same files for the outside tools: everything but the day's own files.
    const QString list =
        QStringLiteral("find '%1' -path '*/.*' -prune -o -type f ! -name hash.json ! -name "
                       "index.zrnfo ! -name 'zrindex_cache*' ! -name zrvideoindex.json -print0")
            .arg(day);
    runShell(list + " | xargs -0 cat > /dev/null"); // page cache warm for everyone

    if (!openOnly) {
        std::printf("\nintegrity check throughput (warm page cache)\n");
        double checkSecs = 0;
        const bool ok = runCheck(day, &checkSecs);
        const double opensslSecs = runShell(list + " | xargs -0 openssl dgst -sha256 > /dev/null");
        const double sumSecs = runShell(list + " | xargs -0 sha256sum > /dev/null");
        std::printf("  IntegrityCheck       %7.3f s  %7.1f MB/s  (result %s)\n", checkSecs,
                    bytes / 1e6 / checkSecs, ok ? "OK" : "NOT CONFIRMED");
        std::printf("  openssl dgst -sha256 %7.3f s  %7.1f MB/s\n", opensslSecs, bytes / 1e6 / opensslSecs);
        std::printf("  sha256sum            %7.3f s  %7.1f MB/s\n", sumSecs, bytes / 1e6 / sumSecs);
        std::printf("  ratio to openssl     %.2f (goal >= 2)\n", opensslSecs / checkSecs);

        std::printf("\npeak memory while checking one large file\n");
        {
            QTemporaryDir tmp(work + "/bigday-XXXXXX");
            const QString bigDay = tmp.path() + "/2024-03-15";
            QDir().mkpath(bigDay + "/000000");
            const QString big = bigDay + "/000000/big.bin";
            QFile f(big);
            f.open(QIODevice::WriteOnly);
            QByteArray block(1 << 20, '\0');
            for (int i = 0; i < block.size(); ++i)
                block[i] = char(i * 131 + 17);
            const int megabytes = 512;
            for (int i = 0; i < megabytes; ++i) {
                block[0] = char(i);
                f.write(block);
            }
            f.close();
            const auto sum = zrtest::run("sha256sum", {big});
            const QJsonArray entries{QJsonObject{{"file", "big.bin"},
                                                 {"absolutepath", big},
                                                 {"path", "000000/big.bin"},
                                                 {"sha256", QString::fromLatin1(sum.out.left(64))}}};
            Encrypt().encrypt_to_file(QJsonDocument(entries).toJson(QJsonDocument::Compact),
                                      QFile::encodeName(bigDay + "/hash.json").constData());
            const qint64 before = peakRssKb();
            double secs = 0;
            const bool bigOk = runCheck(bigDay, &secs);
            const qint64 after = peakRssKb();
            std::printf(
                "  %d MB file: %s in %.3f s (%.1f MB/s); peak RSS %lld kB before, %lld kB after (+%lld kB)\n",
                megabytes, bigOk ? "OK" : "NOT CONFIRMED", secs, megabytes * 1.048576 / secs, before, after,
                after - before);
        }
    }

    std::printf("\nopening an unchanged day (cached snapshot + index read)\n");
    {
        ZRIndexManager manager;
        manager.background_generation(day);
        QList<double> times, snaps, digests, reads;
        bool same = true;
        int listed = 0;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer t;
            t.start();
            const QString digest = ZRDirectorySnapshot().twoPhase(day, nullptr, true);
            snaps << seconds(t) * 1000;
            ZRIndexManager reader;
            QElapsedTimer d;
            d.start();
            same = same && digest == reader.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day));
            digests << seconds(d) * 1000;
            QElapsedTimer r;
            r.start();
            QFileInfoList v, al, tg, au, pv;
            reader.get_value_from_indexfile(day, &v, &al, &tg, &au, &pv);
            reads << seconds(r) * 1000;
            listed = int(v.size() + al.size() + tg.size() + au.size() + pv.size());
            times << seconds(t) * 1000;
        }
        std::printf("  median %.2f ms over 15 opens (goal < 20 ms): snapshot %.2f ms, digest read %.2f ms, "
                    "list read %.2f ms; index matches: %s; %d files listed\n",
                    median(times), median(snaps), median(digests), median(reads), same ? "yes" : "NO",
                    listed);
    }

    if (!openOnly) {
        std::printf("\ncold snapshot (no cache file) beside find\n");
        QList<double> ours;
        QList<double> finds;
        for (int i = 0; i < 5; ++i) {
            QFile::remove(day + "/.zrindex/zrindex_cache.v1.bin");
            QElapsedTimer t;
            t.start();
            ZRDirectorySnapshot().twoPhase(day, nullptr, true);
            ours << seconds(t) * 1000;
            finds << runShell(QStringLiteral("find '%1' -printf '%P %T@ %s\\n' > /dev/null").arg(day)) * 1000;
        }
        const double a = median(ours);
        const double b = median(finds);
        std::printf(
            "  ZRDirectorySnapshot %.1f ms, find %.1f ms (shell start included): ratio %.2f (goal <= 1.5)\n",
            a, b, a / b);
    }
    return 0;
}
