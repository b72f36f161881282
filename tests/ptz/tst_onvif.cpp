// The ONVIF driver against a fake ONVIF device that checks every request's
// WS-Security digest on its own, with its clock two hours away from ours: the probe
// chain per device profile, moves with their scaled speeds, presets, focus, faults,
// the probe cache, and values that try to break out of the XML.

#include "fakecamera.h"
#include "logcapture.h"
#include "onvif.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;
using PresetList = QVector<NativePTZInterface::PresetInfo>;

namespace {

// Starts a fake device running fakeonvif.py for the given profile, with its clock set -7200
// seconds from ours. Extra arguments such as --user are appended after these.
std::unique_ptr<FakeCamera> device(const QString& profile, const QStringList& extra = {})
{
    return std::make_unique<FakeCamera>(QStringLiteral("fakeonvif.py"),
                                        QStringList{QStringLiteral("--profile"), profile,
                                                    QStringLiteral("--clock-offset"),
                                                    QStringLiteral("-7200")} +
                                            extra);
}

// Builds an ONVIF driver for a fake device with the default credentials admin/secret. A non-empty
// port overrides the device's own, which unreachableDevice uses to aim at port 1.
std::unique_ptr<Onvif> driver(const FakeCamera& d, const QString& user = QStringLiteral("admin"),
                              const QString& password = QStringLiteral("secret"), bool debug = false,
                              const QString& port = QString())
{
    return std::make_unique<Onvif>(QStringLiteral("http"), d.host(), port.isEmpty() ? d.portText() : port,
                                   user, password, QStringLiteral("1"), QStringLiteral("1"),
                                   QStringLiteral("1"), 1, debug);
}

// The operations the device was asked for, in order.
QStringList ops(const FakeCamera& d)
{
    QStringList list;
    for (const QJsonValue& v : d.allRequests())
        list << v.toObject().value(QLatin1String("op")).toString();
    return list;
}

// Collects the device's verdict on each request's authentication, in request order, for comparison
// against a list of "ok".
QStringList auths(const FakeCamera& d)
{
    QStringList list;
    for (const QJsonValue& v : d.allRequests())
        list << v.toObject().value(QLatin1String("auth")).toString();
    return list;
}

// Searches from the newest request backwards, so it returns the body of the latest request with
// this operation name. The result is empty when that operation was never asked for.
QString lastBody(const FakeCamera& d, const QString& op)
{
    const QJsonArray all = d.allRequests();
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all.at(i).toObject().value(QLatin1String("op")).toString() == op)
            return all.at(i).toObject().value(QLatin1String("body")).toString();
    }
    return QString();
}

