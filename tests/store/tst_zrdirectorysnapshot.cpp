/*
 * Checks ZRDirectorySnapshot::twoPhase against referenceDigest, a separate computation of the same
 * SHA-256 over file names, times and sizes. It also tests the cache kept under .zrindex: when a
 * cached top-level digest is reused, how a change in one hour directory is handled, the cache
 * file's header, and recovery from damaged files. Each case builds its tree in a QTemporaryDir
 * with fixed file times, so digests repeat across runs. The deep list passed to twoPhase shows
 * which directories were hashed afresh rather than taken from the cache.
 */
#include "storefixtures.h"
#include "testsupport.h"
#include "zrdirectorysnapshot.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An independent reading of the digest's byte feed: std::filesystem and stat()
// instead of QDir, so a fault in the listing, the skip rules or the encoding of
// times and sizes shows up as a mismatch.
QByteArray referenceDigest(const fs::path& root, const fs::path& dir)
{
    // Lists the entries of one directory only; subdirectories are reached by the recursion below.
    // Symlinks and names starting with a dot are skipped, as are regular files ending in .json or
    // .zrnfo in any case. Entries that are neither files nor directories, such as a fifo, are
    // never counted.
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink() || name.front() == '.')
            continue;
        if (e.is_directory()) {
            dirs.push_back(name);
        } else if (e.is_regular_file()) {
            QString lower = QString::fromStdString(name).toLower();
            if (!lower.endsWith(".json") && !lower.endsWith(".zrnfo"))
                files.push_back(name);
        }
    }
    // Sorts the names byte by byte, and all files are fed before any directory.
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Feeds a 64-bit value as eight big-endian bytes. For example, a size of 3 becomes 00 00 00 00
    // 00 00 00 03.
    auto feed64 = [&h](qint64 v) {
        char b[8];
        qToBigEndian<qint64>(v, b);
        h.addData(QByteArrayView(b, 8));
    };
    for (const std::string& f : files) {
        const fs::path p = dir / f;
        struct stat st;
        ::stat(p.c_str(), &st);
        // Each file adds its path relative to root with '/' separators, a NUL, then its mtime in
        // whole seconds and its size. For example, "100000/1_20240301_100000.zrseek" feeds its 31
        // name bytes, 0x00 and 16 bytes of numbers.
        h.addData(QByteArray::fromStdString(fs::relative(p, root).generic_string()));
        h.addData(QByteArrayView("\0", 1));
        feed64(st.st_mtime);
        feed64(st.st_size);
    }
    for (const std::string& d : dirs) {
        const fs::path p = dir / d;
        // A subdirectory adds its relative path, a NUL, its own raw 32-byte digest and another
        // NUL, so a change anywhere below alters every digest up to the root. An empty directory
        // contributes the digest of no bytes.
        const QByteArray sub = referenceDigest(root, p);
        h.addData(QByteArray::fromStdString(fs::relative(p, root).generic_string()));
        h.addData(QByteArrayView("\0", 1));
        h.addData(sub);
        h.addData(QByteArrayView("\0", 1));
    }
    return h.result();
}

QString reference(const QString& dir)
{
    const fs::path p = fs::path(dir.toStdString());
    // Hex of the 32-byte result, giving the 64 characters that twoPhase returns.
    return QString::fromLatin1(referenceDigest(p, p).toHex());
}

void writeFile(const QString& path, const QByteArray& bytes, qint64 mtime = 1700000000)
{
    // Creates parent directories, replaces the content and sets a fixed modification time; times
    // enter the digest and must not depend on when the test runs.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
}

void buildDay(const QString& root)
{
    // A day tree with hour directories and a leaf three levels deep. It also holds files the
    // digest skips (.zrnfo, .json in upper case, a dot file and a dot directory) and an empty
    // directory that still contributes an entry.
    writeFile(root + "/100000/1_20240301_100000.zrvideo", "video-a", 1709283600);
    writeFile(root + "/100000/1_20240301_100000.zrseek", "seek", 1709283601);
    writeFile(root + "/100000/1_20240301_100000_preview.jpg", "jpg", 1709283602);
    writeFile(root + "/100000/deep/leaf/note.bin", "leaf", 1709283603);
    writeFile(root + "/110000/2_20240301_110000.zrvideo", QByteArray(5000, 'x'), 1709287200);
    writeFile(root + "/110000/cam.zrnfo", "skipped", 1709287201);
    writeFile(root + "/hash.json", "skipped", 1709287202);
    writeFile(root + "/UPPER.JSON", "skipped", 1709287203);
    writeFile(root + "/.hidden", "hidden", 1709287204);
    writeFile(root + "/.git/config", "vcs", 1709287205);
    writeFile(root + "/top.txt", "top", 1709287206);
    QDir(root).mkpath("empty");
}

