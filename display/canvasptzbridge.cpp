/*
 * Turns canvas mouse, wheel and plugin input into pan, tilt and zoom commands, and paints the PTZ
 * marker, gesture and driver status over the picture. Commands go to a native driver built by
 * set_native_ptz() when native_available() holds, or otherwise to a PtzCtrlWeb client created on
 * first use. State is shared with the Canvas through its ptz_* fields, with ptz_ready acting as a
 * one-request-in-flight gate that driver results reopen. hold_timer repeats mousehold() for
 * joystick moves, wheel_timer throttles zoom steps, status_timer clears status text, and a lazily
 * created single-shot timer delays clicks so a double click can cancel them.
 */
#include "canvasptzbridge.h"

#include "axisptz.h"
#include "canvas.h"
#include "fujiptz.h"
#include "hanwhaptz.h"
#include "hikptz.h"
#include "onvif.h"
#include "ptzctrlweb.h"
#include "ptzgesture.h"
#include "zrlogger.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

// This sentinel is stored in hold_pos, last_sent_pos and last_velocity after a stop. Its negative
// coordinates are what mousehold() and onvif_request_security() test for.
constexpr int kNoPosition = -9999;

} // namespace

// The bridge is parented to the canvas, and its timers to the bridge, so all are destroyed with
// the canvas. status_timer is single-shot so each status message is cleared 3 s after the latest
// one.
CanvasPtzBridge::CanvasPtzBridge(Canvas* owner) : QObject(owner), canvas(owner)
{
    hold_timer = new QTimer(this);
    wheel_timer = new QTimer(this);
    status_timer = new QTimer(this);
    status_timer->setSingleShot(true);
    connect(status_timer, &QTimer::timeout, this, &CanvasPtzBridge::reset_direct_ptz_message);
}

CanvasPtzBridge::~CanvasPtzBridge()
{
    // web_ptz is created without a Qt parent in web(), so it is deleted here along with the
    // driver.
    delete native;
    delete web_ptz;
}

void CanvasPtzBridge::log(const QString& text) const
{
    canvas->canvas_log().info(text);
}

bool CanvasPtzBridge::native_available() const
{
    // All four conditions are needed: PTZ enabled on the canvas, a driver built, and the driver
    // both enabled and reporting PTZ available.
    return canvas->ptz_enabled && native && native->isEnabled() && native->isPtzAvailable();
}

bool CanvasPtzBridge::hold_timer_running() const
{
    return hold_timer->isActive();
}

bool CanvasPtzBridge::has_capability(const char* word) const
{
    return canvas->ptz_capabilities.contains(QLatin1String(word));
}

int CanvasPtzBridge::channel_number() const
{
    // A channel that is not a whole number is sent as 0.
    bool ok = false;
    const int n = canvas->ptz_channel.toInt(&ok);
    return ok ? n : 0;
}

QPoint CanvasPtzBridge::widget_centre() const
{
    return QPoint(int(canvas->width() * 0.5), int(canvas->height() * 0.5));
}

// The circle inscribed in dead_zone is used, with a radius of half its width. dead_zone is only
// set while draw_ptz_marker() paints a native marker, and it is empty before that, so no point is
// inside it.
bool CanvasPtzBridge::in_dead_zone(QPoint p) const
{
    if (dead_zone.isEmpty())
        return false;
    const QPointF c = QRectF(dead_zone).center();
    const double r = dead_zone.width() / 2.0;
    return std::hypot(p.x() - c.x(), p.y() - c.y()) <= r;
}

PtzCtrlWeb* CanvasPtzBridge::web()
{
    // The client is built on first use, and its security_stop signal is wired to the web stop
    // request.
    if (!web_ptz) {
        web_ptz = new PtzCtrlWeb();
        connect(web_ptz, &PtzCtrlWeb::security_stop, this, &CanvasPtzBridge::zrptz_request_security_stop);
    }
    return web_ptz;
}

int CanvasPtzBridge::do_ptz(const QString& type, bool zoom_only, float x, float y, float z, int area_width,
                            int area_height)
{
    // native is dereferenced without a check; every caller tests native_available() or native
    // first.
    return native->do_PTZ(type, zoom_only, x, y, z, canvas->codec_width, canvas->codec_height,
                          channel_number(), area_width, area_height);
}

// ---- set-up ----

