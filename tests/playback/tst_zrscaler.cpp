/*
 * Tests a scaler that fits decoded YUV pictures into a box and converts them to BGRA. Each test
 * builds a ZRScaler and calls setup with the source size, the box, an aspect flag and both pixel
 * formats. It then checks is_ready and the target size, or feeds pictures from make_picture
 * through scale. The cases cover size fitting, recovery from an invalid setup, reuse of the
 * context and output frame, pictures whose size differs from the setup, colour-range handling,
 * agreement with a one-pass libswscale conversion, and how output buffers held by a consumer are
 * treated. A setup comes before any scale, and scale returns null when the scaler is not ready.
 */
#include "zrscaler.h"

#include <QSet>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>

namespace {

// Lets unique_ptr free an AVFrame, because av_frame_free needs the address of the pointer rather
// than the pointer alone.
struct FrameDeleter
{
    // f is a local copy, so av_frame_free nulls only that copy; the frame and its buffers are
    // freed.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Builds a three-plane picture with every luma byte set to luma and both chroma planes set to
// chroma, so the whole picture is one flat colour; 128 is neutral chroma, which makes the default
// grey.
FramePtr make_picture(int width, int height, AVPixelFormat format, uint8_t luma, uint8_t chroma = 128)
{
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    // Without a buffer the test cannot go on, so qFatal ends the program rather than failing one
    // case.
    if (av_frame_get_buffer(f.get(), 32) < 0)
        qFatal("no picture buffer");
    // Rounds up for 4:2:0 chroma: a height of 47 gives 24 chroma rows.
    const int chroma_rows = (height + 1) / 2;
    // The fill spans linesize times height, so the row padding is set as well as the visible
    // pixels.
    std::memset(f->data[0], luma, size_t(f->linesize[0]) * height);
    std::memset(f->data[1], chroma, size_t(f->linesize[1]) * chroma_rows);
    std::memset(f->data[2], chroma, size_t(f->linesize[2]) * chroma_rows);
    return f;
}

} // namespace

class TestZRScaler : public QObject
{
    Q_OBJECT

private slots:
    void fit_data()
    {
        QTest::addColumn<int>("srcW");
        QTest::addColumn<int>("srcH");
        QTest::addColumn<int>("boxW");
        QTest::addColumn<int>("boxH");
        QTest::addColumn<bool>("aspect");
        QTest::addColumn<int>("outW");
        QTest::addColumn<int>("outH");
        // Width limits here: 1080 * 1280 / 1920 = 720, inside the box's 1024.
        QTest::newRow("1080p in 1280x1024") << 1920 << 1080 << 1280 << 1024 << true << 1280 << 720;
        // Height limits here: 1920 * 768 / 1080 = 1365.33 truncates to 1365, and the odd width is
        // not rounded to even.
        QTest::newRow("odd width kept") << 1920 << 1080 << 1366 << 768 << true << 1365 << 768;
        QTest::newRow("800x600") << 1920 << 1080 << 800 << 600 << true << 800 << 450;
        // 1080 * 1000 / 1920 = 562.5 truncates to 562.
        QTest::newRow("square box") << 1920 << 1080 << 1000 << 1000 << true << 1000 << 562;
        // The source already fits in the box, so it keeps its own size rather than growing.
        QTest::newRow("never enlarged") << 704 << 576 << 1280 << 720 << true << 704 << 576;
        QTest::newRow("stretched without aspect") << 704 << 576 << 1280 << 720 << false << 1280 << 720;
        // 1080 * 1 / 1920 truncates to 0, yet the expected height is 1, so each side stays at
        // least one pixel.
        QTest::newRow("1x1 box") << 1920 << 1080 << 1 << 1 << true << 1 << 1;
        // A zero box means no box at all: the output takes the source size, with or without
        // aspect.
        QTest::newRow("empty box is the source") << 1920 << 1080 << 0 << 0 << true << 1920 << 1080;
        QTest::newRow("empty box without aspect") << 1920 << 1080 << 0 << 0 << false << 1920 << 1080;
    }

