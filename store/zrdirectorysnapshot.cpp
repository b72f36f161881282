#include "zrdirectorysnapshot.h"

#include "zrlogger.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const ZRLogger logger(QStringLiteral("ZRDirectorySnapshot"));

// Seconds of a file time as QFileInfo gives them: through milliseconds, cut
// towards zero. Stored cache entries hold times in this form.
qint64 secondsOf(const struct timespec& t)
{
    return (qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000) / 1000;
}

// The user may read the entry. The owner's read bit answers for the owner
// without a system call (no access list can take it away from the owner);
// everything else asks the kernel, as a permission check would.
bool readable(int dirFd, const char* name, const struct stat& st)
{
    static const uid_t uid = ::getuid();
    if (st.st_uid == uid && (st.st_mode & S_IRUSR))
        return true;
    return ::faccessat(dirFd, name, R_OK, 0) == 0;
}

// One read of the directory, split afterwards into files and sub-directories, each
// in name order. It takes what a filtered QDir listing would (no hidden names, no
// links, regular files and directories that the user may read), at one system call
// per entry where that listing spends several and builds a date for each time.
bool listDirectory(const QString& path, SnapshotListing& listing, qint64* ownMtime)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat own;
    if (::fstat(fd, &own) == 0)
        *ownMtime = secondsOf(own.st_mtim);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' || e->d_type == DT_LNK)
            continue;
        if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_DIR)
            continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isDir = S_ISDIR(st.st_mode);
        if ((!isDir && !S_ISREG(st.st_mode)) || !readable(fd, name, st))
            continue;
        (isDir ? listing.dirs : listing.files)
            .push_back({QFile::decodeName(name), secondsOf(st.st_mtim), qint64(st.st_size)});
    }
    ::closedir(dir);
    const auto byName = [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.name < b.name; };
    std::sort(listing.files.begin(), listing.files.end(), byName);
    std::sort(listing.dirs.begin(), listing.dirs.end(), byName);
    return true;
}

qint64 mtimeOf(const QFileInfo& info)
{
    return info.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch();
}

QString relativeTo(const QString& root, const QString& absolute)
{
    QString rel;
    if (absolute.startsWith(root) && absolute.size() > root.size() && absolute.at(root.size()) == u'/')
        rel = absolute.mid(root.size() + 1);
    else if (root.endsWith(u'/') && absolute.startsWith(root))
        rel = absolute.mid(root.size());
    else
        rel = QDir(root).relativeFilePath(absolute);
    rel.replace(u'\\', u'/');
    return rel;
}

} // namespace

QString ZRDirectorySnapshot::normalizePath(const QString& path)
{
    // Most paths are already clean, and cleaning is dear next to one look at
    // each character: only a backslash, a leading dot, a "/." or "//" or a final
    // slash can make cleaning change anything.
    const QChar* s = path.constData();
    const qsizetype n = path.size();
    bool plain = n > 0 && s[0] != u'.';
    for (qsizetype i = 0; plain && i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'\\' || (c == u'/' && (i + 1 == n || s[i + 1] == u'.' || s[i + 1] == u'/')))
            plain = false;
    }
    if (plain)
        return path;
    QString p = QDir::cleanPath(path);
    p.replace(u'\\', u'/');
    return p;
}

QString ZRDirectorySnapshot::cacheFilePathFor(const QString& directory)
{
    const QString indexDir = QDir(directory).filePath(QStringLiteral(".zrindex"));
    QDir().mkpath(indexDir);
    return QDir(indexDir).filePath(QStringLiteral("zrindex_cache.v1.bin"));
}

void ZRDirectorySnapshot::setExcludedDirNames(const QStringList& names)
{
    excludedDirNames = names;
}

void ZRDirectorySnapshot::setExcludedExtensions(const QStringList& extensions)
{
    excludedExtensions.clear();
    for (const QString& e : extensions)
        excludedExtensions.append(e.toLower());
}

bool ZRDirectorySnapshot::isSkippedDir(const QString& name) const
{
    static const QStringList fixed = {QStringLiteral("."),      QStringLiteral(".."),
                                      QStringLiteral(".git"),   QStringLiteral(".svn"),
                                      QStringLiteral(".locks"), QStringLiteral(".zrindex")};
    if (fixed.contains(name))
        return true;
    return excludedDirNames.contains(name, Qt::CaseInsensitive);
}

