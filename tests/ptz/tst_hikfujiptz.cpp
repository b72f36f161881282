// The HIK and Fuji drivers against fake cameras: each gesture's request as the
// camera receives it, refusals, and the safety stop that follows a refused stop.

#include "fakecamera.h"
#include "fujiptz.h"
#include "hikptz.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;

namespace {

// Bundles the arguments of one do_PTZ call so that a data row can carry a whole gesture. The frame
// defaults to 1920 by 1080 on channel 0, and areaWidth and areaHeight stay -1 unless a row
// describes an area.
struct Gesture
{
    QString type;
    float x = 0, y = 0, z = 0;
    int frameWidth = 1920, frameHeight = 1080, channel = 0, areaWidth = -1, areaHeight = -1;
};

// Forwards a gesture to the driver and returns its immediate answer, which is 1 for accepted and
// -1 for refused in these tests. The zoom-only flag is always passed as false here.
int send(NativePTZInterface& driver, const Gesture& g)
{
    return driver.do_PTZ(g.type, false, g.x, g.y, g.z, g.frameWidth, g.frameHeight, g.channel, g.areaWidth,
                         g.areaHeight);
}

} // namespace

// Registering the struct with the meta-type system lets QTest::addColumn and QFETCH carry Gesture
// values in data rows.
Q_DECLARE_METATYPE(Gesture)

class TestHikFujiPtz : public QObject
{
    Q_OBJECT

private slots:
    // Both fake cameras are started once for the whole run and shared by every test function, and
    // the run stops here if either did not come up.
    void initTestCase()
    {
        zrtest::isolate_home();
        hik = std::make_unique<FakeCamera>(QStringLiteral("hik"));
        fuji = std::make_unique<FakeCamera>(QStringLiteral("fuji"), QStringLiteral("basic"));
        QVERIFY(hik->ok() && fuji->ok());
    }
    // QTest calls this before every test function and every data row, so each row starts with the
    // cameras' recorded requests and queued replies cleared.
    void init()
    {
        hik->reset();
        fuji->reset();
    }
    // Destroys both fake cameras explicitly once all tests have run.
    void cleanupTestCase()
    {
        hik.reset();
        fuji.reset();
    }

