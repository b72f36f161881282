// The AXIS driver against fake AXIS cameras (one with the PTZ CGI, one with the
// optics interface): the start-up probe and how it concludes, each request as the
// camera receives it, presets, and how held requests are replayed or dropped.

#include "axisptz.h"
#include "fakecamera.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;

namespace {

// Builds a driver for the fake on the loopback address as user "admin". Tests pass probe 1 where
// they wait for the start-up probe to finish, and 0 where they check requests straight away.
std::unique_ptr<AxisPtz> makeDriver(const FakeCamera& camera, int probe,
                                    const QString& panTilt = QStringLiteral("1"),
                                    const QString& zoom = QStringLiteral("1"),
                                    const QString& password = QStringLiteral("secret"))
{
    return std::make_unique<AxisPtz>(QStringLiteral("http"), camera.host(), camera.portText(),
                                     QStringLiteral("admin"), password, panTilt, zoom, QStringLiteral("1"),
                                     probe, false);
}

// Matches one status_message emission as a QSignalSpy records it: status, command, text and the
// driver name "AXIS".
QVariantList message(int status, const char* command, const QString& fault)
{
    return QVariantList{status, QLatin1String(command), fault, QStringLiteral("AXIS")};
}

} // namespace

class TestAxisPtz : public QObject
{
    Q_OBJECT

private slots:
    // Both fakes are started once and shared by every test. If either printed no port, the whole
    // suite fails here.
    void initTestCase()
    {
        zrtest::isolate_home();
        ptzCamera = std::make_unique<FakeCamera>(QStringLiteral("axis"));
        opticsCamera = std::make_unique<FakeCamera>(QStringLiteral("axis-optics"));
        QVERIFY(ptzCamera->ok() && opticsCamera->ok());
    }
    // Resets both fakes before each test, so request logs and reply rules from an earlier test or
    // data row do not carry over.
    void init()
    {
        ptzCamera->reset();
        opticsCamera->reset();
    }
    // Destroying the fakes closes their input, which ends the Python processes.
    void cleanupTestCase()
    {
        ptzCamera.reset();
        opticsCamera.reset();
    }

