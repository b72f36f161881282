#pragma once

// The player's view-model: the one object the QML views drive. It holds the selection
// (export folder, day, camera, stream, read time, rate, file being read), lists the
// folder's days and a day's cameras and files, turns a requested time into the
// recording that covers it and drives the playback engine.

#include "cameranamehash.h"
#include "dayfiles.h"
#include "zrdaycatalogue.h"

#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>

#include <atomic>
#include <memory>

class Canvas;
class ExportController;
class IntegrityCheck;
class IntegrityDialog;
class ZRIndexController;
class ZRStreamReadAndControl;

class ZRPlayerInferfaceController : public QObject
{
    Q_OBJECT
    // A picture has reached the canvas: before it a capture has nothing to show.
    Q_PROPERTY(bool frameShown READ frame_shown NOTIFY frameShownChanged)

public:
    ZRPlayerInferfaceController();
    ~ZRPlayerInferfaceController() override;

    void set_canvas(Canvas* canvas) { m_canvas = canvas; }
    ZRStreamReadAndControl* reader() const { return m_reader; }
    ExportController* export_controller() const { return m_export_controller; }
    // The running integrity check and its dialog; both null when none is open.
    IntegrityCheck* integrity_check() const { return m_integrity_check; }
    IntegrityDialog* integrity_dialog() const { return m_integrity_dialog; }
    void set_play_state(int state) { m_play_state = state; }
    int play_state() const { return m_play_state; }
    double playback_rate() const { return m_playback_rate; }
    int camera_id() const { return m_camera_id; }
    QString current_file() const { return m_current_file; }
    // The read time "HHmmss"; empty when none is set.
    QString read_time() const;
    QString root_directory() const { return m_root_directory; }
    bool frame_shown() const { return m_frame_shown; }
    CameraNameHash camera_table() const { return m_hash_camera_id_name; }

    const DayFiles& day_files() const { return m_day; }
    QList<QFileInfo> video_files() const { return m_day.videos; }
    QList<QFileInfo> audio_files() const { return m_day.audios; }
    QList<QFileInfo> tag_files() const { return m_day.tags; }
    QList<QFileInfo> preview_files() const { return m_day.previews; }
    QList<QFileInfo> alarm_files() const { return m_day.alarms; }
    QList<QFileInfo> selected_camera_video_files() const;
    static bool file_list_contains(const QList<QFileInfo>& files, const QString& name);

    // Playback road. Whether the file is open on the engine.
    bool change_camera_file(const QFileInfo& file);
    // The recording to read for a time ("yyyyMMddHHmmsszzz"): the one with pictures that
    // covers it, else the next one with pictures after it; empty when there is none.
    QFileInfo locate_segment(const QString& time, int camera);
    void set_file(const QString& direction);

    // Day catalogue.
    QList<QFileInfo> get_days_list(const QString& folder);
    // A stale index is rebuilt (by a call queued to the controller's thread) only when
    // rebuild_allowed; otherwise the day's files are read from the index as it is, or
    // from the folder itself.
    CameraQueryResult get_cameras_for_date(const QString& date, const QString& folder,
                                           bool rebuild_allowed = true,
                                           const std::atomic_bool* cancel = nullptr);
    bool init_day_video_list(const QString& day_directory, DayFiles& day, bool rebuild_allowed = true,
                             const std::atomic_bool* cancel = nullptr);
    bool init_day_video_list(const QString& day_directory, QList<QFileInfo>& videos, QList<QFileInfo>& alarms,
                             QList<QFileInfo>& tags, QList<QFileInfo>& audios, QList<QFileInfo>& previews,
                             bool rebuild_allowed = true, const std::atomic_bool* cancel = nullptr);
    void init_day_video_list(const QString& day_directory);
    QFileInfoList zrnfo_with_multiple_directory(const QString& directory);
    // -1 for an empty text, 1 when the directory holds no recording, else 0.
    int check_timeline_type(const QString& directory);

