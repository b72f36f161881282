#pragma once

// The player's playback engine: plays one camera of one day from its seek tables and
// data files, driven by a timer in the thread that owns it. It derives from QThread but
// is never started. The seek-table prefetch of a neighbouring file runs on the global
// thread pool; decoding ahead (the next picture of forward play, the group before the
// one on screen in backward play, the group a step or tick enters) runs on a worker
// thread of the engine's own, so that the timer tick only hands pictures over.

#include "cameranamehash.h"
#include "decodedpictures.h"
#include "decoderguard.h"
#include "displaypicture.h"
#include "mediaclock.h"
#include "zrframe.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QTime>

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

struct AVFrame;
class GroupDecoder;
class QTimer;
class VideoDecoder;
class ZRAudioFilePlayer;

class ZRStreamReadAndControl : public QThread
{
    Q_OBJECT

public:
    // Play, switches of file and their prefetch run the same way in both directions;
    // what differs (log texts, where a new file starts) lives in one table per direction.
    enum class Direction
    {
        Forward,
        Backward,
    };

    ZRStreamReadAndControl();
    ~ZRStreamReadAndControl() override;

    // What one read of a seek table found: the entries of the wanted stream and every
    // stream the table holds; opened is false when there was no table to read.
    struct SeekTableRead
    {
        bool opened = false;
        QList<ZRFrame> entries;
        QStringList streams;
    };
    // Reads one seek table (given by any of its four files). A function of its
    // arguments only, so that the prefetch can run it on the pool while the GUI thread
    // gives the engine new camera names.
    static SeekTableRead read_seek_table(const QFileInfo& file, const QString& wanted, CameraNameHash names);
    // The entries of one seek table whose stream contains the wanted one, with its
    // streams announced. When the wanted stream is not in the table, first_stream
    // becomes the table's first stream.
    QList<ZRFrame> parse_seek_file(const QFileInfo& file, const QString& wanted, QString& first_stream);
    // The first entry of the wanted stream; offsets are not computed.
    ZRFrame read_first_seek_entry(const QString& path, const QString& wanted);

    void set_camera_names(const CameraNameHash& names);
    QString current_stream_id() const { return current_stream; }
    QFileInfo get_current_file() const { return current_file; }
    QList<QFileInfo> get_seek_files() const { return seek_files; }

    // Opening a file, and its parts.
    bool init_displayer_for_stream(const QFileInfo& seek_table, const QString& stream,
                                   const QList<QFileInfo>& day_files);
    bool init_stream(const QString& stream);
    QList<ZRFrame> read_seek_file(const QList<QFileInfo>& files, const QString& stream);
    double get_fps();
    bool init_decoder_for_codec(const QString& codec);
    bool init_audio_and_start(const QFileInfo& seek_table);
    bool open_data_file(const QString& path);
    bool read_frame(bool probe, int index, const QString& stream);
    static QTime time_of(const QString& timestamp);

    // Play control.
    void read_forward();
    void read_backward();
    void toggle_pause();
    void set_index(int index);
    void stop();
    // Paused after the file's last picture, with nothing of it shown: a step back shows
    // that picture and backward play starts with it standing for its time.
    void stand_after_last_picture();

    // Continuation into the neighbouring files.
    void reset_prefetch(Direction direction);
    QFileInfo expected_file(Direction direction) const;
    bool prefetch_matches(Direction direction, const QFileInfo& file);
    void switch_file(Direction direction);
    void reset_forward_prefetch() { reset_prefetch(Direction::Forward); }
    void reset_backward_prefetch() { reset_prefetch(Direction::Backward); }
    QFileInfo expected_next_file() const { return expected_file(Direction::Forward); }
    QFileInfo expected_previous_file() const { return expected_file(Direction::Backward); }
    bool next_prefetch_matches(const QFileInfo& file) { return prefetch_matches(Direction::Forward, file); }
    bool previous_prefetch_matches(const QFileInfo& file)
    {
        return prefetch_matches(Direction::Backward, file);
    }
    void switch_to_next_file() { switch_file(Direction::Forward); }
    void switch_to_previous_file() { switch_file(Direction::Backward); }
    bool continue_read(const QString& path, const QString& stream, bool start, const QString& direction);

