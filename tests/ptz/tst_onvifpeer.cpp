// The fake ONVIF device judged by an independent ONVIF client (the npm package
// "onvif", installed into tests/ptz/onvifpeer by the package script): it connects, reads
// the profiles and presets and moves the device, and the device accepts every digest
// the client computes against the device's clock, two hours away from ours.

#include "fakecamera.h"

#include <QFileInfo>
#include <QTest>

using zrtest::FakeCamera;

class TestOnvifPeer : public QObject
{
    Q_OBJECT

private slots:
    void independentClientAgrees()
    {
        const QString peer = zrtest::source_dir() + QStringLiteral("/tests/ptz/onvifpeer");
        if (!QFileInfo::exists(peer + QStringLiteral("/node_modules/onvif/package.json"))) {
            if (zrtest::in_ci())
                QFAIL("the ONVIF peer is not installed: scripts/install-deps.sh installs it");
            QSKIP("the ONVIF peer is not installed (scripts/install-deps.sh)");
        }
        FakeCamera device(QStringLiteral("fakeonvif.py"),
                          {QStringLiteral("--profile"), QStringLiteral("media1"),
                           QStringLiteral("--clock-offset"), QStringLiteral("-7200")});
        QVERIFY(device.ok());
        const auto run = zrtest::run(QStringLiteral("node"),
                                     {peer + QStringLiteral("/peer.js"), device.host(), device.portText(),
                                      QStringLiteral("admin"), QStringLiteral("secret")},
                                     30000);
        const QJsonObject seen = QJsonDocument::fromJson(run.out.trimmed()).object();
        QVERIFY2(run.exit_code == 0, run.out.constData());
        QCOMPARE(seen.value("steps").toArray(),
                 (QJsonArray{"connect", "getPresets", "continuousMove", "absoluteMove", "stop"}));
        QCOMPARE(seen.value("profiles").toArray(), QJsonArray{"Profile_1"});
        QVERIFY(seen.value("presets").toObject().contains(QLatin1String("Entrance")));
        QStringList ops;
        for (const QJsonValue& v : device.allRequests()) {
            const QJsonObject r = v.toObject();
            ops << r.value("op").toString();
            QCOMPARE(r.value("auth").toString(), QStringLiteral("ok"));
        }
        for (const char* op :
             {"GetSystemDateAndTime", "GetProfiles", "GetPresets", "ContinuousMove", "AbsoluteMove", "Stop"})
            QVERIFY2(ops.contains(QLatin1String(op)), op);
        // The client's digests were checked, not waved through: a wrong password fails.
        device.reset();
        const auto wrong = zrtest::run(QStringLiteral("node"),
                                       {peer + QStringLiteral("/peer.js"), device.host(), device.portText(),
                                        QStringLiteral("admin"), QStringLiteral("wrong")},
                                       30000);
        QVERIFY(wrong.exit_code != 0);
    }
};

QTEST_GUILESS_MAIN(TestOnvifPeer)
#include "tst_onvifpeer.moc"
