/*
 * Checks the geometry helpers in canvas_geometry with Qt Test: how a picture is fitted, zoomed,
 * panned and inset in a widget, and how rectangles and points move between picture, frame and
 * widget pixels. Data-driven slots pair a _data table with a test that fetches each row. The other
 * slots compare fixed inputs against worked results. Several helpers both read and update state
 * through a pointer: a zoom window, a pan remainder or an inset centre. The tests seed that state
 * and then check what was written back.
 */
#include "canvasgeometry.h"

#include <QTest>

using namespace canvas_geometry;

// Qt Test runs each private slot as a test, and runs a slot whose name ends in _data first to
// supply rows to its partner.
class TestCanvasGeometry : public QObject
{
    Q_OBJECT

private slots:
    void fit_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<bool>("keepAspect");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QRect>("target");
        QTest::newRow("small picture keeps its size")
            << QSize(640, 360) << QSize(1920, 1080) << true << false << QRect(640, 360, 640, 360);
        // 640x360 scaled by 3 fills the 1920 width at 1080 high, leaving (1200 - 1080) / 2 = 60
        // above and below.
        QTest::newRow("full screen scales a small picture up")
            << QSize(640, 360) << QSize(1920, 1200) << true << true << QRect(0, 60, 1920, 1080);
        QTest::newRow("as wide as the widget is scaled")
            << QSize(1000, 300) << QSize(1000, 1000) << true << false << QRect(0, 350, 1000, 300);
        // 1280x720 in a 1000 square gives 1000 * 720 / 1280 = 562.5 high, expected as 563.
        QTest::newRow("letterbox rounds half up")
            << QSize(1280, 720) << QSize(1000, 1000) << true << false << QRect(0, 218, 1000, 563);
        // The height limits here: 400 high makes 200 wide, centred at (800 - 200) / 2 = 300.
        QTest::newRow("pillarbox") << QSize(400, 800) << QSize(800, 400) << true << false
                                   << QRect(300, 0, 200, 400);
        QTest::newRow("stretched") << QSize(640, 360) << QSize(500, 500) << false << false
                                   << QRect(0, 0, 500, 500);
        // A 0x0 picture has no aspect to keep, so the whole widget is the target even with full
        // screen set.
        QTest::newRow("empty picture covers the widget")
            << QSize(0, 0) << QSize(300, 200) << true << true << QRect(0, 0, 300, 200);
    }

    void fit()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, widget);
        QFETCH(bool, keepAspect);
        QFETCH(bool, fullscreen);
        QFETCH(QRect, target);
        // Both entry points must agree: the plain fit and place at zoom level 0.
        QCOMPARE(fit_rect(image, widget, keepAspect, fullscreen), target);
        // Not zoomed, the whole picture goes there and no window is kept.
        QRect window(1, 2, 3, 4);
        // The codec size is the picture size here, and the window is seeded with a non-null
        // rectangle so the null check below proves place cleared it.
        const Placement p = place(image, widget, image, keepAspect, fullscreen, 0, &window);
        QCOMPARE(p.target, target);
        QCOMPARE(p.source, QRect(QPoint(0, 0), image));
        QVERIFY(window.isNull());
    }

    void zoom_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("codec");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<int>("level");
        QTest::addColumn<QRect>("kept"); // the window of the last paint, in codec pixels
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QRect>("target");
        const QSize hd(1920, 1080), square(1000, 1000);
        // 1080 / 2 = 540 high, widget-shaped so 540 wide, centred at ((1920 - 540) / 2, (1080 -
        // 540) / 2) = (690, 270).
        QTest::newRow("level 2, first paint: centred, widget-shaped")
            << hd << hd << square << 2 << QRect() << QRect(690, 270, 540, 540) << QRect(690, 270, 540, 540)
            << QRect(0, 0, 1000, 1000);
        // The window is 1920 / 2 = 960 wide, and the 4:1 widget makes it 240 high, centred at
        // (480, 420).
        QTest::newRow("level 2 on a wide widget: frame-wide window")
            << hd << hd << QSize(2000, 500) << 2 << QRect() << QRect(480, 420, 960, 240)
            << QRect(480, 420, 960, 240) << QRect(0, 0, 2000, 500);
        // The window stays in codec pixels, but the source is scaled by 960 / 1920 to picture
        // pixels: (345, 135, 270, 270).
        QTest::newRow("picture at half the codec size: source scaled")
            << QSize(960, 540) << hd << square << 2 << QRect() << QRect(690, 270, 540, 540)
            << QRect(345, 135, 270, 270) << QRect(0, 0, 1000, 1000);
        // The kept window is reused and only clamped: x drops to 1920 - 540 = 1380 and y rises to
        // 0.
        QTest::newRow("kept window moved past the edge is pulled back")
            << hd << hd << square << 2 << QRect(1700, -20, 540, 540) << QRect(1380, 0, 540, 540)
            << QRect(1380, 0, 540, 540) << QRect(0, 0, 1000, 1000);
        QTest::newRow("level 1: top-left part at its own scale")
            << hd << hd << square << 1 << QRect() << QRect(420, 0, 1080, 1080) << QRect(0, 0, 1000, 1000)
            << QRect(0, 0, 1000, 1000);
        // The whole 640x360 picture is drawn unscaled and centred at ((1000 - 640) / 2, (1000 -
        // 360) / 2) = (180, 320).
        QTest::newRow("level 1, picture smaller than the widget: centred")
            << QSize(640, 360) << QSize(640, 360) << square << 1 << QRect() << QRect(140, 0, 360, 360)
            << QRect(0, 0, 640, 360) << QRect(180, 320, 640, 360);
        // Without a codec size, no window is produced and the source collapses to a single pixel.
        QTest::newRow("unknown codec size: no window")
            << hd << QSize(-1, -1) << square << 2 << QRect() << QRect() << QRect(0, 0, 1, 1)
            << QRect(0, 0, 1000, 1000);
    }

    void zoom()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, codec);
        QFETCH(QSize, widget);
        QFETCH(int, level);
        QFETCH(QRect, kept);
        QFETCH(QRect, window);
        // place reads the previous window through this pointer and overwrites it with the new one.
        QRect current = kept;
        const Placement p = place(image, widget, codec, true, false, level, &current);
        QCOMPARE(current, window);
        QTEST(p.source, "source");
        QTEST(p.target, "target");
    }

    void rectangles()
    {
        // Clamping keeps a rectangle inside the area, shrinking only what is larger.
        QCOMPARE(clamp_rect(QRect(-5, 10, 50, 50), 100, 40), QRect(0, 0, 50, 40));
        // The rectangle is smaller than the area, so only its position moves: x to 100 - 50 and y
        // to 40 - 20.
        QCOMPARE(clamp_rect(QRect(80, 30, 50, 20), 100, 40), QRect(50, 20, 50, 20));
        QVERIFY(clamp_rect(QRect(0, 0, 5, 5), 0, 40).isNull());
        // Scaling between two spaces truncates; a degenerate space leaves it alone.
        QCOMPARE(scale_rect(QRect(10, 10, 30, 30), 100, 100, 150, 50), QRect(15, 5, 45, 15));
        QCOMPARE(scale_rect(QRect(1, 2, 3, 4), 0, 100, 150, 50), QRect(1, 2, 3, 4));
        // Picture pixels to widget pixels through the last placement.
        const Placement drawn{QRect(100, 100, 200, 100), QRect(0, 0, 400, 200)};
        // The source starts at (100, 100) and the scale is 2, so (150, 120) maps to (100, 40); the
        // expected size is 99, not 100.
        QCOMPARE(map_to_widget(QRect(150, 120, 50, 50), drawn), QRect(100, 40, 99, 99));
        QCOMPARE(map_to_widget(QRect(0, 0, 150, 150), drawn), QRect(0, 0, 99, 99));
        // A rectangle wholly outside the source maps to nothing, as does any rectangle through an
        // empty placement.
        QVERIFY(map_to_widget(QRect(0, 0, 50, 50), drawn).isNull());
        QVERIFY(map_to_widget(QRect(150, 120, 5, 5), Placement{}).isNull());
    }

    // Widget points to frame pixels, and the wheel's levels.
    void pointsAndLevels()
    {
        const QRect area(0, 60, 640, 360), frame(0, 0, 1280, 720), zoomed(400, 180, 480, 360);
        // The scale is 2 and the area starts 60 down, so (320, 240) gives (640, (240 - 60) * 2) =
        // (640, 360).
        QCOMPARE(frame_point(QPointF(320, 240), area, frame), QPoint(640, 360));
        QCOMPARE(frame_point(QPointF(-50, 900), area, frame), QPoint(0, 720)); // clamped to the area
        // 480 / 640 = 0.75 frame pixels per widget pixel, offset by the window: (400 + 120, 180 +
        // 90).
        QCOMPARE(frame_point(QPointF(160, 120), QRect(0, 0, 640, 480), zoomed), QPoint(520, 270));
        // A zero-width area gives the window's top-left corner.
        QCOMPARE(frame_point(QPointF(160, 120), QRect(0, 0, 0, 480), zoomed), QPoint(400, 180));
        QCOMPARE(picture_area(QRect(0, 60, 640, 360), QSize(640, 480)), area);
        QList<int> in{0}, out{8};
        // Each pass feeds the last level back in, so the lists record successive wheel steps from
        // level 0 upward and from level 8 downward.
        for (int i = 0; i < 4; ++i) {
            in << wheel_zoom_level(in.last(), true);
            out << wheel_zoom_level(out.last(), false);
        }
        QCOMPARE(in, (QList<int>{0, 2, 4, 8, 8}));
        QCOMPARE(out, (QList<int>{8, 4, 2, 0, 0}));
        // Levels off the 0, 2, 4, 8 ladder snap to the next rung in the wheel's direction.
        QCOMPARE(wheel_zoom_level(12, false), 8);
        QCOMPARE(wheel_zoom_level(3, true), 4);
        // The anchor keeps its fractions; near the edge the window is pulled back inside.
        QCOMPARE(anchored_zoom_window(QPoint(320, 120), QPointF(0.25, 1.0 / 6), QSize(1280, 720),
                                      QSize(640, 480), 2),
                 QRect(200, 60, 480, 360));
        // At level 4 the window is 180 high and 240 wide. Centring on (10, 700) puts its left edge
        // at -110 and its bottom at 790, which are pulled back to x 0 and y 720 - 180 = 540.
        QCOMPARE(
            anchored_zoom_window(QPoint(10, 700), QPointF(0.5, 0.5), QSize(1280, 720), QSize(640, 480), 4),
            QRect(0, 540, 240, 180));
        // A frame with zero width yields no window.
        QVERIFY(anchored_zoom_window(QPoint(10, 10), QPointF(0.5, 0.5), QSize(0, 720), QSize(640, 480), 2)
                    .isNull());
    }

    // A pan moves the window by whole frame pixels against the mouse and keeps the rest.
    void pan()
    {
        QRect window(400, 180, 480, 360);
        QPointF rest;
        const QRect widget(0, 0, 640, 480);
        // 1 frame pixel a widget pixel across, 0.75 down, at level 2.
        QVERIFY(!pan_zoom_window(&window, QPointF(0, -1), &rest, QSize(1280, 720), 2, widget));
        QCOMPARE(window, QRect(400, 180, 480, 360));
        // The y remainder grows to 0.75 + 0.75 = 1.5, so the window moves 1 and keeps 0.5. The x
        // move of 20 is whole and moves 20.
        QVERIFY(pan_zoom_window(&window, QPointF(-20, -1), &rest, QSize(1280, 720), 2, widget));
        QCOMPARE(window, QRect(420, 181, 480, 360));
        QCOMPARE(rest, QPointF(0, 0.5));
        // A large move clamps to the frame's top-left corner.
        QVERIFY(pan_zoom_window(&window, QPointF(900, 900), &rest, QSize(1280, 720), 2, widget));
        QCOMPARE(window, QRect(0, 0, 480, 360));
        // An empty widget gives no scale, so nothing moves.
        QVERIFY(!pan_zoom_window(&window, QPointF(9, 9), &rest, QSize(1280, 720), 2, QRect()));
    }

    void insetRectangles_data()
    {
        QTest::addColumn<QRect>("base");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QPointF>("kept"); // the centre written back
        const QRect base(200, 100, 300, 200), visible(10, 10, 150, 100);
        QTest::newRow("zoom 1.5 about the base's centre")
            << base << 1.5 << visible << QPointF(350, 200) << QRect(251, 134, 199, 133) << QPointF(350, 200);
        // At zoom 2 the window is 150x100, so the centre must lie at least 75 and 50 inside the
        // base, which moves it to (275, 150).
        QTest::newRow("a centre too near the edge is brought back into the base")
            << base << 2.0 << visible << QPointF(210, 110) << QRect(200, 100, 150, 100) << QPointF(275, 150);
        // The 150x100 window is trimmed to the square shape of the visible area: 100x100 about the
        // same centre.
        QTest::newRow("reshaped to a square inset")
            << base << 2.0 << QRect(0, 0, 100, 100) << QPointF(350, 200) << QRect(300, 150, 100, 100)
            << QPointF(350, 200);
        QTest::newRow("zoom below 1 counts as 1: the base itself")
            << base << 0.5 << visible << QPointF(350, 200) << QRect(200, 100, 300, 200) << QPointF(350, 200);
        // Here the window is 20x20, and the centre is moved to (10, 10) so the window starts at
        // the frame's corner.
        QTest::newRow("at the frame's corner the window stays inside")
            << QRect(0, 0, 40, 40) << 2.0 << QRect(0, 0, 80, 80) << QPointF(0, 0) << QRect(0, 0, 20, 20)
            << QPointF(10, 10);
        QTest::newRow("nothing visible, no window")
            << base << 2.0 << QRect() << QPointF(350, 200) << QRect() << QPointF(350, 200);
    }

    void insetRectangles()
    {
        QFETCH(QRect, base);
        QFETCH(double, zoom);
        QFETCH(QRect, visible);
        QFETCH(QPointF, centre);
        // inset_window updates the centre in place; QTEST then compares the written-back value to
        // the "kept" column.
        QTEST(inset_window(base, zoom, visible, &centre, QSize(1280, 720)), "window");
        QTEST(centre, "kept");
    }

    void insetHelpers()
    {
        // Trimmed about the centre to the aspect ratio; tiny rectangles stay.
        QCOMPARE(fit_to_aspect(QRect(0, 0, 200, 100), 1.0), QRect(50, 0, 100, 100));
        QCOMPARE(fit_to_aspect(QRect(0, 0, 100, 200), 2.0), QRect(0, 75, 100, 50));
        QCOMPARE(fit_to_aspect(QRect(0, 0, 1, 200), 2.0), QRect(0, 0, 1, 200));
        // A selection on screen back to the picture's pixels.
        const Placement drawn{QRect(0, 0, 1280, 720), QRect(0, 60, 640, 360)};
        // The source is twice the target and the target starts 60 down, so x = 106 * 2 = 212 and y
        // = (100 - 60) * 2 = 80.
        QCOMPARE(widget_to_image(QRect(106, 100, 95, 81), drawn), QRect(212, 80, 189, 161));
        // The doubled rectangle would pass the frame's edge and is cut short; the expected size is
        // 79x39.
        QCOMPARE(widget_to_image(QRect(600, 400, 100, 100), drawn), QRect(1200, 680, 79, 39));
        QVERIFY(widget_to_image(QRect(0, 0, 50, 50), drawn).isNull());
        // The rectangle is cut at the frame's right and bottom edges: 1280 - 1200 and 720 - 700.
        QCOMPARE(clip_to_frame(QRect(1200, 700, 200, 100), QSize(1280, 720)), QRect(1200, 700, 80, 20));
        QCOMPARE(clip_to_frame(QRect(-20, -10, 50, 40), QSize(1280, 720)), QRect(0, 0, 30, 30));
        // The zoom a selection would need to fill most of the picture.
        QCOMPARE(suggested_inset_zoom(QRect(0, 0, 100, 100), QSize(640, 360)), 3.1);
        QCOMPARE(suggested_inset_zoom(QRect(0, 0, 600, 300), QSize(640, 360)), 1.5);
        // The last two rows show the suggested zoom topping out at 4.0, however small the
        // selection is.
        QCOMPARE(suggested_inset_zoom(QRect(0, 0, 10, 10), QSize(640, 360)), 4.0);
        QCOMPARE(suggested_inset_zoom(QRect(0, 0, 1, 10), QSize(640, 360)), 4.0);
    }

    void fontSize_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("pictureHeight");
        QTest::addColumn<int>("size");
        QTest::newRow("chosen size") << false << 300 << 16;
        // The automatic size is the picture height over 20: 300 / 20 = 15.
        QTest::newRow("auto, 300 high") << true << 300 << 15;
        QTest::newRow("auto, 50 high: at least 6") << true << 50 << 6;
        QTest::newRow("auto, 1080 high: at most 18") << true << 1080 << 18;
        // 250 / 20 = 12.5, rounded up to 13.
        QTest::newRow("auto, 250 high rounds half up") << true << 250 << 13;
        // With nothing drawn, the widget's 200 pixels are used instead: 200 / 20 = 10.
        QTest::newRow("auto, nothing drawn: the widget's height") << true << 0 << 10;
    }

    void fontSize()
    {
        QFETCH(bool, automatic);
        QFETCH(int, pictureHeight);
        QTEST(overlay_font_size(16, automatic, pictureHeight, 200), "size");
    }
};

// This runs the tests without creating an application object, so no display is needed.
QTEST_APPLESS_MAIN(TestCanvasGeometry)
#include "tst_canvasgeometry.moc"
