/*
 * Reads recording seek tables: it maps a recording path to its table, data file and kind word,
 * parses the 17-digit local time stamps and colon-separated entry lines into ZRFrame fields, names
 * cameras, and reads one packet's bytes from the data file after bounds checks. FirstEntryScan
 * holds a scan for the first entry of a wanted stream: its constructor fixes the table path, kind
 * and camera prefix once, and take is then fed line after line, filling the same entry in place.
 */
#include "zrseektable.h"

#include "recordingname.h"
#include "zrlogger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

// Any non-digit, a sign or space included, sets *ok false; ok is never set back to true, so one
// bad field fails the whole chain in parse_timestamp.
int digits(const QChar* p, int count, bool* ok)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const ushort c = p[i].unicode();
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

ZRSeekTable::Pair ZRSeekTable::pair_for(const QString& path)
{
    const RecordingName::Kind kind = RecordingName::kind_of(path);
    if (kind == RecordingName::Kind::None)
        return Pair();
    return {RecordingName::seek_table_for(path), RecordingName::data_file_for(path),
            QString(RecordingName::kind_word(kind))};
}

// The layout is four year digits, then two digits each for month, day, hour, minute and second,
// then three for milliseconds; the calendar is checked, so a month 13 or a thirtieth of February
// fails.
bool ZRSeekTable::parse_timestamp(const QString& text, QDate* date, QTime* time)
{
    if (text.size() != 17)
        return false;
    bool ok = true;
    const QChar* p = text.constData();
    const int year = digits(p, 4, &ok);
    const int month = digits(p + 4, 2, &ok);
    const int day = digits(p + 6, 2, &ok);
    const int hour = digits(p + 8, 2, &ok);
    const int minute = digits(p + 10, 2, &ok);
    const int second = digits(p + 12, 2, &ok);
    const int msec = digits(p + 14, 3, &ok);
    if (!ok || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, msec))
        return false;
    if (date)
        *date = QDate(year, month, day);
    if (time)
        *time = QTime(hour, minute, second, msec);
    return true;
}

bool ZRSeekTable::is_valid_timestamp(const QString& text)
{
    return parse_timestamp(text, nullptr, nullptr);
}

// Example: if the clock jumps from 02:00 to 03:00, the local 02:30 does not exist; one hour back,
// 01:30 exists with the old offset, say +1h, and 02:30 read as UTC minus that hour gives 01:30
// UTC. -1 when no valid time lies within 48 hours back.
qint64 ZRSeekTable::local_to_ms(const QDate& date, const QTime& time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid())
        return local.toMSecsSinceEpoch();
    // Inside the spring-forward gap: step back to the last local time that exists and
    // use its offset, as the recorder's clock did until the change.
    const QDateTime naive(date, time, Qt::UTC);
    for (int hours = 1; hours <= 48; ++hours) {
        const QDateTime earlier_naive = naive.addSecs(-3600 * hours);
        const QDateTime earlier(earlier_naive.date(), earlier_naive.time(), Qt::LocalTime);
        if (earlier.isValid())
            return naive.toMSecsSinceEpoch() - qint64(earlier.offsetFromUtc()) * 1000;
    }
    return -1;
}

qint64 ZRSeekTable::timestamp_to_ms(const QString& text)
{
    QDate date;
    QTime time;
    if (!parse_timestamp(text, &date, &time))
        return -1;
    return local_to_ms(date, time);
}

// The first matching substring wins, in the order shown; an unrecognised token, an empty one
// included, gives mjpeg.
QString ZRSeekTable::video_codec_name(const QString& token)
{
    if (token.contains(QLatin1String("264")))
        return QStringLiteral("libx264");
    if (token.contains(QLatin1String("MPEG4")))
        return QStringLiteral("mpeg4");
    if (token.contains(QLatin1String("265")))
        return QStringLiteral("hevc");
    if (token.contains(QLatin1String("aac")))
        return QStringLiteral("aac");
    return QStringLiteral("mjpeg");
}