void CanvasPtzBridge::set_native_ptz(const QString& driver, const QString& proto, const QString& ip,
                                     const QString& port, const QString& login, const QString& password,
                                     double pan_tilt_factor, double zoom_factor, const QString& channel)
{
    ZRLogger(QStringLiteral("Plugin ") + canvas->id)
        .info(QStringLiteral("set Native PTZ { ") + driver + QStringLiteral(" } ") + ip + QLatin1Char(':') +
              port);
    driver_proto = proto;
    driver_ip = ip;
    driver_port = port;
    driver_login = login;
    driver_password = password;
    // Factors are stored as text with 6 significant digits, the form the driver constructors take.
    pan_tilt_text = QString::number(pan_tilt_factor, 'g', 6);
    zoom_text = QString::number(zoom_factor, 'g', 6);
    driver_channel = channel;
    canvas->ptz_channel = channel;
    // Only the first call builds a driver; later calls just refresh the stored settings and the
    // canvas channel.
    if (native)
        return;
    const QString name = driver.toLower();
    if (name == QLatin1String("axis"))
        native = new AxisPtz(proto, ip, port, login, password, pan_tilt_text, zoom_text, channel, 1, false);
    else if (name == QLatin1String("hik"))
        native = new HikPtz(proto, ip, port, login, password, pan_tilt_text, zoom_text, channel, 1, false);
    else if (name == QLatin1String("hanwha"))
        native = new Hanwhaptz(proto, ip, port, login, password, pan_tilt_text, zoom_text, channel, 1, false);
    else if (name == QLatin1String("onvif"))
        native = new Onvif(proto, ip, port, login, password, pan_tilt_text, zoom_text, channel, 1, false);
    // ptz_enabled is only switched on when the name matched one of the four drivers; an unknown
    // name leaves native null.
    if (native)
        canvas->ptz_enabled = true;
}

void CanvasPtzBridge::set_ptz_factors(double pan_tilt_factor, double zoom_factor)
{
    if (native_available()) {
        // Only a Fujiptz driver takes the zoom factor, and the pan/tilt factor is ignored.
        if (auto* fuji = qobject_cast<Fujiptz*>(native))
            fuji->set_zoom(zoom_factor);
    }
    Q_UNUSED(pan_tilt_factor);
}

void CanvasPtzBridge::connect_ptz_driver()
{
    if (!native)
        return;
    log(QStringLiteral("connect ptz driver"));
    // UniqueConnection keeps repeated calls from connecting the same slot twice.
    connect(native, &NativePTZInterface::send_request_finished, this,
            &CanvasPtzBridge::onvif_request_finished, Qt::UniqueConnection);
    connect(native, &NativePTZInterface::status_message, this, &CanvasPtzBridge::get_direct_ptz_message,
            Qt::UniqueConnection);
    const QString name = native->getDriverName().toUpper();
    get_direct_ptz_message(1, QStringLiteral("starting"), QStringLiteral("starting"), name);
    // Drivers other than ONVIF are reported ON at once, with their capability text shown in
    // parentheses by draw_ptz_status().
    if (!name.contains(QLatin1String("ONVIF")))
        get_direct_ptz_message(1, QStringLiteral("ON"), native->capabilities(), name);
}

void CanvasPtzBridge::get_direct_ptz_message(int status, QString command, QString fault, QString driver)
{
    log(QStringLiteral("get direct PTZ message { ") + driver + QStringLiteral("} ") + command +
        QStringLiteral(" / ") + fault + QStringLiteral(" / ") + QString::number(status));
    canvas->ptz_status_command = command;
    canvas->ptz_status_fault = fault;
    canvas->ptz_status_driver = driver;
    canvas->ptz_status_code = status;
    // Status -99 or a "no-ptz" fault turns PTZ mode off and marks the driver unavailable. "no-ptz"
    // is shown as code -1 (OFF), while -99 matches no case in draw_ptz_status() and so draws
    // nothing.
    if (status == -99 || fault.contains(QLatin1String("no-ptz"))) {
        canvas->ptz_mode = false;
        if (native)
            native->setPtzAvailable(false);
        if (fault.contains(QLatin1String("no-ptz")))
            canvas->ptz_status_code = -1;
    }
    // Each message restarts the 3 s countdown to reset_direct_ptz_message().
    status_timer->start(3000);
    canvas->update();
}

void CanvasPtzBridge::reset_direct_ptz_message()
{
    // Clearing command and fault is enough to stop paint_status() drawing; code and driver are
    // kept.
    canvas->ptz_status_command.clear();
    canvas->ptz_status_fault.clear();
    canvas->update();
}

// ---- input ----

