/*
 * Builds a HashList's entries from deciphered text in two ways. parse() and read() first hand the
 * text to m_text, then parseKept tries PlainShapeReader, whose fields view that kept text, or
 * m_unescaped for strings with escapes. When it declines, parseAsDocument reads the same text
 * through QJsonDocument and keeps each field as a QString in m_strings. clear() empties all three
 * stores.
 */
#include "hashlist.h"

#include "encrypt.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLatin1StringView>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

// Reads the plain shape of the list: '[' objects ']' whose keys are printable ASCII
// without escapes and whose values are strings of printable ASCII with the one-letter
// escapes. Whatever lies outside that shape (any other value, \u escapes, bytes
// outside printable ASCII, a key given twice) is left to the JSON document, so
// declining is always safe and accepting never differs from it.
class HashList::PlainShapeReader
{
public:
    PlainShapeReader(QByteArrayView text, HashList& list)
        : m_p(text.data()), m_end(text.data() + text.size()), m_list(list)
    {
    }

    // False: declined, entries undefined.
    bool read()
    {
        auto& entries = m_list.m_entries;
        skipSpace();
        if (!take('['))
            return false;
        skipSpace();
        // Reserved once, before the first entry, from the braces left between here and the end.
        reserveFor(entries);
        if (!take(']')) {
            for (;;) {
                HashList::Entry entry;
                if (!readObject(entry))
                    return false;
                entries.push_back(std::move(entry));
                skipSpace();
                if (take(']'))
                    break;
                if (!take(','))
                    return false;
                skipSpace();
            }
        }
        skipSpace();
        // Anything after the closing bracket declines, leaving the verdict on the text to the JSON
        // document.
        return m_p == m_end;
    }

private:
    // A day's list holds some 20,000 entries: growing the vector step by step copies them
    // into fresh memory each time, and a page touched for the first time is dear. Each
    // object opens with a '{'; a usual entry takes some 250 bytes, so a count far above
    // size / 32 comes from braces inside strings, and the vector then grows as it needs.
    void reserveFor(std::vector<Entry, LargeAllocator<Entry>>& entries) const
    {
        std::size_t braces = 0;
        for (const char* p = m_p; (p = static_cast<const char*>(std::memchr(p, '{', std::size_t(m_end - p))));
             ++p)
            ++braces;
        // A 5,000,000-byte list of 20,000 objects reserves min(20000, 156251) = 20,000; 320 bytes
        // holding 100 braces inside strings reserve only min(100, 11) = 11.
        entries.reserve(std::min(braces, std::size_t(m_end - m_p) / 32 + 1));
    }

    bool take(char c)
    {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    static bool printable(char c) { return c >= 0x20 && c < 0x7f; }

    bool readObject(HashList::Entry& entry)
    {
        if (!take('{'))
            return false;
        entry.object = true;
        // One bit per known key; an unknown key gets bit 0, so its value is only checked and a
        // repeat of it is not declined.
        unsigned seen = 0;
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            if (!take('"'))
                return false;
            const char* key = m_p;
            while (m_p < m_end && *m_p != '"') {
                if (*m_p == '\\' || !printable(*m_p))
                    return false;
                ++m_p;
            }
            if (!take('"'))
                return false;
            // The key runs up to the closing quote, which take() has just passed.
            const QLatin1StringView name(key, m_p - 1 - key);
            QAnyStringView* field = nullptr;
            unsigned bit = 0;
            if (name == QLatin1StringView("file"))
                field = &entry.file, bit = 1;
            else if (name == QLatin1StringView("absolutepath"))
                field = &entry.absolute, bit = 2;
            else if (name == QLatin1StringView("path"))
                field = &entry.path, bit = 4;
            else if (name == QLatin1StringView("sha256"))
                field = &entry.sha, bit = 8;
            if (seen & bit)
                return false;
            seen |= bit;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            // field stays null for an unknown key, so readString checks the value without storing
            // it.
            if (!readString(field))
                return false;
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
            skipSpace();
        }
    }

