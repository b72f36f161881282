/*
 * Shows one video stream in a widget and turns the user's mouse, wheel and key gestures on it into
 * digital zoom, zoom insets, dewarp views, shape clicks and PTZ commands. Pictures arrive through
 * displayFrame or displayPicture. take_picture checks them and setFrameForDisplay puts them into a
 * two-image buffer guarded by frame_mutex; paintEvent then draws the front image with draw_image
 * and adds the information band, shapes, error text and PTZ layers over it. The first paint after
 * setStream_start(true) calls recreate, which starts, keeps or restarts the display thread
 * depending on whether the source key changed. stream_generation tells apart the pictures of
 * successive streams, and the ending and error_screen flags replace the picture with black or
 * translucent screens. Snapshots either render the widget as shown or take the last full-size
 * frame, and can upload the result.
 */
#include "canvas.h"

#include "canvasptzbridge.h"
#include "canvassnapshot.h"
#include "ffmpegptr.h"
#include "http_singleton.h"
#include "new_display_thread.h"
#include "overlaycommands.h"
#include "shapesoverlay.h"
#include "zrlog.h"
#include "zrscaler.h"
#include "zrtickclock.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Frame time stamps are parsed with the first format and re-emitted in the second, digits only. A
// text that does not match gives an invalid QDateTime, whose time parts all read -1, so two
// unparsable stamps never count as a change of second.
const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QString kSignalTimeFormat = QStringLiteral("yyyyMMddHHmmsszzz");
// 1.101 s: the frame rate shown in the band changes at most this often.
constexpr qint64 kFpsRefreshTicks = 11010000;

// Writes the pointer in lowercase hexadecimal without padding, for the error logs of
// setFrameForDisplay; a null pointer gives "0x0".
QString hex_address(const void* p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

// The network rate sent with a time-stamp change: bits per second, in kilobits
// between 1 kb and 1 Mb.
QString network_rate_text(const QString& network_speed)
{
    // Turns bytes per second into bits per second, then into kilobits only inside the [1024,
    // 1048576) range. "125" gives 1000 and stays "1000"; "2048" gives 16384, then "16"; "200000"
    // gives 1600000 and stays as it is. An empty or non-numeric speed gives "0", and the fraction
    // is truncated by the qint64 cast.
    double rate = network_speed.toDouble() * 8.0;
    if (rate >= 1024.0 && rate < 1048576.0)
        rate /= 1024.0;
    return QString::number(qint64(rate));
}

// Shorthand for the shared configuration object that holds the display count and the embedded-mode
// limits read in paintEvent.
Http_singleton* config()
{
    return Http_singleton::instance();
}

} // namespace

// Sets up the timers and the PTZ bridge, and counts this canvas as one more display in the shared
// configuration. set_ending and the display-limit path of paintEvent take that count back down.
Canvas::Canvas(QWidget* parent) : QWidget(parent)
{
    // The static local runs the lambda only once per process, so the metatypes used by queued
    // cross-thread connections are registered before the first canvas connects to a display
    // thread, and never twice.
    static const bool registered = [] {
        qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
        qRegisterMetaType<uint8_t*>("uint8_t*");
        DisplayPicture::register_type();
        qRegisterMetaType<Frame*>("Frame*");
        return true;
    }();
    Q_UNUSED(registered);

    canvas_log().info(QStringLiteral("Construct"));
    parent_widget = parent;
    ptz_area = QRect(0, 0, 0, 0);

    // ending_timer has no parent, so the destructor stops and deletes it itself. resize_timer is
    // parented to the canvas but is deleted explicitly as well, and the pointer is nulled.
    ending_timer = new QTimer;
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    // Both timers are only wired here. resizeEvent restarts the single-shot resize_timer, so
    // resizeDone runs once, after resizing stops.
    connect(resize_timer, &QTimer::timeout, this, &Canvas::resizeDone);
    connect(ending_timer, &QTimer::timeout, this, &Canvas::timerEnding);

    // Read-modify-write of the shared count; paintEvent compares it with max_displays to refuse
    // displays beyond the limit.
    config()->set_display_count(config()->display_count() + 1);
    setStyleSheet(QStringLiteral("background-color: black;"));
    // Every paint covers the whole canvas (the picture, black around it), so nothing
    // under it, the parents' styled backgrounds included, is painted again per frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Parented to the canvas; it receives the PTZ gestures that the mouse handlers pass on and
    // paints the PTZ marks.
    ptz = new CanvasPtzBridge(this);
}

// Stops the display first (stop_display), so that any ending state is reported while the canvas is
// still whole. It then drops the timers, tells a fullscreen host with ending_done, and last tears
// down the display thread, draining its queued calls.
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

// A fresh logger per call, tagged with the current id. Because start_video_stream rewrites id from
// the request, lines logged before and after the stream starts can carry different tags.
ZRLogger Canvas::canvas_log() const
{
    return ZRLogger(QStringLiteral("Plugin [") + id + u']');
}

// ---------------------------------------------------------------------------------
// Lifecycle

void Canvas::setStream_start(bool start)
{
    canvas_log().info(QStringLiteral("set stream start :: ") + QString::number(start ? 1 : 0));
    // Only a true value resets the stream state. false just clears the flag, so a later paint with
    // initial_repaint set stops at the "start stream not set" branch and starts no stream.
    stream_start = start;
    if (!start)
        return;
    ending = false;
    max_frame_id = -1;
    initial_repaint = true;
    // A new generation marks every picture already buffered as belonging to an earlier stream,
    // which lets drop_frames_of_earlier_streams discard them on the initial repaint.
    ++stream_generation;
    first_frame_shown = false;
    canvas_log().info(QStringLiteral("set stream start :: send update to display"));
    update();
}

// Stops the ending timer with the given flag. Only when the canvas is already ending does it
// report "disconnecting", repaint black and run set_ending, which emits display_stop.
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
    // paused is set before hide(), so the hideEvent triggered here sends display_hidden carrying
    // this state.
    paused = paused_state;
    hide();
}

void Canvas::setPause()
{
    // display_pause and display_start reach the display thread only through the connections made
    // in start_video_stream; without a thread they only change paused, which take_picture checks.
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
    // Called one second after a paint refused by the display limit. It only stops a running ending
    // timer; the limit itself is checked again on the next paint, because initial_repaint stays
    // set on that path.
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
    // A zero buffer switches paintEvent to its unbuffered branch from the next paint on.
    buffer_size_in_ms = 0;
}

void Canvas::buffering(bool is_buffering_now, double percentage)
{
    // The percentage is truncated (99.9 gives 99), and a repaint is asked for only when the flag
    // or the whole percentage changed, so repeated reports of the same state cost nothing.
    const int p = int(std::trunc(percentage));
    if (is_buffering != is_buffering_now || buffering_percent != p) {
        is_buffering = is_buffering_now;
        buffering_percent = p;
        update();
    }
}

void Canvas::setup_codecSize(int w, int h)
{
    // Also resets the overlay reference size to the codec's, so overlay commands are scaled to the
    // frame again after any dewarp or zoom gesture changed it.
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
    // Log lines only; the upload's result is not otherwise acted on here.
    write_log_utf8("snapshot_slot_send finish");
}

void Canvas::snapshot_slot_uploadProgress(qlonglong, qlonglong)
{
    write_log_utf8("snapshot_slot_uploadProgress");
}

void Canvas::set_shapes(QString base64_text)
{
    // Leaving shape mode means no hovered shape, default cursor and no mouse tracking, so plain
    // moves stop reaching mouseMoveEvent.
    const auto drop_shapes = [this] {
        shapes.clear();
        clear_shapes();
        unsetCursor();
        setMouseTracking(false);
        update();
    };
    if (base64_text.isEmpty()) {
        drop_shapes();
        return;
    }
    // The text comes from the recorder: its size is bounded before it is decoded, and a
    // text that is not Base64 is no set of shapes.
    if (base64_text.size() > (Shapes_Overlay::kMaxTextLength / 3 + 1) * 4) {
        // Base64 needs 4 characters per 3 bytes, so (kMaxTextLength / 3 + 1) * 4 is at least the
        // encoded size of any text of kMaxTextLength bytes. Longer input is refused before any
        // allocation for decoding.
        canvas_log().warn(
            QStringLiteral("set_shapes :: text of %1 characters refused").arg(base64_text.size()));
        drop_shapes();
        return;
    }
    // AbortOnBase64DecodingErrors makes a text with characters outside the alphabet fail as a
    // whole, rather than decode partly into garbage shapes.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64_text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        canvas_log().warn(QStringLiteral("set_shapes :: text is not Base64, refused"));
        drop_shapes();
        return;
    }
    // Shape mode excludes PTZ and dewarp modes. The layer is cleared here and rebuilt lazily by
    // draw_shapes at the next paint, once the picture box is known.
    shapes = QString::fromUtf8(*decoded);
    ptz_mode = false;
    dewarp_mode = false;
    clear_shapes();
    setMouseTracking(true);
    update();
}

void Canvas::setup_scaler_dewrap(int w, int h)
{
    // An empty text from dewarp.setup means accepted; any other text is the reason for refusing it
    // and is only logged.
    const QString refused = dewarp.setup(w, h);
    if (!refused.isEmpty())
        canvas_log().error(QStringLiteral("setup_scaler_dewrap :: ") + refused);
}

