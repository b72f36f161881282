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

#include <QByteArrayView>
#include <QString>

#include <vector>

class HashList
{
public:
    // One element of the list; object is false for anything but an object, and a
    // field that is missing or not a string reads as empty.
    struct Entry
    {
        bool object = false;
        QString file;
        QString absolute; // "absolutepath"
        QString path;
        QString sha; // "sha256"
    };

    // Deciphers and parses the list at path. False when it cannot be read or
    // deciphered, or holds an empty text (Encrypt logs why); a document that is
    // not an array reads as no entries.
    // quiet: nothing logged, for a read made ahead of its turn and made again in its
    // turn when it fails.
    static bool read(const QString& path, std::vector<Entry>* entries, bool quiet = false);

    // False when the text is not JSON. The entries of the array, none for another
    // document.
    static bool parse(QByteArrayView text, std::vector<Entry>* entries);
    // The same through a QJsonDocument alone: parse() gives exactly its answer.
    static bool parseAsDocument(QByteArrayView text, std::vector<Entry>* entries);
};
