// Timeline zoom with a full day (1,440 recorded minutes, 2,000 alarms, a preview per
// minute): time per rendered frame while zooming in and out with the wheel. Alarms
// page with 2,000 thumbnails: resident memory added by loading and scrolling it.
//
//   bench_views --help   (its usage)

#include "benchfigures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// Measures two QML views against a generated day: main writes 1,440 preview JPEGs and 2,000 alarm
// thumbnails into a temporary folder and hands their lists to QML through this class's invokable
// getters. It then times each timeline wheel-zoom step with a synchronous grab, and samples
// resident memory while scrolling the alarms page. Apart from the three lists main fills, every
// getter returns an empty or fixed value and every setter does nothing. The lists must be filled
// before main emits dataChanged and timeChanged, or before loadAlarms runs, because those are the
// points where the views read them.
class DayController : public QObject
{
    Q_OBJECT

public:
    // Filled once by main before any view is loaded; timestamps and preview "ms" values are
    // milliseconds from midnight, one per minute.
    QVariantList timestamps, alarms, previews;

    Q_INVOKABLE QVariantList day_timestamp_list() const { return timestamps; }
    Q_INVOKABLE QVariantList day_alarm_list_string() const { return alarms; }
    Q_INVOKABLE QVariantList day_tags_list_string() const { return {}; }
    Q_INVOKABLE QVariantList day_preview_list_string() const { return previews; }
    // 36000000 ms puts the current read time at 10:00:00.
    Q_INVOKABLE int get_current_read_time_is_ms() const { return 36000000; }
    Q_INVOKABLE QStringList get_videostreams_list() const { return {}; }
    Q_INVOKABLE QString get_alarm_thumbnail_path(const QString&) const { return {}; }
    Q_INVOKABLE void set_zrstream_reader_read_timestamp(const QVariant&) {}
    Q_INVOKABLE void set_playback_rate(int) {}

signals:
    void dataChanged();
    void timeChanged();
    void startRead();
    void updateStreams();
    void openExportRequested();
};

// Reads the current resident size, in kB, from the VmRSS line and converts it to MB, so "VmRSS:
// 123456 kB" gives 120.6; returns 0 when the file cannot be opened or has no such line.
static double rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop for a while, as the program's own loop would between two scroll
// steps: processEvents() alone never deletes the rows the list has let go (deleteLater).
static void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const char kUsage[] =
    "usage: bench_views [timeline | alarms]\n"
    "  Timeline zoom over a full day (time per rendered frame) and the alarms page with 2,000\n"
    "  thumbnails (resident memory added); an argument runs only that half.\n";

