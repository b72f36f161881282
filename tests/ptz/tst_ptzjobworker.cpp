// The PTZ job worker against a fake camera: queue policies with a slow camera, the
// request's method and headers, HTTP error statuses, cancellation, authentication
// choice and certificate checks.

#include "fakecamera.h"
#include "logcapture.h"
#include "ptzjobworker.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using zrtest::FakeCamera;
using zrtest::LogCapture;
using zrtest::SignalRecorder;

namespace {

// A worker on a thread of its own, as a driver runs it.
struct WorkerOnThread
{
    // Registering PtzHeaders lets the queued invokeMethod in send() carry it to the worker's
    // thread. The worker has no parent so it can be moved, and deleteLater on QThread::finished
    // deletes it on that thread once the loop stops.
    WorkerOnThread()
    {
        qRegisterMetaType<PtzHeaders>("PtzHeaders");
        worker = new PtzJobWorker();
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    // requestCancel is called directly from this thread, as cancelEndsTransferAtOnce does, before
    // the loop is quit and joined.
    ~WorkerOnThread()
    {
        worker->requestCancel();
        thread.quit();
        thread.wait();
    }
    // enqueueJob is invoked by name through the event queue, so it runs on the worker's thread.
    // Its argument order differs from send's: type, url, data, user, password, command,
    // contentType, headers.
    void send(int type, const QString& url, const QString& command, const QByteArray& data = QByteArray(),
              const QString& user = QStringLiteral("admin"),
              const QString& password = QStringLiteral("secret"), const QString& contentType = QString(),
              const PtzHeaders& headers = PtzHeaders())
    {
        QMetaObject::invokeMethod(worker, "enqueueJob", Qt::QueuedConnection, Q_ARG(int, type),
                                  Q_ARG(QString, url), Q_ARG(QByteArray, data), Q_ARG(QString, user),
                                  Q_ARG(QString, password), Q_ARG(QString, command),
                                  Q_ARG(QString, contentType), Q_ARG(PtzHeaders, headers));
    }
    QThread thread;
    PtzJobWorker* worker = nullptr;
};

// Header names are matched without regard to letter case. An absent header yields an empty string,
// which the GET row's empty content type relies on.
QString header(const QJsonObject& request, const char* name)
{
    const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

} // namespace

// One fake camera serves most cases. init() resets it, so each case sees only its own requests.
// Cases that need another authentication setting or TLS start a camera of their own.
class TestPtzJobWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        shared = std::make_unique<FakeCamera>(QStringLiteral("hik"));
        QVERIFY(shared->ok());
    }
    void init() { shared->reset(); }
    void cleanupTestCase() { shared.reset(); }

