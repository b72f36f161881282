/*
 * Exercises the player's Canvas widget end to end, in a real shown window, by handing it BGRA
 * pictures the way the playback engine does and then reading back its state and its grabbed
 * pixels. BgraBuffer builds a picture in a reference-counted FFmpeg buffer and hands it over
 * either with a reference to keep (hand_to) or without one, so that the canvas copies (copy_to).
 * player_canvas brings a canvas to the state in which it shows pictures, and shot renders it to an
 * opaque image. Each slot builds its own canvas, so tests share only g_freed and the display count
 * held by Http_singleton.
 */
#include "canvas.h"
#include "canvasproducer.h"
#include "http_singleton.h"
#include "new_display_thread.h"
#include "testsupport.h"
#include "zrscaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace {

// Its red, green and blue differ widely, so a canvas that swapped byte order would show a clearly
// different colour.
const QColor kPicture(0xC0, 0x40, 0x20);

// A BGRA picture in an FFmpeg buffer, as a producer hands it over.
struct BgraBuffer
{
    // Owned reference, dropped in the destructor; the canvas may hold further references to the
    // same data.
    AVBufferRef* buf = nullptr;
    // linesize is width * 4 plus the padding bytes that end every row.
    int width = 0, height = 0, linesize = 0;

    // Pixels are stored in B, G, R, A byte order, with alpha always opaque. For example, 30 by 20
    // with padding 24 gives a linesize of 144 and a buffer of 2880 bytes.
    BgraBuffer(int w, int h, const QColor& colour, int padding = 0)
        : width(w), height(h), linesize(w * 4 + padding)
    {
        // Every row, including the last, gets its full linesize.
        buf = av_buffer_alloc(size_t(linesize) * h);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = buf->data + qsizetype(y) * linesize;
            for (int x = 0; x < w; ++x) {
                row[x * 4 + 0] = uint8_t(colour.blue());
                row[x * 4 + 1] = uint8_t(colour.green());
                row[x * 4 + 2] = uint8_t(colour.red());
                row[x * 4 + 3] = 0xFF;
            }
            // Padding bytes a canvas must not copy.
            std::memset(row + w * 4, 0x7F, size_t(padding));
        }
    }
    // The buffer's data is freed only when the canvas holds no reference of its own.
    ~BgraBuffer() { av_buffer_unref(&buf); }
    // Writes colour without touching alpha; there is no bounds check, so x and y must lie within
    // the picture.
    void set_pixel(int x, int y, const QColor& c)
    {
        uint8_t* p = buf->data + qsizetype(y) * linesize + x * 4;
        p[0] = uint8_t(c.blue());
        p[1] = uint8_t(c.green());
        p[2] = uint8_t(c.red());
    }
    // The hand-over as the engine does it: the picture, then a reference to release.
    void hand_to(Canvas& canvas, const QString& timestamp = QStringLiteral("2024-05-01 10:00:00.000"),
                 int id = 0)
    {
        // An extra reference goes with the picture; the canvas has to take its own if it keeps the
        // pixels, because this one is released immediately after.
        AVBufferRef* held = av_buffer_ref(buf);
        canvas.displayFrame(buf->data, linesize, width, height, timestamp, QString(), false, id, 25.0, true,
                            held);
        // Called directly here, so the release always follows displayFrame, as the queued
        // connections in connect_queued guarantee.
        canvas.onReleaseDisplayBuf(held);
    }
    // A producer that hands over pixels without a buffer reference: the canvas copies.
    void copy_to(Canvas& canvas, int id = 0)
    {
        // A null reference tells the canvas it cannot keep the data, so it must copy the pixels
        // before returning.
        canvas.displayFrame(buf->data, linesize, width, height, QStringLiteral("2024-05-01 10:00:00.000"),
                            QString(), false, id, 25.0, true, nullptr);
    }
    void fill(const QColor& c)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set_pixel(x, y, c);
    }
};

// Compares red, green and blue within the tolerance and ignores alpha; this allows for scaling and
// blending that shift a colour by a few steps.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Counts buffers freed through count_free; the queued hand-over test resets it before use.
int g_freed = 0;
// Free callback for av_buffer_create: it runs when the last reference is gone. The opaque pointer
// is not used.
void count_free(void*, uint8_t* data)
{
    ++g_freed;
    av_free(data);
}

} // namespace

// Each private slot is a Qt Test case; the _data slots supply rows to the slot of the same name.
class TestCanvas : public QObject
{
    Q_OBJECT

    // Configured the way the player's main window and controller do it.
    static std::unique_ptr<Canvas> player_canvas(int w, int h, bool keep_aspect = true)
    {
        // The stream is not started while the window is first shown and exposed. It is started
        // only afterwards, just before the forced repaint.
        auto canvas = std::make_unique<Canvas>();
        canvas->setStream_start(false);
        canvas->set_digital_zoom_enabled(true);
        canvas->set_player_mode();
        canvas->set_fullscreen_on_double_click(false);
        canvas->set_keep_aspect_ratio(keep_aspect);
        canvas->resize(w, h);
        canvas->show();
        // A canvas that never became exposed yields nullptr, which every caller checks with
        // QVERIFY.
        if (!QTest::qWaitForWindowExposed(canvas.get()))
            return nullptr;
        canvas->setStream_start(true);
        canvas->repaint(); // the first paint creates the (never started) display thread
        return canvas;
    }