void Canvas::dewarp_frame_hook()
{
    // The geometry is refreshed even without a display thread; only the unwrapping itself needs
    // the thread's last frame.
    dewarp.update_geometry();
    if (!display_thread)
        return;
    // The frame is owned by the FramePtr and freed at return. A negative result from
    // copy_last_frame, or a frame without data or size, leaves the previous dewarp output in
    // place.
    ff::FramePtr frame(av_frame_alloc());
    if (!frame || display_thread->copy_last_frame(frame.get()) < 0)
        return;
    if (!frame->data[0] || frame->width <= 0 || frame->height <= 0)
        return;
    ZRScaler* scaler = dewarp.scaler_for(id);
    // The scaler converts at the frame's own size, changing only the pixel format to BGRA, which
    // unwrap then reads 4 bytes per pixel.
    scaler->setup(frame->width, frame->height, frame->width, frame->height, false, frame->format,
                  AV_PIX_FMT_BGRA);
    const AVFrame* scaled = scaler->scale(frame.get());
    if (!scaled || !scaled->data[0])
        return;
    // The view samples the scaled picture, whose size may differ from the codec's.
    QMutexLocker lock(&frame_mutex);
    // Done under frame_mutex because draw_image reads dewarp.output_image under the same lock.
    dewarp.unwrap(scaled->data[0], scaled->linesize[0], scaled->width, scaled->height);
}

void Canvas::dewarp_release(QMouseEvent* e)
{
    // One static logger shared by the gesture log lines of this function.
    static const ZRLogger gesture_log(QStringLiteral("Plugin"), QStringLiteral("::"));
    const QRect area = picture_area();
    // Positions passed to dewarp are relative to the picture's top-left corner, not to the widget.
    const QPointF pos = e->position() - QPointF(area.topLeft());
    // The right button leaves the dewarp view; no step or aim follows.
    if (e->button() == Qt::RightButton && dewarp_view) {
        gesture_log.info(QStringLiteral("mouseReleaseEvent Unwrapp false"));
        dewarp_view = false;
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // pan_armed is set by left_press while in the view. When the press turned into a drag
    // (dewarp.dragged), the release only ends it. A plain click instead takes one dewarp step
    // towards the clicked point, and its logged parameters are name and value pairs.
    if (dewarp_view && pan_armed) {
        if (dewarp.dragged) {
            dewarp.dragged = false;
            pan_armed = false;
            return;
        }
        overlay_reference_size = area.size();
        for (const auto& [label, value] : dewarp.step(QSizeF(area.size()), pos))
            gesture_log.info(QStringLiteral("mouseReleaseEvent ") + label + QLatin1Char(' ') +
                             QString::number(value, 'g', 6));
        update();
        pan_armed = false;
    } else if (!dewarp_view) {
        // Outside the view, a left click aims the dewarp at the point, and the view opens only
        // when aim accepts it.
        overlay_reference_size = area.size();
        if (dewarp.aim(QSizeF(area.size()), pos))
            dewarp_view = true;
    }
}

void Canvas::clear_shapes()
{
    shape_layer.clear();
}

// -1 means no shape: either no shape set is loaded, or the layer found none at the point.
int Canvas::shape_at(QPointF p) const
{
    return shapes.isEmpty() ? -1 : shape_layer.shape_at(p);
}

void Canvas::update_shape_hover(QPointF p)
{
    // Hover is off while zoomed, because the shapes are not drawn then (see draw_picture_marks).
    // Nothing happens unless set_hovered_shape reports a change, which spares cursor changes and
    // repaints on every move.
    if (shapes.isEmpty() || zoom_active)
        return;
    if (!set_hovered_shape(shape_at(p)))
        return;
    if (shape_layer.hovered() < 0)
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
    update();
}

void Canvas::report_shape_click(QPointF pos)
{
    if (shapes.isEmpty() || zoom_active)
        return;
    const int i = shape_at(pos);
    // A shape's value of -1 carries nothing to send; otherwise the click asks for camera value
    // from the current camera_id.
    const int value = shape_layer.value_of(i);
    if (i < 0 || value == -1)
        return;
    emit change_camera_id(camera_id, value);
    static const ZRLogger gesture_log(QStringLiteral("Plugin"), QStringLiteral("::"));
    gesture_log.info(QStringLiteral("mouse release event :: send id ") + QString::number(value));
}

void Canvas::set_camera_id(QString text)
{
    if (text.isEmpty())
        return;
    // A text that is not a number sets camera_id to 0, as QString::toInt does; only an empty text
    // is ignored.
    camera_id = text.toInt();
}

void Canvas::set_scaler_flags(int flags)
{
    // Negative values are refused and keep the previous flags. The flags reach a display thread
    // only when start_video_stream creates one.
    if (flags >= 0)
        scaler_flags = flags;
}

// ---------------------------------------------------------------------------------
// Window events

bool Canvas::event(QEvent* e)
{
    // Key events are also sent synchronously to every sibling under the parent widget that is not
    // a Canvas, so other views share the keys while this canvas has focus. The event then takes
    // the normal path for this canvas.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && parent_widget) {
        const QObjectList siblings = parent_widget->children();
        for (QObject* child : siblings) {
            if (!qobject_cast<Canvas*>(child))
                QCoreApplication::sendEvent(child, e);
        }
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------------
// Input: digital zoom, zoom insets, fullscreen, and the PTZ gestures handed over

bool Canvas::input_allowed(Gesture gesture, QPointF pos) const
{
    // No gesture counts before the first picture or on an error screen, since there is nothing to
    // aim at. A press is also refused while the PTZ bridge's hold timer runs.
    if (!first_frame_shown || error_screen)
        return false;
    if (gesture == Gesture::Press && ptz->hold_timer_running())
        return false;
    // selecting and dragging decide what may continue outside the picture: a selection may end
    // outside it, while moves may go on for a selection, an inset pan or a dewarp or zoom pan.
    const bool selecting = zoom_insets.is_selecting();
    // A drag under way follows the mouse out of the picture and out of the widget.
    const bool dragging = selecting || zoom_insets.is_panning() || pan_armed;
    if (gesture == Gesture::Move || gesture == Gesture::Release) {
        // Once the PTZ bridge has sent a synthetic release, the rest of that gesture's moves and
        // release are dropped.
        if (ptz->synthetic_release_sent())
            return false;
        if (mouse_outside && !(gesture == Gesture::Move ? dragging : selecting))
            return false;
    }
    // Without aspect ratio the picture fills the widget, so any point inside it counts.
    if (!keep_aspect_ratio)
        return true;
    const QRect area = picture_area();
    // An empty picture area, such as no codec size yet, refuses everything.
    if (area.width() <= 0 || area.height() <= 0)
        return false;
    if (area.contains(pos.toPoint()))
        return true;
    // Outside the letterboxed picture, presses and wheel turns are refused, a release is kept only
    // to finish a selection, and a move only while a drag is under way.
    switch (gesture) {
    case Gesture::Press:
    case Gesture::Wheel:
        return false;
    case Gesture::Release:
        return selecting;
    case Gesture::Move:
        return dragging;
    }
    return false;
}

QRect Canvas::shown_frame_rect() const
{
    // The part of the frame on screen: the zoom window while one is set, else the whole codec
    // frame; frame_point maps clicks through it.
    if (zoom_level >= 1 && zoom_rect.isValid() && !zoom_rect.isEmpty())
        return zoom_rect;
    return QRect(QPoint(0, 0), codec_size());
}

InsetView Canvas::inset_view() const
{
    InsetView view;
    // view.drawn and view.image are from the last paint, so insets map points through what the
    // user actually sees, not through a picture not yet drawn.
    view.picture = picture_area();
    view.drawn = last_placement;
    {
        QMutexLocker lock(&frame_mutex);
        // The size the last paint drew, which last_placement is in: a resized frame is
        // drawn from its full size under zoom and insets.
        view.image = last_image_size.isValid() ? last_image_size : frame_images[front_index].size();
    }
    view.frame = codec_size();
    return view;
}

void Canvas::set_zoom_window(const QRect& window)
{
    // zoom_x and zoom_y mirror the window's top-left corner; they are the coordinates sent with
    // zoom_pan and zoom_in events and handed to overlay commands.
    zoom_rect = window;
    zoom_x = window.left();
    zoom_y = window.top();
}

void Canvas::mousePressEvent(QMouseEvent* e)
{
    // A refused press leaves every state untouched, which includes mouse_outside and the
    // synthetic-release flag.
    if (!input_allowed(Gesture::Press, e->position()))
        return;
    // A press proves the pointer is in the widget, and it starts a new PTZ gesture, so an earlier
    // synthetic release no longer applies.
    mouse_outside = false;
    ptz->clear_synthetic_release();
    if (e->button() == Qt::LeftButton) {
        // left_press and right_press accept the event when they took the gesture; otherwise the
        // base class gets it and a repaint follows.
        left_press(e);
        if (e->isAccepted())
            return;
    } else if (e->button() == Qt::RightButton) {
        right_press(e);
        if (e->isAccepted())
            return;
    }
    QWidget::mousePressEvent(e);
    update();
}

// PTZ and dewarp get the press first. The event is then ignored unless digital zoom takes it as a
// possible click or pan, so the caller passes it on in every other mode.
void Canvas::left_press(QMouseEvent* e)
{
    const QPointF pos = e->position();
    // press_pos is kept in every mode, including when the press ends up passed to the base class.
    press_pos = pos;
    if (ptz_mode)
        ptz->press(pos, Qt::LeftButton);
    if (dewarp_mode && dewarp_view) {
        dewarp.last_pos = (pos - QPointF(picture_area().topLeft())).toPoint();
        pan_armed = true;
        static const ZRLogger gesture_log(QStringLiteral("Plugin"), QStringLiteral("::"));
        gesture_log.info(QStringLiteral(" DEWARP mousePressEvent :: %1x%2")
                             .arg(dewarp.last_pos.x())
                             .arg(dewarp.last_pos.y()));
    }
    // Ignored from here unless accepted below; mousePressEvent reads this flag.
    e->ignore();
    bool shape_hit = false;
    if (!shapes.isEmpty() && !zoom_active) {
        update_shape_hover(pos);
        shape_hit = shape_layer.hovered() >= 0;
    }
    // A press on a shape is left to mouseReleaseEvent's shape click instead of arming a zoom
    // click.
    if (ptz_mode || dewarp_mode || !digital_zoom_enabled || shape_hit)
        return;
    const QRect area = picture_area();
    if (area.width() <= 0 || area.height() <= 0 || !codec_size_valid()) {
        // Accepted without effect, so the base class does not see a press that cannot be mapped to
        // the frame.
        e->accept(); // dropped
        return;
    }
    // The anchor is stored in frame coordinates at press time, so the zoom window of click_zoom
    // centres on where the button went down even if the view changed meanwhile.
    click_anchor = canvas_geometry::frame_point(pos, area, shown_frame_rect());
    click_pending = true;
    click_press_pos = pos;
    // A new click always zooms to level 2 when it zooms in from no zoom.
    click_zoom_level = 2;
    // Only an existing zoom can be panned; with no zoom the press is a click or the start of a
    // selection.
    pan_armed = zoom_active && zoom_level > 0;
    if (pan_armed) {
        pan_last = pos;
        pan_rest = QPointF();
    }
    e->accept();
}

void Canvas::right_press(QMouseEvent* e)
{
    if (ptz_mode)
        ptz->press(e->position(), Qt::RightButton);
    e->ignore();
    if (!digital_zoom_enabled)
        return;
    // A right press drops the digital zoom outside PTZ mode. zoom_out is then emitted even when no
    // zoom was active or in PTZ mode, as long as digital zoom is enabled.
    if (!ptz_mode && zoom_active) {
        zoom_active = false;
        pan_armed = false;
        zoom_level = 0;
        overlay_reference_size = codec_size();
    }
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
    // A right press on an inset resets or removes it, and the display thread is told its new
    // required magnification.
    const int inset = zoom_insets.inset_at(e->position().toPoint());
    if (inset >= 0) {
        zoom_insets.reset_or_remove(inset);
        tell_display_thread_target();
        update();
        e->accept();
    }
}

void Canvas::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    if (!input_allowed(Gesture::Move, pos))
        return;
    // In dewarp mode every move with a button held ends here, so it never reaches selections, PTZ
    // or zoom pans. Only the left button in the dewarp view drags it.
    if (e->buttons() != Qt::NoButton && dewarp_mode) {
        if ((e->buttons() & Qt::LeftButton) && dewarp_view && pan_armed) {
            const QRect area = picture_area();
            overlay_reference_size = area.size();
            dewarp.drag((pos - QPointF(area.topLeft())).toPoint());
            // The information band measures its frame rate afresh once the view moved.
            fps_refresh_ticks = ZRTickClock::now();
        }
        return;
    }
    // A press turns into a drag once the pointer moves more than drag_threshold pixels on either
    // axis. For example, with a threshold of 5, a move 6 px to the right ends the pending click.
    if (click_pending && (qAbs(pos.x() - click_press_pos.x()) > drag_threshold ||
                          qAbs(pos.y() - click_press_pos.y()) > drag_threshold)) {
        click_pending = false;
        // Without a zoom, the drag pans the inset under the press point or starts a new selection.
        // If start_selection refuses, the move does nothing more.
        if (!zoom_active || zoom_level < 1) {
            pan_armed = false;
            // The gesture starts where the button went down: a busy GUI thread gets the
            // window system's moves merged into one, and this move may already be the
            // drag's end. The move itself is then applied below.
            const QPoint pressed = click_press_pos.toPoint();
            const int inset = zoom_insets.inset_at(pressed);
            if (inset >= 0)
                zoom_insets.start_pan(inset, pressed);
            else if (!zoom_insets.start_selection(pressed, inset_view()))
                return;
        }
    }
    // An inset pan or selection under way takes every move until release, before PTZ and zoom see
    // any.
    if (zoom_insets.is_panning()) {
        if (zoom_insets.pan(pos.toPoint(), inset_view()))
            update();
        return;
    }
    if (zoom_insets.is_selecting()) {
        zoom_insets.extend_selection(pos.toPoint(), size(), inset_view());
        update();
        return;
    }
    if (ptz_mode) {
        ptz->move(pos, e->buttons());
        e->accept();
        return;
    }
    // While zoomed, moves only pan when the press armed it; shape hover is off in that state.
    if (zoom_active) {
        if (pan_armed) {
            pan_zoom(pos);
            e->accept();
        }
        return;
    }
    update_shape_hover(pos);
    QWidget::mouseMoveEvent(e);
}

void Canvas::pan_zoom(QPointF pos)
{
    // pan_last is updated even when the pan is refused below, so the next move's delta never
    // includes the refused part.
    const QPointF before = pan_last;
    pan_last = pos;
    const QRect area = picture_area();
    if (area.width() <= 0 || area.height() <= 0 || !codec_size_valid() || !zoom_rect.isValid() ||
        zoom_rect.isEmpty())
        return;
    QRect window = zoom_rect;
    // pan_zoom_window moves the window by the mouse delta. pan_rest carries what is left of a
    // fractional move between calls, and a false result means nothing moved, so no event or
    // repaint follows.
    if (!canvas_geometry::pan_zoom_window(&window, pos - before, &pan_rest, codec_size(), zoom_level, area))
        return;
    set_zoom_window(window);
    emit send_clic_event(QStringLiteral("zoom_pan"), int(zoom_x), int(zoom_y), zoom_level);
    update();
}

void Canvas::mouseReleaseEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    if (!input_allowed(Gesture::Release, pos))
        return;
    // Finishing a selection is checked first, since input_allowed lets that release through even
    // from outside the picture.
    if (zoom_insets.is_selecting()) {
        zoom_insets.finish_selection(inset_view());
        tell_display_thread_target();
        update();
        return;
    }
    // In dewarp mode every other release goes to dewarp_release, so no zoom click, pan end or
    // shape click follows.
    if (dewarp_mode) {
        dewarp_release(e);
        return;
    }
    const bool left = e->button() == Qt::LeftButton;
    // A click that never became a drag zooms in, but only when there are no insets; with insets,
    // left clicks zoom nothing.
    if (left && click_pending && !ptz_mode && !dewarp_mode && digital_zoom_enabled && zoom_insets.empty()) {
        click_zoom();
        e->accept();
        return;
    }
    // Any other left release ends the pending click, so a later move cannot start a drag from it.
    if (left)
        click_pending = false;
    if (left && zoom_insets.is_panning()) {
        zoom_insets.end_pan();
        return;
    }
    if (left && ptz_mode)
        ptz->release(pos);
    // The end of a zoom pan is also passed to the base class, which other release paths do not do.
    if (left && !ptz_mode && pan_armed) {
        pan_armed = false;
        QWidget::mouseReleaseEvent(e);
    }
    // A shape click is reported for a left release in every remaining case, PTZ mode and zoom pans
    // included; report_shape_click itself refuses it while zoomed.
    if (left)
        report_shape_click(pos);
    update();
}

