// Mouse, wheel and key sequences on a player canvas showing a generated picture whose
// every pixel tells where it lies in the frame: the zoom window, the pan and the insets
// that result, checked as rectangles and as the pixels of a grab.

#include "canvas.h"
#include "testsupport.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;
// The picture is shown in the middle of the widget, with black bars 60 pixels high above and below
// it.
const QSize kWidget(640, 480); // the 1280 x 720 picture fits as 640 x 360 at (0, 60)

// Red grows with x and green with y across the frame; blue is the picture's mark, so a
// second picture (another recording) can be told from the first.
QColor frame_colour(int x, int y, int mark)
{
    // Integer division maps x 0 to red 0 and x 1279 to red 255. At the frame centre (640, 360)
    // this gives red 127 and green 127.
    return QColor(x * 255 / (kFrameWidth - 1), y * 255 / (kFrameHeight - 1), mark);
}

// The frame point a grabbed pixel shows: about 5 pixels across, 3 down.
QPointF decoded_point(const QColor& c)
{
    // Reverses frame_colour up to its rounding: red 127 decodes to x of about 637 and green 127 to
    // y of about 358. The checks below therefore allow 8 and 6 pixels.
    return QPointF(c.red() * (kFrameWidth - 1) / 255.0, c.green() * (kFrameHeight - 1) / 255.0);
}

// Fills a 1280 by 720 buffer with the generated picture and hands it to the canvas, four bytes a
// pixel in the order blue, green, red, alpha. The mark sets blue on every pixel, and the id is
// passed to displayFrame as given.
void hand_picture(Canvas& canvas, int mark, int id = 1)
{
    const int linesize = kFrameWidth * 4;
    AVBufferRef* buf = av_buffer_alloc(size_t(linesize) * kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y) {
        uint8_t* row = buf->data + qsizetype(y) * linesize;
        for (int x = 0; x < kFrameWidth; ++x) {
            const QColor c = frame_colour(x, y, mark);
            row[x * 4 + 0] = uint8_t(c.blue());
            row[x * 4 + 1] = uint8_t(c.green());
            row[x * 4 + 2] = uint8_t(c.red());
            row[x * 4 + 3] = 0xFF;
        }
    }
    // A second reference to the same buffer goes to displayFrame and is then given back through
    // onReleaseDisplayBuf. The test drops its own reference with av_buffer_unref, which also sets
    // buf to null.
    AVBufferRef* held = av_buffer_ref(buf);
    canvas.displayFrame(buf->data, linesize, kFrameWidth, kFrameHeight,
                        QStringLiteral("2024-05-01 10:00:00.000"), QString(), false, id, 25.0, true, held);
    canvas.onReleaseDisplayBuf(held);
    av_buffer_unref(&buf);
    // Paints at once, so a grab or an event that comes next sees this picture and not the previous
    // one.
    canvas.repaint();
}

// Configured as the player's main window does it, showing the generated picture.
std::unique_ptr<Canvas> player_canvas(QWidget* parent = nullptr)
{
    auto canvas = std::make_unique<Canvas>(parent);
    // The stream counts as started only once the window is exposed, and a paint follows before the
    // first picture is handed over.
    canvas->setStream_start(false);
    canvas->set_digital_zoom_enabled(true);
    canvas->set_player_mode();
    canvas->set_fullscreen_on_double_click(false);
    canvas->set_keep_aspect_ratio(true);
    canvas->resize(kWidget);
    // With a parent, window() is the parent, so the whole host window is shown and waited for;
    // without one it is the canvas itself.
    canvas->window()->show();
    // A window that is never exposed yields nullptr, which each test checks with QVERIFY before
    // using the canvas.
    if (!QTest::qWaitForWindowExposed(canvas->window()))
        return nullptr;
    canvas->setStream_start(true);
    canvas->repaint();
    hand_picture(*canvas, 40);
    return canvas;
}

// Plays a script of events such as "press 100,100; move 200,180 L; release 200,180;
// wheel 320,240 +120; dbl 320,240 R; key esc". Buttons default to the left one; a move
// carries the buttons held. The canvas repaints after each event, as a screen would.
class Player
{
public:
    // Keeps the canvas pointer without owning it, so the canvas must outlive the player.
    explicit Player(Canvas* canvas) : w(canvas) {}