    // grab renders the widget off screen; converting to RGB32 makes pixelColor comparisons
    // independent of alpha.
    static QImage shot(Canvas& canvas)
    {
        return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    // Gives the test run its own home directory, so the settings the canvas reads or writes stay
    // apart from any real ones.
    void initTestCase() { zrtest::isolate_home(); }

    // The display thread exists after the first paint but has not been started or stopped, and
    // holds no frame, so copy_last_frame answers -1.
    void firstPaintCreatesIdleDisplayThread()
    {
        auto canvas = player_canvas(320, 240);
        QVERIFY(canvas);
        new_display_thread* thread = canvas->get_display_thread();
        QVERIFY(thread);
        QVERIFY(!thread->isRunning());
        QVERIFY(!thread->is_stopped());
        AVFrame* none = nullptr;
        QCOMPARE(thread->copy_last_frame(none), -1);
    }

    // With the stream never started, a handed-over picture is not drawn; the centre stays black,
    // the initial-repaint flag stays set, and painting creates no display thread.
    void streamNotStartedStaysBlack()
    {
        Canvas canvas;
        canvas.setStream_start(false);
        canvas.set_player_mode();
        canvas.resize(200, 100);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        BgraBuffer frame(100, 50, kPicture);
        frame.hand_to(canvas);
        const QImage image = shot(canvas);
        QCOMPARE(image.pixelColor(100, 50), QColor(Qt::black));
        QVERIFY(canvas.get_initial_repaint());
        QVERIFY(!canvas.get_display_thread());
    }

    // Expected rectangles, traced: 1280x720 in 1000x1000 scales by 0.78125 to 1000x562.5, rounded
    // to 563, with top (1000-563)/2 = 218. 400x800 in 800x400 halves to 200x400, left 300.
    // 3840x2160 in 960x600 quarters to 960x540, top 30. A smaller picture is not enlarged: 640x360
    // sits centred at 640,360.
    void fit_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<bool>("keepAspect");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("smaller: 1:1 centred")
            << QSize(640, 360) << QSize(1920, 1080) << true << QRect(640, 360, 640, 360);
        QTest::newRow("wider: letterbox")
            << QSize(1280, 720) << QSize(1000, 1000) << true << QRect(0, 218, 1000, 563);
        QTest::newRow("taller: pillarbox")
            << QSize(400, 800) << QSize(800, 400) << true << QRect(300, 0, 200, 400);
        QTest::newRow("same size") << QSize(320, 240) << QSize(320, 240) << true << QRect(0, 0, 320, 240);
        QTest::newRow("4k into 1080p")
            << QSize(3840, 2160) << QSize(960, 600) << true << QRect(0, 30, 960, 540);
        QTest::newRow("stretched") << QSize(640, 360) << QSize(500, 500) << false << QRect(0, 0, 500, 500);
    }

