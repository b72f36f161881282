#pragma once

// The process sampler of the diagnostics logger: the process's resident memory, the
// machine's total and available memory, and the process's share of the processors
// since the previous sample, read from /proc and the process's resource use.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

class AnalyseTools;

class ProcessUsage : public QObject
{
    Q_OBJECT

public:
    explicit ProcessUsage(AnalyseTools* owner);

    // Writes one analysis line with memory and processor use.
    void sample();
    // Percent of all processors used since the previous call (or construction).
    double cpu_percent();

    struct Memory
    {
        bool known = false;
        quint64 total_bytes = 0;
        quint64 available_bytes = 0;
    };
    // From the text of /proc/meminfo.
    static Memory parse_meminfo(const QByteArray& text);
    // Resident bytes from the text of /proc/<pid>/status; 0 when absent.
    static quint64 parse_resident_bytes(const QByteArray& status);
    // Times in 100 ns units; no time passed gives 0 rather than a division by zero.
    static double cpu_share(qint64 cpu_time, qint64 elapsed, int processors);
    static QString sample_text(quint64 resident_bytes, quint64 available_bytes, quint64 total_bytes,
                               double cpu);

private:
    static qint64 now();
    static void process_times(qint64* kernel, qint64* user);

    AnalyseTools* m_owner;
    qint64 m_previous_now = 0;
    qint64 m_previous_kernel = 0;
    qint64 m_previous_user = 0;
    int m_processors = 1;
    pid_t m_process = 0;
};
