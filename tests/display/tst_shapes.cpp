// Shapes over the picture: the reader of the shapes text (zones placed in the box the
// picture occupies, anything malformed or oversized refused), their hit test, and the
// canvas's hover, highlight and click that reports a zone's value.

#include "canvas.h"
#include "shapeslayer.h"
#include "shapesoverlay.h"
#include "testsupport.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A polygon at the top left, a rectangle at the bottom right, an ellipse in the middle
// that overlaps the rectangle, and a rectangle at the top right without a value.
const char* const kShapes = R"([
  {"type": "polygon", "points": [[0.1, 0.1], [0.5, 0.1], [0.1, 0.5]], "value": 12},
  {"type": "rect", "x": 0.6, "y": 0.6, "w": 0.3, "h": 0.3, "value": 7},
  {"type": "ellipse", "cx": 0.6, "cy": 0.6, "rx": 0.1, "ry": 0.1, "value": 3},
  {"type": "rect", "x": 0.7, "y": 0.1, "w": 0.2, "h": 0.2}
])";

// The box of a 640 x 360 picture shown in a 640 x 480 widget.
const QRect kBox(0, 60, 640, 360);

// Turns fractions of kBox into widget points. For example, at(0.85, 0.85) is (544, 60 + 306) =
// (544, 366).
QPointF at(double fx, double fy)
{
    return QPointF(kBox.x() + fx * kBox.width(), kBox.y() + fy * kBox.height());
}

// Gives the canvas a 1280 x 720 frame of 4-byte pixels, every byte 0x40, so each channel is equal
// and no outline colour can come from the picture.
void hand_grey_picture(Canvas& canvas)
{
    const int w = 1280, h = 720, linesize = w * 4;
    AVBufferRef* buf = av_buffer_alloc(size_t(linesize) * h);
    memset(buf->data, 0x40, size_t(linesize) * h);
    // held is a second reference to the same data, passed along with the frame. The test's own
    // reference is dropped with av_buffer_unref once the frame is shown.
    AVBufferRef* held = av_buffer_ref(buf);
    canvas.displayFrame(buf->data, linesize, w, h, QStringLiteral("2024-05-01 10:00:00.000"), QString(),
                        false, 1, 25.0, true, held);
    canvas.onReleaseDisplayBuf(held);
    av_buffer_unref(&buf);
    canvas.repaint();
}

// Settings are applied and the window is shown before the stream is started and the grey frame
// arrives. Returns nullptr if the window is never exposed, which each test checks with QVERIFY.
std::unique_ptr<Canvas> showing_canvas()
{
    auto canvas = std::make_unique<Canvas>();
    canvas->setStream_start(false);
    canvas->set_player_mode();
    // With the aspect kept, a 1280 x 720 frame in a 640 x 480 widget fills 640 x 360, with 60
    // pixels above and below. That is kBox.
    canvas->set_keep_aspect_ratio(true);
    canvas->set_digital_zoom_enabled(true);
    canvas->set_fullscreen_on_double_click(false);
    canvas->resize(640, 480);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    canvas->setStream_start(true);
    canvas->repaint();
    hand_grey_picture(*canvas);
    return canvas;
}

// The event is sent synchronously and followed by a repaint, so the hover state and any grab taken
// next already reflect it.
void mouse(Canvas* w, QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, p, QPointF(w->mapToGlobal(p.toPoint())), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    w->repaint();
}

// The release carries no buttons, since none is held after it.
void click(Canvas* w, QPointF p)
{
    mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// set_shapes takes the shapes text as Base64, so the tests encode kShapes first.
QString base64(const QByteArray& text)
{
    return QString::fromLatin1(text.toBase64());
}

} // namespace