void CanvasPtzBridge::press(QPointF pos, Qt::MouseButton button)
{
    synthetic_release = false;
    // Right clicks are dropped while paused. Otherwise they go to the native driver, or to the web
    // client only if "rightclic" is a capability.
    if (button == Qt::RightButton) {
        if (canvas->paused)
            return;
        if (native_available()) {
            do_ptz(QStringLiteral("right_clic"), false, 0, 0, 0);
        } else if (has_capability("rightclic")) {
            log(QStringLiteral("PtzCtrlWeb :: postRightClic"));
            web()->postRightClic(canvas->web_ptz_url, canvas->codec_width, canvas->codec_height,
                                 canvas->session_id);
        }
        return;
    }
    if (button != Qt::LeftButton)
        return;
    press_pos = pos;
    ptz_armed = true;
    hold_active = false;
    if (has_capability("holdclic")) {
        hold_timer->setInterval(250);
        // The old connection is removed first because leave() reuses hold_timer as a single-shot
        // timer for mousehold_Stop(). The timer then repeats every 250 ms, calling mousehold().
        disconnect(hold_timer, nullptr, this, nullptr);
        connect(hold_timer, &QTimer::timeout, this, &CanvasPtzBridge::mousehold, Qt::UniqueConnection);
        hold_timer->setSingleShot(false);
        hold_timer->start();
        hold_pos = QPoint(int(press_pos.x()), int(press_pos.y()));
        // A press inside the dead zone is moved to the widget centre, so the centre rather than
        // the pressed point drives the hold.
        if (native_available() && in_dead_zone(hold_pos))
            hold_pos = widget_centre();
    }
}

void CanvasPtzBridge::move(QPointF pos, Qt::MouseButtons buttons)
{
    // While a hold move is running, moves only update the joystick point.
    if (canvas->hold_tracking && moving) {
        if (!has_capability("holdclic") || !hold_timer->isActive() || !native_available())
            return;
        hold_pos = QPoint(int(pos.x()), int(pos.y()));
        // Leaving the widget sends the canvas a Leave event and disarms the gesture.
        if (pos.x() < 0 || pos.y() < 0 || pos.x() > canvas->width() || pos.y() > canvas->height()) {
            QEvent leaveEvent(QEvent::Leave);
            QCoreApplication::sendEvent(canvas, &leaveEvent);
            ptz_armed = false;
            hold_active = false;
            return;
        }
        if (in_dead_zone(hold_pos))
            hold_pos = widget_centre();
        return;
    }
    const QSize widget = canvas->size();
    const QSize codec(canvas->codec_width, canvas->codec_height);
    // This maps the rectangle dragged so far, not the current point, without aspect or image
    // offset.
    const std::optional<QRect> mapped =
        ptzgesture::frameRect(canvas->ptz_area, widget, codec, false, QRect());
    // Once the dragged area passes 5 frame pixels on both sides, the hold timer is stopped so the
    // gesture becomes an area selection rather than a hold.
    if (hold_timer->isActive() && ptz_armed && mapped && mapped->width() > 5 && mapped->height() > 5) {
        hold_timer->stop();
        static const ZRLogger plugin(QStringLiteral("Plugin"), QStringLiteral("::"));
        plugin.info(QStringLiteral("Timer Hold stop"));
    }
    if (!(buttons & Qt::LeftButton) || !canvas->ptz_mode || hold_active || !has_capability("area"))
        return;
    const bool small = !mapped || (mapped->width() < 5 && mapped->height() < 5);
    // With no hold timer running and the area still under 5 pixels both ways (or not mappable),
    // the canvas receives a left-button release here and synthetic_release records it.
    if (!hold_timer->isActive() && ptz_armed && small) {
        QMouseEvent releaseEvent(QEvent::MouseButtonRelease, pos, canvas->mapToGlobal(pos), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &releaseEvent);
        synthetic_release = true;
        return;
    }
    // The press point is tested against the dead zone, not the current one; a drag starting there
    // draws no area.
    if (in_dead_zone(hold_pos))
        return;
    ptz_armed = true;
    area_drawn = true;
    // The rectangle is rebuilt from the press point to the current one on each move and repainted.
    canvas->ptz_area = ptzgesture::dragRect(press_pos.toPoint(), pos.toPoint(), widget);
    canvas->update();
}

