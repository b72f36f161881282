#pragma once

// A day's hash list "hash.json": the file cipher's form of a JSON array whose
// elements name the day's files with their SHA-256 digests. Every reader of the
// list goes through here.
//
// A large day lists some 20,000 files in megabytes of text. A JSON document
// of that, and a string per field read back out of it, cost as much time as
// hashing all the files, so the usual shape of the list (an array of objects of
// plain ASCII strings) is read straight from the text. Anything else is read
// through QJsonDocument, so what the list accepts, refuses and yields stays
// exactly what a JSON document of it gives.

#include "largebuffer.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <deque>
#include <vector>

class HashList
{
public:
    // One element of the list; object is false for anything but an object, and a
    // field that is missing or not a string reads as empty. The fields point into the
    // list's own storage: an entry is valid while its list lives and is not read again.
    struct Entry
    {
        bool object = false;
        QAnyStringView file;
        QAnyStringView absolute; // "absolutepath"
        QAnyStringView path;
        QAnyStringView sha; // "sha256"
    };

    HashList() = default;
    HashList(HashList&&) = default;
    HashList& operator=(HashList&&) = default;
    HashList(const HashList&) = delete;
    HashList& operator=(const HashList&) = delete;

    // Deciphers and parses the list at path. False when it cannot be read or
    // deciphered, or holds an empty text (Encrypt logs why); a document that is
    // not an array reads as no entries.
    // quiet: nothing logged, for a read made ahead of its turn and made again in its
    // turn when it fails.
    bool read(const QString& path, bool quiet = false);

    // False when the text is not JSON. The entries of the array, none for another
    // document. The text is copied.
    bool parse(QByteArrayView text);
    // The same through a QJsonDocument alone: parse() gives exactly its answer.
    bool parseAsDocument(QByteArrayView text);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const Entry& operator[](std::size_t i) const { return m_entries[i]; }
    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

private:
    class PlainShapeReader;
    // The deciphered text, wiped before its memory goes back.
    class PlainText
    {
    public:
        PlainText() = default;
        ~PlainText() { wipe(); }
        PlainText(PlainText&& other) noexcept = default;
        PlainText& operator=(PlainText&& other) noexcept
        {
            wipe();
            buffer = std::move(other.buffer);
            return *this;
        }
        LargeBuffer buffer;

    private:
        void wipe();
    };

    void clear();
    // parse() on a text that lives as long as the list.
    bool parseKept(QByteArrayView text);

    // A large day's list holds some 20,000 entries of four strings: a string each would
    // be 80,000 allocations in fresh memory, as dear to touch as hashing all the files.
    // The fields of the usual shape are read where they lie in the deciphered text,
    // which the list keeps; only the others are kept apart.
    PlainText m_text;
    std::deque<QByteArray> m_unescaped;
    std::deque<QString> m_strings; // read through a JSON document
    std::vector<Entry, LargeAllocator<Entry>> m_entries;
};
