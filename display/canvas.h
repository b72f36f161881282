#pragma once

// The video display widget. Pictures reach it as DisplayPicture values through
// displayPicture (queued from the playback engine or a display thread), or from another
// producer as raw BGRA frames through displayFrame. A picture is kept by a reference to
// its buffer, not copied; raw pixels without a buffer are copied into the back one of
// two images under the frame mutex. It is shown aspect-fitted, resampled
// once to the size shown, with the information band, the status screens and the
// digital-zoom window. Snapshots render the picture as shown or return the last frame
// received at its own size.

#include "canvasgeometry.h"
#include "displayedpicture.h"
#include "displayinterface.h"
#include "displaypicture.h"
#include "ffmpegptr.h"
#include "fisheyedewarp.h"
#include "frame.h"
#include "shapeslayer.h"
#include "zoominsets.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QWidget>

#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

class CanvasPtzBridge;
class ZRScaler;
class QPainter;
class QTimer;

class Canvas : public QWidget, public DisplayInterface
{
    Q_OBJECT

public:
    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    void set_player_mode() { player_mode = true; }
    bool is_player_mode() const { return player_mode; }
    void setStream_start(bool start);
    bool is_stream_start() const { return stream_start; }
    void stop_display(bool stop);
    void set_ending();
    void set_pause_and_hide(bool paused_state);
    void set_display_thread(new_display_thread* thread) { display_thread = thread; }
    void set_fullscreen_by_host(bool v) { fullscreen_by_host = v; }
    bool is_fullscreen_by_host() const { return fullscreen_by_host; }

    // Stream path
    void recreate();
    void start_video_stream();
    void force_start_stream();
    void stopAndDeleteDisplayThread();
    QString source_key_text() const;

    // Digital zoom set from outside; a level below 1 resets.
    void set_digital_zoom(double x, double y, int level);
    void reset_digital_zoom();
    // The zoom window at its level again, for the current widget size, about its centre.
    void recentre_digital_zoom();
    // The magnification the picture must keep: the zoom level or a magnified inset's.
    int required_magnification() const;
    int get_zoom_level() const { return zoom_level; }
    double get_zoom_x() const { return zoom_x; }
    double get_zoom_y() const { return zoom_y; }
    const QList<ZoomInset>& get_zoom_insets() const { return zoom_insets.insets(); }
    bool is_selecting_inset() const { return zoom_insets.is_selecting(); }
    // Leaves fullscreen from program code, without a signal.
    void restore_from_fullscreen();
    // A rectangle kept for the host; the canvas does not read it.
    void set_host_rect(const QRect& r) { host_rect_value = r; }
    QRect host_rect() const { return host_rect_value; }

    // Native PTZ driver of the camera shown, created by name ("axis", "hik", "hanwha",
    // "onvif"); gestures in PTZ mode go through the PTZ bridge.
    void set_native_ptz(QString driver, QString proto, QString ip, QString port, QString login,
                        QString password, double pan_tilt_factor, double zoom_factor, QString channel);
    void set_ptz_factors(double pan_tilt, double zoom) override;
    CanvasPtzBridge* ptz_bridge() const { return ptz; }

    // DisplayInterface hooks
    void set_shapes(QString base64_text) override;
    void set_camera_id(QString text) override;
    void set_scaler_flags(int flags) override;

    // Shapes over the picture: hover, hit test and the click that reports a value.
    void clear_shapes();
    QPainterPath shape_path(int index) const { return shape_layer.shape_path(index); }
    int shape_at(QPointF p) const;
    bool set_hovered_shape(int i) { return shape_layer.set_hovered_shape(i); }
    void update_shape_hover(QPointF p);
    int get_hovered_shape() const { return shape_layer.hovered(); }
    int get_shape_count() const { return shape_layer.count(); }
    // The virtual camera of a fisheye picture.
    const FisheyeDewarp& get_dewarp() const { return dewarp; }

    // State for hosts, diagnostics and tests.
    QImage front_image() const;
    QRect get_image_rect() const { return image_rect; }
    QRect get_last_source_rect() const { return last_placement.source; }
    QRect get_zoom_rect() const { return zoom_rect; }
    bool is_first_frame_shown() const { return first_frame_shown; }
    bool is_error_screen() const { return error_screen; }
    QString get_error_text() const { return error_text; }
    bool is_error_black() const { return error_black; }
    quint64 get_alloc_failures() const { return alloc_failures; }
    int get_consumed_frames() const { return consumed_frames; }
    int get_released_buffers() const { return released_buffers; }
    int get_overlay_font_size() const { return overlay_font_size(); }
    double get_shown_fps() const { return shown_fps; }
    // Bytes copied into the frame images since construction (a frame kept by its
    // buffer reference copies none).
    quint64 get_bytes_copied() const { return bytes_copied; }
    // The text drawn on the last snapshot ("title | time stamp", or the time stamp).
    QString get_snapshot_label() const { return snapshot_label; }
    // A safe file name for a snapshot of the frame on screen.
    QString snapshot_file_name_for_current_frame(const QString& extension = QStringLiteral("jpg")) const;
    QString debug_state() const;