void CanvasPtzBridge::release(QPointF pos)
{
    if (hold_timer->isActive()) {
        // Releasing during an active hold stops the move and skips any click or area handling.
        if (hold_active) {
            stop_ptz_move("mouseRelease");
            return;
        }
        hold_timer->stop();
    }
    const QSize codec(canvas->codec_width, canvas->codec_height);
    if (area_drawn && canvas->ptz_mode && !hold_active) {
        const std::optional<QRect> mapped = ptzgesture::frameRect(
            canvas->ptz_area, canvas->size(), codec, canvas->keep_aspect_ratio, canvas->image_rect);
        if (!mapped) {
            // No picture area or frame size to place the rectangle on: nothing is sent.
            canvas->ptz_area = QRect(0, 0, 0, 0);
            area_drawn = false;
            ptz_armed = false;
            return;
        }
        // A rectangle more than 4 frame pixels on either side is sent as an area zoom.
        if (mapped->width() > 4 || mapped->height() > 4) {
            if (native_available()) {
                const std::optional<int> zoom = ptzgesture::areaZoom(mapped->size(), codec);
                // Hanwha drivers receive the area's top-left corner; other drivers receive its
                // centre. No request goes out if areaZoom() gives no zoom.
                const bool topLeft = native->getDriverName().toUpper().contains(QLatin1String("HANWHA"));
                const QPointF at = topLeft ? QPointF(mapped->topLeft()) : QRectF(*mapped).center();
                if (zoom)
                    do_ptz(QStringLiteral("area"), false, float(at.x()), float(at.y()), float(*zoom),
                           mapped->width(), mapped->height());
            } else {
                web()->postArea(canvas->web_ptz_url, *mapped, canvas->codec_width, canvas->codec_height,
                                canvas->session_id);
            }
        } else if (!ptz_armed) {
            // A tiny rectangle falls back to a click only when ptz_armed has already been cleared.
            start_single_click(pos);
        }
        // The area state is cleared whatever was sent, so the next press starts fresh.
        canvas->ptz_area = QRect(0, 0, 0, 0);
        area_drawn = false;
        ptz_armed = false;
        canvas->update();
        return;
    }
    // A release with no area drawn and no hold is treated as a click.
    if (!area_drawn && canvas->ptz_mode && !hold_active)
        start_single_click(pos);
}

void CanvasPtzBridge::start_single_click(QPointF pos)
{
    // Sent 150 ms later unless a double click comes first.
    press_pos = pos;
    // The timer is parented to the canvas and made on demand; mouse_release_post_event() or
    // double_click() delete it.
    if (!single_click_timer) {
        single_click_timer = new QTimer(canvas);
        single_click_timer->setSingleShot(true);
        connect(single_click_timer, &QTimer::timeout, this, &CanvasPtzBridge::mouse_release_post_event);
    }
    // Restarting the timer means only the latest click is sent.
    single_click_timer->start(150);
}

void CanvasPtzBridge::double_click()
{
    // A double click cancels the pending single click, so it never reaches the camera.
    if (single_click_timer) {
        single_click_timer->stop();
        single_click_timer->deleteLater();
        single_click_timer = nullptr;
    }
}

void CanvasPtzBridge::mouse_release_post_event()
{
    // The stored press point, not the release point, is mapped to frame pixels.
    const std::optional<QPointF> p =
        ptzgesture::framePoint(press_pos, canvas->size(), QSize(canvas->codec_width, canvas->codec_height),
                               canvas->keep_aspect_ratio, canvas->image_rect.topLeft());
    if (p) {
        if (native_available()) {
            log(QStringLiteral("mouse release post event :: ptz ctrl native : post clic %1, %2")
                    .arg(p->x())
                    .arg(p->y()));
            do_ptz(QStringLiteral("clic"), false, float(p->x()), float(p->y()), 0);
        } else {
            log(QStringLiteral("mouse release post event :: ptz ctrl web : post clic"));
            web()->postClic(canvas->web_ptz_url, p->x(), p->y(), canvas->codec_width, canvas->codec_height,
                            canvas->session_id);
        }
    } else {
        canvas->canvas_log().warn(
            QStringLiteral("mouse release post event :: no picture size, click refused"));
    }
    ptz_armed = false;
    // deleteLater is used because this slot runs from the timer's own timeout.
    if (single_click_timer) {
        single_click_timer->deleteLater();
        single_click_timer = nullptr;
    }
}