    void run(const QString& script)
    {
        // Steps are split on semicolons and empty steps are skipped, so a script may end with a
        // semicolon.
        for (const QString& step : script.split(u';', Qt::SkipEmptyParts)) {
            const QStringList t = step.trimmed().split(u' ', Qt::SkipEmptyParts);
            const QString& what = t.at(0);
            // Every key step sends one Escape press, whatever word follows, and no key release.
            if (what == QLatin1String("key")) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(w, &press);
                continue;
            }
            // The second word is the x,y position in widget pixels, read as doubles.
            const QStringList xy = t.at(1).split(u',');
            const QPointF p(xy.at(0).toDouble(), xy.at(1).toDouble());
            if (what == QLatin1String("wheel")) {
                // The third word becomes the vertical angle delta, so +240 counts as two 120 steps
                // and 0 gives a wheel with no vertical turn. The pixel delta and the buttons are
                // left empty.
                QWheelEvent e(p, QPointF(w->mapToGlobal(p.toPoint())), QPoint(), QPoint(0, t.at(2).toInt()),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(w, &e);
            } else {
                // A missing or unknown third word means the left button. A move ignores this word
                // and reports the buttons held instead.
                const Qt::MouseButton b = t.value(2) == QLatin1String("R") ? Qt::RightButton : Qt::LeftButton;
                if (what == QLatin1String("press")) {
                    // The button is recorded before the event is sent, so the press already lists
                    // it among the held buttons.
                    held = b;
                    mouse(QEvent::MouseButtonPress, p, b, held);
                } else if (what == QLatin1String("move")) {
                    mouse(QEvent::MouseMove, p, Qt::NoButton, held);
                } else if (what == QLatin1String("release")) {
                    // Cleared before sending, so the release reports no button still held.
                    held = Qt::NoButton;
                    mouse(QEvent::MouseButtonRelease, p, b, held);
                } else if (what == QLatin1String("dbl")) {
                    // A double click is sent on its own, without a press and release around it,
                    // and the held buttons stay as they were.
                    mouse(QEvent::MouseButtonDblClick, p, b, b);
                }
            }
            w->repaint();
        }
    }

private:
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The global position is the local one mapped through the widget, rounded to whole pixels.
        QMouseEvent e(type, p, QPointF(w->mapToGlobal(p.toPoint())), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    Canvas* w;
    // The buttons held between a press and its release; each move reports them.
    Qt::MouseButtons held = Qt::NoButton;
};

QString inset_text(const ZoomInset& inset)
{
    const QRect& b = inset.base;
    return QStringLiteral("%1,%2,%3,%4@%5")
        .arg(b.x())
        .arg(b.y())
        .arg(b.width())
        .arg(b.height())
        .arg(QString::number(inset.zoom, 'f', 3));
}

// Makes one line per emission of the spied signal: the first argument as text, then the next three
// as integers, as in zoom_in 400,180,2.
QStringList clic_texts(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << QStringLiteral("%1 %2,%3,%4")
                   .arg(args.at(0).toString())
                   .arg(args.at(1).toInt())
                   .arg(args.at(2).toInt())
                   .arg(args.at(3).toInt());
    return out;
}

QImage grab(Canvas& canvas)
{
    // Converted so that every grab is read in the same pixel format.
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestCanvasInput : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test slot.
    void initTestCase() { zrtest::isolate_home(); }

    void gestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("level");
        QTest::addColumn<QRect>("window");       // frame pixels
        QTest::addColumn<QStringList>("insets"); // base x,y,w,h@zoom
        QTest::addColumn<QStringList>("clics");  // send_clic_event, in order

        // An empty QRect, the zoom window expected while no zoom is active.
        const QRect none;
        // Widget point (320, 240) is frame point (640, 360). The zoom 2 window keeps the widget's
        // 4:3 shape, 480 by 360, and is centred there: x = 640 - 240 = 400 and y = 360 - 180 =
        // 180.
        QTest::newRow("wheel in over the centre") << "wheel 320,240 +120" << 2 << QRect(400, 180, 480, 360)
                                                  << QStringList() << QStringList{"zoom_in 400,180,2"};
        // The cursor keeps its place in the shown picture. Widget (160, 120) lies a quarter across
        // and a sixth down the 640 by 360 picture, at frame (320, 120), so the window starts at
        // 320 - 480/4 = 200 and 120 - 360/6 = 60. Zoomed, the same point is frame (320, 150), a
        // quarter of the way into the window each way, which gives 320 - 60 = 260 and 150 - 45 =
        // 105 at zoom 4.
        QTest::newRow("wheel in twice keeps the pixel under the cursor")
            << "wheel 160,120 +120; wheel 160,120 +120" << 4 << QRect(260, 105, 240, 180) << QStringList()
            << QStringList{"zoom_in 200,60,2", "zoom_in 260,105,4"};
        // At level 8 the window is 120 by 90 around (640, 360). A fourth wheel step still emits
        // zoom_in with the same window.
        QTest::newRow("wheel in stops at 8")
            << "wheel 320,240 +120; wheel 320,240 +120; wheel 320,240 +120; wheel 320,240 +120" << 8
            << QRect(580, 315, 120, 90) << QStringList()
            << QStringList{"zoom_in 400,180,2", "zoom_in 520,270,4", "zoom_in 580,315,8",
                           "zoom_in 580,315,8"};
        // Each step out goes back to the window of the level above. Leaving level 2 emits zoom_out
        // 0,0,1.
        QTest::newRow("wheel out from 8 goes 4, 2, off")
            << "wheel 320,240 +120; wheel 320,240 +120; wheel 320,240 +120; wheel 320,240 -120; "
               "wheel 320,240 -120; wheel 320,240 -120"
            << 0 << none << QStringList()
            << QStringList{"zoom_in 400,180,2", "zoom_in 520,270,4", "zoom_in 580,315,8",
                           "zoom_in 520,270,4", "zoom_in 400,180,2", "zoom_out 0,0,1"};
        QTest::newRow("a wheel without vertical turn is passed on")
            << "wheel 320,240 0" << 0 << none << QStringList() << QStringList();
        // Widget (40, 80) is frame (80, 40). A window centred there would start at (-160, -140),
        // so it is shifted to (0, 0).
        QTest::newRow("a click zooms onto the clicked pixel, kept inside the frame")
            << "press 40,80; release 40,80" << 2 << QRect(0, 0, 480, 360) << QStringList()
            << QStringList{"zoom_in 0,0,2"};
        // The first click, at frame (1200, 680), is shifted back to (800, 360). The second click,
        // at widget (600, 440), is frame (1250, 690), and centring on it gives (1010, 510). There
        // the window is cut to 270 by 210 by the frame's edges instead of being shifted.
        QTest::newRow("a second click re-centres, cut at the frame's edge")
            << "press 600,400; release 600,400; press 600,440; release 600,440" << 2
            << QRect(1010, 510, 270, 210) << QStringList()
            << QStringList{"zoom_in 800,360,2", "zoom_in 1010,510,2"};
        // The window centres on the press point; the release point would have given (410, 190).
        QTest::newRow("5 pixels of drag is still a click")
            << "press 320,240; move 325,245; release 325,245" << 2 << QRect(400, 180, 480, 360)
            << QStringList() << QStringList{"zoom_in 400,180,2"};
        // The window moves against the mouse. Moving 20 pixels left brings x from 400 to 420, and
        // the further move to (280, 230) brings the window to (440, 187).
        QTest::newRow("a drag pans the zoomed picture against the mouse")
            << "wheel 320,240 +120; press 320,240; move 300,240; move 280,230; release 280,230" << 2
            << QRect(440, 187, 480, 360) << QStringList()
            << QStringList{"zoom_in 400,180,2", "zoom_pan 420,180,2", "zoom_pan 440,187,2"};
        // The drag would carry the window far past the frame. It stops at (800, 360), the last
        // place where 480 by 360 still fits inside 1280 by 720.
        QTest::newRow("a pan stops at the frame's edge")
            << "wheel 320,240 +120; press 630,470; move 10,10; release 10,10" << 2
            << QRect(800, 360, 480, 360) << QStringList()
            << QStringList{"zoom_in 400,180,2", "zoom_pan 800,360,2"};
        QTest::newRow("a right press ends the zoom")
            << "wheel 320,240 +120; press 320,240 R; release 320,240 R" << 0 << none << QStringList()
            << QStringList{"zoom_in 400,180,2", "zoom_out 0,0,1"};
        // Widget y 20 and 30 lie in the top bar (rows 0 to 59), and y 460 lies in the bottom bar
        // (rows 420 to 479).
        QTest::newRow("the letterbox bars take no wheel and no click")
            << "wheel 320,20 +120; press 320,30; release 320,30; wheel 320,460 +120" << 0 << none
            << QStringList() << QStringList();
        // The 6-pixel move starts the selection. From widget (100, 100) to (200, 180) it covers
        // frame (200, 80) to (400, 240) inclusive, hence 201 by 161.
        QTest::newRow("a drag draws an inset at zoom 1.5")
            << "press 100,100; move 106,100; move 200,180; release 200,180" << 0 << none
            << QStringList{"200,80,201,161@1.500"} << QStringList();
        QTest::newRow("a drag whose moves arrive merged into one selects from the press")
            << "press 100,100; move 200,180; release 200,180" << 0 << none
            << QStringList{"200,80,201,161@1.500"} << QStringList();
        // A selection of 12 by 5 widget pixels leaves no inset.
        QTest::newRow("a selection under 10 pixels makes none")
            << "press 100,100; move 106,100; move 112,105; release 112,105" << 0 << none << QStringList()
            << QStringList();
        // The release falls past the picture's bottom right corner, so the base starts at frame
        // (1200, 680) and is limited to 79 by 39.
        QTest::newRow("a selection ends at the picture's edge")
            << "press 600,400; move 607,400; move 700,470; release 700,470" << 0 << none
            << QStringList{"1200,680,79,39@1.500"} << QStringList();
        QTest::newRow("with an inset a click no longer zooms")
            << "press 100,100; move 106,100; move 200,180; release 200,180; press 500,300; release 500,300"
            << 0 << none << QStringList{"200,80,201,161@1.500"} << QStringList();
        // The second drag covers widget (150, 150) to (230, 200). It overlaps the first inset and
        // replaces it with base 300,180,161,101. The third drag lies apart and adds an inset of
        // its own.
        QTest::newRow("an overlapping selection replaces the inset, a distant one joins")
            << "press 100,100; move 106,100; move 200,180; release 200,180; "
               "press 230,200; move 224,200; move 150,150; release 150,150; "
               "press 400,300; move 406,300; move 500,380; release 500,380"
            << 0 << none << QStringList{"300,180,161,101@1.500", "800,480,201,161@1.500"} << QStringList();
        // +120 then +240 make three notches: 1.5 times 1.15 cubed is 2.281.
        QTest::newRow("the wheel magnifies an inset 1.15 times a notch")
            << "press 100,100; move 106,100; move 200,180; release 200,180; wheel 150,140 +120; "
               "wheel 150,140 +240"
            << 0 << none << QStringList{"200,80,201,161@2.281"} << QStringList();
        // +4800 is 40 notches, capped at 12. +2400 stays at 12. -9600, 80 notches down, stops at
        // 1.
        QTest::newRow("an inset's magnification stops at 12 and at 1")
            << "press 100,100; move 106,100; move 200,180; release 200,180; wheel 150,140 +4800; "
               "wheel 150,140 +2400; wheel 150,140 -9600"
            << 0 << none << QStringList{"200,80,201,161@1.000"} << QStringList();
        // Each right press over the inset emits zoom_out 0,0,1, even though the view is not
        // zoomed.
        QTest::newRow("a right press resets an inset to 1, a second removes it")
            << "press 100,100; move 106,100; move 200,180; release 200,180; press 150,140 R; "
               "release 150,140 R; press 150,140 R; release 150,140 R"
            << 0 << none << QStringList() << QStringList{"zoom_out 0,0,1", "zoom_out 0,0,1"};
        QTest::newRow("a right double click removes an inset")
            << "press 100,100; move 106,100; move 200,180; release 200,180; dbl 150,140 R" << 0 << none
            << QStringList() << QStringList{"double_clic 150,140,1"};
        // +480 is four notches, 1.5 times 1.15 to the fourth power, which is 2.624. The drag
        // changes neither the base nor the zoom, and the view stays unzoomed.
        QTest::newRow("a drag inside an inset moves its window, not the view")
            << "press 100,100; move 106,100; move 200,180; release 200,180; wheel 150,140 +480; "
               "press 150,140; move 160,140; move 180,150; release 180,150"
            << 0 << none << QStringList{"200,80,201,161@2.624"} << QStringList();
        // Widget (260, 200) is frame (520, 280), 0.406 of the way across and 0.389 down the
        // picture. The window therefore starts at 520 - 195 = 325 and 280 - 140 = 140.
        QTest::newRow("an inset drawn unzoomed stays on its part of the frame when the view zooms")
            << "press 100,100; move 106,100; move 200,180; release 200,180; wheel 260,200 +120" << 2
            << QRect(325, 140, 480, 360) << QStringList{"200,80,201,161@1.500"}
            << QStringList{"zoom_in 325,140,2"};
        // Unzoomed, a double click emits double_clic with the widget point and 0.
        QTest::newRow("in the player a double click only reports itself")
            << "dbl 320,240" << 0 << none << QStringList() << QStringList{"double_clic 320,240,0"};
    }

