// Day catalogue on a large generated day (16 cameras, 24 hours of one-minute files):
// time from choosing a day to its camera list with a fresh index, time of the day
// lists the views ask for after a camera change, and file-system calls per seek click
// (counted by strace between two marker calls when strace is installed).
//
//   daycatalogue --help   (its usage)

#include "benchfigures.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zrplayerinferfacecontroller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Paths that are never created; the seek run probes them with access() so that strace logs one
// line holding each, and the log parser counts only the calls between those two lines.
const char* kBegin = "/zr-bench-seek-begin";
const char* kEnd = "/zr-bench-seek-end";

// Reuses the first zrcore_* directory already under parent, so later runs and the strace child
// skip generation; only when none exists does it generate the 16-camera large day, and main treats
// an empty result as no sample.
QString find_or_make_sample(const QString& parent)
{
    const QFileInfoList found =
        QDir(parent).entryInfoList({QStringLiteral("zrcore_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (!found.isEmpty())
        return found.first().absoluteFilePath();
    std::printf("generating the large day under %s (about a minute)...\n", qPrintable(parent));
    std::fflush(stdout);
    return zrtest::generate_sample(parent, {"--cameras", "16", "--large-day"});
}

// Checks the spy before waiting because the signal may already have been emitted inside the call
// just made, and QSignalSpy::wait only sees emissions after it starts.
bool wait_for(QSignalSpy& spy, int ms)
{
    return !spy.isEmpty() || spy.wait(ms);
}

// Opens the day until its index is fresh; returns the camera names.
QStringList open_day(ZRPlayerInferfaceController& c, const QString& folder, const QString& date)
{
    c.get_available_days(folder);
    c.set_selected_date(date);
    // Makes up to three queries. An answer with no video files means the index is not ready yet,
    // so it waits for indexGenerated and asks again. A timeout, or three empty answers, gives an
    // empty list, which main reports as no camera.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Both spies exist before the query, so a signal sent during get_cameras_for_date_async is
        // still recorded.
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QSignalSpy generated(&c, &ZRPlayerInferfaceController::indexGenerated);
        c.get_cameras_for_date_async(date);
        if (!wait_for(ready, 600000))
            return {};
        // The camera names are the first argument of the first camerasForDateReady emission.
        if (!c.video_files().isEmpty())
            return ready.first().first().toStringList();
        if (!wait_for(generated, 600000))
            return {};
    }
    return {};
}

// Takes the list by value, so the caller's order stays. For an even count it returns the upper
// middle, e.g. 3 of {1,2,3,4}, and 0 for an empty list.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

const char kUsage[] =
    "usage: daycatalogue [--seek-clicks] [SAMPLE_PARENT_DIR]\n"
    "  Day catalogue on a large generated day of 16 cameras: camera list with a fresh index,\n"
    "  day lists after a camera change, file-system calls per seek click.\n"
    "  SAMPLE_PARENT_DIR  where the day is made or found (default <build>/bench-samples/large-day)\n"
    "  --seek-clicks      only the file-system calls per seek click\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool seek_only = argc > 1 && QByteArray(argv[1]) == "--seek-clicks";
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    QString parent = zrtest::binary_dir() + QStringLiteral("/bench-samples/large-day");
    // The argument count includes the program name. So "daycatalogue --seek-clicks /tmp/d" has
    // three arguments and uses /tmp/d, and "daycatalogue /tmp/d" has two.
    if (args.size() > (seek_only ? 2 : 1))
        parent = args.last();
    QDir().mkpath(parent);
    const QString folder = find_or_make_sample(parent);
    if (folder.isEmpty()) {
        std::printf("no sample\n");
        return 1;
    }
    // Day folders are names starting with 2 and holding two dashes, sorted by name; the first one
    // is used.
    const QStringList days = QDir(folder).entryList({QStringLiteral("2*-*-*")}, QDir::Dirs, QDir::Name);
    if (days.isEmpty())
        return 1;
    const QString date = days.first();

    ZRPlayerInferfaceController c;
    const QStringList cameras = open_day(c, folder, date);
    if (cameras.isEmpty()) {
        std::printf("the day gave no camera\n");
        return 1;
    }

    if (seek_only) {
        // Clicks across the day on one camera, between two markers for strace.
        c.set_selected_camera(cameras.first());
        // The first seek comes before the begin marker, so its calls stay out of the count.
        c.set_zrstream_reader_read_timestamp(qint64(3600000));
        ::access(kBegin, F_OK);
        // Ten seeks, with values from 7217000 to 55817000 in steps of 5400000; the parent divides
        // its counts by 10 to get calls per click.
        for (int i = 0; i < 10; ++i)
            c.set_zrstream_reader_read_timestamp(qint64(7200000) + qint64(i) * 5400000 + 17000);
        ::access(kEnd, F_OK);
        return 0;
    }

    std::printf("day %s: %d cameras, %lld recordings, %lld audio files, %lld alarm pictures, %lld tags, %lld "
                "previews\n",
                qPrintable(date), int(cameras.size()), qint64(c.video_files().size()),
                qint64(c.audio_files().size()), qint64(c.alarm_files().size()), qint64(c.tag_files().size()),
                qint64(c.preview_files().size()));

    QList<double> query_ms;
    // Seven queries on the index that open_day has already made fresh; the reported median is the
    // fourth smallest.
    for (int i = 0; i < 7; ++i) {
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QElapsedTimer t;
        t.start();
        c.get_cameras_for_date_async(date);
        if (!ready.wait(60000))
            return 1;
        query_ms << t.nsecsElapsed() / 1e6;
    }
    std::printf("choose day -> camera list (fresh index): median %.1f ms, min %.1f ms  (goal < 300 ms)\n",
                median(query_ms), *std::min_element(query_ms.begin(), query_ms.end()));

    QList<double> lists_ms;
    QList<double> each[5];
    // The modulo wraps, so a day with fewer than five cameras revisits the first ones. The outer
    // timer covers all five list calls, while part restarts between them to split the total per
    // list.
    for (int i = 0; i < 5; ++i) {
        c.set_selected_camera(cameras.at(i % cameras.size()));
        QElapsedTimer t;
        t.start();
        QElapsedTimer part;
        part.start();
        const auto stamps = c.day_timestamp_list();
        each[0] << part.nsecsElapsed() / 1e6;
        part.restart();
        const auto alarms = c.day_alarm_list_string();
        each[1] << part.nsecsElapsed() / 1e6;
        part.restart();
        const auto tags = c.day_tags_list_string();
        each[2] << part.nsecsElapsed() / 1e6;
        part.restart();
        const auto previews = c.day_preview_list_string();
        each[3] << part.nsecsElapsed() / 1e6;
        part.restart();
        const auto streams = c.get_videostreams_list();
        each[4] << part.nsecsElapsed() / 1e6;
        lists_ms << t.nsecsElapsed() / 1e6;
        if (i == 0)
            std::printf("camera %s: %lld starts, %lld alarms, %lld tags, %lld previews\n",
                        qPrintable(cameras.first()), qint64(stamps.size()), qint64(alarms.size()),
                        qint64(tags.size()), qint64(previews.size()));
    }
    std::printf(
        "day lists after a camera change: median %.1f ms (starts %.1f, alarms %.1f, tags %.1f, previews "
        "%.1f, streams %.3f)  (goal < 50 ms)\n",
        median(lists_ms), median(each[0]), median(each[1]), median(each[2]), median(each[3]),
        median(each[4]));

    // Without strace the count is skipped and the run still succeeds.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("file-system calls per seek click: strace not installed, not counted\n");
        return 0;
    }
    const QString log = QDir::tempPath() + QStringLiteral("/zr-bench-seek.strace");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this program with --seek-clicks under strace, passing parent so the child finds the
    // same sample instead of generating one. -f follows the child's threads, -qq drops strace's
    // exit messages, and %file includes access, so the marker probes appear in the log.
    p.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                     QStringLiteral("-e"), QStringLiteral("trace=%file,%stat,read,lseek,close"),
                     app.applicationFilePath(), QStringLiteral("--seek-clicks"), parent});
    p.waitForFinished(600000);
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    // Read, lseek and close lines count as data calls, and any other traced line between the
    // markers counts as a metadata call. The leading space in each pattern follows the pid that -f
    // writes at the start of every line.
    int metadata = 0, reads = 0;
    bool inside = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.contains(kBegin)) {
            inside = true;
            continue;
        }
        if (line.contains(kEnd))
            break;
        if (!inside)
            continue;
        if (line.contains(" read(") || line.contains(" lseek(") || line.contains(" close("))
            ++reads;
        else
            ++metadata;
    }
    f.remove();
    std::printf("file-system calls per seek click (10 clicks, each opening another recording): %.1f metadata "
                "calls (stat/open/...), %.1f read/seek/close calls\n",
                metadata / 10.0, reads / 10.0);
    return 0;
}