void CanvasPtzBridge::mousehold()
{
    ptz_armed = false;
    // This runs on each hold_timer tick; it marks the hold active and hides any dragged area.
    hold_active = true;
    canvas->ptz_area = QRect(0, 0, 0, 0);
    const QSize widget = canvas->size();
    const QSize codec(canvas->codec_width, canvas->codec_height);
    if (native_available()) {
        moving = true;
        // Both coordinates being negative means hold_pos holds the sentinel left by a stop, so a
        // stop is sent instead of a move.
        if (hold_pos.x() < 0 && hold_pos.y() < 0) {
            hold_active = false;
            send_continuous_move(-10000, -10000);
            return;
        }
        // An unchanged point sends nothing, which avoids repeating the last command every tick.
        if (hold_pos == last_sent_pos)
            return;
        const std::optional<QPoint> v = ptzgesture::joystickVelocity(hold_pos, widget, codec);
        if (!v) {
            // A picture of unknown size gives no direction: stop instead of guessing.
            hold_active = false;
            send_continuous_move(-10000, -10000);
            return;
        }
        send_continuous_move(v->x(), v->y());
        return;
    }
    if (hold_pos == last_sent_pos)
        return;
    if (widget.width() <= 0 || widget.height() <= 0)
        return;
    // The hold point is scaled into codec pixels: with codec 1920x1080 and widget 800x600,
    // (400,300) becomes (960,540).
    const double hx = double(codec.width()) / widget.width() * hold_pos.x();
    const double hy = double(hold_pos.y()) * codec.height() / widget.height();
    // last_sent_pos only advances when the post reports success (1 or more), so a failed post is
    // retried on the next tick.
    if (web()->postContinuous(canvas->web_ptz_url, true, hx, hy, codec.width(), codec.height(),
                              canvas->session_id) >= 1)
        last_sent_pos = hold_pos;
}

void CanvasPtzBridge::send_continuous_move(int sx, int sy)
{
    // (-10000, -10000) is the stop request. It reopens ptz_ready, stops the timer and sends a zero
    // move if a driver is enabled and available; this check does not look at ptz_enabled.
    if (sx < -9999 && sy < -9999) {
        canvas->ptz_ready = true;
        ptz_wait_ticks = 0;
        hold_timer->stop();
        last_sent_pos = last_velocity = QPoint(kNoPosition, kNoPosition);
        moving = false;
        if (native && native->isEnabled() && native->isPtzAvailable())
            do_ptz(QStringLiteral("ContinuousMove"), false, 0, 0, 0);
        return;
    }
    // While a request is in flight the timer polls every 20 ms. After 50 waiting ticks ptz_ready
    // is forced back on, so a missing result cannot block moves for good.
    if (!canvas->ptz_ready) {
        if (hold_timer->isActive())
            hold_timer->setInterval(20);
        if (++ptz_wait_ticks > 50) {
            ptz_wait_ticks = 0;
            canvas->ptz_ready = true;
        }
        return;
    }
    // A velocity equal to the last one is not sent again.
    if (QPoint(sx, sy) == last_velocity)
        return;
    last_sent_pos = hold_pos;
    // Sending closes the gate until onvif_request_finished() reopens it, and the tick interval
    // goes back to 150 ms.
    canvas->ptz_ready = false;
    last_velocity = QPoint(sx, sy);
    if (hold_timer->isActive() && native_available())
        do_ptz(QStringLiteral("ContinuousMove"), false, float(sx), float(sy), 0);
    if (hold_timer->isActive())
        hold_timer->setInterval(150);
}

// This runs from leave()'s single-shot timer to stop a native hold 150 ms after the cursor left.
void CanvasPtzBridge::mousehold_Stop()
{
    canvas->ptz_area = QRect(0, 0, 0, 0);
    log(QStringLiteral("MOUSE HOLD STOP"));
    if (native_available()) {
        hold_active = false;
        moving = true;
        send_continuous_move(-10000, -10000);
    }
}

void CanvasPtzBridge::stop_ptz_move(const char* reason)
{
    // A plain call resets stop_retries and schedules two retries at 150 and 400 ms. Each retry
    // that gets through schedules two more, so the count stops the cascade after ten retries.
    const bool retry = QByteArray(reason).startsWith("retry");
    if (retry && stop_retries > 9)
        return;
    stop_retries = retry ? stop_retries + 1 : 0;
    hold_timer->stop();
    ptz_armed = hold_active = moving = false;
    canvas->ptz_area = QRect(0, 0, 0, 0);
    // All positions get the sentinel so mousehold() and the security checks see no move in
    // progress.
    hold_pos = last_sent_pos = last_velocity = QPoint(kNoPosition, kNoPosition);
    canvas->ptz_ready = true;
    ptz_wait_ticks = 0;
    // The stop goes to whichever path is in use: a zero native move, or a web continuous post with
    // its flag off.
    if (native_available())
        do_ptz(QStringLiteral("ContinuousMove"), false, 0, 0, 0);
    else
        web()->postContinuous(canvas->web_ptz_url, false, 0, 0, canvas->codec_width, canvas->codec_height,
                              canvas->session_id);
    // The timers use this as context, so the retries are dropped if the bridge is destroyed.
    QTimer::singleShot(150, this, [this]() { stop_ptz_move("retry150ms"); });
    QTimer::singleShot(400, this, [this]() { stop_ptz_move("retry400ms"); });
}