bool ZRDirectorySnapshot::isSkippedFile(const QString& name) const
{
    if (name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".zrnfo"), Qt::CaseInsensitive))
        return true;
    if (!excludedExtensions.isEmpty()) {
        const int dot = name.lastIndexOf(u'.');
        if (dot >= 0 && excludedExtensions.contains(name.mid(dot + 1).toLower()))
            return true;
    }
    return false;
}

void ZRDirectorySnapshot::report(const QString& dir, int done, int total) const
{
    if (progress)
        progress(dir, done, total);
}

void ZRDirectorySnapshot::addPathToHash(QCryptographicHash& hash, const QString& relativePath)
{
    hash.addData(relativePath.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
}

void ZRDirectorySnapshot::addInt64ToHash(QCryptographicHash& hash, qint64 value)
{
    char bytes[8];
    qToBigEndian<qint64>(value, bytes);
    hash.addData(QByteArrayView(bytes, 8));
}

void ZRDirectorySnapshot::clearCache()
{
    cache.clear();
    cacheDirty = false;
}

bool ZRDirectorySnapshot::prepareCache(const QString& path)
{
    const QString n = normalizePath(path);
    if (n == root && !cachePath.isEmpty())
        return true;
    clearCache();
    root = n;
    cachePath = cacheFilePathFor(n);
    return loadCache();
}

void ZRDirectorySnapshot::takeUpWithoutFile(const QString& path)
{
    const QString n = normalizePath(path);
    if (n != root) {
        clearCache();
        root = n;
        cachePath.clear();
    }
}

ZRDirectorySnapshot::DirectoryState ZRDirectorySnapshot::readDirectory(const QString& p) const
{
    DirectoryState state;
    state.path = p;
    SnapshotListing listing;
    if (!listDirectory(p, listing, &state.mtime))
        state.mtime = mtimeOf(QFileInfo(p));
    state.files.reserve(listing.files.size());
    for (SnapshotEntry& f : listing.files) {
        if (!isSkippedFile(f.name))
            state.files.push_back(std::move(f));
    }
    for (SnapshotEntry& d : listing.dirs) {
        if (!isSkippedDir(d.name))
            state.dirs.push_back(std::move(d));
    }
    state.listed = true;
    state.fileCount = qint32(state.files.size());
    state.dirCount = qint32(state.dirs.size());
    return state;
}

// Counts what listDirectory would list, by the same rules: no hidden names
// (those starting with a dot), no links, only regular files and directories,
// only those the user may read (one access check each, as the Qt listing does).
ZRDirectorySnapshot::DirectoryState ZRDirectorySnapshot::countDirectory(const QString& p) const
{
    DirectoryState state;
    state.path = p;
    if (DIR* dir = ::opendir(QFile::encodeName(p).constData())) {
        const int fd = ::dirfd(dir);
        while (const struct dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.')
                continue;
            unsigned char type = e->d_type;
            struct stat st;
            bool stated = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                stated = true;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type != DT_REG && type != DT_DIR)
                continue;
            if (::faccessat(fd, name, R_OK, 0) != 0)
                continue;
            const QString fileName = QFile::decodeName(name);
            if (type == DT_REG) {
                if (!isSkippedFile(fileName))
                    ++state.fileCount;
            } else if (!isSkippedDir(fileName)) {
                ++state.dirCount;
                if (!stated && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    st.st_mtim.tv_sec = -1;
                state.dirTimes.append({fileName, qint64(st.st_mtim.tv_sec)});
            }
        }
        ::closedir(dir);
    }
    state.mtime = mtimeOf(QFileInfo(p));
    return state;
}

QByteArray ZRDirectorySnapshot::hashDirectory(const QString& rootPath, const QString& dir, bool useCache,
                                              const DirectoryState* known)
{
    if (cancelled())
        return {};
    const QString p = normalizePath(dir);
    if (known && known->path != p)
        known = nullptr;
    if (known && !known->listed) {
        // Only counted: good for a cache hit; anything else starts afresh.
        const auto it = useCache ? cache.constFind(p) : cache.constEnd();
        if (it == cache.constEnd() || it->mtime != known->mtime || it->fileCount != known->fileCount ||
            it->dirCount != known->dirCount)
            return hashDirectory(rootPath, p, useCache);
        const int total = known->fileCount + known->dirCount;
        report(p, 0, total);
        report(p, total, total);
        return it->digest;
    }
    DirectoryState read;
    if (!known) {
        read = readDirectory(p);
        known = &read;
    }
    const std::vector<SnapshotEntry>& files = known->files;
    const std::vector<SnapshotEntry>& dirs = known->dirs;
    const qint32 fileCount = known->fileCount;
    const qint32 dirCount = known->dirCount;
    const qint64 mtime = known->mtime;
    const int total = fileCount + dirCount;

    report(p, 0, total);

    if (useCache) {
        const auto it = cache.constFind(p);
        if (it != cache.constEnd() && it->mtime == mtime && it->fileCount == fileCount &&
            it->dirCount == dirCount) {
            report(p, total, total);
            return it->digest;
        }
    }

    QCryptographicHash hash(QCryptographicHash::Sha256);
    int done = 0;
    const QString prefix = p + QLatin1Char('/');
    for (const SnapshotEntry& f : files) {
        addPathToHash(hash, relativeTo(rootPath, prefix + f.name));
        addInt64ToHash(hash, f.mtime);
        addInt64ToHash(hash, f.size);
        report(p, ++done, total);
        if (cancelled())
            return {};
    }
    for (const SnapshotEntry& d : dirs) {
        if (cancelled())
            return {};
        const QString sub = prefix + d.name;
        const QByteArray subDigest = hashDirectory(rootPath, sub, useCache);
        if (cancelled())
            return {};
        addPathToHash(hash, relativeTo(rootPath, sub));
        hash.addData(subDigest);
        hash.addData(QByteArrayView("\0", 1));
        report(p, ++done, total);
    }

    const QByteArray digest = hash.result();
    cache.insert(p, SnapshotCacheEntry{digest, mtime, fileCount, dirCount});
    cacheDirty = true;
    return digest;
}

void ZRDirectorySnapshot::checkTopLevel(const QString& rootPath, const QString& dir, QStringList& out,
                                        DirectoryState* state)
{
    Q_UNUSED(rootPath);
    if (cancelled())
        return;
    const QString p = normalizePath(dir);
    DirectoryState read = countDirectory(p);
    const qint32 fileCount = read.fileCount;
    const qint32 dirCount = read.dirCount;
    const qint64 mtime = read.mtime;
    const int total = fileCount + dirCount;
    report(p, total, total);
    const auto it = cache.constFind(p);
    if (it == cache.constEnd() || it->mtime != mtime || it->fileCount != fileCount ||
        it->dirCount != dirCount) {
        out.append(p);
    } else {
        // Recorders keep a whole hour of recordings in one directory: a recording added
        // there changes that directory's own time, not the top's. Such a directory is
        // hashed again, and the top's entry, which would stand for the old tree, goes.
        for (const auto& [name, subMtime] : read.dirTimes) {
            const QString sub = p + QLatin1Char('/') + name;
            const auto entry = cache.constFind(sub);
            if (entry == cache.constEnd() || entry->mtime != subMtime)
                out.append(sub);
        }
        if (!out.isEmpty()) {
            cache.remove(p);
            cacheDirty = true;
        }
    }
    if (state)
        *state = std::move(read);
}

QString ZRDirectorySnapshot::beginRun(const QString& path, const char* caller, bool persist)
{
    const QLatin1String name(caller);
    if (!QFileInfo(path).isDir()) {
        logger.warning(QStringLiteral("%1 :: Directory does not exist: ").arg(name) + path);
        return {};
    }
    const QString c = normalizePath(QFileInfo(path).absoluteFilePath());
    if (persist) {
        if (!prepareCache(c))
            logger.warn(QStringLiteral("%1 :: cache load failed (will rebuild)").arg(name));
    } else {
        takeUpWithoutFile(c);
    }
    return c;
}

void ZRDirectorySnapshot::endRun(const char* caller, bool persist)
{
    if (persist && cacheDirty && !cancelled()) {
        if (saveCache())
            cacheDirty = false;
        else
            logger.warn(QStringLiteral("%1 :: cache save failed").arg(QLatin1String(caller)));
    }
}

QString ZRDirectorySnapshot::twoPhase(const QString& path, QStringList* deepVerified, bool persist)
{
    const QString c = beginRun(path, "twoPhase", persist);
    if (c.isEmpty() || cancelled())
        return {};

    QStringList list;
    DirectoryState top;
    checkTopLevel(c, c, list, &top);
    if (cancelled())
        return {};

    for (const QString& dir : qAsConst(list)) {
        hashDirectory(c, dir, false);
        if (cancelled())
            return {};
    }
    if (deepVerified)
        *deepVerified = list;
    if (cancelled())
        return {};

    // When nothing was re-hashed the top directory matched its cache entry a
    // moment ago: its first read serves the final pass too, which then costs a
    // table lookup instead of a second listing of a folder of a thousand
    // minute directories.
    const QByteArray digest = hashDirectory(c, c, true, list.isEmpty() ? &top : nullptr);
    if (cancelled())
        return {};

    endRun("twoPhase", persist);
    return QString::fromLatin1(digest.toHex());
}

QString ZRDirectorySnapshot::snapshot(const QString& path, bool useCache, bool persist)
{
    const QString c = beginRun(path, "snapshot", persist);
    if (c.isEmpty() || cancelled())
        return {};

    const QByteArray digest = hashDirectory(c, c, useCache);
    if (cancelled())
        return {};

    endRun("snapshot", persist);
    return QString::fromLatin1(digest.toHex());
}

namespace {

// Reads the cache file's records straight from its bytes, as QDataStream
// (version 19, big-endian) wrote them: a day's file holds some 1,500 records and
// the stream's per-field device reads cost more than the rest of an unchanged
// snapshot.
class CacheReader
{
public:
    explicit CacheReader(const QByteArray& bytes)
        : p(reinterpret_cast<const uchar*>(bytes.constData())), end(p + bytes.size())
    {
    }

    bool ok() const { return good; }

    template <typename T> T number()
    {
        if (!good || end - p < qsizetype(sizeof(T))) {
            good = false;
            return T(0);
        }
        const T v = qFromBigEndian<T>(p);
        p += sizeof(T);
        return v;
    }

    QString string()
    {
        const quint32 bytes = number<quint32>();
        if (!good || bytes == 0xffffffffu)
            return {};
        // A string is UTF-16: an odd length is corrupt.
        if ((bytes & 1u) || quint64(end - p) < bytes) {
            good = false;
            return {};
        }
        QString s(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromBigEndian<char16_t>(p, bytes / 2, s.data());
        p += bytes;
        return s;
    }

    QByteArray byteArray()
    {
        const quint32 bytes = number<quint32>();
        if (!good || bytes == 0xffffffffu)
            return {};
        if (quint64(end - p) < bytes) {
            good = false;
            return {};
        }
        QByteArray a(reinterpret_cast<const char*>(p), qsizetype(bytes));
        p += bytes;
        return a;
    }

private:
    const uchar* p;
    const uchar* end;
    bool good = true;
};

} // namespace

bool ZRDirectorySnapshot::loadCache()
{
    QFile file(cachePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        logger.warn(QStringLiteral("loadCache :: open failed: ") + file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    CacheReader in(bytes);
    const qint32 magic = in.number<qint32>();
    const qint32 version = in.number<qint32>();
    const qint32 count = in.number<qint32>();
    if (!in.ok() || magic != kCacheMagic || version != kCacheVersion) {
        logger.warn(QStringLiteral("loadCache :: invalid header/version"));
        cache.clear();
        return false;
    }
    const quint32 entries = quint32(count);
    // Each record takes at least 24 bytes: a count beyond that is corrupt, and
    // is not worth reserving for.
    cache.reserve(qsizetype(qMin<quint64>(entries, quint64(bytes.size()) / 24)));
    for (quint32 i = 0; i < entries; ++i) {
        const QString path = in.string();
        SnapshotCacheEntry entry;
        entry.digest = in.byteArray();
        entry.mtime = in.number<qint64>();
        entry.fileCount = in.number<qint32>();
        entry.dirCount = in.number<qint32>();
        // A digest of another length would be handed out as the day's snapshot.
        if (!in.ok() || entry.digest.size() != kDigestSize) {
            logger.warn(QStringLiteral("loadCache :: truncated/corrupt"));
            cache.clear();
            return false;
        }
        cache.insert(normalizePath(path), entry);
    }
    return true;
}

bool ZRDirectorySnapshot::saveCache()
{
    QSaveFile file(cachePath);
    if (!file.open(QIODevice::WriteOnly)) {
        logger.warn(QStringLiteral("saveCache :: open failed: ") + file.errorString());
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_15);
    out << kCacheMagic << kCacheVersion << qint32(cache.size());
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
        out << it.key() << it->digest << it->mtime << it->fileCount << it->dirCount;
        if (out.status() != QDataStream::Ok) {
            file.cancelWriting();
            logger.warn(QStringLiteral("saveCache :: write error"));
            return false;
        }
    }
    if (!file.commit()) {
        logger.warn(QStringLiteral("saveCache :: commit failed: ") + file.errorString());
        return false;
    }
    return true;
}
