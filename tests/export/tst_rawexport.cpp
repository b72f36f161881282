// The raw copy of a range, judged by diff -r and sha256sum, and read back by the player's
// own readers as an export folder.

#include "exportfixtures.h"
#include "rawcopyfiles.h"
#include "rawexport.h"
#include "samplegenerator.h"
#include "zraudiovideofilereader.h"
#include "zrfile.h"
#include "zrseektable.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace exportfixtures;

namespace {

struct Run
{
    QList<int> progress;
    QList<int> errors;
    int endings = 0;
};

Run run_copy(const QList<QFileInfo>& files, const QString& out_dir, const QString& begin = QString(),
             const QString& end = QString())
{
    RawExport job;
    job.setOutputFileInfo(QFileInfo(out_dir + QStringLiteral("/export.zrcore")));
    job.setFiles(files);
    job.setRange(begin, end, QStringLiteral("1"));
    QSignalSpy progress(&job, &RawExport::valueChanged);
    QSignalSpy errors(&job, &RawExport::error);
    QSignalSpy endings(&job, &RawExport::endingsignal);
    job.start();
    job.wait();
    Run r;
    for (const QList<QVariant>& args : std::as_const(progress))
        r.progress << args.first().toInt();
    for (const QList<QVariant>& args : std::as_const(errors))
        r.errors << args.first().toInt();
    r.endings = int(endings.size());
    return r;
}

QList<QFileInfo> recordings(const QString& root, const QString& camera)
{
    QList<QFileInfo> out;
    for (const QString& p : samplecheck::files_under(root, camera + QStringLiteral("_*.zrvideo")))
        out << QFileInfo(p);
    return out;
}

// sha256sum of the listed files under from, checked by sha256sum -c under to.
bool same_digests(const QString& from, const QString& to, const QStringList& files)
{
    QProcess sum;
    sum.setWorkingDirectory(from);
    sum.start(QStringLiteral("sha256sum"), files);
    if (!sum.waitForFinished(60000) || sum.exitCode() != 0)
        return false;
    QProcess check;
    check.setWorkingDirectory(to);
    check.start(QStringLiteral("sha256sum"),
                {QStringLiteral("--quiet"), QStringLiteral("-c"), QStringLiteral("-")});
    check.write(sum.readAllStandardOutput());
    check.closeWriteChannel();
    const bool same =
        check.waitForFinished(60000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    if (!same)
        qWarning().noquote() << check.readAllStandardOutput() << check.readAllStandardError();
    return same;
}

} // namespace

class TestRawExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root; // under a parent whose name has capitals

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        m_root = zrtest::generate_sample(m_dir.filePath(QStringLiteral("Exports")),
                                         {"--cameras", "2", "--minutes", "3", "--size", "160x90"});
        QVERIFY(!m_root.isEmpty());
    }

    // One camera's range copies unchanged with its tables, audio and every camera list of
    // the folder, into a tree the player's readers open as an export folder.
    void copy_is_an_export_folder()
    {
        QTemporaryDir out;
        const QList<QFileInfo> files = recordings(m_root, "1");
        QCOMPARE(files.size(), 3);
        const Run r = run_copy(files, out.path());
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.endings, 1);
        QCOMPARE(r.progress, (QList<int>{16, 33, 50, 66, 83, 100}));

        const QStringList expected = raw_copy_files(m_root, files);
        QVERIFY(expected.filter(QStringLiteral(".zrnfo")).size() >= 3);
        QCOMPARE(all_files(out.path()), expected);
        QVERIFY(same_digests(QFileInfo(m_root).path(), out.path(), expected));
        const QString copy = out.filePath(QFileInfo(m_root).fileName());
        const auto diff = zrtest::run("diff", {"-r", "-x", "*.jpg", "-x", "*.zrtag", "-x", "hash.json", "-x",
                                               "2_*.zrvideo", "-x", "2_*.zrseek", "-x", "2_*.zraudio", "-x",
                                               "2_*.zraudioseek", m_root, copy});
        QVERIFY2(diff.exit_code == 0, diff.out.constData());

        QVERIFY(ZRFile::export_folder_pattern().match(QFileInfo(copy).fileName()).hasMatch());
        const QString day = QStringLiteral("/2024-03-15");
        const CameraNameHash names = ZRFile::hash_cameras_list(copy + day, {});
        QCOMPARE(names.size(), 2);
        QCOMPARE(names, ZRFile::hash_cameras_list(m_root + day, {}));
        QList<QFileInfo> copied;
        for (const QFileInfo& f : files)
            copied << QFileInfo(out.path() + f.absoluteFilePath().mid(QFileInfo(m_root).path().size()));
        ZRAudioVideoFileReader reader;
        const QList<ZRFrame> entries = reader.read_seek_file(copied, "1", QString(), QString(), false);
        QCOMPARE(entries.size(), 3 * 60 * 25);
        QByteArray packet;
        QVERIFY(ZRSeekTable::read_packet(entries.last(), &packet, QStringLiteral("test")));
    }

    // Exporting into the same directory again: files already there and identical are
    // fine; a different file there is never replaced, and the run says so.
    void second_copy_into_the_same_directory()
    {
        QTemporaryDir out;
        const QList<QFileInfo> files = recordings(m_root, "2");
        QCOMPARE(run_copy(files, out.path()).endings, 1);
        const Run again = run_copy(files, out.path());
        QCOMPARE(again.errors, QList<int>());
        QCOMPARE(again.endings, 1);

        const QString victim =
            out.path() + files.first().absoluteFilePath().mid(QFileInfo(m_root).path().size());
        QFile f(victim);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
        f.close();
        const qint64 size = QFileInfo(victim).size();
        const Run third = run_copy(files, out.path());
        QCOMPARE(third.errors, QList<int>{-9});
        QCOMPARE(third.endings, 0);
        QCOMPARE(QFileInfo(victim).size(), size);
    }

    // Files that cannot be read are reported; the rest is still copied.
    void missing_files_are_reported()
    {
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QFileInfo(m_root).fileName());
        QCOMPARE(zrtest::run("cp", {"-r", m_root, root}).exit_code, 0);
        QList<QFileInfo> files = recordings(root, "1");
        QVERIFY(QFile::remove(ZRSeekTable::pair_for(files.at(1).absoluteFilePath()).seek_table));
        const QString outside = scratch.filePath(QStringLiteral("loose/1_20240315_100000.zrvideo"));
        QDir().mkpath(QFileInfo(outside).path());
        QVERIFY(QFile::copy(files.first().absoluteFilePath(), outside));
        files.insert(1, QFileInfo(outside));

        QTemporaryDir out;
        const Run r = run_copy(files, out.path());
        QCOMPARE(r.errors, QList<int>{-14});
        QCOMPARE(r.endings, 0);
        const QStringList copied = all_files(out.path());
        QCOMPARE(copied.filter(QStringLiteral(".zrvideo")).size(), 3);
        QCOMPARE(copied.filter(QStringLiteral(".zrseek")).size(), 2);
        QVERIFY(!copied.filter(QStringLiteral(".zrnfo")).isEmpty());
    }

    void range_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("code"); // 0: copied
        // The recording before a gap is what the range's choice finds for a begin in it.
        QTest::newRow("in the gap after the recording") << "100110"
                                                        << "100150" << -10;
        QTest::newRow("over its last second") << "100059"
                                              << "100150" << 0;
        QTest::newRow("inside it") << "100010"
                                   << "100020" << 0;
    }

    // A range that the recordings given hold nothing of fails as the re-encoding export
    // does, and copies nothing.
    void range()
    {
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(int, code);
        QTemporaryDir out;
        const QList<QFileInfo> files = recordings(m_root, "1").mid(0, 1);
        const Run r = run_copy(files, out.path(), begin, end);
        QCOMPARE(r.errors, code ? QList<int>{code} : QList<int>());
        QCOMPARE(r.endings, code ? 0 : 1);
        QCOMPARE(all_files(out.path()).isEmpty(), code != 0);
    }

    void empty_list_fails()
    {
        QTemporaryDir out;
        const Run r = run_copy({}, out.path());
        QCOMPARE(r.errors, QList<int>{-10});
        QCOMPARE(r.endings, 0);
        QVERIFY(r.progress.isEmpty());
    }

    void full_disk_data()
    {
        QTest::addColumn<bool>("source_on_disk");
        QTest::newRow("source on another disk") << false;
        QTest::newRow("source on the disk that runs full") << true;
    }

    // A disk that runs full: the run fails with the code of a file that could not be
    // written (not of one that could not be opened), and whatever stands under a final
    // name is a whole copy. Copies within one file system are made by the kernel, whose
    // failure the read and write loop has to take over.
    void full_disk()
    {
        QFETCH(bool, source_on_disk);
        // As root the small disk is a file system of its own, so the sources go onto it
        // with little room to spare; under a file-size limit they share one already.
        const bool own_file_system = geteuid() == 0;
        qint64 room = 48 * 1024;
        if (source_on_disk && own_file_system)
            room += zrtest::run("du", {"-s", "--block-size=1", m_root}).out.split('\t').first().toLongLong();
        ZR_ON_SMALL_DISK(disk, room);
        QString root = m_root;
        if (source_on_disk && own_file_system) {
            root = disk.path() + QStringLiteral("/in/") + QFileInfo(m_root).fileName();
            QDir().mkpath(QFileInfo(root).path());
            QCOMPARE(zrtest::run("cp", {"-r", m_root, root}).exit_code, 0);
        }
        const QList<QFileInfo> files = recordings(root, "1");
        const QString out = disk.path() + QStringLiteral("/out");
        const Run r = run_copy(files, out);
        QCOMPARE(r.errors, QList<int>{-4});
        QCOMPARE(r.endings, 0);
        const QStringList copied = all_files(out);
        QVERIFY(!copied.isEmpty());
        QVERIFY(copied.size() < raw_copy_files(root, files).size());
        QVERIFY2(same_digests(QFileInfo(root).path(), out, copied), qPrintable(copied.join(" ")));
    }

    void copy_file_data()
    {
        QTest::addColumn<QString>("source_dir"); // empty: the destination's file system
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("several kernel copies") << QString() << (qint64(17) << 20) + 4097;
        QTest::newRow("from another file system") << QStringLiteral("/dev/shm") << (qint64(9) << 20) + 3;
    }

    // Made in the kernel where it can be, by reads and writes where it cannot: the copy
    // stands whole under its name, each byte in its place, with nothing beside it.
    void copy_file()
    {
        QFETCH(QString, source_dir);
        QFETCH(qint64, size);
        QTemporaryDir to;
        if (!source_dir.isEmpty() &&
            (!QFileInfo(source_dir).isDir() || QStorageInfo(source_dir) == QStorageInfo(to.path())))
            QSKIP("no second file system");
        QTemporaryDir from((source_dir.isEmpty() ? QDir::tempPath() : source_dir) +
                           QStringLiteral("/raw-XXXXXX"));
        QVERIFY(from.isValid());
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 at = 0; at < size; ++at) // each 8 bytes say where they stand
            data[at] = char((at / 8) >> (8 * (at % 8)));
        const QString source = from.filePath(QStringLiteral("1_20240315_100000.zrvideo"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly) && in.write(data) == size);
        in.close();

        RawExport job;
        QVERIFY(job.copyFile(source, to.filePath(QStringLiteral("copy/1_20240315_100000.zrvideo"))));
        QCOMPARE(all_files(to.path()), QStringList{QStringLiteral("copy/1_20240315_100000.zrvideo")});
        QFile out(to.filePath(QStringLiteral("copy/1_20240315_100000.zrvideo")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll() == data);
    }
};

QTEST_MAIN(TestRawExport)
#include "tst_rawexport.moc"
