#pragma once

// The information line of a queue row: size done, total, speed and time left. The
// rows differ only in their words and units, so each gives its own; the arithmetic is
// here once and never divides by a zero speed or elapsed time.

#include <QString>

#include <functional>

struct TransferInfoWords
{
    QString stopped;   // "%1 <of> %2 - <stopped>": ended before the total
    QString running;   // "%1 <of> %2 (%3/<s>) %4": received, total, speed, tail
    QString remaining; // "- %4 %5 restantes": count and unit
    QString unknown;   // the total when it is not known
    QString seconds;
    QString minutes;
    std::function<QString(qint64)> size_text;
};

struct TransferProgress
{
    qint64 total = 0; // 0 when not known
    qint64 received = 0;
    qint64 elapsed_ms = 0; // since the transfer began
    bool done = false;     // the row ended well
    qint64 file_size = 0;  // of the written file, shown once done and whole
};

QString transfer_info_text(const TransferProgress& progress, const TransferInfoWords& words);