    void gestures()
    {
        QFETCH(QString, script);
        QFETCH(int, level);
        QFETCH(QRect, window);
        QFETCH(QStringList, insets);
        auto canvas = player_canvas();
        QVERIFY(canvas);
        // The spy is connected before the script runs, so every emission the script causes is
        // recorded.
        QSignalSpy clics(canvas.get(), &Canvas::send_clic_event);
        Player(canvas.get()).run(script);

        QCOMPARE(canvas->get_zoom_level(), level);
        QCOMPARE(canvas->get_zoom_rect(), window);
        QStringList got;
        for (const ZoomInset& inset : canvas->get_zoom_insets())
            got << inset_text(inset);
        QCOMPARE(got, insets);
        QTEST(clic_texts(clics), "clics");

        // The grab shows the frame through the window the table gives: zoomed, the
        // window fills the widget; unzoomed, the picture sits between its bars.
        const QImage shot = grab(*canvas);
        // Unzoomed, the picture fills 640 by 360 below the 60-pixel top bar.
        const QRect target = level > 0 ? QRect(QPoint(0, 0), kWidget) : QRect(0, 60, 640, 360);
        const QRectF source = level > 0 ? QRectF(window) : QRectF(0, 0, kFrameWidth, kFrameHeight);
        // Samples a 7 by 7 grid at eighths of the target, leaving out its edges.
        for (int gy = 1; gy < 8; ++gy) {
            for (int gx = 1; gx < 8; ++gx) {
                const QPoint p(target.x() + target.width() * gx / 8, target.y() + target.height() * gy / 8);
                bool over_inset = false;
                for (const ZoomInset& inset : canvas->get_zoom_insets())
                    over_inset = over_inset || inset.display.adjusted(-3, -3, 3, 3).contains(p);
                if (over_inset)
                    continue;
                // Maps the pixel's centre linearly from target to source. Unzoomed, (320, 240)
                // expects frame (641, 361); with window 400,180,480,360 it expects (640.375,
                // 360.375).
                const QPointF expected(
                    source.x() + (p.x() - target.x() + 0.5) * source.width() / target.width(),
                    source.y() + (p.y() - target.y() + 0.5) * source.height() / target.height());
                const QPointF shown = decoded_point(shot.pixelColor(p));
                QVERIFY2(qAbs(shown.x() - expected.x()) < 8 && qAbs(shown.y() - expected.y()) < 6,
                         qPrintable(QStringLiteral("at %1,%2 shows %3,%4 instead of %5,%6")
                                        .arg(p.x())
                                        .arg(p.y())
                                        .arg(shown.x())
                                        .arg(shown.y())
                                        .arg(expected.x())
                                        .arg(expected.y())));
            }
        }
        // Widget (320, 30) lies in the top bar, which must be black.
        if (level == 0)
            QCOMPARE(shot.pixelColor(320, 30), QColor(Qt::black));
    }

