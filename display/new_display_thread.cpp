#include "new_display_thread.h"

#include "frame.h"
#include "zrscaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QMetaType>

#include <cstdlib>

namespace {
std::atomic<int> instance_counter{0};
}

new_display_thread::new_display_thread(QObject* parent) : QThread(parent)
{
    instance = instance_counter.fetch_add(1);
    static const bool registered = [] {
        qRegisterMetaType<Frame*>("Frame*");
        qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
        return true;
    }();
    Q_UNUSED(registered);
    m_scaler = std::make_unique<ZRScaler>();
    last_frame = ff::make_frame();
}

new_display_thread::~new_display_thread()
{
    stop = true;
    if (isRunning())
        wait(2000);
    QMutexLocker lock(&last_frame_mutex);
    last_frame.reset();
}

QString new_display_thread::tag() const
{
    return name + u'#' + QString::number(instance);
}

ZRLogger new_display_thread::display_log() const
{
    return ZRLogger(QStringLiteral("Display [") + tag() + u']');
}

void new_display_thread::run()
{
    // The pacing loop is fed by a stream parser, which only the live path creates.
    display_log().info(QStringLiteral("run display & buffer thread"));
    display_log().info(QStringLiteral("buffering calculation :: quit"));
}

void new_display_thread::set_target_size(int width, int height, bool keep, int level)
{
    if (std::abs(width - box_width.load()) >= 4 || std::abs(height - box_height.load()) >= 4 ||
        keep != keep_aspect.load() || level != zoom.load()) {
        box_width = width;
        box_height = height;
        keep_aspect = keep;
        zoom = level;
        rescale_requested = true;
    }
    if (buffer_ms == 0 && codec_width > 0 && codec_height > 0)
        setup_scaler(codec_width, codec_height, source_format);
}

void new_display_thread::setup_scaler(int w, int h, int origin_pix_fmt)
{
    if (!m_scaler) {
        display_log().error(QStringLiteral("setup_scaler :: m_scaler is NULL"));
        return;
    }
    int out_w = box_width > 0 ? box_width.load() : w;
    int out_h = box_height > 0 ? box_height.load() : h;
    if (zoom > 1) {
        out_w = qMin(zoom * out_w, w);
        out_h = qMin(zoom * out_h, h);
    }
    int flags = scaler_flags == -1 ? SWS_SPLINE : scaler_flags;
    if (qint64(out_w) * out_h < 500000)
        flags = SWS_BILINEAR;
    const char* format_name = av_get_pix_fmt_name(AVPixelFormat(origin_pix_fmt));
    display_log().info(QStringLiteral("setup scaler :: src %1x%2 -> dst %3x%4 ar=%5 q=%6 fmt=%7")
                           .arg(w)
                           .arg(h)
                           .arg(out_w)
                           .arg(out_h)
                           .arg(keep_aspect ? 1 : 0)
                           .arg(flags)
                           .arg(format_name ? QString::fromLatin1(format_name) : QStringLiteral("unknown")));
    m_scaler->set_name(name);
    m_scaler->set_video_quality(flags);
    m_scaler->setup(w, h, out_w, out_h, keep_aspect, origin_pix_fmt, AV_PIX_FMT_BGRA);
    codec_width = w;
    codec_height = h;
    source_format = origin_pix_fmt;
    rescale_requested = false;
}

int new_display_thread::copy_last_frame(AVFrame* dst)
{
    if (!dst)
        return -1;
    QMutexLocker lock(&last_frame_mutex);
    if (!last_frame || !last_frame->buf[0])
        return -1;
    return av_frame_ref(dst, last_frame.get());
}

void new_display_thread::store_last_frame(const AVFrame* src)
{
    if (!src || !src->data[0])
        return;
    QMutexLocker lock(&last_frame_mutex);
    if (!last_frame)
        return;
    av_frame_unref(last_frame.get());
    if (av_frame_ref(last_frame.get(), src) < 0)
        av_frame_unref(last_frame.get());
}

void new_display_thread::set_scaler_flags(int flags)
{
    if (flags != -1)
        scaler_flags = flags;
}

void new_display_thread::security_unlock_display()
{
    display_unlocked = true;
}

void new_display_thread::get_duration(qlonglong)
{
    display_unlocked = true;
    int before = inflight.fetch_sub(1);
    if (before <= 0)
        inflight = 0;
}

void new_display_thread::set_stop()
{
    display_log().info(QStringLiteral("set_stop"));
    stop = true;
}

void new_display_thread::set_pause()
{
    display_log().info(QStringLiteral("set_pause"));
    pause = true;
}

QString new_display_thread::status_text() const
{
    const bool scaler_ready = m_scaler && m_scaler->is_ready();
    return QStringLiteral("buf=%1/%2 plugin=%3x%4 scaler=%5x%6->%7x%8 netfps=%9 errs=%10 hidden=%11")
               .arg(0)
               .arg(-1)
               .arg(box_width.load())
               .arg(box_height.load())
               .arg(scaler_ready ? m_scaler->source_width() : -1)
               .arg(scaler_ready ? m_scaler->source_height() : -1)
               .arg(scaler_ready ? m_scaler->target_width() : -1)
               .arg(scaler_ready ? m_scaler->target_height() : -1)
               .arg(QString::number(fps, 'f', 1))
               .arg(0)
               .arg(hidden ? 1 : 0) +
           QStringLiteral(" parser=null");
}
