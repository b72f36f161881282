#pragma once

// The loopback update server of tools/zrupdateserver.py (nginx with TLS through a
// throw-away CA, and a Python server for object-store listings and the app
// catalogue), started for the life of a test suite or a benchmark.

#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace zrtest {

class UpdateServer
{
public:
    // Starts the servers; false (with the reason in error()) when they did not come up.
    bool start(const QStringList& extra_args = {})
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary directory");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("python3"),
                        QStringList{source_dir() + QStringLiteral("/tools/zrupdateserver.py"),
                                    QStringLiteral("--out"), m_dir.path(), QStringLiteral("--stdin-watch")} +
                            extra_args);
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("python3 did not start");
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(120000)) {
                m_error = QString::fromUtf8(m_process.readAllStandardError());
                return false;
            }
        }
        m_info = QJsonDocument::fromJson(m_process.readLine()).object();
        return !m_info.isEmpty();
    }

    ~UpdateServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000))
                m_process.kill();
        }
    }

    QString error() const { return m_error; }
    QString text(const char* key) const { return m_info.value(QLatin1String(key)).toString(); }
    QString base() const { return text("base"); }               // nginx, HTML listings
    QString objectstore() const { return text("objectstore"); } // Python, XML listings
    QString catalogue() const { return text("catalogue"); }
    QString ca_file() const { return text("ca"); }
    QString www() const { return text("www"); }
    QString dir() const { return m_dir.path(); }
    QString app_directory(const QString& app) const
    {
        return m_info.value(QStringLiteral("apps")).toObject().value(app).toString();
    }
    QString package_sha256(const QString& name) const
    {
        return m_info.value(QStringLiteral("packages"))
            .toObject()
            .value(name)
            .toObject()
            .value(QStringLiteral("sha256"))
            .toString();
    }
    qint64 package_size(const QString& name) const
    {
        return qint64(m_info.value(QStringLiteral("packages"))
                          .toObject()
                          .value(name)
                          .toObject()
                          .value(QStringLiteral("size"))
                          .toDouble());
    }

    // Points the program's settings at this server and trusts its CA.
    void configure_program(const QString& base_url = QString()) const
    {
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        settings.setValue(QStringLiteral("update/baseUrl"), base_url.isEmpty() ? base() : base_url);
        settings.setValue(QStringLiteral("network/extraCaFile"), ca_file());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QJsonObject m_info;
    QString m_error;
};

} // namespace zrtest
