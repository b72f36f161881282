#pragma once

// The stand-in recorder of tests/support/testrecorder.py, run as a child process for
// the life of this object (see the script for its paths and query words).

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zrtest {

class TestRecorder
{
public:
    struct Options
    {
        QStringList samples; // "NAME=ZRCORE_DIR"
        QString files;
        bool tls = false;
        QString tls_name; // certificate for this name only, instead of 127.0.0.1
        QString key;
        QString token;
        QString playback_words; // stream query words added to every playback reply
    };

    TestRecorder() = default;
    ~TestRecorder();
    TestRecorder(const TestRecorder&) = delete;
    TestRecorder& operator=(const TestRecorder&) = delete;

    // Starts the recorder and waits until it listens; false with the reason in error().
    bool start(const Options& options);
    QString error() const { return m_error; }

    QString url() const { return m_url; } // "http://127.0.0.1:PORT"
    QString scheme() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString port() const;
    QString ca_file() const { return m_ca; }

    // The requests received so far, oldest first: method, path, raw_query, query
    // (object of decoded words), version, headers (object, names in lower case).
    QList<QJsonObject> requests() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_url;
    QString m_ca;
    QString m_error;
};

} // namespace zrtest
