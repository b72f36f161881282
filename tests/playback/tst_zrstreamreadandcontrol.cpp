#include "decodedpicture.h"
#include "logcapture.h"
#include "mediaclock.h"
#include "recordingname.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace {

QImage image_of(const DisplayPicture& p)
{
    return QImage(p.data(), p.width(), p.height(), p.linesize(), QImage::Format_RGB32).copy();
}

// Records every hand-over as the canvas would see it: the picture is copied when it
// arrives; the first one is also kept as it came.
struct HandOver
{
    struct Shown
    {
        int id;
        QString timestamp;
        bool keyframe;
        QImage picture;
    };
    QList<Shown> shown;
    DisplayPicture first;
    QList<qint64> clocks;
    QList<qint64> limits; // how far the sound may run on, one per picture

    explicit HandOver(ZRStreamReadAndControl& engine)
    {
        QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, &engine,
                         [this](const DisplayPicture& p) {
                             if (shown.isEmpty())
                                 first = p;
                             shown.append({p.frame_id, p.timestamp, p.keyframe, image_of(p)});
                         });
        QObject::connect(&engine, &ZRStreamReadAndControl::video_clock_ms, &engine,
                         [this](qint64 ms) { clocks.append(ms); });
        QObject::connect(&engine, &ZRStreamReadAndControl::video_clock_limit_ms, &engine,
                         [this](qint64 ms) { limits.append(ms); });
    }
    QList<int> ids() const
    {
        QList<int> out;
        for (const Shown& s : shown)
            out << s.id;
        return out;
    }
};

QStringList sorted_files(const QString& root, const QString& pattern)
{
    QStringList paths;
    QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths;
}

QList<QFileInfo> infos(const QStringList& paths)
{
    QList<QFileInfo> out;
    for (const QString& p : paths)
        out << QFileInfo(p);
    return out;
}

void pump(ZRStreamReadAndControl& engine, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        engine.read_and_display_next_frame(false);
        QCoreApplication::processEvents();
    }
}

// Declared after a test's wall clock and before its engine: the engine's sound threads
// read that clock, and an engine gives them only a bounded time to end as it goes. They
// are waited for here before the clock goes, or the test program stops.
struct SoundThreadsEnd
{
    SoundThreadsEnd() = default;
    SoundThreadsEnd(const SoundThreadsEnd&) = delete;
    SoundThreadsEnd& operator=(const SoundThreadsEnd&) = delete;
    ~SoundThreadsEnd()
    {
        if (!ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer(60000)))
            qFatal("a sound thread still runs a minute after its engine went, and reads the test's clock");
    }
};

// An engine on a wall clock that moves only when the test moves it, with what it hands
// over. Atomic: the engine's sound players read the clock on the output's thread.
struct ClockedEngine
{
    static constexpr qint64 kMs = 1000000; // ns
    std::atomic<qint64> now{7 * 1000 * kMs};
    SoundThreadsEnd sound_threads_end;
    ZRStreamReadAndControl engine;
    HandOver hand{engine};

    ClockedEngine()
    {
        engine.set_wall_clock([this] { return now.load(); });
    }
    void advance(qint64 ms) { now += ms * kMs; }
};

// Wall ms after play starts, and the second on screen then.
using Checks = QList<QPair<int, QString>>;

// What the user does at a wall time after play starts (nothing, "pause" or "play" by the
// pause button, "rate" to click the rate played again), and the second on screen after
// the ticks of that time (none while paused, where a tick would move one picture).
struct Move
{
    int at;
    QString act;
    QString second;
};
using Moves = QList<Move>;

// Waits for the canvas to have had a number of pictures, and no longer: the caller then
// compares them. A wait for the exact pictures went on to its timeout when a wrong one
// came (and Qt Test waits twice as long again to report it: some three minutes for a
// seek that landed one key frame late), where the comparison after this fails at once.
bool shown_at_least(const HandOver& hand, int count, int timeout)
{
    return QTest::qWaitFor([&] { return hand.shown.size() >= count; }, timeout);
}

// Lets the work posted so far start, then waits for the worker to have no job left.
bool idle(ZRStreamReadAndControl& engine)
{
    QCoreApplication::processEvents();
    return QTest::qWaitFor([&] { return !engine.is_decoding(); }, 60000);
}

QString audio_path_of(ZRAudioFilePlayer* player)
{
    QString path;
    QMetaObject::invokeMethod(
        player, [&] { path = player->path(); }, Qt::BlockingQueuedConnection);
    return path;
}

} // namespace

Q_DECLARE_METATYPE(Move)

