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

#include <cstddef>
#include <memory>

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

    // The real path of a regular file inside the day directory, or an empty
    // string for anything else (missing, outside, a directory, a device, a fifo).
    QString resolve(const QString& path) const;
    bool accepts(const QString& path) const { return !resolve(path).isEmpty(); }

    struct Listing;

private:
    QString resolveByRealPath(const QString& absolute) const;
    std::shared_ptr<const Listing> listingOf(const QString& relativeDir) const;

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