    // The optics step meets a not-found page, the PTZ step finds the CGI; a move asked
    // for during the probe waits and then goes.
    void probeFindsPtzCgi()
    {
        auto driver = makeDriver(*ptzCamera, 1);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        // The move is accepted with 1 while the probe still runs; it is held and sent only after
        // the probe.
        QCOMPARE(driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 20, 0, 0, 1920, 1080, 0, -1, -1), 1);
        QTRY_VERIFY_WITH_TIMEOUT(driver->isProbeDone(), 5000);
        QVERIFY(driver->isPtzSupported());
        QCOMPARE(driver->capabilities(), QStringLiteral("clic, area, joystick, presets"));
        // The capability report is the first status message the driver emits.
        QCOMPARE(messages.at(0), message(1, "Capabilities", QStringLiteral("clic, area, joystick, presets")));
        // Three requests are expected: the optics capability call, the PTZ position query, and the
        // held move.
        QVERIFY(ptzCamera->waitForRequests(3));
        const QJsonArray requests = ptzCamera->requests();
        // The first request is the optics step's JSON POST, so its body and headers are checked
        // here rather than its target.
        const QJsonObject optics = requests.at(0).toObject();
        QCOMPARE(optics.value(QLatin1String("body")).toString(),
                 QStringLiteral(R"({"apiVersion":"1.2","context":"zrcore","method":"getCapabilities"})"));
        const QJsonObject headers = optics.value(QLatin1String("headers")).toObject();
        QCOMPARE(headers.value(QLatin1String("Accept")).toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value(QLatin1String("User-Agent")).toString(), QStringLiteral("ZRCore"));
        QCOMPARE(headers.value(QLatin1String("Content-Type")).toString(), QStringLiteral("application/json"));
        // mid(1) skips the optics request. What follows must be the PTZ probe and then the held
        // move, in that order.
        QCOMPARE(ptzCamera->targets().mid(1),
                 (QStringList{
                     "GET /axis-cgi/com/ptz.cgi?query=position",
                     "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=20,0&continuouszoommove=0&camera=1"}));
    }

    // An optics camera: capabilities, then the maximum and current magnification; a
    // wheel step moves the magnification by 2 % of the span and reads it back.
    void probeFindsOptics()
    {
        auto driver = makeDriver(*opticsCamera, 1);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        QTRY_VERIFY_WITH_TIMEOUT(driver->isProbeDone(), 5000);
        // The fake optics camera reports a current magnification of 2.5 and a maximum of 30.
        QTRY_COMPARE_WITH_TIMEOUT(driver->getCurrentMagnification(), 2.5, 5000);
        QCOMPARE(driver->getMaxMagnification(), 30.0);
        QCOMPARE(driver->capabilities(), QStringLiteral("opticszoom"));
        QCOMPARE(messages.at(0),
                 message(1, "Capabilities", QStringLiteral("AXIS capabilities: OPTICS (zoom)")));

        // Clears the probe's requests, so the counts below start from the wheel step.
        opticsCamera->reset();
        // 3.08 is 2.5 plus 0.58, and 0.58 is 2 % of a span of 29, from 1 up to the maximum of 30.
        QCOMPARE(driver->do_PTZ(QStringLiteral("ContinuousMove"), true, 0, 0, 100, 1920, 1080, 1, -1, -1), 1);
        QVERIFY(opticsCamera->waitForRequests(2));
        const QJsonArray requests = opticsCamera->requests();
        QCOMPARE(requests.at(0).toObject().value(QLatin1String("body")).toString(),
                 QStringLiteral(R"({"apiVersion":"1.2","context":"zrcore","method":"setMagnification",)"
                                R"("params":{"optics":[{"magnification":3.08,"opticsId":"0"}]}})"));
        // The second request reads the optics state back after the set.
        QVERIFY(requests.at(1)
                    .toObject()
                    .value(QLatin1String("body"))
                    .toString()
                    .contains(QLatin1String("getOptics")));
        // a zero zoom sends nothing; a pan on an optics-only camera is refused
        QCOMPARE(driver->do_PTZ(QStringLiteral("zoom"), true, 0, 0, 0, 1920, 1080, 1, -1, -1), 1);
        // Waiting for idle and then 50 ms gives any stray request time to reach the fake's log.
        QTRY_VERIFY_WITH_TIMEOUT(driver->isIdle(), 5000);
        QTest::qWait(50);
        // A pan on an optics-only camera is refused with -1, and a -2 status message is emitted
        // with it.
        QCOMPARE(driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 30, 0, 0, 1920, 1080, 1, -1, -1),
                 -1);
        QCOMPARE(messages.last(), QVariantList({-2, QStringLiteral("ContinuousMove"),
                                                QStringLiteral("AXIS: PTZ not supported on this camera"),
                                                QStringLiteral("AXIS")}));
    }

    // Every way the probe can end concludes it, so requests are never held for ever.
    void probeAlwaysConcludes_data()
    {
        // Each row gives reply rules for the optics and PTZ steps (an empty object adds none), a
        // password, whether PTZ support is expected, and whether an "Auth" message should appear.
        QTest::addColumn<QJsonObject>("opticsReply");
        QTest::addColumn<QJsonObject>("ptzReply");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ptz");
        QTest::addColumn<bool>("authMessage");
        const QJsonObject none;
        // A 204 with no body from the PTZ CGI.
        const QJsonObject empty{{"path", "/axis-cgi/com/ptz.cgi"}, {"status", 204}};
        const QJsonObject html{{"path", "/axis-cgi/com/ptz.cgi"},
                               {"content_type", "text/html"},
                               {"body", "<html><body>Login</body></html>"}};
        const QJsonObject notFoundText{{"path", "/axis-cgi/com/ptz.cgi"},
                                       {"body", "Error: 404 no such thing"}};
        const QJsonObject opticsEmpty{{"path", "/axis-cgi/opticscontrol.cgi"}, {"status", 204}};
        const QJsonObject opticsLoginPage{{"path", "/axis-cgi/opticscontrol.cgi"},
                                          {"content_type", "text/html"},
                                          {"body", "<html><h1>Unauthorized</h1></html>"}};
        // With the wrong password both steps fail authentication, and an Auth message must be
        // emitted.
        QTest::newRow("wrong password") << none << none << "wrong" << false << true;
        QTest::newRow("ptz step empty") << none << empty << "secret" << false << false;
        QTest::newRow("ptz step HTML") << none << html << "secret" << false << false;
        QTest::newRow("ptz step error text") << none << notFoundText << "secret" << false << false;
        // These rows break only the optics step. The PTZ step still finds the CGI, so ptz is true.
        QTest::newRow("optics step empty") << opticsEmpty << none << "secret" << true << false;
        QTest::newRow("optics step login page") << opticsLoginPage << none << "secret" << true << false;
    }
    void probeAlwaysConcludes()
    {
        QFETCH(QJsonObject, opticsReply);
        QFETCH(QJsonObject, ptzReply);
        QFETCH(QString, password);
        QFETCH(bool, ptz);
        QFETCH(bool, authMessage);
        // Rules are added only for non-empty objects. init() resets the fake before the next row.
        if (!opticsReply.isEmpty())
            ptzCamera->addReply(opticsReply);
        if (!ptzReply.isEmpty())
            ptzCamera->addReply(ptzReply);
        auto driver = makeDriver(*ptzCamera, 1, QStringLiteral("1"), QStringLiteral("1"), password);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        // The click is asked for during the probe and is held until the probe concludes.
        driver->do_PTZ(QStringLiteral("clic"), false, 10, 10, 0, 1920, 1080, 1, -1, -1);
        QTRY_VERIFY_WITH_TIMEOUT(driver->isProbeDone(), 5000);
        QVERIFY(driver->isDriverReady());
        QCOMPARE(driver->isPtzSupported(), ptz);
        // Proves the held click is no longer waiting once the probe has concluded, whatever the
        // outcome.
        QTRY_VERIFY_WITH_TIMEOUT(!driver->hasPendingRequest(), 5000);
        bool sawAuth = false, sawNoPtz = false;
        // An Auth message is detected by its command name alone. The no-PTZ report must match
        // exactly.
        for (const QList<QVariant>& m : messages) {
            sawAuth |= m.at(1).toString() == QLatin1String("Auth");
            sawNoPtz |= m == message(-1, "Capabilities", QStringLiteral("no PTZ/optics"));
        }
        QCOMPARE(sawAuth, authMessage);
        QCOMPARE(sawNoPtz, !ptz);
        if (!ptz) // the held click is refused now instead of waiting
            QTRY_VERIFY_WITH_TIMEOUT(
                messages.last().at(2).toString().contains(QLatin1String("not supported")), 5000);
    }

    // panTilt is the speed factor text given to the constructor. An empty query means the call
    // must send nothing.
    void requests_data()
    {
        QTest::addColumn<QString>("panTilt");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<float>>("xyz");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("query");
        const QSize hd(1920, 1080);
        QTest::newRow("move") << "1"
                              << "ContinuousMove" << QList<float>{50, 0, 0} << hd << 1
                              << "continuouspantiltmove=50,0&continuouszoommove=0&camera=1";
        // 80 × 1.5 = 120 is bounded to 100, and -30 × 1.5 = -45 stays within range.
        QTest::newRow("scaled and bounded") << "1.5"
                                            << "ContinuousMove" << QList<float>{80, -30, 0} << hd << 1
                                            << "continuouspantiltmove=100,-45&continuouszoommove=0&camera=1";
        // With an empty factor, 33.9 becomes 33 and -133.9 becomes -133: the values are truncated
        // and not bounded to ±100.
        QTest::newRow("no factor: truncated, unbounded")
            << ""
            << "ContinuousMove" << QList<float>{33.9f, -133.9f, 0} << hd << 1
            << "continuouspantiltmove=33,-133&continuouszoommove=0&camera=1";
        // A factor that is not a number gives 0,0 here, so both speeds come out as zero.
        QTest::newRow("factor no number") << "abc"
                                          << "ContinuousMove" << QList<float>{50, 20, 0} << hd << 1
                                          << "continuouspantiltmove=0,0&continuouszoommove=0&camera=1";
        QTest::newRow("right click") << "1"
                                     << "right_clic" << QList<float>{0, 0, 0} << hd << 1
                                     << "zoom=0&imagewidth=1920&imageheight=1080&camera=1";
        QTest::newRow("zoomtelemax") << "1"
                                     << "zoomtelemax" << QList<float>{0, 0, 0} << hd << 1
                                     << "zoom=9999&imagewidth=1920&imageheight=1080&camera=1";
        // 100.7 and 200.2 are truncated to center=100,200.
        QTest::newRow("click") << "1"
                               << "clic" << QList<float>{100.7f, 200.2f, 0} << hd << 1
                               << "center=100,200&imagewidth=1920&imageheight=1080&camera=1";
        QTest::newRow("area") << "1"
                              << "area" << QList<float>{400, 300, 250} << hd << 1
                              << "areazoom=400,300,250&imagewidth=1920&imageheight=1080&camera=1";
        // A click with zero frame width returns 1, but no request reaches the camera.
        QTest::newRow("click without frame: ignored")
            << "1"
            << "clic" << QList<float>{10, 10, 0} << QSize(0, 1080) << 1 << "";
        // An area with zero frame height is refused with -1, and no request reaches the camera.
        QTest::newRow("area without frame: refused")
            << "1"
            << "area" << QList<float>{10, 10, 200} << QSize(1920, 0) << -1 << "";
    }
    void requests()
    {
        QFETCH(QString, panTilt);
        QFETCH(QString, type);
        QFETCH(QList<float>, xyz);
        QFETCH(QSize, frame);
        QFETCH(int, result);
        QFETCH(QString, query);
        // Probe 0 and an empty zoom factor. Every row passes channel 0 and 300, 200 as the last
        // two arguments.
        auto driver = makeDriver(*ptzCamera, 0, panTilt, QString());
        QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished_ex);
        QCOMPARE(
            driver->do_PTZ(type, false, xyz[0], xyz[1], xyz[2], frame.width(), frame.height(), 0, 300, 200),
            result);
        // Waits 150 ms to give any request time to reach the fake before checking that none did.
        if (query.isEmpty()) {
            QTest::qWait(150);
            QCOMPARE(ptzCamera->requests().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        // The finished signal labels each request "PTZ:" followed by the gesture type.
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("PTZ:") + type);
        QCOMPARE(ptzCamera->targets(), QStringList{QStringLiteral("GET /axis-cgi/com/ptz.cgi?") + query});
    }

    // An empty target means do_Preset returns -1 and sends nothing. An empty lastMessage means no
    // status message may be emitted.
    void presets_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QVariantList>("lastMessage");
        const QJsonObject none;
        // The fake's preset list holds two entries; presets() checks them below.
        QTest::newRow("list") << "ListPresets"
                              << "" << none << "GET /axis-cgi/com/ptz.cgi?query=presetposcam&camera=1"
                              << message(1, "ListPresets", QStringLiteral("AXIS presets listed (2)"));
        // The lower-case action is accepted, the token " 5 " is trimmed to 5, and a goto by number
        // emits no status message.
        QTest::newRow("goto by number")
            << "gotopreset"
            << " 5 " << none << "GET /axis-cgi/com/ptz.cgi?gotoserverpresetno=5&camera=1" << QVariantList();
        // A name token selects the by-name query, with its space and slash percent-encoded.
        QTest::newRow("goto by name, encoded")
            << "GotoPreset"
            << "Main door/1" << QJsonObject{{"path", "/axis-cgi/com/ptz.cgi"}, {"body", "ok"}}
            << "GET /axis-cgi/com/ptz.cgi?gotoserverpresetname=Main%20door%2F1&camera=1"
            << message(1, "GotoPreset", QStringLiteral("AXIS preset goto OK"));
        // An empty reply to a set still counts as success.
        QTest::newRow("set, empty reply")
            << "SetPreset"
            << "3" << none << "GET /axis-cgi/com/ptzconfig.cgi?setserverpresetno=3&camera=1"
            << message(1, "SetPreset", QStringLiteral("AXIS preset set OK"));
        // The camera's error text, trimmed of its newlines, becomes the -2 status message.
        QTest::newRow("remove refused by camera")
            << "RemovePreset"
            << "Gate"
            << QJsonObject{{"path", "/axis-cgi/com/ptzconfig.cgi"}, {"body", "\nError: no such preset\n"}}
            << "GET /axis-cgi/com/ptzconfig.cgi?removeserverpresetname=Gate&camera=1"
            << message(-2, "RemovePreset", QStringLiteral("Error: no such preset"));
        // A token of only whitespace is refused before any request is sent.
        QTest::newRow("empty token") << "SetPreset"
                                     << " " << none << ""
                                     << message(-2, "SetPreset",
                                                QStringLiteral("AXIS: missing preset name or number"));
        // The refusal's command name is "Preset", not the action given.
        QTest::newRow("unknown action")
            << "Rename"
            << "1" << none << ""
            << message(-2, "Preset", QStringLiteral("AXIS: unsupported preset action: Rename"));
    }
    void presets()
    {
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, target);
        QFETCH(QVariantList, lastMessage);
        if (!reply.isEmpty())
            ptzCamera->addReply(reply);
        auto driver = makeDriver(*ptzCamera, 0);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        QSignalSpy listed(driver.get(), qOverload<QVector<NativePTZInterface::PresetInfo>, QString>(
                                            &NativePTZInterface::presetsListed));
        // The capability report is dropped here so that only preset messages are counted.
        messages.clear(); // the capability report
        QCOMPARE(driver->do_Preset(action, token, QStringLiteral("ignored")), target.isEmpty() ? -1 : 1);
        if (!target.isEmpty()) {
            // Waiting for idle and then 50 ms lets any extra request reach the log before the
            // target list is compared.
            QTRY_VERIFY_WITH_TIMEOUT(driver->isIdle(), 5000);
            QTest::qWait(50);
            QCOMPARE(ptzCamera->targets(), QStringList{target});
        }
        if (lastMessage.isEmpty())
            QCOMPARE(messages.size(), 0);
        else
            QCOMPARE(messages.last(), lastMessage);
        // A list emits presetsListed once, with the fake's two presets and an empty third field.
        if (action == QLatin1String("ListPresets")) {
            QCOMPARE(listed.size(), 1);
            const auto presets = listed.at(0).at(0).value<QVector<NativePTZInterface::PresetInfo>>();
            QCOMPARE(presets,
                     (QVector<NativePTZInterface::PresetInfo>{{"1", "Door", ""}, {"12", "Gate", ""}}));
        }
    }

    // While a move is in flight the latest request waits and goes on the camera's
    // empty (204) reply; a stop held meanwhile is superseded by a newer move, and its
    // safety timer does not undo that move.
    void heldRequestsReplayed()
    {
        // Only the first PTZ CGI request gets a 204 after 500 ms, which keeps the driver busy
        // while the next three calls arrive.
        ptzCamera->addReply(
            QJsonObject{{"path", "/axis-cgi/com/ptz.cgi"}, {"status", 204}, {"delay_ms", 500}, {"times", 1}});
        auto driver = makeDriver(*ptzCamera, 0);
        auto move = [&driver](float x) {
            return driver->do_PTZ(QStringLiteral("ContinuousMove"), false, x, 0, 0, 1920, 1080, 1, -1, -1);
        };
        QCOMPARE(move(10), 1); // sent
        QCOMPARE(move(20), 1); // held
        QCOMPARE(move(0), 1);  // held stop, arms the safety timer
        QCOMPARE(move(30), 1); // held, newest
        // Only two requests reach the camera: the held 20 and the held stop are superseded by 30.
        QTRY_COMPARE_WITH_TIMEOUT(ptzCamera->requests().size(), 2, 5000);
        // The extra 400 ms gives a stop from the safety timer time to appear if one were sent.
        QTest::qWait(400);
        QCOMPARE(ptzCamera->targets(),
                 (QStringList{
                     "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=10,0&continuouszoommove=0&camera=1",
                     "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=30,0&continuouszoommove=0&camera=1"}));
    }

    // A stop held alone is sent once the driver is free, and only once: also when the
    // program is too busy to look before both the reply and the safety timer are due.
    void heldStopSent_data()
    {
        // In the 900 ms row the thread sleeps past the 400 ms delayed reply, so the reply and the
        // safety timer are both due when events are next processed.
        QTest::addColumn<int>("busy_ms");
        QTest::newRow("driver free at once") << 0;
        QTest::newRow("reply and safety timer due together") << 900;
    }
    void heldStopSent()
    {
        QFETCH(int, busy_ms);
        ptzCamera->addReply(
            QJsonObject{{"path", "/axis-cgi/com/ptz.cgi"}, {"status", 204}, {"delay_ms", 400}, {"times", 1}});
        auto driver = makeDriver(*ptzCamera, 0);
        // The move is sent, and the stop that follows is held while the delayed reply is pending.
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, 1920, 1080, 1, -1, -1);
        driver->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, 1920, 1080, 1, -1, -1);
        // Blocks the thread without running events, so nothing the driver has queued runs until
        // the wait below.
        QThread::msleep(busy_ms);
        QTRY_COMPARE_WITH_TIMEOUT(ptzCamera->requests().size(), 2, 5000);
        QTest::qWait(400);
        QCOMPARE(ptzCamera->targets().last(),
                 QStringLiteral(
                     "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1"));
        // Exactly two requests: the held stop went out once, not once for the reply and again for
        // the timer.
        QCOMPARE(ptzCamera->requests().size(), 2);
    }

    // A login page in answer to a command tells the user, and the held request still goes.
    void loginPageReported()
    {
        // A single HTML login page, sent after 300 ms, so that the second click is held while it
        // is pending.
        ptzCamera->addReply(QJsonObject{{"path", "/axis-cgi/com/ptz.cgi"},
                                        {"content_type", "text/html"},
                                        {"times", 1},
                                        {"delay_ms", 300},
                                        {"body", "<html><body>wrong credentials</body></html>"}});
        auto driver = makeDriver(*ptzCamera, 0);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        driver->do_PTZ(QStringLiteral("clic"), false, 10, 10, 0, 1920, 1080, 1, -1, -1);
        driver->do_PTZ(QStringLiteral("clic"), false, 20, 20, 0, 1920, 1080, 1, -1, -1);
        // Both clicks reach the fake, so the held request still went after the login page.
        QTRY_COMPARE_WITH_TIMEOUT(ptzCamera->requests().size(), 2, 5000);
        // The HTML reply to a command is reported as an Auth failure with the text "401
        // Unauthorized".
        QVERIFY(messages.contains(message(-2, "Auth", QStringLiteral("401 Unauthorized"))));
    }

    // Checks the static optics reply parser alone, with no network: whether it accepts the body,
    // and the error text it leaves.
    void bodyRules_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        // An error object rejects the reply even without a message, and a generic text is used.
        QTest::newRow("error object without message")
            << R"({"error":{"code":1}})" << false << "Axis JSON error";
        QTest::newRow("error message") << R"({"error":{"message":"busy"}})" << false << "busy";
        // "data" must be an object; an array counts as no data field.
        QTest::newRow("data is an array") << R"({"data":[]})" << false << "No data field";
        QTest::newRow("no JSON") << "<html/>" << false << "Invalid JSON";
        // A null error alongside an object data field passes and leaves the text empty.
        QTest::newRow("null error, data") << R"({"error":null,"data":{}})" << true << "";
    }
    void bodyRules()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QString text;
        // The null second argument means the parsed data is not wanted here.
        QCOMPARE(AxisPtz::parseOpticsReply(body, nullptr, &text), ok);
        QCOMPARE(text, error);
    }

private:
    // Started in initTestCase with the "axis" maker and shared by all tests; opticsCamera uses
    // "axis-optics".
    std::unique_ptr<FakeCamera> ptzCamera;
    std::unique_ptr<FakeCamera> opticsCamera;
};

// Runs the suite with a QCoreApplication, which gives the drivers and QNetworkAccessManager an
// event loop without a GUI.
QTEST_GUILESS_MAIN(TestAxisPtz)
#include "tst_axisptz.moc"
