#pragma once

#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringList>

// Reads chosen top-level members of a JSON object without building the
// document: the day index is over a megabyte, its entries are wanted as plain
// strings, and Qt's document costs more than everything else done to open a
// day. The whole text is still checked, so that a damaged index gives nothing.
// Only plain documents are decided here (ASCII, no number, no \u escape, no
// escape in a key, no repeated wanted key); for anything else read() returns
// false and the caller parses the document in full, as before.
class PlainJsonObject
{
public:
    struct Member
    {
        Member(QLatin1String name, bool array = false) : name(name), array(array) {}

        QLatin1String name;
        bool array;
        // What QJsonValue::toString() or toArray() would give: a non-string is
        // an empty text, a non-array an empty list, an element that is not a
        // string an empty string.
        QString text;
        QStringList items;
        int hits = 0;
    };

    PlainJsonObject(QByteArrayView document, Member* members, int count)
        : p(document.begin()), end(document.end()), members(members), count(count)
    {
    }

    // Whether the whole text is one JSON object that this reader decides; the
    // members then hold what the document gives them.
    bool read();

private:
    static constexpr int kMaxDepth = 64;

    void skipSpace();
    bool take(char c);

    // Moves over string bytes that need no look: printable ASCII other than a
    // quote or a backslash. Sixteen at a time where the processor allows, since
    // the index is mostly the text of its paths.
    void skipPlain();

    // A string after its opening quote; raw receives its text between the quotes.
    bool string(QByteArrayView* raw, bool* escaped);

    static QString decoded(QByteArrayView raw, bool escaped);
    bool literal(const char* word);

    // A value; when it is a string, *text receives it (when text is given).
    bool value(int depth, QString* text = nullptr, QStringList* items = nullptr);

    bool array(int depth, QStringList* items);
    bool object(int depth);

    const char* p;
    const char* end;
    Member* members;
    int count;
};
