/*
 * Exercises new_display_thread through calls made straight from the test, never starting it as a
 * thread, and a Canvas given one such thread. make_yuv builds a decoder-style YUV 4:2:0 frame
 * whose known pixels let a test prove that a stored frame shares its buffer. count_free is the
 * free callback of a hand-made buffer, so a test can count how often that buffer is released. The
 * tests cover the rescale threshold, the in-flight paint count, the kept last frame, ownership of
 * a producer's buffer reference, the full-size snapshot, the replay restart request and the stream
 * parser after a stop.
 */
#include "canvas.h"
#include "logcapture.h"
#include "new_display_thread.h"
#include "testsupport.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <QTest>

#include <cstring>

namespace {

// A grey YUV 4:2:0 picture with a white top-left block, as a decoder gives it.
AVFrame* make_yuv(int w, int h)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    // Planes are allocated with 32-byte alignment, so a row can be longer than the width; every
    // row is therefore addressed through linesize rather than w.
    av_frame_get_buffer(f, 32);
    // The top 16 luma rows are white (235) across the full width. Columns from 16 on are then
    // reset to grey 126, leaving a 16x16 white block in the corner, so pixel 0 of row 0 reads 235.
    for (int y = 0; y < h; ++y)
        std::memset(f->data[0] + y * f->linesize[0], y < 16 ? 235 : 126, size_t(w));
    for (int y = 0; y < 16; ++y)
        std::memset(f->data[0] + y * f->linesize[0] + 16, 126, size_t(w - 16));
    // In 4:2:0 both chroma planes are half width and half height, and 128 is neutral, so the
    // picture has no colour.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 128, size_t(w / 2));
    return f;
}

void count_free(void* opaque, uint8_t* data)
{
    // Counts each release through the int passed as opaque, then frees the pixels the buffer was
    // created on.
    ++*static_cast<int*>(opaque);
    av_free(data);
}

} // namespace

