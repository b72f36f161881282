/*
 * Builds and rewrites the recorder's request texts and reads the values found in its replies and
 * part headers. The query helpers find a word only where it begins a query word, after '?' or '&',
 * and the values they insert are percent-encoded. The header helpers are plain string tests, while
 * frame_time reads its fixed-width digits by hand. RestartBackoff is the one piece with state: a
 * single attempt counter that each call to next_delay_ms reads and advances.
 */
#include "zrstreamprotocol.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace zrstream {

namespace {

// QUrl::toPercentEncoding escapes every byte outside the unreserved set, so an '&', '=' or blank
// inside a value stays part of that value.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Position of "name=" as a query word (after '?' or '&'), or -1.
qsizetype query_word(const QString& text, QLatin1String name)
{
    // In "x?mykey=1&key=2", the search for "key=" first finds the copy inside "mykey=", which 'y'
    // precedes, so it is skipped. The next match follows '&' and is returned. A match at position
    // 0 is never taken.
    qsizetype from = 0;
    while ((from = text.indexOf(name, from)) >= 0) {
        if (from > 0 && (text.at(from - 1) == QLatin1Char('?') || text.at(from - 1) == QLatin1Char('&')))
            return from;
        from += name.size();
    }
    return -1;
}

int digits(const QChar* p, int count)
{
    // Reads count characters as a decimal number, so "07" gives 7, while any non-digit, as in
    // "7a", gives -1.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = p[i].unicode() - '0';
        if (d < 0 || d > 9)
            return -1;
        value = value * 10 + d;
    }
    return value;
}

} // namespace

QByteArray stream_url(const QString& scheme, const QString& host, const QString& port, const QString& request)
{
    return scheme.toLatin1() + "://" + host.toLatin1() + ':' + port.toLatin1() + request.toUtf8();
}

QString playback_request(const QString& key, int id, const QString& resolution, const QString& start_time,
                         const QString& end_time)
{
    // Words are appended in a fixed order, and the three closing words are added whatever was left
    // out before them.
    QString request = QStringLiteral("/cgi-bin/playback?");
    if (!key.isEmpty())
        request += QStringLiteral("key=") + encoded(key);
    if (id >= 0)
        request += QStringLiteral("&id=") + QString::number(id);
    if (!resolution.isEmpty())
        request += QStringLiteral("&resolution=") + encoded(resolution);
    if (!start_time.isEmpty())
        request += QStringLiteral("&starttime=") + encoded(start_time);
    if (!end_time.isEmpty())
        request += QStringLiteral("&endtime=") + encoded(end_time);
    return request + QStringLiteral("&zrmultipart=1&fps=0&nofpsctrl=1");
}

QString with_start_time(const QString& request, const QString& start_time)
{
    if (!request.contains(QLatin1String("playback")))
        return request;
    const QLatin1String word("starttime=");
    const qsizetype at = query_word(request, word);
    if (at < 0)
        return request;
    // The value runs from just after "starttime=" up to the next '&' or the end of the text, so
    // "?starttime=A&endtime=B" with C becomes "?starttime=C&endtime=B".
    const qsizetype value = at + word.size();
    qsizetype end = request.indexOf(QLatin1Char('&'), value);
    if (end < 0)
        end = request.size();
    QString out = request;
    out.replace(value, end - value, encoded(start_time));
    return out;
}

bool asks_only_object_frames(const QString& request)
{
    return request.contains(QLatin1String("onlyobjframes=1"));
}

QString access_key(const QString& request)
{
    const QLatin1String word("key=");
    const qsizetype at = query_word(request, word);
    if (at < 0)
        return QString();
    const qsizetype value = at + word.size();
    const qsizetype end = request.indexOf(QLatin1Char('&'), value);
    // A length of -1 makes mid take the rest of the text when the key is the last word. The value
    // comes back still percent-encoded.
    return request.mid(value, end < 0 ? -1 : end - value);
}

QString without_multipart_word(const QString& input)
{
    QString out = input;
    // Every occurrence of the exact word is removed, its leading '&' included.
    out.remove(QStringLiteral("&zrmultipart=1"));
    return out;
}

bool is_server_text_reply(const std::string& response_headers)
{
    // Each Content-Type line overwrites the result, so only the last one decides. With no
    // Content-Type line the result is false.
    bool text = false;
    const QString all = QString::fromLatin1(response_headers.data(), qsizetype(response_headers.size()));
    for (const QString& line : all.split(QStringLiteral("\r\n"))) {
        if (!line.contains(QLatin1String("Content-Type:"), Qt::CaseInsensitive))
            continue;
        text = line.contains(QLatin1String("text/html"), Qt::CaseInsensitive) ||
               line.contains(QLatin1String("text/plain"), Qt::CaseInsensitive);
    }
    return text;
}

QString codec_name(QString text)
{
    text.replace(QLatin1String(".264"), QLatin1String("264"));
    text.replace(QLatin1String(".265"), QLatin1String("265"));
    return text;
}

QString codec_from_content_type(QString value)
{
    value.remove(QLatin1String("frame/"));
    return value;
}

FrameTime frame_time(const QString& timestamp)
{
    // Read by hand: this runs for every part, and the text is always 17 digits.
    FrameTime out;
    // Any other length returns the default: empty text and ms -1.
    if (timestamp.size() != 17)
        return out;
    const QChar* p = timestamp.constData();
    const int year = digits(p, 4), month = digits(p + 4, 2), day = digits(p + 6, 2);
    const int hour = digits(p + 8, 2), minute = digits(p + 10, 2), second = digits(p + 12, 2);
    const int milli = digits(p + 14, 3);
    const QDate date(year, month, day);
    // A bad millisecond field is passed to QTime as 0 only so that it can be built. The check
    // below still rejects it through milli.
    const QTime time(hour, minute, second, milli < 0 ? 0 : milli);
    if (!date.isValid() || !time.isValid() || milli < 0)
        return out;
    const QDateTime instant(date, time, Qt::UTC);
    out.ms = instant.toMSecsSinceEpoch();
    out.text = instant.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return out;
}

QString timestamp_from_datetime(const QString& datetime)
{
    QDateTime instant = QDateTime::fromString(datetime, Qt::ISODateWithMs);
    if (!instant.isValid())
        instant = QDateTime::fromString(datetime, Qt::ISODate);
    if (!instant.isValid())
        return QString();
    return instant.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

bool is_pause_part(int content_length, const QString& framesize, const QString& frametag)
{
    return content_length == 1 && framesize == QLatin1String("null") && frametag.isEmpty();
}

bool has_frame_rate(const QString& fps)
{
    return !fps.isEmpty() && fps != QLatin1String(" 0.00");
}

QString shown_tag(const QString& tag)
{
    return tag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : tag;
}

int RestartBackoff::next_delay_ms(bool connected, qint64 lived_ms, bool server_text_reply)
{
    // Starting from zero attempts, successive failures give 0, 500, 1000, 2000, 4000, then 5000
    // ms, because 500 << 4 = 8000 is capped. A text reply returns 3000 but still counts as an
    // attempt.
    if (connected && lived_ms >= 5000)
        m_attempts = 0;
    const int before = m_attempts++;
    if (server_text_reply)
        return 3000;
    if (before <= 0)
        return 0;
    // 500 doubled per attempt up to the 5 s cap; the shift stays small.
    return std::min(5000, 500 << std::min(before - 1, 4));
}

int next_frame_number(int number)
{
    // 999999 is followed by 0, not by 1.
    return number + 1 > 999999 ? 0 : number + 1;
}

} // namespace zrstream
