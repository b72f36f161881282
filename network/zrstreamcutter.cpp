/*
 * Cuts a recorder stream into parts using a three-state machine that is fed one chunk at a time.
 * In Boundary it searches for the boundary text, and the fallback table lets a partial match carry
 * over a chunk edge. In Headers it collects lines and stores the values of known headers into
 * slots. In Body it copies exactly part_size bytes into a buffer that only grows. Each finished
 * part goes to the Listener, and the machine returns to Boundary.
 */
#include "zrstreamcutter.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBoundary[] = "--myboundary";
constexpr int kBoundaryLength = 12;

// Longest proper prefix of the boundary that is also a suffix of its first n+1
// characters, so that after a mismatch the search goes on from there: in
// "---myboundary" the third dash still starts a boundary.
struct Fallback
{
    // table[i] is the fallback length after a mismatch, once i+1 boundary characters have matched.
    int table[kBoundaryLength] = {};
    constexpr Fallback()
    {
        int k = 0;
        // Worked for "--myboundary": i=1 gives table[1]=1 because the second dash repeats the
        // first; i=2 ('m') falls back to 0, and no later character repeats the leading dash, so
        // the rest stay 0.
        for (int i = 1; i < kBoundaryLength; ++i) {
            while (k > 0 && kBoundary[i] != kBoundary[k])
                k = table[k - 1];
            if (kBoundary[i] == kBoundary[k])
                ++k;
            table[i] = k;
        }
    }
};
// Built at compile time by the constexpr constructor, so feed never computes it at run time.
constexpr Fallback kFallback;

} // namespace

ZRStreamCutter::ZRStreamCutter() = default;

ZRStreamCutter::~ZRStreamCutter()
{
    std::free(m_buffer);
}

int ZRStreamCutter::slot_of(const QString& name)
{
    // Built once, on the first call.
    static const QHash<QString, int> names{{QStringLiteral("Content-Length"), ContentLength},
                                           {QStringLiteral("Content-Type"), ContentType},
                                           {QStringLiteral("ZrTextoverlay"), ZrTextoverlay},
                                           {QStringLiteral("ZrDrawoverlay"), ZrDrawoverlay},
                                           {QStringLiteral("Timestamp"), Timestamp},
                                           {QStringLiteral("Frametag"), Frametag},
                                           {QStringLiteral("Framesize"), Framesize},
                                           {QStringLiteral("Fps"), Fps},
                                           {QStringLiteral("Keyframe"), Keyframe},
                                           {QStringLiteral("Objdetected"), Objdetected},
                                           {QStringLiteral("Datetime"), Datetime}};
    return names.value(name, -1);
}

void ZRStreamCutter::reset(bool keep_content_type)
{
    m_state = Boundary;
    m_match = 0;
    m_line.clear();
    m_line_overflow = false;
    m_fill = 0;
    // Clearing the part size means no body is expected until a new Content-Length arrives.
    m_part_size = 0;
    // A pause reset passes false and also drops the Content-Type; a request reset keeps it for the
    // next reply's first part.
    for (int s = 0; s < SlotCount; ++s)
        if (s != ContentType || !keep_content_type)
            m_slots[s].clear();
}

void ZRStreamCutter::release_buffer()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
}

// Returns false only for a Content-Length above kMaxPartBytes. A line without a colon, or with an
// unknown name, is ignored. For example, "Content-Length: 1000" stores "1000" and sets m_part_size
// to 1001.
bool ZRStreamCutter::parse_header_line()
{
    const size_t colon = m_line.find(':');
    if (colon == std::string::npos)
        return true;
    const int slot = slot_of(QString::fromLatin1(m_line.data(), qsizetype(colon)));
    if (slot < 0)
        return true;
    size_t from = colon + 1;
    // Only one leading space is stripped; any further spaces stay in the value.
    if (from < m_line.size() && m_line[from] == ' ')
        ++from;
    m_slots[slot] = QString::fromLatin1(m_line.data() + from, qsizetype(m_line.size() - from));
    if (slot == ContentLength) {
        bool ok = false;
        const long long length = m_slots[slot].toLongLong(&ok);
        if (ok && length > kMaxPartBytes) {
            m_refused_length = length;
            return false;
        }
        // A negative count never starts a body, as if no length had come.
        m_part_size = !ok ? 1 : length < 0 ? 0 : int(length) + 1;
    }
    return true;
}

