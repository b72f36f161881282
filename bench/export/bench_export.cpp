// Re-encoding export of generated 1080p recordings to MP4 H.264 with the export's
// settings (crf 16, a key frame every second, default preset, yuv420p, one decoding
// thread, as many encoding threads as cores), beside the command-line tool doing the same
// transcode of the same data files, both as whole processes timed the same way (wall and
// CPU) in rounds that alternate which goes first; peak memory of both for 1, 5 and 10
// minutes, and ours with the time band drawn. Then the raw copy of the recordings beside
// cp, in pairs that alternate likewise. Offscreen unless QT_QPA_PLATFORM says otherwise.
//
//   bench_export --help   (its usage)
//
// The 1080p sample takes minutes to make: it is kept under the build directory in
// bench-samples/ and reused when it is there.

#include "../../tests/export/rawcopyfiles.h"
#include "benchfigures.h"
#include "ff_export.h"
#include "rawexport.h"
#include "samplegenerator.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Every *.zrvideo under root, sorted by path, keeping the first `minutes` of them. The callers
// treat each file as one minute: raw_child derives its end time from the count, and 24 * 60 keeps
// up to a day's worth.
QList<QFileInfo> recordings(const QString& root, int minutes)
{
    QStringList paths;
    QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QList<QFileInfo> out;
    for (const QString& p : paths.mid(0, minutes))
        out << QFileInfo(p);
    return out;
}

// 10:00:00 plus the minutes, as HHmmss, to pair with the start "100000". For example, 5 gives
// "100500".
QString end_of(int minutes)
{
    return QTime(10, 0).addSecs(60 * minutes).toString(QStringLiteral("HHmmss"));
}

// The process's peak resident set in kB. From "VmHWM:   123456 kB", mid(6) trimmed and split on
// spaces gives 123456. Returns -1 when the line or the file is missing.
long peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// One export in this process (a child of the benchmark, so that its peak memory is its own).
int child(const QString& root, int minutes, bool overlay, const QString& output)
{
    // Prints "frames seconds rss code" on one line. The parent takes only the frame count and the
    // peak RSS; it times the whole process itself.
    ff_export job;
    job.set_file_list(recordings(root, minutes));
    job.set_start_time(QStringLiteral("100000"));
    job.set_end_time(end_of(minutes));
    job.set_stream(QStringLiteral("1"));
    job.set_encoding(output, QStringLiteral("libx264"), overlay, QStringLiteral("normal"));
    int frames = 0;
    int code = 0;
    // Connected with no context object, so both lambdas run directly on the thread that emits. The
    // counts are read only after wait() returns.
    QObject::connect(&job, &ff_export::frame_downloaded_encoded, [&] { ++frames; });
    QObject::connect(&job, &ff_export::error, [&](int c) { code = c; });
    QElapsedTimer t;
    t.start();
    job.start();
    job.wait();
    std::printf("%d %.2f %ld %d\n", frames, t.nsecsElapsed() / 1e9, peak_rss_kib(), code);
    return code == 0 ? 0 : 1;
}