// Always ends the pending click. It returns false without any effect when the picture area or
// codec size cannot map the anchor.
bool Canvas::click_zoom()
{
    click_pending = false;
    const QRect area = picture_area();
    if (area.width() <= 0 || area.height() <= 0 || !codec_size_valid())
        return false;
    QRect window;
    // Only the first zoom-in tells the display thread a new target. Moving an existing window
    // keeps the magnification the same.
    if (zoom_level != 0 && zoom_active) {
        // Zoomed already: the window moves onto the clicked point, cut at the frame's
        // edges rather than pushed back inside.
        const QSize size = canvas_geometry::zoom_window_size(codec_size(), this->size(), zoom_level);
        window = canvas_geometry::clip_to_frame(
            canvas_geometry::centred_rect(click_anchor.x(), click_anchor.y(), size), codec_size());
    } else {
        // click_zoom_level is set to 2 by every left press, so the fallback to 2 applies only if
        // it is below 1.
        zoom_level = click_zoom_level < 1 ? 2 : click_zoom_level;
        zoom_active = true;
        window = canvas_geometry::zoom_window(click_anchor.x(), click_anchor.y(), codec_size(), size(),
                                              zoom_level);
        tell_display_thread_target();
    }
    set_zoom_window(window);
    pan_armed = false;
    pan_rest = QPointF();
    emit send_clic_event(QStringLiteral("zoom_in"), int(zoom_x), int(zoom_y), zoom_level);
    update();
    return true;
}