// What the canvas uses of its display thread in the player, and the full-size
// snapshot of a display whose thread keeps the last decoded picture.
class TestDisplayThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void targetSizeIgnoresSmallMoves_data()
    {
        QTest::addColumn<QSize>("next");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("requested");
        QTest::newRow("3 pixels") << QSize(803, 600) << 0 << false;
        QTest::newRow("4 pixels") << QSize(804, 600) << 0 << true;
        QTest::newRow("height 4") << QSize(800, 596) << 0 << true;
        QTest::newRow("zoom changes") << QSize(800, 600) << 2 << true;
    }

    void targetSizeIgnoresSmallMoves()
    {
        QFETCH(QSize, next);
        QFETCH(int, zoom);
        new_display_thread thread;
        // The first target is 800x600 at zoom 0. After setup_scaler no rescale is pending, so any
        // request seen afterwards comes from the second set_target_size.
        thread.set_target_size(800, 600, true, 0);
        QCOMPARE(thread.target_width(), 800);
        thread.setup_scaler(64, 48, AV_PIX_FMT_YUV420P);
        QVERIFY(!thread.is_rescale_requested());
        thread.set_target_size(next.width(), next.height(), true, zoom);
        // Either a pending rescale or a changed stored target counts as a request. A 3-pixel width
        // change causes neither, while 4 pixels in width or height, or a new zoom at the same
        // size, causes one.
        QTEST(thread.is_rescale_requested() || thread.target_width() != 800 ||
                  thread.target_height() != 600 || thread.target_zoom() != 0,
              "requested");
    }

    void paintAcknowledgementNeverGoesNegative()
    {
        new_display_thread thread;
        // Two paint acknowledgements with nothing in flight must leave the count at 0 rather than
        // -2, with the display still unlocked.
        thread.get_duration(0);
        thread.get_duration(0);
        QCOMPARE(thread.inflight_count(), 0);
        QVERIFY(thread.is_display_unlocked());
        QVERIFY(!thread.is_stopped());
        thread.set_stop();
        QVERIFY(thread.is_stopped());
    }

    void lastFrameIsAReference()
    {
        new_display_thread thread;
        AVFrame* dst = av_frame_alloc();
        // Before any frame is stored, and for a null destination, copy_last_frame returns -1;
        // storing null is then accepted.
        QCOMPARE(thread.copy_last_frame(dst), -1);
        QCOMPARE(thread.copy_last_frame(nullptr), -1);
        thread.store_last_frame(nullptr);
        AVFrame* src = make_yuv(64, 48);
        thread.store_last_frame(src);
        QCOMPARE(thread.copy_last_frame(dst), 0);
        QCOMPARE(dst->width, 64);
        QCOMPARE(dst->data[0], src->data[0]); // shared, not copied
        // Freeing the source drops only its own reference, since the thread and dst each hold one.
        av_frame_free(&src);
        QCOMPARE(dst->data[0][0], uint8_t(235)); // still alive through the kept reference
        av_frame_free(&dst);
    }

    // A picture handed over directly with the producer's buffer reference: the display
    // takes that reference over, the picture holds one of its own, and the buffer is
    // freed once, when the last copy of the picture goes, whether the receiver keeps
    // one or not.
    void directPictureReferenceIsDroppedOnce_data()
    {
        QTest::addColumn<bool>("receiver_keeps");
        QTest::newRow("receiver keeps the picture") << true;
        QTest::newRow("receiver drops it") << false;
    }

    void directPictureReferenceIsDroppedOnce()
    {
        QFETCH(bool, receiver_keeps);
        new_display_thread thread;
        QImage taken;
        DisplayPicture kept;
        // The thread and the receiver are the same object, so the automatic connection is direct
        // and the lambda has run before the call returns. The image is copied because the
        // picture's pixels go when its last copy goes.
        connect(&thread, &new_display_thread::set_display_frame, &thread, [&](const DisplayPicture& p) {
            taken = QImage(p.data(), p.width(), p.height(), p.linesize(), QImage::Format_RGB32).copy();
            if (receiver_keeps)
                kept = p;
        });
        // 16x8 BGRA pixels make 512 bytes with a 64-byte line, filled with 0x7f so any pixel reads
        // as mid grey.
        const int w = 16, h = 8, size = w * h * 4;
        auto* pixels = static_cast<uint8_t*>(av_malloc(size));
        std::memset(pixels, 0x7f, size_t(size));
        int freed = 0;
        AVBufferRef* buf = av_buffer_create(pixels, size, count_free, &freed, 0);
        QVERIFY(buf);
        // buf is handed over with the pixels and the test keeps no reference of its own, so
        // count_free firing is the buffer's only release.
        thread.get_streamparser_frame_decoded_old(pixels, w * 4, QStringLiteral("2024-05-01 10:00:00.000"),
                                                  QString(), false, 1, w, h, 25.0, QString(), true, buf);
        QCOMPARE(taken.size(), QSize(w, h));
        QCOMPARE(taken.pixel(3, 3), qRgb(0x7f, 0x7f, 0x7f));
        // A copy kept by the receiver holds the buffer until it is cleared; without one, the
        // buffer has already been freed once by this point.
        QCOMPARE(freed, receiver_keeps ? 0 : 1);
        kept = DisplayPicture();
        QCOMPARE(freed, 1);
    }

    void fullSnapshotConvertsKeptPictureAtItsSize()
    {
        Canvas canvas;
        canvas.resize(100, 100);
        // The new thread is handed to the canvas; stopAndDeleteDisplayThread at the end leaves the
        // canvas with no thread.
        canvas.set_display_thread(new new_display_thread);
        AVFrame* src = make_yuv(320, 240);
        canvas.get_display_thread()->store_last_frame(src);
        // The source is freed at once, so the snapshot can only come from the reference the thread
        // kept.
        av_frame_free(&src);
        canvas.set_frame_timestamp(QStringLiteral("2024-05-01 10:00:00.000"));
        const QImage full = canvas.get_snapshot_full();
        // The snapshot has the stored frame's 320x240 size, not the 100x100 widget size.
        QCOMPARE(full.size(), QSize(320, 240));
        // Grey below the band: limited-range luma 126 is about 128 in full range.
        const QColor grey = full.pixelColor(300, 200);
        // (126 - 16) * 255 / 219 ≈ 128.1, so red must lie within 3 of 128, and neutral chroma
        // makes all three channels equal. Point (300,200) lies outside the white corner.
        QVERIFY2(qAbs(grey.red() - 128) <= 3 && grey.red() == grey.green() && grey.green() == grey.blue(),
                 qPrintable(grey.name()));
        canvas.stopAndDeleteDisplayThread();
        QVERIFY(!canvas.get_display_thread());
    }

    // A replay restarts where it stopped: the last part naming starttime takes the
    // time last shown; anything else keeps the request (an empty answer).
    void replayRestartRequest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        const QString tail = QStringLiteral("&endtime=20240101130000&zrmultipart=1");
        // The shown time is written as yyyyMMddHHmmss with the milliseconds dropped, and it
        // replaces only the value of the last starttime; earlier ones and other parameters stay as
        // they are.
        QTest::newRow("key frame time")
            << "/cgi-bin/playback?key=k&id=1&starttime=20240101120000" + tail << "2024-01-01 12:05:30.250"
            << "/cgi-bin/playback?key=k&id=1&starttime=20240101120530" + tail;
        QTest::newRow("last part wins") << "/playbacksync?starttime=1&x=2&starttime=3"
                                        << "2024-01-01 12:05:31.000"
                                        << "/playbacksync?starttime=1&x=2&starttime=20240101120531";
        // Without a starttime parameter, or with a shown time that is empty or unreadable, the
        // answer is empty.
        QTest::newRow("no starttime") << "/cgi-bin/playback?id=1"
                                      << "2024-01-01 12:05:31.000"
                                      << "";
        QTest::newRow("no time shown") << "/cgi-bin/playback?starttime=20240101120000"
                                       << ""
                                       << "";
        QTest::newRow("unreadable time") << "/cgi-bin/playback?starttime=20240101120000"
                                         << "REPLAY"
                                         << "";
    }

    void replayRestartRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(restarted_replay_request(request, shown), expected);
    }

    // Once stopped, nothing starts the parser again; a display without one says so.
    void stoppedDisplayStartsNoParser()
    {
        zrtest::LogCapture log;
        {
            // A thread with no stream parser only logs that nothing was started; the block ends
            // its life before the second thread is built.
            new_display_thread bare;
            bare.start_stream_parser();
            QVERIFY(log.contains(QStringLiteral("start stream parser :: no stream parser, nothing started")));
        }
        new_display_thread thread;
        // After set_stop, neither start_stream_parser nor recover_stream_parser may run the parser
        // that init_stream_parser created.
        thread.set_buffer_ms(500);
        thread.init_stream_parser(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("9"),
                                  QString(), QStringLiteral("/live/x/1"), false, QStringLiteral("h264"),
                                  false, QString(), QString(), false, QString());
        QVERIFY(thread.stream_parser());
        thread.set_stop();
        thread.start_stream_parser();
        thread.recover_stream_parser();
        QVERIFY(log.contains(QStringLiteral("start stream parser :: stop thread detected")));
        QVERIFY(!thread.stream_parser()->isRunning());
    }

    void fullSnapshotWithoutThreadOutsidePlayer()
    {
        Canvas canvas;
        // A canvas with neither a display thread nor player mode gives a null full snapshot.
        QVERIFY(canvas.get_snapshot_full().isNull());
    }
};

QTEST_MAIN(TestDisplayThread)
#include "tst_displaythread.moc"