    void fit()
    {
        QFETCH(int, srcW);
        QFETCH(int, srcH);
        QFETCH(int, boxW);
        QFETCH(int, boxH);
        QFETCH(bool, aspect);
        QFETCH(int, outW);
        QFETCH(int, outH);
        ZRScaler scaler;
        // Argument order: source width and height, box width and height, aspect, source format,
        // output format.
        scaler.setup(srcW, srcH, boxW, boxH, aspect, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(scaler.is_ready());
        QCOMPARE(scaler.target_width(), outW);
        QCOMPARE(scaler.target_height(), outH);
        // The output frame already has the target size after setup, before any picture is scaled.
        QCOMPARE(scaler.output_frame()->width, outW);
        QCOMPARE(scaler.output_frame()->height, outH);
    }

    void invalidSource()
    {
        ZRScaler scaler;
        // A zero source width makes setup fail, and scale then refuses both a real picture and
        // null.
        scaler.setup(0, 480, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(!scaler.is_ready());
        FramePtr picture = make_picture(64, 48, AV_PIX_FMT_YUV420P, 100);
        QVERIFY(!scaler.scale(picture.get()));
        QVERIFY(!scaler.scale(nullptr));
        // After a valid setup, an invalid one, and the same valid one again, the scaler
        // works: the context it kept is fit for that setup.
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(scaler.is_ready());
        // A zero source height is the invalid case that comes between the two valid setups.
        scaler.setup(64, 0, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(!scaler.is_ready());
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(scaler.is_ready());
        QVERIFY(scaler.scale(picture.get()));
    }

    void sameSetupKeepsContext()
    {
        ZRScaler scaler;
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        // The output frame's address stands for the kept context: a rebuilt context would come
        // with a new frame.
        AVFrame* first = scaler.output_frame();
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QCOMPARE(scaler.output_frame(), first);
        // Changing the quality and then repeating the same setup still keeps the same output
        // frame.
        scaler.set_video_quality(SWS_BICUBIC);
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QCOMPARE(scaler.output_frame(), first);
        // With a 64x48 source in a 32x32 box the width limits, so the target is 32 by 48 * 32 / 64
        // = 24.
        scaler.setup(64, 48, 32, 32, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QCOMPARE(scaler.target_width(), 32);
        QCOMPARE(scaler.target_height(), 24);
    }

    void followsSourceChanges()
    {
        ZRScaler scaler;
        // This setup targets 32x24, but the picture scaled next is 16x16, so scale has to follow
        // the picture's own size.
        scaler.setup(64, 48, 32, 32, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        FramePtr small = make_picture(16, 16, AV_PIX_FMT_YUV420P, 100);
        AVFrame* out = scaler.scale(small.get());
        QVERIFY(out);
        QCOMPARE(out->width, 16); // fitted again into the same box, not enlarged
        QCOMPARE(out->height, 16);
        QCOMPARE(scaler.source_width(), 16);
    }

    void colourRange_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("expected");
        // Luma 16 is black in limited range and dark grey in full range.
        QTest::newRow("full-range format, untagged")
            << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_UNSPECIFIED) << 16;
        // The frame's range tag wins over the format: a full-range format tagged limited maps luma
        // 16 to black.
        QTest::newRow("full-range format tagged limited")
            << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_MPEG) << 0;
        QTest::newRow("limited format, untagged")
            << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << 0;
        // A limited format tagged full maps luma 16 to dark grey instead of black.
        QTest::newRow("limited format tagged full") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << 16;
    }

    void colourRange()
    {
        QFETCH(int, format);
        QFETCH(int, range);
        QFETCH(int, expected);
        // Luma 16 with neutral chroma gives a grey, so the blue, green and red bytes should all be
        // equal.
        FramePtr picture = make_picture(32, 32, AVPixelFormat(format), 16);
        picture->color_range = AVColorRange(range);
        ZRScaler scaler;
        scaler.setup(32, 32, 0, 0, true, format, AV_PIX_FMT_BGRA);
        AVFrame* out = scaler.scale(picture.get());
        QVERIFY(out);
        // Row 16 and pixel 16; each BGRA pixel takes 4 bytes, so the column offset is 4 * 16.
        const uint8_t* pixel = out->data[0] + out->linesize[0] * 16 + 4 * 16;
        // Byte 1 of a BGRA pixel is green; a tolerance of 2 allows for rounding in the conversion.
        QVERIFY2(qAbs(int(pixel[1]) - expected) <= 2, qPrintable(QString::number(pixel[1])));
        // Byte 3 is alpha, which should be fully opaque.
        QCOMPARE(int(pixel[3]), 255);
    }

    // A resized picture matches libswscale's own one-pass conversion of it, whatever
    // way the scaler goes there: smooth ramps in all three planes, so that a lost or
    // swapped plane, a shifted row or a range applied twice shows far beyond what two
    // resampling filters differ by.
    void resizedMatchesOnePass_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("range");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("aspect");
        // Width limits: 180 * 193 / 320 truncates to 108, and the output width of 193 stays odd.
        QTest::newRow("shrunk to an odd width") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED)
                                                << QSize(320, 180) << QSize(193, 200) << true;
        QTest::newRow("full-range format") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_UNSPECIFIED)
                                           << QSize(320, 180) << QSize(160, 90) << true;
        QTest::newRow("tagged full range")
            << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << QSize(320, 180) << QSize(160, 90) << true;
        QTest::newRow("4:2:2") << int(AV_PIX_FMT_YUV422P) << int(AVCOL_RANGE_UNSPECIFIED) << QSize(320, 180)
                               << QSize(200, 120) << true;
        QTest::newRow("stretched") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << QSize(64, 48)
                                   << QSize(100, 30) << false;
    }