    // An inset is framed in yellow where it was drawn and shows its part of the frame
    // magnified about its centre; moved by a drag, it shows another part.
    void insetShowsItsPartMagnified()
    {
        auto canvas = player_canvas();
        QVERIFY(canvas);
        Player player(canvas.get());
        player.run("press 100,100; move 106,100; move 200,180; release 200,180");
        QCOMPARE(canvas->get_zoom_insets().size(), 1);
        const ZoomInset inset = canvas->get_zoom_insets().first();
        const QRect d = inset.display;
        // The display spans widget (100, 100) to (200, 180), inclusive.
        QCOMPARE(d, QRect(100, 100, 101, 81));
        QImage shot = grab(*canvas);
        // The midpoints of the display's top and left edges carry the yellow frame.
        QCOMPARE(shot.pixelColor(d.left() + d.width() / 2, d.top()), QColor(Qt::yellow));
        QCOMPARE(shot.pixelColor(d.left(), d.top() + d.height() / 2), QColor(Qt::yellow));
        // The centre shows the base's centre; the left edge shows a third of the base
        // in from its side (1.5 times), not the base's side itself.
        const QPointF centre = decoded_point(shot.pixelColor(d.center()));
        QVERIFY(qAbs(centre.x() - inset.centre.x()) < 8 && qAbs(centre.y() - inset.centre.y()) < 6);
        // Three pixels in, past the border.
        const QPointF left = decoded_point(shot.pixelColor(d.left() + 3, d.center().y()));
        // The base's 201 columns, shown at 1.5, leave 134 visible columns, so the left edge shows
        // the column 67 to the left of the centre.
        const double magnified_left = inset.centre.x() - inset.base.width() / 1.5 / 2;
        QVERIFY2(qAbs(left.x() - magnified_left) < 10, qPrintable(QString::number(left.x())));

        // Magnified further by the wheel, the picture keeps the sharpness it needs.
        player.run("wheel 150,140 +480");
        // Four notches give zoom 2.624, as in the table, and the canvas reports 3.
        QCOMPARE(canvas->required_magnification(), 3);
        // Dragged to the right, the window moves left over the frame.
        player.run("press 150,140; move 160,140; move 190,140; release 190,140");
        shot = grab(*canvas);
        const QPointF moved = decoded_point(shot.pixelColor(d.center()));
        // After the 40-pixel drag, the centre shows a point more than 20 frame pixels further
        // left.
        QVERIFY2(moved.x() < centre.x() - 20, qPrintable(QString::number(moved.x())));
        QVERIFY(canvas->get_zoom_insets().first().centre.x() < inset.centre.x());
    }

