/*
 * Resamples a round fisheye picture into a flat BGRA view aimed by pan, tilt and field of view.
 * setup fixes the picture and view sizes and allocates a zeroed view buffer wrapped in an AVFrame.
 * update_geometry turns the current pan, tilt and fov into a sector, and unwrap uses that sector
 * to pick one source pixel for each view pixel. The gesture methods only change pan, tilt and fov,
 * so update_geometry has to run after them and before unwrap for a change to show. setup sets the
 * last_* values to -1 so the next update_geometry recomputes even with unchanged angles.
 */
#include "fisheyedewarp.h"

#include "zrscaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <vector>

namespace fisheye {

// Wraps by a single turn only: 370 gives 10 and -10 gives 350, but 800 gives 440, so a step of
// more than a turn leaves pan out of range.
float normalise_pan(float x)
{
    if (x >= 360)
        return x - 360;
    if (x < 0)
        return x + 360;
    return x;
}

// Zero or below becomes 0.1, not 0, so a clamped tilt is always above zero and passes
// compute_sector's t > 0 test; 100 and above become 100.
float clamp_tilt(float x)
{
    if (x >= 100)
        return 100;
    if (x <= 0)
        return 0.1f;
    return x;
}

// Keeps the field of view between 15 and 90 degrees: 10 gives 15, 100 gives 90.
float clamp_fov(float x)
{
    return x < 15 ? 15 : x > 90 ? 90 : x;
}

} // namespace fisheye

namespace {
constexpr double kPi = 3.14159265358979323846;
double radians(double degrees)
{
    return degrees * kPi / 180.0;
}
} // namespace

// Deleter for buffer, pairing setup's av_malloc with av_free.
void FisheyeDewarp::AvFree::operator()(uint8_t* p) const
{
    av_free(p);
}

FisheyeDewarp::FisheyeDewarp() = default;
FisheyeDewarp::~FisheyeDewarp() = default;

// The view always takes the picture's size. The centre is truncated, so a width of 1281 gives
// fisheye_cx 640. A non-positive size gives -1 here and the error text below.
QString FisheyeDewarp::setup(int width, int height)
{
    fisheye_width = width;
    fisheye_height = height;
    fisheye_cx = int(width * 0.5);
    fisheye_cy = int(height * 0.5);
    out_width = width;
    out_height = height;
    const int size =
        width > 0 && height > 0 ? av_image_get_buffer_size(AV_PIX_FMT_BGRA, width, height, 1) : -1;
    // Both are released before any new allocation, so on every failure path has_output is false
    // and output_image is empty.
    output.reset();
    buffer.reset();
    // The geometry depends on the size: the next frame computes it again.
    last_pan = last_tilt = last_fov = -1;
    if (size <= 0)
        return QStringLiteral("av_image_get_buffer_size a echoue (%1) pour %2x%3 - dewarp inactif")
            .arg(size)
            .arg(width)
            .arg(height);
    ff::FramePtr frame(av_frame_alloc());
    if (!frame)
        return QStringLiteral("av_frame_alloc failed - dewarp inactif");
    std::unique_ptr<uint8_t, AvFree> pixels(static_cast<uint8_t*>(av_malloc(size_t(size))));
    if (!pixels)
        return QStringLiteral("av_malloc %1 octets refuse - dewarp inactif").arg(size);
    // Parts of the view no source pixel reaches stay black rather than show old memory.
    std::memset(pixels.get(), 0, size_t(size));
    // An alignment of 1 makes linesize exactly width * 4, the stride that output_image and
    // unwrap's row arithmetic assume.
    av_image_fill_arrays(frame->data, frame->linesize, pixels.get(), AV_PIX_FMT_BGRA, width, height, 1);
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_BGRA;
    // The frame and pixels become members only once both allocations have succeeded.
    output = std::move(frame);
    buffer = std::move(pixels);
    return QString();
}

QImage FisheyeDewarp::output_image() const
{
    if (!buffer)
        return QImage();
    // Wraps the buffer without copying. Format_RGB32 stores 0xffRRGGBB words, whose bytes on a
    // little-endian host are B, G, R, A, matching the BGRA layout.
    return QImage(buffer.get(), out_width, out_height, out_width * 4, QImage::Format_RGB32);
}

// Created on first use. The name and SWS_POINT quality are set only then, so names passed on later
// calls are ignored.
ZRScaler* FisheyeDewarp::scaler_for(const QString& name)
{
    if (!scaler) {
        scaler = std::make_unique<ZRScaler>();
        scaler->set_name(name);
        scaler->set_video_quality(SWS_POINT);
    }
    return scaler.get();
}

// Angles run from the +x axis toward +y, which points down in the picture, using integer half
// sizes: for 1000x1000 with centre (500, 500), 0 gives (1000, 500) and 90 gives (500, 1000).
QPoint FisheyeDewarp::ellipse_point(double degrees) const
{
    const double a = radians(degrees);
    return QPoint(int(std::cos(a) * (fisheye_width / 2) + fisheye_cx),
                  int(std::sin(a) * (fisheye_height / 2) + fisheye_cy));
}