    // out null: the value is only checked.
    bool readString(QAnyStringView* out)
    {
        if (!take('"'))
            return false;
        const char* start = m_p;
        bool escaped = false;
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\') {
                escaped = true;
                if (++m_p == m_end || !unescape(*m_p))
                    return false;
            } else if (!printable(*m_p)) {
                return false;
            }
            ++m_p;
        }
        if (!take('"'))
            return false;
        if (!out)
            return true;
        const qsizetype size = m_p - 1 - start;
        if (!escaped) {
            *out = QLatin1StringView(start, size);
            return true;
        }
        QByteArray unescaped;
        unescaped.reserve(size);
        for (const char* c = start; c < m_p - 1; ++c) {
            if (*c == '\\')
                ++c, unescaped.append(unescape(*c));
            else
                unescaped.append(*c);
        }
        // A deque keeps its earlier elements in place as it grows, so views taken from them stay
        // valid.
        const QByteArray& kept = m_list.m_unescaped.emplace_back(std::move(unescaped));
        *out = QLatin1StringView(kept.constData(), kept.size());
        return true;
    }

    // The character a one-letter escape stands for; 0 for \u and anything unknown.
    static char unescape(char c)
    {
        switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
        }
    }

    const char* m_p;
    const char* m_end;
    HashList& m_list;
};

void HashList::PlainText::wipe()
{
    // Overwrites the deciphered text before the buffer lets its memory go; a buffer never
    // allocated has nothing to wipe.
    if (buffer.data())
        OPENSSL_cleanse(buffer.data(), buffer.size());
}

void HashList::clear()
{
    m_entries.clear();
    m_unescaped.clear();
    m_strings.clear();
}

bool HashList::parseAsDocument(QByteArrayView text)
{
    clear();
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    // Not JSON: false, with the entries already cleared.
    if (error.error != QJsonParseError::NoError)
        return false;
    // A document that is an object, not an array, gives an empty array here, so no entries and
    // true.
    const QJsonArray list = document.array();
    const auto keep = [this](const QJsonObject& object, QLatin1StringView key) {
        // A missing or non-string value turns into an empty QString; m_strings, a deque, keeps
        // each one where the view points.
        const QString& value = m_strings.emplace_back(object.value(key).toString());
        return QAnyStringView(QStringView(value));
    };
    m_entries.reserve(std::size_t(list.size()));
    for (const QJsonValue& value : list) {
        Entry entry;
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            entry.object = true;
            entry.file = keep(object, QLatin1StringView("file"));
            entry.absolute = keep(object, QLatin1StringView("absolutepath"));
            entry.path = keep(object, QLatin1StringView("path"));
            entry.sha = keep(object, QLatin1StringView("sha256"));
        }
        // Non-objects still take their place with object false, so entry i is element i of the
        // array.
        m_entries.push_back(entry);
    }
    return true;
}

bool HashList::parseKept(QByteArrayView text)
{
    clear();
    // parseAsDocument clears again, discarding whatever the declined plain read pushed.
    if (PlainShapeReader(text, *this).read())
        return true;
    return parseAsDocument(text);
}

bool HashList::parse(QByteArrayView text)
{
    PlainText copy;
    // The entries will view this copy, not the caller's text, so they outlive it; an empty text
    // copies nothing.
    copy.buffer = LargeBuffer(std::size_t(text.size()));
    if (!text.isEmpty())
        std::memcpy(copy.buffer.data(), text.data(), std::size_t(text.size()));
    // Moving into m_text wipes the previous text first; parseKept then clears the entries that
    // pointed into it.
    m_text = std::move(copy);
    return parseKept(QByteArrayView(m_text.buffer.data(), text.size()));
}

bool HashList::read(const QString& path, bool quiet)
{
    clear();
    PlainText kept;
    // The deciphered text is parsed where it lies in kept.buffer, which then becomes m_text, so
    // the entries' views into it are kept.
    const qsizetype size = Encrypt().decrypt_file_kept(
        QFile::encodeName(path).constData(), [this](QByteArrayView plain) { return parseKept(plain); },
        &kept.buffer, quiet);
    if (size <= 0) {
        clear();
        return false;
    }
    m_text = std::move(kept);
    return true;
}
