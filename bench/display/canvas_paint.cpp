// Paint time and copy cost of the video canvas for a 1080p and a 4K source shown in a
// 1920x1080 canvas: what each played frame costs the GUI thread. Then the 1080p source
// again, zoomed 4 times by the wheel with two magnified zoom insets over the picture.
// Last, as in the player: a 1080p picture converted from YUV to BGRA, copied and painted
// into a 1250x650 canvas inside a parent with a style sheet, converted at the size
// shown and, as before, at full size. Run it offscreen (the
// default) and under xvfb-run with QT_QPA_PLATFORM=xcb, side by side.
//
//   canvas_paint --help   (its usage)

#include "benchfigures.h"
#include "canvas.h"
#include "ffmpegptr.h"
#include "styledcanvas.h"
#include "zrscaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

struct Result
{
    double copy_ms = 0;
    double paint_ms = 0;
    double paint_p95_ms = 0;
    quint64 bytes_per_frame = 0;
};

Result measure(Canvas& canvas, int w, int h, int frames)
{
    const int linesize = w * 4;
    AVBufferRef* buf = av_buffer_alloc(size_t(linesize) * h);
    for (int i = 0; i < linesize * h; ++i)
        buf->data[i] = uint8_t((i * 7) & 0xFF);

    std::vector<double> paints;
    double copy_total = 0;
    const quint64 bytes_before = canvas.get_bytes_copied();
    QElapsedTimer timer;
    for (int i = 0; i < frames + 5; ++i) {
        AVBufferRef* held = av_buffer_ref(buf);
        timer.start();
        canvas.displayFrame(buf->data, linesize, w, h,
                            QStringLiteral("2024-05-01 10:00:00.%1").arg(i % 1000, 3, 10, QChar(u'0')),
                            QString(), false, i, 25.0, i == 0, held);
        canvas.onReleaseDisplayBuf(held);
        const double copy = timer.nsecsElapsed() / 1e6;
        timer.start();
        canvas.repaint();
        const double paint = timer.nsecsElapsed() / 1e6;
        if (i >= 5) { // warm-up frames allocate the two images
            copy_total += copy;
            paints.push_back(paint);
        }
    }
    av_buffer_unref(&buf);
    Result r;
    r.copy_ms = copy_total / frames;
    double sum = 0;
    for (double p : paints)
        sum += p;
    r.paint_ms = sum / frames;
    std::sort(paints.begin(), paints.end());
    r.paint_p95_ms = paints[size_t(paints.size() * 0.95)];
    r.bytes_per_frame = (canvas.get_bytes_copied() - bytes_before) / quint64(frames + 5);
    return r;
}

void send_mouse(Canvas& canvas, QEvent::Type type, QPointF p, Qt::MouseButtons held)
{
    QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &e);
}

void send_wheel(Canvas& canvas, QPointF p, int delta)
{
    QWheelEvent e(p, canvas.mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &e);
}

// A drag on the unzoomed picture draws an inset; the wheel over it magnifies it 2.3 times.
void draw_inset(Canvas& canvas, QPoint from, QPoint to)
{
    send_mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, from + QPoint(8, 8), Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, to, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
    send_wheel(canvas, (from + to) / 2, 480);
}

struct StyledFrames
{
    std::vector<double> totals;                                               // per frame, sorted
    double conversion_ms = 0, hand_over_ms = 0, paint_ms = 0, repaint_ms = 0; // means
};

// Conversion (as the engine's scaler does it: at the size the canvas asks for, or at
// the source's size when `box` is empty), hand-over and paint of each frame, in
// milliseconds; then a paint of the same frame again, as an overlay or a pointer
// gesture asks for.
StyledFrames styled_parent_frames(int frames, QSize box, int flags)
{
    zrbench::StyledCanvas styled;
    Canvas* canvas = styled.canvas;
    styled.show(QSize(1250, 650));
    canvas->set_show_info_band(true);
    canvas->repaint();

    ff::FramePtr yuv(av_frame_alloc());
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = 1920;
    yuv->height = 1080;
    av_frame_get_buffer(yuv.get(), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? 1080 : 540;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < yuv->linesize[plane]; ++x)
                yuv->data[plane][y * yuv->linesize[plane] + x] = uint8_t((x * 3 + y * (plane + 1)) & 0xFF);
    }
    ZRScaler scaler;
    scaler.set_video_quality(flags);
    scaler.setup(1920, 1080, box.width(), box.height(), true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);

    StyledFrames out;
    QElapsedTimer timer;
    for (int i = 0; i < frames + 5; ++i) {
        timer.start();
        AVFrame* bgra = scaler.scale(yuv.get());
        if (!bgra)
            return out;
        const double converted = timer.nsecsElapsed() / 1e6;
        // As the engine hands a picture over: with the picture it was converted from.
        DisplayPicture picture = DisplayPicture::of_frame(bgra, yuv.get());
        picture.timestamp = QStringLiteral("2024-05-01 10:00:00.%1").arg(i % 1000, 3, 10, QChar(u'0'));
        picture.frame_id = i;
        picture.fps = 25.0;
        picture.keyframe = i == 0;
        canvas->displayPicture(picture);
        const double handed = timer.nsecsElapsed() / 1e6;
        canvas->repaint();
        const double total = timer.nsecsElapsed() / 1e6;
        timer.start();
        canvas->repaint();
        const double repaint = timer.nsecsElapsed() / 1e6;
        if (i >= 5) {
            out.totals.push_back(total);
            out.conversion_ms += converted / frames;
            out.hand_over_ms += (handed - converted) / frames;
            out.paint_ms += (total - handed) / frames;
            out.repaint_ms += repaint / frames;
        }
    }
    std::sort(out.totals.begin(), out.totals.end());
    return out;
}

} // namespace

