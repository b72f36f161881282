#pragma once

// Diagnostics logger: writes system information, the process's memory and processor
// use (every 2 s) and a download-speed test (every 30 s) into an analysis log of its
// own, beside the log file. Nothing starts it by itself: a caller constructs it, calls
// start() with a name, sets the test address and starts the two timers.

#include <QObject>
#include <QString>

class ProcessUsage;
class QTimer;
class TestBandwidth;

class AnalyseTools : public QObject
{
    Q_OBJECT

public:
    AnalyseTools();
    ~AnalyseTools() override;

    // Sets the analysis log path from the name and writes the opening lines.
    QString start(const QString& name);
    QString analysis_log_path() const { return m_path; }
    void write_analysis(const QString& text);

    void set_bandwidth_url(const QString& url);
    void start_process_timer();
    void start_bandwidth_timer();

    ProcessUsage* process_usage() const { return m_process_usage; }
    TestBandwidth* bandwidth() const { return m_bandwidth; }

public slots:
    void process_timer_finished();
    void bandwidth_timer_finished();

private:
    ProcessUsage* m_process_usage;
    TestBandwidth* m_bandwidth;
    QTimer* m_process_timer = nullptr;
    QTimer* m_bandwidth_timer = nullptr;
    QString m_path;
};