QString emptyDigest()
{
    // SHA-256 of zero bytes in hex: the digest of a directory in which nothing is counted.
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // Empty result when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestZRDirectorySnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void digest_follows_byte_feed()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        QStringList deep;
        // No cache exists yet, so the deep list names only the normalized top directory.
        const QString digest = ZRDirectorySnapshot().twoPhase(day, &deep, true);
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest, reference(day));
        QCOMPARE(deep, QStringList{ZRDirectorySnapshot::normalizePath(day)});
        // The cache file stays out of its own digest.
        QVERIFY(QFile::exists(day + "/.zrindex/zrindex_cache.v1.bin"));
        QCOMPARE(ZRDirectorySnapshot().twoPhase(day, nullptr, true), digest);
    }

    void empty_and_skipped_only_directories()
    {
        QTemporaryDir tmp;
        const QString a = tmp.path() + "/a";
        QDir().mkpath(a);
        ZRDirectorySnapshot snap;
        QCOMPARE(snap.twoPhase(a, nullptr, true), emptyDigest());
        // One cache entry, for the directory itself, even though it holds nothing.
        QCOMPARE(snap.cacheEntries().size(), 1);

        const QString b = tmp.path() + "/b";
        writeFile(b + "/a.JSON", "x");
        writeFile(b + "/b.zrnfo", "y");
        QDir().mkpath(b + "/.zrindex");
        // Holds only skipped entries (both extensions in other cases and a dot directory), so the
        // digest is still that of no bytes.
        QCOMPARE(ZRDirectorySnapshot().twoPhase(b, nullptr, false), emptyDigest());
    }

    void change_changes_digest_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rename") << "rename";
        QTest::newRow("mtime") << "mtime";
        QTest::newRow("size") << "size";
        QTest::newRow("new file deep") << "deep";
    }
    void change_changes_digest()
    {
        QFETCH(QString, change);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        const QString before = ZRDirectorySnapshot().twoPhase(day, nullptr, false);
        const QString file = day + "/100000/1_20240301_100000.zrseek";
        // Each change alters one part of a file's feed. Rename changes the path bytes and mtime
        // the time bytes. Size changes only the size, since the time is kept and 4 bytes become 5.
        // A new leaf file changes the leaf digest and each parent's.
        if (change == "rename") {
            QVERIFY(QFile::rename(file, day + "/100000/1_20240301_100001.zrseek"));
        } else if (change == "mtime") {
            QFile f(file);
            // setFileTime needs an open file; the content is left as it was.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(
                f.setFileTime(QDateTime::fromSecsSinceEpoch(1709283999), QFileDevice::FileModificationTime));
        } else if (change == "size") {
            writeFile(file, "seek+", 1709283601);
        } else {
            writeFile(day + "/100000/deep/leaf/new.bin", "n", 1709283601);
        }
        const QString after = ZRDirectorySnapshot().twoPhase(day, nullptr, false);
        QVERIFY(after != before);
        QCOMPARE(after, reference(day));
    }

    void unchanged_top_directory_keeps_cached_digest()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        const QString first = ZRDirectorySnapshot().twoPhase(day, nullptr, true);

        // Two levels down: the top directory's own time and counts stay the same.
        writeFile(day + "/100000/deep/other.bin", "z");
        // The sentinel shows that twoPhase clears the list rather than appending to it.
        QStringList deep{"sentinel"};
        // The top directory matched its cache entry, so its stored digest comes back even though a
        // file was added below.
        QCOMPARE(ZRDirectorySnapshot().twoPhase(day, &deep, true), first);
        QVERIFY(deep.isEmpty());

        // A new top-level entry forces a full re-hash.
        writeFile(day + "/120000/x.bin", "x");
        const QString third = ZRDirectorySnapshot().twoPhase(day, &deep, true);
        QCOMPARE(deep.size(), 1);
        // The re-hash also picks up the earlier other.bin, so it agrees with the reference of the
        // current tree.
        QCOMPARE(third, reference(day));
    }

    // Recorders add each minute's recording to its hour's directory: the top directory
    // stays as it was, the hour directory's own time changes.
    void recording_added_to_an_hour_directory_changes_the_digest()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        // Directory times of the past, as a day recorded earlier has.
        const timespec past[2] = {{1709280000, 0}, {1709280000, 0}};
        for (const QString& dir : {QString(), QStringLiteral("/100000"), QStringLiteral("/110000")})
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(day + dir).constData(), past, 0), 0);
        const QString first = ZRDirectorySnapshot().twoPhase(day, nullptr, true);

        // Written into 110000 only, so the top directory's time and entry count do not change.
        writeFile(day + "/110000/2_20240301_110100.zrvideo", "v", 1709287260);
        QStringList deep;
        const QString second = ZRDirectorySnapshot().twoPhase(day, &deep, true);
        QVERIFY(second != first);
        QCOMPARE(second, reference(day));
        // Only the changed hour directory is hashed afresh, and the result still matches the
        // reference.
        QCOMPARE(deep, QStringList{ZRDirectorySnapshot::normalizePath(day + "/110000")});

        // Nothing changed since the second call, so nothing is hashed afresh.
        QCOMPARE(ZRDirectorySnapshot().twoPhase(day, &deep, true), second);
        QVERIFY(deep.isEmpty());
    }

    // The check of the top directory counts its entries without the listing
    // that hashing uses: both must agree on every kind of entry, or an
    // unchanged day would be re-hashed each time (or a changed one missed).
    void top_check_counts_like_the_listing()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        // Adds one entry of each kind the two counts could treat differently: skipped extensions
        // in mixed case, dot names, and a directory not starting with a dot. It also adds a file
        // without permissions, symlinks to a file, to a directory and to nothing, and a fifo.
        writeFile(day + "/a.zrvideo", "v");
        writeFile(day + "/b.JSON", "{}");
        writeFile(day + "/c.ZrNfo", "n");
        writeFile(day + "/.hidden", "h");
        writeFile(day + "/.hiddendir/x.bin", "x");
        writeFile(day + "/Git/x.bin", "x");
        writeFile(day + "/locked.bin", "l");
        QFile::setPermissions(day + "/locked.bin", QFileDevice::Permissions());
        QVERIFY(QFile::link(day + "/a.zrvideo", day + "/file_link"));
        QVERIFY(QFile::link(day + "/Git", day + "/dir_link"));
        QVERIFY(QFile::link(day + "/none", day + "/broken_link"));
        QVERIFY(::mkfifo(QFile::encodeName(day + "/fifo").constData(), 0600) == 0);
        // Equal times for the whole top directory, as an unchanged day has.
        ::utimensat(AT_FDCWD, QFile::encodeName(day).constData(), nullptr, 0);

        const QString first = ZRDirectorySnapshot().twoPhase(day, nullptr, true);
        QStringList deep{"sentinel"};
        QCOMPARE(ZRDirectorySnapshot().twoPhase(day, &deep, true), first);
        // An empty list means the second call found the top directory unchanged.
        QVERIFY(deep.isEmpty());
        // The reference reads every file, as root does.
        if (::geteuid() == 0)
            QCOMPARE(first, reference(day));
    }

    void moved_tree_keeps_digest()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/one/2024-03-01";
        buildDay(day);
        const QString digest = ZRDirectorySnapshot().twoPhase(day, nullptr, true);
        QDir().mkpath(tmp.path() + "/two");
        // cp -a keeps times, and the digest feeds only paths relative to the day, so the copy
        // hashes alike.
        const auto r = zrtest::run("cp", {"-a", day, tmp.path() + "/two/"});
        QCOMPARE(r.exit_code, 0);
        QStringList deep;
        // The copied cache holds entries keyed by the old place: they do not match.
        QCOMPARE(ZRDirectorySnapshot().twoPhase(tmp.path() + "/two/2024-03-01", &deep, true), digest);
        // The top directory is hashed afresh at its new place.
        QCOMPARE(deep.size(), 1);
    }

    void cache_file_layout_and_round_trip()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        ZRDirectorySnapshot writer;
        writer.twoPhase(day, nullptr, true);

        const QByteArray bytes = readAll(day + "/.zrindex/zrindex_cache.v1.bin");
        // The header is four magic bytes and a big-endian version of 1, then at offset 8 a
        // big-endian count of entries.
        QVERIFY(bytes.startsWith(QByteArray("ZRID\0\0\0\1", 8)));
        QCOMPARE(qFromBigEndian<qint32>(bytes.constData() + 8), qint32(writer.cacheEntries().size()));

        ZRDirectorySnapshot reader;
        QStringList deep;
        // A separate reader loads the file. An empty deep list shows the loaded entries were used,
        // and each must equal the writer's.
        reader.twoPhase(day, &deep, true);
        QVERIFY(deep.isEmpty());
        QCOMPARE(reader.cacheEntries().keys().size(), writer.cacheEntries().size());
        for (auto it = writer.cacheEntries().cbegin(); it != writer.cacheEntries().cend(); ++it) {
            const SnapshotCacheEntry e = reader.cacheEntries().value(it.key());
            QCOMPARE(e.digest, it->digest);
            QCOMPARE(e.mtime, it->mtime);
            QCOMPARE(e.fileCount, it->fileCount);
            QCOMPARE(e.dirCount, it->dirCount);
        }
    }

    void damaged_cache_file_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("wrong magic") << "magic"
                                     << "loadCache :: invalid header/version";
        QTest::newRow("version 2") << "version"
                                   << "loadCache :: invalid header/version";
        QTest::newRow("cut in an entry") << "cut"
                                         << "loadCache :: truncated/corrupt";
        QTest::newRow("header only") << "header"
                                     << "loadCache :: invalid header/version";
        QTest::newRow("odd path length") << "odd"
                                         << "loadCache :: truncated/corrupt";
        QTest::newRow("more entries counted than written") << "count"
                                                           << "loadCache :: truncated/corrupt";
    }
    void damaged_cache_file()
    {
        QFETCH(QString, damage);
        QFETCH(QString, logLine);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        const QString digest = ZRDirectorySnapshot().twoPhase(day, nullptr, true);
        const QString cacheFile = day + "/.zrindex/zrindex_cache.v1.bin";
        QByteArray bytes = readAll(cacheFile);
        // Applies one kind of damage per row: a wrong first byte, a version byte of 2, or the last
        // 20 bytes cut off. The others are an odd first path length, an entry count one higher
        // than written, or only 6 bytes left, too few for the header.
        if (damage == "magic")
            bytes[0] = 'X';
        else if (damage == "version")
            bytes[7] = 2;
        else if (damage == "cut")
            bytes.truncate(bytes.size() - 20);
        else if (damage == "odd")
            bytes[15] = char(bytes[15] | 1); // low byte of the first path's length
        else if (damage == "count")
            bytes[11] = char(bytes[11] + 1);
        else
            bytes.truncate(6);
        {
            QFile f(cacheFile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }

        zrtest::LogCapture log;
        // With the cancel flag already up, the call stops right after loading:
        // what was loaded is all that the table holds.
        std::atomic_bool cancel{true};
        ZRDirectorySnapshot probe;
        probe.setCancelFlag(&cancel);
        // A damaged file contributes no entries at all, and the failure is logged twice: once by
        // the loader and once by twoPhase.
        QVERIFY(probe.twoPhase(day, nullptr, true).isEmpty());
        QVERIFY(probe.cacheEntries().isEmpty());
        QVERIFY(log.contains(logLine));
        QVERIFY(log.contains("twoPhase :: cache load failed (will rebuild)"));
        QCOMPARE(readAll(cacheFile), bytes); // nothing saved

        // The next snapshot re-hashes and rewrites a valid file.
        QCOMPARE(ZRDirectorySnapshot().twoPhase(day, nullptr, true), digest);
        QVERIFY(readAll(cacheFile).startsWith(QByteArray("ZRID\0\0\0\1", 8)));
        ZRDirectorySnapshot again;
        QStringList deep;
        again.twoPhase(day, &deep, true);
        // A fresh reader uses the rewritten cache without hashing anything afresh.
        QVERIFY(deep.isEmpty());
    }

    void cancel_and_missing_directory()
    {
        QTemporaryDir tmp;
        zrtest::LogCapture log;
        QVERIFY(ZRDirectorySnapshot().twoPhase(tmp.path() + "/nope", nullptr, true).isEmpty());
        // A missing directory gives an empty digest and a warning naming it.
        QVERIFY(log.contains("[WARNING] ZRDirectorySnapshot :: twoPhase :: Directory does not exist: "));

        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        std::atomic_bool cancel{false};
        int calls = 0;
        ZRDirectorySnapshot snap;
        snap.setCancelFlag(&cancel);
        // Cancel from inside the walk, as another thread would.
        snap.setProgress([&](const QString&, int, int) {
            // The third progress report raises the flag, so the walk stops partway. The result is
            // empty and no cache file is written.
            if (++calls == 3)
                cancel = true;
        });
        QVERIFY(snap.twoPhase(day, nullptr, true).isEmpty());
        QVERIFY(!QFile::exists(day + "/.zrindex/zrindex_cache.v1.bin"));
    }
};

QTEST_GUILESS_MAIN(TestZRDirectorySnapshot)
#include "tst_zrdirectorysnapshot.moc"