    // Zoom and insets are kept in frame pixels: a new picture shows through the same
    // window, and so does the first picture of another recording of the same size.
    void zoomFollowsNewFramesAndRecordings()
    {
        auto canvas = player_canvas();
        QVERIFY(canvas);
        Player(canvas.get())
            .run("press 100,100; move 106,100; move 200,180; release 200,180; "
                 "wheel 260,200 +120");
        const QRect window = canvas->get_zoom_rect();
        QCOMPARE(window, QRect(325, 140, 480, 360));
        // A second picture with blue mark 200, handed under id 2.
        hand_picture(*canvas, 200, 2);
        // Widget (600, 20) lies inside the zoom window, which fills the widget, so the new mark
        // shows there.
        QCOMPARE(grab(*canvas).pixelColor(600, 20).blue(), 200);

        // What the controller does when it opens another recording.
        canvas->set_ending();
        canvas->setStream_start(true);
        canvas->repaint();
        // The first picture after the restart, with mark 120 and id 1 again.
        hand_picture(*canvas, 120, 1);
        // The zoom window and the inset both survive set_ending and the new start.
        QCOMPARE(canvas->get_zoom_rect(), window);
        QCOMPARE(canvas->get_zoom_insets().size(), 1);
        const QImage shot = grab(*canvas);
        QCOMPARE(shot.pixelColor(600, 20).blue(), 120);
        const QPointF shown = decoded_point(shot.pixelColor(600, 20));
        // Widget x 600 seen through the window is 325 + 600.5 times 480 / 640, about 775.4.
        QVERIFY(qAbs(shown.x() - (325 + 600.5 * 480 / 640)) < 8);
    }

