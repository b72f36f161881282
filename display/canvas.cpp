#include "canvas.h"

#include "canvasptzbridge.h"
#include "canvassnapshot.h"
#include "ffmpegptr.h"
#include "http_singleton.h"
#include "new_display_thread.h"
#include "zrlog.h"
#include "zrtickclock.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QString kSignalTimeFormat = QStringLiteral("yyyyMMddHHmmsszzz");
// 1.101 s: the frame rate shown in the band changes at most this often.
constexpr qint64 kFpsRefreshTicks = 11010000;

QString hex_address(const void* p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

// The network rate sent with a time-stamp change: bits per second, in kilobits
// between 1 kb and 1 Mb.
QString network_rate_text(const QString& network_speed)
{
    double rate = network_speed.toDouble() * 8.0;
    if (rate >= 1024.0 && rate < 1048576.0)
        rate /= 1024.0;
    return QString::number(qint64(rate));
}

Http_singleton* config()
{
    return Http_singleton::instance();
}

} // namespace

Canvas::Canvas(QWidget* parent) : QWidget(parent)
{
    static const bool registered = [] {
        qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
        qRegisterMetaType<uint8_t*>("uint8_t*");
        qRegisterMetaType<Frame*>("Frame*");
        return true;
    }();
    Q_UNUSED(registered);

    canvas_log().info(QStringLiteral("Construct"));
    parent_widget = parent;
    ptz_area = QRect(0, 0, 0, 0);

    ending_timer = new QTimer;
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    connect(resize_timer, &QTimer::timeout, this, &Canvas::resizeDone);
    connect(ending_timer, &QTimer::timeout, this, &Canvas::timerEnding);

    config()->set_display_count(config()->display_count() + 1);
    setStyleSheet(QStringLiteral("background-color: black;"));
    ptz = new CanvasPtzBridge(this);
}

Canvas::~Canvas()
{
    canvas_log().info(QStringLiteral("Destroy"));
    stop_display(true);
    if (ending_timer) {
        ending_timer->stop();
        delete ending_timer;
        ending_timer = nullptr;
    }
    if (resize_timer) {
        resize_timer->stop();
        delete resize_timer;
        resize_timer = nullptr;
    }
    if (fullscreen) {
        canvas_log().info(QStringLiteral("Destroy :: Destroy fullscreen "));
        canvas_log().info(QStringLiteral("Destroy :: Destroy fullscreen ending_done "));
        emit ending_done();
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    canvas_log().info(QStringLiteral("Destroy finished"));
}

ZRLogger Canvas::canvas_log() const
{
    return ZRLogger(QStringLiteral("Plugin [") + id + u']');
}

// ---------------------------------------------------------------------------------
// Lifecycle

void Canvas::setStream_start(bool start)
{
    canvas_log().info(QStringLiteral("set stream start :: ") + QString::number(start ? 1 : 0));
    stream_start = start;
    if (!start)
        return;
    ending = false;
    max_frame_id = -1;
    initial_repaint = true;
    first_frame_shown = false;
    canvas_log().info(QStringLiteral("set stream start :: send update to display"));
    update();
}

void Canvas::stop_display(bool stop)
{
    stop_ending_timer(stop);
    if (ending) {
        emit send_status_message(QStringLiteral("disconnecting"));
        update();
        set_ending();
    }
}

void Canvas::set_pause_and_hide(bool paused_state)
{
    paused = paused_state;
    hide();
}

void Canvas::setPause()
{
    canvas_log().info(QStringLiteral("setPause"));
    paused = true;
    emit display_pause();
}

void Canvas::setStart()
{
    canvas_log().info(QStringLiteral("setStart"));
    paused = false;
    emit display_start();
}

void Canvas::go()
{
    canvas_log().info(QStringLiteral("Go instance    ") + QString::number(config()->display_count()));
    canvas_log().info(QStringLiteral("Go initial     ") + QString::number(initial_repaint ? 1 : 0));
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
}

void Canvas::speed_receive(double speed)
{
    network_speed = QString::number(speed, 'g', 6);
}

void Canvas::stop_buffering()
{
    canvas_log().info(QStringLiteral("stop_buffering"));
    buffer_size_in_ms = 0;
}

void Canvas::buffering(bool is_buffering_now, double percentage)
{
    const int p = int(std::trunc(percentage));
    if (is_buffering != is_buffering_now || buffering_percent != p) {
        is_buffering = is_buffering_now;
        buffering_percent = p;
        update();
    }
}

void Canvas::setup_codecSize(int w, int h)
{
    canvas_log().info(QStringLiteral("setup_codecSize %1x%2").arg(w).arg(h));
    codec_height = h;
    codec_width = w;
    overlay_reference_size = QSize(w, h);
}

void Canvas::codec_resize(int w, int h)
{
    setup_codecSize(w, h);
}

void Canvas::display_update()
{
    update();
}

// The upload's two acknowledgements have always been bare texts, without level or component.
void Canvas::snapshot_slot_send()
{
    write_log_utf8("snapshot_slot_send finish");
}

void Canvas::snapshot_slot_uploadProgress(qlonglong, qlonglong)
{
    write_log_utf8("snapshot_slot_uploadProgress");
}

void Canvas::set_shapes(QString base64_text)
{
    if (base64_text.isEmpty()) {
        shapes.clear();
        setMouseTracking(false);
        return;
    }
    shapes = QString::fromUtf8(QByteArray::fromBase64(base64_text.toUtf8()));
    ptz_mode = false;
    dewarp_mode = false;
    setMouseTracking(true);
}

void Canvas::set_camera_id(QString text)
{
    if (text.isEmpty())
        return;
    camera_id = text.toInt();
}

void Canvas::set_scaler_flags(int flags)
{
    if (flags >= 0)
        scaler_flags = flags;
}

// ---------------------------------------------------------------------------------
// Window events

bool Canvas::event(QEvent* e)
{
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && parent_widget) {
        const QObjectList siblings = parent_widget->children();
        for (QObject* child : siblings) {
            if (!qobject_cast<Canvas*>(child))
                QCoreApplication::sendEvent(child, e);
        }
    }
    return QWidget::event(e);
}

