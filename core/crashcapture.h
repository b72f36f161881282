#pragma once

// Crash capture, the program's side. start() starts the crash handler process (see
// crashhandler.h) and waits until it can read this process; from then on, when the
// program dies on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP, the signal
// handler tells the handler which thread crashed where and waits while the handler
// reads the whole process from outside and writes the report. Then the process dies
// with the signal it got.
//
// Every thread runs its signal handler on a stack of its own (SignalStack), so that a
// thread that overflowed its stack still reaches the handler. The handler itself only
// sends, waits and raises: no heap, no locks, no stdio.

#include <QList>
#include <QPair>
#include <QString>

#include <sys/types.h>

class SealedExecutable;

class CrashCapture
{
public:
    // Makes the database's "new" and "pending" folders, runs the handler from its sealed
    // copy (argv[0] is the path it was loaded from) and installs the signal handlers once
    // it answers. Each annotation becomes a "key=value" line of every ".meta". Returns
    // false, installs nothing and leaves no handler running when the folders cannot be
    // made or written to, or the handler does not start or cannot read this process;
    // why_not, when given, then says why.
    static bool start(const SealedExecutable& handler, const QString& database,
                      const QList<QPair<QString, QString>>& annotations, QString* why_not = nullptr);

    // For tests, null otherwise: start() calls it with the process id of the handler to
    // be, forked but not yet the handler, once that process may read this one and before
    // it is told to become the handler. A system where any process of the user may read
    // another hides a handler that starts before it is allowed; while the hook runs, that
    // process must still be waiting to be told.
    static void (*before_releasing_handler)(pid_t child);

    static bool is_installed();

    // How long start() waits for the handler's answer: its start on a loaded machine
    // takes a fraction of this.
    static constexpr int kStartTimeoutMs = 60000;
    // How long a crashing thread waits for its report before it dies without one.
    static constexpr int kReportTimeoutMs = 120000;
};