// chord is the straight distance between the rim points at p - f and p, and mid_radius is the
// distance from the centre to the rim at p - f/2. back_cos and back_sin give the direction p -
// 180, pointing inward from the rim near p. For 1000x1000 with p 90 and f 45: rim points (853,
// 853) and (500, 1000) give chord 382, the rim at 67.5 gives mid_radius 499, max_depth is
// int(623.75 - 382) = 241, and tilt 50 gives tilt_offset 120.
void FisheyeDewarp::compute_sector(float p, float t, float f)
{
    const auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    sector.start_angle = p - f / 2;
    sector.chord = int(distance(ellipse_point(p - f), ellipse_point(p)));
    sector.mid_radius = int(distance(QPointF(fisheye_cx, fisheye_cy), ellipse_point(p - f / 2)));
    sector.back_cos = float(std::cos(radians(p - 180)));
    sector.back_sin = float(std::sin(radians(p - 180)));
    // The per-column steps are set only for a non-empty view; otherwise they keep their earlier
    // values.
    if (out_width > 0) {
        column_chord_step = float(sector.chord) / float(out_width);
        column_angle_step = f / float(out_width);
    }
    max_depth = int(sector.mid_radius * 1.25 - sector.chord);
    // When t is not above zero or max_depth is not positive, tilt_offset keeps the value from the
    // last computation rather than being reset.
    if (t > 0 && max_depth > 0)
        tilt_offset = int(max_depth * t / 100);
}

// Compares exactly against the values of the last computation, so any change, however small,
// recomputes, and repeated calls with unchanged angles cost nothing.
void FisheyeDewarp::update_geometry()
{
    if (pan == last_pan && tilt == last_tilt && fov == last_fov)
        return;
    compute_sector(pan, tilt, fov);
    last_pan = pan;
    last_tilt = tilt;
    last_fov = fov;
}

// Reads source as 4 bytes per pixel with the given stride. It writes each view pixel whose source
// point falls inside source_width x source_height. View pixels whose point falls outside keep
// whatever the buffer held, which is black after setup. Nothing is written when the view or the
// source is empty.
void FisheyeDewarp::unwrap(const uint8_t* source, int linesize, int source_width, int source_height)
{
    if (!buffer || out_width < 1 || out_height < 1 || !source || source_width < 1 || source_height < 1)
        return;
    // Per column: the rim point the column starts from and how deep its view reaches.
    // The rows then only scale that depth, so the pass over the pixels is row by row.
    std::vector<int> rim_x(static_cast<size_t>(out_width)), rim_y(static_cast<size_t>(out_width));
    std::vector<float> reach(static_cast<size_t>(out_width));
    const int chord = sector.chord;
    const int half_chord = chord / 2;
    double c = sector.start_angle;
    for (int i = 0; i < out_width; ++i) {
        const QPoint e = ellipse_point(c);
        // m is the rim point's distance from the centre, which on a non-round picture varies with
        // the angle.
        const double m = std::hypot(double(e.x() - fisheye_cx), double(e.y() - fisheye_cy));
        const float o = float(i) * column_chord_step;
        // t is the column's distance from the middle of the chord: with chord 382 and a view 1000
        // wide, column 0 gives 191, column 500 gives 0 and column 999 gives 190.
        const int t = i < out_width / 2 ? int(float(half_chord) - o) : int(o - float(half_chord));
        int u = 0;
        // u is the depth by Pythagoras, sqrt(m^2 - t^2), largest at the chord's middle; it stays 0
        // once t reaches m.
        if (t < int(m) && m * m >= double(t) * t)
            u = int(std::sqrt(m * m - double(t) * t));
        if (chord < 2 * u)
            u = half_chord;
        rim_x[size_t(i)] = e.x();
        rim_y[size_t(i)] = e.y();
        // reach spreads 2u over the view's rows: with u 300 and 1000 rows it is 0.6, so row 500
        // lies 300 pixels in from the rim, plus tilt_offset.
        reach[size_t(i)] = float(u) * 2.0f / float(out_height);
        c += column_angle_step;
        // Keeps the running angle below 360 for sectors that cross zero.
        if (c >= 360)
            c -= 360;
    }
    const float bc = sector.back_cos;
    const float bs = sector.back_sin;
    // Rows are out_width words apart because setup allocated the buffer with no padding.
    auto* out = reinterpret_cast<uint32_t*>(buffer.get());
    for (int k = 0; k < out_height; ++k) {
        uint32_t* row = out + size_t(k) * size_t(out_width);
        for (int i = 0; i < out_width; ++i) {
            const int depth = int(reach[size_t(i)] * float(k) + float(tilt_offset));
            const int sx = int(float(depth) * bc + float(rim_x[size_t(i)]));
            const int sy = int(float(depth) * bs + float(rim_y[size_t(i)]));
            // The unsigned casts turn negative coordinates into huge values, so one comparison per
            // axis rejects both sides.
            if (unsigned(sx) < unsigned(source_width) && unsigned(sy) < unsigned(source_height))
                std::memcpy(row + i, source + size_t(sy) * size_t(linesize) + size_t(sx) * 4, 4);
        }
    }
}