    // State for the player controller, diagnostics and tests.
    int get_rate() const { return rate; }
    double get_effective_fps() const { return effective_fps; }
    double get_fps_value() const { return fps; }
    int get_read_index() const { return read_index; }
    int get_last_index() const { return last_index; }
    bool is_paused() const { return paused.load(); }
    bool needs_keyframe() const { return need_keyframe; }
    bool has_timer() const { return timer != nullptr; }
    bool is_timer_active() const;
    // Where the picture last shown or passed lies, ms since the epoch (its time, or a stray
    // time's place): in the file left until the new one shows its first picture; -1 when
    // none was since the engine opened a stream.
    qint64 shown_time_ms() const { return shown_index < 0 ? screen_ms : place_ms.value(shown_index, -1); }
    // Where a seek would land in this file, without seeking: the time (ms since the epoch)
    // of the first key frame at or after a time (Forward, as set_read_timestamp) or of the
    // last at or before it (Backward); -1 when the file has none there.
    qint64 seek_key_time(const QString& timestamp, Direction direction) const;
    // The rate the media clock runs at (the requested one, not truncated).
    double get_play_rate() const { return play_rate; }
    // The media time of the clock now, ms since the epoch; -1 before anything was shown.
    qint64 media_time_ms() const;
    // The monotonic wall time (ns) the media clock runs against: the steady clock, unless
    // a test stands in a clock it moves itself, to know exactly which picture is due when.
    // The sound players made from then on run on it too; the output's thread calls it.
    void set_wall_clock(std::function<qint64()> now);
    // Whether a tick of play waits for the worker to decode its picture, for tests.
    bool tick_waits_for_work() const { return tick_waits; }
    // Whether the worker has a job (decoding ahead, or for a step or seek), for tests.
    bool is_decoding() const { return work != nullptr; }
    // For tests: the worker stops before decoding an entry until the hold moves (-1 for
    // none) or its job is stopped, so that a test acts while a job is known to be half
    // way through; and whether the worker waits there now.
    void hold_work_before(int index) { work_hold.index = index; }
    bool is_work_held() const { return work_hold.waiting; }
    // Pictures decoded since construction, for benchmarks and tests.
    qint64 decoded_pictures() const { return decode_count; }
    qint64 get_last_clock_ms() const { return last_clock_ms; }
    int frame_count() const { return int(frames.size()); }
    ZRFrame frame_at(int index) const { return frames.value(index); }
    ZRAudioFilePlayer* get_audio_player() const { return audio_player; }
    // Whether the engine last held the sound or let it play, for tests.
    bool is_sound_held() const { return sound_held; }
    // Whether the direction's prefetch has a finished task for the given seek table.
    bool prefetch_ready_for(Direction direction, const QFileInfo& file) const;
    bool next_prefetch_ready_for(const QFileInfo& file) const
    {
        return prefetch_ready_for(Direction::Forward, file);
    }
    // The seek table a direction's prefetch reads, empty when none is set; and whether a
    // task was started for it and has not been reset since.
    QFileInfo prefetch_target(Direction direction) const { return slot(direction).file; }
    bool has_prefetch_task(Direction direction) const { return slot(direction).task.isValid(); }
    QFileInfo get_next_prefetch_file() const { return prefetch_target(Direction::Forward); }
    QFileInfo get_prev_prefetch_file() const { return prefetch_target(Direction::Backward); }

public slots:
    // Shows the first key frame at or after a time ("yyyyMMddHHmmss", or with its
    // milliseconds "yyyyMMddHHmmsszzz"); false when the file has none to show there.
    bool set_read_timestamp(QString timestamp);
    // Shows the last key frame at or before a time, or the file's last key frame when
    // none lies at or before it; false when the file has none.
    bool set_read_timestamp_before(QString timestamp);
    void read_and_display_next_frame(bool step = false);
    void read_and_display_previous_frame(bool step = false);
    void change_rate(double rate);
    void setup_fps(double fps);
    void slider_pressed();
    void pause_read();
    void set_display_size(int box_w, int box_h, bool aspect_ratio);

signals:
    void error(int code);
    void parsing_finished();
    void slidervalue(int index, QString timestamp);
    void setTime(QTime time);
    void set_next_file();
    void set_previous_file();
    // One picture shown, with its time stamp, entry index, effective rate and key flag.
    void set_display_frame(DisplayPicture picture);
    void send_available_videostream(QStringList streams);
    void video_clock_ms(qint64 ms);
    // How far the sound's clock may run on from the picture just shown (see
    // ZRAudioFilePlayer::set_video_clock_limit_ms).
    void video_clock_limit_ms(qint64 ms);
    // Play reached the end of the day's last file (or the start of its first) and stopped.
    void play_ended();

private:
    // One prefetch slot per direction: the neighbouring file's seek table read on the
    // pool for a stream. The GUI thread owns the slot and changes it only after waiting
    // for its task; the task itself sees nothing but copies.
    struct Prefetch
    {
        QFuture<SeekTableRead> task;
        QFileInfo file;
        QString stream;
    };
    Prefetch& slot(Direction direction) { return prefetch[int(direction)]; }
    const Prefetch& slot(Direction direction) const { return prefetch[int(direction)]; }

