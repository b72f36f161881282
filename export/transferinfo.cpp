/*
 * Builds a queue row's information line from progress figures and the row's own words, covering
 * rows that ended whole or early, an unknown total and a transfer that has only just started.
 */
#include "transferinfo.h"

#include <cmath>

QString transfer_info_text(const TransferProgress& p, const TransferInfoWords& words)
{
    if (p.done) {
        if (p.total == p.received)
            return words.size_text(p.file_size);
        return words.stopped.arg(words.size_text(p.received), words.size_text(p.total));
    }

    // Right after the start no time has passed: no speed and no time left, rather than
    // an infinite or undefined figure.
    const double speed = p.elapsed_ms >= 1 ? double(p.received) * 1000.0 / double(p.elapsed_ms) : 0.0;
    QString tail;
    if (p.total != 0 && speed > 0) {
        double remaining = std::max(0.0, double(p.total - p.received) / speed);
        QString unit = words.seconds;
        // Beyond a minute the unit switches: 150 s left becomes 2.5 minutes and is shown as 2.
        if (remaining > 60) {
            remaining /= 60;
            unit = words.minutes;
        }
        double shown = std::floor(remaining);
        // Flooring can give zero, for example 0.4 s left: the line then says 1 rather than 0 while
        // bytes are still missing.
        if (shown == 0)
            shown = 1;
        tail = words.remaining.arg(QString::number(shown, 'g', 15), unit);
    }
    const QString total = p.total == 0 ? words.unknown : words.size_text(p.total);
    return words.running.arg(words.size_text(p.received), total, words.size_text(qint64(speed)), tail);
}
