/*
 * Samples the process's resident memory from /proc/<pid>/status, the machine's memory from
 * /proc/meminfo and the process's processor share from getrusage. Each sample becomes one line for
 * the owning AnalyseTools. All times are in 100 ns units. The constructor takes the first
 * baseline, and each cpu_percent() call replaces it.
 */
#include "processusage.h"

#include "analysetools.h"
#include "zrlogger.h"

#include <QFile>
#include <QThread>

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Built on first use and shared by every instance.
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Process Usage"));
    return log;
}

// An unreadable file gives an empty array, which the parsers below turn into 0 or an unknown
// result.
QByteArray read_proc(const QString& path)
{
    QFile file(path);
    // Files of /proc have no size: read to the end of what the kernel gives.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "<key>: <number> kB" value of one line, in bytes.
bool kib_field(const QByteArray& text, const QByteArray& key, quint64* bytes)
{
    // Only the first line that starts with the key and a colon counts. The colon keeps a longer
    // key that starts the same way from matching. For "VmRSS:    1234 kB" the rest simplifies to
    // "1234 kB", which gives 1234 * 1024 = 1263616. A value without the kB unit is taken as it
    // stands.
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const quint64 value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return false;
        *bytes = parts.value(1) == "kB" ? value * 1024 : value;
        return true;
    }
    return false;
}

} // namespace

ProcessUsage::ProcessUsage(AnalyseTools* owner) : m_owner(owner)
{
    // At least 1, so the count passed to cpu_share is always positive.
    m_processors = qMax(1, QThread::idealThreadCount());
    m_previous_now = now();
    m_process = ::getpid();
    process_times(&m_previous_kernel, &m_previous_user);
}

qint64 ProcessUsage::now()
{
    // A steady clock: a change of the wall clock must not make the share jump or turn negative.
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

void ProcessUsage::process_times(qint64* kernel, qint64* user)
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    *kernel = qint64(usage.ru_stime.tv_sec) * 10000000 + qint64(usage.ru_stime.tv_usec) * 10;
    *user = qint64(usage.ru_utime.tv_sec) * 10000000 + qint64(usage.ru_utime.tv_usec) * 10;
}

ProcessUsage::Memory ProcessUsage::parse_meminfo(const QByteArray& text)
{
    Memory memory;
    // Both fields must be found. MemAvailable is read only after MemTotal is found. On failure the
    // struct is reset, so a total read before a missing MemAvailable is not reported.
    memory.known = kib_field(text, "MemTotal", &memory.total_bytes) &&
                   kib_field(text, "MemAvailable", &memory.available_bytes);
    if (!memory.known)
        memory = Memory();
    return memory;
}

quint64 ProcessUsage::parse_resident_bytes(const QByteArray& status)
{
    quint64 bytes = 0;
    return kib_field(status, "VmRSS", &bytes) ? bytes : 0;
}

double ProcessUsage::cpu_share(qint64 cpu_time, qint64 elapsed, int processors)
{
    if (elapsed <= 0 || processors <= 0)
        return 0.0;
    // Example: 5,000,000 units of processor time (0.5 s) over 10,000,000 elapsed units (1 s) on 4
    // processors gives 0.5 / 4 * 100 = 12.5.
    return double(cpu_time) / double(elapsed) / double(processors) * 100.0;
}

double ProcessUsage::cpu_percent()
{
    const qint64 current = now();
    qint64 kernel = 0;
    qint64 user = 0;
    process_times(&kernel, &user);
    const double share = cpu_share(kernel + user - m_previous_kernel - m_previous_user,
                                   current - m_previous_now, m_processors);
    m_previous_now = current;
    m_previous_kernel = kernel;
    m_previous_user = user;
    return share;
}

QString ProcessUsage::sample_text(quint64 resident_bytes, quint64 available_bytes, quint64 total_bytes,
                                  double cpu)
{
    return logger().line("INFO",
                         QStringLiteral("Physical Memory [ USE %1 / AVAIL %2 / TOT %3 Mb ] --- CPU [ %4 % ]")
                             .arg(double(resident_bytes >> 20), 0, 'f', 2)
                             .arg(double(available_bytes >> 20), 0, 'f', 1)
                             .arg(double(total_bytes >> 20), 0, 'f', 1)
                             .arg(cpu, 0, 'f', 5));
}

void ProcessUsage::sample()
{
    const quint64 resident =
        parse_resident_bytes(read_proc(QStringLiteral("/proc/%1/status").arg(m_process)));
    const Memory memory = parse_meminfo(read_proc(QStringLiteral("/proc/meminfo")));
    // An unknown reading adds its own line, and the sample line still follows with zero memory
    // figures.
    if (!memory.known && m_owner)
        m_owner->write_analysis(logger().line("INFO", QStringLiteral("unknown Memory ")));
    // Called on every sample, even without an owner, so the baseline always moves to this sample.
    const double cpu = cpu_percent();
    if (m_owner)
        m_owner->write_analysis(sample_text(resident, memory.available_bytes, memory.total_bytes, cpu));
}