    // Before the first picture and over the error screen the mouse does nothing (a
    // double click still reports itself before the first picture).
    void gatesBeforeFirstFrameAndOverErrors()
    {
        auto canvas = player_canvas();
        QVERIFY(canvas);
        QSignalSpy clics(canvas.get(), &Canvas::send_clic_event);
        // The error screen goes over a canvas that already holds a picture.
        canvas->displayError(QString(), QStringLiteral("NO VIDEO"), true);
        Player(canvas.get())
            .run("wheel 320,240 +120; press 100,100; move 106,100; move 200,180; "
                 "release 200,180; dbl 320,240");
        QCOMPARE(canvas->get_zoom_level(), 0);
        QVERIFY(canvas->get_zoom_insets().isEmpty());
        QCOMPARE(clics.size(), 0);

        // Restarting the stream without handing over a picture puts the canvas back before its
        // first picture.
        canvas->setStream_start(true);
        canvas->repaint();
        Player(canvas.get()).run("wheel 320,240 +120; dbl 320,240");
        QCOMPARE(canvas->get_zoom_level(), 0);
        // The spy was connected before the error, so this single entry shows that the double click
        // over the error screen went unreported.
        QCOMPARE(clic_texts(clics), QStringList{"double_clic 320,240,0"});
    }

