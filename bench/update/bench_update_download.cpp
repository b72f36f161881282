// A large package (500 MB unless ZR_BENCH_MB says otherwise) fetched by the update
// engine from the loopback nginx over TLS, its SHA-256 computed on the way and
// checked before the commit, against `curl -s URL | openssl dgst -sha256` (the fastest
// digest on the command line) in the same run; and the growth of the process's resident
// memory while the engine downloads.
//
//   bench_update_download   (five paired rounds, the side that goes first alternating;
//                            min / median / max of each side and of the ratio per round)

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

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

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

QString load_average()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll().trimmed()) : QString();
}

struct EngineRun
{
    double seconds = -1;
    double cpu = -1;
    qint64 rss_growth_kb = -1;
    bool verified = false;
};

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
    const double cpu_before = zrbench::cpu_seconds(RUSAGE_SELF);
    clock.start();
    engine.download_and_install(url, QString(), sha, false, false, false);
    while (finished.isEmpty() && failed.isEmpty() && mismatch.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = zrbench::cpu_seconds(RUSAGE_SELF) - cpu_before;
    peak = std::max(peak, rss_kb());
    run.rss_growth_kb = peak - before;
    run.verified = !finished.isEmpty();
    if (!failed.isEmpty())
        std::fprintf(stderr, "download failed: %s\n", qPrintable(failed.first().first().toString()));
    QFile::remove(target);
    return run;
}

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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString home = zrtest::isolate_home();
    QApplication app(argc, argv);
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
    RecordingDesktop desktop; // the hand-over is recorded, nothing is opened

    DownloadBinary engine(QStringLiteral("3.5.0"), QStringLiteral("BIG"), nullptr);
    QSignalSpy offered(&engine, &DownloadBinary::updateAvailable);
    engine.check_for_updates();
    if (!offered.wait(30000)) {
        std::fprintf(stderr, "no offer from the server\n");
        return 1;
    }
    const QUrl url = offered.first().at(3).toUrl();
    const QString sha = offered.first().at(4).toString();
    const QString target = DownloadBinary::download_directory() + QLatin1Char('/') + url.fileName();

    const int rounds = 5;
    QList<double> engine_s, engine_cpu, curl_s, curl_cpus, ratios;
    qint64 worst_rss_kb = 0;
    for (int round = 0; round < rounds; ++round) {
        double curl_cpu = 0;
        double curl = -1;
        EngineRun run;
        for (const bool engine_turn : {round % 2 == 0, round % 2 != 0}) {
            if (engine_turn)
                run = engine_download(engine, url, sha, target);
            else
                curl = curl_pipeline(url.toString(), server.ca_file(), sha, &curl_cpu);
        }
        if (curl < 0 || !run.verified) {
            std::fprintf(stderr, "round %d failed (curl %.2f s, engine verified %d)\n", round, curl,
                         run.verified);
            return 1;
        }
        std::printf(
            "round %d (%s first): engine %.2f s (CPU %.2f s, RSS +%.1f MB), curl | openssl dgst %.2f s "
            "(CPU %.2f s), ratio %.3f\n",
            round, round % 2 == 0 ? "engine" : "curl", run.seconds, run.cpu,
            double(run.rss_growth_kb) / 1024.0, curl, curl_cpu, run.seconds / curl);
        std::fflush(stdout);
        engine_s << run.seconds;
        engine_cpu << run.cpu;
        curl_s << curl;
        curl_cpus << curl_cpu;
        ratios << run.seconds / curl;
        worst_rss_kb = std::max(worst_rss_kb, run.rss_growth_kb);
    }
    const double mb = double(megabytes);
    const zrbench::Spread e = zrbench::spread(engine_s);
    const zrbench::Spread c = zrbench::spread(curl_s);
    std::printf("\n%d MB package over TLS from loopback nginx, digest checked, %d paired rounds\n", megabytes,
                rounds);
    std::printf("  engine:                      %s s, %.1f MB/s at the median; CPU %s s\n",
                qPrintable(zrbench::spread_text(e, "%.2f")), mb / e.median,
                qPrintable(zrbench::spread_text(zrbench::spread(engine_cpu), "%.2f")));
    std::printf("  curl | openssl dgst -sha256: %s s, %.1f MB/s at the median; CPU %s s\n",
                qPrintable(zrbench::spread_text(c, "%.2f")), mb / c.median,
                qPrintable(zrbench::spread_text(zrbench::spread(curl_cpus), "%.2f")));
    std::printf("  wall engine/curl per round:  %s (goal at most 1.2)\n",
                qPrintable(zrbench::spread_text(zrbench::spread(ratios))));
    std::printf("  RSS growth, worst:           %.1f MB (goal under 32 MB)\n", double(worst_rss_kb) / 1024.0);
    std::printf("  load average:                %s\n", qPrintable(load_average()));
    return 0;
}