// Our raw copy of every recording of the folder, as the export controller sets it up.
int raw_child(const QString& root, const QString& output_dir)
{
    // Prints "wall cpu" in seconds. It succeeds only if the ending signal came and no error code
    // was set.
    const QList<QFileInfo> files = recordings(root, 24 * 60);
    RawExport job;
    job.setOutputFileInfo(QFileInfo(output_dir + QStringLiteral("/raw.zrcore")));
    job.setFiles(files);
    job.setRange(QStringLiteral("100000"), end_of(int(files.size())), QStringLiteral("1"));
    int code = 0;
    bool ended = false;
    QObject::connect(&job, &RawExport::error, [&](int c) { code = c; });
    QObject::connect(&job, &RawExport::endingsignal, [&] { ended = true; });
    // CPU is read before and after the job, so the process's own start-up is left out of this
    // figure.
    const double cpu = zrbench::cpu_seconds(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    job.start();
    job.wait();
    std::printf("%.4f %.4f\n", t.nsecsElapsed() / 1e9, zrbench::cpu_seconds(RUSAGE_SELF) - cpu);
    return ended && code == 0 ? 0 : 1;
}

// Each list gains one entry per round; ratio is the in-process wall time divided by cp's.
struct RawFigures
{
    QList<double> ours;
    QList<double> peer;
    QList<double> ratio;
    QList<double> ours_cpu;
    QList<double> peer_cpu;
    QList<double> ours_process; // the child's start, loading our libraries, included
};

// Pairs of copies into fresh folders, the order alternating; the source is read through
// before each run so that both start from a warm source, and each copy is removed after it.
bool raw_copy_rounds(const QString& root, const QString& scratch, int rounds, RawFigures* figures)
{
    // The copied paths are relative to the folder that holds root; the warm-up, cp --parents and
    // the byte count all start from that folder.
    const QString parent = QFileInfo(root).path();
    const QStringList files = raw_copy_files(root, recordings(root, 24 * 60));
    // The names reach sh as positional arguments, so the shell does not split or expand them. The
    // first argument is the folder to cd into; the rest are read to /dev/null.
    const auto warm = [&] {
        zrtest::run("/bin/sh",
                    QStringList{"-c", "cd \"$1\" && shift && cat -- \"$@\" >/dev/null", "sh", parent} +
                        files);
    };
    for (int round = 0; round < rounds; ++round) {
        const QString mine = scratch + QStringLiteral("/raw-ours-%1").arg(round);
        const QString theirs = scratch + QStringLiteral("/raw-cp-%1").arg(round);
        QDir().mkpath(mine);
        QDir().mkpath(theirs);
        double a = 0;
        double b = 0;
        // Even rounds run ours (0) first, odd rounds run cp (1) first.
        for (int side : round % 2 ? QList<int>{1, 0} : QList<int>{0, 1}) {
            warm();
            if (side == 0) {
                // The child's stdout gives the in-process wall time and CPU; timed_run's wall time
                // covers the whole process, start and library loading included. Timeout: one hour.
                const zrbench::Timed t = zrbench::timed_run(QCoreApplication::applicationFilePath(),
                                                            {"--raw-child", root, mine}, 60 * 60 * 1000);
                if (t.result.exit_code != 0) {
                    std::printf("raw copy failed: %s\n", t.result.err.right(2000).constData());
                    return false;
                }
                const QList<QByteArray> f = t.result.out.trimmed().split(' ');
                a = f.first().toDouble();
                figures->ours_cpu << f.last().toDouble();
                figures->ours_process << t.wall;
            } else {
                // cp --parents rebuilds the relative paths under the target folder. The sync that
                // follows puts flushing the copied files to disk into cp's time.
                const zrbench::Timed t = zrbench::timed_run(
                    "/bin/sh",
                    QStringList{
                        "-c",
                        "p=$1 d=$2; shift 2; cd \"$p\" && cp --parents -- \"$@\" \"$d\" && cd \"$d\" && "
                        "sync -- \"$@\"",
                        "sh", parent, theirs} +
                        files,
                    60 * 60 * 1000);
                if (t.result.exit_code != 0) {
                    std::printf("cp failed: %s\n", t.result.err.right(2000).constData());
                    return false;
                }
                b = t.wall;
                figures->peer_cpu << t.cpu;
            }
        }
        // Checked only on the first round; any difference ends the benchmark with a failure.
        if (round == 0 && zrtest::run("diff", {"-r", mine, theirs}).exit_code != 0) {
            std::printf("the raw copy and cp's copy differ\n");
            return false;
        }
        // Both copies are removed after each round, so every round writes into fresh folders.
        QDir(mine).removeRecursively();
        QDir(theirs).removeRecursively();
        figures->ours << a;
        figures->peer << b;
        // This ratio uses the in-process time; the whole-process ratio is built after all rounds.
        figures->ratio << a / b;
        const double process = figures->ours_process.last();
        std::printf(
            "raw copy round %d (%s first): ours %.3f s from the export's start to its end, %.3f s as a "
            "whole process; cp + fsync %.3f s; ours/peer %.2f, as whole processes %.2f\n",
            round + 1, round % 2 ? "cp" : "ours", a, process, b, a / b, process / b);
        std::fflush(stdout);
    }
    return true;
}

// ok stays false unless a run completes, so an early return reports a failure.
struct Run
{
    int frames = 0;
    double seconds = 0; // the whole process
    double cpu = 0;
    long rss_kib = 0;
    bool ok = false;
};

// Runs this program again with --child. Wall and CPU come from the parent's timing of the whole
// process; peak RSS comes from the child's own VmHWM. The child must exit 0 and print at least 4
// fields.
Run ours(const QString& root, int minutes, bool overlay, const QString& output)
{
    const zrbench::Timed t = zrbench::timed_run(
        QCoreApplication::applicationFilePath(),
        {"--child", root, QString::number(minutes), overlay ? "1" : "0", output}, 60 * 60 * 1000);
    const QStringList f = QString::fromUtf8(t.result.out).trimmed().split(QLatin1Char(' '));
    Run run;
    if (t.result.exit_code != 0 || f.size() < 4) {
        std::printf("export failed: %s\n", t.result.err.right(2000).constData());
        return run;
    }
    run.frames = f.at(0).toInt();
    run.seconds = t.wall;
    run.cpu = t.cpu;
    run.rss_kib = f.at(2).toLong();
    run.ok = true;
    return run;
}

// ffmpeg reads the files as one concatenated raw H.264 stream at 25 fps, with one decoding thread.
// It encodes with crf 16, a key frame every 25 pictures (every second at 25 fps), automatic
// encoder threads (-threads 0) and no audio. /usr/bin/time -f %M writes the peak RSS in KiB as the
// last line of stderr.
Run tool(const QList<QFileInfo>& files, const QString& output)
{
    QStringList parts;
    for (const QFileInfo& f : files)
        parts << f.absoluteFilePath();
    const zrbench::Timed t = zrbench::timed_run(
        "/usr/bin/time",
        {"-f",    "%M",         "ffmpeg",   "-nostdin", "-v",
         "error", "-y",         "-threads", "1",        "-f",
         "h264",  "-framerate", "25",       "-i",       "concat:" + parts.join(QLatin1Char('|')),
         "-c:v",  "libx264",    "-crf",     "16",       "-g",
         "25",    "-pix_fmt",   "yuv420p",  "-threads", "0",
         "-an",   output},
        60 * 60 * 1000);
    Run run;
    run.seconds = t.wall;
    run.cpu = t.cpu;
    run.ok = t.result.exit_code == 0;
    // The RSS is parsed even on failure; only ok reflects the exit code.
    run.rss_kib = QString::fromUtf8(t.result.err).trimmed().split(QLatin1Char('\n')).last().toLong();
    return run;
}

} // namespace

