// A large package (500 MB unless ZR_BENCH_MB says otherwise) fetched by the update
// engine from the loopback nginx over TLS, its SHA-256 computed on the way and
// checked before the commit, against `curl -s URL | openssl dgst -sha256` (the fastest
// digest on the command line) in the same run, both sides as whole processes timed the
// same way (wall and CPU); and the growth of the engine's resident memory while it
// downloads.
//
//   bench_update_download --help   (its usage)

#include "benchfigures.h"
#include "downloadbinary.h"
#include "recordingdesktop.h"
#include "testsupport.h"
#include "updateserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Current resident set size in kB from the VmRSS line of /proc/self/status, -1 when unreadable;
// unlike a high-water mark it can fall, so engine_download samples it repeatedly to catch the
// peak.
qint64 rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The raw /proc/loadavg line, or an empty string when it cannot be read, printed with the results
// to show how busy the machine was.
QString load_average()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll().trimmed()) : QString();
}

// Result of one engine download; -1 in seconds or RSS growth marks a value never measured.
struct EngineRun
{
    double seconds = -1;
    qint64 rss_growth_kb = -1;
    bool verified = false;
};

// Starts one download through the engine and spins the event loop until the engine reports
// success, failure or a digest mismatch. The target is removed first so nothing already on disk is
// reused. RSS is sampled every 20 ms by a timer that can only fire inside processEvents, plus once
// at the end; growth is that peak minus the size before the call. verified is true only when
// downloadFinished came.
EngineRun engine_download(DownloadBinary& engine, const QUrl& url, const QString& sha, const QString& target)
{
    EngineRun run;
    QFile::remove(target);
    QSignalSpy finished(&engine, &DownloadBinary::downloadFinished);
    QSignalSpy failed(&engine, &DownloadBinary::downloadFailed);
    QSignalSpy mismatch(&engine, &DownloadBinary::verificationFailed);
    const qint64 before = rss_kb();
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, rss_kb()); });
    sampler.start(20);
    QElapsedTimer clock;
    clock.start();
    engine.download_and_install(url, QString(), sha, false, false, false);
    // Each pass waits at most 100 ms for events so the loop re-checks the spies; there is no
    // overall time limit.
    while (finished.isEmpty() && failed.isEmpty() && mismatch.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    peak = std::max(peak, rss_kb());
    run.rss_growth_kb = peak - before;
    run.verified = !finished.isEmpty();
    if (!failed.isEmpty())
        std::fprintf(stderr, "download failed: %s\n", qPrintable(failed.first().first().toString()));
    return run; // the package stays: its removal is no part of the download
}

// Times curl piped into openssl as one bash process; pipefail makes a curl failure fail the whole
// pipeline instead of taking openssl's status. With -r openssl prints the hex digest first, so the
// output must begin with the expected digest, compared case-sensitively. Returns -1 on a failed
// pipeline or a different digest, with *cpu set either way.
double curl_pipeline(const QString& url, const QString& ca, const QString& sha, double* cpu)
{
    const zrbench::Timed t = zrbench::timed_run(
        QStringLiteral("bash"),
        {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"),
         QStringLiteral("curl -s --cacert '%1' '%2' | openssl dgst -sha256 -r").arg(ca, url)});
    *cpu = t.cpu;
    if (t.result.exit_code != 0 || !t.result.out.startsWith(sha.toLatin1()))
        return -1;
    return t.wall;
}

} // namespace