void Canvas::wheelEvent(QWheelEvent* e)
{
    const QPointF pos = e->position();
    if (!input_allowed(Gesture::Wheel, pos))
        return;
    // Dewarp gets the wheel in any case, and PTZ zoom gets it in PTZ mode. Digital zoom takes it
    // only when neither mode is on.
    if (dewarp_mode)
        dewarp.wheel(dewarp_view, e->angleDelta().y(), paused);
    // The wheel is accepted only when PTZ actually zoomed or dewarp is on; otherwise the base
    // class receives it.
    const bool ptz_zoomed = ptz_mode && ptz->wheel(e->angleDelta().y());
    if (!ptz_mode && !dewarp_mode && digital_zoom_enabled) {
        wheel_zoom(e);
        return;
    }
    if (ptz_zoomed || dewarp_mode) {
        e->accept();
        return;
    }
    QWidget::wheelEvent(e);
}

void Canvas::wheel_zoom(QWheelEvent* e)
{
    const QPointF pos = e->position();
    // Rounded rather than truncated, so a point at x=99.6 tests inset hit at 100.
    const int inset = zoom_insets.inset_at(QPoint(int(std::lround(pos.x())), int(std::lround(pos.y()))));
    if (inset >= 0) {
        // Over an inset the wheel zooms that inset only. The display thread is told only when
        // zoom_at reports a change, though the repaint happens either way.
        if (zoom_insets.zoom_at(inset, pos, e->angleDelta(), inset_view()))
            tell_display_thread_target();
        update();
        e->accept();
        return;
    }
    const int delta = e->angleDelta().y();
    // A purely horizontal turn has no vertical delta and is passed on unchanged.
    if (delta == 0) {
        QWidget::wheelEvent(e);
        return;
    }
    const QRect area = picture_area();
    if (area.width() <= 0 || area.height() <= 0 || !codec_size_valid())
        return;
    // The frame point under the cursor and its fraction of the picture are computed before the
    // level changes, so anchored_zoom_window keeps that same frame point under the cursor at the
    // new level.
    const QPoint anchor = canvas_geometry::frame_point(pos, area, shown_frame_rect());
    const int level = canvas_geometry::wheel_zoom_level(zoom_level, delta > 0);
    // wheel_zoom_level returning 0 means zoomed out completely: the window is cleared and zoom_out
    // is emitted with level 1.
    if (level == 0) {
        zoom_level = 0;
        zoom_active = false;
        zoom_rect = QRect();
        zoom_x = zoom_y = 0;
        tell_display_thread_target();
        emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
    } else {
        zoom_level = level;
        zoom_active = true;
        tell_display_thread_target();
        set_zoom_window(canvas_geometry::anchored_zoom_window(
            anchor, canvas_geometry::picture_fraction(pos, area), codec_size(), size(), level));
        emit send_clic_event(QStringLiteral("zoom_in"), int(zoom_x), int(zoom_y), zoom_level);
    }
    update();
    e->accept();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (error_screen)
        return;
    // Double clicks less than 500 ms after the last handled one are swallowed. For example, the
    // second of two double clicks 300 ms apart does nothing.
    if (double_click_clock.isValid() && double_click_clock.elapsed() < 500) {
        canvas_log().info(
            QStringLiteral("mouse double click ignored (debounce %1ms)").arg(double_click_clock.elapsed()));
        e->accept();
        return;
    }
    double_click_clock.start();
    const QPointF pos = e->position();
    // With aspect ratio and no band, a double click outside the letterboxed picture is ignored
    // before any event is sent.
    if (keep_aspect_ratio && !bandeau) {
        const QRect area = picture_area();
        if (area.width() <= 0 || area.height() <= 0 || !area.contains(pos.toPoint()))
            return;
    }
    // The button is coded 0 for left, 1 for right, 2 for middle and -1 for any other, for the
    // double_clic event.
    const int button = e->button() == Qt::LeftButton     ? 0
                       : e->button() == Qt::RightButton  ? 1
                       : e->button() == Qt::MiddleButton ? 2
                                                         : -1;
    emit send_clic_event(QStringLiteral("double_clic"), int(std::lround(pos.x())), int(std::lround(pos.y())),
                         button);
    // The double_clic event above goes out even before the first picture and with shapes loaded.
    // Nothing past this point runs in either case.
    if (!first_frame_shown || !shapes.isEmpty())
        return;
    ptz->double_click();
    canvas_log().info(QStringLiteral("mouse double click event"));
    // A right double click on an inset removes it outright, where a single right press only resets
    // or removes it.
    if (e->button() == Qt::RightButton) {
        const int inset = zoom_insets.inset_at(pos.toPoint());
        if (inset >= 0) {
            zoom_insets.remove(inset);
            tell_display_thread_target();
            update();
            return;
        }
    }
    const bool native = ptz->native_available();
    // Only a left double click goes on. In PTZ mode it also needs native PTZ and a point in the
    // PTZ dead zone, which keeps double clicks aimed at the camera from toggling fullscreen.
    if (e->button() != Qt::LeftButton || (ptz_mode && !native) ||
        (ptz_mode && !ptz->in_dead_zone(pos.toPoint())))
        return;
    // A band canvas hands the double click to its host with its id instead of going fullscreen.
    if (bandeau) {
        emit emitBandeau(id);
        return;
    }
    if (!fullscreen_on_double_click)
        return;
    if (!fullscreen) {
        // Fullscreen is not entered from the dewarp mode.
        if (dewarp_mode)
            return;
        canvas_log().info(QStringLiteral("mouse double click event :: show fullscreen"));
        fullscreen = true;
        enter_fullscreen_window();
        emit entered_fullscreen();
        reset_digital_zoom();
        update();
    } else {
        canvas_log().info(QStringLiteral("mouse double click event :: show normal display"));
        // When the host put the canvas in fullscreen, it also takes it out: only exited_fullscreen
        // is sent, and the fullscreen flag stays set until restore_from_fullscreen.
        if (fullscreen_by_host) {
            emit exited_fullscreen();
        } else {
            leave_fullscreen_window();
            fullscreen = false;
            emit exited_fullscreen();
            reset_digital_zoom();
            update();
        }
    }
    e->accept();
}

void Canvas::keyPressEvent(QKeyEvent* e)
{
    if (e->key() != Qt::Key_Escape || !fullscreen) {
        QWidget::keyPressEvent(e);
        return;
    }
    // Same split as the double click: a host-driven fullscreen is only told about the Escape key.
    if (!fullscreen_by_host) {
        leave_fullscreen_window();
        fullscreen = false;
    }
    emit exited_fullscreen();
    e->accept();
}

void Canvas::enter_fullscreen_window()
{
    // A canvas inside a window leaves its layout for a window of its own; the hide
    // this causes is no hide of the display, since the fullscreen flag is already set.
    fullscreen_as_window = !isWindow();
    if (fullscreen_as_window)
        setWindowFlag(Qt::Window, true);
    showFullScreen();
}

void Canvas::leave_fullscreen_window()
{
    // Undoes the enter step. A canvas that became a window for fullscreen is put back as a child
    // and shown again, and one that was already a window returns to normal size.
    if (fullscreen_as_window) {
        setWindowFlag(Qt::Window, false);
        fullscreen_as_window = false;
        show();
    } else {
        showNormal();
    }
}

void Canvas::restore_from_fullscreen()
{
    // A no-op unless fullscreen. Unlike the Escape path, it leaves the window whatever
    // fullscreen_by_host says, and it emits nothing.
    if (!fullscreen)
        return;
    canvas_log().info(QStringLiteral("restore_from_fullscreen :: programmatic exit"));
    leave_fullscreen_window();
    fullscreen = false;
    reset_digital_zoom();
    update();
}

void Canvas::enterEvent(QEnterEvent* e)
{
    mouse_outside = false;
    QWidget::enterEvent(e);
}

void Canvas::leaveEvent(QEvent* e)
{
    // mouse_outside lets input_allowed drop moves and releases that arrive after leaving, except
    // those of drags still under way.
    mouse_outside = true;
    if (set_hovered_shape(-1)) {
        unsetCursor();
        update();
    }
    ptz->leave();
    // A selection under way is extended to the cursor's position when it left, so its edge reaches
    // the widget's border even if the last move was further inside.
    if (zoom_insets.is_selecting()) {
        zoom_insets.extend_selection(mapFromGlobal(QCursor::pos()), size(), inset_view());
        update();
    }
    QWidget::leaveEvent(e);
}

void Canvas::set_native_ptz(QString driver, QString proto_text, QString ip_text, QString port_text,
                            QString login, QString password, double pan_tilt_factor, double zoom_factor,
                            QString channel)
{
    ptz->set_native_ptz(driver, proto_text, ip_text, port_text, login, password, pan_tilt_factor, zoom_factor,
                        channel);
}

void Canvas::set_ptz_factors(double pan_tilt, double zoom)
{
    // The factors are stored by the base class and forwarded to the PTZ bridge, so both copies
    // stay equal.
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
    // Being shown always lifts the pause and tells the display thread that the canvas is visible.
    if (e->type() == QEvent::Show) {
        paused = false;
        emit display_show();
    }
    QWidget::showEvent(e);
}

