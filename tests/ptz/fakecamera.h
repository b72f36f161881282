/*
 * Runs a fake camera script under python3 on the loopback address and lets a test drive it over
 * HTTP. The constructor starts the process and blocks until the script prints its first line; a
 * "PORT n" line sets the port, and anything else leaves ok() false. Every other call is a
 * synchronous HTTP exchange with the script's /__control/ paths: "requests" is read with GET,
 * while reset, behaviour and reply rules are sent with POST. The destructor closes the script's
 * input so it ends, and kills it if it does not.
 */
#pragma once

// A fake camera for the PTZ suites: tests/ptz/fakecamera.py on 127.0.0.1, started
// for a maker with an authentication mode; the suite reads what it was sent and
// gives it reply rules through its control paths.

#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace zrtest {

class FakeCamera
{
public:
    explicit FakeCamera(const QString& maker, const QString& auth = QStringLiteral("digest"),
                        const QStringList& extra = QStringList())
        : FakeCamera(QStringLiteral("fakecamera.py"),
                     QStringList{QStringLiteral("--maker"), maker, QStringLiteral("--auth"), auth} + extra)
    {
    }
    // Any fake of tests/ptz (fakeonvif.py, ...) with its arguments.
    FakeCamera(const QString& script, const QStringList& arguments)
    {
        // The interpreter path is fixed, so the suites need python3 at this location.
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments(QStringList{source_dir() + QStringLiteral("/tests/ptz/") + script} + arguments);
        // Standard error goes straight to the test's own output, which leaves standard output
        // holding only the script's port line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        // Each pass waits at most 200 ms for output. The loop stops at the first newline, or after
        // 120 s if the script never prints one.
        while (!out.contains('\n') && clock.elapsed() < 120000) {
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
        }
        // For example, "PORT 8123\n" gives mid(5) = "8123\n", which trims to 8123. Output without
        // the prefix leaves the port at 0.
        if (out.startsWith("PORT "))
            port = out.mid(5).trimmed().toInt();
    }
    ~FakeCamera()
    {
        process.closeWriteChannel(); // the fake ends when its input closes
        // The process gets 3 s to exit on its own before it is killed. The next wait then collects
        // the killed process.
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }

    bool ok() const { return port > 0; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString portText() const { return QString::number(port); }
    QString base(const QString& scheme = QStringLiteral("http")) const
    {
        return scheme + QStringLiteral("://127.0.0.1:") + portText();
    }

    // Requests that passed authentication (the unauthenticated first try of a
    // Digest exchange is left out), oldest first.
    QJsonArray requests() const
    {
        QJsonArray passed;
        for (const QJsonValue& v : allRequests()) {
            // A missing "auth" field reads as an empty string, so requests the fake did not mark
            // are kept. Only the rejected first tries of an exchange are dropped.
            if (v.toObject().value(QLatin1String("auth")).toString() != QLatin1String("rejected"))
                passed.append(v);
        }
        return passed;
    }
    // If the reply is not a JSON array (for example, after a timed-out control call left it
    // empty), this gives an empty array.
    QJsonArray allRequests() const { return QJsonDocument::fromJson(control("requests")).array(); }
    // "GET /path?query" of each passed request.
    QStringList targets() const
    {
        QStringList list;
        for (const QJsonValue& v : requests()) {
            const QJsonObject r = v.toObject();
            // Builds entries such as "GET /axis-cgi/com/ptz.cgi?query=position".
            list << r.value(QLatin1String("method")).toString() + QLatin1Char(' ') +
                        r.value(QLatin1String("target")).toString();
        }
        return list;
    }
    void reset() const { control("reset"); }
    // The fake ONVIF device's reply behaviour per operation.
    void setBehaviour(const QJsonObject& behaviour) const
    {
        control("behaviour", QJsonDocument(behaviour).toJson());
    }
    void addReplies(const QJsonArray& rules) const { control("replies", QJsonDocument(rules).toJson()); }
    void addReply(const QJsonObject& rule) const { addReplies(QJsonArray{rule}); }
    // Each poll is a full control round trip. The 20 ms qWait runs the event loop, so the driver's
    // own network traffic goes on meanwhile. The final check counts a request that arrived just
    // after the deadline.
    bool waitForRequests(int count, int ms = 10000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (requests().size() < count && clock.elapsed() < ms)
            QTest::qWait(20);
        return requests().size() >= count;
    }

private:
    // Blocks the caller inside a local event loop until the fake answers or 10 s pass. The result
    // is the raw reply body.
    QByteArray control(const char* what, const QByteArray& body = QByteArray()) const
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(base() + QStringLiteral("/__control/") + QLatin1String(what)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Only a body-less "requests" call is a GET. Every other path is POSTed, including reset
        // with its null body.
        QNetworkReply* reply = body.isNull() && QByteArray(what) == "requests" ? manager.get(request)
                                                                               : manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Caps the wait. If the timer ends the loop first, readAll returns whatever has arrived,
        // possibly nothing.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray data = reply->readAll();
        delete reply;
        return data;
    }

    QProcess process;
    // Stays 0 when the script printed no port line; ok() relies on this.
    int port = 0;
};

} // namespace zrtest
