#include "canvasgeometry.h"

#include <QTest>

using namespace canvas_geometry;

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
        QTest::newRow("full screen scales a small picture up")
            << QSize(640, 360) << QSize(1920, 1200) << true << true << QRect(0, 60, 1920, 1080);
        QTest::newRow("as wide as the widget is scaled")
            << QSize(1000, 300) << QSize(1000, 1000) << true << false << QRect(0, 350, 1000, 300);
        QTest::newRow("letterbox rounds half up")
            << QSize(1280, 720) << QSize(1000, 1000) << true << false << QRect(0, 218, 1000, 563);
        QTest::newRow("pillarbox") << QSize(400, 800) << QSize(800, 400) << true << false
                                   << QRect(300, 0, 200, 400);
        QTest::newRow("stretched") << QSize(640, 360) << QSize(500, 500) << false << false
                                   << QRect(0, 0, 500, 500);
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
        QCOMPARE(fit_rect(image, widget, keepAspect, fullscreen), target);
        // Not zoomed, the whole picture goes there and no window is kept.
        QRect window(1, 2, 3, 4);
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
        QTest::newRow("level 2, first paint: centred, widget-shaped")
            << hd << hd << square << 2 << QRect() << QRect(690, 270, 540, 540) << QRect(690, 270, 540, 540)
            << QRect(0, 0, 1000, 1000);
        QTest::newRow("level 2 on a wide widget: frame-wide window")
            << hd << hd << QSize(2000, 500) << 2 << QRect() << QRect(480, 420, 960, 240)
            << QRect(480, 420, 960, 240) << QRect(0, 0, 2000, 500);
        QTest::newRow("picture at half the codec size: source scaled")
            << QSize(960, 540) << hd << square << 2 << QRect() << QRect(690, 270, 540, 540)
            << QRect(345, 135, 270, 270) << QRect(0, 0, 1000, 1000);
        QTest::newRow("kept window moved past the edge is pulled back")
            << hd << hd << square << 2 << QRect(1700, -20, 540, 540) << QRect(1380, 0, 540, 540)
            << QRect(1380, 0, 540, 540) << QRect(0, 0, 1000, 1000);
        QTest::newRow("level 1: top-left part at its own scale")
            << hd << hd << square << 1 << QRect() << QRect(420, 0, 1080, 1080) << QRect(0, 0, 1000, 1000)
            << QRect(0, 0, 1000, 1000);
        QTest::newRow("level 1, picture smaller than the widget: centred")
            << QSize(640, 360) << QSize(640, 360) << square << 1 << QRect() << QRect(140, 0, 360, 360)
            << QRect(0, 0, 640, 360) << QRect(180, 320, 640, 360);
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
        QCOMPARE(clamp_rect(QRect(80, 30, 50, 20), 100, 40), QRect(50, 20, 50, 20));
        QVERIFY(clamp_rect(QRect(0, 0, 5, 5), 0, 40).isNull());
        // Scaling between two spaces truncates; a degenerate space leaves it alone.
        QCOMPARE(scale_rect(QRect(10, 10, 30, 30), 100, 100, 150, 50), QRect(15, 5, 45, 15));
        QCOMPARE(scale_rect(QRect(1, 2, 3, 4), 0, 100, 150, 50), QRect(1, 2, 3, 4));
        // Picture pixels to widget pixels through the last placement.
        const Placement drawn{QRect(100, 100, 200, 100), QRect(0, 0, 400, 200)};
        QCOMPARE(map_to_widget(QRect(150, 120, 50, 50), drawn), QRect(100, 40, 99, 99));
        QCOMPARE(map_to_widget(QRect(0, 0, 150, 150), drawn), QRect(0, 0, 99, 99));
        QVERIFY(map_to_widget(QRect(0, 0, 50, 50), drawn).isNull());
        QVERIFY(map_to_widget(QRect(150, 120, 5, 5), Placement{}).isNull());
    }

    void fontSize_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("pictureHeight");
        QTest::addColumn<int>("size");
        QTest::newRow("chosen size") << false << 300 << 16;
        QTest::newRow("auto, 300 high") << true << 300 << 15;
        QTest::newRow("auto, 50 high: at least 6") << true << 50 << 6;
        QTest::newRow("auto, 1080 high: at most 18") << true << 1080 << 18;
        QTest::newRow("auto, 250 high rounds half up") << true << 250 << 13;
        QTest::newRow("auto, nothing drawn: the widget's height") << true << 0 << 10;
    }

    void fontSize()
    {
        QFETCH(bool, automatic);
        QFETCH(int, pictureHeight);
        QTEST(overlay_font_size(16, automatic, pictureHeight, 200), "size");
    }
};

QTEST_APPLESS_MAIN(TestCanvasGeometry)
#include "tst_canvasgeometry.moc"