    // Each row gives the pan-tilt factor handed to the driver, the gesture, do_PTZ's return value,
    // and the path and XML body the camera should see. An empty path means that nothing may be
    // sent.
    void hikRequests_data()
    {
        QTest::addColumn<QString>("panTiltFactor");
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        const QString continuous = QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous");
        const QString position = QStringLiteral("/ISAPI/PTZCtrl/channels/1/position3D");
        // Builds the Position3D body. The rows show a 0 to 255 grid in which x grows to the right
        // and y is reversed, so the top edge is 255 and the bottom edge is 0.
        auto box = [](int x1, int y1, int x2, int y2) {
            return QStringLiteral("<Position3D><StartPoint><positionX>%1</positionX><positionY>%2</positionY>"
                                  "</StartPoint><EndPoint><positionX>%3</positionX><positionY>%4</positionY>"
                                  "</EndPoint></Position3D>")
                .arg(x1)
                .arg(y1)
                .arg(x2)
                .arg(y2);
        };
        // With factor 2, pan 50 and tilt -20 become 100 and -40 while zoom is left as given.
        // Channel 0 is sent as channel 1.
        QTest::newRow("move scaled and clamped, channel raised to 1")
            << "2" << Gesture{"ContinuousMove", 50, -20, 0} << 1 << continuous
            << "<PTZData><pan>100</pan><tilt>-40</tilt><zoom>0</zoom></PTZData>";
        // A factor with no number in it zeroes pan and tilt but leaves zoom 30 untouched, so the
        // factor only scales pan and tilt.
        QTest::newRow("factor text no number stops pan and tilt")
            << "fast" << Gesture{"PanTilt_ContinuousMove", 50, -20, 30} << 1 << continuous
            << "<PTZData><pan>0</pan><tilt>0</tilt><zoom>30</zoom></PTZData>";
        QTest::newRow("channel 3") << "1" << Gesture{"ContinuousMove", 0, 0, 0, 1920, 1080, 3} << 1
                                   << "/ISAPI/PTZCtrl/channels/3/continuous"
                                   << "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
        QTest::newRow("zoomtelemax") << "1" << Gesture{"zoomtelemax"} << 1 << continuous
                                     << "<PTZData><zoom>100</zoom></PTZData>";
        QTest::newRow("right click zooms out")
            << "1" << Gesture{"right_clic"} << 1 << continuous << "<PTZData><zoom>-100</zoom></PTZData>";
        // The centre 960,540 of a 1920 by 1080 frame lies half-way along the grid, between 127 and
        // 128, which gives the one-cell box from 127,128 to 128,127.
        QTest::newRow("click at the centre")
            << "1" << Gesture{"clic", 960, 540} << 1 << position << box(127, 128, 128, 127);
        // Far enough outside the picture to saturate the grid position at INT_MAX.
        QTest::newRow("click far past the bottom right")
            << "1" << Gesture{"clic", 1e16f, 1e16f} << 1 << position << box(255, 0, 255, 0);
        // An area covering the whole 1920 by 1080 frame spans the full grid, from 0,255 at the top
        // left to 255,0 at the bottom right.
        QTest::newRow("whole picture as area") << "1" << Gesture{"area", 0, 0, 100, 1920, 1080, 0, 1920, 1080}
                                               << 1 << position << box(0, 255, 255, 0);
        // HIK type matching is case sensitive. The call still returns 1, but only a warning is
        // logged and no request goes out.
        QTest::newRow("lower-case continuousmove is no move")
            << "1" << Gesture{"continuousmove", 10, 0, 0} << 1 << ""
            << "";
        // A zero frame width (here) or height (next row) makes click and area fall through to the
        // unknown-type warning, still with return value 1.
        QTest::newRow("click without frame size is an unknown type")
            << "1" << Gesture{"clic", 10, 10, 0, 0, 1080} << 1 << ""
            << "";
        QTest::newRow("area without frame size is an unknown type")
            << "1" << Gesture{"area", 10, 10, 100, 1920, 0, 0, 50, 50} << 1 << ""
            << "";
    }
    // A fresh driver per row takes the row's factor. The spy and the log capture exist before the
    // call, so a signal or warning emitted during do_PTZ itself is not missed.
    void hikRequests()
    {
        QFETCH(QString, panTiltFactor);
        QFETCH(Gesture, gesture);
        QFETCH(int, result);
        QFETCH(QString, path);
        QFETCH(QString, body);
        HikPtz driver(QStringLiteral("http"), hik->host(), hik->portText(), QStringLiteral("admin"),
                      QStringLiteral("secret"), panTiltFactor, QStringLiteral("1"), QStringLiteral("1"), 1,
                      false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        LogCapture log;
        QCOMPARE(send(driver, gesture), result);
        // For refused types, the 200 ms wait gives a stray request time to reach the camera before
        // its request list is checked as empty.
        if (path.isEmpty()) {
            QVERIFY(log.contains(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: unknown type ") + gesture.type));
            QTest::qWait(200);
            QCOMPARE(hik->requests().size(), 0);
            return;
        }
        // The finished signal arrives asynchronously, and its first argument 1 marks success. Only
        // after that is the camera's last recorded request compared.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        const QJsonObject r = hik->requests().last().toObject();
        QCOMPARE(r.value(QLatin1String("method")).toString(), QStringLiteral("PUT"));
        QCOMPARE(r.value(QLatin1String("path")).toString(), path);
        QCOMPARE(r.value(QLatin1String("body")).toString(), body);
    }

    // A stop refused while busy is sent by the safety timer soon after the driver is
    // free again; a refused move is dropped.
    void hikSafetyStop()
    {
        LogCapture log;
        // The camera delays its first /ISAPI/ reply by 400 ms, once, which keeps the driver busy
        // while the next two gestures arrive.
        hik->addReply(
            QJsonObject{{"path_prefix", "/ISAPI/"}, {"delay_ms", 400}, {"times", 1}, {"body", "slow"}});
        HikPtz driver(QStringLiteral("http"), hik->host(), hik->portText(), QStringLiteral("admin"),
                      QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                      1, false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QCOMPARE(send(driver, Gesture{"ContinuousMove", 40, 0, 0}), 1);
        // While the first move is pending, both the second move and the stop return -1, but only
        // the stop is remembered.
        QCOMPARE(send(driver, Gesture{"ContinuousMove", 60, 0, 0}), -1);
        QCOMPARE(send(driver, Gesture{"ContinuousMove", 0, 0, 0}), -1);
        QVERIFY(log.contains(QStringLiteral("[WARN] HIK PTZ :: do PTZ :: previous request not finished")));
        // The two finished signals are the first move's and the stop's, which the safety timer
        // sends later. The extra 300 ms wait shows that no third request follows, so the refused
        // move of 60 was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QTest::qWait(300);
        const QJsonArray requests = hik->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).toObject().value(QLatin1String("body")).toString(),
                 QStringLiteral("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
        // Times are taken on the camera side. The gap must be above 0.35 s, the 400 ms reply delay
        // less some slack, and below 1.2 s, so the stop goes out soon after the driver is free.
        const double gap = requests.at(1).toObject().value(QLatin1String("time")).toDouble() -
                           requests.at(0).toObject().value(QLatin1String("time")).toDouble();
        QVERIFY2(gap > 0.35 && gap < 1.2, qPrintable(QString::number(gap)));
    }

    // Each row gives the zoom factor handed to the driver, the gesture, do_PTZ's return value and
    // the query the camera should receive at /xaccma.cgi. An empty query means that nothing may be
    // sent.
    void fujiRequests_data()
    {
        QTest::addColumn<QString>("zoomFactor");
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("query");
        // Zoom 0.5 times factor 0 is no zoom, so the driver sends the stop argument rather than a
        // move.
        QTest::newRow("factor 0 turns a zoom into a stop")
            << "0" << Gesture{"ContinuousMove", 0, 0, 0.5f} << 1 << R"(cmd="SetZoomControl"&arg="10000")";
        QTest::newRow("zoom in") << "1" << Gesture{"ContinuousMove", 0, 0, 50} << 1
                                 << R"(cmd="SetZoomControl"&arg="10100")";
        // Unlike the HIK driver, the Fuji driver accepts the type in lower case, and a negative
        // zoom selects the other direction.
        QTest::newRow("zoom out, any case")
            << "1" << Gesture{"continuousmove", 0, 0, -50} << 1 << R"(cmd="SetZoomControl"&arg="10200")";
        QTest::newRow("right click to the wide end")
            << "1" << Gesture{"right_clic"} << 1 << R"(cmd="SetAbsoluteZoomPosition"&arg="0")";
        QTest::newRow("zoomtelemax") << "1" << Gesture{"zoomtelemax"} << 1
                                     << R"(cmd="SetAbsoluteZoomPosition"&arg="65535")";
        // A click is unsupported, so the call returns -1 at once with a warning and sends no
        // request.
        QTest::newRow("click refused") << "1" << Gesture{"clic", 10, 10} << -1 << "";
    }
    void fujiRequests()
    {
        QFETCH(QString, zoomFactor);
        QFETCH(Gesture, gesture);
        QFETCH(int, result);
        QFETCH(QString, query);
        LogCapture log;
        // The row's zoom factor goes in the seventh constructor argument. The sixth, which the HIK
        // tests use for the pan-tilt factor, is fixed at 1.
        Fujiptz driver(QStringLiteral("http"), fuji->host(), fuji->portText(), QStringLiteral("admin"),
                       QStringLiteral("secret"), QStringLiteral("1"), zoomFactor, QStringLiteral("1"), 1,
                       false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QCOMPARE(send(driver, gesture), result);
        if (query.isEmpty()) {
            QVERIFY(log.contains(QStringLiteral("[WARN] FUJI PTZ :: unknown/unsupported type clic")));
            QTest::qWait(200);
            QCOMPARE(fuji->requests().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(fuji->targets().last(), QStringLiteral("GET /xaccma.cgi?") + query);
    }

    // Maps a factor to the SetZoomSpeedEx argument: 0.5 gives 5. Out-of-range factors give 1 when
    // above 1 and 10 when below 0, as the rows state.
    void fujiZoomSpeed_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("speed");
        QTest::newRow("half rounds away from zero") << 0.5 << 5;
        QTest::newRow("above 1") << 2.0 << 1;
        QTest::newRow("below 0") << -1.0 << 10;
    }
    // The second set_zoom arrives while the first is pending and returns -1, so exactly one
    // request reaches the camera. send_request_finished_ex carries the label set_zoom as its
    // second argument.
    void fujiZoomSpeed()
    {
        QFETCH(double, factor);
        QFETCH(int, speed);
        Fujiptz driver(QStringLiteral("http"), fuji->host(), fuji->portText(), QStringLiteral("admin"),
                       QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"),
                       QStringLiteral("1"), 1, false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished_ex);
        QCOMPARE(driver.set_zoom(factor), 1);
        QCOMPARE(driver.set_zoom(factor), -1); // busy
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("set_zoom"));
        QCOMPARE(fuji->targets(),
                 QStringList{QStringLiteral("GET /xaccma.cgi?cmd=\"SetZoomSpeedEx\"&arg=\"%1\"").arg(speed)});
    }

private:
    // The shared fake cameras live from initTestCase to cleanupTestCase; the Fuji one is started
    // with the extra argument "basic".
    std::unique_ptr<FakeCamera> hik;
    std::unique_ptr<FakeCamera> fuji;
};

QTEST_GUILESS_MAIN(TestHikFujiPtz)
#include "tst_hikfujiptz.moc"