    void trigger_prefetch(Direction direction, const QString& stream);
    void triggerPrefetch(const QString& stream) { trigger_prefetch(Direction::Forward, stream); }
    void triggerPrefetchPrev(const QString& stream) { trigger_prefetch(Direction::Backward, stream); }
    // Points the direction's prefetch at a file and starts it there.
    void restart_prefetch(Direction direction, const QFileInfo& file);
    void start_timer(Direction direction);
    // One tick of play in a direction: shows the picture due at the media clock (without
    // a running clock, the next one) and arms the timer for the one after it.
    void play_tick(Direction direction);
    // The two slots' one body: a step or a tick of play in a direction, taken in its turn.
    void read_and_display(bool step, Direction direction);
    // A step shows exactly one picture, the neighbour of the one on screen.
    void step_forward();
    void step_backward();
    // The sound goes on from the picture a step showed, with nothing of before it.
    void sound_to_stepped_picture();
    // Arms the timer for the moment the media clock reaches a time; a clock that holds
    // looks again a second later.
    void schedule_at(qint64 media_ms);
    // Starts the media clock at the picture on screen (or the next one) and the tick now.
    void start_clock(Direction direction);
    // The monotonic wall time now, in nanoseconds.
    qint64 steady_ns() const;
    // The entries of a file whose packets lie inside its data file: the damage of a cut
    // file or an impossible size is logged once per file.
    QList<ZRFrame> readable_entries(const QList<ZRFrame>& entries);
    // The entries of the current file as the engine plays them (the readable ones), with
    // their times, play times and key marks read once.
    void take_frames(const QList<ZRFrame>& entries);
    // The rate the entries' times give, frames a second; -1 when they give none.
    static double measured_fps(const QList<ZRFrame>& entries);
    // Shows an entry after decoding what it needs; false when it shows nothing (no key
    // frame before it in this file, or a read that failed).
    bool show_after_decoding(int target);
    // The position moves to an entry whose picture was shown or passed.
    void passed(int index);
    // Emits a picture of an entry to the canvas, with the video clock when it moved, and
    // lets go of kept pictures outside the entry's group and the one before it.
    void hand_over(DisplayPicture picture, int index, bool keyframe);
    // Up to where the sound may play on from the picture of an entry until the next one
    // is shown: while play runs forward at rate 1, until the picture has stood for its
    // time (picture_end), else the clock last sent (it holds).
    qint64 sound_limit_after(int index) const;
    // A play time within an entry's interval in the recorder's times, which the sound
    // keeps: the two part only after a time that goes back (play_times).
    qint64 recorded_time(int index, qint64 play_time) const;
    // Until when the picture of an entry stands in forward play, from the entries' times;
    // -1 when the entry has no time.
    qint64 picture_end(int index) const;
    // The time a picture stands whose neighbours give it none (a lone one, the last of a
    // file, one whose next picture is stamped before it): the file's usual interval, else
    // one picture at its rate; -1 when neither is known.
    qint64 lone_interval_ms() const;
    // Shows the kept picture of an entry; false when none is kept.
    bool show_kept(int index);
    // Whether a kept picture may be shown while the job runs: it decodes a group (and
    // leaves the converter alone) and nothing waits for it.
    bool kept_free() const;
    // Shows an entry's kept picture when that needs no wait for the job; false otherwise.
    bool show_kept_now(int index);
    // The BGRA picture of a decoded one, by the engine's converter.
    DisplayPicture convert(const AVFrame* picture);
    // Reads an entry's packet from the open data file; false (logged) when it cannot.
    bool read_packet_bytes(const ZRFrame& entry, QByteArray* bytes);
    // Backward moves have the worker decode the group before the one on screen ahead of
    // them, so that entering it shows kept pictures.
    void arm_decode_ahead();
    void decode_ahead();
    // The group before the one on screen, decoded with frame threads; true when a job
    // decodes it (or it needs none) so that nothing else is started.
    bool decode_group_before();
    // The rest of the group on screen and the next key frame, decoded by the engine's
    // decoder from where it stands, so that steps forward show kept pictures too.
    bool decode_rest_of_group();
    // A seek that landed while nothing plays has the group before it decoded ahead, once
    // the event loop runs and no job is at work.
    void arm_after_seek();
    // Steps that wait for a job run once their picture is kept, before the job ends.
    void work_progress(quint64 serial);
    void run_waiting_steps();
    // Work on the decoding thread. One job at a time; while it runs the job borrows the
    // decoder (and the converter or the group decoder, when it uses one) from
    // `decoding`, which settles it before this thread may use them again: asks it to
    // stop (it looks between pictures), waits for it (one picture's decode at most) and
    // takes in where it left the decoder. The job's data file is its own. The kept pictures are shared (see
    // kept), so a step onto one does not wait.
    struct Work;
    enum class WorkKind
    {
        Ahead, // the next picture of forward play, converted, for the tick to hand over
        Group, // pictures decoded and kept: entering a group, or the group before it
        Seek,  // the key frame a seek lands on, kept and converted, shown once decoded
    };
    // Starts a job over the entries [first, last]; false when the worker cannot take
    // them (another stream or codec among them), and the caller decodes them itself. A
    // group that starts at a key frame may be decoded by the frame-threaded group
    // decoder (threaded), which leaves the engine's decoder where it stands: only for
    // pictures that steps forward do not go on from.
    bool start_work(WorkKind kind, int first, int last, bool threaded = false);
    bool hand_step_to_worker(int key, int target, Direction direction);
    // Ends the running job (asking it to stop first when cancel is set) and takes in
    // its outcome; returns it, or null when there was no job.
    std::shared_ptr<Work> settle(bool cancel = true);
    bool work_covers(WorkKind kind, int index) const;
    static void run_work(Work& job, VideoDecoder* decoder, DecodedPictures* kept, QFile* file,
                         PictureConverter* converter, GroupDecoder* group,
                         const std::function<void()>& progress);
    // A job's end reaches the engine's thread: a tick or step that waited for it runs.
    void work_finished(quint64 serial);
    // A seek whose picture the worker decodes ends before anything else changes the
    // engine: its picture is shown (waiting for it) and the position set.
    void finish_seek();
    void end_seek(const Work& job);
    // A tick or step while a seek's picture is decoded: a tick of running play waits for
    // it (true), anything else takes it in first.
    bool wait_for_seek(bool step);
    // A seek to an entry is done: the position, the clock and the time shown follow it.
    void seek_landed(int index, bool shown);
    // The entry seek_key_time answers for; -1 when none.
    int seek_key_near(const QString& timestamp, Direction direction) const;
    // A seek to a key frame: its picture, and the sound from its whole second.
    void seek_to_key(int index);
    // A backward tick waits for the group of its target; the first of play's keeps the
    // time it read for the tick that comes back.
    void wait_for_group(qint64 media);
    // Everything after a tick shows its target: the position, the clock check, the next
    // tick's timer and the work ahead.
    void finish_tick(Direction direction, int target, bool keys_only, qint64 media);
    void apply_scaler_settings();
    void end_of_list();
    void show_from_keyframe(int keyframe, int target);
    // A step past the current file's edge: it takes the neighbour's prefetch once that
    // is ready for the expected file, and otherwise (re)starts it and shows nothing.
    void step_over_edge(Direction direction, bool no_keyframe_before_target);
    void follow_audio_to_current_file();
    // Makes the sound player of an audio file, fed with the video clock, and starts it.
    void start_audio_player(const QString& path);
    // Stops or runs the sound with the picture (the sound's clock at once, its output
    // through the player's queue).
    void pause_sound(bool pause);
    // Whether play runs forward at rate 1, the only play the sound goes with.
    bool sound_plays() const;
    void release_audio_player();
    QFuture<SeekTableRead> start_prefetch_task(const QFileInfo& file, const QString& stream);
    void close_data_file();
    // Emits the slider position and time of an entry.
    void show_position(int index);
    // The time of day the views go by for an entry (the clock, the timeline's cursor, the
    // seek buttons): its own, or a stray time's place, which its picture shows with the
    // time written.
    QTime place_time(int index) const;
    // The first entry from `from` on whose flag starts with a key mark, or -1.
    int next_keyframe(int from) const;
    // The last entry up to `from` whose flag is a key frame by the given rule, or -1.
    int previous_keyframe(int from, bool (*is_keyframe)(const QString&)) const;
    // Makes a neighbouring file's entries the current ones, at its start or its end; a
    // running clock skips a gap in the recording between the two. False, with nothing
    // changed, when none of them is playable.
    bool adopt_file(const QFileInfo& file, const QList<ZRFrame>& entries, Direction direction);
    // Reads the day's files past the one at `from` in a direction for the current stream
    // and adopts the first playable one; false when there is none.
    bool adopt_next_playable(int from, Direction direction);
    // After a switch of file: the sound is set to follow the new file's first picture
    // shown, the next prefetch of that direction starts and reading goes on in the new
    // file.
    void continue_in_adopted_file(Direction direction, bool step);
    // A neighbouring table read now for the current stream, or for the table's own
    // first stream (which becomes the current one) when it lacks the current one.
    QList<ZRFrame> load_for_current_stream(const QFileInfo& file, Direction direction);

