// The driver interface: default reply check, refusals of optional operations, probe
// failures kept out of status messages, the idle flag, and stopping the worker in the
// middle of a slow transfer without killing its thread.

#include "fakecamera.h"
#include "logcapture.h"
#include "testdriver.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;

class TestNativePtzInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        shared = std::make_unique<FakeCamera>(QStringLiteral("hik"), QStringLiteral("none"));
        QVERIFY(shared->ok());
    }
    void init() { shared->reset(); }
    void cleanupTestCase() { shared.reset(); }

    void defaultBodyCheck_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        const QString longError = QStringLiteral("error ") + QString(600, QLatin1Char('x'));
        QTest::newRow("ok") << "<ok/>" << 1 << "";
        QTest::newRow("blanks only") << " \r\n\t " << -2 << "Empty response";
        QTest::newRow("ng lower case") << "ng: busy" << -2 << "ng: busy";
        QTest::newRow("invalid parameter") << "Invalid Parameter" << -2 << "Invalid Parameter";
        QTest::newRow("error anywhere, trimmed, first 500")
            << "  " + longError + "  " << -2 << longError.left(500);
        QTest::newRow("NG inside is fine") << "STRONG" << 1 << "";
    }
    void defaultBodyCheck()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, fault);
        TestDriver driver(QStringLiteral("1"));
        QString error = QStringLiteral("stale");
        QCOMPARE(driver.parseResponseStatus(QStringLiteral("PTZ:x"), body, &error), status);
        QCOMPARE(error, fault);
    }

    // Optional operations a driver lacks answer at once with 0 and send nothing; only
    // the focus refusals raise a status message.
    void refusingDefaults()
    {
        LogCapture log;
        TestDriver driver(QStringLiteral("1"));
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy finishedEx(&driver, &NativePTZInterface::send_request_finished_ex);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);

        QCOMPARE(driver.do_Preset(QStringLiteral("GotoPreset"), QStringLiteral("1"), QString()), -1);
        QCOMPARE(finished.takeFirst().at(0).toInt(), 0);
        QCOMPARE(finishedEx.takeFirst(),
                 (QVariantList{0, QStringLiteral("Preset:GotoPreset"),
                               QStringLiteral("Presets not supported by TEST driver")}));
        QCOMPARE(messages.size(), 0);
        QVERIFY(log.contains(QStringLiteral("\"[WARN] Presets not supported by TEST driver\"")));

        QVERIFY(!driver.setFocusMode(1));
        QVERIFY(!driver.focusOnePush());
        QVERIFY(!driver.focusContinuous(1, 0.5f));
        QVERIFY(!driver.focusStop());
        QVERIFY(!driver.focusStep(-1, 1));
        QVERIFY(!driver.getFocusStatus());
        QCOMPARE(messages.size(), 6);
        QCOMPARE(messages.at(2),
                 (QVariantList{-2, QStringLiteral("Focus:Continuous"),
                               QStringLiteral("Continuous focus not supported by TEST driver"),
                               QStringLiteral("TEST")}));
        QString error;
        QVERIFY(!driver.loadProbeCache(QJsonObject(), &error));
        QCOMPARE(error, QStringLiteral("Probe cache not supported for this driver"));
    }

    // A failed probe request (label starting with "probe" in any case) is logged as
    // information and never reaches the status line; any other failure does.
    void probeFailuresStaySilent_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("silent");
        QTest::newRow("probe label, lower case") << "probe:Clock" << true;
        QTest::newRow("user command") << "PTZ:ContinuousMove" << false;
    }
    void probeFailuresStaySilent()
    {
        QFETCH(QString, label);
        QFETCH(bool, silent);
        LogCapture log;
        TestDriver driver(QStringLiteral("1")); // nothing listens on port 1
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        driver.get(label, QStringLiteral("http://127.0.0.1:1/x"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QTest::qWait(20);
        QCOMPARE(messages.isEmpty(), silent);
        QCOMPARE(log.contains(QStringLiteral("[INFO] Native PTZ interface :: probe failed :: ")), silent);
        if (!silent)
            QCOMPARE(messages.at(0).at(0).toInt(), -2);
    }

    // One idle flag per driver: the first result frees the driver even while a
    // second job still waits.
    void idleFlagIsPerDriver()
    {
        FakeCamera& camera = *shared;
        camera.addReply(QJsonObject{{"path", "/slow"}, {"delay_ms", 400}, {"body", "slow"}});
        TestDriver driver(camera.portText());
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished_ex);
        QVERIFY(driver.isIdle());
        driver.get(QStringLiteral("A"), camera.base() + QStringLiteral("/slow"));
        driver.get(QStringLiteral("B"), camera.base() + QStringLiteral("/slow"));
        QVERIFY(!driver.isIdle());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QVERIFY(driver.isIdle());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    }

    // A body check turned on reports an error reply with its fault.
    void bodyCheckRaisesStatusMessage()
    {
        FakeCamera& camera = *shared;
        camera.addReply(QJsonObject{{"path", "/ng"}, {"body", "NG: 4 busy"}});
        TestDriver driver(camera.portText());
        driver.checks = true;
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        driver.get(QStringLiteral("PTZ:x"), camera.base() + QStringLiteral("/ng"));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), -2);
        QCOMPARE(messages.at(0), (QVariantList{-2, QStringLiteral("PTZ:x"), QStringLiteral("NG: 4 busy"),
                                               QStringLiteral("TEST")}));
    }

    // Destroying a driver while the camera is slow aborts the transfer, so that its
    // thread ends within the destructor's wait (shorter than the stall) instead of
    // being killed mid-transfer or left running.
    void destructionAbortsSlowTransfer()
    {
        LogCapture log;
        FakeCamera& camera = *shared;
        camera.addReply(QJsonObject{{"path", "/stall"}, {"delay_ms", 6000}, {"body", "late"}});
        {
            TestDriver driver(camera.portText(), QString(), QString());
            QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished_ex);
            driver.get(QStringLiteral("PTZ:x"), camera.base() + QStringLiteral("/stall"));
            QVERIFY(camera.waitForRequests(1));
        }
        QVERIFY(!log.contains(QStringLiteral("terminate")));
        QVERIFY(!log.contains(QStringLiteral("left to end by itself")));
    }

    void emptyStringsStillStartWorker()
    {
        TestDriver driver{QString(), QString(), QString()};
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        driver.get(QStringLiteral("PTZ:x"), QStringLiteral("http://:/x"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
    }

private:
    std::unique_ptr<FakeCamera> shared;
};

QTEST_GUILESS_MAIN(TestNativePtzInterface)
#include "tst_nativeptzinterface.moc"