    void resizedMatchesOnePass()
    {
        QFETCH(int, format);
        QFETCH(int, range);
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(bool, aspect);
        FramePtr picture(av_frame_alloc());
        picture->format = format;
        picture->width = source.width();
        picture->height = source.height();
        picture->color_range = AVColorRange(range);
        QVERIFY(av_frame_get_buffer(picture.get(), 32) >= 0);
        // 4:2:2 keeps full-height chroma, while both 4:2:0 formats halve it, rounding up.
        const int chroma_rows = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P
                                    ? (source.height() + 1) / 2
                                    : source.height();
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                picture->data[0][y * picture->linesize[0] + x] = uint8_t(20 + 200 * x / source.width());
        for (int y = 0; y < chroma_rows; ++y)
            for (int x = 0; x < picture->linesize[1]; ++x) {
                picture->data[1][y * picture->linesize[1] + x] = uint8_t(60 + 120 * y / chroma_rows);
                // Cr falls down the rows and also by one level every 8 columns, so a swapped plane
                // or a shifted column shows.
                picture->data[2][y * picture->linesize[2] + x] = uint8_t(200 - 50 * y / chroma_rows - x / 8);
            }

        ZRScaler scaler;
        // Bilinear on both sides keeps the two filters close enough for the tolerance below.
        scaler.set_video_quality(SWS_BILINEAR);
        scaler.setup(source.width(), source.height(), box.width(), box.height(), aspect, format,
                     AV_PIX_FMT_BGRA);
        AVFrame* out = scaler.scale(picture.get());
        QVERIFY(out);

        const int w = out->width;
        const int h = out->height;
        std::unique_ptr<SwsContext, void (*)(SwsContext*)> one_pass(
            sws_getContext(source.width(), source.height(), AVPixelFormat(format), w, h, AV_PIX_FMT_BGRA,
                           SWS_BILINEAR, nullptr, nullptr, nullptr),
            sws_freeContext);
        QVERIFY(one_pass);
        // Full range applies when the format is the full-range one or the frame is tagged JPEG,
        // the same rule the colourRange cases check.
        const bool full = format == AV_PIX_FMT_YUVJ420P || range == AVCOL_RANGE_JPEG;
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // The source range is full or limited, the output RGB range is full (1), brightness is 0,
        // and contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(one_pass.get(), coefficients, full, coefficients, 1, 0, 1 << 16, 1 << 16);
        FramePtr expected(av_frame_alloc());
        expected->format = AV_PIX_FMT_BGRA;
        expected->width = w;
        expected->height = h;
        QVERIFY(av_frame_get_buffer(expected.get(), 32) >= 0);
        sws_scale(one_pass.get(), picture->data, picture->linesize, 0, source.height(), expected->data,
                  expected->linesize);

        // Largest per-byte difference over all four BGRA channels; x counts bytes, so the range 4
        // to 4 * (w - 1) leaves out the first and last pixel of each row.
        int worst = 0;
        // The outermost pixels depend most on how each filter treats the edge.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 4; x < 4 * (w - 1); ++x)
                worst = std::max(worst, std::abs(int(out->data[0][y * out->linesize[0] + x]) -
                                                 int(expected->data[0][y * expected->linesize[0] + x])));
        // 12 of 255 levels is far below what a lost or swapped plane would give.
        QVERIFY2(worst <= 12, qPrintable(QStringLiteral("largest difference %1").arg(worst)));
    }

