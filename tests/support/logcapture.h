#pragma once

// Capture of the program's log lines during a test, shared by the test folders.

#include "zrlog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

namespace zrtest {

// The process-wide store of log messages that a capturing handler appends to.
struct CapturedLog
{
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
};

// Collects the program's log messages during a test so that a case can check
// that a line was written. Messages pass the debug stream with quoting, so a
// match looks for the text inside the quotes.

class LogCapture
{
public:
    LogCapture()
    {
        set_log_level(log_level(), 1);
        QMutexLocker lock(&mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }

    QStringList all() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    int count(const QString& text) const
    {
        QMutexLocker lock(&mutex());
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    bool contains(const QString& text) const { return count(text) > 0; }
    void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        CapturedLog::handler(type, context, message);
    }
    static QMutex& mutex() { return CapturedLog::mutex(); }
    static QStringList& lines() { return CapturedLog::lines(); }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

} // namespace zrtest
