// The Hanwha driver against a fake Hanwha camera: each gesture's query, the stop that
// follows a click, presets with their channel filter, and reply checking.

#include "fakecamera.h"
#include "hanwhaptz.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;
using PresetList = QVector<NativePTZInterface::PresetInfo>;

class TestHanwhaPtz : public QObject
{
    Q_OBJECT

private slots:
    // The fake is started once and shared by every test. The suite fails here if it printed no
    // port.
    void initTestCase()
    {
        zrtest::isolate_home();
        camera = std::make_unique<FakeCamera>(QStringLiteral("hanwha"));
        QVERIFY(camera->ok());
    }
    // Clears the fake's log and rules before each test and data row.
    void init() { camera->reset(); }
    // Ends the fake's process after the last test.
    void cleanupTestCase() { camera.reset(); }

    // frameChannelArea holds the frame width, frame height, channel, area width and area height.
    // An empty query means the call must return -1 and send nothing.
    void requests_data()
    {
        QTest::addColumn<QString>("channelText");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<float>>("xyz");
        QTest::addColumn<QList<int>>("frameChannelArea");
        QTest::addColumn<QString>("query");
        QTest::newRow("move")
            << "1"
            << "ContinuousMove" << QList<float>{50, -20, 0} << QList<int>{1920, 1080, 1, -1, -1}
            << "msubmenu=continuous&action=control&Pan=50&Tilt=-20&NormalizedSpeed=True&Channel=1";
        // Values this close to zero are sent as a stop, not as a continuous move.
        QTest::newRow("near zero is a stop")
            << "1"
            << "ContinuousMove" << QList<float>{0.000001f, 0.000001f, 0} << QList<int>{1920, 1080, 1, -1, -1}
            << "msubmenu=stop&action=control&OperationType=All&Channel=1";
        // 33.5 rounds to 34, 250 is bounded to 100, and -33.5 rounds to -34.
        QTest::newRow("rounding, bound, zoom")
            << "1"
            << "ContinuousMove" << QList<float>{33.5f, 250, -33.5f} << QList<int>{1920, 1080, 1, -1, -1}
            << "msubmenu=continuous&action=control&Pan=34&Tilt=100&Zoom=-34&NormalizedSpeed=True&Channel=1";
        // With no channel text and channel -1, the Channel field is left out. Zoom 0.2 rounds to
        // 0, so no Zoom field is sent.
        QTest::newRow("no channel")
            << ""
            << "ContinuousMove" << QList<float>{10, 0, 0.2f} << QList<int>{1920, 1080, -1, -1, -1}
            << "msubmenu=continuous&action=control&Pan=10&Tilt=0&NormalizedSpeed=True";
        // Channel -1 falls back to the channel text "3".
        QTest::newRow("channel from text")
            << "3"
            << "right_clic" << QList<float>{0, 0, 0} << QList<int>{1920, 1080, -1, -1, -1}
            << "msubmenu=relative&action=control&ZoomPulse=-9999&Channel=3";
        // Channel 0 is passed through as a real channel, not dropped.
        QTest::newRow("zoomtelemax") << "0"
                                     << "zoomtelemax" << QList<float>{0, 0, 0}
                                     << QList<int>{1920, 1080, 0, -1, -1}
                                     << "msubmenu=relative&action=control&ZoomPulse=9999&Channel=0";
        // A click at the frame centre gives zero pan and zero tilt.
        QTest::newRow("click at the centre")
            << "1"
            << "clic" << QList<float>{960, 540, 0} << QList<int>{1920, 1080, 1, -1, -1}
            << "msubmenu=continuous&action=control&Pan=0&Tilt=0&NormalizedSpeed=True&Channel=1";
        // A click right of the centre and at the top gives a positive pan and a positive tilt.
        QTest::newRow("click in the corner")
            << "1"
            << "clic" << QList<float>{1919, 0, 0} << QList<int>{1920, 1080, 1, -1, -1}
            << "msubmenu=continuous&action=control&Pan=89&Tilt=50&NormalizedSpeed=True&Channel=1";
        // Corner 480,270 with size 960×540 on a 1920×1080 frame spans a quarter to three quarters
        // of each side, which is 2500 to 7500 on a 0 to 10000 scale.
        QTest::newRow("area")
            << "1"
            << "area" << QList<float>{480, 270, 200} << QList<int>{1920, 1080, 1, 960, 540}
            << "msubmenu=areazoom&action=control&X1=2500&Y1=2500&X2=7500&Y2=7500&Type=ZoomIn&Channel=1";
        QTest::newRow("click without frame")
            << "1"
            << "clic" << QList<float>{10, 10, 0} << QList<int>{0, 0, 1, -1, -1} << "";
        // An area with zero width is refused.
        QTest::newRow("area without size")
            << "1"
            << "area" << QList<float>{10, 10, 0} << QList<int>{1920, 1080, 1, 0, 50} << "";
    }
    void requests()
    {
        QFETCH(QString, channelText);
        QFETCH(QString, type);
        QFETCH(QList<float>, xyz);
        QFETCH(QList<int>, frameChannelArea);
        QFETCH(QString, query);
        // Each row gets its own driver, built with that row's channel text.
        Hanwhaptz driver(QStringLiteral("http"), camera->host(), camera->portText(), QStringLiteral("admin"),
                         QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"), channelText, 1,
                         false);
        const QList<int>& f = frameChannelArea;
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished_ex);
        const int result = driver.do_PTZ(type, false, xyz[0], xyz[1], xyz[2], f[0], f[1], f[2], f[3], f[4]);
        // A refused gesture returns -1. After 150 ms, the fake must still have no requests.
        if (query.isEmpty()) {
            QCOMPARE(result, -1);
            QTest::qWait(150);
            QCOMPARE(camera->requests().size(), 0);
            return;
        }
        QCOMPARE(result, 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // A first argument of 1 marks the request as successful.
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(camera->targets().first(), QStringLiteral("GET /stw-cgi/ptzcontrol.cgi?") + query);
        // A click is sent as a continuous move labelled ContinuousMove, and a stop follows within
        // the 3 s wait.
        if (type == QLatin1String("clic")) { // 300 ms later a stop follows
            QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("ContinuousMove"));
            QVERIFY(camera->waitForRequests(2, 3000));
            QCOMPARE(
                camera->targets().at(1),
                QStringLiteral(
                    "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1"));
        }
    }

    // A request with a channel rewrites the channel text, which later presets use.
    void channelCarriesOverToPresets()
    {
        Hanwhaptz driver(QStringLiteral("http"), camera->host(), camera->portText(), QStringLiteral("admin"),
                         QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"),
                         QStringLiteral("1"), 1, false);
        QSignalSpy listed(&driver, qOverload<PresetList, QString>(&NativePTZInterface::presetsListed));
        // Channel 5 in the request replaces the driver's channel text "1".
        driver.do_PTZ(QStringLiteral("ContinuousMove"), false, 5, 0, 0, 1920, 1080, 5, -1, -1);
        QCOMPARE(driver.getChannel(), QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.isIdle(), 5000);
        // The lower-case action name is accepted.
        QCOMPARE(driver.do_Preset(QStringLiteral("listpresets"), QString(), QString()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 1, 5000);
        QCOMPARE(camera->targets().last(),
                 QStringLiteral("GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=view&Channel=5"));
        // presetsListed carries the channel it listed as its second argument.
        QCOMPARE(listed.at(0).at(1).toString(), QStringLiteral("5"));
        // The fake returns no presets for channel 5.
        QVERIFY(listed.at(0).at(0).value<PresetList>().isEmpty());
    }

    // An empty target means do_Preset returns -1 and sends nothing.
    void presets_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("target");
        // The token " 7 " is trimmed. A goto query carries no Channel field.
        QTest::newRow("goto") << "GotoPreset"
                              << " 7 "
                              << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=preset&action=control&Preset=7";
        // Goto accepts only a preset number; a name is refused.
        QTest::newRow("goto by name refused") << "GotoPreset"
                                              << "abc"
                                              << "";
        // A set by number gets the default name Preset4.
        QTest::newRow("set")
            << "SetPreset"
            << "4"
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=add&Preset=4&Name=Preset4&Channel=1";
        QTest::newRow("set by name refused") << "SetPreset"
                                             << "abc"
                                             << "";
        // Remove accepts a name, with the space encoded as %20 and the & as %26.
        QTest::newRow("remove by name, encoded")
            << "RemovePreset"
            << "a b&c"
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=remove&Preset=a%20b%26c&Channel=1";
        QTest::newRow("unknown action") << "Rename"
                                        << "1"
                                        << "";
    }
    void presets()
    {
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QString, target);
        Hanwhaptz driver(QStringLiteral("http"), camera->host(), camera->portText(), QStringLiteral("admin"),
                         QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"),
                         QStringLiteral("1"), 1, false);
        // Listens on send_request_finished, unlike requests(), which used the _ex signal.
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QCOMPARE(driver.do_Preset(action, token, QStringLiteral("unused")), target.isEmpty() ? -1 : 1);
        if (target.isEmpty()) {
            QTest::qWait(150);
            QCOMPARE(camera->requests().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(camera->targets(), QStringList{target});
    }

    // Checks the static preset list parser alone. Channel -1 keeps every channel.
    void presetLists_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("channel");
        QTest::addColumn<PresetList>("presets");
        // Channel 1 holds one preset with an empty name and one entry with no Preset number.
        const QString json = QStringLiteral(
            R"({"PTZPresets":[{"Channel":0,"Presets":[{"Preset":1,"Name":"Hall"}]},)"
            R"({"Channel":1,"Presets":[{"Preset":2,"Name":"Gate"},{"Preset":3,"Name":""},{"Name":"x"}]}]})");
        // The empty name becomes "Preset3", and the entry without a number is dropped.
        QTest::newRow("json, channel 1")
            << json << 1 << PresetList{{"2", "Gate", "Channel=1"}, {"3", "Preset3", "Channel=1"}};
        QTest::newRow("json, every channel")
            << json << -1
            << PresetList{
                   {"1", "Hall", "Channel=0"}, {"2", "Gate", "Channel=1"}, {"3", "Preset3", "Channel=1"}};
        // Blank lines and the "noise" line are skipped. Channel 1's entry is filtered out, so only
        // Lobby on channel 0 remains.
        QTest::newRow("text") << "Channel.0.Preset.4.Name=Lobby\r\n\r\nChannel.1.Preset.5.Name=\nnoise" << 0
                              << PresetList{{"4", "Lobby", "Channel=0"}};
    }
    void presetLists()
    {
        QFETCH(QString, body);
        QFETCH(int, channel);
        QFETCH(PresetList, presets);
        QCOMPARE(Hanwhaptz::parsePresetList(body, channel), presets);
    }

    // Replies are checked: "NG" and empty replies become status messages.
    void replyCheck_data()
    {
        // Each row gives a reply rule, the status expected from send_request_finished, and the
        // fault text expected in the status message.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("OK") << QJsonObject{{"body", "OK"}} << 1 << "";
        // The whole "NG" body, line break included, becomes the fault text.
        QTest::newRow("NG") << QJsonObject{{"body", "NG\r\nError Code: 604"}} << -2
                            << "NG\r\nError Code: 604";
        QTest::newRow("empty") << QJsonObject{{"status", 200}, {"body", ""}} << -2 << "Empty response";
        // A 500 status fails the request even though the body is "OK". The finished status is -1,
        // while the status message is still -2.
        QTest::newRow("server error")
            << QJsonObject{{"status", 500}, {"body", "OK"}} << -1 << "HTTP 500 Internal Server Error";
    }
    void replyCheck()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, fault);
        // The prefix makes the rule match any /stw-cgi/ path, whatever query STOP sends.
        reply.insert(QStringLiteral("path_prefix"), QStringLiteral("/stw-cgi/"));
        camera->addReply(reply);
        Hanwhaptz driver(QStringLiteral("http"), camera->host(), camera->portText(), QStringLiteral("admin"),
                         QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"),
                         QStringLiteral("1"), 1, false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        // STOP is sent even with frame size -1.
        driver.do_PTZ(QStringLiteral("STOP"), false, 0, 0, 0, -1, -1, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), status);
        if (status == 1) {
            QCOMPARE(messages.size(), 0);
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.at(0).at(0).toInt(), -2);
            QCOMPARE(messages.at(0).at(2).toString(), fault);
        }
    }

    // While busy: a refused stop arms the safety timer once; a refused move is lost.
    void busyRefusals()
    {
        // A single OK reply delayed by 400 ms keeps the driver busy for the calls that follow.
        camera->addReply(
            QJsonObject{{"path_prefix", "/stw-cgi/"}, {"delay_ms", 400}, {"times", 1}, {"body", "OK"}});
        Hanwhaptz driver(QStringLiteral("http"), camera->host(), camera->portText(), QStringLiteral("admin"),
                         QStringLiteral("secret"), QStringLiteral("1"), QStringLiteral("1"),
                         QStringLiteral("1"), 1, false);
        LogCapture log;
        QCOMPARE(driver.do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, 1920, 1080, 1, -1, -1), 1);
        // The second move comes while the first is in flight, so it is refused with -1.
        QCOMPARE(driver.do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, 1920, 1080, 1, -1, -1), -1);
        QCOMPARE(driver.do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, 1920, 1080, 1, -1, -1), -1);
        // A preset request is refused while busy as well, and it is logged as a warning.
        QCOMPARE(driver.do_Preset(QStringLiteral("ListPresets"), QString(), QString()), -1);
        QVERIFY(log.contains(
            QStringLiteral("[WARN] HANWHA PTZ :: preset request rejected: previous request still running")));
        // The two requests are the first move and the stop, sent later by the safety timer.
        QVERIFY(camera->waitForRequests(2, 3000));
        // The extra 300 ms would show a second stop or the lost move if either were sent.
        QTest::qWait(300);
        QCOMPARE(
            camera->targets(),
            (QStringList{
                "GET "
                "/stw-cgi/"
                "ptzcontrol.cgi?msubmenu=continuous&action=control&Pan=10&Tilt=0&NormalizedSpeed=True&"
                "Channel=1",
                "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1"}));
    }

private:
    // The shared fake camera for every test in this suite.
    std::unique_ptr<FakeCamera> camera;
};

// Runs the suite with a QCoreApplication; the driver's network requests need its event loop.
QTEST_GUILESS_MAIN(TestHanwhaPtz)
#include "tst_hanwhaptz.moc"