    // The upload query of a snapshot: the text after the first "?" split at "&";
    // each part with a "=" at position 1 or later gives name and value.
    static QHash<QString, QString> snapshot_upload_fields(const QString& upload_uri);

signals:
    void emitPTZ(QRect);
    void emitBandeau(QString);
    void ff_stop();
    void ff_closeall();
    void ff_start();
    void ff_pause();
    void ending_done();
    void close_fullscreen();
    void onchange_timestamp(QString time, QString fps, QString rate);
    void send_snapshot(QString, QImage);
    void paint_done(qlonglong);
    void send_duration(qlonglong);
    void replay_frame_displayed();
    void display_stop();
    void display_start();
    void display_pause();
    void signal_set_pause();
    void display_hidden(bool paused);
    void display_show();
    void change_camera_id(int, int);
    void hide_all_plugins();
    void show_all_plugins();
    void send_clic_event(QString action, int x, int y, int value);
    void send_status_message(QString message);
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();
    // The box a player's pictures are best converted to: the canvas's size. A picture
    // of that size is painted 1:1; a picture kept with its source (see ZRScaler) is
    // still shown, snapshotted and zoomed at full size where that needs it.
    void display_box_changed(int width, int height, bool keep_aspect);

public slots:
    void timerEnding();
    void codec_resize(int w, int h);
    void resizeDone();
    void snapshot_slot_send();
    void snapshot_slot_uploadProgress(qlonglong, qlonglong);
    void display_update();
    void delete_display_thread();
    QImage get_snapshot_full(QString session_id = QString(), QString upload_uri = QString());
    QImage get_snapshot(QString session_id = QString(), QString upload_uri = QString());
    // The hand-over of a picture from the engine or a display thread.
    void displayPicture(const DisplayPicture& picture);
    // A producer's raw frame: the canvas takes a reference of its own to held_buf (the
    // producer releases its one, through onReleaseDisplayBuf or otherwise); without one
    // the pixels are copied during the call.
    void displayFrame(uint8_t* _frame, int _linesize, int frame_width, int frame_height, QString _timestamp,
                      QString _drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe,
                      AVBufferRef* held_buf = nullptr);
    // Drops a reference a raw producer gives up, and counts it.
    void onReleaseDisplayBuf(AVBufferRef* buf);
    void onDeleteConsumedFrame(Frame* f);
    void displayError(QString error, QString error_message, bool is_opacity);
    void checkEnding();
    void setPause();
    void setStart();
    void go();
    void speed_receive(double speed);
    void setup_codecSize(int w, int h);
    void stop_buffering();
    void buffering(bool is_buffering_now, double percentage);
    void pluginptz(QString action, QString type, QString sensibility);
    // Prepares the dewarped view for the codec's size.
    void setup_scaler_dewrap(int codec_width, int codec_height);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    friend class CanvasPtzBridge;
    // The gates every pointer gesture passes first: nothing before the first picture or
    // over the error screen, nothing outside the picture unless a drag is under way.
    enum class Gesture
    {
        Press,
        Move,
        Release,
        Wheel
    };
    bool input_allowed(Gesture gesture, QPointF pos) const;
    // Where the picture is, for the input handlers (widget pixels).
    QRect picture_area() const { return canvas_geometry::picture_area(image_rect, size()); }
    QSize codec_size() const { return QSize(codec_width, codec_height); }
    bool codec_size_valid() const { return codec_width >= 1 && codec_height >= 1; }
    // The part of the frame shown: the zoom window when zoomed, else the whole frame.
    QRect shown_frame_rect() const;
    InsetView inset_view() const;
    void left_press(QMouseEvent* e);
    void right_press(QMouseEvent* e);
    void pan_zoom(QPointF pos);
    bool click_zoom();
    void wheel_zoom(QWheelEvent* e);
    void set_zoom_window(const QRect& window);
    void enter_fullscreen_window();
    void leave_fullscreen_window();

    // "Plugin [<id>]": the live path renames the display when its stream starts.
    ZRLogger canvas_log() const;

    // Frame intake: `pixels` are the picture's own, or a raw producer's read during the
    // call only (the picture then has none).
    void take_picture(const DisplayPicture& picture, const uint8_t* pixels, int linesize);
    // Keeps the frame by a reference of its own to `held` when given, else copies it.
    // `resized` is the picture whose source is kept with the frame, when it is a resized one.
    void setFrameForDisplay(const uint8_t* data, int linesize, int width, int height,
                            const DisplayPicture& resized, const AVBufferRef* held);
    // The front picture at the frame's own size: the front image, or, for a resized
    // frame, its source converted once. Called with the frame mutex held.
    QImage full_size_front_locked();
    // Digital zoom and insets magnify the frame: they draw from its full size.
    bool wants_full_size() const { return zoom_level > 0 || !zoom_insets.insets().isEmpty(); }
    void tell_player_box();
    void clear_frame_images();
    // Drops the frame images taken before the current stream started; true when the
    // front one, of this stream, is kept.
    bool drop_frames_of_earlier_streams();
    void tell_display_thread_target();

