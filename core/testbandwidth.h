#pragma once

// The download-speed probe of the diagnostics logger: fetches "<base>/lib/256k.bytes"
// on the thread pool, with a time limit, and writes the size, time and speed of the
// transfer as an analysis line.

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class AnalyseTools;

class TestBandwidth : public QObject
{
    Q_OBJECT

public:
    explicit TestBandwidth(AnalyseTools* owner);
    ~TestBandwidth() override;

    void set_url(const QString& base);
    // Starts a transfer unless no address is set or one is running; returns at once.
    void run();
    int is_running() const { return m_running; }
    // Limit of one whole transfer, below the 30 s between two runs.
    void set_timeout(int milliseconds) { m_timeout_ms = milliseconds; }

    struct Result
    {
        bool ok = false;
        QString error;
        qint64 bytes = 0;
        qint64 microseconds = 0;
        qint64 bytes_per_second = 0;
    };
    // The analysis text of a finished transfer; a value that is not positive leaves its part empty.
    static QString result_text(const Result& result);

signals:
    void finished();

private:
    void on_finished();

    QString m_url;
    int m_running = 0;
    int m_timeout_ms = 20000;
    AnalyseTools* m_owner;
    QFutureWatcher<Result> m_watcher;
    // Shared with the running transfer, which stops when it turns true.
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