// An unparseable size gives 0, not an error.
qint64 ZRSeekTable::parse_size(const QString& token)
{
    bool ok = false;
    const qint64 value = token.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// A negative size or one past int's range becomes -1, which packet_fits refuses.
int ZRSeekTable::entry_size(qint64 size)
{
    if (size < 0 || size > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(size);
}

// Token 0 is the time stamp. Fields present are set even when the line turns out too short for its
// size token; then false is returned and *size is left as it was.
bool ZRSeekTable::read_fields(const QStringList& tokens, bool audio, ZRFrame* entry, qint64* size)
{
    const int count = int(tokens.size());
    if (count > 1)
        entry->set_stream_id(
            QString(tokens.at(1)).remove(audio ? QLatin1String("audio") : QLatin1String("video")));
    if (count > 2)
        entry->set_codec(tokens.at(2));
    if (!audio && count > 3)
        entry->set_extra(tokens.at(3));
    if (!audio && count > 4)
        entry->set_keyframe(tokens.at(4));
    const int size_token = field_count(audio) - 1;
    if (count <= size_token)
        return false;
    *size = parse_size(tokens.at(size_token));
    return true;
}

QString ZRSeekTable::camera_prefix(const QString& file_name)
{
    // A table named without "_" is read as all camera text.
    const QString camera = RecordingName(file_name).camera();
    return camera.isEmpty() && !file_name.contains(u'_') ? file_name : camera;
}

// A numeric prefix is looked up in names; an unknown number or non-numeric prefix gives "CAMERA "
// plus the prefix, e.g. "CAMERA 7".
QString ZRSeekTable::camera_name(const QString& prefix, const CameraNameHash& names)
{
    if (prefix.isEmpty())
        return QString();
    bool ok = false;
    const int number = prefix.toInt(&ok);
    if (ok && !names.isEmpty()) {
        const auto it = names.constFind(number);
        if (it != names.constEnd())
            return it.value();
    }
    return QStringLiteral("CAMERA ") + prefix;
}

// The size is compared with the room left after the offset, so offset plus size is never computed
// and cannot overflow: in a 1000-byte file, offset 900 fits size 100 but not 101.
bool ZRSeekTable::packet_fits(const ZRFrame& entry, qint64 file_size)
{
    return entry.size() >= 0 && entry.offset() >= 0 && entry.offset() <= file_size &&
           qint64(entry.size()) <= file_size - entry.offset();
}

bool ZRSeekTable::read_packet(const ZRFrame& entry, QByteArray* out, const QString& component, bool up_to_end)
{
    const ZRLogger log(component);
    QFile file(entry.data_file());
    if (!file.open(QIODevice::ReadOnly)) {
        log.warn(QStringLiteral("read frame :: Error Opening Video File ") + entry.data_file());
        return false;
    }
    const qint64 file_size = file.size();
    qint64 length = entry.size();
    if (!packet_fits(entry, file_size)) {
        const QString where = QStringLiteral("offset %1 size %2 file %3 :: ")
                                  .arg(entry.offset())
                                  .arg(entry.size())
                                  .arg(file_size) +
                              entry.data_file();
        // With up_to_end, a packet that starts inside the file but runs past its end is read
        // partially: offset 900, size 200, file 1000 gives 100 bytes. An offset equal to the file
        // size still fails.
        const bool cut_short =
            up_to_end && entry.size() >= 0 && entry.offset() >= 0 && entry.offset() < file_size;
        if (!cut_short) {
            log.warn(QStringLiteral("read frame :: packet outside data file :: ") + where);
            return false;
        }
        length = file_size - entry.offset();
        log.warn(
            QStringLiteral("read frame :: data file ends inside the packet, %1 bytes read :: ").arg(length) +
            where);
    }
    if (!file.seek(entry.offset()))
        return false;
    out->resize(length);
    const qint64 got = file.read(out->data(), length);
    // A short read leaves out empty, not half filled.
    if (got != length) {
        out->clear();
        return false;
    }
    return true;
}

ZRSeekTable::FirstEntryScan::FirstEntryScan(const QString& path) : m_pair(pair_for(path))
{
    // A path that names no recording is taken as a video seek table itself.
    if (!m_pair.is_recording()) {
        m_pair.seek_table = path;
        m_pair.kind = QStringLiteral("video");
    }
    m_audio = m_pair.kind == QLatin1String("audio");
    m_entry.set_kind(m_pair.kind);
    m_entry.set_size(-1);
    m_entry.set_offset(-1);
    m_prefix = camera_prefix(QFileInfo(m_pair.seek_table).fileName());
}

bool ZRSeekTable::FirstEntryScan::take(const QByteArray& line, const QString& wanted,
                                       const CameraNameHash& names, const QString& data_file)
{
    // A blank line or one not starting with a valid time stamp returns false without touching the
    // entry; otherwise this line's fields overwrite it, and fields a short line lacks keep the
    // values of earlier lines.
    const QStringList tokens = QString::fromUtf8(line.trimmed()).split(u':');
    if (tokens.at(0).isEmpty() || !is_valid_timestamp(tokens.at(0)))
        return false;
    if (!m_prefix.isEmpty())
        m_entry.set_camera_name(camera_name(m_prefix, names));
    m_entry.set_timestamp(tokens.at(0));
    qint64 size = 0;
    // The size changes only when the line reaches its size token; otherwise it keeps its earlier
    // value, -1 at the start.
    if (read_fields(tokens, m_audio, &m_entry, &size))
        m_entry.set_size(entry_size(size));
    m_entry.set_data_file(data_file);
    return m_entry.stream_id().contains(wanted);
}