void Canvas::hideEvent(QHideEvent* e)
{
    canvas_log().info(QStringLiteral("hide event"));
    // A band canvas does not report its hides, and it does not forward them to the base class.
    if (bandeau) {
        canvas_log().info(QStringLiteral("hide event :: ignore event, is bandeau"));
        return;
    }
    // Hides caused by fullscreen changes or by the ending are not hides of the display, and so are
    // not reported.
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
    // The shapes layer depends on the picture box, so it is dropped at once. Each resize restarts
    // the 150 ms timer, so a drag of the window edge ends in a single resizeDone.
    clear_shapes();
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
    // draw_image sets zoom_active from zoom_level again at the next paint. The thread and the
    // player are told the new size, and the codec size is re-applied to reset the overlay
    // reference.
    zoom_active = false;
    tell_display_thread_target();
    tell_player_box();
    if (codec_width > 0 && codec_height > 0)
        setup_codecSize(codec_width, codec_height);
    update();
}

void Canvas::tell_display_thread_target()
{
    // Nothing is sent with no thread or an empty widget. The magnification combines the digital
    // zoom level with what the insets need.
    if (display_thread && width() > 0 && height() > 0)
        display_thread->set_target_size(width(), height(), true, required_magnification());
}

void Canvas::tell_player_box()
{
    // Only in player mode, and only once per size: the last size sent is remembered, so repeated
    // frames at one size send nothing.
    if (!player_mode || width() < 1 || height() < 1 || player_box_sent == size())
        return;
    player_box_sent = size();
    emit display_box_changed(width(), height(), keep_aspect_ratio);
}

// ---------------------------------------------------------------------------------
// Digital zoom set from outside