    // Number of camera queries still running on the pool.
    int running_camera_queries() const;
    // The latest camera query has not been answered yet (its answer may be on its way).
    bool camera_answer_awaited() const { return m_answered_camera_query != m_camera_query_generation; }

    // Converts a read request in any of the accepted forms into "yyyyMMddHHmmss" on
    // the selected day ("yyyyMMddHHmmsszzz" for milliseconds since midnight, which keep
    // theirs); empty when it gives no valid moment.
    QString resolve_timestamp(const QString& timestamp);
    QString timestamp_from_ms(qint64 ms) const;

signals:
    void dataChanged();
    void timeChanged();
    void startRead();
    // Nothing plays: play ran out of recordings (forward or backward), nothing can be
    // shown at or after the time asked, or nothing is open. The views show paused.
    void playEnded();
    void startIndexGeneration();
    void indexGenerated();
    void indexFailed();
    void updateStreams();
    // A new integrity check, connected and about to start its thread: the one moment an
    // observer can hook it before it reports its first file.
    void integrityCheckStarting(IntegrityCheck* check);
    void camerasForDateReady(QStringList cameras);
    void camerasForDateError(QString message);
    void openExportRequested();
    void frameShownChanged();

public slots:
    void set_next_file();
    void set_previous_file();
    void setTime(QTime time);
    void recv_available_videostream(QStringList ids);
    void integrity_check_done();
    void video_export_end();

public:
    Q_INVOKABLE QStringList get_available_days(QString root_directory);
    Q_INVOKABLE QString selected_date() const { return m_selected_date; }
    Q_INVOKABLE QString selected_camera() const { return m_selected_camera; }
    Q_INVOKABLE void get_cameras_for_date_async(QString date);
    Q_INVOKABLE void set_selected_camera(QString camera);
    Q_INVOKABLE void set_selected_date(QString date);
    Q_INVOKABLE QList<qint64> day_timestamp_list();
    Q_INVOKABLE QVariantList day_alarm_list_string();
    Q_INVOKABLE QVariantList day_tags_list_string();
    Q_INVOKABLE QStringList day_audio_list_string();
    Q_INVOKABLE QVariantList day_preview_list_string();
    Q_INVOKABLE void set_zrstream_reader_read_timestamp(QString timestamp);
    // Milliseconds since midnight of the selected day, as the timeline sends them: a
    // number never mistaken for a time of day written "HHmmss".
    Q_INVOKABLE void set_zrstream_reader_read_timestamp(qint64 ms);
    // A seek back, in milliseconds since midnight: it lands before the picture on screen
    // whenever anything earlier can be shown, and a time in a gap or past what a minute
    // holds reads the picture before it, not the recording after it.
    Q_INVOKABLE void seek_back_to(qint64 ms);
    Q_INVOKABLE int get_current_read_time_is_ms();
    Q_INVOKABLE void pause_button();
    Q_INVOKABLE void start_button();
    Q_INVOKABLE void snapshot_full_button();
    Q_INVOKABLE void snapshot_button();
    Q_INVOKABLE void previous_frame_button();
    Q_INVOKABLE void next_frame_button();
    Q_INVOKABLE void set_playback_rate(int playback);
    Q_INVOKABLE void check_integrity();
    Q_INVOKABLE void video_export();
    Q_INVOKABLE QString get_alarm_thumbnail_path(QString datetime);
    Q_INVOKABLE QStringList get_videostreams_list() const { return m_stream_ids; }
    Q_INVOKABLE void set_selected_videostream(int idstream);
    Q_INVOKABLE void open_alarm_popup(QString image_path);
    Q_INVOKABLE void regenerate_index();
    Q_INVOKABLE void regenerate_index_for_current_date();
    Q_INVOKABLE bool is_zrcore_directory(QString directory);

private:
    // A seek back reads, in a gap or past what a minute holds, the picture before the
    // time asked rather than the recording after it.
    void read_at(const QString& full_timestamp, bool back = false);
    // The key frame at or after a time ("yyyyMMddHHmmsszzz") in the recording that covers
    // it when that lies before the picture on screen (or nothing is on screen), else the
    // last key frame at or before the time there or in the nearest recording before it;
    // false when none of them shows one.
    bool read_back_at(const QString& wanted);
    // On the end screen: opens the last playable recording before the read time, paused
    // after its last picture; false when there is none.
    // The play state after play was asked for: playing only while the engine plays.
    void say_whether_playing();
    bool open_before_end_screen();
    // A step after play ran out: play goes on from the picture it shows.
    void note_step_after_end();
    // The playable recording of a camera that covers a time; empty when none does. A
    // camera of -1 becomes that of the day list's first recording.
    QFileInfo covering_recording(const QString& time, int& camera);
    // Reads at the read time, or from the selected camera's first recording without one.
    void read_at_read_time();
    // Nothing to show at or after the time asked: the end screen, and no play state or
    // clock from before (the clock reads the time asked, when there is one).
    void nothing_to_play(const QString& wanted);
    // Tells the views of m_read_clock (timeChanged) and remembers its second as told.
    void announce_read_time();
    // Stops the engine and ends the canvas's display (the end screen): nothing is open.
    void stop_engine();
    // Another day or folder: nothing of the one left stays on screen, in play or on the clock.
    void leave_day();
    void accept_camera_answer(const CameraQueryResult& result, int generation);
    void request_stale_day_rebuild(const QString& day);
    ZRIndexController* index_controller(bool current_date_handlers);
    bool start_index(const QString& path);
    void index_failed(const QString& message);

