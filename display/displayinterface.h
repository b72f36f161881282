#pragma once

#include "zrlogger.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QTimer;
class new_display_thread;

// The parameter record of one video display. Canvas inherits it as its second base;
// the front-end configures a display only through these setters, and the canvas, its
// display thread and its input handlers read the values back. It also holds the bits
// of display state that the stream path shares with the widget (time stamp on screen,
// pause and ending flags, the display thread). Every field is the GUI thread's: the
// lock of the pictures shared with snapshots lives in Canvas, beside them.
class DisplayInterface
{
public:
    DisplayInterface() = default;
    virtual ~DisplayInterface() = default;
    DisplayInterface(const DisplayInterface&) = delete;
    DisplayInterface& operator=(const DisplayInterface&) = delete;

    // Hooks a host uses to push shapes, a camera id and scaler flags into a display.
    virtual void set_shapes(QString base64_text) = 0;
    virtual void set_camera_id(QString text) = 0;
    virtual void set_scaler_flags(int flags) = 0;

    // Identity and source
    QString get_id() const { return id; }
    void set_id(const QString& v) { id = v; }
    QString get_proto() const { return proto; }
    void set_proto(const QString& v) { proto = v; }
    QString get_ip() const { return ip; }
    void set_ip(const QString& v) { ip = v; }
    QString get_port() const { return port; }
    void set_port(const QString& v) { port = v; }
    QString get_videoport2() const { return videoport2; }
    void set_videoport2(const QString& v) { videoport2 = v; }
    QString get_request() const { return request; }
    void set_request(const QString& v) { request = v; }
    QString get_codec() const { return codec.toLower(); }
    void set_codec(const QString& v) { codec = v; }
    QString get_token() const { return token; }
    void set_token(const QString& v) { token = v; }
    QString get_proxy_host() const { return proxy_host; }
    QString get_proxy_port() const { return proxy_port; }
    bool is_proxy_enabled() const { return proxy_enabled; }
    void set_proxy(const QString& host, const QString& port_text, bool enabled);
    bool get_loop() const { return loop; }
    void set_loop(bool v) { loop = v; }
    bool get_motion() const { return motion; }
    void set_motion(bool v) { motion = v; }
    int get_buffer_size_in_ms() const { return buffer_size_in_ms; }
    void set_buffer_size_in_ms(int v) { buffer_size_in_ms = v; }
    void set_title(const QString& v) { title = v; }
    QString get_band_title() const { return band_title; }
    void set_band_title(const QString& v) { band_title = v; }

    // Frame on screen
    QString get_frame_timestamp() const { return frame_timestamp; }
    void set_frame_timestamp(const QString& v) { frame_timestamp = v; }
    QString get_keyframe_timestamp() const { return keyframe_timestamp; }
    void set_keyframe_timestamp(const QString& v) { keyframe_timestamp = v; }
    int get_max_frame_id() const { return max_frame_id; }
    void set_max_frame_id(int v) { max_frame_id = v; }
    int get_codec_width() const { return codec_width; }
    void set_codec_width(int v) { codec_width = v; }
    int get_codec_height() const { return codec_height; }
    void set_codec_height(int v) { codec_height = v; }
    QSize get_overlay_reference_size() const { return overlay_reference_size; }
    void set_overlay_reference_size(const QSize& v) { overlay_reference_size = v; }
    QSize get_resize_request() const { return resize_request; }
    QString get_network_speed() const { return network_speed; }
    void set_network_speed(const QString& v) { network_speed = v; }
    qint64 get_last_frame_ticks() const { return last_frame_ticks; }
    qint64 get_last_paint_ticks() const { return last_paint_ticks; }
    qint64 get_paint_duration_us() const { return paint_duration_us; }
    bool is_paused() const { return paused; }
    void set_paused(bool v) { paused = v; }
    bool get_initial_repaint() const { return initial_repaint; }
    void set_initial_repaint(bool v) { initial_repaint = v; }
    bool get_ending_flag() const { return ending; }
    void set_ending_flag(bool v) { ending = v; }
    // Stops the ending timer if it runs, then takes the given ending state.
    void stop_ending_timer(bool ending_state);
    int get_go_retries() const { return go_retries; }

    // Display options
    bool get_show_info_band() const { return show_info_band; }
    void set_show_info_band(bool v) { show_info_band = v; }
    bool get_show_fps_bitrate() const { return show_fps_bitrate; }
    void set_show_fps_bitrate(bool v) { show_fps_bitrate = v; }
    bool get_bandeau() const { return bandeau; }
    void set_bandeau(bool v) { bandeau = v; }
    bool get_show_band_timestamp() const { return show_band_timestamp; }
    void set_show_band_timestamp(bool v) { show_band_timestamp = v; }
    bool get_timestamp_tracking() const { return timestamp_tracking; }
    void set_timestamp_tracking(bool v) { timestamp_tracking = v; }
    bool get_timestamp_signal_per_second() const { return timestamp_signal_per_second; }
    void set_timestamp_signal_per_second(bool v) { timestamp_signal_per_second = v; }
    bool get_timestamp_signal_per_change() const { return timestamp_signal_per_change; }
    void set_timestamp_signal_per_change(bool v) { timestamp_signal_per_change = v; }
    bool get_overlay_commands_enabled() const { return overlay_commands_enabled; }
    void set_overlay_commands_enabled(bool v) { overlay_commands_enabled = v; }
    bool get_keep_aspect_ratio() const { return keep_aspect_ratio; }
    void set_keep_aspect_ratio(bool v) { keep_aspect_ratio = v; }
    bool get_digital_zoom_enabled() const { return digital_zoom_enabled; }
    void set_digital_zoom_enabled(bool v) { digital_zoom_enabled = v; }
    bool get_fullscreen_on_double_click() const { return fullscreen_on_double_click; }
    void set_fullscreen_on_double_click(bool v) { fullscreen_on_double_click = v; }
    bool get_fullscreen() const { return fullscreen; }
    void set_fullscreen(bool v) { fullscreen = v; }
    bool get_ptz_mode() const { return ptz_mode; }
    void set_ptz_mode(bool v) { ptz_mode = v; }
    bool get_dewarp_mode() const { return dewarp_mode; }
    void set_dewarp_mode(bool v) { dewarp_mode = v; }
    bool get_dewarp_view() const { return dewarp_view; }
    void set_dewarp_view(bool v) { dewarp_view = v; }
    int get_font_size() const { return font_size; }
    void set_font_size(int v);
    bool get_font_auto() const { return font_auto; }
    // "auto", "tiny", "small", "normal" or "large" (case-sensitive).
    void set_overlay_font_size(const QString& name);

