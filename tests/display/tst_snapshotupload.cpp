// Snapshot upload against a loopback HTTPS endpoint that parses the multipart form it
// receives: the parts and their order, the session as a cookie, TLS checked against the
// configured CA, and the session id kept out of the log.

#include "canvas.h"
#include "http_singleton.h"
#include "logcapture.h"
#include "snapshotupload.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// Test suite for snapshot uploads. It starts one Python upload server for all cases. The server's
// first output line describes the server, and each later line reports one form it received. The CA
// stays trusted between cases except during untrusted_server_gets_nothing.
class TestSnapshotUpload : public QObject
{
    Q_OBJECT

    QProcess server;
    // The server's first line, holding its "https" base URL and its "ca" file path. It is read
    // once in initTestCase and used by every case.
    QJsonObject info;

    // Stores a CA file path under the application's settings key. The untrusted case passes an
    // empty path and then restores the server's CA.
    static void trust(const QString& ca)
    {
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(Http_singleton::extra_ca_file_setting_key(), ca);
    }

    // The next form the server reports, or an empty object after the timeout.
    QJsonObject next_report(int timeout_ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls every 20 ms with qWait, which keeps the event loop running so the upload's network
        // reply can progress while the test waits.
        while (!server.canReadLine() && timer.elapsed() < timeout_ms)
            QTest::qWait(20);
        // A timeout yields an empty object. nothing_sent uses next_report(500) this way to show
        // that no form arrived.
        return server.canReadLine() ? QJsonDocument::fromJson(server.readLine()).object() : QJsonObject();
    }

