#include "frame.h"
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

#include <deque>
#include <set>

namespace {

// A full queue costs the reader 300 ms naps; reads of whole ranges never fill this one.
constexpr int kNoWait = 1 << 20;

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

int table_lines(const QFileInfo& video)
{
    QFile table(ZRSeekTable::pair_for(video.filePath()).seek_table);
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    return int(table.readAll().trimmed().split('\n').size());
}

// Drains the reader's queue until its thread ends, as the export does.
QList<Frame*> consume_all(ZRAudioVideoFileReader& reader, QMutex& mutex, std::deque<Frame*>& queue)
{
    QList<Frame*> taken;
    reader.start();
    bool finished = false;
    while (!finished) {
        finished = reader.wait(20);
        QMutexLocker lock(&mutex);
        while (!queue.empty()) {
            taken << queue.front();
            queue.pop_front();
        }
    }
    return taken;
}

} // namespace

class TestZRAudioVideoFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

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
        const QDateTime start(QDate(2024, 1, 1), QTime(11, 59, 59, 960));
        for (int i = 0; i <= 1503; ++i)
            table += start.addMSecs(40 * i).toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1() +
                     ":video1:H264:0:0:10\n";
        const QString path = m_dir.filePath(QStringLiteral("window/1_20240101_115959.zrvideo"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(ZRSeekTable::pair_for(path).seek_table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(table);
        file.close();

        ZRAudioVideoFileReader reader;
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
        QMutex mutex;
        std::deque<Frame*> queue;
        reader.frame_mutex = &mutex;
        reader.set_frame_queue(&queue);
        reader.set_max_queue_size(kNoWait);
        reader.set_camera_hash({{1, QStringLiteral("Hall")}});
        const QList<Frame*> frames = consume_all(reader, mutex, queue);

        // 10:00:10.000 up to and including the first picture of 10:01:10.
        QCOMPARE(frames.size(), 60 * 25 + 1);
        QCOMPARE(QByteArray(frames.first()->timestamp_text()), QByteArray("20240315100010000"));
        QCOMPARE(QByteArray(frames.last()->timestamp_text()), QByteArray("20240315100110000"));
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames.at(i)->frame_number(), i);
            QCOMPARE(frames.at(i)->width(), 160);
            QCOMPARE(frames.at(i)->drawoverlay(), QStringLiteral("Hall"));
            QVERIFY(frames.at(i)->av_frame()->data[0]);
        }
        QVERIFY(frames.first()->is_keyframe());
        qDeleteAll(frames);
        QCOMPARE(reader.result(), 1);
        QVERIFY(reader.read_whole());
    }

    void queueStaysBounded()
    {
        const QString root = sample({"--cameras", "1", "--minutes", "2", "--size", "160x120", "--no-audio"});
        ZRAudioVideoFileReader reader(video_files(root), QStringLiteral("1"));
        QMutex mutex;
        std::deque<Frame*> queue;
        reader.frame_mutex = &mutex;
        reader.set_frame_queue(&queue);
        reader.set_max_queue_size(30);
        reader.start();
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
                                      QMutexLocker lock(&mutex);
                                      return int(queue.size());
                                  }()),
                                  30, 10000);
        QTest::qWait(700); // the reader waits in 300 ms steps and adds nothing
        {
            QMutexLocker lock(&mutex);
            QCOMPARE(int(queue.size()), 30);
            for (int i = 0; i < 10; ++i) {
                delete queue.front();
                queue.pop_front();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
                                      QMutexLocker lock(&mutex);
                                      return queue.back()->frame_number();
                                  }()),
                                  39, 60000);
        reader.stop();
        QVERIFY(reader.wait(60000));
        QMutexLocker lock(&mutex);
        QCOMPARE(int(queue.size()), 30);
        qDeleteAll(queue);
    }

    // One damaged minute in the middle of a range (its table missing, or its data file
    // cut short) loses only what it lacks: the reader reads what the damaged file holds,
    // goes on with the later files, and reports that the range was not read whole, so the
    // export does not pass a cut file for a whole one.
    void damagedMinuteInTheMiddle_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<int>("result");
        QTest::newRow("missing seek table") << "missing-seek" << 1;
        QTest::newRow("data file cut short") << "" << -1;
    }

    void damagedMinuteInTheMiddle()
    {
        QFETCH(QString, edge);
        QFETCH(int, result);
        QStringList options{"--cameras", "1", "--minutes", "3", "--no-audio", "--size", "64x48"};
        if (!edge.isEmpty())
            options << "--edge" << edge;
        QTemporaryDir copy;
        QVERIFY(zrtest::run("cp", {"-a", sample(options), copy.path()}).exit_code == 0);
        const QList<QFileInfo> files = video_files(copy.path());
        QCOMPARE(files.size(), 3);
        int cut = 0;
        if (edge.isEmpty()) {
            QFile middle(files.at(1).filePath());
            QVERIFY(middle.open(QIODevice::ReadWrite));
            cut = int(middle.size() * 3 / 5);
            QVERIFY(middle.resize(cut));
        }
        ZRAudioVideoFileReader reader(files, QStringLiteral("1"));
        QMutex mutex;
        std::deque<Frame*> queue;
        reader.frame_mutex = &mutex;
        reader.set_frame_queue(&queue);
        reader.set_max_queue_size(kNoWait);
        const QList<Frame*> frames = consume_all(reader, mutex, queue);
        const int first = table_lines(files.at(0)), middle = table_lines(files.at(1));
        const int last = table_lines(files.at(2));
        QCOMPARE(last, 60 * 25);
        std::set<QByteArray> stamps;
        for (const Frame* f : frames)
            stamps.insert(QByteArray(f->timestamp_text()));
        // The whole first and last minutes, and of the damaged one what it holds.
        QVERIFY(stamps.count("20240315100000000") && stamps.count("20240315100059960"));
        QVERIFY(stamps.count("20240315100200000") && stamps.count("20240315100259960"));
        if (edge.isEmpty()) {
            QVERIFY(frames.size() > first + last + middle / 2);
            QVERIFY(frames.size() < first + middle + last);
        } else {
            QCOMPARE(frames.size(), first + last);
        }
        qDeleteAll(frames);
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
        reader.raw_mode = true;
        reader.read_seek_file({video}, "1", QString(), QString(), false);
        QVERIFY(reader.frame_count() > 10);
        const ZRFrame e = reader.entry_at(7);
        QVERIFY(reader.read_frame(false, 7, "1"));
        QCOMPARE(reader.raw_block, bytes.mid(e.offset(), e.size()));
        const ZRFrame last = reader.entry_at(reader.frame_count() - 1);
        QCOMPARE(last.offset() + last.size(), bytes.size());
        QVERIFY(!reader.read_frame(false, reader.frame_count(), "1"));
        QVERIFY(!reader.read_frame(false, -1, "1"));
        QCOMPARE(reader.entry_at(-1).size(), 0);
    }

    void sizesPastTheDataFileAreRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("sizes/1_20240101_120000.zrvideo"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile data(path);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(100, 'a'));
        data.close();
        QFile table(ZRSeekTable::pair_for(path).seek_table);
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("20240101120000000:video1:H264:0:1:60\n"
                    "20240101120000040:video1:H264:0:0:-20\n"
                    "20240101120000080:video1:H264:0:0:2000000000\n"
                    "20240101120000120:video1:H264:0:0:40\n"
                    "20240101120000160:video1:H264:0:0:1\n");
        table.close();

        ZRAudioVideoFileReader reader({QFileInfo(path)}, QStringLiteral("1"));
        reader.raw_mode = true;
        reader.read_seek_file({QFileInfo(path)}, "1", QString(), QString(), false);
        QCOMPARE(reader.frame_count(), 5);
        QVERIFY(reader.read_frame(false, 0, "1"));
        QCOMPARE(reader.raw_block.size(), 60);
        QVERIFY(!reader.read_frame(false, 1, "1")); // negative
        QVERIFY(!reader.read_frame(false, 2, "1")); // past the end: no 2 GB buffer
        QVERIFY(!reader.read_frame(false, 3, "1")); // starts past the end
        QVERIFY(!reader.read_frame(false, 4, "1"));
    }

    void missingTableEmitsError()
    {
        ZRAudioVideoFileReader reader;
        QSignalSpy spy(&reader, &ZRAudioVideoFileReader::error);
        const QFileInfo first(m_dir.filePath(QStringLiteral("none/1_x.zrvideo")));
        QVERIFY(reader.read_seek_file({first}, "1", QString(), QString(), false).isEmpty());
        QCOMPARE(spy.count(), 0); // an unreadable table ends the read without the signal
        QVERIFY(!reader.read_whole());
    }
};

QTEST_GUILESS_MAIN(TestZRAudioVideoFileReader)
#include "tst_zraudiovideofilereader.moc"
