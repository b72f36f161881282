#pragma once

// A bare driver for the interface and worker suites: it sends what the test asks and
// lets the test turn body checking on.

#include "nativeptzinterface.h"

class TestDriver : public NativePTZInterface
{
public:
    explicit TestDriver(const QString& port, const QString& user = QStringLiteral("admin"),
                        const QString& password = QStringLiteral("secret"))
        : NativePTZInterface(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, user, password,
                             QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), 0, false)
    {
        driverName = QStringLiteral("TEST");
    }
    int do_PTZ(QString, bool, float, float, float, int, int, int, int, int) override { return -1; }
    QString capabilities() override { return QString(); }
    bool checksResponseBody() override { return checks; }

    void get(const QString& label, const QString& url)
    {
        command = label;
        sendGet(url);
    }
    void put(const QString& label, const QString& url, const QByteArray& body)
    {
        command = label;
        sendPut(url, body);
    }
    void stop(int ms) { stopWorker(ms); }

    bool checks = false;
};
