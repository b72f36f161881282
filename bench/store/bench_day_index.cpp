// Figures for a large generated day (about 20,000 files): the integrity check's
// hashing rate beside openssl over the same files, at the check's own number of hashing
// threads and at all cores, both sides as whole processes in paired rounds; peak memory
// while hashing one large file, the cost of opening an unchanged day, and a cold
// snapshot beside find.
//
//   bench_day_index --help   (its usage)

#include "benchfigures.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// Converts the timer's nanosecond count to seconds, e.g. 1,500,000,000 ns gives 1.5.
double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Reads this process's peak resident set size in kB from the VmHWM line of /proc/self/status, e.g.
// "VmHWM:   81234 kB" gives 81234 (the six characters of the tag are cut, then the first word is
// parsed); -1 when the file cannot be opened or has no such line. Being a high-water mark, it
// never falls between two calls.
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
    // Walks every regular file under the day, subdirectories included, and sums the sizes of those
    // IntegrityCheck counts by name; *files is reset here and receives the count.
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

// Runs a command through sh -c with a 600,000 ms limit passed to zrtest::run and returns the wall
// time in seconds, shell start included; a non-zero exit is only printed, and the time is still
// returned.
double runShell(const QString& command)
{
    QElapsedTimer t;
    t.start();
    const auto r = zrtest::run("sh", {"-c", command}, 600000);
    if (r.exit_code != 0)
        std::printf("  (command failed: %s)\n", qPrintable(command));
    return seconds(t);
}

// Runs one IntegrityCheck over the day in this process and returns its verdict, with the wall time
// from start() to the return of wait() in *secs and, when asked, the number of hashing threads the
// check reports.
bool runCheck(const QString& day, double* secs, int* threads = nullptr)
{
    IntegrityCheck check(day);
    bool ok = false;
    // ok stays false unless end_check is emitted; the lambda has no context object, so it runs
    // directly in whichever thread emits, and ok is read only after wait().
    QObject::connect(&check, &IntegrityCheck::end_check, [&ok](bool b) { ok = b; });
    QElapsedTimer t;
    t.start();
    check.start();
    check.wait();
    *secs = seconds(t);
    if (threads)
        *threads = check.hash_threads();
    return ok;
}

// Takes the list by value so sorting leaves the caller's order alone; for an even count it returns
// the upper of the two middle values, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and index 2 gives 3.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

const char kUsage[] = "usage: bench_day_index [--rounds N]\n"
                      "  --rounds N  rounds of the integrity check beside openssl, the side going first\n"
                      "              alternating (5 by default)\n"
                      "environment:\n"
                      "  ZR_BENCH_DAY=DAY        a large day made by an earlier run, instead of a new one\n"
                      "  ZR_BENCH_ONLY=check     one integrity check of the day as a whole process, as the\n"
                      "                          rounds run it: prints its own time and its hashing threads\n"
                      "  ZR_BENCH_ONLY=open      only the opening of the day\n";