// The buffer grows to the part size and never shrinks. If realloc fails, the old buffer and
// capacity stay valid and false is returned.
bool ZRStreamCutter::begin_body()
{
    if (size_t(m_part_size) > m_capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(m_buffer, size_t(m_part_size)));
        if (!grown)
            return false;
        m_buffer = grown;
        m_capacity = size_t(m_part_size);
    }
    m_buffer[0] = '\n';
    m_fill = 1;
    return true;
}

ZRStreamCutter::Result ZRStreamCutter::feed(const char* data, size_t size, Listener& listener)
{
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        switch (m_state) {
        case Boundary: {
            // The memchr skip runs only when no partial match is pending. Mid-match, every byte
            // has to be compared.
            if (m_match == 0) {
                // Between parts there is usually little, but a lost part's bytes
                // can be many: skip straight to the next dash.
                p = static_cast<const char*>(std::memchr(p, '-', size_t(end - p)));
                if (!p)
                    return Result::Ok;
            }
            const char c = *p++;
            // With "---m", two dashes reach m_match 2. The third dash fails against 'm' and falls
            // back to table[1]=1, then matches as the second dash, so 'm' continues the match.
            while (m_match > 0 && c != kBoundary[m_match])
                m_match = kFallback.table[m_match - 1];
            if (c == kBoundary[m_match])
                ++m_match;
            if (m_match == kBoundaryLength) {
                m_match = 0;
                m_state = Headers;
                m_line.clear();
                m_line_overflow = false;
                m_part_size = 0;
                // Keyframe and Objdetected describe a single part, so they are cleared at each
                // boundary. Every other slot carries over.
                m_slots[Keyframe].clear();
                m_slots[Objdetected].clear();
            }
            break;
        }
        case Headers: {
            const char c = *p++;
            // Dropping CR lets both CRLF and bare LF end a line.
            if (c == '\r')
                break;
            if (c != '\n') {
                if (m_line.size() < size_t(kMaxHeaderLine))
                    m_line.push_back(c);
                else
                    m_line_overflow = true;
                break;
            }
            if (!m_line.empty()) {
                // An overflowed line is thrown away unparsed.
                const bool parsed = m_line_overflow || parse_header_line();
                m_line.clear();
                m_line_overflow = false;
                if (!parsed)
                    return Result::PartTooLarge;
                break;
            }
            // An empty line with no known length keeps the machine in Headers, so what follows is
            // read as header text.
            if (m_part_size <= 0)
                break;
            if (!begin_body()) {
                // After a skip the body bytes are scanned for the next boundary.
                listener.part_dropped(m_part_size);
                m_state = Boundary;
                m_fill = 0;
                m_part_size = 0;
                break;
            }
            m_state = Body;
            listener.body_starts(m_part_size);
            break;
        }
        case Body: {
            if (!m_buffer || m_part_size <= 0) {
                m_state = Boundary;
                m_fill = 0;
                break;
            }
            // Takes at most what the part still lacks. The rest of the chunk is handled by the
            // loop in Boundary.
            const size_t want = size_t(m_part_size - m_fill);
            const size_t take = std::min(want, size_t(end - p));
            std::memcpy(m_buffer + m_fill, p, take);
            m_fill += int(take);
            p += take;
            if (m_fill == m_part_size) {
                m_state = Boundary;
                m_fill = 0;
                // The buffer is reused for the next part, so the listener has to use or copy the
                // bytes before it returns.
                if (!listener.part(m_buffer, m_part_size))
                    return Result::Stopped;
            }
            break;
        }
        }
    }
    return Result::Ok;
}
