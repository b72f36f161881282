#pragma once

// The loopback file server of transferserver.py (HTTP and HTTPS with a throw-away CA),
// running for the life of a test suite.

#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

class TransferServer
{
public:
    bool start()
    {
        m_process.start(QStringLiteral("python3"),
                        {zrtest::source_dir() + QStringLiteral("/tests/export/transferserver.py")});
        if (!m_process.waitForStarted(10000))
            return false;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(60000))
                return false;
        m_info = QJsonDocument::fromJson(m_process.readLine()).object();
        return !m_info.isEmpty();
    }
    ~TransferServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    QString http(const QString& path) const { return m_info.value(QStringLiteral("http")).toString() + path; }
    QString https(const QString& path) const
    {
        return m_info.value(QStringLiteral("https")).toString() + path;
    }
    QString ca() const { return m_info.value(QStringLiteral("ca")).toString(); }

    // The bytes /data/ sends for a given size.
    static QByteArray content(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 7) % 251);
        return data;
    }

private:
    QProcess m_process;
    QJsonObject m_info;
};
