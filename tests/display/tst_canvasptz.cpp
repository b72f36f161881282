// The canvas's PTZ bridge driven by synthetic mouse and wheel events on a canvas
// showing a generated picture, against a fake recorder web PTZ page and a fake AXIS
// camera: what each gesture sends, with the picture's coordinates.

#include "../ptz/fakecamera.h"
#include "axisptz.h"
#include "canvas.h"
#include "canvasptzbridge.h"
#include "logcapture.h"
#include "onvif.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;

namespace {

constexpr int kCodecWidth = 1280;
constexpr int kCodecHeight = 720;

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, p, b, b);
}
void moveTo(QWidget* w, QPoint p)
{
    mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}
void release(QWidget* w, QPoint p)
{
    mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}
void wheel(QWidget* w, int delta)
{
    QWheelEvent e(QPointF(100, 100), QPointF(w->mapToGlobal(QPoint(100, 100))), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// Hands the canvas a black 1280 by 720 picture carrying the given overlay commands.
void showPicture(Canvas& canvas, const QString& overlay = QString())
{
    const int linesize = kCodecWidth * 4;
    AVBufferRef* buf = av_buffer_allocz(size_t(linesize) * kCodecHeight);
    AVBufferRef* held = av_buffer_ref(buf);
    canvas.displayFrame(buf->data, linesize, kCodecWidth, kCodecHeight,
                        QStringLiteral("2024-05-01 10:00:00.000"), overlay, false, 1, 25.0, true, held);
    canvas.onReleaseDisplayBuf(held);
    av_buffer_unref(&buf);
    canvas.repaint();
}

// A canvas in PTZ mode, 640 by 360, showing a 1280 by 720 picture (or none yet).
std::unique_ptr<Canvas> ptzCanvas(const QStringList& capabilities,
                                  const std::function<void(Canvas&)>& setup = {}, bool picture = true)
{
    auto canvas = std::make_unique<Canvas>();
    canvas->setStream_start(false);
    canvas->set_player_mode();
    canvas->set_fullscreen_on_double_click(false);
    canvas->set_keep_aspect_ratio(false);
    canvas->set_ptz_capabilities(capabilities);
    canvas->set_ptz_mode(true);
    if (setup)
        setup(*canvas);
    canvas->resize(640, 360);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    canvas->setStream_start(true);
    canvas->repaint(); // the first paint starts the stream, which connects the driver
    if (picture)
        showPicture(*canvas);
    return canvas;
}

// Pixels of the area whose colour is mostly green (the marker, the "[OK]" status line)
// or mostly red (a hold's arrow).
int pixelsWhere(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}
int greenPixels(const QImage& image, const QRect& area)
{
    return pixelsWhere(image, area,
                       [](const QColor& c) { return c.green() > 100 && c.red() < 100 && c.blue() < 100; });
}
int redPixels(const QImage& image, const QRect& area)
{
    return pixelsWhere(image, area, [](const QColor& c) { return c.red() > 100 && c.green() < 100; });
}

} // namespace

class TestCanvasPtz : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        recorder = std::make_unique<FakeCamera>(QStringLiteral("web"), QStringLiteral("none"));
        axis = std::make_unique<FakeCamera>(QStringLiteral("axis"));
        QVERIFY(recorder->ok() && axis->ok());
    }
    void init()
    {
        recorder->reset();
        axis->reset();
    }
    void cleanupTestCase()
    {
        recorder.reset();
        axis.reset();
    }

    // Without a native driver each gesture is one GET of the recorder's page.
    void webGestures_data()
    {
        QTest::addColumn<int>("gesture");
        QTest::addColumn<QString>("query");
        QTest::newRow("click") << 0 << "clic=640,360&resolution=1280x720&PHPSESSID=sess";
        QTest::newRow("area") << 1 << "area=200,200,400,200&resolution=1280x720&PHPSESSID=sess";
        QTest::newRow("wheel in") << 2 << "zoom=1,0&resolution=1280x720&PHPSESSID=sess";
        QTest::newRow("wheel while paused zooms out") << 3 << "zoom=0,1&resolution=1280x720&PHPSESSID=sess";
        QTest::newRow("right click") << 4 << "rightclic=1&resolution=1280x720&PHPSESSID=sess";
        QTest::newRow("hold") << 5 << "holdclic=1200,120&resolution=1280x720&PHPSESSID=sess";
    }
    void webGestures()
    {
        QFETCH(int, gesture);
        QFETCH(QString, query);
        // Each row has a camera of its own: a request the previous row's canvas had
        // already sent may reach the recorder after its reset.
        const QString camera = QStringLiteral("cam=%1").arg(10 + gesture);
        auto canvas = ptzCanvas({"holdclic", "area", "zoom", "rightclic"}, [this, camera](Canvas& c) {
            c.set_web_ptz_url(recorder->base() + QStringLiteral("/ptz.php?") + camera);
            c.set_session_id(QStringLiteral("sess"));
        });
        QVERIFY(canvas);
        Canvas* w = canvas.get();
        switch (gesture) {
        case 0:
            press(w, {320, 180});
            release(w, {320, 180});
            break;
        case 1:
            press(w, {100, 100});
            moveTo(w, {200, 140});
            moveTo(w, {300, 200});
            release(w, {300, 200});
            break;
        case 2:
            wheel(w, 120);
            break;
        case 3:
            canvas->set_paused(true);
            wheel(w, 120);
            break;
        case 4:
            press(w, {320, 180}, Qt::RightButton);
            break;
        default:
            press(w, {600, 60});
            QTest::qWait(350);
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!queriesOf(camera).isEmpty(), 3000);
        QCOMPARE(queriesOf(camera).first(), camera + QLatin1Char('&') + query);
        if (gesture == 5) { // releasing a hold sends the release at the origin
            release(w, {600, 60});
            QTRY_VERIFY_WITH_TIMEOUT(queriesOf(camera).size() >= 2, 3000);
            QVERIFY(queriesOf(camera).at(1).contains(QLatin1String("releaseclic=0,0")));
        }
    }

    // A double click within 150 ms of a click drops the click.
    void doubleClickDropsClick()
    {
        // A camera of its own, as in the gestures above.
        auto canvas = ptzCanvas({"area"}, [this](Canvas& c) {
            c.set_web_ptz_url(recorder->base() + QStringLiteral("/ptz.php?cam=9"));
        });
        QVERIFY(canvas);
        press(canvas.get(), {320, 180});
        release(canvas.get(), {320, 180});
        mouse(canvas.get(), QEvent::MouseButtonDblClick, {320, 180}, Qt::LeftButton, Qt::LeftButton);
        QTest::qWait(400);
        QCOMPARE(queriesOf(QStringLiteral("cam=9")), QStringList());
    }

    // With the AXIS driver: the probe's outcome on the status line, then clicks, areas,
    // the wheel with its safety stop, and the joystick with its repeated stop.
    void nativeAxisGestures()
    {
        auto canvas = ptzCanvas({"holdclic", "area", "zoom"}, [this](Canvas& c) {
            c.set_native_ptz(QStringLiteral("AXIS"), QStringLiteral("http"), axis->host(), axis->portText(),
                             QStringLiteral("admin"), QStringLiteral("secret"), 1.0, 0.5,
                             QStringLiteral("1"));
        });
        QVERIFY(canvas);
        Canvas* w = canvas.get();
        CanvasPtzBridge* bridge = canvas->ptz_bridge();
        auto* driver = qobject_cast<AxisPtz*>(bridge->driver());
        QVERIFY(driver);
        QTRY_VERIFY_WITH_TIMEOUT(driver->isProbeDone(), 5000);
        canvas->repaint();
        QCOMPARE(bridge->last_status_text(),
                 QStringLiteral("[OK] AXIS ptz ctrl : ON (clic, area, joystick, presets)"));
        QVERIFY(!bridge->dead_zone_rect().isEmpty());
        // The failed optics step of the probe is followed 500 ms later by the safety move.
        QTest::qWait(800);
        QTRY_VERIFY_WITH_TIMEOUT(driver->isIdle(), 3000);
        axis->reset();
        const QString ptz = QStringLiteral("GET /axis-cgi/com/ptz.cgi?");

        press(w, {320, 90});
        release(w, {320, 90});
        QVERIFY(axis->waitForRequests(1, 3000));
        QCOMPARE(axis->targets().last(), ptz + "center=640,180&imagewidth=1280&imageheight=720&camera=1");

        QTRY_VERIFY_WITH_TIMEOUT(driver->isIdle(), 3000);
        press(w, {100, 100});
        moveTo(w, {200, 140});
        moveTo(w, {300, 200});
        release(w, {300, 200});
        QVERIFY(axis->waitForRequests(2, 3000));
        QCOMPARE(axis->targets().last(),
                 ptz + "areazoom=400,300,320&imagewidth=1280&imageheight=720&camera=1");

        QTRY_VERIFY_WITH_TIMEOUT(driver->isIdle(), 3000);
        QTest::qWait(600); // the wheel is allowed again
        wheel(w, 120);
        QVERIFY(axis->waitForRequests(4, 3000)); // the zoom, then 750 ms later its safety stop
        QCOMPARE(axis->targets().at(2), ptz + "continuouspantiltmove=0,0&continuouszoommove=25&camera=1");
        QCOMPARE(axis->targets().at(3), ptz + "continuouspantiltmove=0,0&continuouszoommove=0&camera=1");

        axis->reset();
        press(w, {600, 60});
        QVERIFY(axis->waitForRequests(1, 3000));
        QCOMPARE(axis->targets().first(), ptz + "continuouspantiltmove=78,33&continuouszoommove=0&camera=1");
        QVERIFY(bridge->is_hold_active());
        release(w, {600, 60});
        QTest::qWait(2500);
        const QStringList sent = axis->targets();
        QCOMPARE(sent.at(1), ptz + "continuouspantiltmove=0,0&continuouszoommove=0&camera=1");
        QVERIFY2(sent.size() >= 3 && sent.size() <= 12, qPrintable(sent.join(QLatin1Char('\n'))));
        for (const QString& s : sent.mid(1))
            QCOMPARE(s, ptz + "continuouspantiltmove=0,0&continuouszoommove=0&camera=1");
    }

    // The layers over the picture, bottom to top: the marker (once a picture is shown),
    // the status line, the recorder's overlay commands, the gesture being made.
    void paintLayersInOrder()
    {
        auto canvas = ptzCanvas(
            {"holdclic"},
            [this](Canvas& c) {
                c.set_overlay_commands_enabled(true);
                c.set_web_ptz_url(recorder->base() + QStringLiteral("/ptz.php?cam=1"));
            },
            false);
        QVERIFY(canvas);
        const QRect marker(canvas->width() / 2 - 10, canvas->height() / 2 - 1, 21, 3);
        QCOMPARE(greenPixels(canvas->grab().toImage(), marker), 0);
        showPicture(*canvas);
        QVERIFY(greenPixels(canvas->grab().toImage(), marker) > 0);

        canvas->ptz_bridge()->get_direct_ptz_message(1, QStringLiteral("ON"), QStringLiteral("clic"),
                                                     QStringLiteral("WEB"));
        const QRect status(0, 0, canvas->width(), 100);
        QVERIFY(greenPixels(canvas->grab().toImage(), status) > 0);
        showPicture(*canvas, QStringLiteral("F_RECT{x1=0;y1=0;x2=100000;y2=100000;color=blue;alpha=255}"));
        QImage shown = canvas->grab().toImage();
        QCOMPARE(shown.pixelColor(canvas->width() / 2 + 5, canvas->height() / 2), QColor(Qt::blue));
        QCOMPARE(greenPixels(shown, marker), 0);
        QCOMPARE(greenPixels(shown, status), 0);

        // A hold: its arrow runs from the press to the centre, over everything.
        press(canvas.get(), {100, 100});
        QTRY_VERIFY(canvas->ptz_bridge()->is_hold_active());
        QVERIFY(redPixels(canvas->grab().toImage(), QRect(200, 130, 20, 20)) > 0);
        release(canvas.get(), {100, 100});
    }

    // A driver that reports no PTZ turns PTZ mode off and marks itself unavailable.
    void noPtzLeavesPtzMode()
    {
        auto canvas = ptzCanvas({"area"}, [this](Canvas& c) {
            c.set_native_ptz(QStringLiteral("hik"), QStringLiteral("http"), axis->host(), axis->portText(),
                             QStringLiteral("admin"), QStringLiteral("secret"), 1.0, 0.5, QString());
        });
        QVERIFY(canvas);
        NativePTZInterface* driver = canvas->ptz_bridge()->driver();
        QVERIFY(driver);
        emit driver->status_message(-2, QStringLiteral("Probe"), QStringLiteral("camera answers no-ptz"),
                                    QStringLiteral("HIK"));
        QVERIFY(!canvas->get_ptz_mode());
        QVERIFY(!driver->isPtzAvailable());
        canvas->repaint();
        QCOMPARE(canvas->ptz_bridge()->last_status_text(),
                 QStringLiteral("[ERROR] HIK ptz ctrl : OFF (camera answers no-ptz)"));
    }

    // Without a picture size a click and a hold have no coordinates: nothing is sent.
    void unknownFrameSizeRefused()
    {
        LogCapture log;
        auto canvas = ptzCanvas({"holdclic"}, [this](Canvas& c) {
            c.set_native_ptz(QStringLiteral("axis"), QStringLiteral("http"), axis->host(), axis->portText(),
                             QStringLiteral("admin"), QStringLiteral("secret"), 1.0, 0.5,
                             QStringLiteral("1"));
        });
        QVERIFY(canvas);
        auto* driver = qobject_cast<AxisPtz*>(canvas->ptz_bridge()->driver());
        QTRY_VERIFY_WITH_TIMEOUT(driver->isProbeDone(), 5000);
        canvas->setup_codecSize(0, 0);
        axis->reset();
        press(canvas.get(), {100, 100});
        release(canvas.get(), {100, 100});
        QTest::qWait(300);
        QVERIFY(log.contains(QStringLiteral("no picture size, click refused")));
        press(canvas.get(), {600, 60});
        QTest::qWait(400);
        release(canvas.get(), {600, 60});
        QTest::qWait(200);
        for (const QString& t : axis->targets())
            QVERIFY2(t.contains(QLatin1String("continuouspantiltmove=0,0")), qPrintable(t)); // only stops
    }

    // The ONVIF name creates the ONVIF driver, whose status line starts at "starting"
    // and turns to its capabilities when the probe reports "Init".
    void onvifNameCreatesOnvifDriver()
    {
        FakeCamera onvif(QStringLiteral("fakeonvif.py"),
                         {QStringLiteral("--profile"), QStringLiteral("media1")});
        QVERIFY(onvif.ok());
        auto canvas = ptzCanvas({"holdclic", "zoom"}, [&onvif](Canvas& c) {
            c.set_native_ptz(QStringLiteral("ONVIF"), QStringLiteral("http"), onvif.host(), onvif.portText(),
                             QStringLiteral("admin"), QStringLiteral("secret"), 1.0, 0.5,
                             QStringLiteral("1"));
        });
        QVERIFY(canvas);
        NativePTZInterface* driver = canvas->ptz_bridge()->driver();
        QVERIFY(qobject_cast<Onvif*>(driver));
        QCOMPARE(canvas->ptz_bridge()->last_status_text(), QStringLiteral("ONVIF ptz ctrl : starting ..."));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->ptz_bridge()->last_status_text(),
                                  QStringLiteral("[OK] ONVIF ptz ctrl : ON (clic, joystick)"), 8000);
        wheel(canvas.get(), 120);
        QTRY_VERIFY_WITH_TIMEOUT(onvif.allRequests().size() >= 7, 5000);
        QVERIFY(onvif.allRequests()
                    .at(6)
                    .toObject()
                    .value(QLatin1String("body"))
                    .toString()
                    .contains(QLatin1String(R"(<Velocity><Zoom x="0.25" )")));
    }

private:
    // Queries the recorder received for one camera, oldest first.
    QStringList queriesOf(const QString& camera) const
    {
        QStringList queries;
        for (const QJsonValue& request : recorder->requests()) {
            const QString query = request.toObject().value(QLatin1String("query")).toString();
            if (query.startsWith(camera + QLatin1Char('&')) || query == camera)
                queries << query;
        }
        return queries;
    }

    std::unique_ptr<FakeCamera> recorder;
    std::unique_ptr<FakeCamera> axis;
};

QTEST_MAIN(TestCanvasPtz)
#include "tst_canvasptz.moc"
