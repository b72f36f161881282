/*
 * Reads the sample generator's output without the player's code. Seek tables are split on colons,
 * file lists are gathered recursively and sorted, AES-256-CBC files are deciphered by running
 * openssl, old scrambled lines are decoded by alphabet mapping, reversal and Base64, and video
 * streams are measured by running ffprobe. The key, IV and alphabet constants are the defaults for
 * the decipher and unscramble helpers; tests pass other values when settings change them. Outside
 * tools go through zrtest::run, so a tool that is missing or fails yields empty or default results
 * rather than stopping the test.
 */
#pragma once

// Readers of the sample generator's files for its tests, written from the formats by
// hand so that the checks do not lean on the player's own readers.

#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <numeric>

namespace samplecheck {

// openssl_decipher uses only the first 32 characters of this text and the first 16 of the IV text,
// each as raw Latin-1 bytes.
inline const QString kKeyText =
    QStringLiteral("2d5fd8a1d9576bd3c7ef0b5b45abd2c9bfee18427fee0e1cea210849b0ac246e");
inline const QString kIvText = QStringLiteral("114941e62739bb4bd8c7441e4ec2fe62");
// The alphabet and kStandard line up by position: the character at index i of the alphabet maps
// back to kStandard's index i. Both hold 62 characters, so '+', '/' and '=' appear in neither.
inline const QString kAlphabet =
    QStringLiteral("3AW7GZCoRt5abnxihFwz4q2NXcJUgPeY1QsOIS6MlLkfEj0p9vyrTDmHdB8VKu");
inline const QString kStandard =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

// One parsed line of a .zrseek or .zraudioseek table; a field that the line lacks keeps its
// default.
struct SeekLine
{
    QString stamp;
    QString stream;
    QString codec;
    bool key = false;
    int size = 0;
    // Set when the stamp parses as yyyyMMddHHmmsszzz; sizes_of counts only lines where it holds.
    bool valid_date = false;
};

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, which callers cannot tell from an empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QList<SeekLine> read_seek(const QString& path)
{
    QList<SeekLine> out;
    const QList<QByteArray> lines = read_all(path).split('\n');
    // Audio tables carry the size in the fourth field and no key flag; video tables carry the key
    // flag in the fifth field and the size in the sixth. A video line whose fifth field is "1" and
    // sixth "5120" gives key true and size 5120.
    const bool audio = path.endsWith(QLatin1String(".zraudioseek"));
    for (const QByteArray& raw : lines) {
        // trimmed() drops a trailing '\r', so CRLF tables parse like LF ones, and the empty piece
        // after the final newline is skipped.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList t = line.split(QLatin1Char(':'));
        SeekLine s;
        // value() gives an empty string for a missing field, so a short line yields empty text and
        // size 0 rather than an error.
        s.stamp = t.value(0);
        // A stamp that QDateTime rejects, such as an impossible date, only marks the line; the
        // line is still returned.
        s.valid_date = QDateTime::fromString(s.stamp, QStringLiteral("yyyyMMddHHmmsszzz")).isValid();
        s.stream = t.value(1);
        s.codec = t.value(2);
        s.key = !audio && t.value(4) == QLatin1String("1");
        s.size = t.value(audio ? 3 : 5).toInt();
        out.append(s);
    }
    return out;
}

inline QStringList files_under(const QString& dir, const QString& pattern)
{
    QStringList out;
    // The pattern is matched against file names in every subdirectory; sorting gives a stable
    // order whatever order the iterator walks in.
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

inline QString day_of(const QString& folder)
{
    const QStringList days = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Takes the first subdirectory by name, or an empty string when there is none; callers then
    // build paths from an empty day.
    return days.isEmpty() ? QString() : folder + QLatin1Char('/') + days.first();
}

inline QByteArray openssl_decipher(const QString& path, const QString& key_text = kKeyText,
                                   const QString& iv_text = kIvText)
{
    // openssl's -K and -iv expect hex, so the leading key and IV characters are hex-encoded as
    // bytes: a 64-character key text gives a 32-byte key made from its first half only.
    const auto r = zrtest::run(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
         QString::fromLatin1(key_text.left(32).toLatin1().toHex()), QStringLiteral("-iv"),
         QString::fromLatin1(iv_text.left(16).toLatin1().toHex()), QStringLiteral("-in"), path});
    // Any non-zero exit gives an empty array, which lets a test show that a file does not open
    // with the default key.
    return r.exit_code == 0 ? r.out : QByteArray();
}

// Old scrambled line: the payload between the first and second "_", mapped back through
// the alphabet (characters outside it kept), reversed, Base64, UTF-8.
inline QString unscramble_line(const QString& line, const QString& alphabet = kAlphabet)
{
    // section(…, 1, 1) takes the text between the first and second '_'; a line without '_' gives
    // an empty payload and so an empty result.
    const QString payload = line.section(QLatin1Char('_'), 1, 1).trimmed();
    QString mapped;
    for (const QChar c : payload) {
        const int i = alphabet.indexOf(c);
        mapped += i >= 0 ? kStandard.at(i) : c;
    }
    // Reversal comes after the mapping, so the mapped string read backwards is the Base64 text.
    std::reverse(mapped.begin(), mapped.end());
    return QString::fromUtf8(QByteArray::fromBase64(mapped.toLatin1()));
}

inline QString field(const QString& decoded, const QString& name)
{
    // The decoded text is '|'-separated name=value pieces; the first match wins, and the '=' keeps
    // "name" from matching "names=". With "id=1|name=Cam", "name" gives "Cam"; a missing name
    // gives an empty string.
    for (const QString& piece : decoded.split(QLatin1Char('|')))
        if (piece.startsWith(name + QLatin1Char('=')))
            return piece.mid(name.size() + 1);
    return {};
}

struct Probe
{
    QString codec;
    int width = 0;
    // -1 marks a probe that failed or printed fewer than three fields, which tests can tell apart
    // from a stream of zero frames.
    int frames = -1;
    QList<int> packet_sizes;
};

inline Probe ffprobe(const QString& path, const QString& format)
{
    Probe p;
    const auto info = zrtest::run(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                   format, QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=codec_name,width,nb_read_frames"),
                                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // With csv=p=0, ffprobe prints codec_name,width,nb_read_frames on one line; -count_frames
    // makes it decode the stream to fill in the last value.
    const QStringList parts = QString::fromUtf8(info.out).trimmed().split(QLatin1Char(','));
    if (info.exit_code != 0 || parts.size() < 3)
        return p;
    p.codec = parts.at(0);
    p.width = parts.at(1).toInt();
    p.frames = parts.at(2).toInt();
    // A second run prints one packet size per line in stream order, so tests compare the list with
    // a seek table's sizes element by element.
    const auto pk = zrtest::run(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), format,
                                 QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    for (const QByteArray& line : pk.out.split('\n'))
        if (!line.trimmed().isEmpty())
            p.packet_sizes << line.trimmed().toInt();
    return p;
}

inline QList<int> sizes_of(const QList<SeekLine>& lines, const QString& stream = QString())
{
    QList<int> out;
    for (const SeekLine& l : lines)
        if (l.valid_date && (stream.isEmpty() || l.stream == stream))
            out << l.size;
    return out;
}

inline qint64 sum(const QList<int>& v)
{
    // The total is kept in qint64, so many large sizes cannot overflow an int.
    return std::accumulate(v.begin(), v.end(), qint64(0));
}

inline QStringList all_files(const QString& root)
{
    QStringList out;
    // Hidden files are included, and the paths are relative to root and sorted, so two trees can
    // be compared as plain lists.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Files a day's hash list names: all but the day list, the hash list, the day index and
// its cache, and hidden entries.
inline QStringList counted_files(const QString& day)
{
    QStringList out;
    QDirIterator it(day, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        // These names are the day list, the hash list, the day index and its cache, which the hash
        // list does not cover.
        if (name == QLatin1String("index.zrnfo") || name == QLatin1String("hash.json") ||
            name == QLatin1String("zrvideoindex.json") || name.startsWith(QLatin1String("zrindex_cache")) ||
            QDir(day).relativeFilePath(path).contains(QLatin1String("/.")) ||
            name.startsWith(QLatin1Char('.')))
            continue;
        // Relative and sorted, so the list compares directly with the sorted "path" values of the
        // hash list.
        out << QDir(day).relativeFilePath(path);
    }
    out.sort();
    return out;
}

} // namespace samplecheck
