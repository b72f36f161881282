// Whole seek tables. The input is a table beside a data file of 4 KiB, read as a
// video table and as an audio table by the export's reader (its first-entry scan, a
// whole read, a read inside a time window, and every packet in raw mode). A packet
// read from the data file must lie inside it, and be whole unless the file ends inside it.

#include "fuzzfiles.h"
#include "zraudiovideofilereader.h"
#include "zrframe.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kDataSize = 4096;

void read_table(const QString& data_file, const QString& table_suffix, const QByteArray& table)
{
    QString table_file = data_file;
    table_file.replace(QRegularExpression(QStringLiteral("\\.[a-z]+$")), table_suffix);
    fuzzfiles::write_at(table_file, table);
    const QFileInfo file(data_file);

    ZRAudioVideoFileReader reader;
    reader.set_camera_hash({{1, QStringLiteral("Entrée")}});
    const ZRFrame first = reader.first_entry(data_file, QString());
    const QString stream = first.stream_id();
    reader.read_seek_file({file}, stream, QString(), QString(), false);
    reader.count_frames_in_second(first.timestamp(), 0);
    reader.frame_index_for_timestamp(first.timestamp(), first.timestamp().mid(12, 2));
    reader.raw_mode = true;
    for (int i = 0; i < reader.frame_count() && i < 16; ++i) {
        if (reader.read_frame(false, i, reader.stream_id())) {
            // A block may come back shorter than its entry only where the data file
            // ends inside it: then it holds exactly what is left of the file.
            const ZRFrame entry = reader.entry_at(i);
            const qint64 got = reader.raw_block.size();
            if (entry.offset() < 0 || entry.offset() + got > kDataSize || got > entry.size() ||
                (got < entry.size() && entry.offset() + got != kDataSize))
                std::abort();
        }
    }
    ZRAudioVideoFileReader window({file}, stream, QStringLiteral("100010"), QStringLiteral("100030"));
    window.read_seek_file({file}, stream, QStringLiteral("100010"), QStringLiteral("100030"), true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzfiles::write_raw(QStringLiteral("100000/1_20240101_100000.zrvideo"), QByteArray(kDataSize, '\x5a'));
    fuzzfiles::write_raw(QStringLiteral("100000/1_20240101_100000.zraudio"), QByteArray(kDataSize, '\x5a'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray table = fuzzfiles::bytes_of(data, size);
    const QString hour = fuzzfiles::folder() + QStringLiteral("/100000/");
    read_table(hour + QStringLiteral("1_20240101_100000.zrvideo"), QStringLiteral(".zrseek"), table);
    read_table(hour + QStringLiteral("1_20240101_100000.zraudio"), QStringLiteral(".zraudioseek"), table);
    return 0;
}
