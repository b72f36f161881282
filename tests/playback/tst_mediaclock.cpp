#include "mediaclock.h"

#include <QTest>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds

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
};

QTEST_APPLESS_MAIN(TestMediaClock)
#include "tst_mediaclock.moc"