// Polls the spy every 20 ms until a status message whose second argument names the command has
// arrived, and returns false after ms milliseconds. qWait runs the event loop, which is what lets
// queued signals reach the spy.
bool waitForMessage(QSignalSpy& spy, const QString& command, int ms = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        for (const QList<QVariant>& m : spy) {
            if (m.at(1).toString() == command)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// Returns the first recorded message for the command, or an empty list when none arrived.
QVariantList messageFor(const QSignalSpy& spy, const QString& command)
{
    for (const QList<QVariant>& m : spy) {
        if (m.at(1).toString() == command)
            return m;
    }
    return {};
}

} // namespace

class TestOnvif : public QObject
{
    Q_OBJECT

private slots:
    // Two shared devices, Media2 and Media1, serve most tests. Other profiles get their own device
    // inside the test that needs them.
    void initTestCase()
    {
        zrtest::isolate_home();
        media2 = device(QStringLiteral("media2"));
        media1 = device(QStringLiteral("media1"));
        QVERIFY(media2->ok() && media1->ok());
    }
    // Clears both devices' recorded requests before each test function and each data row.
    void init()
    {
        media2->reset();
        media1->reset();
    }
    void cleanupTestCase()
    {
        media2.reset();
        media1.reset();
    }

    // From the unauthenticated clock to "Init", per kind of device; every request but
    // the first passes the device's own digest check against its shifted clock.
    void probeChain_data()
    {
        // Each row gives the device profile, the operations the probe should ask for in order, the
        // media flavor the driver should settle on and the capabilities text of the Init message.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<int>("flavor");
        QTest::addColumn<QString>("capabilities");
        QTest::newRow("Media2 with PTZ, no node in its profiles")
            << "media2"
            << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetPresets", "GetStatus"}
            << 2 << "clic, joystick";
        QTest::newRow("Media1 with PTZ")
            << "media1" << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetNode",
                                       "GetPresets",           "GetStatus"}
            << 1 << "clic, joystick";
        // When GetServices fails, the driver falls back to GetCapabilities and then proceeds as it
        // does for Media1, GetNode included.
        QTest::newRow("no GetServices: capabilities instead")
            << "nogetservices"
            << QStringList{"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles", "GetNode",
                           "GetPresets",           "GetStatus"}
            << 1 << "clic, joystick";
        // Without PTZ, the chain stops after GetProfiles and Init reports "no-ptz".
        QTest::newRow("Media2 without PTZ")
            << "noptz" << QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles"} << 2 << "no-ptz";
    }
    void probeChain()
    {
        QFETCH(QString, profile);
        QFETCH(QStringList, operations);
        QFETCH(int, flavor);
        QFETCH(QString, capabilities);
        // Only a profile that is not shared launches its own device. d stays null for the media
        // profiles, and dev then refers to the matching shared device.
        auto d = profile.startsWith(QLatin1String("media")) ? nullptr : device(profile);
        FakeCamera& dev = d ? *d : (profile == QLatin1String("media2") ? *media2 : *media1);
        QVERIFY(dev.ok());
        auto drv = driver(dev);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        // Init is reported only after the whole chain has run. Its status 1 and capabilities text
        // are then checked, along with every operation sent and its authentication verdict.
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QCOMPARE(messageFor(messages, QStringLiteral("Init")),
                 (QVariantList{1, QStringLiteral("Init"), capabilities, QStringLiteral("ONVIF")}));
        QVERIFY(drv->isInitialized());
        QCOMPARE(drv->mediaFlavor(), flavor);
        QCOMPARE(ops(dev), operations);
        QStringList expectedAuth(operations.size(), QStringLiteral("ok"));
        QCOMPARE(auths(dev), expectedAuth);
        // the first request carries no security header at all
        QVERIFY(!lastBody(dev, QStringLiteral("GetSystemDateAndTime")).contains(QLatin1String("Security")));
    }

    // Moves as the device receives them: speeds scaled by the factor, divided by 100
    // and multiplied by the node's limits (pan 0.5, tilt 0.25, zoom 1).
    void moves_data()
    {
        // Each row gives the gesture type, the zoom-only flag, x/y/z, the operation the device
        // should receive (empty means none) and a fragment of that operation's body.
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("zoomOnly");
        QTest::addColumn<QList<float>>("xyz");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("fragment");
        // Pan 50 of 100 times the pan limit 0.5 gives 0.25, and tilt -20 of 100 times the tilt
        // limit 0.25 gives -0.05.
        QTest::newRow("pan and tilt")
            << "ContinuousMove" << false << QList<float>{50, -20, 0} << "ContinuousMove"
            << R"(<Velocity><PanTilt x="0.25" y="-0.05" )";
        // 300 is capped at 100 %, so pan reaches the full limit of 0.5.
        QTest::newRow("factor bounded at 100 %")
            << "PanTilt_ContinuousMove" << false << QList<float>{300, 0, 0} << "ContinuousMove"
            << R"(<PanTilt x="0.5" y="0" )";
        QTest::newRow("zoom only") << "ContinuousMove" << true << QList<float>{0, 0, 50} << "ContinuousMove"
                                   << R"(<Velocity><Zoom x="0.5" )";
        // zoomtelemax and right_clic drive the zoom at full speed, +1 and -1, whatever x, y and z
        // are.
        QTest::newRow("zoomtelemax at full speed")
            << "zoomtelemax" << true << QList<float>{0, 0, 0} << "ContinuousMove"
            << R"(<Zoom x="1" )";
        QTest::newRow("right click zooms out")
            << "right_clic" << false << QList<float>{0, 0, 0} << "ContinuousMove"
            << R"(<Zoom x="-1" )";
        // Relative moves are divided by 100 but not scaled by the limits, so 10 and 20 become 0.1
        // and 0.2.
        QTest::newRow("relative") << "PanTilt_RelativeMove" << false << QList<float>{10, 20, 0}
                                  << "RelativeMove"
                                  << R"(<Translation><PanTilt x="0.1" y="0.2" )";
        // Absolute positions reach the device unchanged.
        QTest::newRow("absolute")
            << "AbsoluteMove" << false << QList<float>{0.5f, 0.25f, 0.125f} << "AbsoluteMove"
            << R"(<Position><PanTilt x="0.5" y="0.25" xmlns="http://www.onvif.org/ver10/schema"/><Zoom x="0.125" )";
        QTest::newRow("stop") << "STOP_PanTilt_ContinuousMove" << false << QList<float>{0, 0, 0} << "Stop"
                              << "<PanTilt>true</PanTilt><Zoom>true</Zoom>";
        // A plain "Stop" and an "area" are both accepted with 1 but send nothing.
        QTest::newRow("a stop not in the table") << "Stop" << false << QList<float>{0, 0, 0} << ""
                                                 << "";
        QTest::newRow("area is not an ONVIF gesture") << "area" << false << QList<float>{10, 10, 200} << ""
                                                      << "";
    }
    void moves()
    {
        QFETCH(QString, type);
        QFETCH(bool, zoomOnly);
        QFETCH(QList<float>, xyz);
        QFETCH(QString, op);
        QFETCH(QString, fragment);
        // The driver works against the Media1 device, whose node limits scale the speeds. The
        // reset after Init drops the probe requests, so only the move remains to be checked.
        auto drv = driver(*media1);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        media1->reset();
        QCOMPARE(drv->do_PTZ(type, zoomOnly, xyz[0], xyz[1], xyz[2], 1920, 1080, 1, -1, -1), 1);
        if (op.isEmpty()) {
            QTest::qWait(200);
            QCOMPARE(ops(*media1), QStringList());
            return;
        }
        QVERIFY(media1->waitForRequests(1));
        QCOMPARE(ops(*media1), QStringList{op});
        const QString body = lastBody(*media1, op);
        QVERIFY2(body.contains(fragment), qPrintable(body));
        QVERIFY(body.contains(QLatin1String("<ProfileToken>Profile_1</ProfileToken>")));
    }

    // A click turns toward the point, and 300 ms after the reply a stop follows; a
    // zero move stands for a stop and its reply reports 2.
    void clickAndZeroMove()
    {
        auto drv = driver(*media1);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        media1->reset();
        QSignalSpy finished(drv.get(), &NativePTZInterface::send_request_finished);
        // A click at the top right corner (1920,0) of a 1920 by 1080 frame, after which the device
        // receives the move and then the stop.
        drv->do_PTZ(QStringLiteral("clic"), false, 1920, 0, 0, 1920, 1080, 1, -1, -1);
        QVERIFY(media1->waitForRequests(2, 3000));
        QCOMPARE(ops(*media1), (QStringList{"ContinuousMove", "Stop"}));
        // That corner turns into pan 0.445 and tilt 0.125, inside the limits of 0.5 and 0.25.
        QVERIFY(lastBody(*media1, QStringLiteral("ContinuousMove"))
                    .contains(QLatin1String(R"(<PanTilt x="0.445" y="0.125" )")));
        finished.clear();
        drv->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, 1920, 1080, 1, -1, -1);
        // The zero move is sent as a stop, so its finished signal reports 2 rather than 1.
        QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{2}), 3000);
        // Unlike the HIK driver, this driver refuses a click without a frame size with -1.
        QCOMPARE(drv->do_PTZ(QStringLiteral("clic"), false, 10, 10, 0, 0, 0, 1, -1, -1), -1); // no frame size
    }

    // However a PTZ command ends (a reply, an HTTP error without fault, a fault, a web
    // page, no reply in time), it is told once, a click's move is followed by its stop,
    // and nothing of it is left for the next command: a later move gets no stop it did
    // not ask for and its reply is not taken for a stop's (2).
    void ptzCommandEnds_data()
    {
        // Each row gives whether the command is a click or a zero move, how the device misbehaves
        // on ContinuousMove, a request timeout, and the failure text the status message should
        // carry.
        QTest::addColumn<bool>("click");
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("timeoutMs"); // 0: the worker's own
        QTest::addColumn<QString>("message");
        const QString transport = QStringLiteral("Transport error / timeout");
        QTest::newRow("click answered 503")
            << true << QJsonObject{{"status", 503}, {"empty", true}} << 0 << transport;
        // The reply is held for 3 s while the driver's timeout is set to 300 ms, so the request
        // ends as a transport failure.
        QTest::newRow("click without reply in time")
            << true << QJsonObject{{"delay_ms", 3000}} << 300 << transport;
        QTest::newRow("click answered with a web page")
            << true << QJsonObject{{"html", true}} << 0 << "HTTP/HTML error (not ONVIF SOAP)";
        QTest::newRow("click answered with a fault")
            << true << QJsonObject{{"fault", "ter:InvalidArgVal"}} << 0 << "PTZ command failed";
        QTest::newRow("zero move answered 503")
            << false << QJsonObject{{"status", 503}, {"empty", true}} << 0 << transport;
    }
    void ptzCommandEnds()
    {
        QFETCH(bool, click);
        QFETCH(QJsonObject, rule);
        QFETCH(int, timeoutMs);
        QFETCH(QString, message);
        auto drv = driver(*media1);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        if (timeoutMs > 0)
            drv->setRequestTimeout(timeoutMs);
        // "times" 1 limits the misbehaviour to the first ContinuousMove, so the later move is
        // answered normally. The behaviour is installed after the reset, and the probe's messages
        // are then cleared.
        rule.insert(QStringLiteral("times"), 1);
        media1->reset();
        media1->setBehaviour(QJsonObject{{"ContinuousMove", rule}});
        messages.clear();
        QSignalSpy finished(drv.get(), &NativePTZInterface::send_request_finished);
        if (click)
            drv->do_PTZ(QStringLiteral("clic"), false, 1920, 0, 0, 1920, 1080, 1, -1, -1);
        else
            drv->do_PTZ(QStringLiteral("ContinuousMove"), false, 0, 0, 0, 1920, 1080, 1, -1, -1);
        // Both the click and the zero move are reported under this label.
        const QString label = QStringLiteral("PTZ:PanTilt_ContinuousMove");
        QVERIFY(waitForMessage(messages, label));
        const QStringList first =
            click ? QStringList{"ContinuousMove", "Stop"} : QStringList{"ContinuousMove"};
        QTRY_COMPARE_WITH_TIMEOUT(ops(*media1), first, 5000);
        // A click ends with at least three finished signals, the stop's reply among them; the zero
        // move ends with at least one.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= (click ? 3 : 1), 5000); // the stop's reply too

        finished.clear();
        // The follow-up move must come back with 1, not 2, so it is not taken for a stop. Two
        // finished signals are expected for it.
        drv->do_PTZ(QStringLiteral("ContinuousMove"), false, 40, 0, 0, 1920, 1080, 1, -1, -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(finished.last().at(0).toInt(), 1);
        // Long enough for a click's stop timer to have fired had it been left armed.
        QTest::qWait(700);
        // The device has seen only the first command's requests and this one move, so no stop was
        // left armed from the click.
        QCOMPARE(ops(*media1), first + QStringList{"ContinuousMove"});
        // Of all PTZ status messages, only one may have been told: the failure of the first
        // command, with status -2.
        QList<QVariantList> told;
        for (const QList<QVariant>& m : messages)
            if (m.at(1).toString().startsWith(QLatin1String("PTZ:")))
                told << m;
        QCOMPARE(told, (QList<QVariantList>{{-2, label, message, QStringLiteral("ONVIF")}}));
    }

    // Listing, storing, recalling and removing presets; the list is read again after a
    // store or a removal, so it is never stale; a name is escaped on its way.
    void presets()
    {
        auto drv = driver(*media2);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        // qOverload picks the presetsListed overload that takes the list and the profile token.
        QSignalSpy listed(drv.get(), qOverload<PresetList, QString>(&NativePTZInterface::presetsListed));
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QCOMPARE(drv->do_Preset(QStringLiteral("ListPresets"), QString(), QString()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 1, 5000);
        QCOMPARE(listed.at(0).at(0).value<PresetList>(), (PresetList{{"1", "Entrance", ""}}));
        QCOMPARE(listed.at(0).at(1).toString(), QStringLiteral("Profile_1"));

        // A name with &, quotes and angle brackets checks both the escaping in the SetPreset body
        // and that the listing gives the name back unchanged.
        const QString name = QStringLiteral(R"(Gate & "Yard" <b>)");
        QCOMPARE(drv->do_Preset(QStringLiteral("SetPreset"), name, QString()), 1);
        QVERIFY(waitForMessage(messages, QStringLiteral("Preset:SetPreset")));
        QVERIFY(
            lastBody(*media2, QStringLiteral("SetPreset"))
                .contains(QLatin1String("<PresetName>Gate &amp; &quot;Yard&quot; &lt;b&gt;</PresetName>")));
        // The store is followed by a fresh listing, which now holds the new preset under token 3.
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 2, 5000);
        QCOMPARE(listed.at(1).at(0).value<PresetList>(),
                 (PresetList{{"1", "Entrance", ""}, {"3", name, ""}}));

        // Removing token 1 triggers another listing, which leaves only the stored preset.
        QCOMPARE(drv->do_Preset(QStringLiteral("RemovePreset"), QStringLiteral("1"), QString()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 3, 5000);
        QCOMPARE(listed.at(2).at(0).value<PresetList>(), (PresetList{{"3", name, ""}}));

        // A token that tries to close its element is sent as text and refused by the device.
        messages.clear();
        QCOMPARE(drv->do_Preset(QStringLiteral("GotoPreset"),
                                QStringLiteral("1</PresetToken><Evil/><PresetToken>"), QString()),
                 1);
        QVERIFY(waitForMessage(messages, QStringLiteral("Preset:GotoPreset")));
        // The device refuses the escaped token, so the command reports -1.
        QCOMPARE(messageFor(messages, QStringLiteral("Preset:GotoPreset")).at(0).toInt(), -1);
        QVERIFY(lastBody(*media2, QStringLiteral("GotoPreset"))
                    .contains(QLatin1String("1&lt;/PresetToken&gt;&lt;Evil/&gt;")));
        // A blank token is refused before anything is sent.
        QCOMPARE(drv->do_Preset(QStringLiteral("GotoPreset"), QStringLiteral("  "), QString()), -1);
    }

    // A user name with markup in it is escaped: the device reads it back as written.
    void userNameEscaped()
    {
        const QString user = QStringLiteral("a<b>&\"c");
        // The device is told to expect this user name, so its digest check passes only if it reads
        // the escaped name back as written.
        auto d = device(QStringLiteral("media1"), {QStringLiteral("--user"), user});
        QVERIFY(d->ok());
        auto drv = driver(*d, user);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QVERIFY(lastBody(*d, QStringLiteral("GetServices"))
                    .contains(QLatin1String("<wsse:Username>a&lt;b&gt;&amp;&quot;c</wsse:Username>")));
    }

    // Failures of the chain end it with their status; nothing is counted as a login
    // that did not come from the device.
    void chainFailures_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        // Each row gives the device behaviour per operation, the password, the command named in
        // the failing status message, and that message's status and fault text.
        QTest::newRow("wrong password") << QJsonObject() << "wrong"
                                        << "Auth" << -2
                                        << "[ter:NotAuthorized] Sender not authorized: digest mismatch "
                                           "(Detail: s:Sender -> ter:NotAuthorized)";
        QTest::newRow("profiles refused")
            << QJsonObject{{"GetProfiles", QJsonObject{{"fault", "ter:InvalidArgVal"}, {"reason", "no"}}}}
            << "secret"
            << "GetProfiles" << -2 << "[s:Sender] no (Detail: s:Sender -> ter:InvalidArgVal)";
        // An empty services reply reports -1 and an empty clock reply reports -99, both with "not
        // supported"; the other failures report -2.
        QTest::newRow("empty services reply")
            << QJsonObject{{"GetServices", QJsonObject{{"empty", true}}}} << "secret"
            << "GetServices" << -1 << "not supported";
        QTest::newRow("empty clock reply")
            << QJsonObject{{"GetSystemDateAndTime", QJsonObject{{"empty", true}}}} << "secret"
            << "GetSystemDateAndTime" << -99 << "not supported";
        QTest::newRow("HTML page") << QJsonObject{{"GetProfiles", QJsonObject{{"html", true}}}} << "secret"
                                   << "GetProfiles" << -2 << "HTTP/HTML error (not ONVIF SOAP)";
        QTest::newRow("server error without fault")
            << QJsonObject{{"GetPresets", QJsonObject{{"empty", true}, {"status", 500}}}} << "secret"
            << "GetPresets" << -2 << "Transport error / timeout";
        // A reply that carries a DOCTYPE with an external entity is refused outright rather than
        // parsed.
        QTest::newRow("document type declaration")
            << QJsonObject{{"GetServices",
                            QJsonObject{{"raw", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM "
                                                "\"file:///etc/passwd\">]><x>&e;</x>"}}}}
            << "secret"
            << "GetServices" << -2 << "Reply refused: reply carries a document type declaration";
    }
    void chainFailures()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QString, password);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, fault);
        // The behaviour is installed before the driver exists, so it applies from the first probe
        // request onward.
        media2->setBehaviour(behaviour);
        auto drv = driver(*media2, QStringLiteral("admin"), password);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, command));
        QCOMPARE(messageFor(messages, command),
                 (QVariantList{status, command, fault, QStringLiteral("ONVIF")}));
        // After any failure the probe step reads 9 and the driver is not initialised, and the
        // short waits confirm that Init never follows.
        QCOMPARE(drv->probeStep(), 9);
        QVERIFY(!drv->isInitialized());
        QTest::qWait(100);
        QVERIFY(!waitForMessage(messages, QStringLiteral("Init"), 100));
    }

    // A device that cannot be reached is a failure, not a login.
    void unreachableDevice()
    {
        // Nothing answers on port 1 of this host, so the clock request fails.
        auto drv =
            driver(*media2, QStringLiteral("admin"), QStringLiteral("secret"), false, QStringLiteral("1"));
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        // The move is accepted with 1 before the probe has finished and is queued. After the
        // failure it is still pending rather than sent.
        QVERIFY(drv->do_PTZ(QStringLiteral("ContinuousMove"), false, 10, 0, 0, 1920, 1080, 1, -1, -1) == 1);
        QVERIFY(waitForMessage(messages, QStringLiteral("GetSystemDateAndTime")));
        QCOMPARE(messageFor(messages, QStringLiteral("GetSystemDateAndTime")).at(2).toString(),
                 QStringLiteral("Transport error / timeout"));
        QCOMPARE(drv->probeStep(), 9);
        QVERIFY(!drv->isInitialized());
        QVERIFY(drv->hasPendingRequest()); // never sent to nowhere
    }

    // Focus through the imaging service: signed continuous speed, a step scaled by the
    // move options the device gives, the mode switch.
    void focus()
    {
        auto drv = driver(*media2);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        // A focus command asked for before Init returns true and is sent once the driver is ready.
        QVERIFY(drv->focusStop()); // queued until ready, then sent
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QVERIFY(waitForMessage(messages, QStringLiteral("Focus:Stop")));
        QVERIFY(drv->supportsFocus());
        // Direction 0 is refused. Direction 1 means NEAR and is sent as a negative speed, so 0.5
        // becomes -0.500.
        QVERIFY(!drv->focusContinuous(0, 1));
        QVERIFY(drv->focusContinuous(1, 0.5f));
        QVERIFY(waitForMessage(messages, QStringLiteral("Focus:Continuous:NEAR")));
        QVERIFY(
            lastBody(*media2, QStringLiteral("Move")).contains(QLatin1String("<tt:Speed>-0.500</tt:Speed>")));
        QVERIFY(lastBody(*media2, QStringLiteral("Move"))
                    .contains(QLatin1String("<timg:VideoSourceToken>VSC_1</timg:VideoSourceToken>")));
        // A zero step is refused. Direction 2 means FAR, and the distance depends on the device's
        // GetMoveOptions: steps 3 and 1 yield 0.02 and 0.14.
        QVERIFY(!drv->focusStep(2, 0));
        QVERIFY(drv->focusStep(2, 3.0f));
        QVERIFY(waitForMessage(messages, QStringLiteral("Focus:Step:FAR")));
        QVERIFY(lastBody(*media2, QStringLiteral("Move"))
                    .contains(QLatin1String("<tt:Distance>0.020000</tt:Distance>")));
        QVERIFY(ops(*media2).contains(QStringLiteral("GetMoveOptions")));
        messages.clear();
        QVERIFY(drv->focusStep(2, 1));
        QVERIFY(waitForMessage(messages, QStringLiteral("Focus:Step:FAR")));
        QVERIFY(lastBody(*media2, QStringLiteral("Move"))
                    .contains(QLatin1String("<tt:Distance>0.140000</tt:Distance>")));
        // Mode 3 is refused, while mode 2 switches autofocus to MANUAL through SetImagingSettings.
        QVERIFY(!drv->setFocusMode(3));
        QVERIFY(drv->setFocusMode(2));
        QVERIFY(waitForMessage(messages, QStringLiteral("Focus:SetMode:MANUAL")));
        QVERIFY(lastBody(*media2, QStringLiteral("SetImagingSettings"))
                    .contains(QLatin1String("<tt:AutoFocusMode>MANUAL</tt:AutoFocusMode>")));
        QCOMPARE(messageFor(messages, QStringLiteral("Focus:SetMode:MANUAL")).at(0).toInt(), 1);
    }

    // What a probe found, handed to a new driver: ready after the clock alone, and a
    // move asked for meanwhile goes with the cached profile and limits.
    void probeCacheRoundTrip()
    {
        QJsonObject cache;
        {
            auto drv = driver(*media1);
            QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
            // Before the probe has finished there is nothing to export.
            QVERIFY(drv->exportProbeCache().isEmpty());
            QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
            cache = drv->exportProbeCache();
        }
        const QJsonObject onvif = cache.value("data").toObject().value("onvif").toObject();
        QCOMPARE(onvif.value("defaults").toObject().value("profile_token").toString(),
                 QStringLiteral("Profile_1"));
        QCOMPARE(onvif.value("defaults").toObject().value("media_flavor").toString(),
                 QStringLiteral("media1"));
        QCOMPARE(onvif.value("limits").toObject().value("x_max").toDouble(), 0.5);
        // The cache records the profile token, the media flavor and the limits, but never the
        // password.
        QVERIFY(!QJsonDocument(cache).toJson().contains("secret"));

        media1->reset();
        // A second driver with the user name in upper case still accepts the cache made for admin.
        auto drv =
            std::make_unique<Onvif>(QStringLiteral("http"), media1->host(), media1->portText(),
                                    QStringLiteral("ADMIN"), QStringLiteral("secret"), QStringLiteral("1"),
                                    QStringLiteral("1"), QStringLiteral("1"), 1, false);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QString error;
        QVERIFY2(drv->loadProbeCache(cache, &error), qPrintable(error));
        // Loaded from the cache, the driver asks only for the clock before sending the move, and x
        // 100 reaches the cached pan limit of 0.5.
        drv->do_PTZ(QStringLiteral("ContinuousMove"), false, 100, 0, 0, 1920, 1080, 1, -1, -1);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QVERIFY(media1->waitForRequests(2));
        QCOMPARE(ops(*media1), (QStringList{"GetSystemDateAndTime", "ContinuousMove"}));
        QVERIFY(lastBody(*media1, QStringLiteral("ContinuousMove"))
                    .contains(QLatin1String(R"(<PanTilt x="0.5" y="0" )")));
    }

    // Each row changes one field of a valid cache, given by a dotted path, and gives the error
    // text loadProbeCache must report.
    void probeCacheRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error");
        // cache_format given as the text "1" is refused; only the number 1 matches.
        QTest::newRow("format as text")
            << "cache_format" << QJsonValue("1") << "Invalid cache_format (expected 1)";
        QTest::newRow("other driver")
            << "driver" << QJsonValue("axis") << "Cache driver mismatch (expected onvif)";
        QTest::newRow("other port") << "target.port" << QJsonValue("81")
                                    << "Cache target mismatch (proto/ip/port/user)";
        QTest::newRow("no profile") << "data.onvif.defaults.profile_token" << QJsonValue("")
                                    << "Missing data.onvif.defaults.profile_token";
        QTest::newRow("no services") << "data.onvif.services_dictionnary" << QJsonValue(QJsonObject())
                                     << "Missing data.onvif.services_dictionnary";
    }
    void probeCacheRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        Onvif drv(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("80"),
                  QStringLiteral("admin"), QStringLiteral("pw"), QStringLiteral("1"), QStringLiteral("1"),
                  QStringLiteral("1"), 1, false);
        // This cache passes every check for this driver's target until one field is changed.
        QJsonObject cache{
            {"cache_format", 1},
            {"driver", "onvif"},
            {"target",
             QJsonObject{{"proto", "http"}, {"ip", "127.0.0.1"}, {"port", "80"}, {"user", "admin"}}},
            {"data",
             QJsonObject{{"onvif", QJsonObject{{"services_dictionnary",
                                                QJsonObject{{"http://www.onvif.org/ver20/ptz/wsdl", "x"}}},
                                               {"defaults", QJsonObject{{"profile_token", "P"}}}}}}}};
        // set the value at the dotted path
        std::function<QJsonObject(QJsonObject, QStringList)> put = [&](QJsonObject o, QStringList keys) {
            // Walks the dotted keys recursively, rebuilding each nested object (an empty one when
            // the key is missing) and setting the value at the last key.
            const QString k = keys.takeFirst();
            o.insert(k, keys.isEmpty() ? value : QJsonValue(put(o.value(k).toObject(), keys)));
            return o;
        };
        cache = put(cache, path.split(QLatin1Char('.')));
        QString text;
        QVERIFY(!drv.loadProbeCache(cache, &text));
        QCOMPARE(text, error);
    }

    // With debugging on, envelopes are logged without the security header: neither the
    // password nor the digest, its nonce or its time stamp reach the log.
    void secretsStayOutOfTheLog()
    {
        LogCapture log;
        // With the debug flag set, the driver logs each envelope and its URL.
        auto drv = driver(*media2, QStringLiteral("admin"), QStringLiteral("secret"), true);
        QSignalSpy messages(drv.get(), &NativePTZInterface::status_message);
        QVERIFY(waitForMessage(messages, QStringLiteral("Init")));
        QVERIFY(log.contains(QStringLiteral("[INFO] ONVIF :: get_onvif_action :: url=")));
        const QString body = lastBody(*media2, QStringLiteral("GetServices"));
        // Picks the password digest and nonce texts out of the body actually sent to the device.
        const QRegularExpression field(QStringLiteral("<wsse:(Password|Nonce)[^>]*>([^<]+)<"));
        auto it = field.globalMatch(body);
        int checked = 0;
        while (it.hasNext()) {
            const QString secret = it.next().captured(2);
            QVERIFY2(!log.contains(secret), qPrintable(secret));
            ++checked;
        }
        // Exactly two matches show that the password and the nonce were both found, so the log
        // checks above were not vacuous.
        QCOMPARE(checked, 2);
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

private:
    // The shared Media2 device is used by the presets, focus, chain-failure and logging tests.
    std::unique_ptr<FakeCamera> media2;
    std::unique_ptr<FakeCamera> media1; // its profile names the PTZ node, whose limits scale the speeds
};

QTEST_GUILESS_MAIN(TestOnvif)
#include "tst_onvif.moc"