    // Linked objects
    new_display_thread* get_display_thread() const { return display_thread; }
    QTimer* get_ending_timer() const { return ending_timer; }

    // PTZ, shapes and scaler
    bool get_ptz_enabled() const { return ptz_enabled; }
    bool get_ptz_ready() const { return ptz_ready; }
    void set_ptz_ready(bool v) { ptz_ready = v; }
    bool get_hold_tracking() const { return hold_tracking; }
    void set_hold_tracking(bool v) { hold_tracking = v; }
    QStringList get_ptz_capabilities() const { return ptz_capabilities; }
    void set_ptz_capabilities(const QStringList& v) { ptz_capabilities = v; }
    QString get_ptz_channel() const { return ptz_channel; }
    void set_ptz_channel(const QString& v) { ptz_channel = v; }
    QRect get_ptz_area() const { return ptz_area; }
    QString get_web_ptz_url() const { return web_ptz_url; }
    void set_web_ptz_url(const QString& v) { web_ptz_url = v; }
    QString get_session_id() const { return session_id; }
    void set_session_id(const QString& v) { session_id = v; }
    double get_ptz_pan_tilt_factor() const { return ptz_pan_tilt_factor; }
    double get_ptz_zoom_factor() const { return ptz_zoom_factor; }
    virtual void set_ptz_factors(double pan_tilt, double zoom);
    QString get_shapes() const { return shapes; }
    int get_camera_id() const { return camera_id; }
    int get_scaler_flags() const { return scaler_flags; }

    void setup_parameters(const QString& proto_text, const QString& ip_text, const QString& port_text,
                          const QString& videoport2_text, const QString& request_text);
    void setup_resize(uint width, uint height);

    // "800 b", "11.7 kb", "1.53 Mb": the bit rate of a byte rate.
    static QString format_bit_rate(double bytes_per_second);

    // A file name made from a snapshot's label: characters that would change the path
    // or that a file system refuses are replaced, so a camera title read from a
    // recording folder cannot point the file elsewhere.
    static QString snapshot_file_name(const QString& label, const QString& extension = QStringLiteral("jpg"));

    // Posts a snapshot to a recorder as a multipart form, without waiting for the answer.
    virtual void uploadImage_multipart(const QImage& image, const QHash<QString, QString>& fields,
                                       const QString& upload_url, const QString& session_id);

protected:
    // The record's own lines ("Plugin <id>"), apart from the canvas's ("Plugin [<id>]").
    ZRLogger record_log() const;

    // Identity and source of the display
    QString id;
    QString proto, ip, port, videoport2, request;
    QString codec;
    QString token;
    QString proxy_host, proxy_port;
    bool proxy_enabled = false;
    bool loop = false;
    bool motion = false;
    int buffer_size_in_ms = 0;
    QString title;
    QString band_title;

    // State of the frame on screen
    QString frame_timestamp;
    QString keyframe_timestamp;
    int max_frame_id = -1;
    int codec_width = -1;
    int codec_height = -1;
    QSize overlay_reference_size{0, 0};
    QSize resize_request{0, 0};
    QString network_speed = QStringLiteral("0");
    qint64 last_frame_ticks = 0;
    qint64 last_paint_ticks = 0;
    qint64 fps_refresh_ticks = 0;
    qint64 paint_duration_us = 0;
    bool paused = false;
    bool initial_repaint = true;
    bool ending = false;
    int go_retries = 0;

    // Display options
    bool show_info_band = false;
    bool show_fps_bitrate = false;
    bool bandeau = false;
    bool show_band_timestamp = false;
    bool timestamp_tracking = false;
    bool timestamp_signal_per_second = false;
    bool timestamp_signal_per_change = false;
    bool overlay_commands_enabled = false;
    bool keep_aspect_ratio = false;
    bool digital_zoom_enabled = false;
    bool fullscreen_on_double_click = true;
    bool fullscreen = false;
    bool ptz_mode = false;
    bool dewarp_mode = false;
    bool dewarp_view = false;
    int font_size = 16;
    bool font_auto = false;

    // Objects linked to the display
    new_display_thread* display_thread = nullptr;
    QTimer* ending_timer = nullptr;

    // PTZ, shapes and scaler
    bool ptz_enabled = false;
    bool ptz_ready = true;
    bool hold_tracking = false;
    QStringList ptz_capabilities;
    QString ptz_channel;
    QRect ptz_area;
    QString web_ptz_url;
    QString session_id;
    double ptz_pan_tilt_factor = 1.0;
    double ptz_zoom_factor = 0.5;
    QString ptz_status_command, ptz_status_fault, ptz_status_driver;
    int ptz_status_code = 0;
    QString shapes;
    int camera_id = -1;
    int scaler_flags = -1;

private:
    // Two members that the resize log prints and nothing writes.
    double resize_log_width = 0;
    double resize_log_height = 0;
};
