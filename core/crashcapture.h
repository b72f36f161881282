#pragma once

// Crash capture inside the process. When the program dies on SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT or SIGTRAP, the signal handler writes a minidump and a ".meta" text
// into the crash database's "new" folder, moves both into "pending" (the ".meta"
// first, so that a dump never shows without it), and lets the process die with the
// signal it got. Files are readable by their owner only: a dump holds process memory.
//
// Everything the handler needs (paths, texts, scratch memory, an alternate stack for
// the installing thread) is made by install(); the handler itself allocates nothing.

#include <QList>
#include <QPair>
#include <QString>

class CrashCapture
{
public:
    // Makes the database's "new" and "pending" folders and installs the handlers.
    // Each annotation becomes a "key=value" line of every ".meta". Returns false, and
    // installs nothing, when the folders cannot be made or written to.
    static bool install(const QString& database, const QList<QPair<QString, QString>>& annotations);
    static bool is_installed();
};