// Dragging right lowers pan and dragging down lowers tilt, by half a degree per pixel. The step is
// halved again for each of 50, 30 and 15 that fov is below: a 20-pixel drag right moves pan by -5
// at fov 45 and by -2.5 at fov 20. last_pos must hold the previous position, which this call then
// replaces.
void FisheyeDewarp::drag(QPoint pos)
{
    dragged = true;
    double dx = -(pos.x() - last_pos.x()) * 0.5;
    double dy = -(pos.y() - last_pos.y()) * 0.5;
    for (const float limit : {50.f, 30.f, 15.f}) {
        if (fov < limit) {
            dx *= 0.5;
            dy *= 0.5;
        }
    }
    pan = fisheye::normalise_pan(float(pan + dx));
    tilt = fisheye::clamp_tilt(float(tilt + dy));
    last_pos = pos;
}

// The click's offset from the area's centre, as a percentage of the half size, maps the edges to
// 45 degrees of pan and 50 of tilt. In an 800x600 area, a click at (600, 300) gives 50 percent and
// a pan step of 22.5, halved to 11.25 at fov 45. Below fov 50 both steps are halved, and below fov
// 30 each is halved once more.
QList<QPair<QString, double>> FisheyeDewarp::step(QSizeF area, QPointF pos)
{
    const double cx = area.width() * 0.5;
    const double cy = area.height() * 0.5;
    const double x = pos.x() - cx;
    const double y = pos.y() - cy;
    const double px = cx != 0 ? x * 100 / cx : 0;
    const double py = cy != 0 ? y * 100 / cy : 0;
    double pan_step = px / 100 * 45;
    if (fov < 50)
        pan_step *= 0.5;
    double tilt_step = py / 100 * 50;
    const double tilt_step_first = tilt_step;
    if (fov < 50)
        tilt_step *= 0.5;
    if (fov < 30)
        tilt_step *= 0.5;
    const float pan_before = pan;
    const float tilt_before = tilt;
    pan = fisheye::normalise_pan(float(pan + (fov < 30 ? pan_step * 0.5 : pan_step)));
    tilt = fisheye::clamp_tilt(float(tilt + tilt_step));
    // translate_change is the tilt step before any halving; start_change is the pan step before
    // the extra halving below fov 30.
    return {{QStringLiteral("center_x"), cx},
            {QStringLiteral("center_y"), cy},
            {QStringLiteral("event_position.x()"), pos.x()},
            {QStringLiteral("event_position.y()"), pos.y()},
            {QStringLiteral("X"), x},
            {QStringLiteral("Y"), y},
            {QStringLiteral("perc_X"), px},
            {QStringLiteral("perc_Y"), py},
            {QStringLiteral("start_change"), pan_step},
            {QStringLiteral("translate_change"), tilt_step_first},
            {QStringLiteral("translate_change prorata"), tilt_step},
            {QStringLiteral("start"), pan_before},
            {QStringLiteral("zoom"), fov},
            {QStringLiteral("translate"), tilt_before},
            {QStringLiteral("after start"), pan},
            {QStringLiteral("after translate"), tilt}};
}

// The angle comes from acos of the vertical offset: 0 straight below the centre, 180 straight
// above. It is then mirrored by side so pan matches ellipse_point: below gives 90, right 0, left
// 180, above 270. Tilt falls from about 100 near the centre to 0.1 at half the half-diagonal and
// beyond. 57.3 approximates degrees per radian.
bool FisheyeDewarp::aim(QSizeF area, QPointF pos)
{
    const double cx = area.width() * 0.5;
    const double cy = area.height() * 0.5;
    const double r = std::hypot(pos.x() - cx, pos.y() - cy);
    const double big_r = std::hypot(cx, cy);
    if (r <= 0.000001 || big_r <= 0.000001)
        return false;
    const double a = std::acos((pos.y() - cy) / r) * 57.3;
    pan = fisheye::normalise_pan(float(pos.x() - cx <= 0 ? a + 90 : 90 - a));
    tilt = fisheye::clamp_tilt(float(100 - r * 100 / (big_r * 0.5)));
    fov = 70;
    return true;
}

// Narrows by 5 degrees only for a positive delta while the view is on and not paused; every other
// call widens by 5, within 15 to 90.
void FisheyeDewarp::wheel(bool view_on, int delta, bool paused)
{
    fov = fisheye::clamp_fov(view_on && delta > 0 && !paused ? fov - 5 : fov + 5);
}