    void heldPictureIsNotOverwritten()
    {
        ZRScaler scaler;
        scaler.setup(32, 32, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        FramePtr dark = make_picture(32, 32, AV_PIX_FMT_YUV420P, 16);
        FramePtr light = make_picture(32, 32, AV_PIX_FMT_YUV420P, 235);
        AVFrame* out = scaler.scale(dark.get());
        QVERIFY(out);
        // Holding a reference to the output buffer forces the next scale to write into a different
        // buffer.
        AVBufferRef* held = av_buffer_ref(out->buf[0]);
        const uint8_t* held_pixels = out->data[0];
        out = scaler.scale(light.get());
        QVERIFY(out);
        QVERIFY(out->data[0] != held_pixels);
        // The held dark picture's green byte stays near 0, and luma 235 in limited range gives a
        // green byte above 245.
        QVERIFY(held_pixels[1] < 10);
        QVERIFY(out->data[0][1] > 245);
        av_buffer_unref(&held);
    }

    // A consumer that keeps each picture until the next one arrives, as the canvas does:
    // the buffers it gives back are used again, rather than one more per picture.
    void releasedBuffersAreReused()
    {
        ZRScaler scaler;
        scaler.setup(64, 48, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QSet<const uint8_t*> seen;
        AVBufferRef* held = nullptr;
        // Luma rises by 15 each time, from 20 to 185, so every picture is brighter than the one
        // before.
        for (int i = 0; i < 12; ++i) {
            FramePtr picture = make_picture(64, 48, AV_PIX_FMT_YUV420P, uint8_t(20 + i * 15));
            AVFrame* out = scaler.scale(picture.get());
            QVERIFY(out);
            seen.insert(out->data[0]);
            AVBufferRef* previous = held;
            // The new reference is taken before the previous one is dropped, so the test holds at
            // most two buffers at a time.
            held = av_buffer_ref(out->buf[0]);
            if (previous) {
                // Reads the same byte offset inside the 64x48 BGRA data in both the held buffer
                // and the new picture; the held one stays darker unless it was written over.
                QVERIFY2(previous->data[64 * 4 * 24 + 1] < out->data[0][64 * 4 * 24 + 1],
                         "the held picture was written over");
                av_buffer_unref(&previous);
            }
        }
        av_buffer_unref(&held);
        // At most three distinct buffers across 12 pictures shows that released buffers come back
        // into use.
        QVERIFY2(seen.size() <= 3, qPrintable(QString::number(seen.size())));
    }

    void releaseAndLateQuality()
    {
        auto* scaler = new ZRScaler;
        scaler->setup(32, 32, 0, 0, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        // After release the scaler is not ready, has no output frame and has a target width of 0;
        // deleting it after that still has to work.
        scaler->release();
        QVERIFY(!scaler->is_ready());
        QVERIFY(!scaler->output_frame());
        QCOMPARE(scaler->target_width(), 0);
        delete scaler;
    }
};

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestZRScaler)
#include "tst_zrscaler.moc"
