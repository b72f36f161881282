/*
 * Checks DecodedPictures, a byte-budgeted store of pictures keyed by index: which indices survive
 * when a keep goes over the budget, how bytes() follows each keep, and how keep_only and clear
 * trim the store. Every entry is the same helper picture, so each costs one measured byte count.
 */
#include "decodedpictures.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QTest>

namespace {

// A small grey picture whose buffers are its own.
ff::FramePtr picture()
{
    ff::FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 64;
    f->height = 32;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    return f;
}

// Lists the kept indices from 0 to up_to in ascending order, so the result compares equal whatever
// order they were kept in.
QList<int> indices(const DecodedPictures& kept, int up_to)
{
    QList<int> out;
    for (int i = 0; i <= up_to; ++i)
        if (kept.contains(i))
            out << i;
    return out;
}

} // namespace

class TestDecodedPictures : public QObject
{
    Q_OBJECT

private slots:
    // Over the budget the pictures farthest from the one just kept go, whichever way the
    // indices run; the byte count follows every change.
    void budgetLetsGoOfTheFarthest_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("forward") << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{3, 4, 5};
        QTest::newRow("backward") << QList<int>{9, 8, 7, 6, 5} << QList<int>{5, 6, 7};
        // Repeats of 4 add no bytes, so two entries remain and bytes() is 2 * one.
        QTest::newRow("the same entry again") << QList<int>{4, 4, 4, 5} << QList<int>{4, 5};
        // After 10, 11 and 12 fill the budget, keeping 2 drops 12, the index farthest from 2.
        QTest::newRow("a jump back") << QList<int>{10, 11, 12, 2} << QList<int>{2, 10, 11};
    }

    void budgetLetsGoOfTheFarthest()
    {
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, left);
        const ff::FramePtr p = picture();
        QVERIFY(p);
        DecodedPictures probe;
        probe.keep(0, p.get(), false);
        // A probe store measures one picture's byte count, so the budget below holds exactly three
        // pictures.
        const qint64 one = probe.bytes();
        QVERIFY(one > 0);

        DecodedPictures kept(3 * one);
        for (int index : order) {
            kept.keep(index, p.get(), index == 0);
            QVERIFY(kept.bytes() <= 3 * one);
        }
        QCOMPARE(indices(kept, 20), left);
        QCOMPARE(kept.bytes(), left.size() * one);
        bool key = true;
        // Only index 0 is kept as a key and no row leaves 0, so the first survivor reports false.
        QVERIFY(kept.find(left.first(), &key));
        QVERIFY(!key);
        // One past the last survivor was never kept or was evicted, e.g. 6 forward or 8 backward.
        QVERIFY(!kept.find(left.last() + 1));
    }

    void keepOnlyARange()
    {
        const ff::FramePtr p = picture();
        DecodedPictures kept;
        for (int i = 0; i < 10; ++i)
            kept.keep(i, p.get(), false);
        const qint64 one = kept.bytes() / 10;
        // Both ends are inclusive, as the expected 3 to 6 shows.
        kept.keep_only(3, 6);
        QCOMPARE(indices(kept, 20), QList<int>({3, 4, 5, 6}));
        QCOMPARE(kept.bytes(), 4 * one);
        kept.clear();
        QCOMPARE(kept.count(), 0);
        QCOMPARE(kept.bytes(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestDecodedPictures)
#include "tst_decodedpictures.moc"