class TestShapes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void placed_in_the_box()
    {
        Shapes_Overlay parser;
        // The box (10, 20, 200, 100) turns the polygon's (0.1, 0.1) into (10 + 20, 20 + 10) = (30,
        // 30). The first rectangle becomes (130, 80) with a size of 60 x 30, and the ellipse radii
        // become 0.1 * 200 = 20 and 0.1 * 100 = 10.
        const QList<Shape*> shapes = parser.parse(QString::fromUtf8(kShapes), 10, 20, 200, 100);
        QVERIFY2(parser.error().isEmpty(), qPrintable(parser.error()));
        QCOMPARE(shapes.size(), 4);
        QCOMPARE(shapes[0]->type(), QStringLiteral("polygon"));
        QCOMPARE(static_cast<ZRPolygon*>(shapes[0])->polygon,
                 QPolygonF({QPointF(30, 30), QPointF(110, 30), QPointF(30, 70)}));
        QCOMPARE(static_cast<ZRRect*>(shapes[1])->rect, QRectF(130, 80, 60, 30));
        const auto* e = static_cast<ZREllipse*>(shapes[2]);
        QCOMPARE(e->centre, QPoint(130, 80));
        QCOMPARE(e->radius_x, 20);
        QCOMPARE(e->radius_y, 10);
        QCOMPARE(shapes[2]->value(), 3);
        // A shape without "value" reports -1.
        QCOMPARE(shapes[3]->value(), -1);
        // parse hands back heap objects that the caller must delete.
        qDeleteAll(shapes);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QStringLiteral("[{\"type\": \"rect\",");
        QTest::newRow("not a list") << QStringLiteral("{\"type\": \"rect\"}");
        QTest::newRow("unknown type") << QStringLiteral("[{\"type\": \"star\"}]");
        QTest::newRow("polygon of two points")
            << QStringLiteral("[{\"type\": \"polygon\", \"points\": [[0, 0], [1, 1]]}]");
        QTest::newRow("point of three numbers")
            << QStringLiteral("[{\"type\": \"polygon\", \"points\": [[0, 0], [1, 1], [0, 1, 2]]}]");
        QTest::newRow("point as text")
            << QStringLiteral("[{\"type\": \"polygon\", \"points\": [[0, 0], [1, 1], [\"a\", 1]]}]");
        QTest::newRow("fraction far outside")
            << QStringLiteral("[{\"type\": \"rect\", \"x\": 1e300, \"y\": 0, \"w\": 1, \"h\": 1}]");
        QTest::newRow("negative size")
            << QStringLiteral("[{\"type\": \"rect\", \"x\": 0, \"y\": 0, \"w\": -0.5, \"h\": 1}]");
        QTest::newRow("missing radius")
            << QStringLiteral("[{\"type\": \"ellipse\", \"cx\": 0, \"cy\": 0, \"rx\": 1}]");
        QTest::newRow("value not an integer") << QStringLiteral(
            "[{\"type\": \"rect\", \"x\": 0, \"y\": 0, \"w\": 1, \"h\": 1, \"value\": 1.5}]");
        QTest::newRow("value beyond an int") << QStringLiteral(
            "[{\"type\": \"rect\", \"x\": 0, \"y\": 0, \"w\": 1, \"h\": 1, \"value\": 1e12}]");
        QJsonArray points;
        // kMaxPoints + 1 points: one over the limit.
        for (int i = 0; i <= Shapes_Overlay::kMaxPoints; ++i)
            points.append(QJsonArray{0.5, 0.5});
        QTest::newRow("too many points") << QString::fromUtf8(
            QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("polygon")},
                                                 {QStringLiteral("points"), points}}})
                .toJson());
        QJsonArray many;
        // kMaxShapes + 1 rectangles, each valid on its own.
        for (int i = 0; i <= Shapes_Overlay::kMaxShapes; ++i)
            many.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("rect")},
                                    {QStringLiteral("x"), 0},
                                    {QStringLiteral("y"), 0},
                                    {QStringLiteral("w"), 1},
                                    {QStringLiteral("h"), 1}});
        QTest::newRow("too many shapes") << QString::fromUtf8(QJsonDocument(many).toJson());
        // The brackets and kMaxTextLength spaces make a text two characters over the limit that
        // would otherwise be an empty list.
        QTest::newRow("text too long")
            << QStringLiteral("[%1]").arg(QString(Shapes_Overlay::kMaxTextLength, QLatin1Char(' ')));
    }

    // A refusal leaves no shapes at all, even when some shapes before the fault were well formed,
    // and always sets an error.
    void refused()
    {
        QFETCH(QString, text);
        Shapes_Overlay parser;
        const QList<Shape*> shapes = parser.parse(text, 0, 0, 640, 360);
        QVERIFY(shapes.isEmpty());
        QVERIFY(!parser.error().isEmpty());
    }

    void hit_test_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        QTest::newRow("inside the polygon") << at(0.2, 0.2) << 0 << 12;
        // The polygon's slanted side runs where x + y = 0.6. Here x + y = 0.8, so the point is
        // outside.
        QTest::newRow("beyond its slanted side") << at(0.4, 0.4) << -1 << -1;
        QTest::newRow("rectangle alone") << at(0.85, 0.85) << 1 << 7;
        // (0.65, 0.65) lies inside the rectangle and, 0.05 from the centre on each axis, inside
        // the ellipse. The later shape, index 2, wins.
        QTest::newRow("ellipse over the rectangle") << at(0.65, 0.65) << 2 << 3;
        QTest::newRow("rectangle without a value") << at(0.8, 0.2) << 3 << -1;
        QTest::newRow("nothing") << at(0.3, 0.8) << -1 << -1;
    }

    void hit_test()
    {
        QFETCH(QPointF, point);
        QFETCH(int, index);
        QFETCH(int, value);
        ShapesLayer layer;
        QString error;
        layer.build(QString::fromUtf8(kShapes), kBox, &error);
        QCOMPARE(layer.count(), 4);
        QCOMPARE(layer.shape_at(point), index);
        // value_of(-1) is also -1, so a miss reports no value.
        QCOMPARE(layer.value_of(layer.shape_at(point)), value);
    }

    void hover_highlights_and_click_reports_the_value()
    {
        auto canvas = showing_canvas();
        QVERIFY(canvas);
        canvas->set_camera_id(QStringLiteral("42"));
        canvas->set_ptz_mode(true);
        // Both modes are switched on so that the check after set_shapes shows that setting shapes
        // turns them off again.
        canvas->set_dewarp_mode(true);
        canvas->set_shapes(base64(kShapes));
        QVERIFY(!canvas->get_ptz_mode());
        QVERIFY(!canvas->get_dewarp_mode());
        QVERIFY(canvas->hasMouseTracking());
        canvas->repaint();
        QCOMPARE(canvas->get_shape_count(), 4);
        // The outlines are drawn in their blue over the grey picture.
        const QImage shown = canvas->grab().toImage();
        // y = 0.9 is the rectangle's bottom edge, at widget y 384. On the grey picture, blue
        // exceeding red by more than 40 can only come from the outline.
        const QColor edge = shown.pixelColor(at(0.85, 0.9).toPoint());
        QVERIFY2(edge.blue() > edge.red() + 40, qPrintable(edge.name()));

        QSignalSpy ids(canvas.get(), &Canvas::change_camera_id);
        mouse(canvas.get(), QEvent::MouseMove, at(0.85, 0.85), Qt::NoButton, Qt::NoButton);
        QCOMPARE(canvas->get_hovered_shape(), 1);
        QCOMPARE(canvas->cursor().shape(), Qt::PointingHandCursor);
        // (0.8, 0.8) is inside the rectangle, away from its outline. A blue tint there shows the
        // hovered zone is filled.
        const QColor filled = canvas->grab().toImage().pixelColor(at(0.8, 0.8).toPoint());
        QVERIFY2(filled.blue() > filled.red() + 40, qPrintable(filled.name()));

        click(canvas.get(), at(0.85, 0.85));
        QCOMPARE(ids.size(), 1);
        // The signal carries the camera id as a number and then the zone's value, 7 for the
        // rectangle.
        QCOMPARE(ids.at(0).at(0).toInt(), 42);
        QCOMPARE(ids.at(0).at(1).toInt(), 7);
        // Digital zoom is enabled by showing_canvas, yet the click on a zone leaves the zoom level
        // at 0.
        QCOMPARE(canvas->get_zoom_level(), 0); // a click on a zone does not zoom

        click(canvas.get(), at(0.8, 0.2)); // a zone without a value reports nothing
        click(canvas.get(), at(0.3, 0.8)); // nor does the picture around the zones
        QCOMPARE(ids.size(), 1);

        mouse(canvas.get(), QEvent::MouseMove, at(0.3, 0.8), Qt::NoButton, Qt::NoButton);
        QCOMPARE(canvas->get_hovered_shape(), -1);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    }

    void resize_rebuilds_for_the_new_box()
    {
        auto canvas = showing_canvas();
        QVERIFY(canvas);
        canvas->set_shapes(base64(kShapes));
        canvas->repaint();
        // The rectangle (0.6, 0.6, 0.3, 0.3) in the box (0, 60, 640, 360) gives x = 384, y = 60 +
        // 216 = 276, and a size of 192 x 108.
        QCOMPARE(canvas->shape_path(1).boundingRect(), QRectF(384, 276, 192, 108));
        canvas->resize(320, 480); // the picture now fits as 320 x 180 at (0, 150)
        // Lets the event loop deliver the resize before the paths are checked.
        QTest::qWait(300);
        canvas->repaint();
        // In the new box (0, 150, 320, 180): x = 192, y = 150 + 108 = 258, and a size of 96 x 54.
        QCOMPARE(canvas->shape_path(1).boundingRect(), QRectF(192, 258, 96, 54));
    }

    void emptied_or_refused_texts_leave_no_shapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not Base64") << QStringLiteral("[{not base64}]");
        QTest::newRow("Base64 of no JSON") << base64("not json");
        QTest::newRow("too long to decode")
            << QString((Shapes_Overlay::kMaxTextLength / 3 + 2) * 4, QLatin1Char('A'));
    }

    // Starts from valid shapes with a zone hovered. Each text must then empty the shapes, reset
    // the hover, and silence clicks on the old zone.
    void emptied_or_refused_texts_leave_no_shapes()
    {
        QFETCH(QString, text);
        auto canvas = showing_canvas();
        QVERIFY(canvas);
        canvas->set_shapes(base64(kShapes));
        canvas->repaint();
        mouse(canvas.get(), QEvent::MouseMove, at(0.85, 0.85), Qt::NoButton, Qt::NoButton);
        QCOMPARE(canvas->get_hovered_shape(), 1);
        QSignalSpy ids(canvas.get(), &Canvas::change_camera_id);

        canvas->set_shapes(text);
        canvas->repaint();
        QCOMPARE(canvas->get_shape_count(), 0);
        QCOMPARE(canvas->get_hovered_shape(), -1);
        click(canvas.get(), at(0.85, 0.85));
        QCOMPARE(ids.size(), 0);
    }
};

QTEST_MAIN(TestShapes)
#include "tst_shapes.moc"
