#include "testrecorder.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>

namespace zrtest {

TestRecorder::~TestRecorder()
{
    // There is nothing to stop if the process never started or has already ended.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The recorder serves until its standard input closes.
    m_process.closeWriteChannel();
    // The script gets three seconds after its input closes. Otherwise it is killed, and the second
    // wait collects the killed process.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool TestRecorder::start(const Options& options)
{
    // m_dir holds the request log and the TLS folder, so without it there is nowhere to point the
    // script.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    QStringList args{source_dir() + QStringLiteral("/tests/support/testrecorder.py"),
                     QStringLiteral("--request-log"), m_dir.filePath(QStringLiteral("requests.jsonl"))};
    for (const QString& sample : options.samples)
        args << QStringLiteral("--sample") << sample;
    if (!options.files.isEmpty())
        args << QStringLiteral("--files") << options.files;
    if (options.tls)
        args << QStringLiteral("--tls") << m_dir.filePath(QStringLiteral("tls"));
    if (!options.tls_name.isEmpty())
        args << QStringLiteral("--tls-name") << options.tls_name;
    if (!options.key.isEmpty())
        args << QStringLiteral("--key") << options.key;
    if (!options.token.isEmpty())
        args << QStringLiteral("--token") << options.token;
    if (!options.playback_words.isEmpty())
        args << QStringLiteral("--playback-words") << options.playback_words;
    // The script's error output goes straight to the test's stderr, which leaves standard output
    // for the url and ca lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && (m_url.isEmpty() || (options.tls && m_ca.isEmpty()))) {
        // The half-second wait lets the loop notice if the process has exited, so a script that
        // dies early breaks out instead of waiting the full two minutes.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(500)) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("url ")))
                m_url = line.mid(4);
            else if (line.startsWith(QLatin1String("ca ")))
                m_ca = line.mid(3);
        }
    }
    if (m_url.isEmpty())
        m_error = QStringLiteral("the test recorder did not start");
    // Success depends only on the URL, so with TLS a start can return true even when no ca line
    // arrived.
    return !m_url.isEmpty();
}

QString TestRecorder::scheme() const
{
    return QUrl(m_url).scheme();
}

QString TestRecorder::port() const
{
    // QUrl::port gives -1 when the URL names no port, so the result would then be "-1".
    return QString::number(QUrl(m_url).port());
}

QList<QJsonObject> TestRecorder::requests() const
{
    QList<QJsonObject> out;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    // If no request has been logged yet, the file does not exist and the list comes back empty.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

} // namespace zrtest