    // A, B and C sent while A is slow: LatestWins performs A and C, QueueAll all three
    // in order, with the debug lines counting the queue.
    void queuePolicy_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<QStringList>("performed");
        QTest::addColumn<QStringList>("debugLines");
        // Under LatestWins, C replaces B in the single pending slot, so B is never sent. Under
        // QueueAll, the debug lines count the queue up to two and back down to zero.
        QTest::newRow("LatestWins") << int(PtzJobWorker::LatestWins) << QStringList{"A", "C"}
                                    << QStringList{"enqueueJob: busy → pending replaced",
                                                   "processActive: pending → active (LatestWins)"};
        QTest::newRow("QueueAll") << int(PtzJobWorker::QueueAll) << QStringList{"A", "B", "C"}
                                  << QStringList{"enqueueJob: busy → queued, size=1",
                                                 "enqueueJob: busy → queued, size=2",
                                                 "processActive: dequeue next, remaining=1",
                                                 "processActive: dequeue next, remaining=0"};
    }
    void queuePolicy()
    {
        QFETCH(int, policy);
        QFETCH(QStringList, performed);
        QFETCH(QStringList, debugLines);
        LogCapture log;
        FakeCamera& camera = *shared;
        camera.addReply(QJsonObject{{"path", "/A"}, {"delay_ms", 500}, {"body", "a"}});
        WorkerOnThread w;
        w.worker->setDebug(true);
        w.worker->setQueuePolicy(PtzJobWorker::QueuePolicy(policy));
        SignalRecorder finished(w.worker, &PtzJobWorker::jobFinished);
        SignalRecorder failed(w.worker, &PtzJobWorker::jobError); // B and C are not found
        // Handed over in one go on the worker's thread: B and C come while A runs however
        // late this thread is scheduled (sent one by one, B could come after A's end).
        QMetaObject::invokeMethod(
            w.worker,
            [&] {
                for (const char* name : {"A", "B", "C"})
                    w.worker->enqueueJob(0, camera.base() + QLatin1Char('/') + QLatin1String(name),
                                         QByteArray(), QStringLiteral("admin"), QStringLiteral("secret"),
                                         QLatin1String(name), QString(), PtzHeaders());
            },
            Qt::BlockingQueuedConnection);
        // B and C get no stored reply, so they end through jobError. The two spies together count
        // every job performed.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), performed.size(), 8000);
        // The extra wait shows that no further job runs after the expected number.
        QTest::qWait(300);
        QCOMPARE(finished.count() + failed.count(), performed.size());
        QStringList paths;
        for (const QJsonValue& r : camera.requests())
            paths << r.toObject().value(QLatin1String("path")).toString().mid(1);
        QCOMPARE(paths, performed);
        for (const QString& line : debugLines)
            QVERIFY2(log.contains(QStringLiteral("[DEBUG] PTZ JOB WORKER :: ") + line), qPrintable(line));
    }

    // PUT and POST carry their default content type and the extra headers; a GET
    // carries neither.
    void methodAndHeaders_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("extraHeader");
        // Type 1 is PUT, 2 is POST and 0 is GET. send() passes an empty content type, so the
        // expected types are the worker's own defaults.
        QTest::newRow("PUT") << 1 << "PUT"
                             << "application/xml" << true;
        QTest::newRow("POST") << 2 << "POST"
                              << "application/json" << true;
        QTest::newRow("GET") << 0 << "GET"
                             << "" << false;
    }
    void methodAndHeaders()
    {
        QFETCH(int, type);
        QFETCH(QString, method);
        QFETCH(QString, contentType);
        QFETCH(bool, extraHeader);
        FakeCamera& camera = *shared;
        WorkerOnThread w;
        SignalRecorder finished(w.worker, &PtzJobWorker::jobFinished);
        w.send(type, camera.base() + QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous"),
               QStringLiteral("cmd"), "<PTZData/>", QStringLiteral("admin"), QStringLiteral("secret"),
               QString(), PtzHeaders{{QStringLiteral("X-Extra"), QStringLiteral("yes")}});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        const QJsonObject r = camera.requests().last().toObject();
        QCOMPARE(r.value(QLatin1String("method")).toString(), method);
        QCOMPARE(header(r, "Content-Type"), contentType);
        QCOMPARE(header(r, "X-Extra") == QLatin1String("yes"), extraHeader);
        // A GET carries no body, so the body is only compared for PUT and POST.
        if (type != 0)
            QCOMPARE(r.value(QLatin1String("body")).toString(), QStringLiteral("<PTZData/>"));
    }

    // An error status is a failed command, whatever page comes with it.
    void httpErrorStatusIsFailure_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Only the wrong password row depends on authentication. The other rows authenticate
        // correctly and get the stored status with an HTML page.
        QTest::newRow("wrong password") << "wrong" << 401 << "HTTP 401 Unauthorized";
        QTest::newRow("server error page") << "secret" << 500 << "HTTP 500 Internal Server Error";
        QTest::newRow("not found page") << "secret" << 404 << "HTTP 404 Not Found";
    }
    void httpErrorStatusIsFailure()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, error);
        FakeCamera& camera = *shared;
        camera.addReply(QJsonObject{{"path", "/page"},
                                    {"status", status},
                                    {"content_type", "text/html"},
                                    {"body", "<html><body>oops</body></html>"}});
        WorkerOnThread w;
        SignalRecorder failed(w.worker, &PtzJobWorker::jobError);
        SignalRecorder finished(w.worker, &PtzJobWorker::jobFinished);
        w.send(0, camera.base() + QStringLiteral("/page"), QStringLiteral("cmd"), QByteArray(),
               QStringLiteral("admin"), password);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("cmd"));
        // The status first, then the page, which a SOAP device fills with its fault.
        const QString message = failed.at(0).at(1).toString();
        // The message's first line is the status code with its reason phrase, for example "HTTP
        // 404 Not Found". The lines after it hold the page.
        QCOMPARE(message.section(QLatin1Char('\n'), 0, 0), error);
        QVERIFY(message.section(QLatin1Char('\n'), 1).startsWith(QLatin1String("<html>")));
        // An error status must never also count as a finished job.
        QCOMPARE(finished.count(), 0);
    }

    // A cancel from the driver's thread ends a stalled transfer long before the camera
    // answers (a busy machine may take seconds to get there, never a minute).
    void cancelEndsTransferAtOnce()
    {
        FakeCamera& camera = *shared;
        // The reply would take a minute, far beyond the 30 s limit below, so only the cancel can
        // end this job in time.
        camera.addReply(QJsonObject{{"path", "/stall"}, {"delay_ms", 60000}, {"body", "late"}});
        WorkerOnThread w;
        SignalRecorder failed(w.worker, &PtzJobWorker::jobError);
        w.send(0, camera.base() + QStringLiteral("/stall"), QStringLiteral("cmd"));
        // Waits until the camera holds the request, so the cancel hits a transfer in progress
        // rather than a job still queued.
        QVERIFY(camera.waitForRequests(1));
        QElapsedTimer clock;
        clock.start();
        // Called directly from the test thread, not queued to the worker.
        w.worker->requestCancel();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // The failure carries the job's command and the fixed text "Request cancelled".
        QCOMPARE(failed.at(0), (QVariantList{QStringLiteral("cmd"), QStringLiteral("Request cancelled")}));
    }

    // Digest whenever the camera offers it; Basic still works for a camera that knows
    // nothing else, with a warning on plain http; the password never reaches the log.
    void authenticationChoice_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("warned");
        QTest::newRow("digest and basic offered") << "both"
                                                  << "digest" << false;
        QTest::newRow("digest only") << "digest"
                                     << "digest" << false;
        QTest::newRow("basic only") << "basic"
                                    << "basic" << true;
    }
    void authenticationChoice()
    {
        QFETCH(QString, offered);
        QFETCH(QString, used);
        QFETCH(bool, warned);
        LogCapture log;
        // A camera of its own, offering only the scheme named in the row and expecting this
        // password.
        FakeCamera camera(QStringLiteral("hik"), offered,
                          {QStringLiteral("--password"), QStringLiteral("pa55word")});
        QVERIFY(camera.ok());
        WorkerOnThread w;
        w.worker->setDebug(true);
        SignalRecorder finished(w.worker, &PtzJobWorker::jobFinished);
        // Two jobs, so the Basic warning can be shown to appear once in total rather than once per
        // request.
        for (int i = 0; i < 2; ++i)
            w.send(1, camera.base() + QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous"),
                   QStringLiteral("cmd"), "<PTZData/>", QStringLiteral("admin"), QStringLiteral("pa55word"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
        // Every request the camera saw must have used the expected scheme, including the first.
        for (const QJsonValue& r : camera.requests())
            QCOMPARE(r.toObject().value(QLatin1String("auth")).toString(), used);
        QCOMPARE(log.count(QStringLiteral("only Basic authentication over plain http")), warned ? 1 : 0);
        QVERIFY(!log.contains(QStringLiteral("pa55word")));
    }

    // Certificates are checked: a camera signed by its own authority is refused until
    // that authority is given, whatever the letter case of the scheme.
    void certificatesAreChecked()
    {
        QTemporaryDir dir;
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        const QString caKey = dir.filePath(QStringLiteral("ca.key"));
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("cert.key"));
        const QString csr = dir.filePath(QStringLiteral("cert.csr"));
        const QString ext = dir.filePath(QStringLiteral("ext.cnf"));
        QFile extFile(ext);
        QVERIFY(extFile.open(QIODevice::WriteOnly));
        extFile.write("subjectAltName=IP:127.0.0.1\n");
        extFile.close();
        auto openssl = [](const QStringList& args) {
            const auto r = zrtest::run(QStringLiteral("openssl"), args);
            return r.exit_code == 0;
        };
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
                         "-days", "2", "-subj", "/CN=Test Camera CA"}));
        QVERIFY(openssl(
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"}));
        QVERIFY(openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
                         cert, "-days", "2", "-extfile", ext}));
        FakeCamera camera(QStringLiteral("hik"), QStringLiteral("digest"),
                          {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
        QVERIFY(camera.ok());
        // The path has no scheme, so both letter cases of "https" can be put in front of it.
        const QString path = QStringLiteral("://127.0.0.1:") + camera.portText() +
                             QStringLiteral("/ISAPI/PTZCtrl/channels/1/continuous");

        WorkerOnThread w;
        SignalRecorder failed(w.worker, &PtzJobWorker::jobError);
        SignalRecorder finished(w.worker, &PtzJobWorker::jobFinished);
        w.send(0, QStringLiteral("https") + path, QStringLiteral("lower"));
        // Both lettercases fail, and the camera records no request at all. The refusal therefore
        // comes before any HTTP request is made.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        w.send(0, QStringLiteral("HTTPS") + path, QStringLiteral("upper"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 5000);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(camera.requests().size(), 0);

        // setCaFile is called directly from the test thread while the worker is idle. The next job
        // then trusts the test authority.
        w.worker->setCaFile(ca);
        w.send(0, QStringLiteral("https") + path, QStringLiteral("with CA"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("with CA"));
    }

private:
    std::unique_ptr<FakeCamera> shared;
};

QTEST_GUILESS_MAIN(TestPtzJobWorker)
#include "tst_ptzjobworker.moc"
