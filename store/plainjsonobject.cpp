/*
 * Checks that the input is exactly one JSON object, with optional whitespace around it, and
 * captures the values of the top-level keys listed in members: a string into text, or an array's
 * items into items for an array member. Only a narrow subset passes: ASCII strings with simple
 * escapes, true, false and null, no numbers, and nesting up to kMaxDepth. Anything else fails,
 * including repeated or escaped top-level keys, and is left to a full parser. A cursor p moves
 * towards end, and each helper advances it past what it accepted.
 */
#include "plainjsonobject.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

bool PlainJsonObject::read()
{
    skipSpace();
    if (!object(0))
        return false;
    skipSpace();
    // Bytes left after the object make the whole read fail.
    return p == end;
}

void PlainJsonObject::skipSpace()
{
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

bool PlainJsonObject::take(char c)
{
    if (p == end || *p != c)
        return false;
    ++p;
    return true;
}

void PlainJsonObject::skipPlain()
{
#ifdef __SSE2__
    // Tests 16 bytes at a time; each mask bit marks a byte that ends the run of plain characters.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A signed compare below 0x20 also catches every byte from 0x80 up.
        const __m128i special = _mm_or_si128(
            _mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            // The lowest set bit is the first special byte: mask 0b1000 moves p three bytes
            // further.
            p += __builtin_ctz(unsigned(mask));
            return;
        }
        p += 16;
    }
#endif
    // The last bytes before end, and builds without SSE2, go through this loop with the same stop
    // set.
    while (p != end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            return;
        ++p;
    }
}

bool PlainJsonObject::string(QByteArrayView* raw, bool* escaped)
{
    // Entered with p just past the opening quote; raw excludes both quotes and keeps escapes
    // undecoded.
    const char* start = p;
    *escaped = false;
    while (p != end) {
        skipPlain();
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            *raw = QByteArrayView(start, p - start);
            ++p;
            return true;
        }
        // Control characters and non-ASCII bytes fail, which lets decoded() read the text as
        // Latin-1.
        if (c < 0x20 || c >= 0x80)
            return false;
        // c is a backslash. \u escapes (surrogates) are left to the full parser.
        *escaped = true;
        // strchr also matches the string's terminating NUL, hence the separate '\0' test.
        if (++p == end || *p == '\0' || !strchr("\"\\/bfnrt", *p))
            return false;
        ++p;
    }
    return false;
}

QString PlainJsonObject::decoded(QByteArrayView raw, bool escaped)
{
    // Every byte here is below 0x80, so Latin-1 gives the exact text.
    if (!escaped)
        return QString::fromLatin1(raw);
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\') {
            // string() has already checked that every backslash is followed by a valid letter, so
            // raw[++i] stays in range.
            switch (raw[++i]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            default: // '"', '\\' or '/'
                c = raw[i];
                break;
            }
        }
        out.append(c);
    }
    return QString::fromLatin1(out);
}

bool PlainJsonObject::literal(const char* word)
{
    const size_t n = strlen(word);
    if (size_t(end - p) < n || memcmp(p, word, n) != 0)
        return false;
    p += n;
    return true;
}

bool PlainJsonObject::value(int depth, QString* text, QStringList* items)
{
    if (p == end)
        return false;
    switch (*p) {
    case '"': {
        ++p;
        QByteArrayView raw;
        bool escaped = false;
        if (!string(&raw, &escaped))
            return false;
        if (text)
            *text = decoded(raw, escaped);
        return true;
    }
    case '{':
        return object(depth + 1);
    case '[':
        return array(depth + 1, items);
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        // The index holds no numbers; range rules of a number are left to
        // the full parser.
        return false;
    }
}

bool PlainJsonObject::array(int depth, QStringList* items)
{
    if (depth > kMaxDepth || !take('['))
        return false;
    skipSpace();
    if (take(']'))
        return true;
    for (;;) {
        skipSpace();
        QString text;
        // Items are gathered as text; an item that is not a string still appends an empty string.
        if (!value(depth, items ? &text : nullptr))
            return false;
        if (items)
            items->append(text);
        skipSpace();
        if (take(']'))
            return true;
        if (!take(','))
            return false;
    }
}

bool PlainJsonObject::object(int depth)
{
    if (depth > kMaxDepth || !take('{'))
        return false;
    skipSpace();
    if (take('}'))
        return true;
    for (;;) {
        skipSpace();
        QByteArrayView name;
        bool escaped = false;
        if (!take('"') || !string(&name, &escaped))
            return false;
        // An escape could spell a wanted key in another way.
        if (depth == 0 && escaped)
            return false;
        skipSpace();
        if (!take(':'))
            return false;
        skipSpace();
        Member* member = nullptr;
        // Only top-level keys are matched; keys in nested objects are checked for syntax only.
        for (int i = 0; depth == 0 && i < count; ++i) {
            if (name == QByteArrayView(members[i].name.data(), members[i].name.size()))
                member = &members[i];
        }
        if (!member) {
            if (!value(depth))
                return false;
        } else {
            // Which of two equal keys wins is left to the full parser.
            if (++member->hits > 1)
                return false;
            // An array member keeps items only when its value is an array, and any other value is
            // parsed and dropped; any other member keeps a string value in text.
            const bool ok = member->array && p != end && *p == '['
                                ? value(depth, nullptr, &member->items)
                                : value(depth, member->array ? nullptr : &member->text);
            if (!ok)
                return false;
        }
        skipSpace();
        if (take('}'))
            return true;
        if (!take(','))
            return false;
    }
}
