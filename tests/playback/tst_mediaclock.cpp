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

    // The times entries play at, with a fallback of 40 ms: each picture keeps its slot
    // where the recorder's clock stepped back, a stray time plays in its place, and play
    // goes on in the table's order. The span is the minute the recording file covers.
    void playTimes_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<qint64>("spanStart"); // -1: not known
        QTest::addColumn<QList<int>>("stray"); // the entries found stray
        QTest::addColumn<QList<qint64>>("played");
        const QList<qint64> rising{10000, 11000, 12000, 12000, 15000};
        QTest::newRow("rising, equal and across a gap") << rising << qint64(-1) << QList<int>{} << rising;
        QTest::newRow("the last one back") << QList<qint64>{57000, 58000, 59000, 55000} << qint64(-1)
                                           << QList<int>{} << QList<qint64>{57000, 58000, 59000, 60000};
        QTest::newRow("a year back") << QList<qint64>{kMinute + 58000, kMinute + 59000, 953110859000}
                                     << qint64(-1) << QList<int>{}
                                     << QList<qint64>{kMinute + 58000, kMinute + 59000, kMinute + 60000};
        // The clock stepped back and ran on: the later pictures keep their spacing
        // until their own times are reached again.
        QTest::newRow("back, then on")
            << QList<qint64>{10000, 10500, 9000, 9500, 10000, 12600} << qint64(-1) << QList<int>{}
            << QList<qint64>{10000, 10500, 11000, 11500, 12000, 12600};
        QTest::newRow("back after a picture with no interval: the fallback")
            << QList<qint64>{10000, 20000, 15000} << qint64(-1) << QList<int>{}
            << QList<qint64>{10000, 20000, 20040};
        // Off the line its neighbours draw, within the time they leave it.
        QTest::newRow("entries without a time")
            << QList<qint64>{10000, -1, 9000, -1, 12000} << qint64(-1) << QList<int>{2}
            << QList<qint64>{10000, -1, 11000, -1, 12000};
        QTest::newRow("one entry ahead inside its minute")
            << QList<qint64>{kMinute + 10000, kMinute + 40000, kMinute + 11000, kMinute + 12000} << kMinute
            << QList<int>{1}
            << QList<qint64>{kMinute + 10000, kMinute + 10500, kMinute + 11000, kMinute + 12000};
        const auto seconds = [](std::initializer_list<qint64> list) {
            QList<qint64> out;
            for (const qint64 s : list)
                out << (s < 0 ? -1 : kMinute + s * 1000);
            return out;
        };
        const qint64 hour = 3600000;
        const qint64 twenty_years = 631152000000;
        QTest::newRow("a middle entry an hour ahead")
            << QList<qint64>{kMinute + 28000, kMinute + 29000, kMinute + 30000 + hour, kMinute + 31000}
            << kMinute << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("a middle entry twenty years ahead")
            << QList<qint64>{kMinute + 28000, kMinute + 29000, kMinute + 30000 + twenty_years,
                             kMinute + 31000}
            << kMinute << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("a middle entry twenty years back")
            << QList<qint64>{kMinute + 28000, kMinute + 29000, kMinute + 30000 - twenty_years,
                             kMinute + 31000}
            << kMinute << QList<int>{2} << seconds({28, 29, 30, 31});
        QTest::newRow("two entries ahead")
            << QList<qint64>{kMinute + 28000, kMinute + 29000 + hour, kMinute + 30000 + hour, kMinute + 31000}
            << kMinute << QList<int>{1, 2} << seconds({28, 29, 30, 31});
        QTest::newRow("the first entry in 2000")
            << QList<qint64>{kMinute - twenty_years - 4 * 31536000000, kMinute + 1000, kMinute + 2000}
            << kMinute << QList<int>{0} << seconds({0, 1, 2});
        QTest::newRow("the last entry far ahead")
            << QList<qint64>{kMinute + 57000, kMinute + 58000, kMinute + 59000 + twenty_years} << kMinute
            << QList<int>{2} << seconds({57, 58, 59});
        // Not stray: times a little before the minute (a clock set back a moment at its
        // edge), or running on past the next minute's start, in line with the others.
        QTest::newRow("a few seconds before the minute")
            << seconds({-4, -3, -2, -1, 0}) << kMinute << QList<int>{} << seconds({-4, -3, -2, -1, 0});
        QTest::newRow("running on past the next minute")
            << seconds({61, 62, 63, 64, 65}) << kMinute << QList<int>{} << seconds({61, 62, 63, 64, 65});
        QTest::newRow("every time outside the minute")
            << QList<qint64>{kMinute + hour, kMinute + hour + 1000} << kMinute << QList<int>{}
            << QList<qint64>{kMinute + hour, kMinute + hour + 1000};
        QTest::newRow("none") << QList<qint64>{} << qint64(-1) << QList<int>{} << QList<qint64>{};
    }

    void playTimes()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(qint64, spanStart);
        QFETCH(QList<int>, stray);
        QFETCH(QList<qint64>, played);
        const QList<bool> found =
            MediaClock::stray_times(times, spanStart, spanStart < 0 ? -1 : spanStart + 60000);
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
