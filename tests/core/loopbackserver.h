#pragma once

// A test server written in Python's standard library, started on 127.0.0.1 with a
// free port, for as long as the object lives.

#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace zrtest {

class LoopbackServer
{
public:
    // script: a file of tests/core; it writes its port to the file given by --port-file.
    bool start(const QString& script, const QStringList& args)
    {
        const QString port_file = m_dir.filePath(QStringLiteral("port"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        QStringList{source_dir() + QStringLiteral("/tests/core/") + script,
                                    QStringLiteral("--port-file"), port_file} +
                            args);
        if (!m_process.waitForStarted(30000))
            return false;
        // Python alone can take seconds to start on a loaded machine: wait for as long as
        // the server runs, within a minute.
        QElapsedTimer clock;
        clock.start();
        while (m_port == 0 && m_process.state() == QProcess::Running && clock.elapsed() < 60000) {
            QFile f(port_file);
            if (f.open(QIODevice::ReadOnly))
                m_port = f.readAll().trimmed().toInt();
            if (m_port == 0)
                QTest::qWait(50);
        }
        return m_port != 0;
    }
    ~LoopbackServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace zrtest