const char kUsage[] =
    "usage: bench_update_download\n"
    "       bench_update_download --download URL SHA256\n"
    "  A large package (500 MB unless ZR_BENCH_MB says otherwise) fetched by the update\n"
    "  engine from a loopback nginx over TLS, beside curl | openssl dgst, in five paired\n"
    "  rounds whose first side alternates.\n"
    "  --download  one engine download, as each round runs it (HOME must hold the settings\n"
    "              of the parent's server)\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    // QApplication needs a platform plugin; offscreen works without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the engine's side inherits it
    // The child form is exactly --download URL SHA256, as built into engine_args below.
    const bool child = argc == 4 && qstrcmp(argv[1], "--download") == 0;
    if (!child)
        zrtest::isolate_home(); // the engine's side inherits it, with the server's settings
    QApplication app(argc, argv);
    if (child) {
        RecordingDesktop desktop; // the hand-over is recorded, nothing is opened
        DownloadBinary engine(QStringLiteral("3.5.0"), QStringLiteral("BIG"), nullptr);
        const QUrl url(app.arguments().at(2));
        const EngineRun run =
            engine_download(engine, url, app.arguments().at(3),
                            DownloadBinary::download_directory() + QLatin1Char('/') + url.fileName());
        // The child prints "seconds growth", e.g. "4.812 3072" for 4.812 s and 3072 kB, which the
        // parent splits into exactly two words; its exit status is 0 only on a verified download.
        std::printf("%.3f %lld\n", run.seconds, run.rss_growth_kb);
        return run.verified ? 0 : 1;
    }
    // A non-numeric ZR_BENCH_MB gives 0 through qEnvironmentVariableIntValue.
    const int megabytes =
        qEnvironmentVariableIsSet("ZR_BENCH_MB") ? qEnvironmentVariableIntValue("ZR_BENCH_MB") : 500;

    std::printf("generating a %d MB package and starting nginx...\n", megabytes);
    std::fflush(stdout);
    zrtest::UpdateServer server;
    if (!server.start({QStringLiteral("--big-mb"), QString::number(megabytes)})) {
        std::fprintf(stderr, "update server: %s\n", qPrintable(server.error()));
        return 1;
    }
    server.configure_program();

    DownloadBinary offer(QStringLiteral("3.5.0"), QStringLiteral("BIG"), nullptr);
    QSignalSpy offered(&offer, &DownloadBinary::updateAvailable);
    // The package URL and its SHA-256 come from the server's update offer, arguments 3 and 4 of
    // updateAvailable; no offer within 30 s stops the run.
    offer.check_for_updates();
    if (!offered.wait(30000)) {
        std::fprintf(stderr, "no offer from the server\n");
        return 1;
    }
    const QUrl url = offered.first().at(3).toUrl();
    const QString sha = offered.first().at(4).toString();
    const QStringList engine_args{QStringLiteral("--download"), url.toString(), sha};
    // The same path the child downloads to, so the parent can remove the package after each engine
    // turn.
    const QString package = DownloadBinary::download_directory() + QLatin1Char('/') + url.fileName();
    std::printf("engine: HOME=%s %s %s\ncurl:   curl -s --cacert '%s' '%s' | openssl dgst -sha256 -r\n",
                qPrintable(QDir::homePath()), qPrintable(QCoreApplication::applicationFilePath()),
                qPrintable(engine_args.join(QLatin1Char(' '))), qPrintable(server.ca_file()),
                qPrintable(url.toString()));

    const int rounds = 5;
    QList<double> engine_s, engine_cpu, inside_s, curl_s, curl_cpus, ratios;
    qint64 worst_rss_kb = 0;
    for (int round = 0; round < rounds; ++round) {
        double curl_cpu = 0;
        double curl = -1;
        zrbench::Timed run;
        // The two-element list puts the engine first in even rounds and curl first in odd ones.
        for (const bool engine_turn : {round % 2 == 0, round % 2 != 0}) {
            if (engine_turn) {
                run = zrbench::timed_run(QCoreApplication::applicationFilePath(), engine_args);
                // Removed after each engine turn so the package does not stay on disk between
                // rounds.
                QFile::remove(package);
            } else
                curl = curl_pipeline(url.toString(), server.ca_file(), sha, &curl_cpu);
        }
        const QList<QByteArray> said = run.result.out.trimmed().split(' ');
        // A round fails unless curl produced the expected digest and the child exited 0 having
        // printed exactly two words; the last 2,000 bytes of its stderr are shown.
        if (curl < 0 || run.result.exit_code != 0 || said.size() != 2) {
            std::fprintf(stderr, "round %d failed (curl %.2f s, engine exit %d: %s)\n", round, curl,
                         run.result.exit_code, run.result.err.right(2000).constData());
            return 1;
        }
        const double inside = said.at(0).toDouble();
        const qint64 rss_growth_kb = said.at(1).toLongLong();
        // The ratio is engine wall over curl wall, so 1.10 means the engine took a tenth longer;
        // RSS growth is shown in MiB, e.g. 3072 kB as 3.0.
        std::printf("round %d (%s first): engine %.2f s (CPU %.2f s, download %.2f s, RSS +%.1f MB), curl | "
                    "openssl dgst %.2f s (CPU %.2f s), ratio %.3f\n",
                    round, round % 2 == 0 ? "engine" : "curl", run.wall, run.cpu, inside,
                    double(rss_growth_kb) / 1024.0, curl, curl_cpu, run.wall / curl);
        std::fflush(stdout);
        engine_s << run.wall;
        engine_cpu << run.cpu;
        inside_s << inside;
        curl_s << curl;
        curl_cpus << curl_cpu;
        ratios << run.wall / curl;
        // The worst RSS growth over all rounds is the figure set against the 32 MB goal.
        worst_rss_kb = std::max(worst_rss_kb, rss_growth_kb);
    }
    const double mb = double(megabytes);
    const zrbench::Spread e = zrbench::spread(engine_s);
    const zrbench::Spread c = zrbench::spread(curl_s);
    std::printf("\n%d MB package over TLS from loopback nginx, digest checked, %d paired rounds\n", megabytes,
                rounds);
    // Throughput is megabytes over the median wall time, e.g. 500 MB at a 2.5 s median gives 200.0
    // MB/s.
    std::printf("  engine:                      %s s, %.1f MB/s at the median; CPU %s s; the download "
                "alone inside the process %s s\n",
                qPrintable(zrbench::spread_text(e, "%.2f")), mb / e.median,
                qPrintable(zrbench::spread_text(engine_cpu, "%.2f")),
                qPrintable(zrbench::spread_text(inside_s, "%.2f")));
    std::printf("  curl | openssl dgst -sha256: %s s, %.1f MB/s at the median; CPU %s s\n",
                qPrintable(zrbench::spread_text(c, "%.2f")), mb / c.median,
                qPrintable(zrbench::spread_text(curl_cpus, "%.2f")));
    std::printf("  wall engine/curl per round:  %s (goal at most 1.2)\n",
                qPrintable(zrbench::spread_text(ratios)));
    std::printf("  RSS growth, worst:           %.1f MB (goal under 32 MB)\n", double(worst_rss_kb) / 1024.0);
    std::printf("  load average:                %s\n", qPrintable(load_average()));
    return 0;
}
