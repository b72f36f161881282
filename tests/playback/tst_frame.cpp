/*
 * Checks Frame, a record built from an AVFrame or from raw bytes. The tests cover its -1 defaults,
 * the byte counts it derives from a picture's size and line sizes, and its holding of its own
 * buffer reference. They also check that a picture and a raw payload replace each other and that
 * its timestamp text is capped. Test pictures come from make_yuv420, which allocates each plane
 * separately so line sizes can differ from the width.
 */
#include "frame.h"

#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <memory>

namespace {

struct FrameDeleter
{
    // av_frame_free also drops the frame's buffer references, which the reference-count checks
    // rely on.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A 4:2:0 picture with chosen line sizes, so that padding can be told apart.
FramePtr make_yuv420(int width, int height, int luma_stride, int chroma_stride)
{
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // Chroma planes have half the rows, rounded up: a height of 1081 gives 541.
    const int chroma_rows = (height + 1) / 2;
    const int strides[3] = {luma_stride, chroma_stride, chroma_stride};
    const int rows[3] = {height, chroma_rows, chroma_rows};
    for (int p = 0; p < 3; ++p) {
        // One zeroed buffer per plane of stride times rows bytes, so only the stride adds padding.
        f->buf[p] = av_buffer_allocz(size_t(strides[p]) * rows[p]);
        f->data[p] = f->buf[p]->data;
        f->linesize[p] = strides[p];
    }
    return f;
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        Frame f;
        QCOMPARE(f.pix_fmt(), -1);
        QCOMPARE(f.width(), -1);
        QCOMPARE(f.height(), -1);
        QCOMPARE(f.codec_width(), -1);
        QCOMPARE(f.frame_number(), -1);
        QCOMPARE(f.fps(), -1.0);
        QCOMPARE(f.timestamp_ms(), -1);
        QVERIFY(!f.av_frame());
        QVERIFY(!f.raw_data());
        QCOMPARE(f.raw_size(), 0);
        QVERIFY(!f.timestamp_text());
        QCOMPARE(f.debug_string(), QStringLiteral("[Frame] <null avframe>"));
    }

    void byteCounts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("luma");
        QTest::addColumn<int>("chroma");
        QTest::addColumn<qint64>("packed");
        QTest::addColumn<qint64>("real");
        QTest::newRow("1080p tight") << 1920 << 1080 << 1920 << 960 << qint64(3110400) << qint64(3110400);
        // packed stays width-based at 3110400, while real counts line sizes: 1984 * 1080 + 2 * 992
        // * 540 = 3214080.
        QTest::newRow("1080p padded") << 1920 << 1080 << 1984 << 992 << qint64(3110400) << qint64(3214080);
        QTest::newRow("odd height counts the last chroma row")
            << 1920 << 1081 << 1920 << 960 << qint64(1920 * 1081 + 2 * 960 * 541)
            << qint64(1920 * 1081 + 2 * 960 * 541);
    }

    void byteCounts()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, luma);
        QFETCH(int, chroma);
        QFETCH(qint64, packed);
        QFETCH(qint64, real);
        FramePtr picture = make_yuv420(width, height, luma, chroma);
        Frame f;
        f.set_from_avframe(picture.get());
        // buffer_size ignores padding and real_bytes follows the line sizes; alloc_bytes below is
        // checked against stride times rows for each plane.
        QCOMPARE(f.buffer_size(), packed);
        QCOMPARE(f.real_bytes(), real);
        QCOMPARE(f.linesize_y(), luma);
        QCOMPARE(f.linesize_u(), chroma);
        QCOMPARE(f.linesize_v(), chroma);
        QCOMPARE(f.alloc_bytes(), qint64(luma) * height + 2 * qint64(chroma) * ((height + 1) / 2));
        QCOMPARE(f.width(), width);
        QCOMPARE(f.pix_fmt(), int(AV_PIX_FMT_YUV420P));
        QVERIFY(f.debug_string().contains(QLatin1String("fmt=yuv420p")));
    }

    void holdsItsOwnReference()
    {
        FramePtr picture = make_yuv420(64, 32, 64, 32);
        std::memset(picture->data[0], 0x5a, 64);
        auto* f = new Frame;
        f->set_from_avframe(picture.get());
        // Two references: the producer's and the one set_from_avframe took.
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 2);
        // The producer reuses its frame for the next picture; the record's stays.
        av_frame_unref(picture.get());
        QCOMPARE(f->av_frame()->data[0][0], uint8_t(0x5a));
        FramePtr again(av_frame_alloc());
        // again takes a further reference to the record's buffer, so deleting the record must drop
        // exactly one.
        QCOMPARE(av_frame_ref(again.get(), f->av_frame()), 0);
        QCOMPARE(av_buffer_get_ref_count(again->buf[0]), 2);
        delete f;
        QCOMPARE(av_buffer_get_ref_count(again->buf[0]), 1);
    }

    void pictureAndPayloadExclude()
    {
        const uint8_t bytes[4] = {1, 2, 3, 4};
        Frame f;
        f.set_raw_data(bytes, 4);
        QCOMPARE(f.raw_size(), 4);
        f.set_from_avframe(nullptr);
        QCOMPARE(f.raw_size(), 4); // a null picture changes nothing
        QCOMPARE(f.raw_data()[3], uint8_t(4));

        FramePtr picture = make_yuv420(16, 16, 16, 8);
        f.set_from_avframe(picture.get());
        QVERIFY(!f.raw_data());
        QCOMPARE(f.raw_size(), 0);
        QVERIFY(f.av_frame()->data[0]);

        // Raw data clears the picture: its data pointer goes null, width and real_bytes return to
        // defaults and the producer's reference is the only one left, though av_frame() stays
        // non-null.
        f.set_raw_data(bytes, 2);
        QVERIFY(!f.av_frame()->data[0]);
        QCOMPARE(f.width(), -1);
        QCOMPARE(f.real_bytes(), 0);
        QCOMPARE(av_buffer_get_ref_count(picture->buf[0]), 1);

        // A null pointer or a zero size leaves no payload.
        f.set_raw_data(nullptr, 8);
        QVERIFY(!f.raw_data());
        f.set_raw_data(bytes, 0);
        QVERIFY(!f.raw_data());
        QCOMPARE(f.raw_size(), 0);
    }

    void timestampText()
    {
        Frame f;
        const QByteArray longText(200, 'x');
        f.set_timestamp_text(longText.constData());
        // Longer text is cut to 128 characters.
        QCOMPARE(QByteArray(f.timestamp_text()), QByteArray(128, 'x'));
        f.set_timestamp_text("20240101120000000");
        QCOMPARE(QByteArray(f.timestamp_text()), QByteArray("20240101120000000"));
        // A null text clears it, so timestamp_text returns null again.
        f.set_timestamp_text(nullptr);
        QVERIFY(!f.timestamp_text());
    }
};

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