const char kUsage[] =
    "usage: canvas_paint\n"
    "  Paint time and copy cost of the video canvas for 1080p and 4K sources in a 1920x1080\n"
    "  canvas, zoomed with two insets, and as the player converts and paints a 1080p picture.\n"
    "  Offscreen unless QT_QPA_PLATFORM says otherwise (xvfb-run with QT_QPA_PLATFORM=xcb).\n";

int main(int argc, char** argv)
{
    if (zrbench::help_asked(argc, argv, kUsage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);

    Canvas canvas;
    canvas.setStream_start(false);
    canvas.set_player_mode();
    canvas.set_keep_aspect_ratio(true);
    canvas.resize(1920, 1080);
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (!(canvas.windowHandle() && canvas.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    canvas.setStream_start(true);
    canvas.set_show_info_band(true);
    canvas.repaint();

    const int frames = 100;
    out << "canvas 1920x1080, info band on, " << frames << " frames per source, platform "
        << QApplication::platformName() << "\n";
    out << "source      copy ms/frame  paint ms/frame  paint p95 ms  bytes copied/frame\n";
    const struct
    {
        const char* name;
        int w, h;
    } sources[] = {{"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};
    for (const auto& s : sources) {
        const Result r = measure(canvas, s.w, s.h, frames);
        out << QString::asprintf("%-10s  %13.3f  %14.3f  %12.3f  %18llu\n", s.name, r.copy_ms, r.paint_ms,
                                 r.paint_p95_ms, static_cast<unsigned long long>(r.bytes_per_frame));
    }

    // Zoomed 4 times by two wheel notches over the centre, then again with two
    // magnified insets near the centre, so that both stay in view once the picture is
    // zoomed (the centre lies outside both, or the wheel would magnify an inset).
    canvas.set_digital_zoom_enabled(true);
    measure(canvas, 1920, 1080, 1); // a 1080p picture under the gestures
    const auto report = [&](const char* name) {
        const Result z = measure(canvas, 1920, 1080, frames);
        out << QString::asprintf("%-10s  %13.3f  %14.3f  %12.3f  %18llu  (zoom %d, %d insets)\n", name,
                                 z.copy_ms, z.paint_ms, z.paint_p95_ms,
                                 static_cast<unsigned long long>(z.bytes_per_frame), canvas.get_zoom_level(),
                                 int(canvas.get_zoom_insets().size()));
    };
    send_wheel(canvas, QPointF(960, 540), 120);
    send_wheel(canvas, QPointF(960, 540), 120);
    report("1080p 4x");
    canvas.reset_digital_zoom();
    draw_inset(canvas, QPoint(780, 420), QPoint(900, 520));
    draw_inset(canvas, QPoint(1020, 560), QPoint(1140, 660));
    send_wheel(canvas, QPointF(960, 540), 120);
    send_wheel(canvas, QPointF(960, 540), 120);
    report("4x+insets");

    // The player asks the engine for pictures at the canvas's size (the engine then
    // scales with bicubic); the full-size line is the path before that, and the one a
    // zoomed canvas takes.
    const struct
    {
        const char* name;
        QSize box;
        int flags;
    } styled_cases[] = {{"converted at the size shown", QSize(1250, 650), 4},
                        {"converted at full size", QSize(), 1024}};
    for (const auto& c : styled_cases) {
        const StyledFrames styled = styled_parent_frames(frames, c.box, c.flags);
        if (styled.totals.empty())
            continue;
        double sum = 0;
        for (double v : styled.totals)
            sum += v;
        out << QString::asprintf(
            "1080p into a 1250x650 canvas in a styled parent, %s, conversion + copy + paint: "
            "mean %.3f ms, p95 %.3f ms (goal under 2.5 ms), platform %s\n",
            c.name, sum / styled.totals.size(), styled.totals[size_t(styled.totals.size() * 0.95)],
            qPrintable(QApplication::platformName()));
        out << QString::asprintf("  of which conversion %.3f ms, hand-over %.3f ms, paint %.3f ms; "
                                 "a paint of the same frame again %.3f ms\n",
                                 styled.conversion_ms, styled.hand_over_ms, styled.paint_ms,
                                 styled.repaint_ms);
    }
    return 0;
}