    ZRStreamReadAndControl* m_reader = nullptr;
    Canvas* m_canvas = nullptr;
    int m_play_state = 0;
    // Play ran out at the day's end, and a step moved from where it stopped: play goes on
    // from the picture shown rather than from the read time.
    bool m_stepped_after_end = false;
    ZRIndexController* m_index_controller = nullptr;
    IntegrityDialog* m_integrity_dialog = nullptr;
    IntegrityCheck* m_integrity_check = nullptr;
    ExportController* m_export_controller = nullptr;
    // The selected day's recordings, alarm pictures, tags, audio and previews.
    DayFiles m_day;
    QStringList m_stream_ids;
    CameraNameHash m_hash_camera_id_name;
    int m_camera_query_generation = 0;
    int m_answered_camera_query = 0;
    int m_segment_seconds = 60;
    QString m_selected_date;
    QString m_selected_camera;
    int m_camera_id = -1;
    int m_stream_id = 1;
    QString m_root_directory;
    QString m_current_file;
    // Read time last reported by the engine, to the millisecond; invalid when none.
    QTime m_read_clock;
    // The whole second of m_read_clock last told to the views (-1: none), and whether
    // they heard of it since they last reloaded (dataChanged) or a seek was asked.
    int m_announced_second = -1;
    bool m_read_time_announced = false;
    int m_playback_rate = 1;
    bool m_frame_shown = false;
    // Export folders whose index failure the user was told of: a read-only folder fails
    // again for every day opened, and one box per folder is enough.
    QSet<QString> m_index_failure_told;

    // Camera queries still running: waited for (after being asked to stop) before the
    // controller goes. Every field belongs to the GUI thread, but for the stop flag,
    // which the running queries share.
    QList<QFuture<CameraQueryResult>> m_camera_queries;
    std::shared_ptr<std::atomic_bool> m_closing = std::make_shared<std::atomic_bool>(false);
    // Days whose rebuild failed: a stale index there is read as it is rather than
    // rebuilt again at every query (a read-only folder, a day without recordings). A
    // rebuild that worked suppresses nothing, so that recordings added later show.
    QSet<QString> m_failed_rebuild_days;
    // Checks whose dialog was closed while they still ran: they end at their next test
    // of the stop flag and delete themselves, or are waited for here when the
    // controller goes first, so that no thread outlives the program's objects.
    QList<QPointer<IntegrityCheck>> m_released_checks;
};
