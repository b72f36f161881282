// Web PTZ through a fake recorder page: each gesture's query, one request at a time
// with the safety stop of a refused release, failures and time-outs reported, and
// the session identifier kept out of the log.

#include "fakecamera.h"
#include "logcapture.h"
#include "ptzctrlweb.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;

// Drives PtzCtrlWeb against one fake recorder started once for the whole class. init() clears the
// recorder before every case, so requests().last() and requests().size() only see that case's
// traffic.
class TestPtzCtrlWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        recorder = std::make_unique<FakeCamera>(QStringLiteral("web"), QStringLiteral("none"));
        QVERIFY(recorder->ok());
        // Every gesture posts to this page, so the cam=2 already in its query appears first in
        // each expected query below.
        base = recorder->base() + QStringLiteral("/ptz.php?cam=2");
    }
    void init() { recorder->reset(); }
    void cleanupTestCase() { recorder.reset(); }

    // The expected queries show that coordinates are truncated toward zero, not rounded. For
    // example, 100.9,20.2 becomes clic=100,20, -5.5,7.9 becomes holdclic=-5,7, and 3.2,-4.7
    // becomes joystick=3,-4. The joystick query is the only one without a resolution.
    void gestures_data()
    {
        QTest::addColumn<int>("gesture");
        QTest::addColumn<QString>("query");
        QTest::newRow("click") << 0 << "cam=2&clic=100,20&resolution=1920x1080&PHPSESSID=s3ss10n1d";
        QTest::newRow("area") << 1 << "cam=2&area=10,20,300,200&resolution=1920x1080&PHPSESSID=s3ss10n1d";
        QTest::newRow("hold") << 2 << "cam=2&holdclic=-5,7&resolution=1920x1080&PHPSESSID=s3ss10n1d";
        QTest::newRow("zoom in") << 3 << "cam=2&zoom=1,0&resolution=1920x1080&PHPSESSID=s3ss10n1d";
        QTest::newRow("joystick") << 4 << "cam=2&joystick=3,-4,5&PHPSESSID=s3ss10n1d";
        QTest::newRow("right click") << 5 << "cam=2&rightclic=1&resolution=1920x1080&PHPSESSID=s3ss10n1d";
    }
    void gestures()
    {
        QFETCH(int, gesture);
        QFETCH(QString, query);
        LogCapture log;
        PtzCtrlWeb web;
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        const QString session = QStringLiteral("s3ss10n1d");
        switch (gesture) {
        case 0:
            web.postClic(base, 100.9, 20.2, 1920, 1080, session);
            break;
        case 1:
            web.postArea(base, QRect(10, 20, 300, 200), 1920, 1080, session);
            break;
        case 2:
            // Only postContinuous returns a status, and 1 means the hold went out.
            QCOMPARE(web.postContinuous(base, true, -5.5, 7.9, 1920, 1080, session), 1);
            break;
        case 3:
            web.postZoom(base, QStringLiteral("1"), QStringLiteral("0"), 1920, 1080, session);
            break;
        case 4:
            web.postJoystick(base, 3.2, -4.7, 5, session);
            break;
        default:
            web.postRightClic(base, 1920, 1080, session);
            break;
        }
        // The request is asynchronous, so the case waits for send_request_finished. Its first
        // argument is 1 on success and -1 on failure.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        const QJsonObject r = recorder->requests().last().toObject();
        QCOMPARE(r.value(QLatin1String("query")).toString(), query);
        const QJsonObject headers = r.value(QLatin1String("headers")).toObject();
        QCOMPARE(headers.value(QLatin1String("Content-Type")).toString(),
                 QStringLiteral("application/x-www-form-urlencoded"));
        QVERIFY(headers.value(QLatin1String("User-Agent"))
                    .toString()
                    .contains(QLatin1String("ZRCORE-ACCESS-3.5.0")));
        // The session identifier goes into every query but must never appear in the captured log.
        QVERIFY(!log.contains(session));
        if (gesture == 2)
            QVERIFY(log.contains(QStringLiteral("[INFO] PTZ Ctrl Web :: post continuous :: ")));
    }

    // One request at a time: a release at the origin refused during a hold arms the
    // safety stop once; any other refused gesture is dropped.
    void refusalsWhileInFlight()
    {
        // This single delayed reply keeps the first hold in flight for 700 ms, so every later call
        // in this case meets a busy client.
        recorder->addReply(
            QJsonObject{{"path_prefix", "/"}, {"delay_ms", 700}, {"times", 1}, {"body", "OK"}});
        LogCapture log;
        PtzCtrlWeb web;
        QSignalSpy stops(&web, &PtzCtrlWeb::security_stop);
        QCOMPARE(web.postContinuous(base, true, 10, 10, 1920, 1080, QStringLiteral("s")), 1);
        // A release away from the origin is refused without arming the safety timer. Only the
        // refused release at 0,0 on the next call arms it.
        QCOMPARE(web.postContinuous(base, false, 5, 5, 1920, 1080, QStringLiteral("s")), -1);
        QVERIFY(!web.isSecurityTimerActive());
        QCOMPARE(web.postContinuous(base, false, 0, 0, 1920, 1080, QStringLiteral("s")), -1);
        QVERIFY(web.isSecurityTimerActive());
        web.postClic(base, 1, 1, 1920, 1080, QStringLiteral("s"));
        // The joystick warning prints the refused values as 0x0x3, as checked below.
        web.postJoystick(base, 0, 0, 3, QStringLiteral("s"));
        QVERIFY(log.contains(QStringLiteral("[WARN] PTZ Ctrl Web :: clic :: previous request not finished")));
        QVERIFY(log.contains(QStringLiteral(
            "[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending 0x0x3")));
        QVERIFY(log.contains(QStringLiteral("[INFO] PTZ Ctrl Web :: send joystick security stop")));
        // The stop fires once. After a further 700 ms there is still only one, and the recorder
        // has received only the first hold.
        QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 1, 2000);
        QTest::qWait(700);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(recorder->requests().size(), 1);
    }

    // A refused, failed or stalled gesture is reported as failed, and the client is
    // ready again.
    void failuresReported_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("server error") << QJsonObject{{"path_prefix", "/"}, {"status", 500}, {"body", "oops"}};
        QTest::newRow("forbidden") << QJsonObject{{"path_prefix", "/"}, {"status", 403}, {"body", "no"}};
        QTest::newRow("stalled") << QJsonObject{{"path_prefix", "/"}, {"delay_ms", 3000}, {"body", "late"}};
    }
    void failuresReported()
    {
        QFETCH(QJsonObject, reply);
        // Limits the stored reply to this one click.
        reply.insert(QStringLiteral("times"), 1);
        recorder->addReply(reply);
        LogCapture log;
        PtzCtrlWeb web;
        // 400 ms is well under the stalled row's 3000 ms delay, so that row ends by the client's
        // own time-out. It is reported as -1 like the 500 and 403 rows.
        web.setTimeout(400);
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        web.postClic(base, 1, 1, 1920, 1080, QStringLiteral("s3ss10n1d"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QVERIFY(web.isReady());
        QVERIFY(!log.contains(QStringLiteral("s3ss10n1d")));
    }

    // Without a picture size the recorder cannot place the gesture.
    void zeroSizeRefused()
    {
        PtzCtrlWeb web;
        // postClic returns nothing, so its refusal is checked only through the recorder's request
        // count. A zero width here and a zero height on the next call are both refused.
        web.postClic(base, 1, 1, 0, 1080, QStringLiteral("s"));
        QCOMPARE(web.postContinuous(base, true, 1, 1, 1920, 0, QStringLiteral("s")), -1);
        QVERIFY(web.isReady());
        // Gives any request that did go out time to reach the recorder before the count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(recorder->requests().size(), 0);
    }

private:
    std::unique_ptr<FakeCamera> recorder;
    QString base;
};

QTEST_GUILESS_MAIN(TestPtzCtrlWeb)
#include "tst_ptzctrlweb.moc"
