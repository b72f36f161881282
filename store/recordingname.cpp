/*
 * Parses and builds the names of recording files. A table pairs each kind with its suffix, and
 * kind_of, suffix and the companion helpers all look things up in it. base_of strips the matched
 * suffix, and companion swaps it between data file and seek table while keeping audio or video;
 * is_playable then checks both files on disk. The constructor splits the last path component at
 * underscores into camera, day and time. The picture parsers search with fixed regular expressions
 * that are built once as function statics.
 */
#include "recordingname.h"

#include <QFileInfo>

namespace {

struct KindSuffix
{
    RecordingName::Kind kind;
    const char* suffix;
};

// kind_of and suffix search this from first to last. No suffix here is the ending of another, so
// at most one entry matches a path.
constexpr KindSuffix kSuffixes[] = {
    {RecordingName::Kind::Video, ".zrvideo"},
    {RecordingName::Kind::VideoSeek, ".zrseek"},
    {RecordingName::Kind::Audio, ".zraudio"},
    {RecordingName::Kind::AudioSeek, ".zraudioseek"},
};

QStringView file_name_of(const QString& path)
{
    // lastIndexOf gives -1 when there is no slash, so +1 takes the whole string; a trailing slash
    // leaves an empty name.
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The path without its suffix, and its kind; an empty base for no recording.
QString base_of(const QString& path, Qt::CaseSensitivity suffix_case, RecordingName::Kind* kind)
{
    *kind = RecordingName::kind_of(path, suffix_case);
    if (*kind == RecordingName::Kind::None)
        return QString();
    // The suffix matched, perhaps in another letter case, has the same length as the table's
    // suffix: a path of n characters ending in ".zrseek" keeps its first n−7.
    return path.left(path.size() - RecordingName::suffix(*kind).size());
}

QString companion(const QString& path, Qt::CaseSensitivity suffix_case, bool want_table)
{
    RecordingName::Kind kind;
    const QString base = base_of(path, suffix_case, &kind);
    if (kind == RecordingName::Kind::None)
        return QString();
    const bool audio = RecordingName::is_audio(kind);
    const bool table = kind == RecordingName::Kind::VideoSeek || kind == RecordingName::Kind::AudioSeek;
    // A path that already is the wanted sort comes back as given, including the letter case of its
    // suffix.
    if (table == want_table)
        return path;
    RecordingName::Kind wanted;
    if (audio)
        wanted = want_table ? RecordingName::Kind::AudioSeek : RecordingName::Kind::Audio;
    else
        wanted = want_table ? RecordingName::Kind::VideoSeek : RecordingName::Kind::Video;
    // Suffixes are always written in lower case, so a case-insensitive match on ".ZRVIDEO" yields
    // a path ending in ".zrseek".
    return base + RecordingName::suffix(wanted);
}

} // namespace

QStringView RecordingName::camera_of(QStringView file_name)
{
    // Only the last component is read, so underscores in folder names never reach the camera.
    const QStringView name = file_name.mid(file_name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype first = name.indexOf(QLatin1Char('_'));
    return first < 0 ? QStringView() : name.left(first);
}

RecordingName::RecordingName(const QString& file_name, Qt::CaseSensitivity suffix_case)
    : m_kind(kind_of(file_name, suffix_case))
{
    const QStringView name = file_name_of(file_name);
    const qsizetype first = name.indexOf(QLatin1Char('_'));
    // Without any underscore only the kind is set, and is_valid() stays false.
    if (first < 0)
        return;
    m_camera = camera_of(name).toString();
    const qsizetype second = name.indexOf(QLatin1Char('_'), first + 1);
    // With one underscore the camera is kept but day and time stay empty.
    if (second < 0)
        return;
    // The time runs from after the second "_" to the next "_" or the first "." that follows: both
    // "3_d_t.zrvideo" and "3_d_t_x.jpg" give "t".
    QStringView third = name.mid(second + 1);
    const qsizetype third_end = third.indexOf(QLatin1Char('_'));
    if (third_end >= 0)
        third = third.left(third_end);
    const qsizetype dot = third.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        third = third.left(dot);
    // The day lies between the first two underscores and may be empty, for example in "3__t".
    m_day = name.mid(first + 1, second - first - 1).toString();
    m_time = third.toString();
}

QDate RecordingName::date() const
{
    // The length check keeps any text that is not eight characters away from the format;
    // fromString still rejects eight characters that are not a calendar date.
    return m_day.size() == 8 ? QDate::fromString(m_day, QStringLiteral("yyyyMMdd")) : QDate();
}

QTime RecordingName::start() const
{
    return m_time.size() == 6 ? QTime::fromString(m_time, QStringLiteral("HHmmss")) : QTime();
}

QString RecordingName::with_time(const QString& time, Kind kind) const
{
    // Nothing checks is_valid() here: a default-built name gives "_" + "_" + time + suffix.
    return m_camera + QLatin1Char('_') + m_day + QLatin1Char('_') + time + suffix(kind);
}

RecordingName::Kind RecordingName::kind_of(const QString& path, Qt::CaseSensitivity suffix_case)
{
    for (const KindSuffix& entry : kSuffixes) {
        if (path.endsWith(QLatin1String(entry.suffix), suffix_case))
            return entry.kind;
    }
    return Kind::None;
}

QLatin1String RecordingName::suffix(Kind kind)
{
    for (const KindSuffix& entry : kSuffixes) {
        if (entry.kind == kind)
            return QLatin1String(entry.suffix);
    }
    // None has no table entry and gets an empty suffix, so with_time(…, None) adds nothing.
    return QLatin1String();
}

QLatin1String RecordingName::kind_word(Kind kind)
{
    if (kind == Kind::None)
        return QLatin1String();
    return is_audio(kind) ? QLatin1String("audio") : QLatin1String("video");
}

QString RecordingName::seek_table_for(const QString& path, Qt::CaseSensitivity suffix_case)
{
    return companion(path, suffix_case, true);
}

QString RecordingName::data_file_for(const QString& path, Qt::CaseSensitivity suffix_case)
{
    return companion(path, suffix_case, false);
}

QString RecordingName::audio_data_for(const QString& path)
{
    Kind kind;
    const QString base = base_of(path, Qt::CaseSensitive, &kind);
    // Unlike is_playable, this matches the suffix with its exact letter case.
    return kind == Kind::None ? QString() : base + suffix(Kind::Audio);
}

bool RecordingName::is_playable(const QFileInfo& file)
{
    const QString path = file.absoluteFilePath();
    const QString table = seek_table_for(path, Qt::CaseInsensitive);
    const QString data_path = data_file_for(path, Qt::CaseInsensitive);
    // Both helpers return empty together for a path that is not a recording, so checking the table
    // alone is enough.
    if (table.isEmpty())
        return false;
    // A listing's entry already knows its own size.
    const QFileInfo data = data_path == path ? file : QFileInfo(data_path);
    const QFileInfo seek = table == path ? file : QFileInfo(table);
    // Each of the two files must exist and hold at least one byte.
    return seek.exists() && seek.size() > 0 && data.exists() && data.size() > 0;
}

RecordingName::Picture RecordingName::preview(const QString& file_name)
{
    Picture picture;
    // match() is not anchored, so text before or after the pattern (such as "-thumb") still
    // matches.
    const QRegularExpressionMatch match = preview_pattern().match(file_name_of(file_name));
    if (!match.hasMatch())
        return picture;
    picture.valid = true;
    picture.camera = match.captured(1);
    picture.day = match.captured(2);
    picture.time = match.captured(3);
    return picture;
}

RecordingName::Picture RecordingName::alarm(const QString& file_name)
{
    Picture picture;
    const QRegularExpressionMatch match = alarm_pattern().match(file_name_of(file_name));
    if (!match.hasMatch())
        return picture;
    const QString moment = match.captured(3);
    picture.valid = true;
    picture.camera = match.captured(1);
    picture.alarm = match.captured(2);
    // Group 3 is always eight digits, "_" and six digits, so left(8) and right(6) split it
    // exactly.
    picture.day = moment.left(8);
    picture.time = moment.right(6);
    return picture;
}

bool RecordingName::is_preview_name(const QString& file_name)
{
    return file_name.endsWith(QLatin1String("_preview.jpg"), Qt::CaseInsensitive) ||
           file_name.endsWith(QLatin1String("_videopreview.jpg"), Qt::CaseInsensitive);
}

const QRegularExpression& RecordingName::recording_pattern()
{
    // Camera digits may be of any count, but day and time are fixed at eight and six digits.
    static const QRegularExpression pattern(QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})\\.zrvideo"));
    return pattern;
}

const QRegularExpression& RecordingName::preview_pattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(\\d+)_([0-9]{8})_([0-9]{6})_(?:video)?preview\\.jpg"));
    return pattern;
}

const QRegularExpression& RecordingName::alarm_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)_(\\d+)_(\\d{8}_\\d{6})"));
    return pattern;
}
