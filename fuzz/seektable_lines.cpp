// Seek-table lines as a recorder writes them: time stamp, then the stream's fields.
// Every line of the input goes through the field and time readers in both forms.

#include "zrframe.h"
#include "zrseektable.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        const QStringList tokens = line.split(blanks, Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            continue;
        QDate date;
        QTime time;
        ZRSeekTable::parse_timestamp(tokens.first(), &date, &time);
        ZRSeekTable::timestamp_to_ms(tokens.first());
        for (bool audio : {false, true}) {
            ZRFrame entry;
            qint64 entry_size = 0;
            if (ZRSeekTable::read_fields(tokens, audio, &entry, &entry_size)) {
                entry.set_size(ZRSeekTable::entry_size(entry_size));
                ZRSeekTable::packet_fits(entry, 1 << 20);
            }
        }
    }
    return 0;
}