int main(int argc, char** argv)
{
    // When help_asked says so, the program stops here with status 0, before any Qt object is made.
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    zrtest::isolate_home();
    const QString work = zrtest::binary_dir() + "/samples-bench";
    // ZR_BENCH_DAY: a large day made by an earlier run, which spares the generation.
    QString day = qEnvironmentVariable("ZR_BENCH_DAY");
    if (day.isEmpty()) {
        // Without ZR_BENCH_DAY a fresh large day is generated under samples-bench in the build
        // directory; an empty folder name means the generator failed.
        const QString folder = zrtest::generate_sample(work, {"--large-day"});
        if (folder.isEmpty()) {
            std::printf("sample generation failed\n");
            return 1;
        }
        day =
            folder + "/" + QDir(folder).entryList({QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs).first();
    }
    // ZR_BENCH_ONLY=open measures the opening of a day alone, =check the integrity check
    // alone, as the rounds below run it: a whole process, which prints its own time and
    // the number of threads it hashed on (with ZR_BENCH_DAY, after a first run has warmed
    // the page cache).
    const QString only = qEnvironmentVariable("ZR_BENCH_ONLY");
    const bool openOnly = only == QLatin1String("open");
    // This branch is what the parent runs as a child process in each round, and its printed line
    // is parsed there: the second space-separated word as the check's own seconds, the number
    // before "hashing threads" as the thread count, e.g. "IntegrityCheck 3.210 s (result OK) on 8
    // hashing threads" gives 3.210 and 8. The exit status is 0 only when the check confirmed the
    // day.
    if (only == QLatin1String("check")) {
        double secs = 0;
        int threads = 0;
        const bool ok = runCheck(day, &secs, &threads);
        std::printf("IntegrityCheck %.3f s (result %s) on %d hashing threads\n", secs,
                    ok ? "OK" : "NOT CONFIRMED", threads);
        return ok ? 0 : 1;
    }
    const QStringList args = app.arguments();
    // Only the exact form --rounds N as the sole arguments is read; anything else keeps 5, and a
    // non-numeric N becomes 0 through toInt.
    const int rounds = args.size() == 3 && args.at(1) == QLatin1String("--rounds") ? args.at(2).toInt() : 5;

    int files = 0;
    const qint64 bytes = countedBytes(day, &files);
    std::printf("large day: %s\n  %d counted files, %.1f MB\n", qPrintable(day), files, bytes / 1e6);

    // Same files for the outside tools: everything but the day's own files.
    const QString list =
        QStringLiteral("find '%1' -path '*/.*' -prune -o -type f ! -name hash.json ! -name "
                       "index.zrnfo ! -name 'zrindex_cache*' ! -name zrvideoindex.json -print0")
            .arg(day);
    // The find command keeps to the set countedBytes measures: hidden paths are pruned and the
    // day's own bookkeeping files are excluded by name; -print0 pairs with xargs -0 so names with
    // spaces survive.
    runShell(list + " | xargs -0 cat > /dev/null"); // page cache warm for everyone

    if (!openOnly) {
        std::printf("\nintegrity check throughput (warm page cache), whole processes, %d paired rounds\n",
                    rounds);
        // The child is this same binary, started through env so that ZR_BENCH_ONLY=check and
        // ZR_BENCH_DAY reach it and it takes the early return above.
        const QString self = QCoreApplication::applicationFilePath();
        const QStringList checkArgs{QStringLiteral("ZR_BENCH_ONLY=check"),
                                    QStringLiteral("ZR_BENCH_DAY=") + day, self};
        // The check's own thread count, then the same files for openssl at that many processes
        // and at all cores, each process given an equal share of the files.
        const zrbench::Timed first = zrbench::timed_run(QStringLiteral("env"), checkArgs);
        // The first run serves to learn the thread count from the child's output; a failed run, or
        // a missing count that toInt turns into 0, stops the benchmark.
        const int threads = QRegularExpression(QStringLiteral(" on (\\d+) hashing threads"))
                                .match(QString::fromLatin1(first.result.out))
                                .captured(1)
                                .toInt();
        if (first.result.exit_code != 0 || threads <= 0) {
            std::printf("  the check failed: %s\n", first.result.out.constData());
            return 1;
        }
        // Builds the openssl side for a given number of parallel processes; -n is the file count
        // divided by the process count, rounded up, so each openssl invocation gets one share,
        // e.g. 20,001 files at 8 processes gives 2,501 files per invocation over 8 invocations.
        const auto peer = [&](int processes) {
            return QStringLiteral("%1 | xargs -0 -P %2 -n %3 openssl dgst -sha256 > /dev/null")
                .arg(list)
                .arg(processes)
                .arg((files + processes - 1) / processes);
        };
        // idealThreadCount gives the logical core count, the second openssl width.
        const int cores = QThread::idealThreadCount();
        std::printf("  ours:  env ZR_BENCH_ONLY=check ZR_BENCH_DAY=%s %s\n", qPrintable(day),
                    qPrintable(self));
        std::printf("  peers: sh -c \"%s\"\n         sh -c \"%s\"\n", qPrintable(peer(threads)),
                    qPrintable(peer(cores)));
        QList<double> ours, inside, same, all, sameRatio, allRatio;
        for (int round = 0; round < rounds; ++round) {
            zrbench::Timed check;
            zrbench::Timed atThreads;
            zrbench::Timed atCores;
            // Ours first in even rounds, last in odd ones.
            for (int turn = 0; turn < 3; ++turn) {
                // Even rounds run turns 0, 1, 2 as the check, openssl at the check's threads, then
                // openssl at all cores; odd rounds run 2, 1, 0, the reverse, so each side's
                // position in the round alternates.
                switch ((round % 2 == 0 ? turn : 2 - turn)) {
                case 0:
                    check = zrbench::timed_run(QStringLiteral("env"), checkArgs);
                    break;
                case 1:
                    atThreads =
                        zrbench::timed_run(QStringLiteral("sh"), {QStringLiteral("-c"), peer(threads)});
                    break;
                default:
                    atCores = zrbench::timed_run(QStringLiteral("sh"), {QStringLiteral("-c"), peer(cores)});
                }
            }
            // Any failing side ends the benchmark; the message shows only the check's output.
            if (check.result.exit_code != 0 || atThreads.result.exit_code != 0 ||
                atCores.result.exit_code != 0) {
                std::printf("  round %d failed: %s\n", round, check.result.out.constData());
                return 1;
            }
            ours << check.wall;
            // The check's own time is the second space-separated word of the child's line, as
            // printed by the check branch above.
            inside << check.result.out.split(' ').value(1).toDouble();
            same << atThreads.wall;
            all << atCores.wall;
            // Ratios are per round, openssl over ours, so a value of 1.25 means openssl took a
            // quarter longer than the check in that round.
            sameRatio << atThreads.wall / check.wall;
            allRatio << atCores.wall / check.wall;
            std::printf(
                "  round %d: IntegrityCheck %.3f s (CPU %.2f s) | openssl -P %d %.3f s (CPU %.2f s) | "
                "openssl -P %d %.3f s (CPU %.2f s)\n",
                round, check.wall, check.cpu, threads, atThreads.wall, atThreads.cpu, cores, atCores.wall,
                atCores.cpu);
        }
        // Throughput from the median wall time, e.g. 2,000 MB of counted bytes over a 4 s median
        // gives 500.0 MB/s.
        const auto rate = [&](const QList<double>& secs) {
            return QString::asprintf("%.1f MB/s", bytes / 1e6 / zrbench::spread(secs).median);
        };
        std::printf("  IntegrityCheck, %d threads:      %s s, %s at the median (the check's own time inside "
                    "the process: %s s)\n",
                    threads, qPrintable(zrbench::spread_text(ours)), qPrintable(rate(ours)),
                    qPrintable(zrbench::spread_text(inside)));
        std::printf("  openssl dgst -sha256, -P %d:     %s s, %s at the median\n", threads,
                    qPrintable(zrbench::spread_text(same)), qPrintable(rate(same)));
        std::printf("  openssl dgst -sha256, -P %d:     %s s, %s at the median\n", cores,
                    qPrintable(zrbench::spread_text(all)), qPrintable(rate(all)));
        std::printf("  openssl time over ours per round: %s at the same parallelism, %s at all cores (above "
                    "1: ours is faster)\n",
                    qPrintable(zrbench::spread_text(sameRatio, "%.2f")),
                    qPrintable(zrbench::spread_text(allRatio, "%.2f")));

        std::printf("\npeak memory while checking one large file\n");
        {
            // The temporary directory and the file in it are removed when tmp leaves this block.
            QTemporaryDir tmp(work + "/bigday-XXXXXX");
            const QString bigDay = tmp.path() + "/2024-03-15";
            QDir().mkpath(bigDay + "/000000");
            const QString big = bigDay + "/000000/big.bin";
            QFile f(big);
            f.open(QIODevice::WriteOnly);
            // One 1 MiB block filled with a repeating pattern; its first byte is set to the block
            // number before each write, so consecutive blocks differ.
            QByteArray block(1 << 20, '\0');
            for (int i = 0; i < block.size(); ++i)
                block[i] = char(i * 131 + 17);
            const int megabytes = 512;
            for (int i = 0; i < megabytes; ++i) {
                block[0] = char(i);
                f.write(block);
            }
            f.close();
            // The expected digest comes from sha256sum, whose output begins with the 64 hex
            // characters of the SHA-256; it becomes the single entry of an encrypted hash.json for
            // this one-file day.
            const auto sum = zrtest::run("sha256sum", {big});
            const QJsonArray entries{QJsonObject{{"file", "big.bin"},
                                                 {"absolutepath", big},
                                                 {"path", "000000/big.bin"},
                                                 {"sha256", QString::fromLatin1(sum.out.left(64))}}};
            Encrypt().encrypt_to_file(QJsonDocument(entries).toJson(QJsonDocument::Compact),
                                      QFile::encodeName(bigDay + "/hash.json").constData());
            // VmHWM only grows, so after minus before is how far the check pushed the process's
            // peak beyond any earlier peak, zero if it stayed below it. The rate uses 1.048576 MB
            // per MiB, e.g. 512 MiB in 2 s gives about 268.4 MB/s.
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
        // The index is generated once before the 15 timed opens; each open times a snapshot of the
        // day, the comparison of its digest with the one the index records, and the read of the
        // index lists, while times covers the whole open, reader construction included.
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
            // same stays true only if the digest matched on every one of the 15 opens.
            same = same && digest == reader.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day));
            digests << seconds(d) * 1000;
            QElapsedTimer r;
            r.start();
            QFileInfoList v, al, tg, au, pv;
            reader.get_value_from_indexfile(day, &v, &al, &tg, &au, &pv);
            reads << seconds(r) * 1000;
            // Only the count from the last open is kept and printed.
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
            // Removing the snapshot's cache file before each pass makes every timed snapshot start
            // without it; find is timed through runShell and so includes starting the shell.
            QFile::remove(day + "/.zrindex/zrindex_cache.v1.bin");
            QElapsedTimer t;
            t.start();
            ZRDirectorySnapshot().twoPhase(day, nullptr, true);
            ours << seconds(t) * 1000;
            finds << runShell(QStringLiteral("find '%1' -printf '%P %T@ %s\\n' > /dev/null").arg(day)) * 1000;
        }
        const double a = median(ours);
        const double b = median(finds);
        // A ratio at or below 1.5 means the snapshot took at most half again as long as find, e.g.
        // 30 ms against 25 ms gives 1.20.
        std::printf(
            "  ZRDirectorySnapshot %.1f ms, find %.1f ms (shell start included): ratio %.2f (goal <= 1.5)\n",
            a, b, a / b);
    }
    return 0;
}