    // Checks the fitted rectangle the canvas reports against the grabbed pixels.
    void fit()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, widget);
        QFETCH(bool, keepAspect);
        QFETCH(QRect, expected);
        auto canvas = player_canvas(widget.width(), widget.height(), keepAspect);
        QVERIFY(canvas);
        BgraBuffer frame(source.width(), source.height(), kPicture);
        frame.hand_to(*canvas);
        const QImage image = shot(*canvas);
        QCOMPARE(canvas->get_image_rect(), expected);
        // Inside the fitted rectangle the picture, outside it the black background.
        const QRect inner = expected.adjusted(2, 2, -3, -3);
        for (const QPoint& p : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()})
            QVERIFY2(near(image.pixelColor(p), kPicture),
                     qPrintable(QStringLiteral("inside at %1,%2").arg(p.x()).arg(p.y())));
        // Corners just outside the rectangle fall outside the widget when the picture fills it, as
        // in the same-size and stretched rows; those are skipped.
        const QRect outer = expected.adjusted(-2, -2, 2, 2);
        for (const QPoint& p : {outer.topLeft(), outer.bottomRight()}) {
            if (image.rect().contains(p))
                QCOMPARE(image.pixelColor(p), QColor(Qt::black));
        }
    }

    // A 400x300 picture in a 640x480 canvas is drawn 1:1 at (640-400)/2 = 120, (480-300)/2 = 90.
    void informationBand()
    {
        auto canvas = player_canvas(640, 480);
        QVERIFY(canvas);
        canvas->set_show_info_band(true);
        // Grabbed before any frame, so the band is first painted in its loading state.
        const QImage loading = shot(*canvas);
        Q_UNUSED(loading);
        BgraBuffer frame(400, 300, QColor(0xFF, 0xFF, 0xFF));
        frame.set_pixel(0, 0, QColor(0xFF, 0xFF, 0xFF));
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"));
        const QImage image = shot(*canvas);
        const QRect pic = canvas->get_image_rect();
        QCOMPARE(pic, QRect(120, 90, 400, 300));
        // The band darkens the top of the picture (black at alpha 60 over white)...
        const QColor band = image.pixelColor(pic.right() - 3, pic.top() + 2);
        // Black at alpha 60 over white gives 255 * (255 - 60) / 255 = 195 per channel.
        QVERIFY2(near(band, QColor(195, 195, 195), 4), qPrintable(band.name()));
        // ...but not below it.
        QVERIFY(near(image.pixelColor(pic.right() - 3, pic.bottom() - 3), QColor(Qt::white)));
        // The time stamp is written into it (some dark glyph pixels over the band).
        bool text_found = false;
        // Searches the band's first 200 by 20 pixels for one that differs from the band colour and
        // is brighter than it (red above 200); the band itself is 195.
        for (int x = pic.left() + 2; x < pic.left() + 200 && !text_found; ++x)
            for (int y = pic.top(); y < pic.top() + 20; ++y)
                if (image.pixelColor(x, y) != band && image.pixelColor(x, y).red() > 200)
                    text_found = true;
        QVERIFY(text_found);
    }

    // Before any frame, with the band enabled, the canvas still draws text: over 20 light pixels
    // are expected in the top-left 150 by 30, while the rest stays black.
    void loadingBandBeforeFirstFrame()
    {
        auto canvas = player_canvas(400, 300);
        QVERIFY(canvas);
        canvas->set_show_info_band(true);
        const QImage image = shot(*canvas);
        // White "Loading ..." text near the top-left, black elsewhere.
        int white = 0;
        for (int x = 0; x < 150; ++x)
            for (int y = 0; y < 30; ++y)
                white += image.pixelColor(x, y).lightness() > 150 ? 1 : 0;
        QVERIFY(white > 20);
        QCOMPARE(image.pixelColor(200, 200), QColor(Qt::black));
    }

    // Two rows: without dimming the screen goes black and underscores turn into spaces; with
    // dimming, a message containing a hyphen is shown unchanged.
    void errorScreens_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("opacity");
        QTest::addColumn<QString>("shown");
        QTest::newRow("black, underscores become spaces") << "LOST_SIGNAL" << false << "LOST SIGNAL";
        QTest::newRow("dimmed, hyphen keeps underscores") << "NO-VIDEO_X" << true << "NO-VIDEO_X";
    }

    // The error screen keeps the last frame's time stamp and emits no time stamp signal, because
    // displayError is given an empty one here.
    void errorScreens()
    {
        QFETCH(QString, message);
        QFETCH(bool, opacity);
        auto canvas = player_canvas(400, 300);
        QVERIFY(canvas);
        BgraBuffer frame(400, 300, QColor(200, 200, 200));
        frame.hand_to(*canvas);
        QSignalSpy stamps(canvas.get(), &Canvas::onchange_timestamp);
        canvas->displayError(QString(), message, opacity);
        QTEST(canvas->get_error_text(), "shown");
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:00.000"));
        QCOMPARE(stamps.count(), 0);
        const QImage image = shot(*canvas);
        // Bottom-left corner of a picture that fills the 400x300 widget.
        const QColor corner = image.pixelColor(5, 295);
        if (opacity)
            QVERIFY2(near(corner, QColor(60, 60, 60), 3), qPrintable(corner.name())); // 0.3 x 200
        else
            QCOMPARE(corner, QColor(Qt::black));
        // Counts bright pixels along the middle row, where the centred message is drawn.
        int white = 0;
        for (int x = 100; x < 300; ++x)
            white += image.pixelColor(x, 150).lightness() > 200 ? 1 : 0;
        QVERIFY2(white > 3, "centred text missing");
        // The next accepted frame ends the error screen.
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:01.000"));
        // Only a frame that passes the canvas's checks clears the error state, as the dimmed
        // corner shows below.
        QVERIFY(!canvas->is_error_screen());
        QVERIFY(near(shot(*canvas).pixelColor(5, 295), QColor(200, 200, 200)));
    }

    // With the per-second signal on, a time stamp that parses as a date is sent in compact digit
    // form: the date and time digits, milliseconds last, without separators. One that does not
    // parse sends nothing, but still becomes the band text.
    void errorTimestampSignalsAndBecomesBandText()
    {
        auto canvas = player_canvas(200, 100);
        QVERIFY(canvas);
        canvas->set_timestamp_signal_per_second(true);
        QSignalSpy stamps(canvas.get(), &Canvas::onchange_timestamp);
        canvas->displayError(QStringLiteral("2024-05-01 10:00:00.000"), QStringLiteral("X"), true);
        QCOMPARE(stamps.count(), 1);
        QCOMPARE(stamps.at(0).at(0).toString(), QStringLiteral("20240501100000000"));
        canvas->displayError(QStringLiteral("not a date"), QStringLiteral("X"), true);
        QCOMPARE(stamps.count(), 1);
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("not a date"));
    }

    // checkEnding emits display_stop once per call when a display thread exists, and switches to
    // the retrying error screen.
    void checkEndingShowsNoVideoAndRestarts()
    {
        auto canvas = player_canvas(320, 240);
        QVERIFY(canvas);
        QSignalSpy stops(canvas.get(), &Canvas::display_stop);
        canvas->checkEnding();
        QCOMPARE(stops.count(), 1); // a display thread exists
        QVERIFY(canvas->is_error_screen());
        QCOMPARE(canvas->get_error_text(), QStringLiteral("NO VIDEO"));
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("No Frame ... Retrying ..."));
        QVERIFY(canvas->get_initial_repaint());

        // On an ended display it changes nothing.
        canvas->set_ending();
        // A fresh spy, so that only the second call's signal is counted.
        QSignalSpy stops2(canvas.get(), &Canvas::display_stop);
        canvas->set_frame_timestamp(QStringLiteral("kept"));
        canvas->checkEnding();
        QCOMPARE(stops2.count(), 1); // the display thread is told all the same
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("kept"));
        QVERIFY(canvas->get_ending_flag());
    }

    // stop_display(true) ends the display: later frames do not change the time stamp or the
    // highest frame id, and the picture turns black.
    void endingPaintsBlackAndRefusesFrames()
    {
        auto canvas = player_canvas(320, 240);
        QVERIFY(canvas);
        BgraBuffer frame(320, 240, kPicture);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"), 3);
        QVERIFY(near(shot(*canvas).pixelColor(160, 120), kPicture));
        canvas->stop_display(true);
        QVERIFY(canvas->get_ending_flag());
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:05.000"), 4);
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:00.000"));
        QCOMPARE(canvas->get_max_frame_id(), 3);
        QCOMPARE(shot(*canvas).pixelColor(160, 120), QColor(Qt::black));
        // A new stream start shows pictures again.
        canvas->setStream_start(true);
        // After the restart, frame id 0 is accepted even though it is below the earlier maximum of
        // 3.
        canvas->repaint();
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:06.000"), 0);
        QVERIFY(near(shot(*canvas).pixelColor(160, 120), kPicture));
    }

    // Four rows: the new stream's picture either arrives before the first paint or does not
    // arrive, and is either kept by reference or copied.
    void firstPaintOfStreamDrawsItsPictureOnly_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("handed_after_start");
        QTest::newRow("kept by reference, the stream's picture") << true << true;
        QTest::newRow("copied, the stream's picture") << false << true;
        QTest::newRow("kept by reference, the stream before's only") << true << false;
        QTest::newRow("copied, the stream before's only") << false << false;
    }
    // A camera starts as the controller starts it: the stream before ends, the new one
    // starts, and the engine's first picture reaches the canvas before the canvas's first
    // paint. That paint draws it, with no other picture to come (at one picture a second
    // the next is a second away); nothing of the stream before is drawn.
    void firstPaintOfStreamDrawsItsPictureOnly()
    {
        // held picks hand_to or copy_to; handed_after_start says whether the new stream's picture
        // arrives before its first paint.
        QFETCH(bool, held);
        QFETCH(bool, handed_after_start);
        auto canvas = player_canvas(160, 90);
        QVERIFY(canvas);
        const QColor before_colour(0x20, 0xA0, 0x40);
        BgraBuffer before(160, 90, before_colour);
        BgraBuffer first(160, 90, kPicture);
        // A white marker at 5,5 proves the new picture is drawn 1:1, not a rescaled copy of the
        // earlier one.
        first.set_pixel(5, 5, Qt::white);
        const auto hand = [&](BgraBuffer& frame, const QString& timestamp) {
            if (held)
                frame.hand_to(*canvas, timestamp);
            else
                frame.copy_to(*canvas);
        };
        hand(before, QStringLiteral("2024-05-01 09:59:59.000"));
        QVERIFY(near(shot(*canvas).pixelColor(80, 45), before_colour));

        // The controller's stop of the old stream, followed by the new stream's start.
        canvas->set_ending();
        canvas->setStream_start(true);
        if (handed_after_start)
            hand(first, QStringLiteral("2024-05-01 10:00:00.000"));
        // Still set before the paint; the grab clears it.
        QVERIFY(canvas->get_initial_repaint());
        const QImage image = shot(*canvas); // the stream's first paint
        QVERIFY(!canvas->get_initial_repaint());
        if (!handed_after_start) {
            QCOMPARE(image.pixelColor(80, 45), QColor(Qt::black));
            // The old stream's picture is dropped at the start, so no front image remains to fall
            // back on.
            QVERIFY(canvas->front_image().isNull());
            return;
        }
        QVERIFY2(near(image.pixelColor(80, 45), kPicture), qPrintable(image.pixelColor(80, 45).name()));
        QVERIFY2(near(image.pixelColor(5, 5), Qt::white), qPrintable(image.pixelColor(5, 5).name()));
        // Later paints, with still no other picture, show it too.
        QVERIFY(near(shot(*canvas).pixelColor(80, 45), kPicture));
    }

    // The shared count goes up with each canvas and must never drop below zero, however often one
    // canvas is ended.
    void displayCountNeverNegative()
    {
        Http_singleton* config = Http_singleton::instance();
        // Reset, because other tests' canvases also changed the shared count.
        config->set_display_count(0);
        {
            Canvas a, b;
            QCOMPARE(config->display_count(), 2);
            // Ending one of two canvases takes the count from 2 to 1.
            a.stop_display(true);
            QCOMPARE(config->display_count(), 1);
            QList<int> counts;
            // Repeated set_ending on the canvas stopped above lowers the count once more, to 0,
            // and then leaves it there.
            for (int i = 0; i < 3; ++i) {
                a.set_ending();
                counts << config->display_count();
            }
            QCOMPARE(counts, QList<int>({0, 0, 0}));
        }
        // Destroying both canvases, one already counted out, leaves the count at 0, not below it.
        QCOMPARE(config->display_count(), 0);
        {
            Canvas c;
        }
        QCOMPARE(config->display_count(), 0);
    }

    // A hand-over whose pixels lie outside the buffer that carries them is refused
    // before any byte is read; the previous picture stays.
    void boundsCheck_data()
    {
        // Rows traced with width 64 (256 bytes of pixels per row). Exact fit: 32 rows of 256 bytes
        // need 8192. With linesize 300, the last row needs only its 256 pixel bytes: 300 * 31 +
        // 256 = 9556. Height 33 needs 33 * 256 = 8448 > 8192. Linesize 252 is below the 256-byte
        // row. Offset 4 ends at 8196 > 8192; offset -4 starts before the buffer.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("linesize");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact fit") << 64 << 32 << 256 << 0 << 64 * 32 * 4 << true;
        QTest::newRow("last row without padding") << 64 << 32 << 300 << 0 << 300 * 31 + 256 << true;
        QTest::newRow("one byte short") << 64 << 32 << 256 << 0 << 64 * 32 * 4 - 1 << false;
        QTest::newRow("height too large") << 64 << 33 << 256 << 0 << 64 * 32 * 4 << false;
        QTest::newRow("line size below width") << 64 << 32 << 252 << 0 << 64 * 32 * 4 << false;
        QTest::newRow("offset pushes past end") << 64 << 32 << 256 << 4 << 64 * 32 * 4 << false;
        QTest::newRow("pixels before buffer") << 64 << 32 << 256 << -4 << 64 * 32 * 4 << false;
    }

    // A refused hand-over must leave the earlier 10x10 blue picture and its time stamp in place.
    void boundsCheck()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, linesize);
        QFETCH(int, offset);
        QFETCH(int, bufferSize);
        QFETCH(bool, accepted);
        auto canvas = player_canvas(200, 200);
        QVERIFY(canvas);
        BgraBuffer first(10, 10, QColor(0, 0, 255));
        first.hand_to(*canvas);

        // The real allocation is larger, so that a faulty copy would not crash the test;
        // the reference claims only bufferSize bytes.
        const int slack = 4096;
        // A guard zone of slack bytes on either side of the claimed region, filled with 0x55.
        uint8_t* storage = static_cast<uint8_t*>(av_malloc(size_t(bufferSize + 2 * slack)));
        std::memset(storage, 0x55, size_t(bufferSize + 2 * slack));
        // The reference's data starts slack bytes into the allocation; the free callback gets the
        // allocation's base as its opaque pointer.
        AVBufferRef* held = av_buffer_create(
            storage + slack, size_t(bufferSize), [](void* base, uint8_t*) { av_free(base); }, storage, 0);
        QSignalSpy durations(canvas.get(), &Canvas::send_duration);
        canvas->displayFrame(held->data + offset, linesize, width, height,
                             QStringLiteral("2024-05-01 10:00:09.000"), QString(), false, 1, 25, false, held);
        canvas->onReleaseDisplayBuf(held);
        // Accepted means the front image now has the handed-over size.
        QCOMPARE(canvas->front_image().size() == QSize(width, height), accepted);
        if (!accepted) {
            // A refused frame still reports exactly one duration, and that duration is zero.
            QCOMPARE(durations.count(), 1);
            QCOMPARE(durations.at(0).at(0).toLongLong(), 0LL);
            QCOMPARE(canvas->front_image().size(), QSize(10, 10));
            QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:00.000"));
        }
    }

    // A frame handed over with its buffer reference is kept by it, not copied, and
    // outlives the producer's buffer; one without is copied. Neither shows padding.
    void paddedRowsShownWithoutPadding_data()
    {
        // copied is the byte count the canvas reports: 30 * 20 * 4 = 2400 when it copies, 0 when
        // it keeps the reference.
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("padding");
        QTest::addColumn<quint64>("copied");
        QTest::newRow("kept by reference") << true << 24 << quint64(0);
        QTest::newRow("copied") << false << 24 << quint64(30 * 20 * 4);
        // Rows that are not 32-bit aligned cannot be read in place.
        QTest::newRow("unaligned rows copied") << true << 2 << quint64(30 * 20 * 4);
    }
    // Padding 24 gives rows of 144 bytes, a multiple of 4. Padding 2 gives 122 bytes, which is
    // not, so that row forces a copy even with a reference.
    void paddedRowsShownWithoutPadding()
    {
        QFETCH(bool, held);
        QFETCH(int, padding);
        QFETCH(quint64, copied);
        auto canvas = player_canvas(100, 100);
        QVERIFY(canvas);
        {
            BgraBuffer frame(30, 20, kPicture, padding);
            // A distinct bottom-right pixel, so the last byte of the last row must be carried
            // over.
            frame.set_pixel(29, 19, QColor(1, 2, 3));
            if (held)
                frame.hand_to(*canvas);
            else
                frame.copy_to(*canvas);
        } // the producer lets go of its buffer
        // Read after the BgraBuffer is gone: a kept reference has to have kept the data alive.
        const QImage front = canvas->front_image();
        QCOMPARE(front.size(), QSize(30, 20));
        QCOMPARE(front.pixelColor(29, 0), kPicture);
        // If padding were taken as pixels, each row after the first would start shifted, and this
        // pixel would come from the end of the previous row or the 0x7F padding.
        QCOMPARE(front.pixelColor(0, 1), kPicture); // a padding byte would show up here
        QCOMPARE(front.pixelColor(29, 19), QColor(1, 2, 3));
        QCOMPARE(canvas->get_bytes_copied(), copied);
        // The full snapshot also follows the picture's own 30x20 size.
        QCOMPARE(canvas->get_snapshot_full().size(), QSize(30, 20));
    }

    // The picture resampled to the size shown is kept between paints: each new frame
    // must be shown anew, also when a copied frame reuses an earlier image.
    void newFrameOfSameSizeShownAnew_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("kept by reference") << true;
        QTest::newRow("copied") << false;
    }
    // 640x360 into 160x90 fills the widget exactly, so both checked points lie inside the picture.
    void newFrameOfSameSizeShownAnew()
    {
        QFETCH(bool, held);
        auto canvas = player_canvas(160, 90);
        QVERIFY(canvas);
        for (const QColor& c : {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(90, 90, 0)}) {
            BgraBuffer frame(640, 360, c);
            if (held)
                frame.hand_to(*canvas);
            else
                frame.copy_to(*canvas);
            const QImage image = shot(*canvas);
            QCOMPARE(image.pixelColor(80, 45), c);
            // A second grab with no new frame must show the same colour, since the kept resampled
            // picture is reused.
            QCOMPARE(shot(*canvas).pixelColor(10, 80), c); // a paint of the same frame
        }
    }

    // Covers the inputs displayFrame refuses or treats specially: the -99 marker, null data, and
    // frames while paused.
    void refusedWhilePausedAndMarkers()
    {
        auto canvas = player_canvas(100, 100);
        QVERIFY(canvas);
        BgraBuffer frame(20, 20, kPicture);
        // The -99 marker before the first frame only repaints.
        canvas->displayFrame(nullptr, 0, -99, -99, QString(), QString(), false, -99, 0, false, nullptr);
        QVERIFY(canvas->front_image().isNull());
        QVERIFY(!canvas->is_first_frame_shown());
        // Null data with a valid size is refused with a zero duration.
        QSignalSpy durations(canvas.get(), &Canvas::send_duration);
        // Null data with a valid size: refused, one duration emitted.
        canvas->displayFrame(nullptr, 80, 20, 20, QString(), QString(), false, 0, 25, false, nullptr);
        QCOMPARE(durations.count(), 1);
        QVERIFY(canvas->front_image().isNull());

        // Paused, a frame changes neither the front image, nor the highest id (still -1), nor the
        // time stamp.
        canvas->setPause();
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"), 7);
        QVERIFY(canvas->front_image().isNull());
        QCOMPARE(canvas->get_max_frame_id(), -1);
        QVERIFY(canvas->get_frame_timestamp().isEmpty());
        canvas->setStart();
        QSignalSpy ready(canvas.get(), &Canvas::stream_ready);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"), 7);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.040"), 8);
        // stream_ready is emitted for the first accepted frame only, not for the second.
        QCOMPARE(ready.count(), 1);
        QCOMPARE(canvas->get_max_frame_id(), 8);
        // hand_to marks every frame as a key frame, so the key frame time stamp follows the last
        // one.
        QCOMPARE(canvas->get_keyframe_timestamp(), QStringLiteral("2024-05-01 10:00:00.040"));
    }

    // The canvas alternates between two display images; the expected state shows each slot's size
    // and byte count, w * h * 4: 40 * 30 * 4 = 4800 and 80 * 60 * 4 = 19200. Only the slot that
    // got the larger frame was reallocated; the other keeps 40x30.
    void newSizeReallocatesBackImageOnly()
    {
        auto canvas = player_canvas(200, 200);
        QVERIFY(canvas);
        BgraBuffer small(40, 30, kPicture);
        BgraBuffer large(80, 60, QColor(0, 255, 0));
        small.copy_to(*canvas);
        small.copy_to(*canvas);
        large.copy_to(*canvas);
        QCOMPARE(canvas->front_image().size(), QSize(80, 60));
        QVERIFY(
            canvas->debug_state().startsWith(QStringLiteral("disp[0]=40x30:4800 disp[1]=80x60:19200 cur=1")));
        QCOMPARE(canvas->get_codec_width(), 80);
        QCOMPARE(canvas->get_codec_height(), 60);
    }

    // Frames at 0.4 and 0.8 seconds after the first send nothing; the one 1.2 seconds after sends
    // exactly one signal.
    void timestampSignalOncePerSecond()
    {
        auto canvas = player_canvas(100, 100);
        QVERIFY(canvas);
        canvas->set_show_info_band(true);
        canvas->set_timestamp_signal_per_second(true);
        QSignalSpy stamps(canvas.get(), &Canvas::onchange_timestamp);
        BgraBuffer frame(20, 20, kPicture);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"));
        const int after_first = stamps.count();
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.400"));
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.800"));
        QCOMPARE(stamps.count(), after_first);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:01.200"));
        QCOMPARE(stamps.count(), after_first + 1);
        QCOMPARE(stamps.last().at(0).toString(), QStringLiteral("20240501100001200"));
    }

    // Through queued connections, as the main window wires the engine: each release
    // lets go of the producer's reference, and the canvas keeps only the last picture's
    // buffer alive, until it is gone itself.
    void queuedHandOverKeepsOnlyLastPicture()
    {
        // Exercises the real queued wiring from canvasproducer.h, so every slot runs only when the
        // test's event loop runs.
        auto canvas = player_canvas(160, 90);
        QVERIFY(canvas);
        Producer producer;
        connect_queued(producer, *canvas);
        g_freed = 0;
        // Buffer i holds B = 10i, G = 20i, R = 30i + 5 in every pixel; the last (i = 2) is
        // therefore red 65, green 40, blue 20.
        const int w = 160, h = 90, size = w * h * 4;
        for (int i = 0; i < 3; ++i) {
            uint8_t* data = static_cast<uint8_t*>(av_malloc(size_t(size)));
            for (int p = 0; p < w * h; ++p) {
                data[p * 4 + 0] = uint8_t(10 * i);
                data[p * 4 + 1] = uint8_t(20 * i);
                data[p * 4 + 2] = uint8_t(30 * i + 5);
                data[p * 4 + 3] = 0xFF;
            }
            // Owned solely by the reference; count_free runs once every reference to it is gone.
            AVBufferRef* buf = av_buffer_create(data, size_t(size), count_free, nullptr, 0);
            emit producer.set_display_frame(buf->data, w * 4, w, h,
                                            QStringLiteral("2024-05-01 10:00:0%1.000").arg(i), QString(),
                                            false, i, 25.0, i == 0, buf);
            emit producer.release_display_buf(buf);
        }
        // Nothing is freed yet: the queued slots have not run, so the producer's references are
        // still outstanding.
        QCOMPARE(g_freed, 0);
        // QTRY_COMPARE runs the event loop until all three releases have been handled.
        QTRY_COMPARE(canvas->get_released_buffers(), 3);
        // The first two buffers are gone, while the canvas keeps the third as its current picture.
        QCOMPARE(g_freed, 2);
        QCOMPARE(canvas->front_image().pixelColor(80, 45), QColor(65, 40, 20));
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:02.000"));
        // Destroying the canvas drops its last reference, freeing the third buffer.
        canvas.reset();
        QCOMPARE(g_freed, 3);
    }

    void zoomWindowDrawsOverWholeWidget()
    {
        // Unzoomed, 1920x1080 in 1000x1000 would fit as 1000x563 at top 218, as checked at the
        // end.
        auto canvas = player_canvas(1000, 1000);
        QVERIFY(canvas);
        // Each pixel says where it comes from: red = x / 8, green = y / 8.
        BgraBuffer frame(1920, 1080, Qt::black);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                frame.set_pixel(x, y, QColor(x / 8, y / 8, 0));
        frame.hand_to(*canvas);
        canvas->set_digital_zoom(0, 0, 2);
        const QImage image = shot(*canvas);
        // At level 2 the window is 1080 / 2 = 540 high and, for a square widget, 540 wide, centred
        // at 960,540: left 960 - 270 = 690, top 540 - 270 = 270. It is drawn over the whole
        // widget.
        QCOMPARE(canvas->get_zoom_rect(), QRect(690, 270, 540, 540));
        QCOMPARE(canvas->get_image_rect(), QRect(0, 0, 1000, 1000));
        QCOMPARE(canvas->get_zoom_x(), 690.0);
        QVERIFY(near(image.pixelColor(2, 2), QColor(690 / 8, 270 / 8, 0), 2));
        // 997 widget pixels at 540/1000 source pixels each span about 538: 690 + 538 = 1228 and
        // 270 + 538 = 808, matching within the tolerance.
        QVERIFY(near(image.pixelColor(997, 997), QColor(1229 / 8, 809 / 8, 0), 2));
        // Level 1: the top-left widget-sized part of the picture, 1:1.
        canvas->set_digital_zoom(0, 0, 1);
        const QImage native = shot(*canvas);
        // Level 1 takes a widget-sized source window, 1:1, so widget pixel 500,700 shows source
        // pixel 500,700 exactly.
        QCOMPARE(canvas->get_last_source_rect(), QRect(0, 0, 1000, 1000));
        QCOMPARE(native.pixelColor(500, 700), QColor(500 / 8, 700 / 8, 0));
        canvas->set_digital_zoom(0, 0, 0);
        shot(*canvas);
        QCOMPARE(canvas->get_image_rect(), QRect(0, 218, 1000, 563));
    }

    // Expected auto font sizes for square pictures of the given height in a 1920x1080 canvas.
    void fontAutoFollowsPictureHeight_data()
    {
        QTest::addColumn<int>("pictureHeight");
        QTest::addColumn<int>("size");
        QTest::newRow("300") << 300 << 15;
        QTest::newRow("50") << 50 << 6;
        QTest::newRow("1080") << 1080 << 18;
    }

    void fontAutoFollowsPictureHeight()
    {
        QFETCH(int, pictureHeight);
        auto canvas = player_canvas(1920, 1080);
        QVERIFY(canvas);
        canvas->set_overlay_font_size(QStringLiteral("auto"));
        BgraBuffer frame(pictureHeight, pictureHeight, kPicture);
        frame.hand_to(*canvas);
        // The font size is read after a paint, so the paint has to have taken place first.
        shot(*canvas);
        QTEST(canvas->get_overlay_font_size(), "size");
    }

    // The snapshot's label ("title | time") is drawn on the picture only: the stored
    // time stamp is read back by the front-end as a time.
    void snapshotKeepsTimestampApartFromLabel()
    {
        // 1280x720 into 1000x683 fits as 1000x562.5, rounded to 563, at top (683 - 563) / 2 = 60.
        auto canvas = player_canvas(1000, 683);
        QVERIFY(canvas);
        BgraBuffer frame(1280, 720, kPicture);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"));
        shot(*canvas);
        QCOMPARE(canvas->get_image_rect(), QRect(0, 60, 1000, 563));

        // The snapshot has the fitted rectangle's size; with no title, the label is the time stamp
        // alone.
        const QImage untitled = canvas->get_snapshot();
        QCOMPARE(untitled.size(), QSize(1000, 563));
        QCOMPARE(canvas->get_snapshot_label(), QStringLiteral("2024-05-01 10:00:00.000"));

        canvas->set_title(QStringLiteral("Cam 1"));
        const QImage image = canvas->get_snapshot();
        QCOMPARE(image.size(), QSize(1000, 563));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(canvas->get_snapshot_label(), QStringLiteral("Cam 1 | 2024-05-01 10:00:00.000"));
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:00.000"));
        // Taking another snapshot does not prefix the title again.
        canvas->get_snapshot();
        QCOMPARE(canvas->get_snapshot_label(), QStringLiteral("Cam 1 | 2024-05-01 10:00:00.000"));
        // The strip darkens the top of the picture; the bottom is the picture itself.
        QVERIFY(near(QColor(image.pixel(500, 560)), kPicture));
        // The top strip has to darken red by more than 40 below the picture's 192.
        QVERIFY(QColor(image.pixel(990, 5)).red() < kPicture.red() - 40);

        // A title containing path separators, a colon and a parent-directory step must not carry
        // any of them into the file name.
        canvas->set_title(QStringLiteral("../../evil:cam\\x"));
        const QString name = canvas->snapshot_file_name_for_current_frame();
        QVERIFY(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(u':') &&
                !name.contains(QLatin1String("..")));
        QVERIFY(name.endsWith(QLatin1String(".jpg")));
    }

    void snapshotWithoutAspectIsWidgetSized()
    {
        // With keep_aspect false the picture is stretched over the widget, so the snapshot takes
        // the widget's size.
        auto canvas = player_canvas(400, 300, false);
        QVERIFY(canvas);
        BgraBuffer frame(1280, 720, kPicture);
        frame.hand_to(*canvas);
        shot(*canvas);
        QCOMPARE(canvas->get_snapshot().size(), QSize(400, 300));
    }

    void fullSnapshotIsLastFrameAtItsOwnSize()
    {
        auto canvas = player_canvas(320, 180);
        QVERIFY(canvas);
        // Null until a frame has been received.
        QVERIFY(canvas->get_snapshot_full().isNull()); // nothing received yet

        BgraBuffer frame(1280, 720, kPicture);
        frame.hand_to(*canvas, QStringLiteral("2024-05-01 10:00:00.000"));
        canvas->set_title(QStringLiteral("Cam 1"));
        const QImage full = canvas->get_snapshot_full();
        QCOMPARE(full.size(), QSize(1280, 720));
        QCOMPARE(full.format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY(near(QColor(full.pixel(640, 700)), kPicture));
        // The title band darkens the top rows of the full-size picture too.
        QVERIFY(QColor(full.pixel(1270, 3)).red() < kPicture.red() - 40); // the band
        QCOMPARE(canvas->get_frame_timestamp(), QStringLiteral("2024-05-01 10:00:00.000"));
    }

    // The player's pictures come resized to the canvas, with the decoded picture behind
    // them: painted 1:1, while the codec size, the digital zoom and the full snapshot
    // follow the decoded picture, and the snapshot is its exact full-size conversion.
    void resizedFrameKeepsFullSizeForZoomAndSnapshot()
    {
        // The engine scales the decoded picture down to the canvas here, and the canvas keeps the
        // decoded one for zoom and the full snapshot.
        auto canvas = player_canvas(400, 300);
        QVERIFY(canvas);
        QSignalSpy box(canvas.get(), &Canvas::display_box_changed);
        ff::FramePtr decoded = ff::make_frame();
        decoded->format = AV_PIX_FMT_YUV420P;
        decoded->width = 640;
        decoded->height = 360;
        // Alignment 32 may give linesizes above the width; the fill below also covers those
        // padding bytes.
        QVERIFY(av_frame_get_buffer(decoded.get(), 32) >= 0);
        // Chroma planes have 180 rows, half the luma's 360, as YUV420P is subsampled two ways.
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < (plane ? 180 : 360); ++y)
                for (int x = 0; x < decoded->linesize[plane]; ++x)
                    decoded->data[plane][y * decoded->linesize[plane] + x] =
                        uint8_t(plane ? 64 + y / 2 + plane * 20 : 16 + (x * 7 + y) % 220);

        ZRScaler engine_scaler;
        engine_scaler.set_video_quality(SWS_BICUBIC);
        // 640x360 kept in aspect inside 400x300 gives 400x225.
        engine_scaler.setup(640, 360, 400, 300, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        AVFrame* shown = engine_scaler.scale(decoded.get());
        QVERIFY(shown);
        // 300 * 640 / 360 would exceed 400, so the width limits: 400 * 360 / 640 = 225.
        QCOMPARE(QSize(shown->width, shown->height), QSize(400, 225));
        DisplayPicture picture = DisplayPicture::of_frame(shown, decoded.get());
        picture.timestamp = QStringLiteral("2024-05-01 10:00:00.000");
        picture.frame_id = 1;
        canvas->displayPicture(picture);
        // The canvas reports its 400x300 box once for this picture.
        QCOMPARE(box.count(), 1);
        QCOMPARE(box.at(0).at(0).toInt(), 400);
        QCOMPARE(box.at(0).at(1).toInt(), 300);
        QCOMPARE(canvas->get_codec_width(), 640);
        QCOMPARE(canvas->get_codec_height(), 360);

        const QImage painted = shot(*canvas);
        QCOMPARE(canvas->get_last_source_rect(), QRect(0, 0, 400, 225));
        // The 400x225 picture is drawn unscaled at top (300 - 225) / 2 = 37.
        QCOMPARE(canvas->get_image_rect(), QRect(0, 37, 400, 225));
        // Row 150 of the scaled frame, compared to widget row 37 + 150, every 37 pixels.
        const uint8_t* row = shown->data[0] + 150 * shown->linesize[0];
        for (int x = 0; x < 400; x += 37)
            QCOMPARE(painted.pixel(x, 37 + 150), QColor(row[4 * x + 2], row[4 * x + 1], row[4 * x]).rgb());

        ZRScaler reference;
        // Target size 0x0 without aspect keeping is expected to give the 640x360 BGRA conversion
        // the full snapshot must equal.
        reference.setup(640, 360, 0, 0, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        const AVFrame* exact = reference.scale(decoded.get());
        QVERIFY(exact);
        const QImage full = canvas->get_snapshot_full();
        QCOMPARE(full.size(), QSize(640, 360));
        for (int y = 80; y < 360; y += 7) // below the stamp
            for (int x = 0; x < 640; ++x) {
                const uint8_t* p = exact->data[0] + y * exact->linesize[0] + 4 * x;
                QCOMPARE(full.pixel(x, y), qRgb(p[2], p[1], p[0]));
            }

        // Zoomed 2 times, the window (in decoded pixels) is drawn from the decoded picture.
        canvas->set_digital_zoom(0, 0, 2);
        shot(*canvas);
        // Level 2 covers 360 / 2 = 180 decoded rows, and 180 * 400 / 300 = 240 columns for the 4:3
        // widget.
        QCOMPARE(canvas->get_last_source_rect().size(), QSize(240, 180));
        canvas->set_digital_zoom(0, 0, 0);
        shot(*canvas);
        QCOMPARE(canvas->get_last_source_rect(), QRect(0, 0, 400, 225));
        // Leaving zoom returns to the 400x225 picture, with no second box signal.
        QCOMPARE(box.count(), 1); // asked once for a size that did not change
    }

    // Rows: a query without pairs gives nothing; in the third, the empty pair, the empty name and
    // the name without a value are dropped; in the fourth, the later value wins.
    void uploadFields_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("pairs");
        QTest::newRow("no query") << "http://127.0.0.1/up" << QStringList{};
        QTest::newRow("trailing ?") << "http://127.0.0.1/up?" << QStringList{};
        QTest::newRow("pairs") << "http://h/up?a=1&&b=2&=x&c" << QStringList{"a=1", "b=2"};
        QTest::newRow("name given twice") << "http://h/up?a=1&a=2" << QStringList{"a=2"};
    }

    void uploadFields()
    {
        QFETCH(QString, uri);
        QFETCH(QStringList, pairs);
        // A QHash has no fixed order, so the pairs are sorted before comparing.
        const QHash<QString, QString> fields = Canvas::snapshot_upload_fields(uri);
        QStringList got;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            got << it.key() + u'=' + it.value();
        got.sort();
        QCOMPARE(got, pairs);
    }

    void closeRequestKeepsCanvasOpen()
    {
        auto canvas = player_canvas(100, 100);
        QVERIFY(canvas);
        // close() is refused: it returns false and the canvas stays visible.
        QVERIFY(!canvas->close());
        QVERIFY(canvas->isVisible());
    }

    // A key typed into the canvas has to be delivered once to a sibling widget of the same parent.
    void keyPressReachesSiblingsFirst()
    {
        QWidget parent;
        auto* canvas = new Canvas(&parent);
        struct Sibling : QWidget
        {
            int keys = 0;
            using QWidget::QWidget;
            void keyPressEvent(QKeyEvent*) override { ++keys; }
        };
        auto* sibling = new Sibling(&parent);
        QTest::keyClick(canvas, Qt::Key_A);
        QCOMPARE(sibling->keys, 1);
    }
};

QTEST_MAIN(TestCanvas)
#include "tst_canvas.moc"
