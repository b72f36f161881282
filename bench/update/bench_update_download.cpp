// A large package (500 MB unless ZR_BENCH_MB says otherwise) fetched by the update
// engine from the loopback nginx over TLS, its SHA-256 computed on the way and
// checked before the commit, against `curl -s URL | sha256sum` in the same run; and
// the growth of the process's resident memory while the engine downloads.
//
//   bench_update_download            (runs each side three times, prints the best)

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

// CPU seconds (user and system) of this process, or of its waited-for children.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    clock.start();
    engine.download_and_install(url, QString(), sha, false, false, false);
    while (finished.isEmpty() && failed.isEmpty() && mismatch.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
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
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    const auto result = zrtest::run(QStringLiteral("bash"),
                                    {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"),
                                     QStringLiteral("curl -s --cacert '%1' '%2' | sha256sum").arg(ca, url)},
                                    600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    if (result.exit_code != 0 || !result.out.startsWith(sha.toLatin1()))
        return -1;
    return seconds;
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

    EngineRun best_engine;
    double best_curl = -1;
    for (int round = 0; round < 3; ++round) {
        double curl_cpu = 0;
        const double curl = curl_pipeline(url.toString(), server.ca_file(), sha, &curl_cpu);
        const EngineRun run = engine_download(engine, url, sha, target);
        if (curl < 0 || !run.verified) {
            std::fprintf(stderr, "round %d failed (curl %.2f s, engine verified %d)\n", round, curl,
                         run.verified);
            return 1;
        }
        std::printf(
            "round %d: engine %.2f s (CPU %.2f s, RSS +%.1f MB), curl | sha256sum %.2f s (CPU %.2f s)\n",
            round, run.seconds, run.cpu, double(run.rss_growth_kb) / 1024.0, curl, curl_cpu);
        std::fflush(stdout);
        if (best_engine.seconds < 0 || run.seconds < best_engine.seconds)
            best_engine.seconds = run.seconds;
        best_engine.rss_growth_kb = std::max(best_engine.rss_growth_kb, run.rss_growth_kb);
        if (best_curl < 0 || curl < best_curl)
            best_curl = curl;
    }
    const double mb = double(megabytes);
    std::printf("\n%d MB package over TLS from loopback nginx, digest checked (best of 3)\n", megabytes);
    std::printf("  engine:            %6.2f s  %7.1f MB/s\n", best_engine.seconds, mb / best_engine.seconds);
    std::printf("  curl | sha256sum:  %6.2f s  %7.1f MB/s\n", best_curl, mb / best_curl);
    std::printf("  ratio engine/curl: %6.2f   (goal at most 1.2)\n", best_engine.seconds / best_curl);
    std::printf("  RSS growth, worst: %6.1f MB (goal under 32 MB)\n",
                double(best_engine.rss_growth_kb) / 1024.0);
    std::printf("  load average:      %s\n", qPrintable(load_average()));
    return 0;
}