    void draw_image(QPainter* painter);
    // Paints the canvas black outside the picture's rectangle (all of it for an empty one).
    void fill_around(QPainter* painter, const QRect& picture);
    void draw_overlay(QPainter* painter);
    void draw_shapes(QPainter* painter);
    void draw_overlay_commands(QPainter* painter);
    // Over the picture: the PTZ marker and the shapes.
    void draw_picture_marks(QPainter* painter);
    // Over the band: the PTZ status, the overlay commands, the PTZ gesture.
    void draw_top_layers(QPainter* painter);
    void dispatch_overlay_command(const QString& name, const QString& params);
    // A shape hit by a left release reports its value.
    void report_shape_click(QPointF pos);
    void dewarp_release(QMouseEvent* e);
    // Resamples the display thread's last decoded frame into the dewarped view.
    void dewarp_frame_hook();
    void draw_error_text(QPainter* painter);
    QRect map_to_widget(const QRect& rect) const
    {
        return canvas_geometry::map_to_widget(rect, last_placement);
    }
    int overlay_font_size() const
    {
        return canvas_geometry::overlay_font_size(font_size, font_auto, image_rect.height(), height());
    }

    // Set by the host on the GUI thread as it sets the canvas up.
    QWidget* parent_widget = nullptr;
    bool player_mode = false;
    bool fullscreen_by_host = false;

    // Guarded by frame_mutex, which the frame intake, painting, the dewarped view and the
    // snapshots take. Double buffer: painting shows frame_images[front_index], the next
    // frame is written into the other one. An image that wraps a producer's buffer holds
    // a reference to it, released with the image; only the front one is kept, so a
    // producer whose next frame needs a writable buffer finds at most one taken.
    mutable QMutex frame_mutex;
    QImage frame_images[2];
    bool frame_wraps_buffer[2] = {false, false};
    int front_index = 0;
    // The picture of a resized frame, for its source at its own size, held while its
    // image is.
    DisplayPicture frame_sources[2];
    // The stream start each frame image was taken after (stream_generation then).
    quint64 frame_generations[2] = {0, 0};
    // The front frame's source converted at its own size, kept for that frame.
    std::unique_ptr<ZRScaler> full_size_scaler;
    QImage full_size_picture;
    qint64 full_size_key = 0;
    // Counted as frames are taken; the accessors read them on the GUI thread.
    quint64 alloc_failures = 0;
    quint64 bytes_copied = 0;

    // Everything below is the GUI thread's alone.
    bool stream_start = true;
    // Counts the stream starts (and restarts): the first paint of a stream drops only
    // the pictures taken before its start.
    quint64 stream_generation = 0;
    QTimer* resize_timer = nullptr;
    QSize player_box_sent;
    // The front image resampled to the size shown, kept between paints.
    DisplayedPicture displayed;
    QString overlay_text;
    bool first_frame_shown = false;
    bool error_screen = false;
    bool is_buffering = false;
    bool dewarp_frame = false;
    double stream_fps = 0;
    double shown_fps = 0;
    int consumed_frames = 0;
    int released_buffers = 0;

    QRect image_rect;
    canvas_geometry::Placement last_placement;
    QSize last_image_size;
    bool first_draw_logged = false;
    QString error_text;
    bool error_black = false;
    int buffering_percent = -1;

    // Digital zoom: the window is kept in frame (codec) pixels.
    bool zoom_active = false;
    int zoom_level = 0;
    QRect zoom_rect;
    double zoom_x = 0;
    double zoom_y = 0;
    // Gestures: a left press arms a click zoom; moved past the threshold it becomes an
    // inset selection or inset pan, or while zoomed a pan of the zoom window.
    bool pan_armed = false;
    QPointF pan_last;
    QPointF pan_rest; // fractions of frame pixels not yet applied
    QPointF press_pos;
    bool click_pending = false;
    QPointF click_press_pos;
    QPoint click_anchor; // the frame pixel under the press
    int click_zoom_level = 0;
    int drag_threshold = 5;
    bool mouse_outside = false;
    QElapsedTimer double_click_clock;
    ZoomInsets zoom_insets;
    QRect host_rect_value;
    // Taken out of its parent's layout while full screen.
    bool fullscreen_as_window = false;

    bool recreate_pending = false;
    QMetaObject::Connection recreate_connection;
    QString source_key;
    int recreates_created = 0;
    int recreates_skipped = 0;

    QString snapshot_label;

    ShapesLayer shape_layer;
    // Its view is made and read under frame_mutex.
    FisheyeDewarp dewarp;
    // The last shapes or overlay text refused, so that a refusal is logged once and
    // not at every paint.
    QString shapes_refused;
    QString overlay_refused;
    QPainter* overlay_painter = nullptr;

    CanvasPtzBridge* ptz = nullptr;
};
