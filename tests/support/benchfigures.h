#pragma once

// What the benchmarks print beside a peer: both sides timed the same way (a whole
// process each, wall and CPU time), repeated, and given as min / median / max; a
// figure without enough samples behind it is said to be missing, never printed as 0.
// Also what every benchmark answers to --help.

#include "testsupport.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zrbench {

// True, with the usage printed, when an argument asks for help (--help or -h): the
// benchmark then ends at once with status 0, before it makes a sample, starts a server
// or opens a window. Called first thing in main().
inline bool help_asked(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
    qsizetype count = 0;
};

inline Spread spread(QList<double> values)
{
    Spread s;
    s.count = values.size();
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.first();
    s.max = values.last();
    const qsizetype half = values.size() / 2;
    s.median = values.size() % 2 ? values.at(half) : (values.at(half - 1) + values.at(half)) / 2;
    return s;
}

// "min a / median b / max c" with printf's format for each value.
inline QString spread_text(const Spread& s, const char* format = "%.3f")
{
    if (s.count == 0)
        return QStringLiteral("n/a (no samples)");
    return QStringLiteral("min %1 / median %2 / max %3")
        .arg(QString::asprintf(format, s.min), QString::asprintf(format, s.median),
             QString::asprintf(format, s.max));
}

inline QString spread_text(const QList<double>& values, const char* format = "%.3f")
{
    return spread_text(spread(values), format);
}

// The value, or "n/a (N what)" when fewer than needed samples stand behind it.
inline QString figure(double value, qsizetype samples, qsizetype needed, const char* what,
                      const char* format = "%.3f")
{
    if (samples < needed)
        return QStringLiteral("n/a (%1 %2)").arg(samples).arg(QLatin1String(what));
    return QString::asprintf(format, value);
}

// CPU seconds (user and system) of this process (RUSAGE_SELF) or of the children it
// has waited for (RUSAGE_CHILDREN).
inline double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timed
{
    zrtest::ProcessResult result;
    double wall = 0; // seconds, process start and end included
    double cpu = 0;  // user and system seconds of the process and what it waited for
};

// Runs one process to its end; its CPU time is what the kernel charged to it, so a
// benchmark must run one timed process at a time.
inline Timed timed_run(const QString& program, const QStringList& args, int timeout_ms = 600000)
{
    Timed t;
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    t.result = zrtest::run(program, args, timeout_ms);
    t.wall = double(clock.nsecsElapsed()) / 1e9;
    t.cpu = cpu_seconds(RUSAGE_CHILDREN) - before;
    return t;
}

} // namespace zrbench
