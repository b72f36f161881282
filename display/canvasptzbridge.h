#pragma once

// The canvas's pan-tilt-zoom gestures. When the canvas is in PTZ mode its input
// handlers hand their events here: a click centres the camera, a dragged rectangle
// zooms onto it, a held press moves the camera like a joystick, the wheel zooms and a
// right click sends its command, each to the native camera driver when one is
// available and otherwise to the recorder's web PTZ page. Continuous moves are
// guarded by safety stops; the gesture feedback and the driver's status line are
// painted over the picture.

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

class Canvas;
class NativePTZInterface;
class PtzCtrlWeb;
class QPainter;
class QTimer;

class CanvasPtzBridge : public QObject
{
    Q_OBJECT

public:
    explicit CanvasPtzBridge(Canvas* canvas);
    ~CanvasPtzBridge() override;

    void set_native_ptz(const QString& driver, const QString& proto, const QString& ip, const QString& port,
                        const QString& login, const QString& password, double pan_tilt_factor,
                        double zoom_factor, const QString& channel);
    void set_ptz_factors(double pan_tilt_factor, double zoom_factor);
    void connect_ptz_driver();

    // Input handed over by the canvas in PTZ mode (positions in widget coordinates).
    void press(QPointF pos, Qt::MouseButton button);
    void move(QPointF pos, Qt::MouseButtons buttons);
    void release(QPointF pos);
    void double_click();
    // Returns true when the wheel step was a PTZ zoom.
    bool wheel(int angle_delta_y);
    void leave();
    // The three layers the canvas paints at their places among its own: the marker
    // (PTZ mode), the status line (while a driver message is shown) and the gesture
    // (while a press or hold is in progress); each draws only when it applies.
    void paint_marker(QPainter* painter);
    void paint_status(QPainter* painter);
    void paint_gesture(QPainter* painter);

    bool native_available() const;
    bool hold_timer_running() const;
    bool synthetic_release_sent() const { return synthetic_release; }
    void clear_synthetic_release() { synthetic_release = false; }
    NativePTZInterface* driver() const { return native; }
    PtzCtrlWeb* web_client() const { return web_ptz; }
    QRect dead_zone_rect() const { return dead_zone; }
    // Inside the circle around the widget centre where a joystick means no motion.
    bool in_dead_zone(QPoint p) const;
    bool is_hold_active() const { return hold_active; }
    bool is_armed() const { return ptz_armed; }
    // The status line as last painted, for hosts' diagnostics and tests.
    QString last_status_text() const { return status_text; }

public slots:
    void mousehold();
    void mousehold_Stop();
    void setWheelOn();
    void mouse_release_post_event();
    void pluginptz(QString action, QString type, QString sensibility);
    void onvif_request_finished(int request_code);
    void onvif_request_security();
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void reset_direct_ptz_message();
    void zrptz_request_security_stop();

private:
    void log(const QString& text) const;
    int do_ptz(const QString& type, bool zoom_only, float x, float y, float z, int area_width = -1,
               int area_height = -1);
    PtzCtrlWeb* web();
    int channel_number() const;
    bool has_capability(const char* word) const;
    QPoint widget_centre() const;
    void start_single_click(QPointF pos);
    void send_continuous_move(int sx, int sy);
    void stop_ptz_move(const char* reason);
    void draw_ptz_marker(QPainter* painter);
    void draw_ptz_gesture(QPainter* painter);
    void draw_ptz_status(QPainter* painter);

    Canvas* canvas;
    NativePTZInterface* native = nullptr;
    PtzCtrlWeb* web_ptz = nullptr;
    QTimer* hold_timer = nullptr;
    QTimer* wheel_timer = nullptr;
    QTimer* relative_stop_timer = nullptr;
    QTimer* single_click_timer = nullptr;
    QTimer* status_timer = nullptr;
    QString driver_proto, driver_ip, driver_port, driver_login, driver_password, driver_channel;
    QString pan_tilt_text, zoom_text;
    bool wheel_allowed = true;
    bool ptz_armed = false;
    bool hold_active = false;
    bool moving = false;
    bool area_drawn = false;
    bool synthetic_release = false;
    QPointF press_pos;
    QPoint hold_pos{-9999, -9999};
    QPoint last_sent_pos{-9999, -9999};
    QPoint last_velocity{-9999, -9999};
    int ptz_wait_ticks = 0;
    int stop_retries = 0;
    QRect dead_zone;
    QString status_text;
};