    // Engine's thread only (the GUI thread, where its timer and slots run). The prefetch
    // tasks get copies of what they read; the decoding job gets its Work.
    //
    // The day and the current file.
    QList<QFileInfo> seek_files;
    QFileInfo current_file;
    QString current_stream;
    CameraNameHash camera_names;
    QList<ZRFrame> frames;
    QList<qint64> frame_ms; // the entries' times, ms since the epoch
    // The times play shows them at (MediaClock::play_times): the same but where a table's
    // times go back. The media clock, pacing and the moves between files run on these;
    // seeks, the sound and the time shown on the recorded ones.
    QList<qint64> play_ms;
    // Where the entries lie on the recorder's clock, which its sound shares: their own
    // times, but for a stray time (MediaClock::stray_times) its place in play on the
    // clock of the entry before it. The sound and the seeks go by these: the sound kept
    // its own clock meanwhile, and a seek is never drawn to a stray time.
    QList<qint64> place_ms;
    // The current file's usual interval (MediaClock::usual_interval), -1 where unknown.
    qint64 usual_interval_ms = -1;
    QList<bool> frame_key; // the entries' key marks by the first-character rule
    // The entries a seek may land on (a key mark anywhere in the flag), and for each the
    // latest place among them up to it: rising even where a table's times go back, so a
    // binary search finds the first of them at or after a time.
    QList<int> seek_keys;
    QList<qint64> seek_key_reach;
    QSet<QString> damage_logged; // data files whose damage was reported
    Prefetch prefetch[2];
    // This thread's reader of the data file.
    QFile data_device;
    QString data_device_path;
    // Play: position, rate, clock and timer.
    QTimer* timer = nullptr;
    MediaClock clock;
    std::function<qint64()> wall_clock; // empty: the steady clock
    Direction play_direction = Direction::Forward;
    // Backward play's first picture may wait for its group to be decoded (nothing before
    // the picture on screen is decoded yet, or nothing is on screen: the end screen): the
    // tick that comes back starts the clock again from the time the waiting one read
    // (first_wait_ms, -1 when none).
    bool backward_first_pending = false;
    qint64 first_wait_ms = -1;
    double effective_fps = -1.0;
    double fps = -1.0;
    int rate = 1;
    double play_rate = 1.0;
    bool need_keyframe = true;
    int read_index = 0;
    int last_index = 0;
    int shown_index = -1;    // entry of frames last shown or passed, -1 after a change of file
    qint64 position_ms = -1; // its time
    qint64 screen_ms = -1;   // the place of the picture last handed over, whichever file
    // Play went on into the current file while a picture of the file it left is on screen
    // (its entry there): a step away from play's direction goes on from that picture.
    struct LeftOnScreen
    {
        QFileInfo file;
        int index = -1;
    };
    LeftOnScreen left_on_screen;
    qint64 last_clock_ms = -1;
    // Play went on into another file whose first picture is not shown yet: the sound
    // follows it then, and until then plays out the last picture of the file left (a
    // whole second of a recording of one picture a second).
    bool sound_follows_next_picture = false;
    bool behind_logged = false;
    bool sound_held = true; // what pause_sound last asked
    bool busy = false;
    ZRAudioFilePlayer* audio_player = nullptr;
    // Decoding as seen from here: where the decoder stands (taken in from a job when it
    // is settled), the display box the converter is set to, the pictures counted.
    bool decoder_open = false;
    int held_index = -1;      // entry whose picture the decoder holds, decoded but not shown
    int decoded_index = -1;   // entry last sent to the decoder, -1 when the chain is broken
    bool keep_decoded = true; // cleared while forward play decodes at its pace
    qint64 decode_count = 0;
    int box_width = 0;
    int box_height = 0;
    bool keep_aspect = true;

