// The fisheye dewarp: a generated fisheye picture whose every pixel names its own place
// is resampled at known pan, tilt and field of view, and the view's pixels are checked
// against the circle's geometry; then the gestures that aim and move the virtual camera,
// alone and on a canvas.

#include "canvas.h"
#include "fisheyedewarp.h"
#include "new_display_thread.h"
#include "testsupport.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// BGRA; blue and green hold the low bits of x and y, red their high bits, alpha is opaque.
std::vector<uint8_t> placed_picture(int w, int h)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            px[0] = uint8_t(x & 0xFF);
            px[1] = uint8_t(y & 0xFF);
            px[2] = uint8_t(((x >> 8) & 0xF) | ((y >> 8) << 4));
            px[3] = 0xFF;
        }
    return p;
}

// The fisheye point a view pixel shows; (-1, -1) where the view shows nothing.
QPoint source_of(const QImage& view, int x, int y)
{
    const QRgb c = reinterpret_cast<const QRgb*>(view.constScanLine(y))[x];
    if (qAlpha(c) != 0xFF)
        return QPoint(-1, -1);
    return QPoint(qBlue(c) | ((qRed(c) & 0xF) << 8), qGreen(c) | ((qRed(c) >> 4) << 8));
}

// The rim of a w x h fisheye picture at an angle in degrees.
QPointF rim(int w, int h, double degrees)
{
    const double a = degrees * kPi / 180;
    return QPointF(w / 2 + std::cos(a) * (w / 2), h / 2 + std::sin(a) * (h / 2));
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QImage dewarped(FisheyeDewarp& d, int w, int h, float pan, float tilt, float fov, int source_w, int source_h)
{
    d.setup(w, h);
    d.pan = pan;
    d.tilt = tilt;
    d.fov = fov;
    d.update_geometry();
    const std::vector<uint8_t> source = placed_picture(source_w, source_h);
    d.unwrap(source.data(), source_w * 4, source_w, source_h);
    return d.output_image();
}

} // namespace