class TestZRStreamReadAndControl : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QStringList m_tables;   // the day's three seek tables
    QList<QFileInfo> m_day; // the day's data files, as the controller lists them
    QList<ZRFrame> m_first_entries;

    bool open(ZRStreamReadAndControl& engine, int file = 0)
    {
        return engine.init_displayer_for_stream(QFileInfo(m_tables.at(file)), QStringLiteral("1"), m_day);
    }

    // Days of one picture a second, key frames two seconds apart, recorded as three
    // one-minute files from 10:00 to 10:03 and changed by name:
    // - "minutes": as recorded;
    // - "gap": without 10:01, a minute nobody recorded;
    // - "no keys": 10:01's entries carry no key mark, so play at high rates shows nothing
    //   of it;
    // - "empty data": 10:01's data file is empty;
    // - "time back", "year 2000": as "gap", with 10:00's last entry (10:00:59) stamped
    //   10:00:45, or with a year-2000 time, as a recorder whose clock stepped back writes;
    // - stray times, as a recorder whose clock was not set yet or jumped for a moment
    //   writes: "hour ahead" and "years ahead" with 10:01:30 (a key frame) stamped an hour
    //   on or in 2044, "first in 2000" with 10:01:00 stamped in 2000, "last far ahead" with
    //   10:01:59 stamped in 2044, "stray in the first file" with 10:00:30 an hour on;
    //   "last an hour ahead" with 10:02:59 stamped 11:02:59, "first at noon" with 10:02:00
    //   stamped 12:00:00, "two ahead" with 10:01:30 and 10:01:31 stamped 10:01:50 and
    //   10:01:51;
    // - "back N", "hole N": 10:02's times all set back by N ms (a clock set back at the
    //   minute's edge), or on by N ms (a short hole in the recording); "back N in 10:01":
    //   10:01's times after 10:01:30 set back by N ms; "back N after 10:02's first": 10:02's
    //   times after its first set back by N ms;
    // - "camera ahead": a camera's clock 30 s ahead of the recorder's, which names the
    //   files: every time 30 s after its file's name, and 10:01 a motion recording of a
    //   picture every 0.8 s from 10:01:30, with a 12.8 s pause after 10:01:59.6;
    // - "slow": a picture every 5 s, each minute's twelve from 10 s after its name on;
    // - "cut last", "empty last": 10:02's data file cut inside its first picture, as a
    //   power loss leaves it, or empty.
    // Each is made once, when first asked for.
    struct Day
    {
        std::unique_ptr<QTemporaryDir> dir;
        QStringList tables;
        QList<QFileInfo> files;
    };
    std::map<QString, Day> m_days;
    QStringList m_gap_tables;
    // Two minutes whose files each hold a main and a sub stream, made when first asked for.
    QTemporaryDir m_interleaved_dir;
    QString m_interleaved;
    QList<QFileInfo> m_gap_day;

    static bool rewrite_table(const QString& path, const std::function<void(QList<QByteArray>&)>& change)
    {
        QFile table(path);
        if (!table.open(QIODevice::ReadOnly))
            return false;
        QList<QByteArray> lines = table.readAll().trimmed().split('\n');
        table.close();
        change(lines);
        return table.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               table.write(lines.join('\n') + '\n') > 0;
    }

    const Day* day(const QString& name)
    {
        if (m_days.count(name))
            return &m_days.at(name);
        Day made;
        made.dir = std::make_unique<QTemporaryDir>();
        // Made once; each changed day is a copy of it.
        QString folder;
        if (name == QLatin1String("minutes")) {
            folder =
                zrtest::generate_sample(made.dir->path(), {"--cameras", "1", "--minutes", "3", "--fps", "1",
                                                           "--gop", "2", "--size", "160x90", "--seed", "11"});
        } else if (const Day* recorded = day(QStringLiteral("minutes"))) {
            const QString source = QDir::cleanPath(QFileInfo(recorded->tables.first()).absolutePath() +
                                                   QStringLiteral("/../.."));
            folder = made.dir->filePath(QFileInfo(source).fileName());
            if (!source.contains(QLatin1String("/zrcore_")) || !copy_tree(source, folder))
                folder.clear();
        }
        if (folder.isEmpty())
            return nullptr;
        const QStringList middle = sorted_files(folder, QStringLiteral("1_20240315_100100.zr*"));
        const QString first = sorted_files(folder, QStringLiteral("1_20240315_100000.zrseek")).value(0);
        const auto last_stamped = [](const QByteArray& stamp) {
            return [stamp](QList<QByteArray>& lines) {
                lines.last() = stamp + lines.last().mid(lines.last().indexOf(':'));
            };
        };
        bool changed = true;
        if (name == QLatin1String("gap") || name == QLatin1String("time back") ||
            name == QLatin1String("year 2000")) {
            for (const QString& path : middle)
                changed = changed && QFile::remove(path);
            if (name == QLatin1String("time back"))
                changed = changed && rewrite_table(first, last_stamped("20240315100045000"));
            if (name == QLatin1String("year 2000"))
                changed = changed && rewrite_table(first, last_stamped("20000315100059000"));
        } else if (name == QLatin1String("no keys")) {
            changed = rewrite_table(sorted_files(folder, QStringLiteral("1_20240315_100100.zrseek")).value(0),
                                    [](QList<QByteArray>& lines) {
                                        for (QByteArray& line : lines) {
                                            QList<QByteArray> tokens = line.split(':');
                                            tokens[4] = "0";
                                            line = tokens.join(':');
                                        }
                                    });
        } else if (name == QLatin1String("empty data")) {
            QFile data(sorted_files(folder, QStringLiteral("1_20240315_100100.zrvideo")).value(0));
            changed = data.open(QIODevice::WriteOnly | QIODevice::Truncate);
        } else if (stray_stamps().count(name)) {
            const auto& [minute, stamps] = stray_stamps().at(name);
            changed = rewrite_table(
                sorted_files(folder, QStringLiteral("1_20240315_%1.zrseek").arg(minute)).value(0),
                [&stamps = stamps](QList<QByteArray>& lines) {
                    for (const auto& [line, stamp] : stamps)
                        lines[line] = stamp + lines[line].mid(lines[line].indexOf(':'));
                });
        } else if (name.startsWith(QLatin1String("back ")) || name.startsWith(QLatin1String("hole "))) {
            const QStringList words = name.split(' ');
            const qint64 shift = words.at(1).toLongLong() * (words.at(0) == QLatin1String("back") ? -1 : 1);
            const bool in_middle = name.endsWith(QLatin1String(" in 10:01"));
            // From 10:01:31 on, or 10:02's second entry on, or the whole of 10:02.
            const int from = in_middle ? 31 : name.endsWith(QLatin1String(" after 10:02's first")) ? 1 : 0;
            changed = retime(in_middle ? table_of(folder, QStringLiteral("100100")) : last_table(folder),
                             [shift, from](int line, qint64 ms) { return line < from ? ms : ms + shift; });
        } else if (name == QLatin1String("camera ahead")) {
            for (const QString& minute :
                 {QStringLiteral("100000"), QStringLiteral("100100"), QStringLiteral("100200")})
                changed = changed && retime(table_of(folder, minute), [&minute](int line, qint64 ms) {
                              if (minute != QLatin1String("100100"))
                                  return ms + 30000;
                              const qint64 start = ms - line * 1000; // the name's minute
                              return start + 30000 + line * 800 + (line >= 38 ? 12000 : 0);
                          });
        } else if (name == QLatin1String("slow")) {
            for (const QString& minute :
                 {QStringLiteral("100000"), QStringLiteral("100100"), QStringLiteral("100200")})
                changed = changed &&
                          retime(
                              table_of(folder, minute),
                              [](int line, qint64 ms) { return ms - line * 1000 + 10000 + line * 5000; }, 12);
        } else if (name == QLatin1String("cut last") || name == QLatin1String("empty last")) {
            const QString data = RecordingName::data_file_for(last_table(folder));
            changed = QFile::resize(
                data, name == QLatin1String("cut last") ? first_packet_size(last_table(folder)) / 2 : 0);
        } else {
            changed = name == QLatin1String("minutes");
        }
        if (!changed)
            return nullptr;
        made.tables = sorted_files(folder, QStringLiteral("*.zrseek"));
        made.files = infos(sorted_files(folder, QStringLiteral("*.zr*")));
        return &m_days.emplace(name, std::move(made)).first->second;
    }

    // Entries stamped with a stray time, by day name: the minute, and the lines with their
    // stamps.
    using Stamps = QList<QPair<int, QByteArray>>;
    static const std::map<QString, std::pair<QString, Stamps>>& stray_stamps()
    {
        static const std::map<QString, std::pair<QString, Stamps>> stamps{
            {QStringLiteral("hour ahead"), {QStringLiteral("100100"), {{30, "20240315110130000"}}}},
            {QStringLiteral("years ahead"), {QStringLiteral("100100"), {{30, "20440315100130000"}}}},
            {QStringLiteral("first in 2000"), {QStringLiteral("100100"), {{0, "20000315100100000"}}}},
            {QStringLiteral("last far ahead"), {QStringLiteral("100100"), {{59, "20440315100159000"}}}},
            {QStringLiteral("stray in the first file"),
             {QStringLiteral("100000"), {{30, "20240315110030000"}}}},
            {QStringLiteral("last an hour ahead"), {QStringLiteral("100200"), {{59, "20240315110259000"}}}},
            {QStringLiteral("first at noon"), {QStringLiteral("100200"), {{0, "20240315120000000"}}}},
            {QStringLiteral("two ahead"),
             {QStringLiteral("100100"), {{30, "20240315100150000"}, {31, "20240315100151000"}}}},
        };
        return stamps;
    }

    // Gives each line of a table the time time(line, its time) (ms since the epoch, read and
    // written as local time, as the stamps are), and keeps only its first `keep` lines when
    // keep is not -1: the data file's later packets are then no entry's.
    static bool retime(const QString& path, const std::function<qint64(int, qint64)>& time, int keep = -1)
    {
        return rewrite_table(path, [&](QList<QByteArray>& lines) {
            if (keep >= 0)
                lines = lines.mid(0, keep);
            for (int i = 0; i < lines.size(); ++i) {
                QByteArray& line = lines[i];
                const int colon = int(line.indexOf(':'));
                const qint64 ms =
                    time(i, ZRSeekTable::timestamp_to_ms(QString::fromLatin1(line.left(colon))));
                line = QDateTime::fromMSecsSinceEpoch(ms)
                           .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                           .toLatin1() +
                       line.mid(colon);
            }
        });
    }

    static QString table_of(const QString& folder, const QString& minute)
    {
        return sorted_files(folder, QStringLiteral("1_20240315_%1.zrseek").arg(minute)).value(0);
    }

    static QString last_table(const QString& folder) { return table_of(folder, QStringLiteral("100200")); }

    static qint64 first_packet_size(const QString& table)
    {
        QFile file(table);
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().split(':').value(5).toLongLong()
                                              : 0;
    }

    bool make_gap_day()
    {
        const Day* gap = day(QStringLiteral("gap"));
        if (!gap || gap->tables.size() != 2)
            return false;
        m_gap_tables = gap->tables;
        m_gap_day = gap->files;
        return true;
    }

    // Opens a recording of a day (its files in order) and shows the key frame at a time
    // ("yyyyMMddHHmmss").
    static bool show_day(ClockedEngine& e, const Day* d, int file, const QString& time)
    {
        return d && file < d->tables.size() &&
               e.engine.init_displayer_for_stream(QFileInfo(d->tables.at(file)), QStringLiteral("1"),
                                                  d->files) &&
               e.engine.set_read_timestamp(time) && shown_at_least(e.hand, 1, 60000);
    }

    // The day with a gap (0: 10:00, 1: 10:02).
    bool show_gap_day(ClockedEngine& e, int file, const QString& time)
    {
        return make_gap_day() && show_day(e, day(QStringLiteral("gap")), file, time);
    }

    // Ticks of play at a wall time after play started. A switch of file goes on in the new
    // one from a tick it queues; a tick more at the same time shows nothing new.
    static bool ticks_at(ClockedEngine& e, qint64 play_start, int wall_ms, bool forward)
    {
        e.now = play_start + wall_ms * ClockedEngine::kMs;
        for (int i = 0; i < 3; ++i) {
            if (forward)
                e.engine.read_and_display_next_frame(false);
            else
                e.engine.read_and_display_previous_frame(false);
            if (!QTest::qWaitFor([&] { return !e.engine.tick_waits_for_work(); }, 60000))
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // One step; over a file's edge a step that finds the neighbour not read yet only
    // starts reading it, and is taken again once that is read. True once one picture is
    // shown.
    static bool step(ClockedEngine& e, bool forward)
    {
        using Direction = ZRStreamReadAndControl::Direction;
        const Direction way = forward ? Direction::Forward : Direction::Backward;
        const int before = int(e.hand.shown.size());
        for (int i = 0; i < 2; ++i) {
            const QFileInfo neighbour = e.engine.expected_file(way);
            const zrtest::LogCapture log;
            if (forward)
                e.engine.read_and_display_next_frame(true);
            else
                e.engine.read_and_display_previous_frame(true);
            if (!log.contains(QStringLiteral("prefetch restarted for expected")) &&
                !log.contains(QStringLiteral("prefetch consistent but not finished")))
                break;
            if (!QTest::qWaitFor([&] { return e.engine.prefetch_ready_for(way, neighbour); }, 60000))
                return false;
        }
        return shown_at_least(e.hand, before + 1, 60000) && e.hand.shown.size() == before + 1;
    }

    static QString second_on_screen(const ClockedEngine& e)
    {
        return e.hand.shown.isEmpty() ? QString() : e.hand.shown.last().timestamp.mid(11, 8);
    }

    // The second on screen after each of a number of steps, cut short at a step that
    // shows nothing.
    static QStringList seconds_after_steps(ClockedEngine& e, bool forward, int count)
    {
        QStringList seen;
        for (int i = 0; i < count && step(e, forward); ++i)
            seen << second_on_screen(e);
        return seen;
    }

    // A copy of the day's recordings under root, for a test that changes them.
    bool copy_recordings(const QString& root) const
    {
        return copy_tree(QFileInfo(m_tables.first()).absolutePath() + QStringLiteral("/../.."), root);
    }

    // Every file under from, at the same place under root.
    static bool copy_tree(const QString& from, const QString& root)
    {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = root + QLatin1Char('/') + QDir(from).relativeFilePath(source);
            if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        // Three one-minute files at 25 fps with a key frame every two seconds.
        const QString folder =
            zrtest::generate_sample(m_out.path(), {"--cameras", "1", "--minutes", "3", "--size", "320x180",
                                                   "--gop", "50", "--seed", "7"});
        QVERIFY(!folder.isEmpty());
        m_tables = sorted_files(folder, QStringLiteral("*.zrseek"));
        QCOMPARE(m_tables.size(), 3);
        m_day = infos(sorted_files(folder, QStringLiteral("*.zr*")));
        ZRStreamReadAndControl engine;
        QString first;
        m_first_entries = engine.parse_seek_file(QFileInfo(m_tables.first()), QStringLiteral("1"), first);
        QCOMPARE(m_first_entries.size(), 1500);
    }

    void firstPicturesAndHandOver()
    {
        // A file that starts four pictures before its first key frame.
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("1_20240315_100001"));
        QFile data(base + QStringLiteral(".zrvideo"));
        QFile table(base + QStringLiteral(".zrseek"));
        QVERIFY(data.open(QIODevice::WriteOnly) && table.open(QIODevice::WriteOnly));
        for (int i = 46; i < 100; ++i) {
            const ZRFrame& e = m_first_entries.at(i);
            QByteArray packet;
            QVERIFY(ZRSeekTable::read_packet(e, &packet, QStringLiteral("test")));
            data.write(packet);
            table.write(QStringLiteral("%1:video1:H264:0:%2:%3\n")
                            .arg(e.timestamp(), e.keyframe())
                            .arg(packet.size())
                            .toUtf8());
        }
        data.close();
        table.close();

        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QSignalSpy slider(&engine, &ZRStreamReadAndControl::slidervalue);
        QSignalSpy times(&engine, &ZRStreamReadAndControl::setTime);
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(table.fileName()), QStringLiteral("1"),
                                                 {QFileInfo(data.fileName())}));
        QVERIFY2(hand.shown.isEmpty(), "the probe of the first key frame shows nothing");

        pump(engine, 4);
        QVERIFY(hand.shown.isEmpty());
        QCOMPARE(slider.size(), 4);
        QCOMPARE(slider.at(3).at(0).toInt(), 3);
        QCOMPARE(times.size(), 4);
        QCOMPARE(times.at(0).at(0).toTime(), QTime(10, 0, 1, 840));

        pump(engine, 16);
        QCOMPARE(hand.ids(), QList<int>({4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
        QVERIFY(hand.shown.first().keyframe);
        QCOMPARE(hand.shown.first().timestamp, QStringLiteral("2024-03-15 10:00:02.000"));
        QCOMPARE(hand.shown.at(1).timestamp, QStringLiteral("2024-03-15 10:00:02.040"));
        // A picture a receiver keeps is its own: the pictures after it are not written
        // into its buffer.
        QCOMPARE(image_of(hand.first), hand.shown.first().picture);
        QCOMPARE(hand.shown.at(3).picture, zrtest::decode_up_to(m_first_entries, 50, 53));
        // The first key frame is decoded once: the probe's picture is the one shown.
        QCOMPARE(engine.decoded_pictures(), qint64(hand.shown.size()));
        // The clock goes out with the first picture, then once 100 ms have passed.
        const qint64 t0 = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100002000"));
        QCOMPARE(hand.clocks, QList<qint64>({t0, t0 + 120, t0 + 240, t0 + 360, t0 + 480, t0 + 600}));
    }

    void rates_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("effective"); // times the file's fps, or an absolute value when fixed
        QTest::addColumn<bool>("fixed");
        QTest::newRow("1") << 1.0 << 1.0 << false;
        QTest::newRow("2") << 2.0 << 2.0 << false;
        QTest::newRow("8") << 8.0 << 8.0 << false;
        QTest::newRow("0.5") << 0.5 << 0.5 << false;
        QTest::newRow("-1") << -1.0 << -5.0 << true;
        QTest::newRow("-2") << -2.0 << -2.0 << false;
        QTest::newRow("-8") << -8.0 << -8.0 << false;
    }

    void rates()
    {
        QFETCH(double, rate);
        QFETCH(double, effective);
        QFETCH(bool, fixed);
        ZRStreamReadAndControl engine;
        engine.change_rate(rate);
        QVERIFY2(!engine.has_timer(), "without a file no play starts");
        QVERIFY(open(engine));
        // 1500 entries whose second changes 59 times.
        QCOMPARE(engine.get_fps_value(), 1500.0 / 59.0);
        engine.change_rate(rate);
        QVERIFY(engine.is_timer_active());
        QCOMPARE(engine.get_play_rate(), rate);
        QCOMPARE(engine.get_effective_fps(), fixed ? effective : effective * engine.get_fps_value());
        QCOMPARE(engine.get_rate(), int(rate));
    }

    // Play shows, at each moment, the picture whose time is the last not after the media
    // clock, which runs at the rate from the picture play started at and holds while
    // paused. The engine runs against a wall clock this test moves itself, so which
    // picture is due when is exact whatever the machine's load: each change of picture
    // is looked at a millisecond of media time before it and on it, and a clock a few
    // percent off shows the wrong picture at the first change. Above 1x and below -1x
    // only key frames (one every two seconds here) are shown.
    void playShowsThePictureDueAtTheClock_data()
    {
        QTest::addColumn<double>("rate");
        for (const double rate : {1.0, -1.0, 2.0, -2.0, 4.0, -4.0, 8.0, -8.0})
            QTest::newRow(qPrintable(QString::number(rate))) << rate;
    }

    void playShowsThePictureDueAtTheClock()
    {
        QFETCH(double, rate);
        constexpr qint64 kMs = 1000000; // ns
        // Atomic: the sound player the engine makes reads it on the output's thread.
        std::atomic<qint64> now = 7 * 1000 * kMs;
        ZRStreamReadAndControl engine;
        engine.set_wall_clock([&now] { return now.load(); });
        HandOver hand(engine);
        QVERIFY(open(engine, 1));
        // 10:01:30, entry 750 of a file of pictures 40 ms apart with a key frame every 50.
        QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100130")));
        QVERIFY(shown_at_least(hand, 1, 60000));
        QCOMPARE(hand.ids(), QList<int>({750}));
        const bool forward = rate > 0;
        const qint64 spacing = qAbs(rate) > 1 ? 2000 : 40; // media ms between pictures shown
        const auto floor_div = [](qint64 a, qint64 b) { return a / b - (a % b < 0 ? 1 : 0); };
        // Media times in ms after entry 750's: the entry due, and the first media time at
        // which the next one in the direction of play is.
        const auto due = [&](qint64 media) { return 750 + int(floor_div(media, spacing) * (spacing / 40)); };
        const auto next_change = [&](qint64 media) {
            const qint64 on = floor_div(media, spacing) * spacing;
            return forward ? on + spacing : on - 1;
        };

        const qint64 play_start = now;
        qint64 anchor_wall = now;
        qint64 anchor_media = 0;
        engine.change_rate(rate);
        QList<int> expected{750};
        QStringList seen;
        // Moves the wall clock to where the media clock reaches a time, lets play tick
        // there and compares every picture shown so far.
        const auto at = [&](qint64 media) {
            now = anchor_wall + std::llround(double(media - anchor_media) * double(kMs) / rate);
            if (forward)
                engine.read_and_display_next_frame(false);
            else
                engine.read_and_display_previous_frame(false);
            if (!QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000))
                return false;
            if (due(media) != expected.last())
                expected << due(media);
            seen << QStringLiteral("%1 ms of media (%2 ms of wall): entry %3, due %4")
                        .arg(media)
                        .arg(double(now - play_start) / double(kMs))
                        .arg(hand.shown.last().id)
                        .arg(due(media));
            return hand.ids() == expected;
        };
        const int step = forward ? 1 : -1;
        qint64 media = 0;
        const auto changes = [&](int count) {
            for (int i = 0; i < count; ++i) {
                media = next_change(media);
                if (!at(media - step) || !at(media))
                    return false;
            }
            return true;
        };
        QVERIFY2(changes(3), qPrintable(seen.join(QStringLiteral(", "))));
        // Until the next picture, the sound may play on to that picture's time at rate 1
        // forward; at any other rate it holds at the clock.
        const qint64 start_ms = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100130000"));
        QCOMPARE(hand.limits.size(), hand.shown.size());
        QCOMPARE(hand.limits.last(),
                 rate == 1.0 ? start_ms + (hand.shown.last().id - 750 + 1) * 40 : hand.clocks.last());

        // Paused, the clock holds however long the wall clock runs; resumed, it goes on
        // from where it stood.
        engine.toggle_pause();
        now += 10000 * kMs;
        QCoreApplication::processEvents();
        QCOMPARE(engine.media_time_ms(), start_ms + media);
        QCOMPARE(hand.ids(), expected);
        anchor_wall = now;
        anchor_media = media;
        engine.toggle_pause();
        // A tick that comes late shows the picture due by then, passing over the others.
        media += step * (3 * spacing + spacing / 2);
        QVERIFY2(at(media) && changes(2), qPrintable(seen.join(QStringLiteral(", "))));
        const int skipped = expected.at(expected.size() - 3) - expected.at(expected.size() - 4);
        QCOMPARE(skipped, step * 3 * int(spacing / 40));
    }

    void keyFramesOnlyAtHighRates()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.change_rate(4);
        engine.pause_read();
        pump(engine, 4);
        engine.change_rate(-4);
        engine.pause_read();
        for (int i = 0; i < 3; ++i)
            engine.read_and_display_previous_frame(false);
        QCOMPARE(hand.ids(), QList<int>({0, 50, 100, 150, 100, 50, 0}));
        for (const HandOver::Shown& s : hand.shown)
            QVERIFY(s.keyframe);
    }

    void paceAtRateOneAndPause()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.read_forward();
        QTRY_VERIFY_WITH_TIMEOUT(!hand.shown.isEmpty(), 60000);
        // 25 pictures a second, judged by where play stands rather than by how many
        // pictures came: a late tick shows the picture due by then, so a busy machine
        // shows fewer, but play is never ahead of the clock nor far behind it.
        const int from = hand.ids().last();
        QElapsedTimer wall;
        wall.start();
        // The media clock against the steady clock over the same second, each of its two
        // readings taken between two of the wall's: however this thread is held up, at 1x
        // the media time moved by no less than the shortest span those allow and no more
        // than the longest (a millisecond either way for rounding).
        struct Reading
        {
            qint64 before = 0;
            qint64 media = 0;
            qint64 after = 0;
        };
        const auto read = [&] {
            Reading r;
            for (int i = 0; i < 100 && (i == 0 || r.after - r.before > 2000000); ++i) {
                r.before = wall.nsecsElapsed();
                r.media = engine.media_time_ms();
                r.after = wall.nsecsElapsed();
            }
            return r;
        };
        const Reading first = read();
        QTest::qWait(1000);
        const Reading last = read();
        const qint64 moved = last.media - first.media;
        const qint64 shortest = (last.before - first.after) / 1000000;
        const qint64 longest = (last.after - first.before + 999999) / 1000000;
        QVERIFY2(moved >= shortest - 1 && moved <= longest + 1,
                 qPrintable(
                     QStringLiteral("%1 ms of media in %2 to %3 ms").arg(moved).arg(shortest).arg(longest)));
        const int advanced = hand.ids().last() - from;
        const double due = 25.0 * double(wall.elapsed()) / 1000.0;
        QVERIFY2(advanced <= due + 2 && advanced >= due / 2,
                 qPrintable(QStringLiteral("%1 pictures on, %2 due").arg(advanced).arg(due)));
        engine.toggle_pause();
        QVERIFY(engine.is_paused());
        const int at_pause = int(hand.shown.size());
        QTest::qWait(200);
        QCOMPARE(hand.shown.size(), at_pause);
        engine.toggle_pause();
        QTRY_VERIFY(hand.shown.size() > at_pause + 2);
        // Always forward, never a picture twice; a tick that comes late shows the picture
        // due by then, so a busy machine may pass over some.
        const QList<int> ids = hand.ids();
        for (int i = 1; i < ids.size(); ++i)
            QVERIFY2(ids.at(i) > ids.at(i - 1),
                     qPrintable(QStringLiteral("%1 after %2").arg(ids.at(i)).arg(ids.at(i - 1))));
    }

    // Backward play at -1, ticked by hand while paused or playing on a wall clock the test
    // moves itself: a tick onto a picture already decoded decodes nothing again.
    void backwardAtNormalSpeedDecodesFromKeyFrame_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("halfway"); // the second tick comes while the group before is decoded
        QTest::addColumn<int>("decodes");
        // Paused, the worker then decodes the rest of the group on screen up to the next
        // key frame (120 to 150) from where the decoder stands.
        QTest::newRow("paused, ticks back to back") << false << false << 20 + 50 + 31;
        // Stopping the job there to show the kept picture threw away what it had decoded,
        // and the group was decoded again from its key frame.
        QTest::newRow("paused, second tick with the group before half decoded")
            << false << true << 20 + 50 + 31;
        QTest::newRow("playing, second tick with the group before half decoded") << true << true << 20 + 50;
    }
    void backwardAtNormalSpeedDecodesFromKeyFrame()
    {
        QFETCH(bool, playing);
        QFETCH(bool, halfway);
        QFETCH(int, decodes);
        constexpr qint64 kMs = 1000000; // ns
        std::atomic<qint64> now = 0;
        ZRStreamReadAndControl engine;
        engine.set_wall_clock([&now] { return now.load(); });
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_index(120);
        engine.change_rate(-1);
        if (!playing)
            engine.pause_read();
        // Entry 120 is no key frame, so set_index showed nothing; the first backward tick
        // shows the entry before, decoded from the key frame before it (entry 100), and
        // the next one the picture kept on the way there. Meanwhile the worker decodes
        // the group before (entries 50 to 99) once, and nothing else.
        const qint64 start = engine.decoded_pictures();
        if (halfway)
            engine.hold_work_before(75);
        // Playing, the clock reaches the entry before 40 ms of wall time later.
        const auto tick = [&] {
            now += 40 * kMs;
            engine.read_and_display_previous_frame(false);
            return QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000);
        };
        QVERIFY(tick());
        QCOMPARE(hand.ids(), QList<int>({119}));
        QCOMPARE(engine.decoded_pictures() - start, qint64(20));
        if (halfway)
            QVERIFY(QTest::qWaitFor([&] { return engine.is_work_held(); }, 60000));
        QVERIFY(tick());
        engine.hold_work_before(-1);
        QCOMPARE(hand.ids(), QList<int>({119, 118}));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 100, 118));
        QVERIFY(idle(engine));
        QCOMPARE(engine.decoded_pictures() - start, qint64(decodes));
        QTest::qWait(50);
        QCOMPARE(engine.decoded_pictures() - start, qint64(decodes));
    }

    void backwardTickRightAfterTheLastEntry()
    {
        // Forward play leaves the read position one past the last entry of the day's last
        // file; a backward tick there shows the entry before the last shown, never past
        // the table.
        zrtest::LogCapture log;
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine, 2));
        engine.set_index(1495);
        pump(engine, 10);
        QCOMPARE(engine.get_read_index(), engine.frame_count());
        QCOMPARE(hand.ids(), QList<int>({1495, 1496, 1497, 1498, 1499}));
        QSignalSpy positions(&engine, &ZRStreamReadAndControl::slidervalue);
        engine.read_and_display_previous_frame(false);
        QCOMPARE(hand.shown.last().id, 1498);
        QCOMPARE(positions.size(), 1);
        QCOMPARE(positions.first().at(0).toInt(), 1498);
        QVERIFY(!log.contains(QStringLiteral("index out of bounds")));
    }

    void stepsShowExactlyOnePicture()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        for (int i = 0; i < 3; ++i)
            engine.read_and_display_next_frame(true);
        QCOMPARE(hand.ids(), QList<int>({1, 2, 3}));
        engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.ids(), QList<int>({1, 2, 3, 2}));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 0, 2));
        QCOMPARE(hand.shown.last().picture, hand.shown.at(1).picture);
        QVERIFY(hand.shown.at(2).picture != hand.shown.at(1).picture);
    }

    // A step back into a group not decoded yet returns at once: the worker decodes the
    // group, then the step shows its picture, and the steps clicked meanwhile follow in
    // turn. An engine destroyed while its worker decodes ends at once.
    void stepBackIntoNewGroupWaitsForWorker()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QSignalSpy slider(&engine, &ZRStreamReadAndControl::slidervalue);
        QVERIFY(open(engine));
        engine.set_index(100);
        for (int i = 0; i < 3; ++i)
            engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.ids(), QList<int>({100}));
        QVERIFY(shown_at_least(hand, 4, 5000));
        QCOMPARE(hand.ids(), QList<int>({100, 99, 98, 97}));
        QCOMPARE(slider.size(), 3);
        QCOMPARE(slider.last().at(0).toInt(), 97);
        QCOMPARE(hand.shown.at(1).picture, zrtest::decode_up_to(m_first_entries, 50, 99));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 50, 97));

        ZRStreamReadAndControl leaving;
        QVERIFY(open(leaving));
        leaving.set_index(1000);
        leaving.read_and_display_previous_frame(true);
    }

    // A seek while the worker decodes the next picture of play: no picture of the old
    // position reaches the canvas after the seek's own.
    void seekWhilePlayingShowsNoOlderPicture()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.read_forward();
        QTRY_VERIFY(hand.shown.size() >= 5);
        for (const int key : {500, 1000}) {
            const int at_seek = int(hand.shown.size());
            engine.set_index(key);
            QTRY_VERIFY_WITH_TIMEOUT(hand.shown.size() >= at_seek + 6, 10000);
            const QList<int> ids = hand.ids().mid(at_seek);
            QCOMPARE(ids.first(), key);
            for (int i = 0; i < ids.size(); ++i)
                QVERIFY2(
                    ids.at(i) >= key + i && (i == 0 || ids.at(i) > ids.at(i - 1)),
                    qPrintable(QStringLiteral("%1 at %2 after a seek to %3").arg(ids.at(i)).arg(i).arg(key)));
            QCOMPARE(hand.shown.at(at_seek + 3).picture,
                     zrtest::decode_up_to(m_first_entries, key, ids.at(3)));
        }
        engine.stop();
    }

    // A seek to a key frame not decoded yet returns before its picture: the worker
    // decodes it. Its picture and then its time come before anything asked for after it
    // (a step, another seek), each in its order; an engine destroyed meanwhile shows
    // nothing.
    void seekDecodesOnTheWorker()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QStringList events;
        QObject::connect(
            &engine, &ZRStreamReadAndControl::set_display_frame, &engine,
            [&](const DisplayPicture& p) { events << QStringLiteral("picture %1").arg(p.frame_id); });
        QObject::connect(&engine, &ZRStreamReadAndControl::setTime, &engine,
                         [&](QTime t) { events << t.toString(QStringLiteral("mm:ss.zzz")); });
        QVERIFY(open(engine));
        engine.set_index(500);
        QVERIFY(events.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return events.size() >= 2; }, 10000));
        QCOMPARE(events, QStringList({"picture 500", "00:20.000"}));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 500, 500));
        QCOMPARE(engine.get_read_index(), 501);

        events.clear();
        engine.set_index(1000);
        engine.read_and_display_next_frame(true);
        engine.set_index(250);
        engine.set_index(1200);
        QCOMPARE(events, QStringList({"picture 1000", "00:40.000", "picture 1001", "00:40.040", "picture 250",
                                      "00:10.000"}));
        QVERIFY(QTest::qWaitFor([&] { return events.size() >= 8; }, 10000));
        QCOMPARE(events.size(), 8);
        QCOMPARE(events.mid(6), QStringList({"picture 1200", "00:48.000"}));
        QCOMPARE(hand.shown.at(hand.shown.size() - 2).picture,
                 zrtest::decode_up_to(m_first_entries, 250, 250));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 1200, 1200));
        // Play after a seek goes on from the picture after it.
        pump(engine, 2);
        QCOMPARE(hand.ids().mid(hand.ids().size() - 3), QList<int>({1200, 1201, 1202}));

        {
            ZRStreamReadAndControl leaving;
            HandOver none(leaving);
            QVERIFY(open(leaving));
            leaving.set_index(1000);
            QVERIFY(none.shown.isEmpty());
        }
        QCoreApplication::processEvents();
    }

    // Pictures a receiver keeps stay whole after the engine, its decoder and its
    // converter are gone; nothing but the receiver's copies holds them.
    void keptPicturesOutliveTheEngine()
    {
        QList<DisplayPicture> kept;
        {
            ZRStreamReadAndControl engine;
            QObject::connect(&engine, &ZRStreamReadAndControl::set_display_frame, &engine,
                             [&](const DisplayPicture& p) { kept << p; });
            QVERIFY(open(engine));
            for (int i = 0; i < 3; ++i)
                engine.read_and_display_next_frame(true);
        }
        QCOMPARE(kept.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(image_of(kept.at(i)), zrtest::decode_up_to(m_first_entries, 0, kept.at(i).frame_id));
    }

    // Steps inside a decoded group decode nothing; a step back leaves the group before
    // it decoded by the time the event loop has run, so stepping into that one decodes
    // nothing either, nor does a step forward onto the key frame of the group left.
    void stepsShowKeptPictures()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        const qint64 start = engine.decoded_pictures();
        engine.set_index(100);
        QVERIFY(shown_at_least(hand, 1, 60000));
        QCOMPARE(hand.ids(), QList<int>({100}));
        // The work after the seek is let end first: a step that came after its first
        // group would otherwise find the rest of the group on screen half decoded, by as
        // much as the machine's speed allowed.
        QVERIFY(idle(engine));
        // The key frame; the group before (50 to 99); the rest of the group on screen up
        // to the next key frame (101 to 150).
        QCOMPARE(engine.decoded_pictures() - start, qint64(1 + 50 + 50));
        engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.ids(), QList<int>({100, 99}));
        QVERIFY(idle(engine));
        const qint64 settled = engine.decoded_pictures() - start;
        QCOMPARE(settled, qint64(101 + 50)); // and the group before that one (0 to 49)
        QTest::qWait(50);
        QCOMPARE(engine.decoded_pictures() - start, settled);
        for (int i = 0; i < 50; ++i)
            engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.shown.last().id, 49);
        QCOMPARE(engine.decoded_pictures() - start, settled);
        // The key frame of the group left behind is kept with the group on screen: the
        // step onto it shows it inside the call; the picture after it is decoded again
        // from it.
        engine.read_and_display_next_frame(true);
        QCOMPARE(hand.shown.last().id, 50);
        QCOMPARE(engine.decoded_pictures() - start, settled);
        const int before_step = int(hand.shown.size());
        engine.read_and_display_next_frame(true);
        QVERIFY(shown_at_least(hand, before_step + 1, 60000));
        QCOMPARE(hand.ids().mid(before_step - 2), QList<int>({49, 50, 51}));
        // Decoded again from it, at once or by the work ahead of the picture shown, which
        // may have run first: never more than the group the key frame starts.
        const qint64 after_step = engine.decoded_pictures() - start;
        QVERIFY2(after_step >= settled && after_step <= settled + 50,
                 qPrintable(QString::number(after_step)));
        QCOMPARE(hand.shown.at(1).picture, zrtest::decode_up_to(m_first_entries, 50, 99));
        QCOMPARE(hand.shown.at(hand.shown.size() - 3).picture, zrtest::decode_up_to(m_first_entries, 0, 49));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 50, 51));
        QVERIFY(hand.shown.at(hand.shown.size() - 2).keyframe);
    }

    // Steps either way onto kept pictures while the worker decodes the group before:
    // each shows its picture inside the call, and the worker's job goes on, so that no
    // picture is decoded twice.
    void stepsOntoKeptPicturesWhileTheWorkerDecodes()
    {
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_index(150);
        QVERIFY(shown_at_least(hand, 1, 60000));
        QCOMPARE(hand.ids(), QList<int>({150}));
        // The work after the seek (the group before, 100 to 149, and the rest of the
        // group on screen) ends before the steps, whatever the machine's speed.
        QVERIFY(idle(engine));
        const qint64 start = engine.decoded_pictures();
        engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.ids(), QList<int>({150, 149}));
        // The group before (entries 50 to 99) is being decoded from here on.
        QList<int> expected = hand.ids();
        for (int i = 0; i < 10; ++i) {
            engine.read_and_display_previous_frame(true);
            expected << 148 - i;
            QCOMPARE(hand.ids(), expected);
        }
        for (int i = 0; i < 4; ++i) {
            engine.read_and_display_next_frame(true);
            expected << 140 + i;
            QCOMPARE(hand.ids(), expected);
        }
        QCOMPARE(hand.shown.at(6).picture, zrtest::decode_up_to(m_first_entries, 100, 144));
        QCOMPARE(hand.shown.at(11).picture, zrtest::decode_up_to(m_first_entries, 100, 139));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 100, 143));
        QVERIFY(idle(engine));
        QCOMPARE(engine.decoded_pictures() - start, qint64(50));
        QTest::qWait(50);
        QCOMPARE(engine.decoded_pictures() - start, qint64(50));
        for (int i = 0; i < 44; ++i)
            engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.shown.last().id, 99);
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 50, 99));
    }

    // Decoding ahead (the group before, with frame threads, and the rest of the group on
    // screen) changes when a picture is decoded, never which one a step shows: steps at
    // once and steps after the work ahead has ended show the same pictures, each the
    // entry's own decoded from its key frame.
    void decodingAheadNeverChangesThePicture_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::newRow("steps at once") << false;
        QTest::newRow("steps after the work ahead") << true;
    }
    void decodingAheadNeverChangesThePicture()
    {
        QFETCH(bool, wait);
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_index(150);
        QVERIFY(shown_at_least(hand, 1, 10000));
        QCOMPARE(hand.ids(), QList<int>({150}));
        // Back into the group before, forward past the key frame, back over two groups.
        QList<int> expected{150};
        const auto step = [&](bool back) {
            if (wait) {
                QCoreApplication::processEvents();
                QTRY_VERIFY_WITH_TIMEOUT(!engine.is_decoding(), 60000);
            }
            const int count = int(hand.shown.size());
            if (back)
                engine.read_and_display_previous_frame(true);
            else
                engine.read_and_display_next_frame(true);
            expected << expected.last() + (back ? -1 : 1);
            QTRY_VERIFY_WITH_TIMEOUT(hand.shown.size() > count, 10000);
        };
        for (int i = 0; i < 3; ++i)
            step(true);
        for (int i = 0; i < 5; ++i)
            step(false);
        for (int i = 0; i < 60; ++i)
            step(true);
        QCOMPARE(hand.ids(), expected);
        for (const HandOver::Shown& shown : std::as_const(hand.shown)) {
            const int key = shown.id - shown.id % 50;
            QVERIFY2(shown.picture == zrtest::decode_up_to(m_first_entries, key, shown.id),
                     qPrintable(QStringLiteral("entry %1").arg(shown.id)));
        }
    }

    // A seek or a stop while the worker decodes ahead: no picture of the place left
    // reaches the canvas after it, and a step after the seek shows the new place's.
    void seekOrStopWhileDecodingAhead_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("seek") << false;
        QTest::newRow("stop") << true;
    }
    void seekOrStopWhileDecodingAhead()
    {
        QFETCH(bool, stop);
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_index(1000);
        QVERIFY(shown_at_least(hand, 1, 10000));
        QCOMPARE(hand.ids(), QList<int>({1000}));
        engine.read_and_display_previous_frame(true);
        QVERIFY(shown_at_least(hand, 2, 10000));
        QCOMPARE(hand.ids(), QList<int>({1000, 999}));
        // The group before (900 to 949) is being decoded now, unless a busy machine kept
        // this thread away until it was done: what follows holds either way.
        if (stop) {
            engine.stop();
            QTest::qWait(300);
            QCOMPARE(hand.ids(), QList<int>({1000, 999}));
            QVERIFY(!engine.is_decoding());
            engine.read_and_display_previous_frame(true);
            engine.read_and_display_next_frame(true);
            QTest::qWait(100);
            QCOMPARE(hand.ids(), QList<int>({1000, 999}));
            return;
        }
        engine.set_index(300);
        QVERIFY(shown_at_least(hand, 3, 10000));
        QCOMPARE(hand.ids(), QList<int>({1000, 999, 300}));
        engine.read_and_display_previous_frame(true);
        QVERIFY(shown_at_least(hand, 4, 10000));
        QCOMPARE(hand.ids(), QList<int>({1000, 999, 300, 299}));
        QTest::qWait(300);
        QCOMPARE(hand.ids(), QList<int>({1000, 999, 300, 299}));
        QCOMPARE(hand.shown.at(2).picture, zrtest::decode_up_to(m_first_entries, 300, 300));
        QCOMPARE(hand.shown.last().picture, zrtest::decode_up_to(m_first_entries, 250, 299));
    }

    void stepsOverFileBoundaries()
    {
        zrtest::LogCapture log;
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_index(1450);
        for (int i = 0; i < 49; ++i)
            engine.read_and_display_next_frame(true);
        QCOMPARE(hand.shown.last().id, 1499);
        const int before = int(hand.shown.size());
        QTRY_VERIFY(engine.next_prefetch_ready_for(QFileInfo(m_tables.at(1))));
        engine.read_and_display_next_frame(true);
        QVERIFY(shown_at_least(hand, before + 1, 5000));
        QCOMPARE(hand.shown.size(), before + 1);
        QCOMPARE(engine.get_current_file().filePath(), m_tables.at(1));
        QCOMPARE(hand.shown.last().id, 0);
        QVERIFY(hand.shown.last().keyframe);
        QVERIFY(log.contains(
            QStringLiteral("next step :: switched to next (prefetched): 1_20240315_100100.zrseek")));

        // Backward over the beginning: the first step only starts the prefetch.
        engine.read_and_display_previous_frame(true);
        QCOMPARE(hand.shown.size(), before + 1);
        QVERIFY(log.contains(QStringLiteral("prev step :: prefetch restarted for expected prev: ")));
        QTRY_VERIFY(engine.prefetch_ready_for(ZRStreamReadAndControl::Direction::Backward,
                                              QFileInfo(m_tables.at(0))));
        engine.read_and_display_previous_frame(true);
        QVERIFY(shown_at_least(hand, before + 2, 5000));
        QCOMPARE(hand.shown.size(), before + 2);
        QCOMPARE(engine.get_current_file().filePath(), m_tables.at(0));
        // The previous file's last picture, as a step forward from it shows the first.
        QCOMPARE(hand.shown.last().id, 1499);
    }

    void seekToTime_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index"); // -1: nothing shown
        QTest::newRow("on a key frame") << "20240315100030" << 750;
        QTest::newRow("between key frames") << "20240315100031" << 800;
        QTest::newRow("milliseconds past a key frame") << "20240315100030040" << 800;
        QTest::newRow("with milliseconds, on a key frame") << "20240315100030000" << 750;
        QTest::newRow("before the file") << "20240315095000" << 0;
        QTest::newRow("not a time") << "2024031510xx31" << 0;
        QTest::newRow("after the last key frame") << "20240315100059" << -1;
    }

    void seekToTime()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QSignalSpy times(&engine, &ZRStreamReadAndControl::setTime);
        QVERIFY(open(engine));
        // Nothing at or after the time in this file: the caller goes on elsewhere.
        QCOMPARE(engine.set_read_timestamp(time), index >= 0);
        if (index < 0) {
            QVERIFY(hand.shown.isEmpty());
            QVERIFY(times.isEmpty());
            QCOMPARE(engine.get_read_index(), 0);
            return;
        }
        QVERIFY(shown_at_least(hand, 1, 10000));
        QCOMPARE(hand.ids(), QList<int>({index}));
        QVERIFY(hand.shown.first().keyframe);
        QCOMPARE(times.size(), 1);
        // Play goes on after the picture shown, with the pictures after it decoded ahead
        // meanwhile from where the seek left the decoder: nothing is decoded again.
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.is_decoding(), 60000);
        const qint64 decodes = engine.decoded_pictures();
        pump(engine, 2);
        QCOMPARE(hand.ids(), QList<int>({index, index + 1, index + 2}));
        QCOMPARE(engine.decoded_pictures() - decodes, qint64(0));
        QCOMPARE(hand.shown.at(0).picture, zrtest::decode_up_to(m_first_entries, index, index));
        QCOMPARE(hand.shown.at(2).picture, zrtest::decode_up_to(m_first_entries, index, index + 2));
    }

    // Recorders write stamps inside the hour that the clocks skip in spring; a wanted time
    // there is read by the same rule as those stamps, not taken for no time at all.
    void seekInsideTheSkippedHour_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index");
        QTest::newRow("on a key frame") << "20240331020030" << 750;
        QTest::newRow("between key frames") << "20240331020031" << 800;
        QTest::newRow("thirty seconds on") << "20240331020101" << -1;
    }

    void seekInsideTheSkippedHour()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("1_20240331_020000"));
        QVERIFY(QFile::copy(m_first_entries.first().data_file(), base + QStringLiteral(".zrvideo")));
        QFile in(m_tables.first());
        QFile out(base + QStringLiteral(".zrseek"));
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().replace("2024031510", "2024033102"));
        out.close();
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(out.fileName()), QStringLiteral("1"),
                                                 {QFileInfo(base + QStringLiteral(".zrvideo"))}));
        engine.set_read_timestamp(time);
        if (index >= 0)
            QVERIFY(shown_at_least(hand, 1, 10000));
        QCOMPARE(hand.ids(), index < 0 ? QList<int>() : QList<int>({index}));
    }

    // A recorder whose clock was set back writes a table whose times go back: the seek
    // still takes the first key frame in the table's order that is at or after the time.
    void seekInATableWhoseTimesGoBack_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index"); // -1: nothing shown
        QTest::newRow("before every group") << "20240315100001" << 0;
        QTest::newRow("after the first group's start only") << "20240315100003" << 0;
        QTest::newRow("after the first two") << "20240315100005" << 100;
        QTest::newRow("after all") << "20240315100007" << -1;
    }

    void seekInATableWhoseTimesGoBack()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        // Three groups of fifty pictures starting at 10:00:04, 10:00:02 and 10:00:06.
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("1_20240315_100002"));
        QFile data(base + QStringLiteral(".zrvideo"));
        QFile table(base + QStringLiteral(".zrseek"));
        QVERIFY(data.open(QIODevice::WriteOnly) && table.open(QIODevice::WriteOnly));
        for (const int group : {100, 50, 150}) {
            for (int i = group; i < group + 50; ++i) {
                const ZRFrame& e = m_first_entries.at(i);
                QByteArray packet;
                QVERIFY(ZRSeekTable::read_packet(e, &packet, QStringLiteral("test")));
                data.write(packet);
                table.write(QStringLiteral("%1:video1:H264:0:%2:%3\n")
                                .arg(e.timestamp(), e.keyframe())
                                .arg(packet.size())
                                .toUtf8());
            }
        }
        data.close();
        table.close();
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(table.fileName()), QStringLiteral("1"),
                                                 {QFileInfo(data.fileName())}));
        engine.set_read_timestamp(time);
        if (index >= 0)
            QVERIFY(shown_at_least(hand, 1, 10000));
        QCOMPARE(hand.ids(), index < 0 ? QList<int>() : QList<int>({index}));
    }

    // The prefetch reads the camera names the engine had when it started it, whatever
    // the GUI thread sets meanwhile, and the table's streams are announced on the
    // engine's own thread.
    void prefetchReadsItsOwnCameraNames()
    {
        QSemaphore hold;
        QThreadPool* pool = QThreadPool::globalInstance();
        int held = pool->maxThreadCount();
        for (int i = 0; i < held; ++i)
            pool->start([&hold] { hold.acquire(); });
        auto release = qScopeGuard([&] {
            hold.release(held);
            pool->waitForDone();
        });

        ZRStreamReadAndControl engine;
        engine.set_camera_names({{1, QStringLiteral("Hall")}});
        QVERIFY(open(engine)); // the forward prefetch is queued behind the held threads
        QList<QThread*> announcers;
        connect(
            &engine, &ZRStreamReadAndControl::send_available_videostream, &engine,
            [&announcers] { announcers << QThread::currentThread(); }, Qt::DirectConnection);
        engine.set_camera_names({{1, QStringLiteral("Gate")}});
        hold.release(held);
        held = 0;
        QElapsedTimer waited;
        waited.start();
        for (int i = 0; !engine.next_prefetch_ready_for(QFileInfo(m_tables.at(1))); ++i) {
            QVERIFY2(waited.elapsed() < 30000, "the prefetch never finished");
            engine.set_camera_names({{1, QStringLiteral("Gate %1").arg(i % 7)}});
        }
        QTRY_VERIFY(!announcers.isEmpty());
        QVERIFY(std::all_of(announcers.cbegin(), announcers.cend(),
                            [](QThread* t) { return t == QThread::currentThread(); }));

        engine.switch_to_next_file();
        QCOMPARE(engine.get_current_file().filePath(), m_tables.at(1));
        QCOMPARE(engine.frame_count(), 1500);
        QCOMPARE(engine.frame_at(0).camera_name(), QStringLiteral("Hall"));
        QCOMPARE(engine.frame_at(1499).camera_name(), QStringLiteral("Hall"));
    }

    void threeFilesForward_data()
    {
        QTest::addColumn<bool>("prefetch_ready");
        QTest::newRow("prefetched") << true;
        QTest::newRow("prefetch not finished") << false;
    }

    void threeFilesForward()
    {
        QFETCH(bool, prefetch_ready);
        zrtest::LogCapture log;
        // Holding every pool thread keeps the prefetch task from ever running on its own.
        QSemaphore hold;
        QThreadPool* pool = QThreadPool::globalInstance();
        const int held = prefetch_ready ? 0 : pool->maxThreadCount();
        for (int i = 0; i < held; ++i)
            pool->start([&hold] { hold.acquire(); });
        auto release = qScopeGuard([&] {
            hold.release(held);
            pool->waitForDone();
        });

        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(open(engine));
        engine.set_read_timestamp(QStringLiteral("20240315100058"));
        if (prefetch_ready)
            QTRY_VERIFY(engine.next_prefetch_ready_for(QFileInfo(m_tables.at(1))));
        for (int i = 0; i < 3200 && !log.contains(QStringLiteral("end of list reached")); ++i)
            pump(engine, 1);
        QVERIFY(log.contains(QStringLiteral("next :: end of list reached")));
        QCOMPARE(engine.get_current_file().filePath(), m_tables.at(2));
        if (prefetch_ready) {
            QCOMPARE(log.count(QStringLiteral("next :: switching to next file (prefetched): ")), 2);
        } else {
            QVERIFY(log.contains(QStringLiteral("next :: synchronously loading: 1_20240315_100100.zrseek")));
            QVERIFY(log.contains(
                QStringLiteral("next :: switched to next file (sync): 1_20240315_100100.zrseek (stream=1)")));
        }
        // Every picture from 10:00:58 to the day's end, 40 ms apart, none twice and none
        // missing.
        QCOMPARE(hand.shown.size(), 50 + 1500 + 1500);
        qint64 previous = -1;
        for (int i = 0; i < hand.shown.size(); ++i) {
            const qint64 t =
                QDateTime::fromString(hand.shown.at(i).timestamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                    .toMSecsSinceEpoch();
            if (previous >= 0)
                QCOMPARE(t - previous, 40);
            previous = t;
        }
        QCOMPARE(hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:02:59.960"));
        // After the end nothing more is emitted.
        const int at_end = int(hand.shown.size());
        pump(engine, 3);
        QCOMPARE(hand.shown.size(), at_end);
    }

    void audioFollowsEachFile_data()
    {
        QTest::addColumn<bool>("typeWordsInFolderName");
        QTest::newRow("plain folders") << false;
        // A folder named after the file types must not change which files pair up.
        QTest::newRow("folder named .zrvideo.zrseek.zraudio") << true;
    }

    void audioFollowsEachFile()
    {
        QFETCH(bool, typeWordsInFolderName);
        QStringList tables = m_tables;
        QList<QFileInfo> day = m_day;
        QTemporaryDir copy;
        if (typeWordsInFolderName) {
            const QString root = copy.filePath(QStringLiteral("cam.zrvideo.zrseek.zraudio"));
            QVERIFY(copy_recordings(root));
            tables = sorted_files(root, QStringLiteral("*.zrseek"));
            day = infos(sorted_files(root, QStringLiteral("*.zr*")));
            QCOMPARE(tables.size(), 3);
        }
        const auto audio_of = [](const QString& table) {
            const QFileInfo info(table);
            return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                   QStringLiteral(".zraudio");
        };

        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(tables.first()), QStringLiteral("1"), day));
        QPointer<ZRAudioFilePlayer> player = engine.get_audio_player();
        QVERIFY(player);
        QCOMPARE(audio_path_of(player), audio_of(tables.at(0)));
        engine.set_read_timestamp(QStringLiteral("20240315100058"));
        QTRY_VERIFY(engine.next_prefetch_ready_for(QFileInfo(tables.at(1))));
        pump(engine, 60);
        QCOMPARE(engine.get_current_file().filePath(), tables.at(1));
        // After the switch the sound comes from the new file, positioned at the clock.
        QCOMPARE(audio_path_of(player), audio_of(tables.at(1)));
        QCOMPARE(engine.get_audio_player(), player.data());
        QTRY_VERIFY(player->block_count() > 50);
        // Continuing by the data file's own path lands on its table in the day's list.
        QVERIFY(engine.continue_read(QFileInfo(tables.at(2)).absolutePath() + QLatin1Char('/') +
                                         QFileInfo(tables.at(2)).completeBaseName() +
                                         QStringLiteral(".zrvideo"),
                                     QStringLiteral("1"), true, QStringLiteral("next")));
        QCOMPARE(engine.get_current_file().filePath(), tables.at(2));
        QCOMPARE(audio_path_of(player), audio_of(tables.at(2)));
    }

    // Play goes on from a minute without sound into one with sound: the player started
    // there has the clock of the picture that started it at once, and how far that clock
    // may run on; otherwise the first picture's sound waits for the next picture and is
    // then dropped as stale, a whole second of a recording of one picture a second. The
    // clock moves only 100 ms on: stepping, the new file's first picture leaves it where
    // it stood.
    void soundStartedOnTheWayHasThePicturesClock_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("stepping") << false;
        QTest::newRow("playing at rate 1") << true;
    }

    void soundStartedOnTheWayHasThePicturesClock()
    {
        QFETCH(bool, playing);
        QTemporaryDir copy;
        const QString root = copy.filePath(QStringLiteral("cam"));
        QVERIFY(copy_recordings(root));
        const QStringList tables = sorted_files(root, QStringLiteral("*.zrseek"));
        QCOMPARE(tables.size(), 3);
        const QFileInfo first(tables.first());
        QVERIFY(QFile::remove(first.absolutePath() + QLatin1Char('/') + first.completeBaseName() +
                              QStringLiteral(".zraudio")));
        const QList<QFileInfo> day = infos(sorted_files(root, QStringLiteral("*.zr*")));

        constexpr qint64 kMs = 1000000; // ns
        std::atomic<qint64> now = 7 * 1000 * kMs;
        const SoundThreadsEnd sound_threads_end;
        ZRStreamReadAndControl engine;
        engine.set_wall_clock([&now] { return now.load(); });
        HandOver hand(engine);
        QVERIFY(engine.init_displayer_for_stream(first, QStringLiteral("1"), day));
        QVERIFY(!engine.get_audio_player());
        QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100058")));
        QVERIFY(shown_at_least(hand, 1, 60000));
        QTRY_VERIFY(engine.next_prefetch_ready_for(QFileInfo(tables.at(1))));
        if (playing)
            engine.change_rate(1);
        for (int i = 0; i < 100 && !engine.get_audio_player(); ++i) {
            if (playing) {
                now += 40 * kMs;
                engine.read_and_display_next_frame(false);
                QVERIFY(QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000));
            } else {
                pump(engine, 1);
            }
        }
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        QCOMPARE(engine.get_current_file().filePath(), tables.at(1));
        QCOMPARE(hand.limits.size(), hand.shown.size());
        const qint64 shown_ms = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100100000"));
        QCOMPARE(hand.limits.last() > hand.clocks.last(), playing);
        // At its start the clock stands at the picture's (within the 100 ms it moves by);
        // long after, it has run on to the limit. The player runs on the engine's clock.
        QCOMPARE(player->sound_clock(), hand.clocks.last());
        QVERIFY(qAbs(hand.clocks.last() - shown_ms) < 100);
        now += 10000 * kMs;
        QCOMPARE(player->sound_clock(), hand.limits.last());
    }

    // Play over the gap of the day above, on a wall clock the test moves: the picture
    // before the gap stands for its interval (the time since the picture before it) and
    // its sound may play that long, then play goes on with the next recording at once. In
    // both directions, and at high rates with the last key frame shown.
    void playWaitsOutThePictureBeforeAGap_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("from"); // the key frame play starts on
        QTest::addColumn<Checks>("checks");
        QTest::addColumn<QStringList>("shown"); // every picture shown, in order
        QTest::newRow("forward") << 1.0 << QStringLiteral("20240315100058")
                                 << Checks{{999, "10:00:58"},
                                           {1000, "10:00:59"},
                                           {1999, "10:00:59"},
                                           {2000, "10:02:00"},
                                           {3000, "10:02:01"}}
                                 << QStringList{"10:00:58", "10:00:59", "10:02:00", "10:02:01"};
        // Backward, a picture stands from the next one's time down to its own.
        QTest::newRow("backward") << -1.0 << QStringLiteral("20240315100202")
                                  << Checks{{1, "10:02:01"},    {1001, "10:02:00"}, {2000, "10:02:00"},
                                            {2001, "10:00:59"}, {3000, "10:00:59"}, {3001, "10:00:58"}}
                                  << QStringList{"10:02:02", "10:02:01", "10:02:00", "10:00:59", "10:00:58"};
        QTest::newRow("forward at 4") << 4.0 << QStringLiteral("20240315100054")
                                      << Checks{{499, "10:00:54"},
                                                {500, "10:00:56"},
                                                {1000, "10:00:58"},
                                                {1499, "10:00:58"},
                                                {1500, "10:02:00"}}
                                      << QStringList{"10:00:54", "10:00:56", "10:00:58", "10:02:00"};
        QTest::newRow("backward at 4")
            << -4.0 << QStringLiteral("20240315100204")
            << Checks{{1, "10:02:02"},    {501, "10:02:00"},  {1000, "10:02:00"},
                      {1001, "10:00:58"}, {1500, "10:00:58"}, {1501, "10:00:56"}}
            << QStringList{"10:02:04", "10:02:02", "10:02:00", "10:00:58", "10:00:56"};
    }

    void playWaitsOutThePictureBeforeAGap()
    {
        QFETCH(double, rate);
        QFETCH(QString, from);
        QFETCH(Checks, checks);
        QFETCH(QStringList, shown);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        const HandOver& hand = e.hand;
        const bool forward = rate > 0;
        QVERIFY(show_gap_day(e, forward ? 0 : 1, from));
        const auto second_on_screen = [&] { return hand.shown.last().timestamp.mid(11, 8); };
        const qint64 play_start = e.now;
        engine.change_rate(rate);
        QStringList seen;
        for (const auto& [wall_ms, expected] : checks) {
            e.now = play_start + wall_ms * ClockedEngine::kMs;
            // A switch of file goes on in the new one from a tick it queues; a tick more at
            // the same time shows nothing new.
            for (int i = 0; i < 3; ++i) {
                if (forward)
                    engine.read_and_display_next_frame(false);
                else
                    engine.read_and_display_previous_frame(false);
                QVERIFY(QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000));
                QTest::qWait(10);
            }
            seen << QStringLiteral("%1 ms: %2").arg(wall_ms).arg(second_on_screen());
            QVERIFY2(second_on_screen() == expected, qPrintable(seen.join(QStringLiteral(", "))));
        }
        QStringList all;
        for (const HandOver::Shown& picture : std::as_const(hand.shown))
            all << picture.timestamp.mid(11, 8);
        QCOMPARE(all, shown);
        if (rate == 1.0) {
            // The sound of 10:00:59 may run to the end of its second, not to the next
            // recording's first picture.
            const int at = int(all.indexOf(QStringLiteral("10:00:59")));
            QCOMPARE(hand.limits.value(at),
                     ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100100000")));
        }
    }

    // The picture before the gap stands for its second before play goes on with the next
    // recording. A step in that second shows the next recording's first picture, neither
    // an entry of it as far in as the picture left was in its own file, nor the recording
    // after it.
    void stepBeforeTheNextRecordingsFirstPicture()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_gap_day(e, 0, QStringLiteral("20240315100058")));
        engine.change_rate(1);
        const qint64 play_start = e.now;
        QVERIFY(ticks_at(e, play_start, 1500, true));
        QCOMPARE(e.hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:00:59.000"));
        QTRY_VERIFY(engine.next_prefetch_ready_for(QFileInfo(m_gap_tables.at(1))));
        engine.toggle_pause();
        engine.read_and_display_next_frame(true);
        QVERIFY(shown_at_least(e.hand, 3, 60000));
        QCOMPARE(e.hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:02:00.000"));
    }

    // Play goes on after a step over a file's edge into the file next to the one on
    // screen: the read-ahead made before the step targets the file beyond the one the
    // step came back to, and taking it skipped a whole minute. Forward: play runs from
    // 10:00:58 into 10:01, a step goes back to 10:00:59, play goes on. Backward: play runs
    // from 10:02:02 back into 10:01, a step goes forward to 10:02:00, play goes back. Play
    // goes on by the pause button, or by a click of a faster rate.
    void playAfterAStepOverAFilesEdge_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<Checks>("checks");
        QTest::newRow("forward") << 1.0 << Checks{{999, "10:00:59"}, {1000, "10:01:00"}, {2000, "10:01:01"}};
        QTest::newRow("forward at 4")
            << 4.0 << Checks{{249, "10:00:59"}, {250, "10:01:00"}, {750, "10:01:02"}};
        QTest::newRow("backward") << -1.0 << Checks{{1, "10:01:59"}, {1001, "10:01:58"}};
        QTest::newRow("backward at 4") << -4.0 << Checks{{1, "10:01:58"}, {501, "10:01:56"}};
    }

    void playAfterAStepOverAFilesEdge()
    {
        QFETCH(double, rate);
        QFETCH(Checks, checks);
        using Direction = ZRStreamReadAndControl::Direction;
        const bool forward = rate > 0;
        const Day* d = day(QStringLiteral("minutes"));
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, d, forward ? 0 : 2,
                         forward ? QStringLiteral("20240315100058") : QStringLiteral("20240315100202")));
        engine.change_rate(forward ? 1 : -1);
        const qint64 first_start = e.now;
        for (const int at : {1, 1001, 2001})
            QVERIFY(ticks_at(e, first_start, forward ? at - 1 : at, forward));
        QCOMPARE(second_on_screen(e), forward ? QStringLiteral("10:01:00") : QStringLiteral("10:01:59"));
        QCOMPARE(engine.get_current_file().filePath(), d->tables.at(1));
        // The read-ahead of play's direction now holds the file beyond.
        const Direction way = forward ? Direction::Forward : Direction::Backward;
        QTRY_VERIFY(engine.prefetch_ready_for(way, QFileInfo(d->tables.at(forward ? 2 : 0))));

        engine.toggle_pause();
        QVERIFY(step(e, !forward));
        QCOMPARE(second_on_screen(e), forward ? QStringLiteral("10:00:59") : QStringLiteral("10:02:00"));
        if (qAbs(rate) == 1.0)
            engine.toggle_pause();
        else
            engine.change_rate(rate);
        const qint64 play_start = e.now;
        QStringList seen;
        for (const auto& [wall_ms, expected] : checks) {
            QVERIFY(ticks_at(e, play_start, wall_ms, forward));
            seen << QStringLiteral("%1 ms: %2").arg(wall_ms).arg(second_on_screen(e));
            QVERIFY2(second_on_screen(e) == expected, qPrintable(seen.join(QStringLiteral(", "))));
        }
        QCOMPARE(engine.get_current_file().filePath(), d->tables.at(1));
    }

    // A step shows the picture next to the one on screen, over a file's edge too: back
    // from a file's first picture to the previous file's last one, forward from a file's
    // last picture to the next file's first, on back-to-back minutes and across a gap.
    void stepOverAFilesEdge_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QStringList>("seconds"); // after each step
        QTest::newRow("back-to-back, back")
            << "minutes" << 1 << "20240315100100" << false << QStringList{"10:00:59", "10:00:58", "10:00:57"};
        QTest::newRow("back-to-back, forward")
            << "minutes" << 0 << "20240315100058" << true << QStringList{"10:00:59", "10:01:00", "10:01:01"};
        QTest::newRow("across a gap, back")
            << "gap" << 1 << "20240315100200" << false << QStringList{"10:00:59", "10:00:58"};
        QTest::newRow("across a gap, forward")
            << "gap" << 0 << "20240315100058" << true << QStringList{"10:00:59", "10:02:00", "10:02:01"};
    }

    void stepOverAFilesEdge()
    {
        QFETCH(QString, dayName);
        QFETCH(int, file);
        QFETCH(QString, from);
        QFETCH(bool, forward);
        QFETCH(QStringList, seconds);
        ClockedEngine e;
        QVERIFY(show_day(e, day(dayName), file, from));
        QCOMPARE(seconds_after_steps(e, forward, int(seconds.size())), seconds);
    }

    // Play over a jump (a gap, or recordings with nothing to show): the picture shown
    // before it stands for its own interval, from its time and its neighbours', whatever
    // comes in between (a pause, the rate clicked again), and play enters the next
    // recording at its first picture (backward, at its last one's end), whatever stray
    // time the entries before it carry. A stray time (another hour, another year) plays
    // in its place for one interval, shown as the recorder wrote it, and holds nothing;
    // times set back a little at a minute's edge play every picture, in order.
    void pictureBeforeAJumpStandsItsTime_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<double>("rate");
        QTest::addColumn<Moves>("moves");
        QTest::newRow("pause at -1") << "gap" << 1 << "20240315100202" << -1.0
                                     << Moves{{1, "", "10:02:01"},    {1001, "", "10:02:00"},
                                              {1500, "pause", ""},    {1700, "play", "10:02:00"},
                                              {2200, "", "10:02:00"}, {2201, "", "10:00:59"},
                                              {3200, "", "10:00:59"}, {3201, "", "10:00:58"}};
        QTest::newRow("rate clicked again at -1")
            << "gap" << 1 << "20240315100202" << -1.0
            << Moves{{1, "", "10:02:01"},    {1001, "", "10:02:00"}, {1500, "rate", "10:02:00"},
                     {2000, "", "10:02:00"}, {2001, "", "10:00:59"}, {3000, "", "10:00:59"},
                     {3001, "", "10:00:58"}};
        QTest::newRow("pause at -4") << "gap" << 1 << "20240315100204" << -4.0
                                     << Moves{{1, "", "10:02:02"},    {501, "", "10:02:00"},
                                              {700, "pause", ""},     {900, "play", "10:02:00"},
                                              {1200, "", "10:02:00"}, {1201, "", "10:00:58"},
                                              {1700, "", "10:00:58"}, {1701, "", "10:00:56"}};
        // 10:00's last entry, 10:00:59, is stamped 10:00:45 or with a year-2000 time: its
        // picture has its second after 10:00:58's, and the next recording plays in full.
        QTest::newRow("a time that goes back")
            << "time back" << 0 << "20240315100056" << 1.0
            << Moves{{999, "", "10:00:56"},  {1000, "", "10:00:57"}, {2000, "", "10:00:58"},
                     {3000, "", "10:00:45"}, {3999, "", "10:00:45"}, {4000, "", "10:02:00"},
                     {5000, "", "10:02:01"}, {6000, "", "10:02:02"}};
        QTest::newRow("a year-2000 time")
            << "year 2000" << 0 << "20240315100056" << 1.0
            << Moves{{2000, "", "10:00:58"}, {2999, "", "10:00:58"}, {3000, "", "10:00:59"},
                     {3999, "", "10:00:59"}, {4000, "", "10:02:00"}, {5000, "", "10:02:01"}};
        // 10:01 shows nothing at high rates: the last key frame before it stands for its
        // group, not for that minute too.
        QTest::newRow("a minute without key frames at 4")
            << "no keys" << 0 << "20240315100054" << 4.0
            << Moves{{499, "", "10:00:54"},  {500, "", "10:00:56"},  {1000, "", "10:00:58"},
                     {1499, "", "10:00:58"}, {1500, "", "10:02:00"}, {2000, "", "10:02:02"}};
        QTest::newRow("a minute without key frames at -4") << "no keys" << 2 << "20240315100204" << -4.0
                                                           << Moves{{501, "", "10:02:00"},
                                                                    {1000, "", "10:02:00"},
                                                                    {1001, "", "10:00:58"},
                                                                    {1501, "", "10:00:58"},
                                                                    {1502, "", "10:00:56"}};
        // The tick that goes on into the next recording comes 1.5 s late (a slow disk): the
        // next recording still starts with its first picture.
        QTest::newRow("a late tick") << "gap" << 0 << "20240315100058" << 1.0
                                     << Moves{{1000, "", "10:00:59"},
                                              {3500, "", "10:02:00"},
                                              {4499, "", "10:02:00"},
                                              {4500, "", "10:02:01"}};
        QTest::newRow("a middle recording with an empty data file")
            << "empty data" << 0 << "20240315100058" << 1.0
            << Moves{{999, "", "10:00:58"},
                     {1000, "", "10:00:59"},
                     {1999, "", "10:00:59"},
                     {2000, "", "10:02:00"},
                     {3000, "", "10:02:01"}};
        QTest::newRow("a middle entry an hour ahead") << "hour ahead" << 1 << "20240315100128" << 1.0
                                                      << Moves{{1000, "", "10:01:29"},
                                                               {2000, "", "11:01:30"},
                                                               {2999, "", "11:01:30"},
                                                               {3000, "", "10:01:31"},
                                                               {4000, "", "10:01:32"}};
        QTest::newRow("a middle entry twenty years ahead")
            << "years ahead" << 1 << "20240315100128" << 1.0
            << Moves{{1000, "", "10:01:29"}, {2000, "", "10:01:30"}, {3000, "", "10:01:31"}};
        QTest::newRow("a middle entry an hour ahead, backward")
            << "hour ahead" << 1 << "20240315100132" << -1.0
            << Moves{{1, "", "10:01:31"}, {1001, "", "11:01:30"}, {2001, "", "10:01:29"}};
        QTest::newRow("a first entry in 2000")
            << "first in 2000" << 0 << "20240315100058" << 1.0
            << Moves{{1000, "", "10:00:59"}, {2000, "", "10:01:00"}, {3000, "", "10:01:01"}};
        QTest::newRow("a first entry in 2000, backward") << "first in 2000" << 1 << "20240315100102" << -1.0
                                                         << Moves{{1, "", "10:01:01"},
                                                                  {1001, "", "10:01:00"},
                                                                  {2001, "", "10:00:59"},
                                                                  {3001, "", "10:00:58"}};
        QTest::newRow("a last entry twenty years ahead, backward")
            << "last far ahead" << 2 << "20240315100202" << -1.0
            << Moves{{1001, "", "10:02:00"},
                     {2001, "", "10:01:59"},
                     {3001, "", "10:01:58"},
                     {4001, "", "10:01:57"}};
        QTest::newRow("a stray time in the day's first file")
            << "stray in the first file" << 0 << "20240315100028" << 1.0
            << Moves{{1000, "", "10:00:29"}, {2000, "", "11:00:30"}, {3000, "", "10:00:31"}};
        // 10:02's times set back 1 s and 2.9 s: its first entries are stamped before the
        // end of 10:01's last picture, and play shows them after it, each for its second.
        QTest::newRow("a clock set back 1 s at the minute's edge")
            << "back 1000" << 1 << "20240315100158" << 1.0
            << Moves{{1000, "", "10:01:59"}, {1999, "", "10:01:59"}, {2000, "", "10:01:59"},
                     {2999, "", "10:01:59"}, {3000, "", "10:02:00"}, {4000, "", "10:02:01"}};
        QTest::newRow("a clock set back 2.9 s at the minute's edge")
            << "back 2900" << 1 << "20240315100158" << 1.0
            << Moves{{1000, "", "10:01:59"}, {2000, "", "10:01:57"}, {2999, "", "10:01:57"},
                     {3000, "", "10:01:58"}, {4000, "", "10:01:59"}, {5000, "", "10:02:00"}};
        QTest::newRow("a clock set back 2 s at the minute's edge, backward")
            << "back 2000" << 2 << "20240315100200" << -1.0
            << Moves{{1, "", "10:01:59"},
                     {1001, "", "10:01:58"},
                     {2001, "", "10:01:59"},
                     {3001, "", "10:01:58"}};
        // A camera 30 s ahead of the recorder: 10:01's pause of 12.8 s, from 10:01:59.6 to
        // 10:02:12.4, lasts as long in play, whichever way and at whichever rate.
        QTest::newRow("a camera ahead: a pause") << "camera ahead" << 1 << "20240315100158" << 1.0
                                                 << Moves{{799, "", "10:01:58"},
                                                          {800, "", "10:01:59"},
                                                          {13599, "", "10:01:59"},
                                                          {13600, "", "10:02:12"},
                                                          {14400, "", "10:02:13"}};
        QTest::newRow("a camera ahead: a pause, backward") << "camera ahead" << 1 << "20240315100214" << -1.0
                                                           << Moves{{1, "", "10:02:13"},
                                                                    {801, "", "10:02:12"},
                                                                    {1601, "", "10:01:59"},
                                                                    {14400, "", "10:01:59"},
                                                                    {14401, "", "10:01:58"}};
        QTest::newRow("a camera ahead: a pause at 8") << "camera ahead" << 1 << "20240315100158" << 8.0
                                                      << Moves{{1699, "", "10:01:58"},
                                                               {1700, "", "10:02:12"},
                                                               {1899, "", "10:02:12"},
                                                               {1900, "", "10:02:14"}};
        // One picture every 5 s: a minute's last one stands its 5 s too, then the next minute
        // goes on.
        QTest::newRow("a picture every 5 s")
            << "slow" << 0 << "20240315100050" << 1.0
            << Moves{{4999, "", "10:00:50"},  {5000, "", "10:00:55"},  {14999, "", "10:01:00"},
                     {15000, "", "10:01:05"}, {16000, "", "10:01:05"}, {19999, "", "10:01:05"},
                     {20000, "", "10:01:10"}};
        QTest::newRow("the day's last entry an hour ahead")
            << "last an hour ahead" << 2 << "20240315100256" << 1.0
            << Moves{{1000, "", "10:02:57"},
                     {2000, "", "10:02:58"},
                     {2999, "", "10:02:58"},
                     {3000, "", "11:02:59"}};
        QTest::newRow("two entries in a row 20 s ahead") << "two ahead" << 1 << "20240315100128" << 1.0
                                                         << Moves{{1000, "", "10:01:29"},
                                                                  {2000, "", "10:01:50"},
                                                                  {3000, "", "10:01:51"},
                                                                  {4000, "", "10:01:32"}};
        QTest::newRow("two entries in a row 20 s ahead, backward")
            << "two ahead" << 1 << "20240315100134" << -1.0
            << Moves{{1001, "", "10:01:32"},
                     {2001, "", "10:01:51"},
                     {3001, "", "10:01:50"},
                     {4001, "", "10:01:29"}};
        QTest::newRow("two entries in a row 20 s ahead, at 8") << "two ahead" << 1 << "20240315100128" << 8.0
                                                               << Moves{{249, "", "10:01:28"},
                                                                        {250, "", "10:01:50"},
                                                                        {499, "", "10:01:50"},
                                                                        {500, "", "10:01:32"}};
    }

    void pictureBeforeAJumpStandsItsTime()
    {
        QFETCH(QString, dayName);
        QFETCH(int, file);
        QFETCH(QString, from);
        QFETCH(double, rate);
        QFETCH(Moves, moves);
        const bool forward = rate > 0;
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, day(dayName), file, from));
        const qint64 play_start = e.now;
        engine.change_rate(rate);
        QStringList seen;
        for (const Move& move : moves) {
            e.now = play_start + move.at * ClockedEngine::kMs;
            if (move.act == QLatin1String("pause")) {
                engine.toggle_pause();
                continue;
            }
            if (move.act == QLatin1String("play"))
                engine.toggle_pause();
            else if (move.act == QLatin1String("rate"))
                engine.change_rate(rate);
            QVERIFY(ticks_at(e, play_start, move.at, forward));
            seen << QStringLiteral("%1 ms: %2").arg(move.at).arg(second_on_screen(e));
            QVERIFY2(second_on_screen(e) == move.second, qPrintable(seen.join(QStringLiteral(", "))));
        }
    }

    // While the picture before the next recording stands (10:00:58 at 4, whose group
    // ends with the minute), the engine knows its time, which a seek back acts from, and
    // play at rate 1 from there lets its sound run at once, from play's time.
    void thePictureBeforeTheNextRecordingIsActedFrom()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_gap_day(e, 0, QStringLiteral("20240315100054")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        engine.change_rate(4);
        const qint64 play_start = e.now;
        QVERIFY(ticks_at(e, play_start, 1000, true));
        QVERIFY(ticks_at(e, play_start, 1200, true));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:00:58"));
        const qint64 shown = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100058000"));
        QCOMPARE(engine.shown_time_ms(), shown);
        engine.change_rate(1);
        e.advance(100);
        QCOMPARE(player->sound_clock(), shown + 900);

        // 10:00:59 once its second is over: the tick that goes on into the next recording
        // leaves its first picture to a tick it queues, and until that one runs the
        // picture of the file left is still the one on screen.
        const qint64 rate_one_start = e.now - 100 * ClockedEngine::kMs;
        QVERIFY(ticks_at(e, rate_one_start, 200, true));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:00:59"));
        e.now = rate_one_start + 1200 * ClockedEngine::kMs;
        engine.read_and_display_next_frame(false);
        QCOMPARE(engine.get_current_file().filePath(), m_gap_tables.at(1));
        QCOMPARE(engine.shown_time_ms(), shown + 1000);
        QVERIFY(shown_at_least(e.hand, int(e.hand.shown.size()) + 1, 60000));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:02:00"));
        QCOMPARE(engine.shown_time_ms(), ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100200000")));
    }

    // Play ran to the day's end and stopped: the sound's clock stands there as at a pause.
    // Steps and play at rate 1 start it from the stepped picture, a while later too, the
    // day's last picture included; rate 1 chosen at the end, with nothing left to play,
    // lets no sound out.
    void soundAfterPlayEnded_data()
    {
        // b: a step back, f: forward, r: the last key frame read again, as play pressed at
        // the day's end reads it
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("stepped");
        QTest::newRow("a step back, then rate 1") << "b"
                                                  << "10:02:58";
        QTest::newRow("back and forward to the last picture") << "bf"
                                                              << "10:02:59";
        QTest::newRow("read again") << "r"
                                    << "10:02:58";
        QTest::newRow("rate 1, nothing to play") << ""
                                                 << "";
    }
    void soundAfterPlayEnded()
    {
        QFETCH(QString, steps);
        QFETCH(QString, stepped);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_gap_day(e, 1, QStringLiteral("20240315100258")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        QSignalSpy ended(&engine, &ZRStreamReadAndControl::play_ended);
        engine.change_rate(1);
        const qint64 play_start = e.now;
        QVERIFY(ticks_at(e, play_start, 1000, true));
        QVERIFY(ticks_at(e, play_start, 2000, true));
        QCOMPARE(ended.size(), 1);
        if (steps.isEmpty()) {
            e.advance(5000);
            const qint64 stood = player->sound_clock();
            engine.change_rate(1);
            QVERIFY(ticks_at(e, e.now, 0, true));
            QCOMPARE(second_on_screen(e), QStringLiteral("10:02:59"));
            QVERIFY(engine.is_sound_held());
            e.advance(300);
            QCOMPARE(player->sound_clock(), stood);
            return;
        }
        if (steps == QLatin1String("r")) {
            e.advance(5000);
            const int before = int(e.hand.shown.size());
            QVERIFY(engine.continue_read(RecordingName::data_file_for(engine.get_current_file().filePath()),
                                         QStringLiteral("1"), true, QStringLiteral("next")));
            QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100258")));
            QVERIFY(shown_at_least(e.hand, before + 1, 60000));
            QCOMPARE(second_on_screen(e), stepped);
        } else {
            for (const QChar way : steps)
                QVERIFY(step(e, way == QLatin1Char('f')));
            QCOMPARE(second_on_screen(e), stepped);
            e.advance(5000);
        }
        const qint64 shown = engine.shown_time_ms();
        QCOMPARE(player->sound_clock(), shown);
        if (steps != QLatin1String("r"))
            engine.change_rate(1);
        QCOMPARE(player->sound_clock(), shown);
        QVERIFY(!engine.is_sound_held());
        e.advance(300);
        QCOMPARE(player->sound_clock(), shown + 300);
    }

    // The picture on screen read again (a seek to its own time, as play pressed at the
    // day's end reads the last picture again) and played: its sound starts at its time,
    // not where the sound's clock had gone on to within it.
    void soundOfAPictureReadAgainStartsAtItsTime()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_gap_day(e, 0, QStringLiteral("20240315100010")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        const qint64 shown = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100010000"));
        engine.change_rate(1);
        e.advance(800);
        engine.toggle_pause();
        QCOMPARE(player->sound_clock(), shown + 800);
        const int before = int(e.hand.shown.size());
        QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100010")));
        QVERIFY(shown_at_least(e.hand, before + 1, 60000));
        QCOMPARE(engine.shown_time_ms(), shown);
        engine.toggle_pause();
        QCOMPARE(player->sound_clock(), shown);
        e.advance(300);
        QCOMPARE(player->sound_clock(), shown + 300);
    }

    // Where the recorder's clock stepped back, the picture plays after the one before it
    // but its sound keeps the time the recorder wrote: play going on after a pause there
    // starts the sound's clock at that time, and it stops at that picture's end.
    void soundKeepsTheRecordersTimeAfterATimeThatGoesBack()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, day(QStringLiteral("time back")), 0, QStringLiteral("20240315100058")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        engine.change_rate(1);
        QVERIFY(ticks_at(e, e.now, 1000, true));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:00:45"));
        const qint64 stamped = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100045000"));
        e.advance(300);
        engine.toggle_pause();
        QCOMPARE(player->sound_clock(), stamped + 300);
        e.advance(5000);
        engine.toggle_pause();
        QCOMPARE(player->sound_clock(), stamped + 300);
        e.advance(200);
        QCOMPARE(player->sound_clock(), stamped + 500);
        e.advance(5000);
        QCOMPARE(player->sound_clock(), stamped + 1000);
    }

    // The sound plays only while play runs forward at rate 1, whichever way play starts
    // or goes on: a resume after a pause, or a file continued in play's direction.
    void soundOnlyForwardAtRateOne_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("then"); // "resume", or "continue" with the next file
        QTest::addColumn<bool>("held");
        QTest::newRow("resume at -1") << -1.0 << "resume" << true;
        QTest::newRow("resume at 2") << 2.0 << "resume" << true;
        QTest::newRow("resume at 1") << 1.0 << "resume" << false;
        QTest::newRow("a file continued at -1") << -1.0 << "continue" << true;
        QTest::newRow("a file continued at 1") << 1.0 << "continue" << false;
    }

    void soundOnlyForwardAtRateOne()
    {
        QFETCH(double, rate);
        QFETCH(QString, then);
        QFETCH(bool, held);
        const Day* d = day(QStringLiteral("minutes"));
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, d, 1, QStringLiteral("20240315100130")));
        QVERIFY(engine.get_audio_player());
        engine.change_rate(rate);
        QCOMPARE(engine.is_sound_held(), rate != 1.0);
        if (then == QLatin1String("resume")) {
            engine.toggle_pause();
            QVERIFY(engine.is_sound_held());
            e.advance(500);
            engine.toggle_pause();
        } else {
            const QString table = d->tables.at(rate > 0 ? 2 : 0);
            QVERIFY(engine.continue_read(RecordingName::data_file_for(table), QStringLiteral("1"), true,
                                         rate > 0 ? QStringLiteral("next") : QStringLiteral("previous")));
        }
        QCOMPARE(engine.is_sound_held(), held);
    }

    // Paused, one picture on by a step, and played again: the sound may run at once up to
    // the next picture's time, not only within its 200 ms of leeway until the next
    // picture is shown, a second later at one picture a second.
    void soundRunsAtOnceWhenPlayGoesOnAfterAStep()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        const HandOver& hand = e.hand;
        QVERIFY(show_gap_day(e, 0, QStringLiteral("20240315100010")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        engine.change_rate(1);
        e.advance(1000);
        engine.read_and_display_next_frame(false);
        QVERIFY(QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000));
        QCOMPARE(hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:00:11.000"));

        engine.toggle_pause();
        engine.read_and_display_next_frame(true);
        QVERIFY(shown_at_least(hand, 3, 60000));
        QCOMPARE(hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:00:12.000"));
        const qint64 stepped = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100012000"));
        e.advance(5000);
        QCOMPARE(player->sound_clock(), stepped);
        engine.toggle_pause();
        e.advance(300);
        QCOMPARE(player->sound_clock(), stepped + 300);
        e.advance(10000);
        QCOMPARE(player->sound_clock(), stepped + 1000);
    }

    // A pause stops the sound's clock at once, and play runs it again at once, while the
    // player's own thread is busy (held here as a read of its file may hold it): stopped
    // through that thread's queue, the sound ran on behind the picture for up to a
    // picture's interval.
    void pauseReachesTheSoundClockWhileThePlayerIsBusy()
    {
        // The player's thread waits on these until the test lets it go: they go after the
        // engine, which ends that thread.
        QSemaphore entered;
        QSemaphore go_on;
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_gap_day(e, 0, QStringLiteral("20240315100010")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        const qint64 shown_ms = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100010000"));

        QMetaObject::invokeMethod(
            player,
            [&] {
                entered.release();
                go_on.acquire();
            },
            Qt::QueuedConnection);
        const auto release = qScopeGuard([&] { go_on.release(); });
        QVERIFY(entered.tryAcquire(1, 60000));

        engine.change_rate(1);
        e.advance(300);
        QCOMPARE(player->sound_clock(), shown_ms + 300);
        engine.toggle_pause();
        e.advance(5000);
        QCOMPARE(player->sound_clock(), shown_ms + 300);
        engine.toggle_pause();
        e.advance(200);
        QCOMPARE(player->sound_clock(), shown_ms + 500);
    }

    void destructionEndsAudioPlayer()
    {
        auto engine = std::make_unique<ZRStreamReadAndControl>();
        QVERIFY(open(*engine));
        QPointer<ZRAudioFilePlayer> player = engine->get_audio_player();
        QVERIFY(player);
        QPointer<QThread> thread = player->own_thread();
        QTRY_VERIFY(thread->isRunning());
        engine.reset();
        QVERIFY2(!player, "the audio player must go with the engine");
        QVERIFY2(!thread, "and its thread with it");
    }

    void streamChecks()
    {
        // A file holding only stream "2" opened as "1": the stream is taken over for the
        // next opening, this one fails with error -10.
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("1_20240315_100000"));
        QVERIFY(QFile::copy(m_first_entries.first().data_file(), base + QStringLiteral(".zrvideo")));
        QFile in(m_tables.first());
        QFile out(base + QStringLiteral(".zrseek"));
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().replace(":video1:", ":video2:"));
        out.close();
        ZRStreamReadAndControl engine;
        QSignalSpy errors(&engine, &ZRStreamReadAndControl::error);
        QVERIFY(!engine.init_displayer_for_stream(QFileInfo(out.fileName()), QStringLiteral("1"),
                                                  {QFileInfo(base + QStringLiteral(".zrvideo"))}));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toInt(), -10);
        QCOMPARE(engine.current_stream_id(), QStringLiteral("2"));
        // continue_read refuses another stream and changes nothing else.
        QVERIFY(!engine.continue_read(base + QStringLiteral(".zrvideo"), QStringLiteral("1"), true,
                                      QStringLiteral("next")));
        QVERIFY(!engine.has_timer());
    }

    // A switch that has to take up another stream (the neighbour holds only stream 2)
    // drops the other direction's prefetch, which was read for the stream given up; a
    // switch within the stream leaves it alone. Both directions behave the same.
    void switchIntoAnotherStream_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("opened"); // of four files holding streams 2, 1, 1, 2
        QTest::addColumn<bool>("streamChanges");
        QTest::newRow("forward into stream 2") << true << 2 << true;
        QTest::newRow("forward within stream 1") << true << 1 << false;
        QTest::newRow("backward into stream 2") << false << 1 << true;
        QTest::newRow("backward within stream 1") << false << 2 << false;
    }

    void switchIntoAnotherStream()
    {
        QFETCH(bool, forward);
        QFETCH(int, opened);
        QFETCH(bool, streamChanges);
        using Direction = ZRStreamReadAndControl::Direction;
        QTemporaryDir dir;
        QFile source_table(m_tables.first());
        QVERIFY(source_table.open(QIODevice::ReadOnly));
        const QByteArray stream1 = source_table.readAll();
        QList<QFileInfo> day;
        QStringList tables;
        for (int i = 0; i < 4; ++i) {
            const QString base = dir.filePath(QStringLiteral("1_20240315_10000%1").arg(i));
            QVERIFY(QFile::copy(m_first_entries.first().data_file(), base + QStringLiteral(".zrvideo")));
            QFile out(base + QStringLiteral(".zrseek"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(i == 0 || i == 3 ? QByteArray(stream1).replace(":video1:", ":video2:") : stream1);
            day << QFileInfo(base + QStringLiteral(".zrvideo"));
            tables << out.fileName();
        }
        ZRStreamReadAndControl engine;
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(tables.at(opened)), QStringLiteral("1"), day));
        engine.read_backward(); // starts the backward prefetch beside the forward one
        engine.pause_read();
        const Direction way = forward ? Direction::Forward : Direction::Backward;
        const Direction back = forward ? Direction::Backward : Direction::Forward;
        const QFileInfo other_target = engine.prefetch_target(back);
        QVERIFY(!other_target.filePath().isEmpty());

        engine.set_index(forward ? engine.frame_count() : 0);
        engine.switch_file(way);
        const int landed = opened + (forward ? 1 : -1);
        QCOMPARE(engine.get_current_file().filePath(), tables.at(landed));
        QCOMPARE(engine.current_stream_id(), streamChanges ? QStringLiteral("2") : QStringLiteral("1"));
        if (streamChanges) {
            QVERIFY(engine.prefetch_target(back).filePath().isEmpty());
            QVERIFY(!engine.has_prefetch_task(back));
        } else {
            QCOMPARE(engine.prefetch_target(back).filePath(), other_target.filePath());
            QVERIFY(engine.has_prefetch_task(back));
        }
    }

    // A seek is never drawn to a stray time: a key frame stamped an hour on (10:01:30),
    // or in 2000 (10:01:00), lies at its place in play for a seek too, neither at or
    // after every time asked nor before every one. A recording whose times run after its
    // name, with a pause, keeps them all for a seek.
    void seekGoesByAStrayTimesPlace_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("before"); // the last key frame at or before the time
        QTest::addColumn<QString>("landing");
        QTest::newRow("an hour ahead, on its place")
            << "hour ahead" << 1 << "20240315100130" << false << "11:01:30";
        QTest::newRow("an hour ahead, just after it")
            << "hour ahead" << 1 << "20240315100131" << false << "10:01:32";
        QTest::newRow("an hour ahead, ten seconds after it")
            << "hour ahead" << 1 << "20240315100140" << false << "10:01:40";
        QTest::newRow("an hour ahead, back from just after it")
            << "hour ahead" << 1 << "20240315100131" << true << "11:01:30";
        QTest::newRow("in 2000, on its place")
            << "first in 2000" << 1 << "20240315100100" << false << "10:01:00";
        QTest::newRow("the last file's first at noon, to 10:02:30")
            << "first at noon" << 2 << "20240315100230" << false << "10:02:30";
        QTest::newRow("the last file's first at noon, to 10:02:50")
            << "first at noon" << 2 << "20240315100250" << false << "10:02:50";
        QTest::newRow("two in a row 20 s ahead, to 10:01:34")
            << "two ahead" << 1 << "20240315100134" << false << "10:01:34";
        QTest::newRow("two in a row 20 s ahead, back from 10:01:52")
            << "two ahead" << 1 << "20240315100152" << true << "10:01:52";
        // Key frames 1.6 s apart after the pause, from 10:02:12.4 on.
        QTest::newRow("a camera ahead, in its pause")
            << "camera ahead" << 1 << "20240315100210" << false << "10:02:12";
        QTest::newRow("a camera ahead, after its pause")
            << "camera ahead" << 1 << "20240315100220" << false << "10:02:20";
        QTest::newRow("a camera ahead, back from after its pause")
            << "camera ahead" << 1 << "20240315100220" << true << "10:02:18";
    }

    void seekGoesByAStrayTimesPlace()
    {
        QFETCH(QString, dayName);
        QFETCH(int, file);
        QFETCH(QString, time);
        QFETCH(bool, before);
        QFETCH(QString, landing);
        const Day* d = day(dayName);
        QVERIFY(d);
        ClockedEngine e;
        QVERIFY(
            e.engine.init_displayer_for_stream(QFileInfo(d->tables.at(file)), QStringLiteral("1"), d->files));
        QVERIFY(before ? e.engine.set_read_timestamp_before(time) : e.engine.set_read_timestamp(time));
        QVERIFY(shown_at_least(e.hand, 1, 60000));
        QCOMPARE(second_on_screen(e), landing);
    }

    // While a stray time's picture is on screen, the views go by its place in play: the
    // time they are told (the clock, the timeline's cursor, where the seek buttons count
    // from) and the time a seek back compares with. Its picture shows the time written.
    void aStrayTimeIsToldAtItsPlace_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("from"); // a key frame, played from at 1
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QTime>("place");
        QTest::newRow("an hour ahead") << "hour ahead" << 1 << "20240315100128"
                                       << "11:01:30" << QTime(10, 1, 30);
        QTest::newRow("twenty years ahead") << "years ahead" << 1 << "20240315100128"
                                            << "10:01:30" << QTime(10, 1, 30);
        QTest::newRow("the first in 2000") << "first in 2000" << 0 << "20240315100058"
                                           << "10:01:00" << QTime(10, 1, 0);
        QTest::newRow("the second of two ahead") << "two ahead" << 1 << "20240315100128"
                                                 << "10:01:51" << QTime(10, 1, 31);
    }

    void aStrayTimeIsToldAtItsPlace()
    {
        QFETCH(QString, dayName);
        QFETCH(int, file);
        QFETCH(QString, from);
        QFETCH(QString, shown);
        QFETCH(QTime, place);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QSignalSpy told(&engine, &ZRStreamReadAndControl::setTime);
        QVERIFY(show_day(e, day(dayName), file, from));
        const qint64 play_start = e.now;
        engine.change_rate(1);
        QVERIFY(ticks_at(e, play_start,
                         int(QTime::fromString(from.mid(8), QStringLiteral("HHmmss")).msecsTo(place)), true));
        QCOMPARE(second_on_screen(e), shown);
        QCOMPARE(told.last().at(0).toTime(), place);
        const qint64 place_ms = ZRSeekTable::local_to_ms(QDate(2024, 3, 15), place);
        QCOMPARE(engine.shown_time_ms(), place_ms);
        // Paused on it, a step away and back lands on it again with the same time told.
        engine.toggle_pause();
        QVERIFY(step(e, false));
        QVERIFY(step(e, true));
        QCOMPARE(second_on_screen(e), shown);
        QCOMPARE(told.last().at(0).toTime(), place);
        QCOMPARE(engine.shown_time_ms(), place_ms);
    }

    // The sound keeps each picture's time through a pause of a recording whose times run
    // after its name: the picture after the pause sends its own time, and the sound runs
    // on from it.
    void soundKeepsItsTimeAfterAPause()
    {
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, day(QStringLiteral("camera ahead")), 1, QStringLiteral("20240315100158")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        const qint64 play_start = e.now;
        engine.change_rate(1);
        QVERIFY(ticks_at(e, play_start, 13600, true));
        QCOMPARE(e.hand.shown.last().timestamp, QStringLiteral("2024-03-15 10:02:12.400"));
        const qint64 stamped = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100212400"));
        QCOMPARE(e.hand.clocks.last(), stamped);
        QCOMPARE(e.hand.limits.last(), stamped + 800);
        e.advance(300);
        QCOMPARE(player->sound_clock(), stamped + 300);
        QVERIFY(ticks_at(e, play_start, 14400, true));
        QCOMPARE(e.hand.clocks.last(), stamped + 800);
    }

    // Play ends at the end of the day's last picture when the last entry is stamped an
    // hour on: it plays in its place, and nothing waits for its time.
    void playEndsAfterAStrayLastEntry_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("endMs"); // wall ms after play starts
        QTest::newRow("1") << 1.0 << "20240315100256" << 4000;
        QTest::newRow("8") << 8.0 << "20240315100240" << 2500;
    }

    void playEndsAfterAStrayLastEntry()
    {
        QFETCH(double, rate);
        QFETCH(QString, from);
        QFETCH(int, endMs);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QSignalSpy ended(&engine, &ZRStreamReadAndControl::play_ended);
        QVERIFY(show_day(e, day(QStringLiteral("last an hour ahead")), 2, from));
        const qint64 play_start = e.now;
        engine.change_rate(rate);
        for (const int ms : {endMs / 4, endMs / 2, endMs * 3 / 4, endMs - 1}) {
            QVERIFY(ticks_at(e, play_start, ms, true));
            QVERIFY2(ended.isEmpty(), qPrintable(QStringLiteral("ended at %1 ms").arg(ms)));
        }
        QVERIFY(ticks_at(e, play_start, endMs, true));
        QCOMPARE(ended.size(), 1);
        QVERIFY(!engine.is_timer_active());
        QCOMPARE(second_on_screen(e), rate == 1.0 ? QStringLiteral("11:02:59") : QStringLiteral("10:02:58"));
    }

    // A clock set back a second or two (at 10:01:30, or after 10:02's first picture) plays
    // every picture in the table's order, each for its second, either way: the pictures
    // shown, and how many by the moment each is due and the one before it.
    void everyPictureOfAClockSetBackPlays_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("from");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QStringList>("shown"); // the times shown, one a second from play's start
        QTest::newRow("1 s at 10:01:30") << "back 1000 in 10:01" << 1 << "20240315100128" << 1.0
                                         << QStringList{"01:29.000", "01:30.000", "01:30.000", "01:31.000"};
        QTest::newRow("1.5 s at 10:01:30") << "back 1500 in 10:01" << 1 << "20240315100128" << 1.0
                                           << QStringList{"01:29.000", "01:30.000", "01:29.500", "01:30.500"};
        QTest::newRow("2 s at 10:01:30") << "back 2000 in 10:01" << 1 << "20240315100128" << 1.0
                                         << QStringList{"01:29.000", "01:30.000", "01:29.000", "01:30.000"};
        QTest::newRow("2.9 s at 10:01:30") << "back 2900 in 10:01" << 1 << "20240315100128" << 1.0
                                           << QStringList{"01:29.000", "01:30.000", "01:28.100", "01:29.100"};
        QTest::newRow("1.5 s at 10:01:30, backward")
            << "back 1500 in 10:01" << 1 << "20240315100132" << -1.0
            << QStringList{"01:31.500", "01:30.500", "01:29.500", "01:30.000", "01:29.000"};
        QTest::newRow("2 s at 10:01:30, backward")
            << "back 2000 in 10:01" << 1 << "20240315100132" << -1.0
            << QStringList{"01:31.000", "01:30.000", "01:29.000", "01:30.000", "01:29.000"};
        QTest::newRow("2 s after 10:02's first")
            << "back 2000 after 10:02's first" << 1 << "20240315100158" << 1.0
            << QStringList{"01:59.000", "02:00.000", "01:59.000", "02:00.000"};
        QTest::newRow("2 s after 10:02's first, backward")
            << "back 2000 after 10:02's first" << 2 << "20240315100202" << -1.0
            << QStringList{"02:01.000", "02:00.000", "01:59.000", "02:00.000", "01:59.000"};
    }

    void everyPictureOfAClockSetBackPlays()
    {
        QFETCH(QString, dayName);
        QFETCH(int, file);
        QFETCH(QString, from);
        QFETCH(double, rate);
        QFETCH(QStringList, shown);
        const bool forward = rate > 0;
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, day(dayName), file, from));
        const int before = int(e.hand.shown.size());
        const qint64 play_start = e.now;
        engine.change_rate(rate);
        // Backward play shows the picture before at once, forward play a second on.
        const int first = forward ? 1000 : 1;
        QStringList seen;
        QList<int> moments;
        for (int k = 0; k < shown.size(); ++k)
            moments << first + 1000 * k - 1 << first + 1000 * k;
        for (const int ms : std::as_const(moments)) {
            if (ms < 0)
                continue;
            QVERIFY(ticks_at(e, play_start, ms, forward));
            const int count = int(e.hand.shown.size()) - before;
            const int due = ms < first ? 0 : (ms - first) / 1000 + 1;
            if (count != int(seen.size()))
                seen << QStringLiteral("%1 ms: %2").arg(ms).arg(e.hand.shown.last().timestamp.mid(14, 9));
            QVERIFY2(count == due, qPrintable(seen.join(QStringLiteral(", "))));
        }
        QStringList times;
        for (int i = before; i < e.hand.shown.size(); ++i)
            times << e.hand.shown.at(i).timestamp.mid(14, 9);
        QCOMPARE(times, shown);
    }

    // The sound goes on through a stray time's interval: its picture takes the sound of
    // its place in play, 10:01:30, not of the time stamped, which no sound has.
    void soundGoesOnThroughAStrayTime()
    {
        const Day* d = day(QStringLiteral("years ahead"));
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, d, 1, QStringLiteral("20240315100128")));
        ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        const qint64 play_start = e.now;
        engine.change_rate(1);
        QVERIFY(ticks_at(e, play_start, 2000, true));
        QCOMPARE(e.hand.shown.last().timestamp, QStringLiteral("2044-03-15 10:01:30.000"));
        const qint64 place = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100130000"));
        QCOMPARE(e.hand.clocks.last(), place);
        QCOMPARE(e.hand.limits.last(), place + 1000);
        e.advance(500);
        QCOMPARE(player->sound_clock(), place + 500);
    }

    // The day's last data file cut inside its first picture, as a power loss leaves it,
    // or empty: play ends on the last picture it could read, as at the day's end, and the
    // step back, backward play and play after a step go on from it.
    void playEndsOnTheLastPictureItCouldRead_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<QString>("then"); // "step back", "-1", "play after a step"
        for (const char* name : {"cut last", "empty last"})
            for (const char* then : {"step back", "-1", "play after a step"})
                QTest::addRow("%s, %s", name, then) << QString::fromLatin1(name) << QString::fromLatin1(then);
    }

    void playEndsOnTheLastPictureItCouldRead()
    {
        QFETCH(QString, dayName);
        QFETCH(QString, then);
        const Day* d = day(dayName);
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QSignalSpy ended(&engine, &ZRStreamReadAndControl::play_ended);
        QVERIFY(show_day(e, d, 1, QStringLiteral("20240315100158")));
        const qint64 play_start = e.now;
        engine.change_rate(1);
        QVERIFY(ticks_at(e, play_start, 1000, true));
        QVERIFY(ticks_at(e, play_start, 2000, true));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(second_on_screen(e), QStringLiteral("10:01:59"));
        QCOMPARE(engine.get_current_file().filePath(), d->tables.at(1));
        QVERIFY(!engine.is_timer_active());
        if (then == QLatin1String("-1")) {
            const qint64 back_start = e.now;
            engine.change_rate(-1);
            QVERIFY(engine.is_timer_active());
            QVERIFY(ticks_at(e, back_start, 1001, false));
            QCOMPARE(second_on_screen(e), QStringLiteral("10:01:58"));
            return;
        }
        QVERIFY(step(e, false));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:01:58"));
        if (then == QLatin1String("play after a step")) {
            const qint64 again = e.now;
            engine.change_rate(1);
            QVERIFY(engine.is_timer_active());
            QVERIFY(ticks_at(e, again, 1000, true));
            QCOMPARE(second_on_screen(e), QStringLiteral("10:01:59"));
            QVERIFY(ticks_at(e, again, 2000, true));
            QCOMPARE(ended.size(), 2);
            QCOMPARE(second_on_screen(e), QStringLiteral("10:01:59"));
        }
    }

    // At -1 play leaves 10:02 at its first picture and takes 10:01, whose last group its
    // tick has decoded (held here). A pause and a step meanwhile act from the picture on
    // screen: back to 10:01:59, forward to 10:02:01. The tick's job is taken in however
    // it ends, before the step or after it.
    void stepWhileBackwardPlayEntersTheMinuteBefore_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("decodedFirst"); // the held decode ends before the step
        QTest::addColumn<QString>("second");
        QTest::newRow("back") << false << false << "10:01:59";
        QTest::newRow("back, the decode ended while paused") << false << true << "10:01:59";
        QTest::newRow("forward") << true << false << "10:02:01";
    }

    void stepWhileBackwardPlayEntersTheMinuteBefore()
    {
        QFETCH(bool, forward);
        QFETCH(bool, decodedFirst);
        QFETCH(QString, second);
        const Day* d = day(QStringLiteral("minutes"));
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, d, 2, QStringLiteral("20240315100202")));
        const qint64 play_start = e.now;
        engine.change_rate(-1);
        QVERIFY(ticks_at(e, play_start, 1001, false));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:02:00"));
        QVERIFY(idle(engine));
        // The tick that leaves 10:02 queues the one that enters 10:01, which waits for
        // the decode of 10:01:58 and 10:01:59, held before its first picture.
        engine.hold_work_before(58);
        e.now = play_start + 2001 * ClockedEngine::kMs;
        engine.read_and_display_previous_frame(false);
        QTRY_VERIFY_WITH_TIMEOUT(engine.is_work_held(), 60000);
        QCOMPARE(engine.get_current_file().filePath(), d->tables.at(1));
        QVERIFY(engine.tick_waits_for_work());
        engine.toggle_pause();
        if (decodedFirst) {
            engine.hold_work_before(-1);
            QVERIFY(idle(engine));
        }
        const int before = int(e.hand.shown.size());
        if (forward) {
            QVERIFY(step(e, true));
        } else {
            engine.read_and_display_previous_frame(true);
            engine.hold_work_before(-1);
            QVERIFY(shown_at_least(e.hand, before + 1, 60000));
        }
        QCOMPARE(e.hand.shown.size(), before + 1);
        QCOMPARE(second_on_screen(e), second);
        QVERIFY(idle(engine));
    }

    // Backward play from 10:01's end screen, where nothing is decoded: its first tick waits
    // for the group of the minute's last picture (held here while three pictures' time
    // goes by). That picture is shown first all the same, and the one before it a
    // picture's time later; the clock ran on through the decode and, on a loaded machine,
    // passed over the day's last picture.
    void backwardPlayFromTheEndScreenStartsWithTheLastPicture()
    {
        const Day* d = day(QStringLiteral("minutes"));
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(d->tables.at(1)), QStringLiteral("1"), d->files));
        engine.stand_after_last_picture();
        QVERIFY(idle(engine));
        engine.hold_work_before(58);
        engine.change_rate(-1);
        e.advance(1); // the clock leaves the end of the last picture
        QTRY_VERIFY_WITH_TIMEOUT(engine.is_work_held(), 60000);
        QVERIFY(engine.tick_waits_for_work());
        e.advance(3000);
        engine.hold_work_before(-1);
        QVERIFY(shown_at_least(e.hand, 1, 60000));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:01:59"));
        e.advance(1000);
        engine.read_and_display_previous_frame(false);
        QVERIFY(QTest::qWaitFor([&] { return !engine.tick_waits_for_work(); }, 60000));
        QCOMPARE(e.hand.shown.size(), 2);
        QCOMPARE(second_on_screen(e), QStringLiteral("10:01:58"));
        QVERIFY(idle(engine));
    }

    // A hole of 1 to 2.9 s between two minutes is played through, as inside a file: the
    // last picture before it stands while play is already in the next file. A step back
    // then shows the picture before the one on screen, not that one again; a step forward
    // the next file's first.
    void stepInAHoleBeforeTheNextMinute_data()
    {
        QTest::addColumn<QString>("dayName");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QStringList>("seconds"); // after each step
        QTest::newRow("1 s, back") << "hole 1000" << false << QStringList{"10:01:58", "10:01:57"};
        QTest::newRow("2 s, back") << "hole 2000" << false << QStringList{"10:01:58", "10:01:57"};
        QTest::newRow("2.9 s, back") << "hole 2900" << false << QStringList{"10:01:58", "10:01:57"};
        QTest::newRow("2 s, forward") << "hole 2000" << true << QStringList{"10:02:02", "10:02:03"};
    }

    void stepInAHoleBeforeTheNextMinute()
    {
        QFETCH(QString, dayName);
        QFETCH(bool, forward);
        QFETCH(QStringList, seconds);
        const Day* d = day(dayName);
        QVERIFY(d);
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(show_day(e, d, 1, QStringLiteral("20240315100158")));
        const qint64 play_start = e.now;
        engine.change_rate(1);
        QVERIFY(ticks_at(e, play_start, 1000, true));
        QVERIFY(ticks_at(e, play_start, 2050, true));
        QCOMPARE(second_on_screen(e), QStringLiteral("10:01:59"));
        QCOMPARE(engine.get_current_file().filePath(), d->tables.at(2));
        engine.toggle_pause();
        QCOMPARE(seconds_after_steps(e, forward, int(seconds.size())), seconds);
    }

    // One file holding a main and a sub stream: a read-ahead made for one is not taken
    // for the other after a change of stream, by a step back over the minute's edge or by
    // backward play going on into the minute before. Nothing of the stream left stays:
    // until the new stream shows a picture, no picture's time is known.
    void readAheadOfAnotherStreamIsNotTaken_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("a step back") << false;
        QTest::newRow("backward play") << true;
    }

    void readAheadOfAnotherStreamIsNotTaken()
    {
        QFETCH(bool, playing);
        using Direction = ZRStreamReadAndControl::Direction;
        if (m_interleaved.isEmpty())
            m_interleaved = zrtest::generate_sample(
                m_interleaved_dir.path(), {"--edge", "interleaved", "--cameras", "1", "--minutes", "2",
                                           "--fps", "1", "--gop", "2", "--size", "64x36", "--seed", "5"});
        const QString folder = m_interleaved;
        QVERIFY(!folder.isEmpty());
        const QStringList tables = sorted_files(folder, QStringLiteral("*.zrseek"));
        QCOMPARE(tables.size(), 2);
        const QList<QFileInfo> files = infos(sorted_files(folder, QStringLiteral("*.zr*")));
        ClockedEngine e;
        ZRStreamReadAndControl& engine = e.engine;
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(tables.at(1)), QStringLiteral("1"), files));
        QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100102")));
        QVERIFY(shown_at_least(e.hand, 1, 60000));
        engine.change_rate(-1); // reads 10:00 ahead for stream 1
        if (!playing)
            engine.pause_read();
        QTRY_VERIFY_WITH_TIMEOUT(engine.prefetch_ready_for(Direction::Backward, QFileInfo(tables.at(0))),
                                 60000);

        const zrtest::LogCapture log;
        QVERIFY(engine.init_displayer_for_stream(QFileInfo(tables.at(1)), QStringLiteral("2"), files));
        QCOMPARE(engine.shown_time_ms(), qint64(-1));
        const int before = int(e.hand.shown.size());
        QVERIFY(engine.set_read_timestamp(QStringLiteral("20240315100100")));
        QVERIFY(shown_at_least(e.hand, before + 1, 60000));
        QCOMPARE(engine.shown_time_ms(), ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100100000")));
        const int sub_width = e.hand.shown.last().picture.width();
        QCOMPARE(sub_width, 32);
        if (playing) {
            QVERIFY(ticks_at(e, e.now, 1, false));
        } else {
            QVERIFY(step(e, false));
        }
        QCOMPARE(second_on_screen(e), QStringLiteral("10:00:59"));
        QCOMPARE(e.hand.shown.last().picture.width(), sub_width);
        QCOMPARE(engine.current_stream_id(), QStringLiteral("2"));
        QVERIFY(!log.contains(QStringLiteral("frame stream mismatch")));
    }

    // A minute whose data runs out (the file cut inside its fourth picture, or a table
    // line with a size no packet has) plays what it holds and goes on with the next
    // recording instead of freezing while its clock runs; the damage is logged once.
    void damagedMinuteGoesOnWithTheNext_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("data file cut short") << true;
        QTest::newRow("impossible size") << false;
    }

    void damagedMinuteGoesOnWithTheNext()
    {
        QFETCH(bool, cut);
        QTemporaryDir dir;
        const QString damaged = dir.filePath(QStringLiteral("1_20240315_100000"));
        const QString next = dir.filePath(QStringLiteral("1_20240315_100100"));
        QFile table(m_tables.at(0));
        QVERIFY(table.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = table.readAll().split('\n');
        if (!cut) {
            QList<QByteArray> tokens = lines[3].split(':');
            tokens[5] = "2000000000";
            lines[3] = tokens.join(':');
        }
        QFile out(damaged + QStringLiteral(".zrseek"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(lines.join('\n'));
        out.close();
        QFile src(m_first_entries.first().data_file());
        QFile dst(damaged + QStringLiteral(".zrvideo"));
        QVERIFY(src.open(QIODevice::ReadOnly) && dst.open(QIODevice::WriteOnly));
        dst.write(cut ? src.read(m_first_entries.at(3).offset() + 10) : src.readAll());
        dst.close();
        QVERIFY(QFile::copy(m_tables.at(1), next + QStringLiteral(".zrseek")));
        QVERIFY(QFile::copy(RecordingName::data_file_for(m_tables.at(1)), next + QStringLiteral(".zrvideo")));

        zrtest::LogCapture log;
        ZRStreamReadAndControl engine;
        HandOver hand(engine);
        QVERIFY(engine.init_displayer_for_stream(
            QFileInfo(damaged + QStringLiteral(".zrseek")), QStringLiteral("1"),
            {QFileInfo(damaged + QStringLiteral(".zrvideo")), QFileInfo(next + QStringLiteral(".zrvideo"))}));
        pump(engine, 30);
        QCOMPARE(engine.get_current_file().filePath(), next + QStringLiteral(".zrseek"));
        QVERIFY(hand.shown.size() > 20);
        QCOMPARE(hand.ids().mid(0, 4), QList<int>({0, 1, 2, 0}));
        QCOMPARE(hand.shown.at(2).timestamp, QStringLiteral("2024-03-15 10:00:00.080"));
        QCOMPARE(hand.shown.at(3).timestamp, QStringLiteral("2024-03-15 10:01:00.000"));
        QCOMPARE(log.count(QStringLiteral("damaged recording")), 1);
        QVERIFY(!log.contains(QStringLiteral("read frame :: short read")));
    }
};

QTEST_GUILESS_MAIN(TestZRStreamReadAndControl)
#include "tst_zrstreamreadandcontrol.moc"