bool Canvas::ptz_input_open() const { return ptz_mode && first_frame_shown && !error_screen; }

void Canvas::mousePressEvent(QMouseEvent* e)
{
    if (ptz_input_open() && !ptz->hold_timer_running()) {
        ptz->press(e->position(), e->button());
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void Canvas::mouseReleaseEvent(QMouseEvent* e)
{
    if (ptz_input_open() && !ptz->synthetic_release_sent() && e->button() == Qt::LeftButton) {
        ptz->release(e->position());
        update();
        e->accept();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!error_screen)
        ptz->double_click();
    QWidget::mouseDoubleClickEvent(e);
}

void Canvas::mouseMoveEvent(QMouseEvent* e)
{
    if (ptz_input_open() && !ptz->synthetic_release_sent()) {
        ptz->move(e->position(), e->buttons());
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void Canvas::wheelEvent(QWheelEvent* e)
{
    if (ptz_input_open() && ptz->wheel(e->angleDelta().y())) {
        e->accept();
        return;
    }
    QWidget::wheelEvent(e);
}

void Canvas::leaveEvent(QEvent* e)
{
    ptz->leave();
    QWidget::leaveEvent(e);
}

void Canvas::set_native_ptz(QString driver, QString proto_text, QString ip_text, QString port_text, QString login,
                            QString password, double pan_tilt_factor, double zoom_factor, QString channel)
{
    ptz->set_native_ptz(driver, proto_text, ip_text, port_text, login, password, pan_tilt_factor, zoom_factor,
                        channel);
}

void Canvas::set_ptz_factors(double pan_tilt, double zoom)
{
    DisplayInterface::set_ptz_factors(pan_tilt, zoom);
    ptz->set_ptz_factors(pan_tilt, zoom);
}

void Canvas::pluginptz(QString action, QString type, QString sensibility)
{
    ptz->pluginptz(action, type, sensibility);
}

void Canvas::showEvent(QShowEvent* e)
{
    canvas_log().info(QStringLiteral("showEvent"));
    if (e->type() == QEvent::Show) {
        paused = false;
        emit display_show();
    }
    QWidget::showEvent(e);
}

void Canvas::hideEvent(QHideEvent* e)
{
    canvas_log().info(QStringLiteral("hide event"));
    if (bandeau) {
        canvas_log().info(QStringLiteral("hide event :: ignore event, is bandeau"));
        return;
    }
    if (e->type() == QEvent::Hide && !fullscreen && !ending) {
        canvas_log().info(QStringLiteral("hide event :: emit display hidden :: with pause ") +
                          QString::number(paused ? 1 : 0));
        emit display_hidden(paused);
    }
    QWidget::hideEvent(e);
}

void Canvas::closeEvent(QCloseEvent* e)
{
    // The canvas lives as long as its window: a close request never closes it.
    e->ignore();
}

void Canvas::resizeEvent(QResizeEvent* e)
{
    canvas_log().info(QStringLiteral("resizeEvent"));
    if (resize_timer) {
        canvas_log().info(QStringLiteral("resizeEvent :: check event"));
        if (resize_timer->isActive())
            resize_timer->stop();
        canvas_log().info(QStringLiteral("resizeEvent :: start event"));
        resize_timer->start(150);
    } else {
        canvas_log().info(QStringLiteral("resizeEvent :: no event to start"));
    }
    QWidget::resizeEvent(e);
}

void Canvas::resizeDone()
{
    canvas_log().info(QStringLiteral("Resize Done %1x%2").arg(width()).arg(height()));
    zoom_active = false;
    tell_display_thread_target();
    if (codec_width > 0 && codec_height > 0)
        setup_codecSize(codec_width, codec_height);
    update();
}

void Canvas::tell_display_thread_target()
{
    if (display_thread && width() > 0 && height() > 0)
        display_thread->set_target_size(width(), height(), true, required_magnification());
}

// ---------------------------------------------------------------------------------
// Digital zoom set from outside

void Canvas::set_digital_zoom(double x, double y, int level)
{
    if (level < 1) {
        zoom_active = false;
        zoom_level = 0;
        overlay_reference_size = QSize(codec_width, codec_height);
    } else {
        zoom_x = x;
        zoom_y = y;
        zoom_level = level;
        zoom_active = true;
    }
    tell_display_thread_target();
    update();
}

void Canvas::reset_digital_zoom()
{
    zoom_active = false;
    zoom_level = 0;
    zoom_rect = QRect();
    zoom_x = zoom_y = 0;
    tell_display_thread_target();
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
}

int Canvas::required_magnification() const
{
    return zoom_level;
}

// ---------------------------------------------------------------------------------
// Frame intake

void Canvas::displayFrame(uint8_t* _frame, int _linesize, int frame_width, int frame_height,
                          QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                          double fps, bool is_keyframe, AVBufferRef* held_buf)
{
    Q_UNUSED(isUnwrapped);
    if (paused || ending) {
        canvas_log().warn(QStringLiteral("get display frame :: is pause or ending "));
        return;
    }
    if (!first_frame_shown)
        canvas_log().info(QStringLiteral("get display frame :: %1 :: frame size %2x%3 timestamp %4")
                              .arg(frame_id)
                              .arg(frame_width)
                              .arg(frame_height)
                              .arg(_timestamp));

    // A producer's marker (-99 x -99) asks for a repaint before the first picture.
    if (frame_height == -99) {
        if (frame_width == -99 && !first_frame_shown) {
            canvas_log().info(QStringLiteral("get display frame :: force update detected"));
            update();
        }
        return;
    }
    if (frame_width <= 0 || frame_height <= 0)
        return;
    if (player_mode && (frame_width != codec_width || frame_height != codec_height))
        setup_codecSize(frame_width, frame_height);
    tell_display_thread_target();
    last_frame_ticks = ZRTickClock::now();
    is_buffering = false;
    if (ending)
        return;

    if (!_frame) {
        canvas_log().error(QStringLiteral("frame display data is NULL"));
        emit send_duration(0);
        return;
    }

    // The pixels must lie inside the buffer whose reference travels with them; a
    // producer's wrong line size or size would otherwise make the copy read past it.
    if (held_buf && held_buf->data) {
        const qint64 offset = qint64(_frame - held_buf->data);
        const qint64 needed = offset + qint64(frame_height - 1) * _linesize + qint64(frame_width) * 4;
        const qint64 size = qint64(held_buf->size);
        if (offset < 0 || qint64(_linesize) < qint64(frame_width) * 4 || needed > size) {
            canvas_log().warn(
                QStringLiteral(
                    "get display frame :: frame %1x%2 linesize=%3 needs %4 bytes from a buffer of %5 "
                    "bytes (offset %6) :: frame ignored")
                    .arg(frame_width)
                    .arg(frame_height)
                    .arg(_linesize)
                    .arg(needed)
                    .arg(size)
                    .arg(offset));
            emit send_duration(0);
            return;
        }
    }

    setFrameForDisplay(_frame, _linesize, frame_width, frame_height);
    dewarp_frame = dewarp_view;
    error_screen = false;

    if (show_info_band || timestamp_tracking) {
        bool moved_on = false;
        if (timestamp_signal_per_change) {
            moved_on = frame_timestamp != _timestamp;
        } else if (timestamp_signal_per_second) {
            const QTime before = QDateTime::fromString(frame_timestamp, kTimestampFormat).time();
            const QTime now = QDateTime::fromString(_timestamp, kTimestampFormat).time();
            moved_on = before.hour() != now.hour() || before.minute() != now.minute() ||
                       before.second() != now.second();
        }
        if (moved_on)
            emit onchange_timestamp(
                QDateTime::fromString(_timestamp, kTimestampFormat).toString(kSignalTimeFormat),
                QString::number(shown_fps, 'g', 6), network_rate_text(network_speed));
    }

    frame_timestamp = _timestamp;
    if (is_keyframe)
        keyframe_timestamp = _timestamp;
    if (overlay_commands_enabled)
        overlay_text = _drawoverlay;
    if (!first_frame_shown) {
        canvas_log().info(QStringLiteral("get display frame :: update displayer with frame %1 timestamp : %2")
                              .arg(frame_id)
                              .arg(_timestamp));
        first_frame_shown = true;
        emit stream_ready();
    }
    if (fps > 0)
        stream_fps = fps;
    if (frame_id > max_frame_id)
        max_frame_id = frame_id;
    update();
}

void Canvas::setFrameForDisplay(const uint8_t* data, int linesize, int width, int height)
{
    if (!data || width <= 0 || height <= 0) {
        canvas_log().error(QStringLiteral("setFrameForDisplay invalid args data=%1 w=%2 h=%3 linesize=%4")
                               .arg(hex_address(data))
                               .arg(width)
                               .arg(height)
                               .arg(linesize));
        clear_frame_images();
        return;
    }
    if (qint64(linesize) < qint64(width) * 4) {
        canvas_log().error(QStringLiteral("setFrameForDisplay bad linesize=%1 (< %2) w=%3 h=%4 data=%5")
                               .arg(linesize)
                               .arg(qint64(width) * 4)
                               .arg(width)
                               .arg(height)
                               .arg(hex_address(data)));
        clear_frame_images();
        return;
    }

    QMutexLocker lock(&frame_mutex);
    QImage& back = frame_images[1 - front_index];
    if (back.width() != width || back.height() != height)
        back = QImage(width, height, QImage::Format_RGB32);
    if (back.isNull()) {
        ++alloc_failures;
        if (alloc_failures == 1 || alloc_failures % 100 == 0)
            canvas_log().error(
                QStringLiteral("setFrameForDisplay allocation refusee %1x%2 (echec n%3) - image "
                               "abandonnee, derniere image conservee")
                    .arg(width)
                    .arg(height)
                    .arg(alloc_failures));
        return;
    }
    const qsizetype row_bytes = qsizetype(width) * 4;
    uchar* dst = back.bits();
    const qsizetype dst_stride = back.bytesPerLine();
    if (dst_stride == row_bytes && linesize == row_bytes) {
        memcpy(dst, data, size_t(row_bytes) * size_t(height));
    } else {
        for (int row = 0; row < height; ++row)
            memcpy(dst + row * dst_stride, data + qsizetype(row) * linesize, size_t(row_bytes));
    }
    bytes_copied += quint64(row_bytes) * quint64(height);
    front_index = 1 - front_index;
}

void Canvas::clear_frame_images()
{
    QMutexLocker lock(&frame_mutex);
    frame_images[0] = QImage();
    frame_images[1] = QImage();
    front_index = 0;
}

QImage Canvas::front_image() const
{
    QMutexLocker lock(&frame_mutex);
    return frame_images[front_index];
}

void Canvas::onReleaseDisplayBuf(AVBufferRef* buf)
{
    if (!buf)
        return;
    ++released_buffers;
    AVBufferRef* ref = buf;
    av_buffer_unref(&ref);
}

void Canvas::onDeleteConsumedFrame(Frame* f)
{
    ++consumed_frames;
    delete f;
}

// ---------------------------------------------------------------------------------
// End of stream and error screens

void Canvas::set_ending()
{
    canvas_log().info(QStringLiteral("set ending"));
    ending = true;
    emit display_stop();
    config()->set_display_count(config()->display_count() - 1);
}

void Canvas::timerEnding()
{
    checkEnding();
}

void Canvas::checkEnding()
{
    canvas_log().info(QStringLiteral("Check Ending"));
    if (display_thread)
        emit display_stop();
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
    canvas_log().info(QStringLiteral("Check Ending :: value :: ") + QString::number(ending ? 1 : 0));
    if (ending)
        return;
    initial_repaint = true;
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
    canvas_log().info(QStringLiteral("checkEnding :: set displayError :: No Frame ... Retrying ..."));
    displayError(QStringLiteral("No Frame ... Retrying ..."), QStringLiteral("NO VIDEO"), true);
}

void Canvas::displayError(QString error, QString error_message, bool is_opacity)
{
    if (!error.isEmpty()) {
        const QDateTime when = QDateTime::fromString(error, kTimestampFormat);
        if (timestamp_signal_per_second && when.isValid())
            emit onchange_timestamp(when.toString(kSignalTimeFormat), QString::number(shown_fps, 'g', 6),
                                    network_rate_text(network_speed));
        frame_timestamp = error;
    }
    error_screen = true;
    error_text = error_message;
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (error_text.contains(u'_') && word.match(error_text).hasMatch())
        error_text.replace(u'_', u' ');
    error_black = !is_opacity;
    update();
}

// ---------------------------------------------------------------------------------
// Stream path

QString Canvas::source_key_text() const
{
    return QStringLiteral("%1://%2:%3/%4|codec=%5|loop=%6|motion=%7|buf=%8")
        .arg(proto, ip, port, request, get_codec())
        .arg(loop ? 1 : 0)
        .arg(motion ? 1 : 0)
        .arg(buffer_size_in_ms);
}

void Canvas::start_video_stream()
{
    canvas_log().info(QStringLiteral("Start video stream"));
    emit send_status_message(QStringLiteral("connecting"));
    const QStringList parts = request.split(u'&');
    const bool is_fullscreen = !id.isEmpty() && id.contains(QLatin1String("fullscreen"));
    id.clear();
    for (QString part : parts) {
        if (!part.contains(QLatin1String("id=")))
            continue;
        part.remove(QStringLiteral("id="));
        id = is_fullscreen ? part + QStringLiteral(" - fullscreen") : part;
    }
    canvas_log().info(QStringLiteral("Go() :: buffer_size_in_ms > 0 : ") +
                      QString::number(buffer_size_in_ms));
    const qint64 now = ZRTickClock::now();
    last_frame_ticks = last_paint_ticks = fps_refresh_ticks = now;
    if (request.contains(QLatin1String("onlyobjframes=1")))
        motion = true;
    display_thread = new new_display_thread;
    ptz->connect_ptz_driver();
    if (player_mode)
        return;
    // The stream parser that feeds a live display is not part of this build: the
    // thread stays constructed and idle, and frames can still be handed to the canvas.
    display_thread->set_buffer_ms(buffer_size_in_ms);
    display_thread->set_name(id);
    display_thread->set_scaler_flags(scaler_flags);
    canvas_log().warn(
        QStringLiteral("Start video stream :: no stream parser available, display fed from outside"));
}

void Canvas::recreate()
{
    const QString key = source_key_text();
    if (display_thread && display_thread->isRunning() && !recreate_pending && !source_key.isEmpty() &&
        source_key == key) {
        ++recreates_skipped;
        canvas_log().info(
            QStringLiteral(
                "recreate SKIPPED (source unchanged) :: skipped=%1 / created=%2 :: ~%3 MB DPB saved "
                ":: new_size=%4x%5 zoom=%6")
                .arg(recreates_skipped)
                .arg(recreates_created)
                .arg(recreates_skipped * 100)
                .arg(width())
                .arg(height())
                .arg(required_magnification()));
        display_thread->set_target_size(width(), height(), true, required_magnification());
        return;
    }
    canvas_log().info(
        QStringLiteral("recreate NEEDED :: old=[%1] new=[%2] :: total_created=%3 / total_skipped=%4")
            .arg(source_key.isEmpty() ? QStringLiteral("<first>") : source_key, key)
            .arg(recreates_created + 1)
            .arg(recreates_skipped));
    source_key = key;
    ++recreates_created;
    if (display_thread && display_thread->isRunning()) {
        if (!recreate_pending) {
            recreate_pending = true;
            canvas_log().info(QStringLiteral("recreate async :: wait for finished"));
            connect(display_thread, &QObject::destroyed, this, [this] {
                recreate_pending = false;
                display_thread = nullptr;
                canvas_log().info(QStringLiteral("recreate async :: start"));
                start_video_stream();
            });
        }
        QMetaObject::invokeMethod(display_thread, "set_stop", Qt::QueuedConnection);
        return;
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    start_video_stream();
}

void Canvas::force_start_stream()
{
    if (!stream_start) {
        canvas_log().warn(
            QStringLiteral("force_start_stream :: stream_start not set (call setStream_start(true) first)"));
        return;
    }
    if (!initial_repaint) {
        canvas_log().info(QStringLiteral("force_start_stream :: already initialized, skipping"));
        return;
    }
    canvas_log().info(QStringLiteral("force_start_stream :: start decoding (bypass paintEvent)"));
    clear_frame_images();
    recreate();
    initial_repaint = false;
}

void Canvas::stopAndDeleteDisplayThread()
{
    if (!display_thread)
        return;
    if (!display_thread->is_stopped())
        display_thread->set_stop();
    if (display_thread->isRunning())
        display_thread->wait(2000);

    // Deliver what is still queued for the canvas (pictures, buffer releases, records
    // handed back) so that no reference or record is left behind. Only queued calls:
    // this can run inside a paint, where a posted update must not paint again.
    const auto drain = [this](int* frames, int* bufs) {
        const int consumed_before = consumed_frames;
        const int released_before = released_buffers;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        *frames = consumed_frames - consumed_before;
        *bufs = released_buffers - released_before;
    };
    int frames1 = 0, bufs1 = 0, frames2 = 0, bufs2 = 0;
    drain(&frames1, &bufs1);
    delete display_thread;
    display_thread = nullptr;
    drain(&frames2, &bufs2);
    canvas_log().info(
        QStringLiteral(
            "stopAndDeleteDisplayThread done :: drain1(frames=%1, bufs=%2) drain2(frames=%3, bufs=%4) "
            "totals(frames=%5, bufs=%6)")
            .arg(frames1)
            .arg(bufs1)
            .arg(frames2)
            .arg(bufs2)
            .arg(consumed_frames)
            .arg(released_buffers));
}

void Canvas::delete_display_thread()
{
    canvas_log().info(QStringLiteral("delete display thread"));
    if (display_thread)
        stopAndDeleteDisplayThread();
    else
        canvas_log().warn(QStringLiteral("delete display thread :: display thread already deleted"));
}

// ---------------------------------------------------------------------------------
// Painting

void Canvas::paintEvent(QPaintEvent*)
{
    if (ending) {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const qint64 now = ZRTickClock::now();
    last_paint_ticks = now;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    if (now - fps_refresh_ticks >= kFpsRefreshTicks && !paused) {
        shown_fps = stream_fps;
        fps_refresh_ticks = now;
    }

    if (initial_repaint) {
        canvas_log().info(QStringLiteral("paint event :: initial repaint"));
        canvas_log().info(QStringLiteral("paint event :: initial repaint :: check instance :: ") +
                          QString::number(config()->display_count()));
        error_screen = false;
        frame_images[0] = QImage();
        frame_images[1] = QImage();
        front_index = 0;
        canvas_log().info(QStringLiteral("paint event :: initial repaint :: draw black image"));
        painter.fillRect(rect(), Qt::black);
        if (config()->embedded_mode() && config()->max_displays() > 0 &&
            config()->display_count() > config()->max_displays()) {
            if (go_retries < 4) {
                ++go_retries;
                QTimer::singleShot(1000, this, &Canvas::go);
            } else {
                displayError(QStringLiteral("NO VIDEO"), QStringLiteral("VIDEO DISPLAY LIMITED"), true);
                config()->set_display_count(config()->display_count() - 1);
                initial_repaint = false;
            }
            return;
        }
        if (stream_start) {
            canvas_log().info(QStringLiteral("paint event :: start decoding"));
            recreate();
            initial_repaint = false;
        } else {
            canvas_log().info(QStringLiteral("paint event :: start stream not set"));
        }
        return;
    }

    if (buffer_size_in_ms < 1) {
        if (display_thread)
            draw_image(&painter);
        draw_error_text(&painter);
        if (show_info_band && !bandeau)
            draw_overlay(&painter);
        ptz->paint(&painter);
        if (display_thread)
            display_thread->security_unlock_display();
        return;
    }

    const bool picture_allowed = (first_frame_shown || !is_buffering || buffering_percent == 100) &&
                                 (display_thread || fullscreen) &&
                                 !frame_timestamp.contains(QLatin1String("No Frame"));
    if (picture_allowed || (error_screen && !error_text.isEmpty()))
        draw_image(&painter);
    draw_error_text(&painter);
    if (show_info_band && !bandeau) {
        draw_overlay(&painter);
        if (frame_timestamp.contains(QLatin1String("REPLAY"))) {
            canvas_log().info(QStringLiteral("paint event :: juste draw REPLAY"));
            emit replay_frame_displayed();
        }
    }
    ptz->paint(&painter);
    paint_duration_us = (ZRTickClock::now() - last_frame_ticks) / ZRTickClock::ticks_per_us;
    emit send_duration(paint_duration_us);
}

void Canvas::draw_error_text(QPainter* painter)
{
    if (!error_screen || error_text.isEmpty())
        return;
    painter->save();
    QFont font = painter->font();
    font.setPointSize(20);
    painter->setFont(font);
    painter->setPen(Qt::white);
    const QFontMetrics metrics(font);
    const QRect box = metrics.boundingRect(error_text);
    QRect centred(0, 0, box.width(), metrics.height());
    centred.moveCenter(QPoint(width() / 2, height() / 2));
    painter->drawText(centred, Qt::AlignCenter | Qt::TextDontClip, error_text);
    painter->restore();
}

void Canvas::draw_image(QPainter* painter)
{
    struct OpacityGuard
    {
        QPainter* p;
        bool on;
        ~OpacityGuard()
        {
            if (on)
                p->setOpacity(1.0);
        }
    } opacity_guard{painter, error_screen};
    if (error_screen)
        painter->setOpacity(0.3);

    QImage image;
    if (error_screen && error_black) {
        image = QImage(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
    } else {
        QMutexLocker lock(&frame_mutex);
        if (frame_images[front_index].isNull())
            return;
        if (!first_draw_logged)
            canvas_log().info(QStringLiteral("draw image :: create image :: %1 size : %2x%3")
                                  .arg(max_frame_id)
                                  .arg(codec_width)
                                  .arg(codec_height));
        image = frame_images[front_index];
    }
    if (image.isNull()) {
        canvas_log().info(QStringLiteral("draw image :: image is null"));
        return;
    }
    last_image_size = image.size();

    if (!((display_thread && !display_thread->is_stopped()) || fullscreen)) {
        painter->setPen(Qt::white);
        painter->drawText(QRect(width() / 2 - 20, height() / 2 - 20, 80, 15), Qt::TextDontClip,
                          QStringLiteral("No Video"));
        return;
    }

    zoom_active = zoom_level > 0;
    const canvas_geometry::Placement placement =
        canvas_geometry::place(image.size(), size(), QSize(codec_width, codec_height), keep_aspect_ratio,
                               fullscreen, zoom_level, &zoom_rect);
    zoom_x = zoom_active ? zoom_rect.left() : 0;
    zoom_y = zoom_active ? zoom_rect.top() : 0;
    image_rect = placement.target;
    const int ww = width();

    painter->setPen(Qt::white);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(placement.target, image, placement.source);

    if (bandeau) {
        if (show_info_band) {
            painter->fillRect(QRect(image_rect.x(), image_rect.y(), image_rect.width(), 20),
                              QColor(0, 0, 0, 60));
            painter->drawText(QRect(image_rect.x() + 2, image_rect.y() + 2, ww, 20), Qt::TextDontClip,
                              band_title);
        }
        if (show_band_timestamp && !frame_timestamp.isEmpty()) {
            painter->save();
            QFont font = painter->font();
            font.setPointSize(overlay_font_size());
            painter->setFont(font);
            const QFontMetrics metrics(font);
            const int band_height = metrics.height() + 4;
            painter->fillRect(QRect(image_rect.x(), image_rect.y(), image_rect.width(), band_height),
                              QColor(0, 0, 0, 110));
            painter->setPen(Qt::white);
            painter->drawText(QRect(image_rect.x() + 4, image_rect.y(), image_rect.width() - 8, band_height),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(frame_timestamp, Qt::ElideRight, image_rect.width() - 8));
            painter->restore();
        }
    }
    if (!first_draw_logged) {
        canvas_log().info(QStringLiteral("draw image :: finished"));
        first_draw_logged = true;
    }
    last_placement = placement;
}

void Canvas::draw_overlay(QPainter* painter)
{
    painter->save();
    painter->setPen(Qt::white);
    QFont font = painter->font();
    font.setPointSize(overlay_font_size());
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    const int band_height = int(1.5 * h);
    const int ww = width();
    if (!frame_timestamp.isEmpty())
        painter->fillRect(QRect(image_rect.x(), image_rect.y(), image_rect.width(), band_height),
                          QColor(0, 0, 0, 60));
    const QRect text_box(image_rect.x() + 2, image_rect.y() + h / 4, ww, h);
    if (buffer_size_in_ms < 1 || !is_buffering || motion) {
        if (frame_timestamp.isEmpty()) {
            painter->fillRect(QRect(image_rect.x(), image_rect.y(), ww, band_height), QColor(0, 0, 0, 60));
            canvas_log().info(QStringLiteral("draw overlay :: Loading ..."));
            painter->drawText(text_box, 0, QStringLiteral("Loading ..."));
        } else {
            painter->drawText(text_box, 0, frame_timestamp);
            if (show_fps_bitrate) {
                const QString rate = tr("%1/s").arg(format_bit_rate(network_speed.toDouble()));
                const QString text = QStringLiteral("FPS ") + QString::number(shown_fps, 'f', 2) +
                                     QStringLiteral(" - ") + rate;
                const int x = ww - image_rect.x() - metrics.horizontalAdvance(text);
                painter->drawText(QRect(x, image_rect.y() + h / 4, ww, h), 0, text);
            }
        }
    } else {
        painter->fillRect(QRect(image_rect.x(), image_rect.y(), ww, band_height), QColor(0, 0, 0, 60));
        painter->drawText(text_box, 0,
                          QStringLiteral("Buffering ") + QString::number(buffering_percent) +
                              QStringLiteral(" % ..."));
    }
    painter->restore();
}

QString Canvas::debug_state() const
{
    QMutexLocker lock(&frame_mutex);
    const QImage& a = frame_images[0];
    const QImage& b = frame_images[1];
    QString text =
        QStringLiteral("disp[0]=%1x%2:%3 disp[1]=%4x%5:%6 cur=%7 allocfail=%8 shapes=%9/%10 dewrap=%11 "
                       "ending=%12 pause=%13 unwrap=%14")
            .arg(a.width())
            .arg(a.height())
            .arg(a.sizeInBytes())
            .arg(b.width())
            .arg(b.height())
            .arg(b.sizeInBytes())
            .arg(front_index)
            .arg(alloc_failures)
            .arg(0)
            .arg(0)
            .arg(0)
            .arg(ending ? 1 : 0)
            .arg(paused ? 1 : 0)
            .arg(dewarp_view ? 1 : 0);
    if (display_thread)
        text += QStringLiteral(" display{") + display_thread->status_text() + u'}';
    else
        text += QStringLiteral(" display=null");
    return text;
}

// ---------------------------------------------------------------------------------
// Snapshots

QString Canvas::snapshot_file_name_for_current_frame(const QString& extension) const
{
    const QString label = title.isEmpty() ? frame_timestamp : title + QStringLiteral(" - ") + frame_timestamp;
    return snapshot_file_name(label, extension);
}

QHash<QString, QString> Canvas::snapshot_upload_fields(const QString& upload_uri)
{
    return canvas_snapshot::screen_upload_fields(upload_uri);
}

namespace {

const ZRLogger& snapshot_log()
{
    static const ZRLogger log(QStringLiteral("Plugin"));
    return log;
}

} // namespace

QImage Canvas::get_snapshot(QString session_id, QString upload_uri)
{
    snapshot_log().info(QStringLiteral("get snapshot"));
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    draw_image(&painter);

    // The label goes on the picture only: the stored time stamp stays a time, since
    // the front-end reads it back to name files and to start exports.
    if (title.isEmpty())
        snapshot_log().warn(QStringLiteral("get snapshot :: overlay base is timestamp only"));
    snapshot_label = canvas_snapshot::label(title, frame_timestamp);
    canvas_snapshot::draw_screen_stamp(&painter, image_rect, width(),
                                       frame_timestamp.isEmpty() ? QString() : snapshot_label);
    painter.end();

    if (keep_aspect_ratio) {
        const QRect crop = canvas_snapshot::picture_crop(image_rect, size());
        if (!crop.isEmpty())
            image = image.copy(crop);
    }

    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        const QHash<QString, QString> fields = canvas_snapshot::screen_upload_fields(upload_uri);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            snapshot_log().info(QStringLiteral("get snapshot :: send image params :: ") + it.key() +
                                QStringLiteral(" + ") + it.value());
        uploadImage_multipart(image.copy(), fields, canvas_snapshot::upload_address(upload_uri), session_id);
    }
    return image;
}

QImage Canvas::get_snapshot_full(QString session_id, QString upload_uri)
{
    const ZRLogger& log = snapshot_log();
    log.info(QStringLiteral("get snapshot full :: ") + title);
    QImage image;

    // A live display thread keeps the last decoded picture at its full size.
    if (display_thread) {
        const ff::FramePtr frame = ff::make_frame();
        if (!frame) {
            log.error(QStringLiteral("get snapshot full :: av_frame_alloc failed"));
            return QImage();
        }
        if (display_thread->copy_last_frame(frame.get()) >= 0) {
            switch (canvas_snapshot::frame_to_image(frame.get(), id, &image)) {
            case canvas_snapshot::Conversion::Ok:
                break;
            case canvas_snapshot::Conversion::InvalidFrame:
                log.warn(QStringLiteral("get snapshot full :: invalid yuv frame"));
                return QImage();
            case canvas_snapshot::Conversion::ScaleFailed:
                log.error(QStringLiteral("get snapshot full :: scale_frame failed"));
                return QImage();
            case canvas_snapshot::Conversion::ImageFailed:
                log.error(QStringLiteral("get snapshot full :: QImage construction failed"));
                return QImage();
            }
        }
    } else if (!player_mode) {
        log.warn(QStringLiteral("get snapshot full :: display thread is null"));
        return QImage();
    }

    // Fed from outside (the player), the last frame received is the full-size picture.
    if (image.isNull()) {
        const QImage received = front_image();
        if (received.isNull()) {
            log.warn(QStringLiteral("get snapshot full :: no frame currently displayed"));
            return QImage();
        }
        image = received.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            log.error(QStringLiteral("get snapshot full :: QImage construction failed"));
            return QImage();
        }
    }

    if (title.isEmpty())
        log.warn(QStringLiteral("get snapshot full :: overlay base is timestamp only"));
    const QString text = canvas_snapshot::label(title, frame_timestamp);
    log.info(QStringLiteral("get snapshot full :: define overlay :: %1 :: size=%2x%3")
                 .arg(text)
                 .arg(image.width())
                 .arg(image.height()));
    canvas_snapshot::draw_full_stamp(&image, text);

    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        QHash<QString, QString> fields;
        for (const auto& [name, value] : canvas_snapshot::full_upload_fields(upload_uri)) {
            fields.insert(name, value);
            log.info(QStringLiteral("get snapshot full :: send image params :: ") + name +
                     QStringLiteral(" + ") + value);
        }
        uploadImage_multipart(image.copy(), fields, canvas_snapshot::upload_address(upload_uri), session_id);
    }
    return image;
}