    // A host that lets the double click toggle fullscreen: in and out by double click,
    // out by Escape without touching the zoom; a double click within 500 ms is dropped;
    // a host that owns the window only hears that fullscreen should end.
    void fullscreen()
    {
        // A parent window gives the canvas a place to leave and return to.
        QWidget window;
        window.resize(800, 600);
        auto canvas = player_canvas(&window);
        QVERIFY(canvas);
        canvas->set_fullscreen_on_double_click(true);
        QSignalSpy entered(canvas.get(), &Canvas::entered_fullscreen);
        QSignalSpy exited(canvas.get(), &Canvas::exited_fullscreen);
        QSignalSpy hidden(canvas.get(), &Canvas::display_hidden);

        Player player(canvas.get());
        // The zoom is set first so that entering fullscreen can be seen to reset it.
        player.run("wheel 320,240 +120; dbl 320,240");
        QCOMPARE(entered.size(), 1);
        QVERIFY(canvas->get_fullscreen());
        // In fullscreen the canvas is a top-level window of its own.
        QVERIFY(canvas->isWindow());
        QCOMPARE(canvas->get_zoom_level(), 0); // entering resets the zoom
        player.run("dbl 320,240");             // within 500 ms: dropped
        QVERIFY(canvas->get_fullscreen());

        hand_picture(*canvas, 40);
        player.run("wheel 320,240 +120");
        const int zoomed = canvas->get_zoom_level();
        QVERIFY(zoomed > 0);
        player.run("key esc");
        QCOMPARE(exited.size(), 1);
        QVERIFY(!canvas->get_fullscreen());
        QVERIFY(!canvas->isWindow());
        QCOMPARE(canvas->parentWidget(), &window);
        QCOMPARE(canvas->get_zoom_level(), zoomed); // Escape keeps the zoom
        QCOMPARE(hidden.size(), 0);                 // leaving the layout and back is no hide of the display

        // Waits past the 500 ms in which a double click is dropped.
        QTest::qWait(600);
        canvas->set_fullscreen_by_host(true);
        player.run("dbl 320,240");
        QCOMPARE(entered.size(), 2);
        QTest::qWait(600);
        // With the host owning the window, this double click emits exited_fullscreen but leaves
        // the canvas in fullscreen.
        player.run("dbl 320,240");
        QCOMPARE(exited.size(), 2);
        QVERIFY(canvas->get_fullscreen()); // the host leaves it
        canvas->set_fullscreen_by_host(false);
        // Only after the host clears its flag does restore_from_fullscreen leave fullscreen, and
        // it emits no third exited signal.
        canvas->restore_from_fullscreen();
        QVERIFY(!canvas->get_fullscreen());
        QCOMPARE(exited.size(), 2);
    }
};

// Creates the application and runs the test slots, with initTestCase first.
QTEST_MAIN(TestCanvasInput)
#include "tst_canvasinput.moc"
