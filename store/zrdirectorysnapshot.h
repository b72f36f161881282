#pragma once

// One SHA-256 digest standing for the state of a directory tree: names,
// modification times and sizes of its files and the digests of its
// sub-directories, never file contents. Per-directory digests are kept in a
// cache file ".zrindex/zrindex_cache.v1.bin" inside the snapshotted directory,
// so that an unchanged day costs a couple of listings of its top directory.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

struct SnapshotCacheEntry
{
    QByteArray digest; // raw 32-byte SHA-256
    qint64 mtime = 0;  // the directory's own modification time, seconds since the epoch
    qint32 fileCount = 0;
    qint32 dirCount = 0;
};

// A file or sub-directory as one listing saw it.
struct SnapshotEntry
{
    QString name;
    qint64 mtime = 0; // seconds since the epoch
    qint64 size = 0;
};

struct SnapshotListing
{
    std::vector<SnapshotEntry> files;
    std::vector<SnapshotEntry> dirs;
};

class ZRDirectorySnapshot
{
public:
    using ProgressFn = std::function<void(const QString& directory, int done, int total)>;

    static constexpr qint32 kCacheMagic = 0x5A524944; // "ZRID"
    static constexpr qint32 kCacheVersion = 1;
    static constexpr qsizetype kDigestSize = 32; // SHA-256

    ZRDirectorySnapshot() = default;

    // Digest of the directory as 64 lower-case hex characters; empty when the
    // directory is missing or the computation was cancelled. deepVerified
    // receives the directories re-hashed without the cache.
    QString twoPhase(const QString& path, QStringList* deepVerified = nullptr, bool persist = true);
    QString snapshot(const QString& path, bool useCache, bool persist);

    bool loadCache();
    bool saveCache();

    void setExcludedDirNames(const QStringList& names);
    void setExcludedExtensions(const QStringList& extensions);

    // The flag belongs to the caller and must outlive every call.
    void setCancelFlag(const std::atomic_bool* flag) { cancelFlag = flag; }
    void setProgress(ProgressFn fn) { progress = std::move(fn); }

    static QString normalizePath(const QString& path);
    static QString cacheFilePathFor(const QString& directory);

    // Read-only views for callers that inspect what was loaded.
    const QHash<QString, SnapshotCacheEntry>& cacheEntries() const { return cache; }
    QString cacheFilePath() const { return cachePath; }

private:
    // A directory as read once: the numbers of its files and sub-directories
    // that take part, its own modification time and, when listed, those
    // entries in name order.
    struct DirectoryState
    {
        QString path;
        bool listed = false;
        std::vector<SnapshotEntry> files;
        std::vector<SnapshotEntry> dirs;
        qint32 fileCount = 0;
        qint32 dirCount = 0;
        qint64 mtime = 0;
        // Counted only: each sub-directory with its own modification time.
        QList<QPair<QString, qint64>> dirTimes;
    };
    DirectoryState readDirectory(const QString& normalizedPath) const;
    // The numbers and time alone, which is all the check of an unchanged top
    // directory needs, counted without building an entry object per name.
    DirectoryState countDirectory(const QString& normalizedPath) const;
    // known: the directory as already read in this run, to spare a second listing.
    QByteArray hashDirectory(const QString& root, const QString& dir, bool useCache,
                             const DirectoryState* known = nullptr);
    void checkTopLevel(const QString& root, const QString& dir, QStringList& out,
                       DirectoryState* state = nullptr);
    bool prepareCache(const QString& path);
    // The start of a run: the normalized directory with the cache taken up for it, or
    // an empty string (after a log line) when the directory does not exist.
    QString beginRun(const QString& path, const char* caller, bool persist);
    // The end of a run: a changed cache is saved unless the run was cancelled.
    void endRun(const char* caller, bool persist);
    void takeUpWithoutFile(const QString& path);
    void clearCache();
    bool isSkippedDir(const QString& name) const;
    bool isSkippedFile(const QString& name) const;
    bool cancelled() const { return cancelFlag && cancelFlag->load(); }
    void report(const QString& dir, int done, int total) const;
    static void addPathToHash(QCryptographicHash& hash, const QString& relativePath);
    static void addInt64ToHash(QCryptographicHash& hash, qint64 value);

    QHash<QString, SnapshotCacheEntry> cache;
    QString root;
    QString cachePath;
    bool cacheDirty = false;
    QStringList excludedDirNames;
    QStringList excludedExtensions;
    const std::atomic_bool* cancelFlag = nullptr;
    ProgressFn progress;
};