const char kUsage[] =
    "usage: bench_export [--minutes N] [--encode-rounds N] [--rounds N]\n"
    "       bench_export --child ROOT MINUTES BAND OUTPUT\n"
    "       bench_export --raw-child ROOT OUTPUT_DIR\n"
    "  --minutes N        the longest re-encoded range: 1, 5 and 10 minutes up to N (10 by\n"
    "                     default; 0 leaves the re-encoding out)\n"
    "  --encode-rounds N  rounds of each re-encoding pair, the side going first alternating\n"
    "                     (3 by default)\n"
    "  --rounds N         pairs of raw copies beside cp (5 by default; 0 leaves them out)\n"
    "  --child            one re-encoding export of ours, as the rounds start it\n"
    "  --raw-child        one raw copy of ours, as the pairs start it\n"
    "  The 1080p sample is made once and kept in <build>/bench-samples/export.\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    // Checked before any GUI application exists, so the raw child pays for no GUI start-up.
    if (argc == 4 && QByteArrayView(argv[1]) == "--raw-child") {
        QCoreApplication app(argc, argv); // the copy draws nothing: no start-up of a GUI to time
        return raw_child(app.arguments().at(2), app.arguments().at(3));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the child inherits it
    QGuiApplication app(argc, argv);             // the band's font
    const QStringList args = app.arguments();
    // The re-encoding child needs exactly five arguments after the program name.
    if (args.size() == 6 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3).toInt(), args.at(4) == QLatin1String("1"), args.at(5));
    int longest = 10;
    int rounds = 5;
    int encodeRounds = 3;
    // Options are read in name-value pairs from position 1, so an unknown name also skips its
    // value. For example, "--minutes 5 --rounds 0" re-encodes 1 and 5 minutes and skips the raw
    // copies. Encode rounds are at least 1.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--minutes"))
            longest = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--encode-rounds"))
            encodeRounds = std::max(1, args.at(i + 1).toInt());
    }
    zrtest::isolate_home();

    const QString samples = zrtest::binary_dir() + QStringLiteral("/bench-samples/export");
    QDir().mkpath(samples);
    const QStringList options{"--cameras", "1",     "--minutes", "10",        "--size",
                              "1920x1080", "--fps", "25",        "--no-audio"};
    QString root;
    // A kept zrcore_* folder is reused when it holds 10 recordings; if several do, the last in the
    // listing wins.
    for (const QString& name : QDir(samples).entryList({QStringLiteral("zrcore_*")}, QDir::Dirs))
        if (recordings(samples + QLatin1Char('/') + name, 10).size() == 10)
            root = samples + QLatin1Char('/') + name;
    if (root.isEmpty()) {
        std::printf("generating a 10-minute 1080p recording (once, kept in %s)...\n", qPrintable(samples));
        std::fflush(stdout);
        root = zrtest::generate_sample(samples, options);
        if (root.isEmpty())
            return 1;
    }
    // Outputs go under the build directory and are removed when the QTemporaryDir goes out of
    // scope.
    QTemporaryDir out(zrtest::binary_dir() + QStringLiteral("/bench-export-XXXXXX"));
    std::printf("machine: %d cores, load %s\n", QThread::idealThreadCount(),
                zrtest::run("cat", {"/proc/loadavg"}).out.trimmed().constData());

    // Ranges above --minutes are left out: 7 keeps 1 and 5, and 0 keeps none.
    for (int minutes : {1, 5, 10}) {
        if (minutes > longest)
            break;
        const QString mine = out.filePath(QStringLiteral("ours_%1.mp4").arg(minutes));
        const QString theirs = out.filePath(QStringLiteral("tool_%1.mp4").arg(minutes));
        QList<double> wall, cpu, peer_wall, peer_cpu, wall_ratio, cpu_ratio, rss, peer_rss;
        int frames = 0;
        for (int round = 0; round < encodeRounds; ++round) {
            // Ours first in even rounds, the tool first in odd ones: whichever runs second
            // finds the source in the page cache and the processors warm.
            Run a;
            Run b;
            for (const bool oursNow : round % 2 ? QList<bool>{false, true} : QList<bool>{true, false}) {
                if (oursNow)
                    a = ours(root, minutes, false, mine);
                else
                    b = tool(recordings(root, minutes), theirs);
            }
            // A failure on either side, in any round, ends the benchmark with 1.
            if (!a.ok || !b.ok)
                return 1;
            std::printf(
                "%2d min, round %d (%s first): ours %5d frames %7.1f s (%5.1f fps) CPU %7.1f s peak RSS "
                "%4ld MiB | ffmpeg %7.1f s CPU %7.1f s peak RSS %4ld MiB | ours/ffmpeg wall %.2f, CPU "
                "%.2f\n",
                minutes, round + 1, round % 2 ? "ffmpeg" : "ours", a.frames, a.seconds, a.frames / a.seconds,
                a.cpu, a.rss_kib / 1024, b.seconds, b.cpu, b.rss_kib / 1024, a.seconds / b.seconds,
                a.cpu / b.cpu);
            std::fflush(stdout);
            // The frame count kept is the one from the last round.
            frames = a.frames;
            wall << a.seconds;
            cpu << a.cpu;
            peer_wall << b.seconds;
            peer_cpu << b.cpu;
            wall_ratio << a.seconds / b.seconds;
            cpu_ratio << a.cpu / b.cpu;
            rss << a.rss_kib / 1024.0;
            peer_rss << b.rss_kib / 1024.0;
            // Both outputs are removed every round, so no run reads or overwrites a leftover file.
            QFile::remove(mine);
            QFile::remove(theirs);
        }
        std::printf("%2d min, %d frames, %d rounds, whole processes:\n"
                    "  ours        %s s, CPU %s s, peak RSS %s MiB\n"
                    "  ffmpeg      %s s, CPU %s s, peak RSS %s MiB\n"
                    "  ours/ffmpeg wall %s, CPU %s\n",
                    minutes, frames, encodeRounds, qPrintable(zrbench::spread_text(wall, "%.1f")),
                    qPrintable(zrbench::spread_text(cpu, "%.1f")),
                    qPrintable(zrbench::spread_text(rss, "%.0f")),
                    qPrintable(zrbench::spread_text(peer_wall, "%.1f")),
                    qPrintable(zrbench::spread_text(peer_cpu, "%.1f")),
                    qPrintable(zrbench::spread_text(peer_rss, "%.0f")),
                    qPrintable(zrbench::spread_text(wall_ratio, "%.2f")),
                    qPrintable(zrbench::spread_text(cpu_ratio, "%.2f")));
        std::fflush(stdout);
    }
    // A single 1-minute run with the band drawn; if it fails, its line is simply skipped.
    if (longest >= 1) {
        const Run band = ours(root, 1, true, out.filePath(QStringLiteral("band.mp4")));
        if (band.ok)
            std::printf(" 1 min with the time band: %.1f s (%.1f fps) CPU %.1f s peak RSS %ld MiB\n",
                        band.seconds, band.frames / band.seconds, band.cpu, band.rss_kib / 1024);
    }
    if (rounds < 1)
        return 0;
    RawFigures raw;
    if (!raw_copy_rounds(root, out.path(), rounds, &raw))
        return 1;
    // The byte total is summed over the same relative paths, resolved from root's parent folder.
    const QStringList copied = raw_copy_files(root, recordings(root, 24 * 60));
    qint64 bytes = 0;
    for (const QString& f : copied)
        bytes += QFileInfo(QFileInfo(root).path() + QLatin1Char('/') + f).size();
    std::printf("raw copy of %lld files, %.0f MB, %d pairs (warm source, alternating order), load %s\n",
                qlonglong(copied.size()), bytes / 1e6, rounds,
                zrtest::run("cat", {"/proc/loadavg"}).out.trimmed().constData());
    // Each round appends to ours_process and to peer once, so the two lists share their indices.
    QList<double> process_ratio;
    for (qsizetype i = 0; i < raw.peer.size(); ++i)
        process_ratio << raw.ours_process.at(i) / raw.peer.at(i);
    std::printf("  ours       %s s from the export's start to its end inside its process, CPU %s s\n",
                qPrintable(zrbench::spread_text(raw.ours)), qPrintable(zrbench::spread_text(raw.ours_cpu)));
    std::printf("  ours       %s s as a whole process (its start and library loading included)\n",
                qPrintable(zrbench::spread_text(raw.ours_process)));
    std::printf("  cp + fsync %s s as whole processes, CPU %s s\n",
                qPrintable(zrbench::spread_text(raw.peer)), qPrintable(zrbench::spread_text(raw.peer_cpu)));
    std::printf("  ours/peer (wall) %s with ours from the export's start to its end; %s with ours as a whole "
                "process\n",
                qPrintable(zrbench::spread_text(raw.ratio, "%.2f")),
                qPrintable(zrbench::spread_text(process_ratio, "%.2f")));
    return 0;
}