void CanvasPtzBridge::leave()
{
    if (hold_timer->isActive())
        hold_timer->stop();
    if (!hold_active)
        return;
    if (native_available()) {
        hold_timer->setSingleShot(true);
        // The hold slot is swapped for mousehold_Stop, turning hold_timer into a single 150 ms
        // delay.
        disconnect(hold_timer, nullptr, this, nullptr);
        connect(hold_timer, &QTimer::timeout, this, &CanvasPtzBridge::mousehold_Stop);
        hold_timer->start(150);
    } else if (web()->postContinuous(canvas->web_ptz_url, false, 0, 0, canvas->codec_width,
                                     canvas->codec_height, canvas->session_id) > 0) {
        // A successful web stop sets last_sent_pos to (0,0), so the next hold point is sent even
        // if it repeats the old one.
        last_sent_pos = QPoint(0, 0);
    }
}

bool CanvasPtzBridge::wheel(int angle_delta_y)
{
    // False means the wheel was not used for PTZ. Dewarp mode, PTZ mode off, no "zoom" capability
    // or an active throttle all decline.
    if (canvas->dewarp_mode || !canvas->ptz_mode || !has_capability("zoom") || !wheel_allowed)
        return false;
    // Further steps are refused until setWheelOn() runs 500 ms later.
    wheel_allowed = false;
    wheel_timer->stop();
    disconnect(wheel_timer, nullptr, this, nullptr);
    connect(wheel_timer, &QTimer::timeout, this, &CanvasPtzBridge::setWheelOn);
    wheel_timer->setSingleShot(true);
    wheel_timer->start(500);
    // A delta below 1, including 0, zooms out, and while paused every step zooms out.
    const bool zoom_out = angle_delta_y < 1 || canvas->paused;
    if (native_available()) {
        // Zoom speed is the canvas zoom factor times 100, signed by direction: a factor of 0.5
        // gives plus or minus 50. A security stop follows 750 ms later to end the continuous zoom.
        const float z = float(canvas->ptz_zoom_factor * 100.0);
        do_ptz(QStringLiteral("ContinuousMove"), true, 0, 0, zoom_out ? -z : z);
        QTimer::singleShot(750, this, &CanvasPtzBridge::onvif_request_security_stop);
    } else if (zoom_out) {
        // The web client takes the direction as two flags: "0","1" zooms out and "1","0" zooms in.
        web()->postZoom(canvas->web_ptz_url, QStringLiteral("0"), QStringLiteral("1"), canvas->codec_width,
                        canvas->codec_height, canvas->session_id);
    } else {
        web()->postZoom(canvas->web_ptz_url, QStringLiteral("1"), QStringLiteral("0"), canvas->codec_width,
                        canvas->codec_height, canvas->session_id);
    }
    return true;
}

void CanvasPtzBridge::setWheelOn()
{
    // With a native driver, the throttle reopens only once the previous request has finished;
    // until then it checks again every 25 ms.
    if (!native_available() || canvas->ptz_ready) {
        wheel_allowed = true;
        wheel_timer->stop();
        return;
    }
    log(QStringLiteral("wheelEvent :: Previous request not finished"));
    wheel_timer->setSingleShot(true);
    wheel_timer->start(25);
}

// ---- driver results and safety ----

void CanvasPtzBridge::onvif_request_finished(int code)
{
    // Any driver result reopens the request gate.
    canvas->ptz_ready = true;
    ptz_wait_ticks = 0;
    // Follow-up action is taken only when no hold or wheel throttle is running and the code is
    // negative or 2.
    if (hold_timer->isActive() || wheel_timer->isActive() || !(code < 0 || code == 2))
        return;
    // A negative code schedules a zero pan/tilt move after 500 ms; code 2 schedules a pan/tilt
    // stop after 500 ms.
    if (code < 0)
        QTimer::singleShot(500, this, &CanvasPtzBridge::onvif_request_security);
    else
        QTimer::singleShot(500, this, &CanvasPtzBridge::onvif_request_security_stop);
}

