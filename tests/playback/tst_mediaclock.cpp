#include "mediaclock.h"

#include <QTest>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds
// A minute's start, ms since the epoch (2024-03-15 10:00 UTC).
constexpr qint64 kMinute = 1710496800000;

} // namespace

class TestMediaClock : public QObject
{
    Q_OBJECT

private slots:
    void clock_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("afterMs"); // wall time since the start
        QTest::addColumn<qint64>("media");
        QTest::newRow("1x") << 1.0 << qint64(1500) << qint64(101500);
        QTest::newRow("8x") << 8.0 << qint64(250) << qint64(102000);
        QTest::newRow("-1x") << -1.0 << qint64(40) << qint64(99960);
        QTest::newRow("-8x") << -8.0 << qint64(1000) << qint64(92000);
        QTest::newRow("half speed") << 0.5 << qint64(3) << qint64(100002); // rounded to the ms
        QTest::newRow("held") << 0.0 << qint64(60000) << qint64(100000);
        // Read after an hour of play, still on the anchor's line: nothing accumulates.
        QTest::newRow("1x after an hour") << 1.0 << qint64(3600000) << qint64(3700000);
    }

    void clock()
    {
        QFETCH(double, rate);
        QFETCH(qint64, afterMs);
        QFETCH(qint64, media);
        MediaClock c;
        const qint64 start = 5 * kMs;
        c.start(100000, rate, start);
        QCOMPARE(c.media_at(start + afterMs * kMs), media);
        // Inverse: when the clock reaches that media time (a held clock never does).
        const qint64 due = c.wall_at(media, start);
        if (rate == 0.0)
            QCOMPARE(due, qint64(-1));
        else
            QVERIFY2(qAbs(due - (start + afterMs * kMs)) <= kMs, qPrintable(QString::number(due)));
        // A time the clock has already passed is due now.
        QCOMPARE(c.wall_at(rate >= 0 ? 99000 : 101000, start + kMs), rate == 0.0 ? -1 : start + kMs);
        c.stop();
        QCOMPARE(c.media_at(start + afterMs * kMs), qint64(100000));
        QCOMPARE(c.wall_at(media, start), qint64(-1));
    }

    void dueEntry_data()
    {
        // Entries every 40 ms from 1000, key frames at 0, 5 and 10.
        QTest::addColumn<int>("from");
        QTest::addColumn<qint64>("media");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("keysOnly");
        QTest::addColumn<int>("due");
        QTest::newRow("forward, on an entry") << 2 << qint64(1120) << true << false << 3;
        QTest::newRow("forward, between entries") << 2 << qint64(1150) << true << false << 3;
        QTest::newRow("forward, late: the last one due") << 2 << qint64(1300) << true << false << 7;
        QTest::newRow("forward, before the next") << 2 << qint64(1070) << true << false << -1;
        QTest::newRow("forward, past the end") << 2 << qint64(9000) << true << false << 11;
        QTest::newRow("forward key frames: the last not after") << 1 << qint64(1390) << true << true << 5;
        QTest::newRow("forward key frames: none yet") << 1 << qint64(1190) << true << true << -1;
        QTest::newRow("backward, on the one searched from") << 7 << qint64(1280) << false << false << 7;
        QTest::newRow("backward, the clock below it") << 7 << qint64(1279) << false << false << 6;
        QTest::newRow("backward, before the file") << 7 << qint64(500) << false << false << -1;
        QTest::newRow("backward key frames") << 9 << qint64(1370) << false << true << 5;
        QTest::newRow("backward key frames: before the first") << 9 << qint64(999) << false << true << -1;
        QTest::newRow("backward from past the end") << 40 << qint64(9000) << false << false << 11;
    }

    void dueEntry()
    {
        QFETCH(int, from);
        QFETCH(qint64, media);
        QFETCH(bool, forward);
        QFETCH(bool, keysOnly);
        QList<qint64> times;
        QList<bool> keys;
        for (int i = 0; i < 12; ++i) {
            times << 1000 + 40 * i;
            keys << (i % 5 == 0);
        }
        QTEST(MediaClock::due_entry(times, keys, from, media, forward, keysOnly), "due");
    }

    // Until when a picture stands in forward play, from the entries' times alone: the next
    // picture, or where none follows closely (a file's end, a gap, inside a file too) the
    // picture's own interval, the time since the one before it.
    void pictureEnd_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("end"); // with a fallback of 40 ms
        const QList<qint64> second{10000, 11000, 12000, 13000};
        QTest::newRow("the next picture") << second << 1 << qint64(1000) << qint64(12000);
        QTest::newRow("the last of a file") << second << 3 << qint64(1000) << qint64(14000);
        QTest::newRow("before a gap in the file")
            << QList<qint64>{10000, 10500, 11000, 40000, 40500} << 2 << qint64(500) << qint64(11500);
        QTest::newRow("a gap just past the limit")
            << QList<qint64>{10000, 10500, 13501} << 1 << qint64(500) << qint64(11000);
        QTest::newRow("a gap right at the limit")
            << QList<qint64>{10000, 10500, 13500} << 1 << qint64(500) << qint64(13500);
        QTest::newRow("after a gap, the interval to the next")
            << QList<qint64>{10000, 40000, 40250, 40500} << 1 << qint64(250) << qint64(40250);
        QTest::newRow("alone between gaps: the fallback")
            << QList<qint64>{10000, 20000, 30000} << 1 << qint64(-1) << qint64(20040);
        QTest::newRow("alone in its file") << QList<qint64>{10000} << 0 << qint64(-1) << qint64(10040);
        QTest::newRow("times that go back")
            << QList<qint64>{10000, 11000, 9000} << 1 << qint64(1000) << qint64(12000);
        QTest::newRow("a picture without a time")
            << QList<qint64>{10000, -1, 12000} << 1 << qint64(-1) << qint64(-1);
        QTest::newRow("after a picture without a time")
            << QList<qint64>{-1, 11000, 12000} << 1 << qint64(1000) << qint64(12000);
        QTest::newRow("outside the entries") << second << 4 << qint64(-1) << qint64(-1);
    }

    // A recording's usual interval, also where it is slower than a picture every gap limit
    // (no two neighbours give one then) and where the rate counted from the seconds its
    // times change in is off (1.03 for a minute at one picture a second).
    void usualInterval_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("one picture every five seconds")
            << QList<qint64>{10000, 15000, 20000, 25000, 30000} << qint64(5000);
        QTest::newRow("every five seconds, with a pause and a time that goes back")
            << QList<qint64>{10000, 15000, 20000, 60000, 55000, 60000, 65000} << qint64(5000);
        QTest::newRow("one picture a second, with pauses")
            << QList<qint64>{10000, 11000, 12000, 40000, 41000, 42000, 59000} << qint64(1000);
        QTest::newRow("25 fps, with jitter") << QList<qint64>{0, 38, 80, 120, 160, 199, 240} << qint64(40);
        QTest::newRow("entries without a time")
            << QList<qint64>{10000, -1, 20000, -1, 30000, 35000} << qint64(5000);
        QTest::newRow("one picture") << QList<qint64>{10000} << qint64(-1);
        QTest::newRow("equal times") << QList<qint64>{10000, 10000} << qint64(-1);
    }

    void usualInterval()
    {
        QFETCH(QList<qint64>, times);
        QTEST(MediaClock::usual_interval(times), "interval");
    }

    void pictureEnd()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(int, index);
        QFETCH(qint64, interval);
        QFETCH(qint64, end);
        QCOMPARE(MediaClock::picture_interval(times, index), interval);
        QCOMPARE(MediaClock::picture_end(times, index, 40), end);
        // Without a fallback, a picture the entries give no interval stands for no time.
        if (interval < 0)
            QCOMPARE(MediaClock::picture_end(times, index, -1), qint64(-1));
    }

    // The times entries play at, with a fallback of 40 ms and nothing stray: each picture
    // keeps its own moment in the table's order, where the recorder's clock stepped back or
    // two pictures share a time too.
    void playTimes_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<qint64>>("played");
        QTest::newRow("rising, equal and across a gap") << QList<qint64>{10000, 11000, 12000, 12000, 15000}
                                                        << QList<qint64>{10000, 11000, 12000, 13000, 15000};
        QTest::newRow("the last one back")
            << QList<qint64>{57000, 58000, 59000, 55000} << QList<qint64>{57000, 58000, 59000, 60000};
        // The clock stepped back and ran on: the later pictures keep their spacing
        // until their own times are reached again.
        QTest::newRow("back, then on") << QList<qint64>{10000, 10500, 9000, 9500, 10000, 12600}
                                       << QList<qint64>{10000, 10500, 11000, 11500, 12000, 12600};
        QTest::newRow("back 1.5 s at 1 fps") << QList<qint64>{28000, 29000, 30000, 28500, 29500, 30500}
                                             << QList<qint64>{28000, 29000, 30000, 31000, 32000, 33000};
        QTest::newRow("back after a picture with no interval: the fallback")
            << QList<qint64>{10000, 20000, 19000} << QList<qint64>{10000, 20000, 20040};
        QTest::newRow("none") << QList<qint64>{} << QList<qint64>{};
    }

    void playTimes()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<qint64>, played);
        QCOMPARE(MediaClock::stray_times(times), QList<bool>(times.size(), false));
        QCOMPARE(MediaClock::play_times(times, 40, MediaClock::stray_times(times)), played);
    }

    // Recordings whose times agree with each other, whatever their offset from the minute
    // that names them (the camera's clock is not the recorder's), their frame rate, their
    // pauses and a clock set back a little: nothing is stray, and every picture plays at
    // its own moment in the table's order, for at least its interval. Where the times
    // rise, each plays at its own time, so a pause plays as long as it lasted.
    void goodRecordingsKeepEveryTime_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<qint64>("least"); // the least time a picture stands, where times go back
        // count entries every step ms from first, shifted by a small jitter of its own
        const auto run = [](qint64 first, qint64 step, int count, qint64 jitter = 0) {
            QList<qint64> out;
            const int wobble[] = {0, 3, -2, 1, -3};
            for (int i = 0; i < count; ++i)
                out << first + qint64(i) * step + jitter * wobble[i % 5] / 3;
            return out;
        };
        const qint64 midnight = 1710547200000; // 2024-03-16 00:00 UTC
        QTest::newRow("30 s after its minute, a 12.8 s pause inside")
            << run(kMinute + 30000, 800, 20) + run(kMinute + 58000, 800, 40) << qint64(-1);
        QTest::newRow("five minutes after its minute, a 20 s pause inside")
            << run(kMinute + 300000, 1000, 25) + run(kMinute + 345000, 1000, 35) << qint64(-1);
        QTest::newRow("over midnight, 80 s of pictures, a 10 s pause after it")
            << run(midnight - 50000, 40, 1250) + run(midnight + 10000, 40, 750) << qint64(-1);
        QTest::newRow("0.2 fps, 10 s after its minute") << run(kMinute + 10000, 5000, 12) << qint64(-1);
        QTest::newRow("1 fps, with jitter") << run(kMinute + 400, 1000, 60, 30) << qint64(-1);
        QTest::newRow("25 fps, with jitter") << run(kMinute, 40, 1500, 6) << qint64(-1);
        QList<qint64> thirty;
        for (int i = 0; i < 1800; ++i)
            thirty << kMinute + i * 1000 / 30;
        QTest::newRow("30 fps") << thirty << qint64(-1);
        QTest::newRow("a file that starts late") << run(kMinute + 45000, 40, 375) << qint64(-1);
        QTest::newRow("a day of one file, running on past its minute")
            << run(kMinute, 1000, 75) << qint64(-1);
        QTest::newRow("two entries") << run(kMinute + 10000, 1000, 2) << qint64(-1);
        QTest::newRow("two entries far apart")
            << QList<qint64>{kMinute + 2000, kMinute + 55000} << qint64(-1);
        QTest::newRow("a clock moved on 10 s")
            << run(kMinute, 1000, 30) + run(kMinute + 40000, 1000, 30) << qint64(-1);
        QTest::newRow("equal times") << run(kMinute, 1000, 30) + run(kMinute + 29000, 1000, 30)
                                     << qint64(1000);
        QTest::newRow("a clock set back 10 s")
            << run(kMinute, 1000, 30) + run(kMinute + 20000, 1000, 30) << qint64(1000);
        for (const qint64 back : {1000, 1500, 2000, 2900}) {
            QTest::addRow("a clock set back %lld ms at 1 fps", back)
                << run(kMinute, 1000, 30) + run(kMinute + 30000 - back, 1000, 30) << qint64(1000);
            QTest::addRow("a clock set back %lld ms at 25 fps", back)
                << run(kMinute, 40, 750) + run(kMinute + 30000 - back, 40, 750) << qint64(40);
        }
    }

    void goodRecordingsKeepEveryTime()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(qint64, least);
        const QList<bool> stray = MediaClock::stray_times(times);
        QCOMPARE(stray.count(true), 0);
        const QList<qint64> played = MediaClock::play_times(times, 40, stray);
        if (least < 0) {
            QCOMPARE(played, times);
            return;
        }
        for (int i = 1; i < played.size(); ++i)
            QVERIFY2(played.at(i) - played.at(i - 1) >= least,
                     qPrintable(QStringLiteral("entry %1 plays %2 ms after the one before it")
                                    .arg(i)
                                    .arg(played.at(i) - played.at(i - 1))));
    }

    // Stray times, as a recorder whose clock was not set yet or jumped for a moment writes
    // them: each plays in its place for one interval and hides no picture, the others at
    // their own times. With a fallback of 40 ms.
    void strayTimesPlayInTheirPlace_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<int>>("stray");
        QTest::addColumn<QList<qint64>>("played");
        const auto seconds = [](std::initializer_list<qint64> list) {
            QList<qint64> out;
            for (const qint64 s : list)
                out << (s < 0 ? -1 : kMinute + s * 1000);
            return out;
        };
        // A minute at one picture a second, with some entries stamped otherwise.
        const auto minute = [](std::initializer_list<std::pair<int, qint64>> stamped) {
            QList<qint64> out;
            for (int i = 0; i < 60; ++i)
                out << kMinute + i * 1000;
            for (const auto& [line, stamp] : stamped)
                out[line] = stamp;
            return out;
        };
        const QList<qint64> plain = minute({});
        const qint64 hour = 3600000;
        const qint64 twenty_years = 631152000000;
        const qint64 in_2000 = kMinute - twenty_years - 4 * 31536000000;
        QTest::newRow("the last entry an hour ahead")
            << minute({{59, kMinute + 59000 + hour}}) << QList<int>{59} << plain;
        QTest::newRow("the first entry at noon")
            << minute({{0, kMinute + 2 * hour}}) << QList<int>{0} << plain;
        QTest::newRow("two entries in a row 20 s ahead")
            << minute({{30, kMinute + 50000}, {31, kMinute + 51000}}) << QList<int>{30, 31} << plain;
        QTest::newRow("three entries in a row 20 s back")
            << minute({{30, kMinute + 10000}, {31, kMinute + 11000}, {32, kMinute + 12000}})
            << QList<int>{30, 31, 32} << plain;
        QTest::newRow("a middle entry an hour ahead")
            << seconds({28, 29, 30 + 3600, 31}) << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("a middle entry twenty years ahead")
            << QList<qint64>{kMinute + 28000, kMinute + 29000, kMinute + 30000 + twenty_years,
                             kMinute + 31000}
            << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("a middle entry twenty years back")
            << QList<qint64>{kMinute + 28000, kMinute + 29000, kMinute + 30000 - twenty_years,
                             kMinute + 31000}
            << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("two entries an hour ahead") << seconds({27, 28, 29 + 3600, 30 + 3600, 31, 32})
                                                   << QList<int>{2, 3} << seconds({27, 28, 29, 30, 31, 32});
        QTest::newRow("the first entry in 2000")
            << QList<qint64>{in_2000, kMinute + 1000, kMinute + 2000} << QList<int>{0} << seconds({0, 1, 2});
        QTest::newRow("the last entry twenty years ahead")
            << QList<qint64>{kMinute + 57000, kMinute + 58000, kMinute + 59000 + twenty_years}
            << QList<int>{2} << seconds({57, 58, 59});
        QTest::newRow("a year back after the last")
            << QList<qint64>{kMinute + 58000, kMinute + 59000, in_2000} << QList<int>{2}
            << seconds({58, 59, 60});
        QTest::newRow("entries without a time")
            << seconds({9, 10, -1, 30, -1, 12}) << QList<int>{3} << seconds({9, 10, -1, 11, -1, 12});
        // A stray entry that takes no picture's slot: it stands for an interval, and the
        // pictures after it follow, each for its own.
        QTest::newRow("one entry ahead between two a second apart")
            << seconds({10, 40, 11, 12}) << QList<int>{1} << seconds({10, 11, 12, 13});
        QTest::newRow("the second entry ahead, where the first has no interval before it")
            << seconds({10, 30, 12, 13}) << QList<int>{1} << seconds({10, 11, 12, 13});
    }

    void strayTimesPlayInTheirPlace()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<int>, stray);
        QFETCH(QList<qint64>, played);
        const QList<bool> found = MediaClock::stray_times(times);
        QList<int> indexes;
        for (int i = 0; i < found.size(); ++i)
            if (found.at(i))
                indexes << i;
        QCOMPARE(indexes, stray);
        QCOMPARE(MediaClock::play_times(times, 40, found), played);
    }
};

QTEST_APPLESS_MAIN(TestMediaClock)
#include "tst_mediaclock.moc"
