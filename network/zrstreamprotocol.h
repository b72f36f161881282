#pragma once

// The recorder stream's rules that are not byte cutting: how a request is built and
// rewritten, what a reply's headers say, and what a part's header values mean. Pure
// functions, shared by the stream parser, the remux and the callers that build
// playback requests.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

namespace zrstream {

// scheme://host:port + request, the host as Latin-1; the request (path and query)
// is the caller's text and is taken as it stands.
QByteArray stream_url(const QString& scheme, const QString& host, const QString& port,
                      const QString& request);

// The recorder's playback request for one camera between two "yyyyMMddHHmmss" times.
// Empty texts and a negative id are left out; every value is percent-encoded, so a
// key or a resolution cannot add words of its own to the query.
QString playback_request(const QString& key, int id, const QString& resolution, const QString& start_time,
                         const QString& end_time);

// A playback request restarted from another time: the starttime value replaced
// (percent-encoded). Other requests come back unchanged.
QString with_start_time(const QString& request, const QString& start_time);

bool asks_only_object_frames(const QString& request);

// The value of the access key in a request, as it stands in the text (for masking).
QString access_key(const QString& request);

// The remux's input without the multipart word, which only the stream service knows.
QString without_multipart_word(const QString& input);

// A reply whose last Content-Type line names text/html or text/plain carries the
// recorder's error text instead of parts, whatever its status code.
bool is_server_text_reply(const std::string& response_headers);

// Codec texts: "h.264" and "h.265" as the decoder names them; "frame/" removed
// from a part's Content-Type wherever it stands.
QString codec_name(QString text);
QString codec_from_content_type(QString value);

// A part's time: the Timestamp value "yyyyMMddHHmmsszzz" read as UTC.
struct FrameTime
{
    QString text;   // "yyyy-MM-dd HH:mm:ss.zzz", empty when the value is not a time
    qint64 ms = -1; // since the epoch, -1 when the value is not a time
};
FrameTime frame_time(const QString& timestamp);

// A Datetime value (ISO 8601, with or without milliseconds, local time when it
// names no offset) as a Timestamp value in UTC; empty when it is not a time.
QString timestamp_from_datetime(const QString& datetime);

// A part that carries no picture but says the recorder paused: one body byte,
// Framesize "null" and no tag of its own.
bool is_pause_part(int content_length, const QString& framesize, const QString& frametag);

// An Fps value that gives no rate: missing, empty, or the recorder's " 0.00".
bool has_frame_rate(const QString& fps);

// The tag as a viewer shows it.
QString shown_tag(const QString& tag);

// Delays between the requests of a stream that keeps failing: none for the first
// failure, then 500 ms doubling up to 5 s; a text reply from the recorder waits
// 3 s (it answered, and asks for patience). A request that got a part and lived
// 5 s or more starts the series again.
class RestartBackoff
{
public:
    int next_delay_ms(bool connected, qint64 lived_ms, bool server_text_reply);
    int attempts() const { return m_attempts; }

private:
    int m_attempts = 0;
};

// Frame numbers run 1 .. 999999, then 0, 1, ...
int next_frame_number(int number);

} // namespace zrstream