void CanvasPtzBridge::onvif_request_security()
{
    // This only acts when last_sent_pos has both coordinates negative, meaning no joystick point
    // is pending.
    if (hold_timer->isActive() || wheel_timer->isActive() || last_sent_pos.x() >= 0 ||
        last_sent_pos.y() >= 0 || !native_available())
        return;
    canvas->ptz_ready = false;
    do_ptz(QStringLiteral("PanTilt_ContinuousMove"), false, 0, 0, 0);
    last_sent_pos = QPoint(kNoPosition, kNoPosition);
    moving = false;
}

void CanvasPtzBridge::onvif_request_security_stop()
{
    if (hold_timer->isActive() || wheel_timer->isActive() || !native_available())
        return;
    log(QStringLiteral("send security stop"));
    do_ptz(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, 0, 0, 0);
    // ptz_ready stays closed until the driver answers the stop.
    canvas->ptz_ready = false;
    last_sent_pos = QPoint(kNoPosition, kNoPosition);
    moving = false;
}

void CanvasPtzBridge::zrptz_request_security_stop()
{
    if (web()->postContinuous(canvas->web_ptz_url, false, 0, 0, canvas->codec_width, canvas->codec_height,
                              canvas->session_id) > 0)
        last_sent_pos = QPoint(0, 0);
}

void CanvasPtzBridge::pluginptz(QString action, QString type, QString sensibility)
{
    if (!native_available())
        return;
    log(QStringLiteral("pluginptz : ") + action + QStringLiteral(" / ") + type + QStringLiteral(" / ") +
        sensibility);
    if (action.isEmpty() || type.isEmpty())
        return;
    // Zoom actions are passed through as the command type, as zoom-only.
    if (action.contains(QLatin1String("zoom"))) {
        do_ptz(action, true, 0, 0, 0);
    } else if (action.contains(QLatin1Char(','))) {
        // A comma action is read as "x,y,z". With fewer than three parts all values stay 0, and it
        // is zoom-only when just z is non-zero, as for "0,0,0.5".
        const QStringList parts = action.split(QLatin1Char(','));
        float v[3] = {0, 0, 0};
        if (parts.size() >= 3) {
            for (int i = 0; i < 3; ++i)
                v[i] = parts[i].toFloat();
        }
        log(QStringLiteral("pluginptz :: ContinuousMove :: %1 / %2 / %3").arg(v[0]).arg(v[1]).arg(v[2]));
        do_ptz(QStringLiteral("ContinuousMove"), v[0] == 0 && v[1] == 0 && v[2] != 0, v[0], v[1], v[2]);
    }
    // Relative moves on drivers without "opticszoom" get a stop 750 ms after the latest call,
    // since each call restarts the timer.
    if (type.contains(QLatin1String("relative")) &&
        !native->capabilities().contains(QLatin1String("opticszoom"))) {
        if (!relative_stop_timer) {
            relative_stop_timer = new QTimer(this);
            relative_stop_timer->setSingleShot(true);
            connect(relative_stop_timer, &QTimer::timeout, this,
                    &CanvasPtzBridge::onvif_request_security_stop);
        }
        relative_stop_timer->start(750);
    }
}

// ---- painting ----

void CanvasPtzBridge::paint_marker(QPainter* painter)
{
    if (canvas->ptz_mode)
        draw_ptz_marker(painter);
}

void CanvasPtzBridge::paint_status(QPainter* painter)
{
    // Status is drawn only while both command and fault text are set, so
    // reset_direct_ptz_message() hides it.
    if (!canvas->ptz_status_command.isEmpty() && !canvas->ptz_status_fault.isEmpty())
        draw_ptz_status(painter);
}

void CanvasPtzBridge::paint_gesture(QPainter* painter)
{
    if (ptz_armed || hold_active)
        draw_ptz_gesture(painter);
}

void CanvasPtzBridge::draw_ptz_marker(QPainter* painter)
{
    const QPoint c = widget_centre();
    painter->save();
    // The web path draws a 20-pixel cross, red while holding. The native path draws the 40-pixel
    // dead-zone circle, and dead_zone is refreshed here on every paint to follow the widget's
    // centre.
    if (!native_available()) {
        QPen pen(hold_active ? QColor(Qt::red) : QColor(0, 255, 0, 150), 2, Qt::SolidLine, Qt::SquareCap,
                 Qt::BevelJoin);
        painter->setPen(pen);
        painter->drawLine(c.x() - 10, c.y(), c.x() + 10, c.y());
        painter->drawLine(c.x(), c.y() - 10, c.x(), c.y() + 10);
    } else {
        painter->setPen(QPen(QColor(0, 255, 0, 150)));
        dead_zone = QRect(c.x() - 20, c.y() - 20, 40, 40);
        painter->drawEllipse(dead_zone);
    }
    painter->restore();
}