void Canvas::set_digital_zoom(double x, double y, int level)
{
    // A level below 1 clears the zoom. Otherwise x and y are taken as they are and zoom_rect is
    // left to the next paint's placement.
    if (level < 1) {
        zoom_active = false;
        pan_armed = false;
        zoom_level = 0;
        overlay_reference_size = codec_size();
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
    pan_armed = false;
    pan_rest = QPointF();
    zoom_active = false;
    zoom_level = 0;
    zoom_rect = QRect();
    zoom_x = zoom_y = 0;
    tell_display_thread_target();
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
}

void Canvas::recentre_digital_zoom()
{
    if (zoom_level < 1 || !codec_size_valid())
        return;
    // Keeps the current window's centre when there is one, else the frame's centre (1920x1080
    // gives 960,540), and rebuilds the window for the new widget size.
    const QPoint c = zoom_rect.isEmpty() ? QPoint(codec_width / 2, codec_height / 2) : zoom_rect.center();
    set_zoom_window(canvas_geometry::zoom_window(c.x(), c.y(), codec_size(), size(), zoom_level));
}

int Canvas::required_magnification() const
{
    return zoom_insets.required_magnification(zoom_level);
}

// ---------------------------------------------------------------------------------
// Frame intake

void Canvas::displayFrame(uint8_t* _frame, int _linesize, int frame_width, int frame_height,
                          QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                          double fps, bool is_keyframe, AVBufferRef* held_buf)
{
    // The picture only takes a reference of its own when the producer gives a buffer; a bare
    // pointer is described by size only and copied in take_picture.
    Q_UNUSED(isUnwrapped);
    // The producer's reference stays its own: the picture takes another. Pixels without
    // one are read during this call only, copied into a frame image.
    DisplayPicture picture =
        held_buf ? DisplayPicture::of_buffer(_frame, _linesize, frame_width, frame_height, held_buf)
                 : DisplayPicture::of_size(frame_width, frame_height);
    picture.timestamp = _timestamp;
    picture.overlay = _drawoverlay;
    picture.frame_id = frame_id;
    picture.fps = fps;
    picture.keyframe = is_keyframe;
    take_picture(picture, _frame, _linesize);
}

void Canvas::displayPicture(const DisplayPicture& picture)
{
    // The picture supplies its own pixels and line size, which take_picture checks like any other.
    take_picture(picture, picture.data(), picture.linesize());
}

// Gate for every picture: it refuses pauses and endings, answers the repaint marker, checks the
// pixel bounds, stores the image, then updates the time stamps, frame rate and first-picture state
// that the paint and band read.
void Canvas::take_picture(const DisplayPicture& picture, const uint8_t* pixels, int linesize)
{
    const int frame_width = picture.width();
    const int frame_height = picture.height();
    const int frame_id = picture.frame_id;
    const QString& _timestamp = picture.timestamp;
    // A paused or ending canvas drops pictures before any state changes; last_frame_ticks is not
    // touched.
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
    // Any other non-positive size is dropped silently.
    if (frame_width <= 0 || frame_height <= 0)
        return;
    // A frame resized for the player's canvas brings the decoded picture: the codec's
    // size is its. A live display thread keeps its own last picture for snapshots and
    // sends zoomed pictures magnified, so its sources are not held here.
    const AVFrame* source = player_mode ? picture.source() : nullptr;
    // In player mode the codec size follows the decoded source frame rather than the resized
    // picture. For example, a 1920x1080 source shown at 960x540 keeps the codec at 1920x1080.
    const QSize frame_size = source ? QSize(source->width, source->height) : QSize(frame_width, frame_height);
    if (player_mode && frame_size != codec_size())
        setup_codecSize(frame_size.width(), frame_size.height());
    // Sent on every picture; tell_player_box sends only size changes, and the thread call is a
    // no-op without a thread.
    tell_display_thread_target();
    tell_player_box();
    last_frame_ticks = ZRTickClock::now();
    is_buffering = false;
    if (ending)
        return;

    // Null pixels report a duration of 0 to the display thread through the direct connection made
    // in start_video_stream.
    if (!pixels) {
        canvas_log().error(QStringLiteral("frame display data is NULL"));
        emit send_duration(0);
        return;
    }

    // The pixels must lie inside the buffer that holds them; a producer's wrong line
    // size or size would otherwise make the copy read past it.
    const AVBufferRef* held = picture.buffer();
    if (held && held->data) {
        // For 1920x1080 with a line size of 7680 at offset 0, the picture needs 1079*7680 + 1920*4
        // = 8294400 bytes. A buffer smaller than that, a negative offset or a line shorter than a
        // row refuses the frame.
        const qint64 offset = qint64(pixels - held->data);
        const qint64 needed = offset + qint64(frame_height - 1) * linesize + qint64(frame_width) * 4;
        const qint64 size = qint64(held->size);
        if (offset < 0 || qint64(linesize) < qint64(frame_width) * 4 || needed > size) {
            canvas_log().warn(
                QStringLiteral(
                    "get display frame :: frame %1x%2 linesize=%3 needs %4 bytes from a buffer of %5 "
                    "bytes (offset %6) :: frame ignored")
                    .arg(frame_width)
                    .arg(frame_height)
                    .arg(linesize)
                    .arg(needed)
                    .arg(size)
                    .arg(offset));
            emit send_duration(0);
            return;
        }
    }

    // The source picture is kept only in player mode, for full-size snapshots and draws; otherwise
    // an empty picture is stored with the image.
    setFrameForDisplay(pixels, linesize, frame_width, frame_height, source ? picture : DisplayPicture(),
                       held);
    if (dewarp_view)
        dewarp_frame_hook();
    // dewarp_frame records whether this picture was unwrapped, which draw_image checks before
    // showing dewarp output.
    dewarp_frame = dewarp_view;
    error_screen = false;

    // In per-change mode any different stamp counts; in per-second mode only a change of hour,
    // minute or second counts. Neither mode on means no signal.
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

    // frame_timestamp is written after the comparison above, which needs the previous stamp.
    frame_timestamp = _timestamp;
    if (picture.keyframe)
        keyframe_timestamp = _timestamp;
    // overlay_text is replaced with each picture's text only while overlay commands are on;
    // otherwise the last one stays.
    if (overlay_commands_enabled)
        overlay_text = picture.overlay;
    if (!first_frame_shown) {
        canvas_log().info(QStringLiteral("get display frame :: update displayer with frame %1 timestamp : %2")
                              .arg(frame_id)
                              .arg(_timestamp));
        // stream_ready is sent once per stream; setStream_start(true) clears first_frame_shown
        // again.
        first_frame_shown = true;
        emit stream_ready();
    }
    // A picture without a rate keeps the previous one, which paintEvent copies into shown_fps at
    // most once per refresh period.
    if (picture.fps > 0)
        stream_fps = picture.fps;
    if (frame_id > max_frame_id)
        max_frame_id = frame_id;
    update();
}

namespace {

// Release callback for images wrapping a buffer: it drops the reference handed to the QImage when
// the image's data goes.
void unref_buffer(void* info)
{
    AVBufferRef* ref = static_cast<AVBufferRef*>(info);
    av_buffer_unref(&ref);
}

} // namespace

// Fills the back image from the pixels and makes it the front, either by wrapping the held buffer
// without a copy or by copying rows. Invalid arguments clear both images, while a failed
// allocation keeps the last picture on screen.
void Canvas::setFrameForDisplay(const uint8_t* data, int linesize, int width, int height,
                                const DisplayPicture& resized, const AVBufferRef* held)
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
    // Each row must hold width pixels of 4 bytes, so for width 1920 any line size below 7680 is
    // refused.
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
    // Only the back image is written; readers that took the front under frame_mutex keep a
    // consistent picture.
    const int back_index = 1 - front_index;
    QImage& back = frame_images[back_index];
    // QImage reads whole pixels: rows that are not 32-bit aligned are copied instead.
    const bool aligned = reinterpret_cast<quintptr>(data) % 4 == 0 && linesize % 4 == 0;
    // A buffered frame is wrapped only when its address and line size are multiples of 4;
    // otherwise it falls through to the copy.
    if (held && held->data && aligned) {
        // The frame stays in the producer's buffer: our own reference keeps it alive
        // after the producer releases its one, and goes with the image.
        AVBufferRef* own = av_buffer_ref(held);
        QImage wrapped;
        if (own) {
            // The QImage owns the new reference from here on and frees it through unref_buffer. If
            // construction fails, the reference is dropped at once.
            wrapped = QImage(data, width, height, linesize, QImage::Format_RGB32, unref_buffer, own);
            if (wrapped.isNull())
                av_buffer_unref(&own);
        }
        if (!wrapped.isNull()) {
            back = wrapped;
            frame_wraps_buffer[back_index] = true;
            frame_sources[back_index] = resized;
            frame_generations[back_index] = stream_generation;
            // After the swap the old front is emptied, releasing its buffer reference, so at most
            // one producer buffer is held per canvas.
            front_index = back_index;
            frame_images[1 - front_index] = QImage();
            frame_wraps_buffer[1 - front_index] = false;
            frame_sources[1 - front_index] = DisplayPicture();
            return;
        }
        // No reference to be had: the copy below keeps the frame instead.
    }
    // A wrapped image is never written into, since its pixels belong to the producer's buffer. It
    // is replaced by an owned image, as is one of the wrong size.
    if (frame_wraps_buffer[back_index] || back.width() != width || back.height() != height) {
        back = QImage(width, height, QImage::Format_RGB32);
        frame_wraps_buffer[back_index] = false;
    }
    if (back.isNull()) {
        ++alloc_failures;
        // Logs the first failure and then every hundredth (1, 100, 200, ...), so a lasting
        // shortage does not flood the log. The front image stays as it was.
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
    // Rows without padding are copied in one block. Padded rows, for example a line size of 7680
    // for width 1918 (7672 bytes), are copied one row at a time.
    if (dst_stride == row_bytes && linesize == row_bytes) {
        memcpy(dst, data, size_t(row_bytes) * size_t(height));
    } else {
        for (int row = 0; row < height; ++row)
            memcpy(dst + row * dst_stride, data + qsizetype(row) * linesize, size_t(row_bytes));
    }
    bytes_copied += quint64(row_bytes) * quint64(height);
    frame_sources[back_index] = DisplayPicture();
    frame_generations[back_index] = stream_generation;
    // The copy path swaps too, but leaves the former front in place to be reused as the next back
    // image.
    front_index = 1 - front_index;
}

// Called with frame_mutex held. Returns the front image, or, in player mode, its source converted
// to BGRA at full size, cached by the front image's cacheKey. A failed conversion falls back to
// the image shown.
QImage Canvas::full_size_front_locked()
{
    const QImage& front = frame_images[front_index];
    const AVFrame* source = frame_sources[front_index].source();
    if (!source || front.isNull())
        return front;
    // The same front image (same cacheKey) reuses the converted picture without scaling again.
    if (full_size_key == front.cacheKey() && !full_size_picture.isNull())
        return full_size_picture;
    if (!full_size_scaler) {
        full_size_scaler = std::make_unique<ZRScaler>();
        full_size_scaler->set_name(QStringLiteral("canvas full size"));
    }
    full_size_scaler->setup(source->width, source->height, 0, 0, false, source->format, AV_PIX_FMT_BGRA);
    const AVFrame* converted = full_size_scaler->scale(source);
    // The converted frame's buffer is referenced, so the image stays valid after the scaler reuses
    // its output for the next conversion.
    AVBufferRef* own = converted ? av_buffer_ref(converted->buf[0]) : nullptr;
    QImage wrapped;
    if (own) {
        wrapped = QImage(converted->data[0], converted->width, converted->height, converted->linesize[0],
                         QImage::Format_RGB32, unref_buffer, own);
        if (wrapped.isNull())
            av_buffer_unref(&own);
    }
    if (wrapped.isNull()) {
        canvas_log().warn(
            QStringLiteral("full size picture :: conversion failed, the picture shown is used"));
        return front;
    }
    full_size_picture = wrapped;
    full_size_key = front.cacheKey();
    return full_size_picture;
}

// Releases both images and any wrapped buffers, the sources, the full-size cache and the scaled
// cache, and resets front_index to 0, all under the lock.
void Canvas::clear_frame_images()
{
    QMutexLocker lock(&frame_mutex);
    frame_images[0] = QImage();
    frame_images[1] = QImage();
    frame_wraps_buffer[0] = frame_wraps_buffer[1] = false;
    frame_sources[0] = DisplayPicture();
    frame_sources[1] = DisplayPicture();
    full_size_picture = QImage();
    full_size_key = 0;
    front_index = 0;
    displayed.clear();
}

// Returns true when a picture of the current stream is on the front and keeps it, clearing only a
// back image of an earlier stream. Otherwise everything is cleared and false is returned.
bool Canvas::drop_frames_of_earlier_streams()
{
    {
        QMutexLocker lock(&frame_mutex);
        // The front image is the newest: when it is of an earlier stream, both are.
        if (!frame_images[front_index].isNull() && frame_generations[front_index] == stream_generation) {
            const int back_index = 1 - front_index;
            if (frame_generations[back_index] != stream_generation) {
                frame_images[back_index] = QImage();
                frame_wraps_buffer[back_index] = false;
                frame_sources[back_index] = DisplayPicture();
            }
            return true;
        }
    }
    clear_frame_images();
    return false;
}

QImage Canvas::front_image() const
{
    // A QImage copy under the lock; its data is shared and stays alive while the caller holds it.
    QMutexLocker lock(&frame_mutex);
    return frame_images[front_index];
}

void Canvas::onReleaseDisplayBuf(AVBufferRef* buf)
{
    if (!buf)
        return;
    ++released_buffers;
    // A local copy is unreferenced, since av_buffer_unref nulls the pointer it is given.
    AVBufferRef* ref = buf;
    av_buffer_unref(&ref);
}

void Canvas::onDeleteConsumedFrame(Frame* f)
{
    // Counted so that stopAndDeleteDisplayThread can log how many records its drains handed back.
    ++consumed_frames;
    delete f;
}

// ---------------------------------------------------------------------------------
// End of stream and error screens

void Canvas::set_ending()
{
    canvas_log().info(QStringLiteral("set ending"));
    // Set before display_stop, so any picture the thread still sends is dropped by take_picture.
    // The display count is decremented here each time this runs.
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
    // The thread is stopped in every case; only a canvas that is not ending goes on to the retry
    // screen.
    if (display_thread)
        emit display_stop();
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
    canvas_log().info(QStringLiteral("Check Ending :: value :: ") + QString::number(ending ? 1 : 0));
    if (ending)
        return;
    // A later paint with initial_repaint set starts a stream again, and the new generation marks
    // the pictures already held as old.
    initial_repaint = true;
    ++stream_generation;
    if (ending_timer && ending_timer->isActive())
        ending_timer->stop();
    canvas_log().info(QStringLiteral("checkEnding :: set displayError :: No Frame ... Retrying ..."));
    // The "No Frame" time stamp keeps paintEvent's buffered branch from drawing pictures until a
    // new stamp replaces it.
    displayError(QStringLiteral("No Frame ... Retrying ..."), QStringLiteral("NO VIDEO"), true);
}

void Canvas::displayError(QString error, QString error_message, bool is_opacity)
{
    // The error text doubles as a time stamp. When it parses as one, per-second signalling reports
    // it like a frame time.
    if (!error.isEmpty()) {
        const QDateTime when = QDateTime::fromString(error, kTimestampFormat);
        if (timestamp_signal_per_second && when.isValid())
            emit onchange_timestamp(when.toString(kSignalTimeFormat), QString::number(shown_fps, 'g', 6),
                                    network_rate_text(network_speed));
        frame_timestamp = error;
    }
    error_screen = true;
    error_text = error_message;
    // A single word with underscores is shown with spaces: "VIDEO_DISPLAY_LIMITED" becomes "VIDEO
    // DISPLAY LIMITED". Texts with spaces or other signs are kept as they are.
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (error_text.contains(u'_') && word.match(error_text).hasMatch())
        error_text.replace(u'_', u' ');
    // With opacity, the last picture shows through at 0.3 under the text; without it, draw_image
    // draws a black image instead.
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
    // The id is taken from the request's "id=" part; when several parts match, the last one wins.
    // A canvas whose former id mentioned fullscreen keeps the " - fullscreen" suffix.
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
    // All three clocks start now, so the first paint neither sees an old frame age nor refreshes
    // the frame rate at once.
    last_frame_ticks = last_paint_ticks = fps_refresh_ticks = now;
    // A request for object frames only always turns motion on; it is never turned off here.
    if (request.contains(QLatin1String("onlyobjframes=1")))
        motion = true;
    display_thread = new new_display_thread;
    ptz->connect_ptz_driver();
    // In player mode the thread exists (for snapshots and targets) but is neither connected nor
    // started; pictures come from outside.
    if (player_mode)
        return;
    new_display_thread* t = display_thread;
    t->set_buffer_ms(buffer_size_in_ms);
    t->set_name(id);
    t->set_scaler_flags(scaler_flags);

    connect(t, &new_display_thread::set_codec_size, this, &Canvas::setup_codecSize);
    connect(t, &new_display_thread::send_displayError, this, &Canvas::displayError);
    connect(t, &new_display_thread::send_streamparser_speed, this, &Canvas::speed_receive);
    connect(t, &new_display_thread::send_streamparser_scaler_dewrap, this, &Canvas::setup_scaler_dewrap);
    connect(t, &new_display_thread::send_streamparser_stop_buffering, this, &Canvas::stop_buffering);
    connect(t, &new_display_thread::set_display_frame, this, &Canvas::displayPicture);
    connect(t, &new_display_thread::delete_consumed_frame, this, &Canvas::onDeleteConsumedFrame);
    connect(t, &new_display_thread::send_status_message, this, &Canvas::send_status_message);
    connect(t, &new_display_thread::send_buffering, this, &Canvas::buffering);
    connect(t, &new_display_thread::error, this, &Canvas::checkEnding);
    // Direct connections: the duration and replay notices run in the painting thread at once, not
    // queued to the display thread.
    connect(this, &Canvas::send_duration, t, &new_display_thread::get_duration, Qt::DirectConnection);
    connect(this, &Canvas::replay_frame_displayed, t, &new_display_thread::get_replay_frame_displayed,
            Qt::DirectConnection);
    connect(this, &Canvas::display_pause, t, &new_display_thread::set_pause);
    connect(this, &Canvas::display_start, t, [t] { t->start(); });
    connect(this, &Canvas::display_stop, t, &new_display_thread::set_stop);
    connect(this, &Canvas::display_show, t, &new_display_thread::get_display_show);
    connect(this, &Canvas::display_hidden, t, &new_display_thread::get_display_hidden);
    connect(t, &new_display_thread::can_delete, this, &Canvas::delete_display_thread);
    // Clears display_thread only if it still points at this thread, so a replacement started
    // meanwhile is not lost.
    connect(t, &QObject::destroyed, this, [this, t] {
        ZRLogger(QStringLiteral("Display [") + id + u']')
            .info(QStringLiteral("destroyed :: send status message disconnected"));
        emit send_status_message(QStringLiteral("disconnected"));
        if (display_thread == t)
            display_thread = nullptr;
    });

    const QString lower_codec = get_codec();
    // A positive buffer with a codec other than MJPEG runs the thread with buffering. Otherwise
    // buffering is forced to 0 and only the stream parser is started.
    if (buffer_size_in_ms > 0 && !lower_codec.contains(QLatin1String("mjpeg"))) {
        t->init_stream_parser(proto, ip, port, videoport2, request, motion, lower_codec, loop, proxy_host,
                              proxy_port, proxy_enabled, token);
        t->start();
        return;
    }
    t->set_buffer_ms(0);
    buffer_size_in_ms = 0;
    canvas_log().info(QStringLiteral("set buffer size to ") + QString::number(buffer_size_in_ms));
    t->init_stream_parser(proto, ip, port, videoport2, request, motion, lower_codec, loop, proxy_host,
                          proxy_port, proxy_enabled, token);
    t->start_stream_parser();
}

void Canvas::recreate()
{
    const QString key = source_key_text();
    // A running thread for the same source key is kept and only resized, saving a teardown and
    // restart on each initial repaint.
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
    // The key is recorded before the old thread is gone, so a call made while the restart is
    // pending compares with the new source.
    source_key = key;
    ++recreates_created;
    if (display_thread && display_thread->isRunning()) {
        if (!recreate_pending) {
            // Only one destroyed handler is installed per pending restart. Later calls only queue
            // another set_stop, and the handler starts the stream once the old thread is
            // destroyed.
            recreate_pending = true;
            canvas_log().info(QStringLiteral("recreate async :: wait for finished"));
            recreate_connection = connect(display_thread, &QObject::destroyed, this, [this] {
                recreate_pending = false;
                display_thread = nullptr;
                canvas_log().info(QStringLiteral("recreate async :: start"));
                start_video_stream();
            });
        }
        QMetaObject::invokeMethod(display_thread, "set_stop", Qt::QueuedConnection);
        return;
    }
    // A thread that is not running is deleted at once, with its queued calls drained, before the
    // new stream starts.
    if (display_thread)
        stopAndDeleteDisplayThread();
    start_video_stream();
}

void Canvas::force_start_stream()
{
    // Starts decoding without waiting for a paint. It needs setStream_start(true) and runs only
    // while the initial repaint is still due, so it cannot start a stream twice.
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
    // Cleared after recreate so the next paint does not call recreate again.
    initial_repaint = false;
}

void Canvas::stopAndDeleteDisplayThread()
{
    if (!display_thread)
        return;
    // Torn down here, the old display must not start a replacement from its
    // destruction (the canvas may be going too).
    if (recreate_pending) {
        disconnect(recreate_connection);
        recreate_pending = false;
    }
    // Waits up to 2 s for the thread to finish; deletion follows even if it has not.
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
    // Drained both before and after deletion, because the thread's destruction can post more
    // buffer releases and records of its own.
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
    // Runs when the thread says it can be deleted, and only warns if it is already gone.
    if (display_thread)
        stopAndDeleteDisplayThread();
    else
        canvas_log().warn(QStringLiteral("delete display thread :: display thread already deleted"));
}

// ---------------------------------------------------------------------------------
// Painting

void Canvas::paintEvent(QPaintEvent*)
{
    // An ending canvas shows plain black and does nothing else, not even time the paint.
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

    // shown_fps follows stream_fps at most once per refresh period and is frozen while paused.
    if (now - fps_refresh_ticks >= kFpsRefreshTicks && !paused) {
        shown_fps = stream_fps;
        fps_refresh_ticks = now;
    }

    if (initial_repaint) {
        canvas_log().info(QStringLiteral("paint event :: initial repaint"));
        canvas_log().info(QStringLiteral("paint event :: initial repaint :: check instance :: ") +
                          QString::number(config()->display_count()));
        error_screen = false;
        // In embedded mode, a canvas past max_displays shows black, retries up to 4 times one
        // second apart, then shows "VIDEO DISPLAY LIMITED" and gives its count back.
        const bool display_limited = config()->embedded_mode() && config()->max_displays() > 0 &&
                                     config()->display_count() > config()->max_displays();
        // A picture handed over since the stream started is its first: it stays, and is
        // drawn once the stream is under way, since the next may be a second away.
        bool picture_kept = false;
        if (stream_start && !display_limited)
            picture_kept = drop_frames_of_earlier_streams();
        else
            clear_frame_images();
        canvas_log().info(QStringLiteral("paint event :: initial repaint :: draw black image"));
        painter.fillRect(rect(), Qt::black);
        if (display_limited) {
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
        // Without a stream start the canvas stays black, and initial_repaint stays set so a later
        // start still initialises.
        if (!stream_start) {
            canvas_log().info(QStringLiteral("paint event :: start stream not set"));
            return;
        }
        canvas_log().info(QStringLiteral("paint event :: start decoding"));
        recreate();
        initial_repaint = false;
        // A fresh stream without a kept picture stays black on this paint; with one, it falls
        // through and draws it.
        if (!picture_kept)
            return;
    }

    // Unbuffered streams draw whenever a thread exists; buffered ones below also wait for
    // buffering to finish.
    if (buffer_size_in_ms < 1) {
        if (display_thread)
            draw_image(&painter);
        else
            painter.fillRect(rect(), Qt::black);
        draw_picture_marks(&painter);
        draw_error_text(&painter);
        if (show_info_band && !bandeau)
            draw_overlay(&painter);
        draw_top_layers(&painter);
        // security_unlock_display is called after each unbuffered paint with a thread.
        if (display_thread)
            display_thread->security_unlock_display();
        return;
    }

    // In buffered mode, a picture is drawn once the stream has shown one, is not buffering, or is
    // fully buffered; a thread or fullscreen is needed, and no "No Frame" stamp. An error screen
    // with text is drawn regardless.
    const bool picture_allowed = (first_frame_shown || !is_buffering || buffering_percent == 100) &&
                                 (display_thread || fullscreen) &&
                                 !frame_timestamp.contains(QLatin1String("No Frame"));
    if (picture_allowed || (error_screen && !error_text.isEmpty()))
        draw_image(&painter);
    else
        painter.fillRect(rect(), Qt::black);
    draw_picture_marks(&painter);
    draw_error_text(&painter);
    if (show_info_band && !bandeau) {
        draw_overlay(&painter);
        if (frame_timestamp.contains(QLatin1String("REPLAY"))) {
            canvas_log().info(QStringLiteral("paint event :: juste draw REPLAY"));
            emit replay_frame_displayed();
        }
    }
    draw_top_layers(&painter);
    // The time from the last picture received to the end of this paint, in microseconds, sent to
    // the thread through the direct connection.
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
    // The box is as wide as the text and one line high, centred on the widget; TextDontClip lets
    // longer text spill past it.
    const QRect box = metrics.boundingRect(error_text);
    QRect centred(0, 0, box.width(), metrics.height());
    centred.moveCenter(QPoint(width() / 2, height() / 2));
    painter->drawText(centred, Qt::AlignCenter | Qt::TextDontClip, error_text);
    painter->restore();
}

void Canvas::fill_around(QPainter* painter, const QRect& picture)
{
    // Fills every part of the widget outside picture; an empty picture rectangle fills all of it.
    for (const QRect& part : QRegion(rect()).subtracted(QRegion(picture)))
        painter->fillRect(part, Qt::black);
}

void Canvas::draw_image(QPainter* painter)
{
    // Whatever is drawn here stands on black: all of it when the picture is shown
    // translucent or not at all, around it otherwise.
    if (error_screen)
        fill_around(painter, QRect());
    // Restores full opacity on every return path once an error screen lowered it.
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
    // The opaque error screen draws a black image the size of the widget, so the 0.3 opacity gives
    // a dim black.
    if (error_screen && error_black) {
        image = QImage(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
    } else if (dewarp_mode && dewarp_frame) {
        QMutexLocker lock(&frame_mutex);
        if (frame_images[front_index].isNull())
            return;
        image = dewarp.output_image();
        if (image.isNull()) {
            canvas_log().info(QStringLiteral("draw image :: dewarp :: frame data is null"));
            return;
        }
    } else {
        QMutexLocker lock(&frame_mutex);
        if (frame_images[front_index].isNull()) {
            if (!error_screen)
                fill_around(painter, QRect());
            return;
        }
        if (!first_draw_logged)
            canvas_log().info(QStringLiteral("draw image :: create image :: %1 size : %2x%3")
                                  .arg(max_frame_id)
                                  .arg(codec_width)
                                  .arg(codec_height));
        // In player mode this draws the full-size source rather than the resized picture.
        image = wants_full_size() ? full_size_front_locked() : frame_images[front_index];
    }
    if (image.isNull()) {
        canvas_log().info(QStringLiteral("draw image :: image is null"));
        if (!error_screen)
            fill_around(painter, QRect());
        return;
    }
    // Stored for inset_view and draw_shapes, which need the size that placement refers to.
    last_image_size = image.size();

    // Without a running thread (and outside fullscreen), "No Video" replaces the picture.
    if (!((display_thread && !display_thread->is_stopped()) || fullscreen)) {
        if (!error_screen)
            fill_around(painter, QRect());
        painter->setPen(Qt::white);
        painter->drawText(QRect(width() / 2 - 20, height() / 2 - 20, 80, 15), Qt::TextDontClip,
                          QStringLiteral("No Video"));
        return;
    }

    // zoom_active follows the level here, and place updates zoom_rect, so the zoom state after a
    // paint always matches what was drawn.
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
    if (!error_screen)
        fill_around(painter, placement.target);
    // scaled returns the image itself when no scaled copy is needed (drawn unscaled), a cached
    // scaled image, or a null image, in which case the painter scales.
    const QImage& shown = displayed.scaled(image, placement.source, placement.target.size());
    if (&shown == &image)
        painter->drawImage(placement.target.topLeft(), image, placement.source);
    else if (!shown.isNull())
        painter->drawImage(placement.target.topLeft(), shown);
    else
        painter->drawImage(placement.target, image, placement.source);

    // A band canvas shows its title on a light strip and, when asked, an elided time stamp on a
    // darker strip.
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
    // Recorded only after a full draw; earlier returns leave the previous placement for
    // inset_view.
    last_placement = placement;

    // The insets follow the picture just drawn: their frames come from their parts of
    // the frame through this placement.
    InsetView view;
    view.picture = picture_area();
    view.drawn = placement;
    view.image = image.size();
    view.frame = codec_size();
    // Insets are drawn fully opaque even over a translucent error picture.
    if (error_screen)
        painter->setOpacity(1.0);
    zoom_insets.draw(painter, image, view);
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
    // The band is 1.5 text lines high, and the text starts a quarter line down.
    const int band_height = int(1.5 * h);
    const int ww = width();
    if (!frame_timestamp.isEmpty())
        painter->fillRect(QRect(image_rect.x(), image_rect.y(), image_rect.width(), band_height),
                          QColor(0, 0, 0, 60));
    const QRect text_box(image_rect.x() + 2, image_rect.y() + h / 4, ww, h);
    // The time stamp shows when unbuffered, not buffering, or in motion mode; otherwise the
    // buffering percentage replaces it.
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
                // The rate text ends image_rect.x() pixels before the widget's right edge,
                // mirroring the left margin.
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

// Shapes are fitted to the last picture drawn, else to the codec frame, else to the whole widget.
void Canvas::draw_shapes(QPainter* painter)
{
    QRect box;
    if (last_image_size.isValid() && !last_image_size.isEmpty())
        box = canvas_geometry::fit_rect(last_image_size, size(), keep_aspect_ratio, fullscreen);
    else if (codec_size_valid())
        box = canvas_geometry::fit_rect(codec_size(), size(), keep_aspect_ratio, fullscreen);
    else
        box = rect();
    painter->save();
    painter->setClipRect(box);
    // The layer is rebuilt only when it is not built or the box changed. A refused text is logged
    // once per distinct shapes text.
    if (!shape_layer.is_built() || shape_layer.box() != box) {
        QString refused;
        shape_layer.build(shapes, box, &refused);
        if (!refused.isEmpty() && shapes != shapes_refused) {
            canvas_log().warn(QStringLiteral("draw shapes :: ") + refused);
            shapes_refused = shapes;
        }
    }
    shape_layer.draw(painter);
    painter->restore();
}

void Canvas::draw_picture_marks(QPainter* painter)
{
    // They belong to a picture: before the first one there is nothing to aim at.
    if (!first_frame_shown)
        return;
    // The PTZ marker and shapes are drawn before the error text and band; shapes are hidden while
    // zoomed.
    ptz->paint_marker(painter);
    if (!shapes.isEmpty() && !zoom_active)
        draw_shapes(painter);
}

void Canvas::draw_top_layers(QPainter* painter)
{
    // The recorder's overlay covers the PTZ status line; the gesture being made stays
    // visible above everything.
    ptz->paint_status(painter);
    if (overlay_commands_enabled)
        draw_overlay_commands(painter);
    ptz->paint_gesture(painter);
}

void Canvas::draw_overlay_commands(QPainter* painter)
{
    QString refused;
    // split_items may modify overlay_text. A refusal is logged only once per distinct overlay
    // text.
    const QList<overlay_commands::Item> items = overlay_commands::split_items(&overlay_text, &refused);
    if (items.isEmpty() && !refused.isEmpty() && overlay_text != overlay_refused) {
        canvas_log().warn(QStringLiteral("draw overlay commands :: ") + refused);
        overlay_refused = overlay_text;
    }
    if (items.isEmpty())
        return;
    // Without a running display the commands are read but not drawn.
    overlay_painter = ((display_thread && !display_thread->is_stopped()) || fullscreen) ? painter : nullptr;
    // With a null overlay_painter, each command is still parsed and its refusals logged, but
    // nothing is drawn.
    for (const overlay_commands::Item& item : items)
        dispatch_overlay_command(item.first, item.second);
    overlay_painter = nullptr;
}

void Canvas::dispatch_overlay_command(const QString& name, const QString& params)
{
    QString refused;
    const std::optional<overlay_commands::Command> command =
        overlay_commands::parse_command(name, params, &refused);
    // Refusals share the once-per-text rule with split_items, through overlay_refused.
    if (!refused.isEmpty() && overlay_text != overlay_refused) {
        canvas_log().warn(QStringLiteral("draw overlay commands :: ") + refused);
        overlay_refused = overlay_text;
    }
    if (!command || !overlay_painter)
        return;
    overlay_commands::View view;
    // Commands are scaled from overlay_reference_size and placed through the current zoom window.
    view.reference = overlay_reference_size;
    view.request = resize_request;
    view.zoom_active = zoom_active;
    view.zoom_level = zoom_level;
    view.zoom_x = zoom_x;
    view.zoom_y = zoom_y;
    overlay_commands::draw(overlay_painter, *command, view);
}

QString Canvas::debug_state() const
{
    // Read under frame_mutex so the two images' sizes are consistent with front_index.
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
            .arg(shape_layer.count())
            .arg(shape_layer.count())
            .arg(dewarp.has_scaler() ? 1 : 0)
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
    // The label is "title - time stamp", or the time stamp alone without a title.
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
    // Renders the picture as drawn now, at the widget's size, on a transparent image, so areas not
    // painted stay transparent.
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
    // An empty time stamp stamps no label.
    canvas_snapshot::draw_screen_stamp(&painter, image_rect, width(),
                                       frame_timestamp.isEmpty() ? QString() : snapshot_label);
    painter.end();

    // With aspect ratio, the image is cut to the picture's rectangle when picture_crop gives one;
    // otherwise it stays widget-sized.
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
        // A copy is uploaded, so the returned image is independent of the upload.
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
        // With a thread, its last decoded frame is converted; a failed copy leaves the image null,
        // and the received picture is used below.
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
        // Without a thread, only player mode can supply a picture.
        log.warn(QStringLiteral("get snapshot full :: display thread is null"));
        return QImage();
    }

    // Fed from outside (the player), the last frame received is the full-size picture.
    if (image.isNull()) {
        QImage received;
        {
            QMutexLocker lock(&frame_mutex);
            // Under the lock, which full_size_front_locked needs; the result shares data and stays
            // valid after unlocking.
            received = full_size_front_locked();
        }
        if (received.isNull()) {
            log.warn(QStringLiteral("get snapshot full :: no frame currently displayed"));
            return QImage();
        }
        // Converted so that draw_full_stamp paints on the same format as the thread path.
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
        // Each field is also logged with its value before the upload.
        for (const auto& [name, value] : canvas_snapshot::full_upload_fields(upload_uri)) {
            fields.insert(name, value);
            log.info(QStringLiteral("get snapshot full :: send image params :: ") + name +
                     QStringLiteral(" + ") + value);
        }
        uploadImage_multipart(image.copy(), fields, canvas_snapshot::upload_address(upload_uri), session_id);
    }
    return image;
}
