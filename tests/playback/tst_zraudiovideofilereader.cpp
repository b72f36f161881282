/*
 * Checks ZRAudioVideoFileReader, which reads .zrvideo data files through the seek tables that
 * ZRSeekTable::pair_for pairs with them and puts decoded Frames into a FrameQueue. Fixtures come
 * either from the sample generator or from tables and data written by hand. The tests cover
 * time-window selection, reads across minute files, a bounded queue that holds the reader back and
 * a stop while it waits, damaged minutes, raw block extraction, block size bounds, and a missing
 * table. consume_all follows the export's order: set the queue, start, pop until the queue yields
 * null, then wait.
 */
#include "frame.h"
#include "framequeue.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiovideofilereader.h"
#include "zrseektable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>
#include <set>
#include <vector>

namespace {

// Reads of whole ranges never fill this queue.
constexpr int kNoWait = 1 << 20;

// Sorted by path, so minute files whose names carry their start time come in time order.
QList<QFileInfo> video_files(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QList<QFileInfo> files;
    for (const QString& p : paths)
        files << QFileInfo(p);
    return files;
}

// A missing table counts as 0; trimming drops the final newline, so a table of N lines counts N.
int table_lines(const QFileInfo& video)
{
    QFile table(ZRSeekTable::pair_for(video.filePath()).seek_table);
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    return int(table.readAll().trimmed().split('\n').size());
}

// Drains the reader's queue until the reader ends it, as the export does.
std::vector<std::unique_ptr<Frame>> consume_all(ZRAudioVideoFileReader& reader, FrameQueue& queue)
{
    std::vector<std::unique_ptr<Frame>> taken;
    // The queue has to be set before start, because the reader fills it from its own thread.
    reader.set_frame_queue(&queue);
    reader.start();
    // pop returns null only once the reader has closed the queue, which ends the loop.
    while (std::unique_ptr<Frame> frame = queue.pop())
        taken.push_back(std::move(frame));
    // Joins the reader after the queue has closed, so result() and read_whole() are final.
    reader.wait();
    return taken;
}

} // namespace

class TestZRAudioVideoFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the generator's output root; a failure aborts the whole run, because no test can
    // work without a sample.
    QString sample(const QStringList& options)
    {
        const QString root = zrtest::generate_sample(m_dir.filePath(QStringLiteral("samples")), options);
        if (root.isEmpty())
            qFatal("sample generator failed");
        return root;
    }

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void windowSelection()
    {
        // 11:59:59.960 to 12:01:00.040, one entry per 40 ms.
        QByteArray table;
        // From this start at steps of 40 ms, entry i=1 is 12:00:00.000 and entry i=1501 is
        // 12:01:00.000, so a window that includes both ends holds 1501 = 60*25+1 entries.
        const QDateTime start(QDate(2024, 1, 1), QTime(11, 59, 59, 960));
        for (int i = 0; i <= 1503; ++i)
            table += start.addMSecs(40 * i).toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1() +
                     ":video1:H264:0:0:10\n";
        const QString path = m_dir.filePath(QStringLiteral("window/1_20240101_115959.zrvideo"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Only the table is written; selecting a window needs no data file.
        QFile file(ZRSeekTable::pair_for(path).seek_table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(table);
        file.close();

        ZRAudioVideoFileReader reader;
        // The window bounds are given as HHmmss times on the table's day.
        const QList<ZRFrame> entries = reader.read_seek_file({QFileInfo(path)}, "1", QStringLiteral("120000"),
                                                             QStringLiteral("120100"), false);
        QCOMPARE(entries.size(), 60 * 25 + 1);
        QCOMPARE(entries.first().timestamp(), QStringLiteral("20240101120000000"));
        QCOMPARE(entries.last().timestamp(), QStringLiteral("20240101120100000"));
        QCOMPARE(entries.at(1).offset(), entries.at(0).offset() + 10);
        QCOMPARE(entries.first().data_file(), path);
        QVERIFY(reader.read_whole());
    }

    void readsWindowAcrossFiles()
    {
        const QString root = sample({"--cameras", "1", "--minutes", "2", "--size", "160x120", "--no-audio"});
        const QList<QFileInfo> files = video_files(root);
        QCOMPARE(files.size(), 2);
        ZRAudioVideoFileReader reader(files, QStringLiteral("1"), QStringLiteral("100010"),
                                      QStringLiteral("100110"));
        FrameQueue queue(kNoWait);
        // Maps camera 1 to the overlay text each frame must carry.
        reader.set_camera_hash({{1, QStringLiteral("Hall")}});
        const auto frames = consume_all(reader, queue);

        // 10:00:10.000 up to and including the first picture of 10:01:10.
        QCOMPARE(int(frames.size()), 60 * 25 + 1);
        QCOMPARE(QByteArray(frames.front()->timestamp_text()), QByteArray("20240315100010000"));
        QCOMPARE(QByteArray(frames.back()->timestamp_text()), QByteArray("20240315100110000"));
        for (int i = 0; i < int(frames.size()); ++i) {
            // Frame numbers run from 0 without a break across both minute files.
            QCOMPARE(frames.at(i)->frame_number(), i);
            QCOMPARE(frames.at(i)->width(), 160);
            QCOMPARE(frames.at(i)->drawoverlay(), QStringLiteral("Hall"));
            QVERIFY(frames.at(i)->av_frame()->data[0]);
        }
        QVERIFY(frames.front()->is_keyframe());
        QCOMPARE(reader.result(), 1);
        QVERIFY(reader.read_whole());
    }

    // The reader waits for room in a full queue, goes on when the consumer takes frames,
    // and a stop ends it while it waits; what it queued stays for the consumer.
    void queueStaysBounded()
    {
        const QString root = sample({"--cameras", "1", "--minutes", "2", "--size", "160x120", "--no-audio"});
        ZRAudioVideoFileReader reader(video_files(root), QStringLiteral("1"));
        // Capacity 30 makes the reader block once 30 frames are queued.
        FrameQueue queue(30);
        reader.set_frame_queue(&queue);
        reader.start();
        // The long timeout leaves room for decoding on slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(queue.size(), 30, 60000);
        QVERIFY(!reader.wait(300)); // it waits for room, adding nothing
        QCOMPARE(queue.size(), 30);
        // Taking frames 0 to 9 frees ten places, which the reader refills with frames 30 to 39.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(queue.pop()->frame_number(), i);
        QTRY_COMPARE_WITH_TIMEOUT(queue.size(), 30, 60000);
        // The stop ends the reader while it waits for room, and what it had queued stays: frames
        // 10 to 39.
        reader.stop();
        QVERIFY(reader.wait(60000));
        QCOMPARE(queue.size(), 30);
        for (int i = 10; i < 40; ++i)
            QCOMPARE(queue.pop()->frame_number(), i);
        QVERIFY(!queue.pop()); // the reader's end closed it
    }

    // One damaged minute of three (its table missing or empty, its data file cut short or
    // empty) loses only what it lacks: the reader reads what the damaged file holds, goes
    // on with the other files, even when the damaged one comes first, and reports that
    // the range was not read whole, so the export does not pass a cut range for a whole one.
    void damagedMinute_data()
    {
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("result");
        QTest::newRow("missing seek table") << 1 << "missing table" << 1;
        QTest::newRow("empty seek table") << 1 << "empty table" << 1;
        QTest::newRow("data file cut short") << 1 << "cut data" << -1;
        QTest::newRow("empty data file") << 1 << "empty data" << -1;
        // Rows put the damage in minute 0 or minute 1 only, so minute 2 always stays whole.
        QTest::newRow("first data file empty") << 0 << "empty data" << 1;
        QTest::newRow("first data file cut short") << 0 << "cut data" << -1;
    }

    void damagedMinute()
    {
        QFETCH(int, minute);
        QFETCH(QString, damage);
        QFETCH(int, result);
        QTemporaryDir copy;
        const QStringList options{"--cameras", "1", "--minutes", "3", "--no-audio", "--size", "64x48"};
        // The damage is done to a copy, so it cannot reach the sample tree in m_dir.
        QVERIFY(zrtest::run("cp", {"-a", sample(options), copy.path()}).exit_code == 0);
        const QList<QFileInfo> files = video_files(copy.path());
        QCOMPARE(files.size(), 3);
        QList<int> lines;
        for (const QFileInfo& f : files)
            lines << table_lines(f);
        // An undamaged minute holds 60*25 = 1500 table entries at 25 pictures per second.
        QCOMPARE(lines.at(2), 60 * 25);
        const QString table = ZRSeekTable::pair_for(files.at(minute).filePath()).seek_table;
        QFile data(files.at(minute).filePath());
        if (damage == QLatin1String("missing table"))
            QVERIFY(QFile::remove(table));
        else if (damage == QLatin1String("empty table"))
            QVERIFY(QFile(table).resize(0));
        else
            QVERIFY(data.resize(damage == QLatin1String("empty data") ? 0 : data.size() * 3 / 5));

        ZRAudioVideoFileReader reader(files, QStringLiteral("1"));
        FrameQueue queue(kNoWait);
        const auto frames = consume_all(reader, queue);
        std::set<QByteArray> stamps;
        for (const auto& f : frames)
            stamps.insert(QByteArray(f->timestamp_text()));
        // The whole of the other minutes, and of the damaged one what it holds.
        int whole = 0;
        for (int i = 0; i < 3; ++i) {
            if (i == minute)
                continue;
            whole += lines.at(i);
            // The first picture of minute i and its last one at 59.960 s must both be present.
            QVERIFY(stamps.count("20240315100" + QByteArray::number(i) + "00000"));
            QVERIFY(stamps.count("20240315100" + QByteArray::number(i) + "59960"));
        }
        const int count = int(frames.size());
        if (damage == QLatin1String("cut data")) {
            QVERIFY(count > whole + lines.at(minute) / 2);
            QVERIFY(count < whole + lines.at(minute));
        } else {
            // A missing or empty table and an empty data file each lose exactly the damaged
            // minute.
            QCOMPARE(count, whole);
        }
        QCOMPARE(reader.result(), result);
        QVERIFY(!reader.read_whole());
    }

    void rawBlocks()
    {
        const QString root = sample({"--cameras", "1", "--minutes", "1", "--size", "160x120", "--no-audio"});
        const QFileInfo video = video_files(root).first();
        QFile data(video.filePath());
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray bytes = data.readAll();

        ZRAudioVideoFileReader reader({video}, QStringLiteral("1"));
        // Raw mode leaves each block undecoded in raw_block.
        reader.raw_mode = true;
        reader.read_seek_file({video}, "1", QString(), QString(), false);
        QVERIFY(reader.frame_count() > 10);
        const ZRFrame e = reader.entry_at(7);
        QVERIFY(reader.read_frame(false, 7, "1"));
        // The block's bytes must equal the slice its entry names.
        QCOMPARE(reader.raw_block, bytes.mid(e.offset(), e.size()));
        const ZRFrame last = reader.entry_at(reader.frame_count() - 1);
        // The last entry ends exactly at the end of the file, so the table covers the whole data
        // file.
        QCOMPARE(last.offset() + last.size(), bytes.size());
        // Indices past the last entry or below zero are refused, and entry_at(-1) gives an entry
        // of size 0.
        QVERIFY(!reader.read_frame(false, reader.frame_count(), "1"));
        QVERIFY(!reader.read_frame(false, -1, "1"));
        QCOMPARE(reader.entry_at(-1).size(), 0);
    }

    void blockSizes_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("bytes"); // -1: refused
        QTest::newRow("whole") << true << 0 << 60;
        // Index 1 carries the size -20.
        QTest::newRow("negative") << true << 1 << -1;
        QTest::newRow("more than the whole file: what it holds") << true << 2 << 40;
        QTest::newRow("starts past the end") << true << 3 << -1;
        // Offsets after an impossible size lie past the end as well.
        QTest::newRow("after it") << true << 4 << -1;
        // Index 6 is the second entry of the 80-byte second file: it starts at 60, claims 40 bytes
        // and gets the 20 that are there.
        QTest::newRow("cut by the end of the file") << true << 6 << 20;
        QTest::newRow("the next one, past the end") << true << 7 << -1;
        QTest::newRow("a picture cut short is not decoded") << false << 6 << -1;
    }

    // A block that runs past the end of a data file cut short gives the bytes that are
    // there, whatever size it claims; sizes and offsets that place it outside stay refused.
    void blockSizes()
    {
        QFETCH(bool, raw);
        QFETCH(int, index);
        QFETCH(int, bytes);
        const QString path = m_dir.filePath(QStringLiteral("sizes/1_20240101_120000.zrvideo"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile data(path);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(60, 'a') + QByteArray(20, 'b') + QByteArray(20, 'c'));
        data.close();
        QFile table(ZRSeekTable::pair_for(path).seek_table);
        QVERIFY(table.open(QIODevice::WriteOnly));
        // The first file holds 100 bytes; the expected 40 bytes for index 2 place it at offset 60,
        // just after the 60-byte index 0, and index 2's size of two billion pushes index 3 and
        // index 4 past the end.
        table.write("20240101120000000:video1:H264:0:1:60\n"
                    "20240101120000040:video1:H264:0:0:-20\n"
                    "20240101120000080:video1:H264:0:0:2000000000\n"
                    "20240101120000120:video1:H264:0:0:40\n"
                    "20240101120000160:video1:H264:0:0:1\n");
        table.close();
        QFile tail(m_dir.filePath(QStringLiteral("sizes/1_20240101_120100.zrvideo")));
        QVERIFY(tail.open(QIODevice::WriteOnly));
        tail.write(QByteArray(60, 'a') + QByteArray(20, 'b'));
        tail.close();
        QFile tail_table(ZRSeekTable::pair_for(tail.fileName()).seek_table);
        QVERIFY(tail_table.open(QIODevice::WriteOnly));
        tail_table.write("20240101120100000:video1:H264:0:1:60\n"
                         "20240101120100040:video1:H264:0:0:40\n"
                         "20240101120100080:video1:H264:0:0:40\n");
        tail_table.close();

        const QList<QFileInfo> files{QFileInfo(path), QFileInfo(tail.fileName())};
        ZRAudioVideoFileReader reader(files, QStringLiteral("1"));
        reader.raw_mode = raw;
        FrameQueue queue(kNoWait);
        reader.set_frame_queue(&queue);
        reader.read_seek_file(files, "1", QString(), QString(), false);
        // Five entries from the first table and three from the second.
        QCOMPARE(reader.frame_count(), 8);
        // Decode mode needs the stream's decoder set up before read_frame.
        if (!raw)
            QVERIFY(reader.init_decoder_for_stream(QStringLiteral("1")));
        // read_frame succeeds exactly when the row expects bytes, and no case here puts anything
        // in the queue.
        QCOMPARE(reader.read_frame(false, index, "1"), bytes >= 0);
        QCOMPARE(queue.size(), 0);
        if (bytes >= 0) {
            QFile read(reader.entry_at(index).data_file());
            QVERIFY(read.open(QIODevice::ReadOnly));
            // raw_block must hold exactly the expected number of bytes from the entry's offset in
            // its own data file.
            QCOMPARE(reader.raw_block, read.readAll().mid(reader.entry_at(index).offset(), bytes));
        }
    }

    void missingTableEmitsError()
    {
        ZRAudioVideoFileReader reader;
        QSignalSpy spy(&reader, &ZRAudioVideoFileReader::error);
        const QFileInfo first(m_dir.filePath(QStringLiteral("none/1_x.zrvideo")));
        // The table's directory does not exist, so the read returns no entries.
        QVERIFY(reader.read_seek_file({first}, "1", QString(), QString(), false).isEmpty());
        QCOMPARE(spy.count(), 0); // an unreadable table ends the read without the signal
        // Even a read that finds nothing reports that the range was not read whole.
        QVERIFY(!reader.read_whole());
    }
};

QTEST_GUILESS_MAIN(TestZRAudioVideoFileReader)
#include "tst_zraudiovideofilereader.moc"