class TestFisheyeDewarp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    // The first row runs along the rim across the field of view, centred on the pan.
    void first_row_follows_the_rim_data()
    {
        QTest::addColumn<float>("pan");
        QTest::addColumn<float>("fov");
        QTest::newRow("pan 40, fov 60") << 40.f << 60.f;
        QTest::newRow("pan 200, fov 90") << 200.f << 90.f;
        QTest::newRow("across 360 degrees") << 345.f << 40.f;
    }

    void first_row_follows_the_rim()
    {
        QFETCH(float, pan);
        QFETCH(float, fov);
        const int w = 640, h = 480;
        FisheyeDewarp d;
        const QImage view = dewarped(d, w, h, pan, 0.1f, fov, w, h);
        for (const int i : {0, w / 4, w / 2, 3 * w / 4, w - 1}) {
            const QPointF expected = rim(w, h, pan - fov / 2 + double(i) * fov / w);
            const QPoint got = source_of(view, i, 0);
            QVERIFY2(distance(got, expected) < 2.5,
                     qPrintable(QStringLiteral("column %1: (%2, %3) for (%4, %5)")
                                    .arg(i)
                                    .arg(got.x())
                                    .arg(got.y())
                                    .arg(expected.x())
                                    .arg(expected.y())));
        }
    }

    // Down the middle column the view looks from the rim toward the centre and past
    // it, along the pan's diameter, as deep as the chord of the field of view.
    void middle_column_runs_toward_the_centre()
    {
        const int w = 640, h = 480;
        const float pan = 40, fov = 60;
        FisheyeDewarp d;
        const QImage view = dewarped(d, w, h, pan, 0.1f, fov, w, h);
        const QPointF start = rim(w, h, pan);
        const QPointF back(std::cos((pan - 180) * kPi / 180), std::sin((pan - 180) * kPi / 180));
        const double chord = distance(rim(w, h, pan - fov), start);
        for (const int k : {h / 4, h / 2, h - 1}) {
            const QPointF got = source_of(view, w / 2, k);
            const QPointF along = got - start;
            const double depth = along.x() * back.x() + along.y() * back.y();
            const double aside = along.x() * back.y() - along.y() * back.x();
            QVERIFY2(qAbs(aside) < 2.5, qPrintable(QString::number(aside)));
            QVERIFY2(qAbs(depth - chord * k / h) < 3,
                     qPrintable(QStringLiteral("row %1 depth %2").arg(k).arg(depth)));
        }
    }

    void tilt_moves_the_view_inward()
    {
        const int w = 640, h = 480;
        FisheyeDewarp low, high;
        const QImage rim_view = dewarped(low, w, h, 40, 0.1f, 60, w, h);
        const QImage tilted = dewarped(high, w, h, 40, 80, 60, w, h);
        const QPointF centre(w / 2, h / 2);
        QVERIFY(high.tilt_offset > 10);
        QVERIFY(distance(source_of(tilted, w / 2, 0), centre) <
                distance(source_of(rim_view, w / 2, 0), centre) - high.tilt_offset / 2);
    }

    // A frame scaled smaller than the size the codec announced is read inside its own
    // bounds: rim points beyond it leave the view empty there.
    void smaller_picture_is_read_inside_its_bounds()
    {
        const int w = 640, h = 480, sw = 320, sh = 240;
        FisheyeDewarp d;
        const QImage view = dewarped(d, w, h, 0, 0.1f, 90, sw, sh); // the right-hand rim, x near 600
        int shown = 0;
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 7) {
                const QPoint p = source_of(view, x, y);
                if (p.x() < 0)
                    continue;
                ++shown;
                QVERIFY(p.x() < sw && p.y() < sh);
            }
        // The first column starts at the rim point (546, 70): inside the announced size,
        // outside the picture read.
        QVERIFY(source_of(view, 0, 0).x() < 0);
        QVERIFY(source_of(view, w / 2, 0).x() < 0);
        QVERIFY(shown > 0); // the deepest rows reach the small picture
    }

    void no_view_without_a_size()
    {
        FisheyeDewarp d;
        QVERIFY(!d.setup(0, 480).isEmpty());
        QVERIFY(!d.has_output());
        const std::vector<uint8_t> source = placed_picture(8, 8);
        d.update_geometry();
        d.unwrap(source.data(), 32, 8, 8); // nothing to write into, nothing written
        QVERIFY(d.output_image().isNull());
    }

    void aim_data()
    {
        QTest::addColumn<QPointF>("click");
        QTest::addColumn<bool>("entered");
        QTest::addColumn<double>("pan");
        QTest::newRow("below the centre") << QPointF(200, 300) << true << 90.0;
        QTest::newRow("left") << QPointF(100, 200) << true << 180.006;
        QTest::newRow("above") << QPointF(200, 100) << true << 270.012;
        QTest::newRow("right") << QPointF(300, 200) << true << 359.994;
        QTest::newRow("the centre") << QPointF(200, 200) << false << 0.0;
    }

    void aim()
    {
        QFETCH(QPointF, click);
        QFETCH(bool, entered);
        QFETCH(double, pan);
        FisheyeDewarp d;
        QCOMPARE(d.aim(QSizeF(400, 400), click), entered);
        QVERIFY2(qAbs(d.pan - pan) < 0.01, qPrintable(QString::number(d.pan)));
        if (entered) {
            QCOMPARE(d.fov, 70.f);
            QVERIFY(qAbs(d.tilt - (100 - 100 * 100 / (std::hypot(200, 200) * 0.5))) < 0.01);
        }
    }

    // Drags move against the mouse, finer the narrower the view; clicks step toward
    // the clicked side; the wheel narrows the view between 15 and 90 degrees.
    void gestures_data()
    {
        QTest::addColumn<float>("fov");
        QTest::addColumn<double>("drag_pan");
        QTest::addColumn<double>("step_pan");
        QTest::addColumn<double>("step_tilt");
        QTest::newRow("wide") << 70.f << -40.0 << 22.5 << 25.0;
        QTest::newRow("below 50") << 40.f << -20.0 << 11.25 << 12.5;
        QTest::newRow("below 30") << 20.f << -10.0 << 5.625 << 6.25;
    }

    void gestures()
    {
        QFETCH(float, fov);
        QFETCH(double, drag_pan);
        QFETCH(double, step_pan);
        QFETCH(double, step_tilt);
        FisheyeDewarp d;
        d.pan = 100;
        d.tilt = 50;
        d.fov = fov;
        d.last_pos = QPoint(100, 100);
        d.drag(QPoint(180, 100));
        QVERIFY(qAbs(d.pan - (100 + drag_pan)) < 0.001);
        QCOMPARE(d.tilt, 50.f);

        d.pan = 100;
        d.step(QSizeF(400, 400), QPointF(300, 300));
        QVERIFY2(qAbs(d.pan - (100 + step_pan)) < 0.001, qPrintable(QString::number(d.pan)));
        QVERIFY2(qAbs(d.tilt - (50 + step_tilt)) < 0.001, qPrintable(QString::number(d.tilt)));
    }

    void wheel_and_limits()
    {
        FisheyeDewarp d;
        d.fov = 25;
        d.wheel(true, 120, false);
        QCOMPARE(d.fov, 20.f);
        d.wheel(true, 120, false);
        d.wheel(true, 120, false);
        QCOMPARE(d.fov, 15.f);
        d.wheel(true, 120, true); // paused: every step widens
        QCOMPARE(d.fov, 20.f);
        d.wheel(false, 120, false);
        QCOMPARE(d.fov, 25.f);
        for (int i = 0; i < 20; ++i)
            d.wheel(true, -120, false);
        QCOMPARE(d.fov, 90.f);
        QCOMPARE(fisheye::normalise_pan(365), 5.f);
        QCOMPARE(fisheye::normalise_pan(-5), 355.f);
        QCOMPARE(fisheye::clamp_tilt(-3), 0.1f);
        QCOMPARE(fisheye::clamp_tilt(130), 100.f);
    }

    // On a canvas: a left click aims the camera, a drag pans it, the wheel narrows it, a
    // right click returns to the round picture; each frame in the view is resampled from
    // the display thread's last decoded frame and shown.
    void on_a_canvas()
    {
        const int w = 640, h = 480;
        Canvas canvas;
        canvas.setStream_start(false);
        canvas.set_player_mode();
        canvas.set_keep_aspect_ratio(false);
        canvas.resize(w, h);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.setStream_start(true);
        canvas.repaint();
        canvas.set_dewarp_mode(true);
        canvas.setup_scaler_dewrap(w, h);

        std::vector<uint8_t> picture = placed_picture(w, h);
        const auto hand = [&] {
            AVBufferRef* buf = av_buffer_alloc(picture.size());
            memcpy(buf->data, picture.data(), picture.size());
            AVBufferRef* held = av_buffer_ref(buf);
            canvas.displayFrame(buf->data, w * 4, w, h, QStringLiteral("2024-05-01 10:00:00.000"), QString(),
                                false, 1, 25.0, true, held);
            canvas.onReleaseDisplayBuf(held);
            av_buffer_unref(&buf);
            canvas.repaint();
        };
        new_display_thread* thread = canvas.get_display_thread();
        QVERIFY(thread);
        ff::FramePtr decoded(av_frame_alloc());
        decoded->format = AV_PIX_FMT_BGRA;
        decoded->width = w;
        decoded->height = h;
        QCOMPARE(av_frame_get_buffer(decoded.get(), 1), 0);
        for (int y = 0; y < h; ++y)
            memcpy(decoded->data[0] + y * decoded->linesize[0], picture.data() + size_t(y) * w * 4,
                   size_t(w) * 4);
        thread->store_last_frame(decoded.get());
        hand();
        QVERIFY(canvas.debug_state().contains(QLatin1String(" dewrap=0 ")));

        const auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButton b, Qt::MouseButtons held) {
            QMouseEvent e(type, p, QPointF(canvas.mapToGlobal(p.toPoint())), b, held, Qt::NoModifier);
            QApplication::sendEvent(&canvas, &e);
        };
        const auto wheel = [&](int delta) {
            QWheelEvent e(QPointF(320, 240), QPointF(canvas.mapToGlobal(QPoint(320, 240))), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&canvas, &e);
        };

        // Below and right of the centre: about 58 degrees.
        mouse(QEvent::MouseButtonPress, QPointF(420, 400), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(420, 400), Qt::LeftButton, Qt::NoButton);
        QVERIFY(canvas.get_dewarp_view());
        const float aimed = canvas.get_dewarp().pan;
        QVERIFY2(aimed > 56 && aimed < 60, qPrintable(QString::number(aimed)));
        QCOMPARE(canvas.get_dewarp().fov, 70.f);
        QCOMPARE(canvas.get_zoom_level(), 0);

        hand();
        QVERIFY(canvas.debug_state().contains(QLatin1String(" dewrap=1 ")));
        const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The view's top middle shows the rim where the camera aims, moved inward by the tilt.
        const QPoint top = source_of(shown, w / 2, 0);
        const double inward = canvas.get_dewarp().tilt_offset;
        const QPointF expected =
            rim(w, h, aimed) - inward * QPointF(std::cos(aimed * kPi / 180), std::sin(aimed * kPi / 180));
        QVERIFY2(distance(top, expected) < 3, qPrintable(QStringLiteral("%1,%2").arg(top.x()).arg(top.y())));

        mouse(QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, QPointF(340, 200), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(340, 200), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas.get_dewarp().pan, aimed - 20); // 40 pixels right: 20 degrees back
        QVERIFY(canvas.get_dewarp_view());

        wheel(120);
        QCOMPARE(canvas.get_dewarp().fov, 65.f);
        QCOMPARE(canvas.get_zoom_level(), 0);

        mouse(QEvent::MouseButtonPress, QPointF(320, 240), Qt::RightButton, Qt::RightButton);
        mouse(QEvent::MouseButtonRelease, QPointF(320, 240), Qt::RightButton, Qt::NoButton);
        QVERIFY(!canvas.get_dewarp_view());
        hand();
        const QImage round = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(source_of(round, 100, 50), QPoint(100, 50));
    }
};

QTEST_MAIN(TestFisheyeDewarp)
#include "tst_fisheyedewarp.moc"