    // Any thread: read_first_seek_entry, which a caller may run off the engine's
    // thread, stops reading once play is paused.
    std::atomic<bool> paused{false};

    // Shared with the running job under their own lock: the decoded pictures of the
    // group on screen, the one before and the next key frame. The job keeps pictures
    // while this thread shows and lets go of others.
    DecodedPictures kept;
    // Lent to the running job: the decoder, the converter (BGRA at the display's size)
    // and the group decoder (whole groups with frame threads), reached here only through
    // the guard, which settles the job that holds them.
    DecoderGuard decoding{[this] { settle(); }};

    // Where a test holds the job (hold_work_before), read by the job.
    struct WorkHold
    {
        std::atomic<int> index{-1};
        std::atomic<bool> waiting{false};
    };
    WorkHold work_hold;

    // The decoding thread and its job, kept by the engine's thread. The job sees its
    // Work (its own copies of the entries, a cancel flag, its outcome), its loan, kept,
    // work_file and work_hold, and nothing else. Declared after what the job borrows, so
    // that the pool has ended before those go.
    QThreadPool work_pool;
    std::shared_ptr<Work> work;
    QFuture<void> work_task;
    quint64 work_serial = 0;          // the current job's number: a late end of an older one is ignored
    std::unique_ptr<QFile> work_file; // the job's own reader of the data file
    bool tick_waits = false;          // a tick waits for the job to show its target
    int steps_waiting = 0;            // steps (in step_direction) that wait for the job
    Direction step_direction = Direction::Backward;
    bool closing = false; // the engine is being destroyed: a pending seek shows nothing
};
