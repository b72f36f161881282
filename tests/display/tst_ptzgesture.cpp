// Geometry of the canvas's PTZ gestures: frame points, joystick speeds, dragged
// rectangles and area zoom, including the sizes that must refuse a gesture.

#include "ptzgesture.h"

#include <QTest>

using namespace ptzgesture;

class TestPtzGesture : public QObject
{
    Q_OBJECT

private slots:
    // Maps a widget point to frame coordinates. topLeft is where the picture starts inside the
    // widget.
    void framePoint_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("codec");
        QTest::addColumn<bool>("keepAspect");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QPointF>("expected");
        // The widget is half the frame on both axes, so every coordinate doubles: (320, 180)
        // becomes (640, 360).
        QTest::newRow("stretched") << QPointF(320, 180) << QSize(640, 360) << QSize(1280, 720) << false
                                   << QPoint() << true << QPointF(640, 360);
        // The picture starts at y = 60 and is 640 x 360 inside the 640 x 480 widget. Subtracting
        // (0, 60) gives (110, 0), and times 2 gives (220, 0).
        QTest::newRow("letterboxed") << QPointF(110, 60) << QSize(640, 480) << QSize(1280, 720) << true
                                     << QPoint(0, 60) << true << QPointF(220, 0);
        // 800 - 2 * 80 leaves a picture 640 wide. Subtracting (80, 0) gives (-30, 0), and times 2
        // gives (-60, 0): a point outside the picture still maps, to a negative coordinate.
        QTest::newRow("pillarboxed, left of the picture")
            << QPointF(50, 0) << QSize(800, 360) << QSize(1280, 720) << true << QPoint(80, 0) << true
            << QPointF(-60, 0);
        QTest::newRow("no frame size")
            << QPointF(1, 1) << QSize(640, 360) << QSize(0, 720) << false << QPoint() << false << QPointF();
        // A left offset of 320 in a 640-wide widget leaves no picture width, so the point is
        // refused.
        QTest::newRow("no picture area") << QPointF(1, 1) << QSize(640, 360) << QSize(1280, 720) << true
                                         << QPoint(320, 0) << false << QPointF();
    }
    void framePoint()
    {
        QFETCH(QPointF, point);
        QFETCH(QSize, widget);
        QFETCH(QSize, codec);
        QFETCH(bool, keepAspect);
        QFETCH(QPoint, topLeft);
        QFETCH(bool, valid);
        QFETCH(QPointF, expected);
        const auto p = ptzgesture::framePoint(point, widget, codec, keepAspect, topLeft);
        // When refused, p holds no value, so *p is read only for valid rows.
        QCOMPARE(bool(p), valid);
        if (valid)
            QCOMPARE(*p, expected);
    }

    // The offset from the centre in percent of the short side; small speeds are
    // raised to 1 so that the camera still moves, zero stays zero.
    void joystickVelocity_data()
    {
        QTest::addColumn<QPoint>("hold");
        QTest::addColumn<QSize>("codec");
        QTest::addColumn<QPoint>("velocity");
        const QSize hd(1280, 720);
        QTest::newRow("centre") << QPoint(320, 180) << hd << QPoint(0, 0);
        // The offset from the centre (320, 180) is (280, -120). 280 / 360 is 77.8%, rounded to 78;
        // -120 / 360 is -33.3%, giving 33 with up as positive.
        QTest::newRow("up right") << QPoint(600, 60) << hd << QPoint(78, 33);
        // The offset (11, 7) gives 3.1% and 1.9%, rounded to 3 and to -2 (below is negative), then
        // both are brought to magnitude 1.
        QTest::newRow("3 becomes 1, -2 becomes -1") << QPoint(331, 187) << hd << QPoint(1, -1);
        // The offset (-320, 180) gives -88.9% and 50%, that is -89 and -50.
        QTest::newRow("far left, below") << QPoint(0, 360) << hd << QPoint(-89, -50);
        // Half of 641 is 320.5, and -320.5 / 360 is still -89.
        QTest::newRow("odd frame width") << QPoint(0, 180) << QSize(641, 360) << QPoint(-89, 0);
    }
    void joystickVelocity()
    {
        QFETCH(QPoint, hold);
        QFETCH(QSize, codec);
        QFETCH(QPoint, velocity);
        const auto v = ptzgesture::joystickVelocity(hold, QSize(640, 360), codec);
        QVERIFY(v);
        QCOMPARE(*v, velocity);
    }
    // A frame or widget with a zero side yields no speed at all.
    void joystickRefusesUnknownSizes()
    {
        QVERIFY(!ptzgesture::joystickVelocity(QPoint(1, 1), QSize(640, 360), QSize(0, 0)));
        QVERIFY(!ptzgesture::joystickVelocity(QPoint(1, 1), QSize(0, 360), QSize(1280, 720)));
    }

    // The rectangle runs from the press to the current position. Each side is at least 10, and it
    // is cut to the 640 x 360 widget.
    void dragRect_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("down right") << QPoint(100, 100) << QPoint(300, 200) << QRect(100, 100, 200, 100);
        // Sides of 3 and 4 become 10 each. Because the drag went up, the height grows upward from
        // the press: y = 100 - 10 = 90.
        QTest::newRow("tiny sides become 10")
            << QPoint(100, 100) << QPoint(103, 96) << QRect(100, 90, 10, 10);
        QTest::newRow("up left") << QPoint(300, 200) << QPoint(100, 150) << QRect(100, 150, 200, 50);
        // The right and bottom are cut at 640 and 360, leaving 40 x 60.
        QTest::newRow("cut at right and bottom")
            << QPoint(600, 300) << QPoint(700, 400) << QRect(600, 300, 40, 60);
        // The 10-pixel minimum would put the corner at (-5, -5); it is moved to (0, 0).
        QTest::newRow("kept at non-negative x and y") << QPoint(5, 5) << QPoint(0, 0) << QRect(0, 0, 10, 10);
    }
    void dragRect()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, pos);
        QFETCH(QRect, rect);
        QCOMPARE(ptzgesture::dragRect(press, pos, QSize(640, 360)), rect);
    }

    void areaZoom_data()
    {
        QTest::addColumn<QSize>("rect");
        QTest::addColumn<QSize>("codec");
        QTest::addColumn<int>("zoom");
        // 1280 / 400 = 3.2 and 720 / 200 = 3.6. The smaller, 3.2, gives 320.
        QTest::newRow("the smaller ratio") << QSize(400, 200) << QSize(1280, 720) << 320;
        // With a height of 0 only the width counts: 1280 / 640 = 2, giving 200.
        QTest::newRow("zero height leaves the width") << QSize(640, 0) << QSize(1280, 720) << 200;
        QTest::newRow("no size at all") << QSize(0, 0) << QSize(1280, 720) << -1;
        QTest::newRow("no frame") << QSize(10, 10) << QSize(0, 0) << -1;
    }
    void areaZoom()
    {
        QFETCH(QSize, rect);
        QFETCH(QSize, codec);
        QFETCH(int, zoom);
        // value_or(-1) turns a refusal into -1 so that the rows can state it.
        QCOMPARE(ptzgesture::areaZoom(rect, codec).value_or(-1), zoom);
    }
};

// The functions are pure geometry, so no application object is created.
QTEST_APPLESS_MAIN(TestPtzGesture)
#include "tst_ptzgesture.moc"
