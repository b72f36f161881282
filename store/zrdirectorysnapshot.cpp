#include "zrdirectorysnapshot.h"

#include "zrlog.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

namespace {

struct Listing
{
    QFileInfoList files;
    QFileInfoList dirs;
};

// One read of the directory, split afterwards: the name order of files and of
// sub-directories is the same as two filtered listings would give, at half the
// system calls, which matters on days of tens of thousands of files.
Listing listDirectory(const QString& path)
{
    Listing listing;
    const QFileInfoList all = QDir(path).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : all) {
        if (info.isDir())
            listing.dirs.append(info);
        else
            listing.files.append(info);
    }
    return listing;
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

QByteArray ZRDirectorySnapshot::hashDirectory(const QString& rootPath, const QString& dir, bool useCache)
{
    if (cancelled())
        return {};
    const QString p = normalizePath(dir);
    const Listing listing = listDirectory(p);

    QFileInfoList files;
    files.reserve(listing.files.size());
    for (const QFileInfo& f : listing.files) {
        if (!isSkippedFile(f.fileName()))
            files.append(f);
    }
    QFileInfoList dirs;
    for (const QFileInfo& d : listing.dirs) {
        if (!isSkippedDir(d.fileName()))
            dirs.append(d);
    }
    const qint32 fileCount = qint32(files.size());
    const qint32 dirCount = qint32(dirs.size());
    const qint64 mtime = mtimeOf(QFileInfo(p));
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
    for (const QFileInfo& f : files) {
        addPathToHash(hash, relativeTo(rootPath, f.absoluteFilePath()));
        addInt64ToHash(hash, mtimeOf(f));
        addInt64ToHash(hash, f.size());
        report(p, ++done, total);
        if (cancelled())
            return {};
    }
    for (const QFileInfo& d : dirs) {
        if (cancelled())
            return {};
        const QByteArray sub = hashDirectory(rootPath, d.absoluteFilePath(), useCache);
        if (cancelled())
            return {};
        addPathToHash(hash, relativeTo(rootPath, d.absoluteFilePath()));
        hash.addData(sub);
        hash.addData(QByteArrayView("\0", 1));
        report(p, ++done, total);
    }

    const QByteArray digest = hash.result();
    cache.insert(p, SnapshotCacheEntry{digest, mtime, fileCount, dirCount});
    cacheDirty = true;
    return digest;
}

void ZRDirectorySnapshot::checkTopLevel(const QString& rootPath, const QString& dir, QStringList& out)
{
    Q_UNUSED(rootPath);
    if (cancelled())
        return;
    const QString p = normalizePath(dir);
    const Listing listing = listDirectory(p);
    qint32 fileCount = 0;
    qint32 dirCount = 0;
    for (const QFileInfo& f : listing.files) {
        if (!isSkippedFile(f.fileName()))
            ++fileCount;
    }
    for (const QFileInfo& d : listing.dirs) {
        if (!isSkippedDir(d.fileName()))
            ++dirCount;
    }
    const qint64 mtime = mtimeOf(QFileInfo(p));
    const int total = fileCount + dirCount;
    report(p, total, total);
    const auto it = cache.constFind(p);
    if (it == cache.constEnd() || it->mtime != mtime || it->fileCount != fileCount ||
        it->dirCount != dirCount)
        out.append(p);
}

QString ZRDirectorySnapshot::beginRun(const QString& path, const char* caller, bool persist)
{
    const QLatin1String name(caller);
    if (!QFileInfo(path).isDir()) {
        write_log(
            QStringLiteral("[WARNING] ZRDirectorySnapshot :: %1 :: Directory does not exist: ").arg(name) +
            path);
        return {};
    }
    const QString c = normalizePath(QFileInfo(path).absoluteFilePath());
    if (persist) {
        if (!prepareCache(c))
            write_log(QStringLiteral("[WARN] ZRDirectorySnapshot :: %1 :: cache load failed (will rebuild)")
                          .arg(name));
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
            write_log(QStringLiteral("[WARN] ZRDirectorySnapshot :: %1 :: cache save failed")
                          .arg(QLatin1String(caller)));
    }
}

QString ZRDirectorySnapshot::twoPhase(const QString& path, QStringList* deepVerified, bool persist)
{
    const QString c = beginRun(path, "twoPhase", persist);
    if (c.isEmpty() || cancelled())
        return {};

    QStringList list;
    checkTopLevel(c, c, list);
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

    const QByteArray digest = hashDirectory(c, c, true);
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

bool ZRDirectorySnapshot::loadCache()
{
    QFile file(cachePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        write_log(QStringLiteral("[WARN] ZRDirectorySnapshot :: loadCache :: open failed: ") +
                  file.errorString());
        return false;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_15); // stream version 19
    qint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kCacheMagic || version != kCacheVersion) {
        write_log_utf8("[WARN] ZRDirectorySnapshot :: loadCache :: invalid header/version");
        cache.clear();
        return false;
    }
    const quint32 entries = quint32(count);
    for (quint32 i = 0; i < entries; ++i) {
        QString path;
        SnapshotCacheEntry entry;
        in >> path >> entry.digest >> entry.mtime >> entry.fileCount >> entry.dirCount;
        if (in.status() != QDataStream::Ok) {
            write_log_utf8("[WARN] ZRDirectorySnapshot :: loadCache :: truncated/corrupt");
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
        write_log(QStringLiteral("[WARN] ZRDirectorySnapshot :: saveCache :: open failed: ") +
                  file.errorString());
        return false;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_15);
    out << kCacheMagic << kCacheVersion << qint32(cache.size());
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it) {
        out << it.key() << it->digest << it->mtime << it->fileCount << it->dirCount;
        if (out.status() != QDataStream::Ok) {
            file.cancelWriting();
            write_log_utf8("[WARN] ZRDirectorySnapshot :: saveCache :: write error");
            return false;
        }
    }
    if (!file.commit()) {
        write_log(QStringLiteral("[WARN] ZRDirectorySnapshot :: saveCache :: commit failed: ") +
                  file.errorString());
        return false;
    }
    return true;
}
