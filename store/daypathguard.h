#pragma once

// Paths read from a day's side files (the hash list, the day index) are outside
// input: a hand-edited or hostile file could name "../..", an absolute path
// elsewhere or a device. Only regular files whose real path lies inside the day
// directory may be read, copied or played.
//
// A day's index names some 13,000 files in some 1,400 minute directories, and a
// system call per file (let alone a real-path resolution per file) costs far
// more than the rest of opening the day. So the day directory is made real
// once, a clean path below it is checked by prefix, and each of its directories
// is read once: the entry types of that listing say which files are regular and
// which are links. Only links and paths that are not plainly below the day go
// through a full real-path resolution.

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <time.h>

class DayPathGuard
{
public:
    explicit DayPathGuard(const QString& dayDirectory);
    ~DayPathGuard();
    DayPathGuard(const DayPathGuard&) = delete;
    DayPathGuard& operator=(const DayPathGuard&) = delete;

    // False when the day directory itself does not exist.
    bool isValid() const { return !m_canonicalDay.isEmpty(); }
    QString canonicalDay() const { return m_canonicalDay; }

    // One directory's entries as read, sorted by name.
    struct Listing
    {
        enum Kind : unsigned char
        {
            Regular,
            Link,
            Directory,
            Other
        };
        struct Item
        {
            std::uint32_t offset; // in names
            std::uint32_t size;
            Kind kind;
        };

        QString names; // every entry's name, one after the other
        std::vector<Item> items;
        // Identity and change times of the directory when it was read.
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec ctime = {};
        struct timespec mtime = {};

        QStringView name(std::size_t i) const
        {
            return QStringView(names).mid(items[i].offset, items[i].size);
        }
        // The item of that name, or -1. hint: where the previous search ended; see the source.
        std::ptrdiff_t find(QStringView name, std::size_t* hint) const;
        bool sameDirectory(const struct stat& st) const;
    };

    // A regular file of the day as a directory listing holds it: two paths that lead to
    // the same file give the same reference.
    struct FileRef
    {
        const Listing* listing = nullptr;
        std::size_t item = 0;
        bool isValid() const { return listing != nullptr; }
    };

    // The real path of a regular file inside the day directory, or an empty
    // string for anything else (missing, outside, a directory, a device, a fifo).
    // ref, when given, receives the file's reference, or none when refused.
    QString resolve(const QString& path, FileRef* ref = nullptr) const;
    bool accepts(const QString& path) const { return !resolve(path).isEmpty(); }

    // Reads the day's directories, the day first and each below the one that holds it,
    // without following links and leaving out those whose name begins with '.'; visit
    // gets each one's path relative to the day ("" for the day) and its listing, which
    // resolve() then uses. visit returns false to stop.
    void walk(const std::function<bool(const QString& relativeDir, const Listing& listing)>& visit) const;

private:
    QString resolveByRealPath(const QString& absolute, FileRef* ref) const;
    std::shared_ptr<const Listing> listingOf(const QString& relativeDir) const;
    // listingOf() once per directory for the guard's life.
    const std::shared_ptr<const Listing>& keptListing(const QString& relativeDir) const;
    bool walkFrom(const QString& relativeDir,
                  const std::function<bool(const QString&, const Listing&)>& visit) const;

    QString m_canonicalDay;
    // The day as the caller named it, absolute and clean: index entries are
    // written under this form, which may differ from the real one.
    QString m_lexicalDay;
    int m_dayFd = -1;
    // Listings of the directories met so far, by path relative to the day; a
    // null listing means the directory could not be opened without following a
    // link, and its files take the slow road.
    mutable QHash<QString, std::shared_ptr<const Listing>> m_listings;
    mutable QString m_lastDir;
    mutable std::shared_ptr<const Listing> m_lastListing;
    mutable bool m_hasLast = false;
    mutable std::size_t m_lastHint = 0;
    // Real paths of the directories met on the slow road.
    mutable QHash<QString, QString> m_realDirs;
};