    static QImage picture()
    {
        // A small solid-colour picture, which is valid input for the JPEG conversion that a null
        // QImage fails.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        return image;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        server.start(QStringLiteral("python3"),
                     {zrtest::source_dir() + QStringLiteral("/tests/display/uploadserver.py")});
        QVERIFY(server.waitForStarted(10000));
        // The server may print its first line in pieces, so this reads until one whole line is
        // there. Each wait may take up to 60 s, and a failed wait ends the setup.
        while (!server.canReadLine())
            QVERIFY(server.waitForReadyRead(60000));
        info = QJsonDocument::fromJson(server.readLine()).object();
        QVERIFY(!info.isEmpty());
        // Trusting the CA before any case lets the upload's certificate check pass against the
        // loopback server.
        trust(info.value(QStringLiteral("ca")).toString());
    }

    void cleanupTestCase()
    {
        // Closes the server's standard input and kills it only if it has not exited within 10 s.
        server.closeWriteChannel();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    void form_and_cookie_data()
    {
        QTest::addColumn<QVariantHash>("fields");
        // The session id is expected as a PHPSESSID text part as well as in the cookie header.
        QTest::addColumn<QStringList>("texts"); // name=value of the text parts, in any order
        QTest::newRow("no fields: the image and the session")
            << QVariantHash() << QStringList{QStringLiteral("PHPSESSID=s3ss10n")};
        // A PHPSESSID field passed by the caller with the value "stale" must be replaced by the
        // session argument, not sent in addition to it.
        QTest::newRow("the caller's session replaced")
            << QVariantHash{{QStringLiteral("camera"), QStringLiteral("3")},
                            {QStringLiteral("PHPSESSID"), QStringLiteral("stale")}}
            << QStringList{QStringLiteral("camera=3"), QStringLiteral("PHPSESSID=s3ss10n")};
    }

    void form_and_cookie()
    {
        QFETCH(QVariantHash, fields);
        QFETCH(QStringList, texts);
        QHash<QString, QString> form;
        // The upload takes string values, so each QVariant is converted with toString.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            form.insert(it.key(), it.value().toString());
        // The capture starts before the upload so that both the URL log line and the session id's
        // absence can be checked.
        zrtest::LogCapture log;
        Canvas canvas;
        // The "?x=1" query must reach the server unchanged, which the path check below verifies.
        canvas.uploadImage_multipart(picture(), form,
                                     info.value(QStringLiteral("https")).toString() + "/snap?x=1",
                                     QStringLiteral("s3ss10n"));
        const QJsonObject report = next_report();
        QVERIFY(!report.isEmpty());
        QCOMPARE(report.value(QStringLiteral("path")).toString(), QStringLiteral("/snap?x=1"));
        QCOMPARE(report.value(QStringLiteral("cookie")).toString(), QStringLiteral("PHPSESSID=s3ss10n"));
        QVERIFY(report.value(QStringLiteral("set_cookie")).isNull());
        const QJsonArray parts = report.value(QStringLiteral("parts")).toArray();
        // One image part plus one part per expected text. For example, the second row expects 3
        // parts.
        QCOMPARE(parts.size(), texts.size() + 1);
        // The image must be the first part, with a JPEG body and a fixed file name and type.
        const QJsonObject image = parts.at(0).toObject();
        QCOMPARE(image.value(QStringLiteral("name")).toString(), QStringLiteral("image"));
        QCOMPARE(image.value(QStringLiteral("filename")).toString(), QStringLiteral("test.jpg"));
        QCOMPARE(image.value(QStringLiteral("type")).toString(), QStringLiteral("image/jpg"));
        QVERIFY(image.value(QStringLiteral("jpeg")).toBool());
        QStringList got;
        for (int i = 1; i < parts.size(); ++i) {
            const QJsonObject p = parts.at(i).toObject();
            got << p.value(QStringLiteral("name")).toString() + u'=' +
                       p.value(QStringLiteral("text")).toString();
        }
        // The order of the text parts is not fixed, so both lists are sorted before comparing.
        got.sort();
        texts.sort();
        QCOMPARE(got, texts);
        QVERIFY(log.contains(QStringLiteral("uploadImage_multipart :: upload_url")));
        // The session id may appear in the request but never in the log.
        QVERIFY(!log.contains(QStringLiteral("s3ss10n")));
    }

    void nothing_sent_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("logged");
        // A null image fails the JPEG conversion before any request is built.
        QTest::newRow("null image") << QImage() << QStringLiteral("s3ss10n")
                                    << QStringLiteral("[ERROR] Plugin :: Failed to convert to JPEG");
        // A session id containing CR LF or ';' could inject a header or another cookie, so it is
        // refused with "session id unusable".
        QTest::newRow("session that would add a header")
            << picture() << QStringLiteral("abc\r\nX-Admin: 1") << QStringLiteral("session id unusable");
        QTest::newRow("session that would add a cookie")
            << picture() << QStringLiteral("abc; admin=1") << QStringLiteral("session id unusable");
    }

    void nothing_sent()
    {
        QFETCH(QImage, image);
        QFETCH(QString, session);
        QFETCH(QString, logged);
        zrtest::LogCapture log;
        QNetworkReply* reply =
            snapshot_upload::send(image, {}, info.value(QStringLiteral("https")).toString(), session);
        // A null reply means send refused the upload before starting any request.
        QVERIFY(!reply);
        // If the check fails, the whole captured log is printed.
        QVERIFY2(log.contains(logged), qPrintable(log.all().join(u'\n')));
        // A half-second wait with no report shows that nothing reached the server.
        QVERIFY(next_report(500).isEmpty());
    }

    // A server whose certificate no trusted CA signed gets nothing.
    void untrusted_server_gets_nothing()
    {
        // With no extra CA, the server's certificate is signed by nothing trusted.
        trust(QString());
        zrtest::LogCapture log;
        QNetworkReply* reply = snapshot_upload::send(
            picture(), {}, info.value(QStringLiteral("https")).toString(), QStringLiteral("s1"));
        // The request does start, and the TLS failure arrives later through errorOccurred.
        QVERIFY(reply);
        QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
        QVERIFY(errors.wait(60000));
        QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::SslHandshakeFailedError);
        QVERIFY(next_report(500).isEmpty());
        // QTRY is used because the "not sent" log line may come after the error signal.
        QTRY_VERIFY(log.contains(QStringLiteral("uploadImage_multipart :: not sent")));
        // Restores the server's CA so that trust is as initTestCase left it.
        trust(info.value(QStringLiteral("ca")).toString());
    }
};

QTEST_MAIN(TestSnapshotUpload)
#include "tst_snapshotupload.moc"