int main(int argc, char* argv[])
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    // Without an X display the views render offscreen, and the software scene graph makes
    // grabWindow render on the CPU unless a backend is already chosen.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // Registers the compiled-in "frontend" resources so the qrc:/qml paths below resolve.
    Q_INIT_RESOURCE(frontend);
    // "timeline" or "alarms" runs only that half; both without an argument.
    const QString only = app.arguments().value(1);

    // The preview and thumbnail files live in this folder until main returns and the folder is
    // removed.
    QTemporaryDir tmp;
    // One image is reused for every file; each fill repaints it whole before saving.
    QImage picture(320, 180, QImage::Format_RGB32);
    DayController controller;
    const QDate day(2024, 3, 15);
    for (int minute = 0; minute < 1440; ++minute) {
        controller.timestamps << qint64(minute) * 60000;
        picture.fill(QColor::fromHsv(minute % 360, 200, 200));
        const QString preview = QStringLiteral("%1/p%2.jpg").arg(tmp.path()).arg(minute);
        picture.save(preview, "JPG", 80);
        controller.previews << QVariantMap{{"ms", qint64(minute) * 60000},
                                           {"url", QUrl::fromLocalFile(preview).toString()}};
    }
    // Alarms are 43 s apart, so all 2,000 fall within the day: the last, i = 1999, is at 85,957 s,
    // that is 23:52:37.
    for (int i = 0; i < 2000; ++i) {
        const QTime time = QTime(0, 0).addSecs(i * 43);
        picture.fill(QColor::fromHsv((i * 7) % 360, 180, 220));
        // The temporary QPainter ends its painting at the end of this statement, before the image
        // is saved.
        QPainter(&picture).drawText(20, 40, QString::number(i));
        const QString thumb =
            QStringLiteral("%1/1_%2_%3-thumb.jpg").arg(tmp.path()).arg(i).arg(time.toString("HHmmss"));
        picture.save(thumb, "JPG", 80);
        // The datetime joins day and time as yyyyMMddHHmmss, for example 20240315000043 for i = 1.
        controller.alarms << QVariantMap{{"datetime", day.toString("yyyyMMdd") + time.toString("HHmmss")},
                                         {"thumbnail", thumb},
                                         {"cameraId", "1"}};
    }

    // Timeline zoom.
    if (only.isEmpty() || only == QLatin1String("timeline")) {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
        // The same controller is given under both names the timeline's QML reads.
        view.rootContext()->setContextProperty(QStringLiteral("videoWidget"), &controller);
        view.rootContext()->setContextProperty(QStringLiteral("videoController"), &controller);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1250, 250);
        view.setSource(QUrl(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/TimelineView.qml")));
        if (view.status() != QQuickView::Ready)
            return 1;
        view.show();
        QQuickItem* timeline = view.rootObject()->property("timeline").value<QQuickItem*>();
        // Emitted after show so the timeline reads the three lists and the current time.
        emit controller.dataChanged();
        emit controller.timeChanged();
        // ZR_BENCH_SHOT=PREFIX saves the view before and after a few zoom steps and a drag,
        // to compare the timeline's look between two builds.
        const QString shot = qEnvironmentVariable("ZR_BENCH_SHOT");
        if (!shot.isEmpty()) {
            spin(500); // previews loaded and faded in
            view.grabWindow().save(shot + "-day.png");
            for (int step = 0; step < 8; ++step)
                QMetaObject::invokeMethod(timeline, "wheelZoom", Q_ARG(QVariant, 400.0),
                                          Q_ARG(QVariant, 120));
            QMetaObject::invokeMethod(timeline, "dragTo", Q_ARG(QVariant, 150.0));
            spin(500);
            view.grabWindow().save(shot + "-zoomed.png");
        }
        // Renders the first frame outside the timing, so the first timed step does not carry it.
        view.grabWindow();
        QList<double> frames;
        QElapsedTimer clock;
        // Two passes of 120 zoom-in and 120 zoom-out notches give 480 frames; x 625 is the middle
        // of the 1250 px view.
        for (int pass = 0; pass < 2; ++pass) {
            for (int zoom_in : {1, 0}) {
                for (int step = 0; step < 120; ++step) {
                    clock.start();
                    QMetaObject::invokeMethod(timeline, "wheelZoom", Q_ARG(QVariant, 625.0),
                                              Q_ARG(QVariant, zoom_in ? 120 : -120));
                    view.grabWindow(); // one complete frame, rendered synchronously
                    frames << clock.nsecsElapsed() / 1e6;
                }
            }
        }
        // Sorted so that index size/2 is the median and size*95/100 the 95th percentile, 456 of
        // 480; last() is the maximum.
        std::sort(frames.begin(), frames.end());
        double sum = 0;
        for (double f : frames)
            sum += f;
        std::printf("timeline zoom, 1440 recordings + 2000 alarms + 1440 previews, %lld frames: "
                    "mean %.2f ms, median %.2f ms, 95th %.2f ms (goal < 16 ms), max %.2f ms (goal < 33 ms)\n",
                    static_cast<long long>(frames.size()), sum / frames.size(), frames.at(frames.size() / 2),
                    frames.at(frames.size() * 95 / 100), frames.last());
    }

    // Alarms page.
    if (only.isEmpty() || only == QLatin1String("alarms")) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qml/Zrplayer/"));
        QQuickView view(&engine, nullptr);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(330, 700);
        // Taken before the page is loaded, so the page's own compilation and items count in the
        // figures.
        const double before = rss_mb();
        view.setSource(QUrl(QStringLiteral("qrc:/qml/Zrplayer/PlayerZrCore/AlarmsPanel.qml")));
        if (view.status() != QQuickView::Ready)
            return 1;
        view.show();
        QObject* page = view.rootObject();
        // Set on the root item rather than on the context, and before loadAlarms, which reads it.
        page->setProperty("videoWidget", QVariant::fromValue<QObject*>(&controller));
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(page, "loadAlarms");
        // Times only the synchronous part of loadAlarms; thumbnails that load later are not in it.
        const double load_ms = clock.nsecsElapsed() / 1e6;
        auto* list = page->findChild<QQuickItem*>(QStringLiteral("alarmList"));
        // The grab lays the page out, so the list's width and count are known below.
        view.grabWindow();
        // Rows are 16:9 of the list width, 12 px apart.
        const double content = list->property("count").toInt() * (list->width() * 9 / 16 + 12);
        double peak = rss_mb();
        clock.start();
        // Steps of 350 px, with the peak memory sampled after each step has been rendered.
        for (double y = 0; y < content; y += 350) {
            list->setProperty("contentY", y);
            view.grabWindow();
            spin(5);
            peak = std::max(peak, rss_mb());
        }
        const double scroll_s = clock.nsecsElapsed() / 1e9;
        // Loads still queued when the scrolling stops land after it.
        spin(1000);
        // The figure once the queued loads have landed; the peak also includes it, in case memory
        // is still rising.
        const double settled = rss_mb();
        peak = std::max(peak, settled);
        std::printf("alarms page, %d thumbnails: load %.1f ms, scrolled through in %.1f s, "
                    "memory +%.1f MB at most, +%.1f MB once settled (goal < 100 MB)\n",
                    int(controller.alarms.size()), load_ms, scroll_s, peak - before, settled - before);
    }
    return 0;
}

#include "bench_views.moc"