void CanvasPtzBridge::draw_ptz_gesture(QPainter* painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (hold_active) {
        // Nothing is drawn while a native hold sits in the dead zone.
        if (!(native_available() && in_dead_zone(hold_pos))) {
            const QColor red(255, 0, 0, 150);
            painter->setPen(QPen(red, 2, Qt::DashDotLine, Qt::RoundCap, Qt::BevelJoin));
            QPointF p1(hold_pos), p2(widget_centre());
            const double dx = p2.x() - p1.x(), dy = p2.y() - p1.y();
            const double length = std::hypot(dx, dy);
            if (length > 0) {
                // a is the angle of the hold-to-centre direction, with 6.28 - a folding the lower
                // half-plane since acos only covers 0..pi.
                double a = std::acos(dx / length);
                if (dy >= 0)
                    a = 6.28 - a;
                if (native_available())
                    p2 -= QPointF(21 * std::sin(a + 1.57), 21 * std::cos(a + 1.57));
                painter->drawLine(p1, p2);
                // The head is a filled 12-pixel triangle with its tip on the hold point, opening
                // toward the centre.
                QPainterPath head;
                head.moveTo(p1);
                head.lineTo(p1 + 12 * QPointF(std::sin(a + 3.14 / 3), std::cos(a + 3.14 / 3)));
                head.lineTo(p1 + 12 * QPointF(std::sin(a + 3.14 - 3.14 / 3), std::cos(a + 3.14 - 3.14 / 3)));
                head.closeSubpath();
                painter->fillPath(head, red);
                painter->drawPath(head);
            }
        }
    } else {
        painter->setPen(QPen(QColor(0, 255, 0), 3, Qt::DashDotLine));
        painter->drawRect(canvas->ptz_area);
    }
    painter->restore();
}

void CanvasPtzBridge::draw_ptz_status(QPainter* painter)
{
    const QString& driver = canvas->ptz_status_driver;
    const QString& command = canvas->ptz_status_command;
    const QString& fault = canvas->ptz_status_fault;
    const bool unsupported = fault.contains(QLatin1String("not supported"));
    QColor colour;
    QString text;
    // Codes -2, -1, 0 and 1 are error, off, warning and OK. Any other code, such as -99, draws
    // nothing.
    switch (canvas->ptz_status_code) {
    case -2:
        colour = Qt::red;
        text =
            QStringLiteral("[ERROR] ") + driver + QStringLiteral(" ptz ctrl : ") +
            (unsupported ? QStringLiteral("command ") + command + QStringLiteral(" not supported") : fault);
        break;
    case -1:
        colour = Qt::red;
        text =
            QStringLiteral("[ERROR] ") + driver + QStringLiteral(" ptz ctrl : OFF (") +
            (unsupported ? QStringLiteral("command ") + command + QStringLiteral(" not supported") : fault) +
            QLatin1Char(')');
        break;
    case 0:
        colour = QColor(QStringLiteral("orange"));
        text =
            QStringLiteral("[WARNING] ") + driver + QStringLiteral(" ptz ctrl : ON (") +
            (unsupported ? QStringLiteral("command ") + command + QStringLiteral(" not supported") : fault) +
            QLatin1Char(')');
        break;
    case 1:
        colour = Qt::green;
        text = command.contains(QLatin1String("start"))
                   ? driver + QStringLiteral(" ptz ctrl : starting ...")
                   : QStringLiteral("[OK] ") + driver + QStringLiteral(" ptz ctrl : ON (") + fault +
                         QLatin1Char(')');
        break;
    default:
        return;
    }
    painter->save();
    QFont font = painter->font();
    font.setPointSize(8);
    painter->setFont(font);
    painter->setPen(colour);
    const int left = canvas->image_rect.left() + 2;
    // The status line sits below two lines of overlay text, offset from the picture's top-left
    // corner.
    const int top = 2 * canvas->overlay_font_size() + canvas->image_rect.top() + 14;
    painter->drawText(QRect(left, top, canvas->width(), 32), Qt::AlignLeft | Qt::AlignTop, text);
    painter->restore();
    // status_text keeps the last text drawn and is not updated when nothing is drawn.
    status_text = text;
}
