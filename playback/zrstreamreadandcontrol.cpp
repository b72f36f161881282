#include "zrstreamreadandcontrol.h"

#include "groupdecoder.h"
#include "recordingname.h"
#include "videodecoder.h"
#include "zraudiofileplayer.h"
#include "zrlog.h"
#include "zrlogger.h"
#include "zrseektable.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFutureWatcher>
#include <QMetaType>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace {

const ZRLogger engine_log(QStringLiteral("ZRStream read & control"));
const ZRLogger read_log(QStringLiteral("read frame"));

using Direction = ZRStreamReadAndControl::Direction;

// How long the end of the program waits for sound threads still stopping.
constexpr int kSoundEndAtExitMs = 2000;

// A log line with its level, for the lines whose level differs between directions.
struct Line
{
    const char* level;
    const char* text;
};

void write(const ZRLogger& log, const Line& line, const QString& tail = QString())
{
    write_log(log.line(line.level, QLatin1String(line.text) + tail));
}

// What differs between the two directions of play. Everything else (switching to the
// neighbouring file, its prefetch, the step over a file's edge) is one code path.
struct DirectionRules
{
    int step;          // from a file to its neighbour in the day's list
    const char* tick;  // the read slot that goes on in a new file
    const char* word;  // names the direction in the engine's lines
    bool logs_trigger; // only the forward prefetch announces itself
    const char* reset;
    const char* checking;
    const char* prefetched; // + file name
    const char* switched;   // + file name + stream
    Line no_usable;         // no neighbour could be read
    Line outside_list;      // the current file is not in the day's list
    Line at_edge;           // the current file is the list's last in this direction
    ZRLogger step_log;
    const char* step_no_file;
    const char* step_restarted; // + file name
    const char* step_switched;  // + file name
    const char* step_not_finished;
    // A backward step that finds no key frame before its target in the current file.
    const char* step_no_file_no_key;
    const char* step_switched_no_key;
    const char* step_not_finished_no_key;
};

const DirectionRules& rules(Direction direction)
{
    static const DirectionRules table[2] = {
        {+1,
         "read_and_display_next_frame",
         "next",
         true,
         "reset Forward Prefetch",
         "next :: end reached, checking next prefetch...",
         "next :: switching to next file (prefetched): ",
         "next :: switched to next file (sync): ",
         {"WARN", "next :: no usable next file found (sync fallback failed)"},
         {"WARN", "next :: current file not found in list"},
         {"INFO", "next :: end of list reached"},
         ZRLogger(QStringLiteral("next step")),
         "end of list reached",
         "prefetch restarted for expected next: ",
         "switched to next (prefetched): ",
         "prefetch consistent but not finished yet",
         nullptr,
         nullptr,
         nullptr},
        {-1,
         "read_and_display_previous_frame",
         "prev",
         false,
         "reset backward Prefetch",
         "prev :: begin reached, checking prev prefetch...",
         "prev :: switching to previous file (prefetched): ",
         "prev :: switched to previous file (sync): ",
         {"WARN", "prev :: no usable previous file found (sync fallback failed)"},
         {"INFO", "prev :: no previous file available (start of list reached)"},
         {"INFO", "prev :: no previous file available (start of list reached)"},
         ZRLogger(QStringLiteral("prev step")),
         "start of list reached",
         "prefetch restarted for expected prev: ",
         "switched to previous (prefetched): ",
         "prefetch consistent but not finished yet",
         "no previous file (no KF before target)",
         "switched to previous (prefetched, no KF before target)",
         "prefetch consistent but not finished (no KF before target)"},
    };
    return table[int(direction)];
}

Direction other(Direction direction)
{
    return direction == Direction::Forward ? Direction::Backward : Direction::Forward;
}

// Every file of a day comes from the same listing, so two records name the same file when
// their paths match as text. QFileInfo's own comparison resolves both paths on disk, which
// cost hundreds of system calls on every seek of a long day.
QString path_key(const QFileInfo& file)
{
    return file.filePath().isEmpty() ? QString() : QDir::cleanPath(file.absoluteFilePath());
}

bool same_file(const QFileInfo& a, const QFileInfo& b)
{
    const QString ka = path_key(a);
    return !ka.isEmpty() && ka == path_key(b);
}

int index_of_file(const QList<QFileInfo>& files, const QFileInfo& file)
{
    const QString wanted = path_key(file);
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < files.size(); ++i)
        if (path_key(files.at(i)) == wanted)
            return i;
    return -1;
}

} // namespace

ZRStreamReadAndControl::ZRStreamReadAndControl()
{
    // Queued frame signals carry the picture: the type must be known first.
    DisplayPicture::register_type();
    // One job at a time, in order: each goes on from where the decoder stands.
    work_pool.setMaxThreadCount(1);
}

ZRStreamReadAndControl::~ZRStreamReadAndControl()
{
    engine_log.info(QStringLiteral("destruct"));
    for (Prefetch& p : prefetch)
        p.task.waitForFinished();
    // A job stops at its next picture once asked; then the pool's thread has nothing
    // left and is joined before the decoder goes. A seek still decoding shows nothing.
    closing = true;
    settle();
    work_pool.waitForDone();
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    release_audio_player();
    // The engine goes with the program: the sound threads it retired are given a bounded
    // time to end, and one still held up (in a read of its file that does not return) is
    // left to the process's end.
    ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer(kSoundEndAtExitMs));
}

void ZRStreamReadAndControl::set_camera_names(const CameraNameHash& names)
{
    Q_ASSERT(QThread::currentThread() == thread());
    camera_names = names;
}

ZRStreamReadAndControl::SeekTableRead
ZRStreamReadAndControl::read_seek_table(const QFileInfo& file, const QString& wanted, CameraNameHash names)
{
    SeekTableRead read;
    const ZRSeekTable::Pair pair = ZRSeekTable::pair_for(file.filePath());
    if (!pair.is_recording())
        return read;
    QFile table(pair.seek_table);
    if (!table.open(QIODevice::ReadOnly))
        return read;
    read.opened = true;

    const QString prefix = ZRSeekTable::camera_prefix(QFileInfo(pair.seek_table).fileName());
    const QString camera_name = ZRSeekTable::camera_name(prefix, names);
    const bool audio = pair.kind == QLatin1String("audio");

    const QByteArray content = table.readAll();
    qint64 running_offset = 0;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray bytes = raw.trimmed();
        if (bytes.isEmpty())
            continue;
        const QStringList tokens = QString::fromUtf8(bytes).split(u':');
        if (tokens.isEmpty() || tokens.at(0).isEmpty())
            continue;
        if (!ZRSeekTable::is_valid_timestamp(tokens.at(0)))
            continue;

        ZRFrame entry;
        entry.set_timestamp(tokens.at(0));
        entry.set_kind(pair.kind);
        entry.set_data_file(pair.data_file);
        entry.set_selected(1);
        entry.set_camera_name(camera_name);
        qint64 size = 0;
        // A line cut short keeps no field but its time stamp.
        if (tokens.size() >= ZRSeekTable::field_count(audio)) {
            ZRSeekTable::read_fields(tokens, audio, &entry, &size);
            if (!audio)
                entry.set_codec(ZRSeekTable::video_codec_name(entry.codec()));
        }
        entry.set_size(ZRSeekTable::entry_size(size));
        const QString stream = entry.stream_id();
        if (!stream.isEmpty() && !read.streams.contains(stream))
            read.streams.append(stream);
        entry.set_offset(running_offset);
        // A line that names no size (too few tokens) adds nothing, so later offsets
        // stay the sum of the sizes the lines do give.
        running_offset += ZRSeekTable::offset_step(size);
        if (stream.contains(wanted))
            read.entries.append(entry);
    }
    return read;
}

QList<ZRFrame> ZRStreamReadAndControl::parse_seek_file(const QFileInfo& file, const QString& wanted,
                                                       QString& first_stream)
{
    const SeekTableRead read = read_seek_table(file, wanted, camera_names);
    if (!read.opened)
        return {};
    if (!read.streams.isEmpty() && !read.streams.contains(wanted))
        first_stream =
            QString(read.streams.first()).remove(QStringLiteral("video")).remove(QStringLiteral("audio"));
    emit send_available_videostream(read.streams);
    return read.entries;
}

ZRFrame ZRStreamReadAndControl::read_first_seek_entry(const QString& path, const QString& wanted)
{
    ZRSeekTable::FirstEntryScan scan(path);
    QFile table(scan.table());
    if (!table.open(QIODevice::ReadOnly)) {
        engine_log.error(QStringLiteral(" seek reader first frame :: Error Opening Seek File ") +
                         scan.table());
        return scan.entry();
    }
    while (true) {
        if (scan.take(table.readLine(ZRSeekTable::kMaxLineRead), wanted, camera_names, path))
            return scan.entry();
        if (table.atEnd() || paused.load())
            break;
    }
    return scan.entry();
}

// ---------------------------------------------------------------------------
// Opening a file
// ---------------------------------------------------------------------------

namespace {

// Clears the engine's busy flag however a read step ends.
struct BusyGuard
{
    bool& flag;
    ~BusyGuard() { flag = false; }
};

// Reads an entry's packet from an open data file; false (logged) when it cannot.
bool read_packet_from(QFile& file, const ZRFrame& entry, QByteArray* bytes)
{
    if (!file.seek(entry.offset())) {
        read_log.warn(QStringLiteral("seek failed"));
        return false;
    }
    // The size comes from the table, which is outside input: never allocate more than
    // the data file can still give.
    const qint64 wanted = entry.size();
    const qint64 available = file.size() - entry.offset();
    if (!ZRSeekTable::packet_fits(entry, file.size())) {
        read_log.warn(QStringLiteral("short read ") + QString::number(qMax<qint64>(0, available)) +
                      QStringLiteral(" / ") + QString::number(wanted));
        return false;
    }
    *bytes = file.read(wanted);
    if (bytes->size() < wanted) {
        read_log.warn(QStringLiteral("short read ") + QString::number(bytes->size()) + QStringLiteral(" / ") +
                      QString::number(wanted));
        return false;
    }
    return true;
}

QString display_time(const QString& timestamp)
{
    QDate date;
    QTime time;
    if (!ZRSeekTable::parse_timestamp(timestamp, &date, &time))
        return QString();
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

void ZRStreamReadAndControl::release_audio_player()
{
    if (!audio_player)
        return;
    ZRAudioFilePlayer* player = audio_player;
    audio_player = nullptr;
    disconnect(this, nullptr, player, nullptr);
    disconnect(player, nullptr, this, nullptr);
    // Its thread may be held up in a read of its file (a network drive that stopped
    // answering): the window's thread does not wait for it, and the player ends and goes
    // on its own thread.
    ZRAudioFilePlayer::retire(player);
}

bool ZRStreamReadAndControl::init_displayer_for_stream(const QFileInfo& seek_table, const QString& stream,
                                                       const QList<QFileInfo>& day_files)
{
    finish_seek();
    engine_log.info(QStringLiteral(" init displayer for stream ") + stream + QStringLiteral(" with ") +
                    seek_table.fileName());
    for (Prefetch& p : prefetch)
        p.task.waitForFinished();
    seek_files.clear();
    for (const QFileInfo& file : day_files) {
        if (RecordingName::kind_of(file.fileName()) == RecordingName::Kind::Video)
            seek_files.append(QFileInfo(RecordingName::seek_table_for(file.absoluteFilePath())));
    }
    current_file = QFileInfo(seek_table.filePath());
    close_data_file();
    if (!RecordingName::is_audio(RecordingName::kind_of(seek_table.fileName()))) {
        init_audio_and_start(seek_table);
        return init_stream(stream);
    }
    init_audio_and_start(QFileInfo(RecordingName::seek_table_for(seek_table.filePath())));
    return true;
}

bool ZRStreamReadAndControl::init_stream(const QString& stream)
{
    finish_seek();
    engine_log.info(QStringLiteral(" init displayer for stream ") + stream);
    current_stream = stream;
    read_index = 0;
    position_ms = -1;
    screen_ms = -1;
    if (read_seek_file(seek_files, stream).isEmpty()) {
        engine_log.error(QStringLiteral(" init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    decoder_open = init_decoder_for_codec(frames.first().codec());
    if (!decoder_open) {
        engine_log.error(QStringLiteral(" init displayer for stream :: failed to init decoder"));
        return false;
    }
    for (; read_index < frames.size(); ++read_index) {
        if (!ZRSeekTable::keyframe_contains(frames.at(read_index).keyframe()))
            continue;
        if (read_frame(true, read_index, current_stream)) {
            // The first tick shows this picture without decoding it again.
            held_index = read_index;
            read_index = 0;
            return true;
        }
    }
    engine_log.error(QStringLiteral(" init displayer for stream :: failed to read first frame"));
    return false;
}

QList<ZRFrame> ZRStreamReadAndControl::read_seek_file(const QList<QFileInfo>& files, const QString& stream_in)
{
    QString stream = stream_in;
    frames.clear();
    seek_files = files;
    Prefetch& ahead = slot(Direction::Forward);
    if (ahead.task.isValid() && ahead.task.isRunning() && same_file(ahead.file, current_file) &&
        ahead.stream == stream) {
        ahead.task.waitForFinished();
        const QList<ZRFrame> result = ahead.task.result().entries;
        QList<ZRFrame> entries;
        for (const ZRFrame& entry : result)
            if (entry.selected() == 1 && entry.stream_id().contains(stream))
                entries.append(entry);
        take_frames(entries);
        if (!frames.isEmpty()) {
            setup_fps(get_fps());
            return frames;
        }
    }
    QString first_stream;
    const QList<ZRFrame> result = parse_seek_file(current_file, stream, first_stream);
    if (frames.isEmpty() && !first_stream.isEmpty()) {
        stream = first_stream;
        current_stream = first_stream;
        engine_log.info(QStringLiteral("ID STREAM NOT FOUND, set to ") + stream);
    }
    QList<ZRFrame> entries;
    for (const ZRFrame& entry : result)
        if (entry.selected() == 1 && entry.stream_id().contains(stream))
            entries.append(entry);
    take_frames(entries);
    reset_prefetch(Direction::Forward);
    trigger_prefetch(Direction::Forward, stream);
    if (!frames.isEmpty()) {
        setup_fps(get_fps());
    } else {
        engine_log.error(QStringLiteral("Read Seek File :: no frame found"));
        emit error(-10);
    }
    return frames;
}

double ZRStreamReadAndControl::measured_fps(const QList<ZRFrame>& entries)
{
    if (entries.isEmpty())
        return -1.0;
    // The whole second of a time stamp: the text without its milliseconds.
    auto second_of = [](const QString& ts) { return ts.left(qMax(0, int(ts.size()) - 3)); };
    QString counted = second_of(entries.first().timestamp());
    QString previous = counted;
    int changes = 0;
    for (const ZRFrame& entry : entries) {
        const QString second = second_of(entry.timestamp());
        if (counted != previous) {
            ++changes;
            counted = previous;
        }
        previous = second;
    }
    return changes > 0 ? double(entries.size()) / double(changes) : -1.0;
}

double ZRStreamReadAndControl::get_fps()
{
    if (frames.isEmpty()) {
        engine_log.warn(QStringLiteral("get FPS :: aucune frame, repli sur ") + QStringLiteral("25") +
                        QStringLiteral(" fps"));
        return 25.0;
    }
    const double value = measured_fps(frames);
    if (value > 0) {
        engine_log.info(QStringLiteral(" get FPS :: ") + QString::number(value, 'f', 2));
        return value;
    }
    engine_log.warn(QStringLiteral("get FPS :: durée < 1 s (") + QString::number(frames.size()) +
                    QStringLiteral(" frames), repli sur ") + QStringLiteral("25") + QStringLiteral(" fps"));
    return 25.0;
}

void ZRStreamReadAndControl::setup_fps(double value)
{
    fps = value;
    effective_fps = rate * value;
}

bool ZRStreamReadAndControl::init_decoder_for_codec(const QString& codec)
{
    engine_log.info(QStringLiteral("init decoder for codec ") + codec);
    VideoDecoder* const decoder = decoding.replace_decoder();
    apply_scaler_settings();
    if (codec.isEmpty())
        return false;
    if (decoder->open_codec(codec.toUtf8()))
        return true;
    return decoder->open_codec(codec.toUtf8());
}

void ZRStreamReadAndControl::apply_scaler_settings()
{
    PictureConverter& converter = decoding.converter();
    if (box_width > 0 && box_height > 0) {
        converter.set_flags(4);
        converter.set_target(box_width, box_height, keep_aspect);
    } else {
        converter.set_flags(1024);
        converter.set_target(0, 0, keep_aspect);
    }
}

DisplayPicture ZRStreamReadAndControl::convert(const AVFrame* picture)
{
    return DisplayPicture::of_frame(decoding.convert(picture), picture);
}

void ZRStreamReadAndControl::set_display_size(int box_w, int box_h, bool aspect_ratio)
{
    if (box_w <= 0 || box_h <= 0)
        return;
    if (box_w == box_width && box_h == box_height && aspect_ratio == keep_aspect)
        return;
    box_width = box_w;
    box_height = box_h;
    keep_aspect = aspect_ratio;
    engine_log.info(QStringLiteral("display size :: ") + QString::number(box_w) + u'x' +
                    QString::number(box_h));
    apply_scaler_settings();
}

bool ZRStreamReadAndControl::init_audio_and_start(const QFileInfo& seek_table)
{
    sound_follows_next_picture = false;
    engine_log.info(QStringLiteral("init audio & start :: ") + seek_table.fileName());
    const QString table = seek_table.filePath();
    const RecordingName::Kind kind = RecordingName::kind_of(table);
    if (kind != RecordingName::Kind::VideoSeek && kind != RecordingName::Kind::AudioSeek)
        return false;
    const QString path = RecordingName::audio_data_for(table);
    if (!QFileInfo::exists(path)) {
        // A recording without sound plays none: a player kept paused holds another
        // recording's sound, which a change of rate would resume.
        release_audio_player();
        return false;
    }
    if (!audio_player) {
        start_audio_player(path);
        return true;
    }
    engine_log.info(QStringLiteral("init audio & start :: set new audio file :: ") + path);
    QMetaObject::invokeMethod(audio_player, "change_zraudio_file", Qt::QueuedConnection,
                              Q_ARG(QString, path));
    if (last_clock_ms > 0)
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, last_clock_ms));
    pause_sound(!sound_plays());
    return true;
}

void ZRStreamReadAndControl::follow_audio_to_current_file()
{
    sound_follows_next_picture = false;
    // Once the first picture after a switch of file is shown, the sound must come from
    // the new file's audio; the old file has nothing for the new times. Sound plays only
    // while playing at rate 1.
    const QString path = RecordingName::audio_data_for(current_file.filePath());
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        release_audio_player();
        return;
    }
    const bool playing = sound_plays();
    if (!audio_player) {
        start_audio_player(path);
        // The clock goes out only once it has moved 100 ms: a player started between two
        // such moves would stand at 0 until the next one, and hold back its sound.
        if (last_clock_ms >= 0)
            audio_player->set_video_clock_ms(last_clock_ms);
    } else {
        QMetaObject::invokeMethod(audio_player, "change_zraudio_file", Qt::QueuedConnection,
                                  Q_ARG(QString, path));
    }
    if (last_clock_ms > 0)
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, last_clock_ms));
    pause_sound(!playing);
}

bool ZRStreamReadAndControl::sound_plays() const
{
    return is_timer_active() && play_direction == Direction::Forward && play_rate == 1.0;
}

void ZRStreamReadAndControl::pause_sound(bool pause)
{
    sound_held = pause;
    if (!audio_player)
        return;
    // The sound's clock stops and runs again from here, with the picture: the player's
    // thread may be busy (a decode, a read of its file that does not return), and the
    // sound would run on behind a paused picture until it took its queue. The output
    // follows through that queue.
    if (pause)
        audio_player->freeze_sound_clock();
    else
        audio_player->run_sound_clock();
    QMetaObject::invokeMethod(audio_player, pause ? "pause" : "resume", Qt::QueuedConnection);
}

void ZRStreamReadAndControl::start_audio_player(const QString& path)
{
    audio_player = new ZRAudioFilePlayer(path);
    // A test's clock drives the sound's clock too, given before the output may read it.
    if (wall_clock)
        audio_player->set_wall_clock(wall_clock);
    connect(this, &ZRStreamReadAndControl::video_clock_ms, audio_player,
            &ZRAudioFilePlayer::set_video_clock_ms, Qt::DirectConnection);
    connect(this, &ZRStreamReadAndControl::video_clock_limit_ms, audio_player,
            &ZRAudioFilePlayer::set_video_clock_limit_ms, Qt::DirectConnection);
    audio_player->start();
}

void ZRStreamReadAndControl::close_data_file()
{
    if (data_device.isOpen())
        data_device.close();
    data_device_path.clear();
}

bool ZRStreamReadAndControl::open_data_file(const QString& path)
{
    if (data_device_path == path && data_device.isOpen())
        return true;
    if (data_device.isOpen())
        data_device.close();
    data_device.setFileName(path);
    if (data_device.open(QIODevice::ReadOnly)) {
        data_device_path = path;
        return true;
    }
    read_log.warn(QStringLiteral("cannot open data file ") + path);
    data_device_path.clear();
    return false;
}

bool ZRStreamReadAndControl::read_frame(bool probe, int index, const QString& stream)
{
    if (index < 0) {
        read_log.warn(QStringLiteral("invalid index"));
        return false;
    }
    if (frames.isEmpty()) {
        read_log.warn(QStringLiteral("framelist empty"));
        return false;
    }
    if (index >= frames.size()) {
        read_log.warn(QStringLiteral("index out of bounds"));
        return false;
    }
    const ZRFrame& entry = frames.at(index);
    if (entry.stream_id() != stream) {
        read_log.warn(QStringLiteral("frame stream mismatch. want=") + stream + QStringLiteral(" got=") +
                      entry.stream_id());
        return false;
    }
    // A read goes on from where the job left the decoder.
    VideoDecoder* decoder = decoding.decoder();
    if (index == held_index && decoder) {
        // Decoded by the probe of the file's opening: shown now without decoding it again.
        last_index = index;
        if (probe)
            return true;
        held_index = -1;
        if (show_kept(index))
            return true;
        // The picture was let go meanwhile: decode it again below.
    }
    // Decoding a kept picture again would give the same pixels.
    if (!probe && show_kept(index))
        return true;
    held_index = -1;
    decoded_index = -1; // until this entry has reached the decoder
    if (!open_data_file(entry.data_file()))
        return false;
    last_index = index;
    QByteArray bytes;
    if (!read_packet_bytes(entry, &bytes))
        return false;
    if (!decoder || QString::fromUtf8(decoder->codec_name()) != entry.codec()) {
        read_log.info(QStringLiteral("decoder change/open to ") + entry.codec());
        decoder_open = init_decoder_for_codec(entry.codec());
        decoder = decoding.decoder();
        decoded_index = -1;
    }
    if (!decoder_open) {
        read_log.warn(QStringLiteral("decoder not open"));
        return false;
    }
    // Pictures passed on the way to the one shown are kept unconverted.
    AVFrame* picture =
        decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
    ++decode_count;
    decoded_index = index;
    if (!picture)
        return !probe;
    if (keep_decoded)
        kept.keep(index, picture, decoder->is_keyframe());
    if (probe)
        return true;
    DisplayPicture converted = convert(picture);
    if (converted.has_pixels())
        hand_over(std::move(converted), index, decoder->is_keyframe());
    return true;
}

struct ZRStreamReadAndControl::Work
{
    // Set before the job starts; the job only reads them.
    WorkKind kind = WorkKind::Group;
    int first = 0;
    int last = -1;
    QList<ZRFrame> entries;   // copies of [first, last]
    bool setup_first = false; // Ahead: the converter sets its scaler up again first
    bool threaded = false;    // Group: decoded by the group decoder, the engine's decoder untouched
    WorkHold* hold = nullptr;
    std::atomic<bool> cancel{false};
    // The entry a waiting step shows, -1 for none: the job tells once it is kept.
    std::atomic<int> wanted{-1};
    // Set by the job as its last step, before its end is posted: the end may arrive
    // here a moment before the job's task counts as finished.
    std::atomic<bool> done{false};
    // The job's outcome, read by the engine once the job's task has finished.
    int decoded = -1;      // the last entry sent to the decoder
    bool broken = false;   // a packet could not be read: the decoder's chain is broken
    bool unopened = false; // the data file could not be opened
    int decodes = 0;
    bool complete = false;  // went through all its entries, not stopped on the way
    DisplayPicture picture; // Ahead: the BGRA picture of its entry
    bool keyframe = false;
};

bool ZRStreamReadAndControl::read_packet_bytes(const ZRFrame& entry, QByteArray* bytes)
{
    return read_packet_from(data_device, entry, bytes);
}

bool ZRStreamReadAndControl::kept_free() const
{
    return !work || (work->kind == WorkKind::Group && steps_waiting == 0 && !tick_waits);
}

bool ZRStreamReadAndControl::show_kept(int index)
{
    if (!kept_free())
        settle();
    bool keyframe = false;
    const ff::FramePtr picture = kept.find(index, &keyframe);
    if (!picture || !decoding.has_decoder())
        return false;
    DisplayPicture converted = convert(picture.get());
    if (!converted.has_pixels())
        return false;
    held_index = -1;
    last_index = index;
    hand_over(std::move(converted), index, keyframe);
    return true;
}

bool ZRStreamReadAndControl::show_kept_now(int index)
{
    return kept_free() && index >= 0 && index < frames.size() &&
           frames.at(index).stream_id() == current_stream && kept.contains(index) && show_kept(index);
}

void ZRStreamReadAndControl::arm_decode_ahead()
{
    decode_ahead();
}

void ZRStreamReadAndControl::decode_ahead()
{
    if (!decoding.has_decoder() || !decoder_open || current_stream.isEmpty() || shown_index < 0 ||
        shown_index >= frames.size()) {
        settle();
        return;
    }
    // Backward steps and play need the group before first; steps forward the rest of
    // the group on screen.
    if (decode_group_before() || decode_rest_of_group())
        return;
    settle();
}

bool ZRStreamReadAndControl::decode_group_before()
{
    // The key frames of the group on screen and of the one before it.
    const auto after = std::upper_bound(seek_keys.cbegin(), seek_keys.cend(), shown_index);
    if (after - seek_keys.cbegin() < 2)
        return false;
    const int key = *std::prev(after);
    const int first = *std::prev(after, 2);
    // The job decoding that group already goes on undisturbed.
    if (work && work->kind == WorkKind::Group && !work->done && work->first >= first && work->last == key - 1)
        return true;
    int missing = first;
    while (missing < key && kept.contains(missing))
        ++missing;
    if (missing >= key)
        return false;
    settle();
    // The decoder goes on from where it stands when that leads there.
    const int from = decoded_index >= first && decoded_index < missing ? decoded_index + 1 : first;
    return start_work(WorkKind::Group, from, key - 1, true);
}

bool ZRStreamReadAndControl::decode_rest_of_group()
{
    const int key = previous_keyframe(shown_index, ZRSeekTable::keyframe_contains);
    if (key < 0)
        return false;
    const auto after = std::upper_bound(seek_keys.cbegin(), seek_keys.cend(), shown_index);
    const int last = after == seek_keys.cend() ? int(frames.size()) - 1 : *after;
    int missing = shown_index + 1;
    while (missing <= last && kept.contains(missing))
        ++missing;
    if (missing > last)
        return false;
    if (work && work->kind == WorkKind::Group && !work->done && !work->threaded && work->last == last &&
        work->first <= missing)
        return true;
    settle();
    const int from = decoded_index >= key && decoded_index < missing ? decoded_index + 1 : key;
    return start_work(WorkKind::Group, from, last);
}

void ZRStreamReadAndControl::arm_after_seek()
{
    const quint64 serial = work_serial;
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            // Not over a job started since (a step, another seek) nor while play runs.
            if (!closing && !work && serial == work_serial && !clock.running())
                decode_ahead();
        },
        Qt::QueuedConnection);
}

void ZRStreamReadAndControl::run_work(Work& job, VideoDecoder* decoder, DecodedPictures* kept, QFile* file,
                                      PictureConverter* converter, GroupDecoder* group,
                                      const std::function<void()>& progress)
{
    const auto tell = [&] {
        int wanted = job.wanted.load();
        if (wanted >= 0 && kept->contains(wanted) && job.wanted.compare_exchange_strong(wanted, -1))
            progress();
    };
    if (job.threaded && !group->begin(decoder->codec_name())) {
        job.broken = true;
        return;
    }
    for (int k = 0; k < job.entries.size(); ++k) {
        const int index = job.first + k;
        // Held by a test: the job waits here until let go, or stopped.
        if (job.hold->index.load() == index) {
            job.hold->waiting = true;
            while (job.hold->index.load() == index && !job.cancel.load())
                QThread::msleep(1);
            job.hold->waiting = false;
        }
        if (job.cancel.load())
            return;
        const ZRFrame& entry = job.entries.at(k);
        if (file->fileName() != entry.data_file() || !file->isOpen()) {
            file->close();
            file->setFileName(entry.data_file());
            if (!file->open(QIODevice::ReadOnly)) {
                read_log.warn(QStringLiteral("cannot open data file ") + entry.data_file());
                job.broken = true;
                job.unopened = true;
                return;
            }
        }
        QByteArray bytes;
        if (!read_packet_from(*file, entry, &bytes)) {
            job.broken = true;
            return;
        }
        if (job.threaded) {
            if (group->send(index, bytes, job.first, job.last, kept))
                ++job.decodes;
            job.decoded = index;
            tell();
            continue;
        }
        AVFrame* picture = decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 int(bytes.size()), false);
        ++job.decodes;
        job.decoded = index;
        if (!picture)
            continue;
        if (job.kind != WorkKind::Ahead)
            kept->keep(index, picture, decoder->is_keyframe());
        if (job.kind == WorkKind::Group) {
            tell();
            continue;
        }
        if (const AVFrame* converted = converter->convert(picture, job.setup_first)) {
            // Held by the picture: the scaler writes its next picture into a fresh
            // buffer while this one waits for its tick and then for the canvas.
            job.picture = DisplayPicture::of_frame(converted, picture);
            job.keyframe = decoder->is_keyframe();
        }
    }
    if (job.threaded) {
        group->finish(job.first, job.last, kept);
        tell();
    }
    job.complete = true;
}

bool ZRStreamReadAndControl::start_work(WorkKind kind, int first, int last, bool threaded)
{
    // One job at a time: the last one gives the decoder back first.
    const VideoDecoder* const decoder = decoding.decoder();
    if (!decoder || !decoder_open || first < 0 || first > last || last >= frames.size())
        return false;
    const QString codec = QString::fromUtf8(decoder->codec_name());
    for (int i = first; i <= last; ++i) {
        const ZRFrame& entry = frames.at(i);
        if (entry.stream_id() != current_stream || entry.codec() != codec)
            return false;
    }
    auto job = std::make_shared<Work>();
    job->kind = kind;
    job->first = first;
    job->last = last;
    job->entries = frames.mid(first, last - first + 1);
    job->hold = &work_hold;
    job->threaded =
        threaded && kind == WorkKind::Group && ZRSeekTable::keyframe_contains(frames.at(first).keyframe());
    if (!work_file)
        work_file = std::make_unique<QFile>();
    if (!job->threaded)
        held_index = -1; // the decoder moves on
    // Only a job that converts borrows the converter; a threaded one the group decoder.
    const DecoderGuard::Loan loan = decoding.lend(kind != WorkKind::Group, job->threaded);
    job->setup_first = loan.setup_first;
    const quint64 serial = ++work_serial;
    work = job;
    DecodedPictures* const lent_kept = &kept;
    QFile* const file = work_file.get();
    work_task = QtConcurrent::run(&work_pool, [this, job, loan, lent_kept, file, serial] {
        const auto progress = [this, serial] {
            QMetaObject::invokeMethod(
                this, [this, serial] { work_progress(serial); }, Qt::QueuedConnection);
        };
        run_work(*job, loan.decoder, lent_kept, file, loan.converter, loan.group, progress);
        job->done = true;
        QMetaObject::invokeMethod(
            this, [this, serial] { work_finished(serial); }, Qt::QueuedConnection);
    });
    return true;
}

std::shared_ptr<ZRStreamReadAndControl::Work> ZRStreamReadAndControl::settle(bool cancel)
{
    if (!work)
        return nullptr;
    std::shared_ptr<Work> job = std::move(work);
    work.reset();
    // A seek's picture is due whatever comes next; only the engine's end drops it.
    const bool seek = job->kind == WorkKind::Seek && !closing;
    if (cancel && !seek)
        job->cancel = true;
    work_task.waitForFinished();
    work_task = QFuture<void>();
    decoding.returned();
    decode_count += job->decodes;
    // The group decoder leaves the engine's decoder where it stood.
    if (job->threaded)
        ;
    else if (job->broken)
        decoded_index = -1;
    else if (job->decoded >= 0)
        decoded_index = job->decoded;
    if (cancel) {
        // What waited for the job goes on without it: a tick runs again now, steps
        // give way to whatever called for the decoder.
        steps_waiting = 0;
        if (tick_waits) {
            tick_waits = false;
            if (timer && clock.running())
                timer->start(0);
        }
    }
    if (seek)
        end_seek(*job);
    return job;
}

void ZRStreamReadAndControl::finish_seek()
{
    if (work && work->kind == WorkKind::Seek)
        settle();
}

void ZRStreamReadAndControl::end_seek(const Work& job)
{
    const int index = job.first;
    if (index >= frames.size())
        return;
    if (!job.unopened)
        last_index = index;
    if (job.picture.has_pixels())
        hand_over(job.picture, index, job.keyframe);
    // As a read on this thread: only a packet that could not be read leaves the
    // position before the entry.
    seek_landed(index, !job.broken);
}

bool ZRStreamReadAndControl::work_covers(WorkKind kind, int index) const
{
    return work && work->kind == kind && index >= work->first && index <= work->last;
}

void ZRStreamReadAndControl::work_finished(quint64 serial)
{
    if (!work || serial != work_serial)
        return;
    if (work->kind == WorkKind::Seek) {
        // The seek's picture is shown; a tick that waited for it runs again with the
        // clock the seek restarted.
        settle();
        return;
    }
    if (steps_waiting > 0) {
        run_waiting_steps();
        return;
    }
    // Play stopped while its tick waited (a pause): the job is taken in below, so that a
    // step goes on from what it decoded; left waiting, it was never taken in and the
    // engine counted as decoding for good.
    const bool tick_waited = std::exchange(tick_waits, false);
    if (tick_waited && timer && clock.running()) {
        if (play_direction == Direction::Forward)
            read_and_display_next_frame(false);
        else
            read_and_display_previous_frame(false);
        return;
    }
    // The next picture of forward play waits for its tick; decoded groups are taken in.
    if (tick_waited && work->kind != WorkKind::Group) {
        settle(false);
    } else if (work->kind == WorkKind::Group) {
        const std::shared_ptr<Work> done = settle(false);
        // With the group before decoded, steps forward get theirs decoded ahead too.
        if (done->threaded && done->complete && !clock.running() && shown_index >= 0)
            decode_rest_of_group();
    }
}

void ZRStreamReadAndControl::run_waiting_steps()
{
    int left = steps_waiting;
    steps_waiting = 0;
    const Direction direction = step_direction;
    while (left-- > 0) {
        if (direction == Direction::Backward)
            read_and_display_previous_frame(true);
        else
            read_and_display_next_frame(true);
        if (steps_waiting > 0) { // the next step waits for a job of its own
            steps_waiting += left;
            return;
        }
    }
}

void ZRStreamReadAndControl::work_progress(quint64 serial)
{
    if (work && serial == work_serial && work->kind == WorkKind::Group && steps_waiting > 0)
        run_waiting_steps();
}

void ZRStreamReadAndControl::hand_over(DisplayPicture picture, int index, bool keyframe)
{
    const ZRFrame& entry = frames.at(index);
    // Kept: the entry's group, the one before it and the next key frame, where steps and
    // backward play go.
    const auto after = std::upper_bound(seek_keys.cbegin(), seek_keys.cend(), index);
    int first = 0;
    if (after != seek_keys.cbegin())
        first = after - seek_keys.cbegin() >= 2 ? *std::prev(after, 2) : *std::prev(after);
    kept.keep_only(first, after == seek_keys.cend() ? int(frames.size()) - 1 : *after);
    picture.timestamp = display_time(entry.timestamp());
    picture.frame_id = index;
    picture.fps = effective_fps;
    picture.keyframe = keyframe;
    emit set_display_frame(picture);
    screen_ms = place_ms.at(index);
    left_on_screen = LeftOnScreen();
    const qint64 t = place_ms.at(index);
    const bool clock_moves = t >= 0 && (last_clock_ms < 0 || qAbs(t - last_clock_ms) >= 100);
    if (clock_moves)
        last_clock_ms = t;
    // Before the clock goes out: a player started here for the new file takes this
    // picture's clock, and the sound seeks to it.
    if (sound_follows_next_picture)
        follow_audio_to_current_file();
    if (clock_moves)
        emit video_clock_ms(t);
    if (t >= 0)
        emit video_clock_limit_ms(sound_limit_after(index));
}

qint64 ZRStreamReadAndControl::sound_limit_after(int index) const
{
    const bool normal_play =
        timer && !paused.load() && play_direction == Direction::Forward && play_rate == 1.0;
    const qint64 end = normal_play ? recorded_time(index, picture_end(index)) : -1;
    return end < 0 ? last_clock_ms : end;
}

qint64 ZRStreamReadAndControl::recorded_time(int index, qint64 play_time) const
{
    if (play_time < 0 || index < 0 || index >= play_ms.size() || play_ms.at(index) < 0 ||
        place_ms.at(index) < 0)
        return play_time;
    return play_time + place_ms.at(index) - play_ms.at(index);
}

qint64 ZRStreamReadAndControl::lone_interval_ms() const
{
    // The rate counts the seconds the times change in: a picture a minute off for one a
    // second (the first picture's second is not counted), and one a second for a recording
    // of one every five.
    if (usual_interval_ms > 0)
        return usual_interval_ms;
    return fps > 0 ? qint64(1000.0 / fps) : -1;
}

qint64 ZRStreamReadAndControl::picture_end(int index) const
{
    // A picture whose neighbours all lie across gaps (a lone picture, a file cut to its
    // first one) has no interval of its own: it stands for the file's usual one.
    return MediaClock::picture_end(play_ms, index, lone_interval_ms());
}

QTime ZRStreamReadAndControl::time_of(const QString& timestamp)
{
    QTime time;
    if (!ZRSeekTable::parse_timestamp(timestamp, nullptr, &time))
        return QTime();
    return time;
}

// ---------------------------------------------------------------------------
// Read loops, rate, pause, steps, seek and stop
// ---------------------------------------------------------------------------

bool ZRStreamReadAndControl::is_timer_active() const
{
    // The timer is armed tick by tick (and not between a tick and the one it queues):
    // play runs while its clock does.
    return timer && clock.running();
}

void ZRStreamReadAndControl::set_wall_clock(std::function<qint64()> now)
{
    wall_clock = std::move(now);
}

qint64 ZRStreamReadAndControl::steady_ns() const
{
    return wall_clock ? wall_clock() : MediaClock::monotonic_ns();
}

qint64 ZRStreamReadAndControl::media_time_ms() const
{
    return clock.running() ? clock.media_at(steady_ns()) : position_ms;
}

void ZRStreamReadAndControl::start_timer(Direction direction)
{
    finish_seek();
    const bool forward = direction == Direction::Forward;
    paused = false;
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    timer = new QTimer(this);
    // Each tick arms the next for the moment its picture is due.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    if (forward)
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_next_frame(false); });
    else
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_previous_frame(false); });
    if (forward) {
        const int r = qAbs(rate);
        engine_log.info((r > 1 ? QStringLiteral("read forward (keyframes) :: ")
                               : QStringLiteral("read forward (all frames) :: ")) +
                        QString::number(play_rate * (fps > 0 ? fps : 25.0), 'f', 2) + QStringLiteral(" fps"));
    } else {
        engine_log.info(QStringLiteral("read backward :: rate ") + QString::number(play_rate, 'g', 6));
        reset_prefetch(Direction::Backward);
        trigger_prefetch(Direction::Backward, current_stream);
    }
    start_clock(direction);
}

void ZRStreamReadAndControl::start_clock(Direction direction)
{
    play_direction = direction;
    behind_logged = false;
    backward_first_pending = direction == Direction::Backward;
    first_wait_ms = -1;
    qint64 from = position_ms;
    if (from < 0 && !play_ms.isEmpty())
        from = play_ms.at(qBound(0, read_index, int(play_ms.size()) - 1));
    // Backward play shows the picture before the one on screen once the clock leaves it.
    clock.start(qMax<qint64>(0, from), direction == Direction::Forward ? play_rate : -qAbs(play_rate),
                steady_ns());
    if (audio_player) {
        // The sound's clock starts with play's. A picture read again gives no new clock (its
        // time is not new), and the sound's clock stood where it had gone on to, up to the
        // picture's end: played again, the picture lost that much of its sound (the day's
        // last picture, read again by play at the day's end, kept only its last 130 ms).
        audio_player->set_video_clock_ms(qMax<qint64>(0, recorded_time(shown_index, from)));
        // The picture on screen may stand for a whole second: its sound plays from now on,
        // not only once the next picture is shown.
        if (shown_index >= 0 && shown_index < play_ms.size() && play_ms.at(shown_index) >= 0)
            audio_player->set_video_clock_limit_ms(sound_limit_after(shown_index));
    }
    // Forward play from the end of the last picture's interval, with no file after this
    // one, ends at its first tick: the sound let out would be a blip of the picture on
    // screen, which stands.
    const qint64 last_end = frames.isEmpty() ? -1 : picture_end(int(frames.size()) - 1);
    const bool nothing_ahead = direction == Direction::Forward && last_end >= 0 && from >= last_end &&
                               !expected_file(Direction::Forward).exists();
    // Every start and resume of play passes here: the sound plays only forward at rate 1.
    pause_sound(!sound_plays() || nothing_ahead);
    if (timer)
        timer->start(0);
}

void ZRStreamReadAndControl::schedule_at(qint64 media_ms)
{
    if (!timer || !clock.running())
        return;
    const qint64 now = steady_ns();
    const qint64 due = clock.wall_at(media_ms, now);
    const qint64 wait_ms = due < 0 ? 1000 : (due - now + 999999) / 1000000;
    timer->start(int(std::clamp<qint64>(wait_ms, 0, 1000)));
}

void ZRStreamReadAndControl::read_forward()
{
    start_timer(Direction::Forward);
}

void ZRStreamReadAndControl::read_backward()
{
    start_timer(Direction::Backward);
}

void ZRStreamReadAndControl::change_rate(double x)
{
    finish_seek();
    engine_log.info(QStringLiteral(" change rate :: ") + QString::number(x, 'g', 6));
    if ((rate > 0 && x < 0) || (rate < 0 && x > 0)) {
        reset_prefetch(Direction::Forward);
        reset_prefetch(Direction::Backward);
    }
    rate = int(x);
    play_rate = x;
    need_keyframe = true;
    if (audio_player && x == 1.0 && last_clock_ms > 0)
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, last_clock_ms));
    // Play at rate 1 lets it out again as its clock starts.
    if (x != 1.0)
        pause_sound(true);
    effective_fps = x * fps;
    if (timer)
        timer->stop();
    // The clock goes on from where it stood, at the new rate.
    if (clock.running())
        position_ms = clock.media_at(steady_ns());
    clock.stop();
    if (frames.isEmpty()) {
        engine_log.info(QStringLiteral(" change rate  :: no frame"));
        return;
    }
    if (effective_fps > 0) {
        read_forward();
    } else {
        effective_fps = x == -1.0 ? -5.0 : x * fps;
        read_backward();
    }
}

void ZRStreamReadAndControl::passed(int index)
{
    shown_index = index;
    position_ms = play_ms.value(index, position_ms);
    show_position(index);
}

bool ZRStreamReadAndControl::show_after_decoding(int target)
{
    // A picture needs its key frame and every picture between: go on from what the
    // decoder holds when that leads to the target, else start at the last key frame
    // (which also skips, when play is late, the pictures nobody will see).
    const int key = previous_keyframe(target, ZRSeekTable::keyframe_contains);
    if (key < 0)
        return false;
    // A kept picture is shown at once: the job decoding the group before goes on, where
    // stopping it threw away what it had decoded and started the group over.
    if (show_kept_now(target))
        return true;
    settle();
    if (kept.contains(target))
        return read_frame(false, target, current_stream);
    int from = key;
    if (decoded_index >= key && decoded_index < target)
        from = decoded_index + 1;
    bool shown = false;
    for (int j = from; j <= target; ++j)
        shown = read_frame(j != target, j, current_stream);
    return shown;
}

void ZRStreamReadAndControl::play_tick(Direction direction)
{
    const bool forward = direction == Direction::Forward;
    const bool keys_only = qAbs(play_rate) > 1;
    const int count = int(frames.size());
    // Going forward, the next entry to read; going backward, the entry on screen (the
    // end of the list when nothing of this file was shown yet).
    const int current = forward ? read_index : (shown_index < 0 ? count : qMin(shown_index, count));
    const auto next_after = [&](int from) {
        if (forward)
            return keys_only ? next_keyframe(from) : (from < count ? from : -1);
        return keys_only ? previous_keyframe(from - 1, ZRSeekTable::keyframe_first_char) : from - 1;
    };

    // The decode backward play's first picture waits for is no time that picture stood on
    // screen: the clock went on through it and, with a slow decode or a busy machine,
    // passed over the pictures play starts with (the day's last, from the end screen).
    const qint64 waited_at = std::exchange(first_wait_ms, -1);
    qint64 media = 0;
    if (clock.running()) {
        if (waited_at >= 0)
            clock.start(waited_at, clock.rate(), steady_ns());
        media = clock.media_at(steady_ns());
    } else {
        // Without a running clock (paused, or driven by hand) a tick moves one picture.
        const int next = next_after(current);
        if (next < 0) {
            switch_file(direction);
            return;
        }
        media = play_ms.at(next);
    }

    const int target = MediaClock::due_entry(play_ms, frame_key, forward ? current : qMin(current, count - 1),
                                             media, forward, keys_only);
    if (forward) {
        const int next = next_after(current);
        if (next < 0) {
            // The picture on screen stands until this file's last entry has had its time
            // (the group of the last key frame, at high rates), before play goes on in
            // the next file; a file that showed nothing holds nothing.
            const qint64 hold = shown_index >= 0 ? picture_end(count - 1) : -1;
            if (hold > media) {
                schedule_at(hold);
                return;
            }
            switch_file(direction);
            return;
        }
        if (target < 0) {
            schedule_at(play_ms.at(next));
            return;
        }
    } else {
        if (target < 0 || (!keys_only && previous_keyframe(target, ZRSeekTable::keyframe_contains) < 0)) {
            // Nothing left in this file to show, or nothing to decode the target from.
            switch_file(direction);
            return;
        }
        if (target == shown_index) {
            schedule_at(play_ms.at(target) - 1);
            return;
        }
    }

    if (!keys_only && clock.running()) {
        // The next picture of forward play, decoded ahead: the tick only hands it over.
        if (forward && work_covers(WorkKind::Ahead, target)) {
            if (!work->done) {
                tick_waits = true;
                return;
            }
            const std::shared_ptr<Work> done = settle(false);
            if (done->picture.has_pixels()) {
                last_index = target;
                hand_over(done->picture, target, done->keyframe);
            }
            finish_tick(direction, target, keys_only, media);
            return;
        }
        // Backward play entering a group not decoded yet: the worker decodes it while
        // the event loop runs, and the tick comes back once it is kept.
        if (!forward) {
            if (work_covers(WorkKind::Group, target) && !work->done) {
                wait_for_group(media);
                return;
            }
            // A kept picture is shown at once; the job decoding the group before goes on.
            if (show_kept_now(target)) {
                finish_tick(direction, target, keys_only, media);
                return;
            }
            const std::shared_ptr<Work> done = settle();
            const bool tried = done && done->complete && done->kind == WorkKind::Group &&
                               done->first <= target && done->last >= target;
            if (!tried && !kept.contains(target)) {
                const int key = previous_keyframe(target, ZRSeekTable::keyframe_contains);
                const int from = decoded_index >= key && decoded_index < target ? decoded_index + 1 : key;
                if (from < target && start_work(WorkKind::Group, from, target, true)) {
                    wait_for_group(media);
                    return;
                }
            }
        }
    }

    // Forward play needs no picture twice: holding each one makes the decoder take a
    // fresh buffer for every picture, which doubled the cost of a 1080p tick. Steps and
    // backward play keep them.
    keep_decoded = !forward;
    if (keys_only)
        read_frame(false, target, current_stream);
    else
        show_after_decoding(target);
    keep_decoded = true;
    finish_tick(direction, target, keys_only, media);
}

void ZRStreamReadAndControl::wait_for_group(qint64 media)
{
    tick_waits = true;
    if (backward_first_pending)
        first_wait_ms = media;
}

void ZRStreamReadAndControl::finish_tick(Direction direction, int target, bool keys_only, qint64 media)
{
    const bool forward = direction == Direction::Forward;
    backward_first_pending = false;
    passed(target);
    if (!forward && !keys_only)
        arm_decode_ahead();
    read_index = forward ? target + 1 : target;

    if (clock.running() && !keys_only) {
        const qint64 now_media = clock.media_at(steady_ns());
        const qint64 late = forward ? now_media - play_ms.at(target) : play_ms.at(target) - now_media;
        if (late > 200 && !behind_logged)
            engine_log.warn(QLatin1String(rules(direction).word) +
                            QStringLiteral(" :: decoding falls behind the clock by %1 ms").arg(late));
        behind_logged = late > 200;
    }
    if (forward) {
        const int count = int(frames.size());
        const int next = keys_only ? next_keyframe(read_index) : (read_index < count ? read_index : -1);
        schedule_at(next < 0 ? media : play_ms.at(next));
        // The decoder stands at the target: the next picture is decoded while this one
        // is on screen.
        if (next >= 0 && !keys_only && clock.running() && decoded_index == target)
            start_work(WorkKind::Ahead, next, next);
    } else {
        schedule_at(play_ms.at(target) - 1);
    }
}

void ZRStreamReadAndControl::read_and_display_next_frame(bool step)
{
    read_and_display(step, Direction::Forward);
}

void ZRStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    read_and_display(step, Direction::Backward);
}

void ZRStreamReadAndControl::read_and_display(bool step, Direction direction)
{
    if (step && steps_waiting > 0 && step_direction == direction) {
        ++steps_waiting; // taken in turn once the pictures they wait for are decoded
        return;
    }
    if (busy)
        return;
    if (wait_for_seek(step))
        return;
    busy = true;
    const BusyGuard guard{busy};

    if (frames.isEmpty()) {
        engine_log.info(direction == Direction::Forward ? QStringLiteral("next :: no frame")
                                                        : QStringLiteral("prev :: no frame"));
        return;
    }
    if (!step) {
        play_tick(direction);
        return;
    }
    const int before = shown_index;
    if (direction == Direction::Forward)
        step_forward();
    else
        step_backward();
    if (shown_index >= 0 && shown_index != before)
        sound_to_stepped_picture();
}

void ZRStreamReadAndControl::sound_to_stepped_picture()
{
    // What the output still holds was pulled for the picture before the step: played on
    // resume, it would be heard under the stepped picture.
    const qint64 ms = place_ms.value(shown_index, -1);
    if (!audio_player || ms < 0)
        return;
    if (!sound_plays())
        pause_sound(true);
    QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, ms));
}

void ZRStreamReadAndControl::step_forward()
{
    const int t = last_index + 1;
    if (t >= frames.size()) {
        step_over_edge(Direction::Forward, false);
        return;
    }
    const int first_key = next_keyframe(0);
    if (first_key < 0) {
        const QFileInfo f = expected_file(Direction::Forward);
        if (!f.exists() || prefetch_matches(Direction::Forward, f))
            switch_file(Direction::Forward);
        else
            restart_prefetch(Direction::Forward, f);
        return;
    }
    // Never below the first key frame: the search down from the target finds one.
    const int target = qMax(first_key, t);
    // A kept picture is shown at once, without waiting for the job at work.
    if (show_kept_now(target)) {
        passed(target);
        read_index = target + 1;
        arm_decode_ahead();
        return;
    }
    const int key = previous_keyframe(target, ZRSeekTable::keyframe_first_char);
    if (hand_step_to_worker(key, target, Direction::Forward))
        return;
    show_from_keyframe(key, target);
    read_index = target + 1;
    arm_decode_ahead();
}

// A step whose target is not kept waits for the job already decoding it, or has the
// worker decode up to it when the decoder cannot reach it by going on one picture (true:
// the step waits). So does the key frame of a group not decoded: the first picture of a
// group is the costliest to decode and held the event loop for tens of milliseconds at
// 1080p. A target the last job already tried and could not decode is left to the
// caller's own decode.
bool ZRStreamReadAndControl::hand_step_to_worker(int key, int target, Direction direction)
{
    // A step forward that the decoding of the rest of its group has not reached yet
    // goes on from where that job stops: at most the picture it decodes is waited for.
    if (direction == Direction::Forward && work_covers(WorkKind::Group, target) && !work->threaded) {
        settle();
        return false;
    }
    if (work_covers(WorkKind::Group, target) && !work->done) {
        work->wanted = target;
        // Kept just before the job could be told: shown at once.
        if (kept.contains(target) && work->wanted.exchange(-1) == target)
            return false;
        steps_waiting = 1;
        step_direction = direction;
        return true;
    }
    const std::shared_ptr<Work> done = settle();
    const bool tried = done && done->complete && done->kind == WorkKind::Group && done->first <= target &&
                       done->last >= target;
    if (tried || kept.contains(target))
        return false;
    const int from = decoded_index >= key && decoded_index < target ? decoded_index + 1 : key;
    if ((from == target && target != key) ||
        !start_work(WorkKind::Group, from, target, direction == Direction::Backward))
        return false;
    steps_waiting = 1;
    step_direction = direction;
    return true;
}

bool ZRStreamReadAndControl::wait_for_seek(bool step)
{
    if (!work || work->kind != WorkKind::Seek)
        return false;
    // A tick of running play comes back once the seek's picture is shown; anything else
    // takes it in now, in its order.
    if (!step && clock.running()) {
        tick_waits = true;
        return true;
    }
    settle();
    return false;
}

void ZRStreamReadAndControl::show_from_keyframe(int keyframe, int target)
{
    // Every picture between the key frame and the target is decoded to get there, the
    // key frame once, unless the decoder stands between them already or the target was
    // kept; only the target is shown.
    settle();
    int from = keyframe;
    if (kept.contains(target))
        from = target;
    else if (decoded_index >= keyframe && decoded_index < target)
        from = decoded_index + 1;
    for (int j = from; j <= target; ++j)
        read_frame(j != target, j, current_stream);
    passed(target);
}

void ZRStreamReadAndControl::show_position(int index)
{
    emit slidervalue(index, frames.at(index).timestamp());
    emit setTime(place_time(index));
}

QTime ZRStreamReadAndControl::place_time(int index) const
{
    const qint64 place = place_ms.value(index, -1);
    if (place < 0 || place == frame_ms.at(index))
        return time_of(frames.at(index).timestamp());
    // A stray time's place lies on the clock of the nearest entry whose time counts: read
    // on its written time, as every stamp is, whatever the day's offsets.
    const auto counts = [this](int j) { return frame_ms.at(j) >= 0 && place_ms.at(j) == frame_ms.at(j); };
    int on = index - 1;
    while (on >= 0 && !counts(on))
        --on;
    if (on < 0) {
        on = index + 1;
        while (on < frames.size() && !counts(on))
            ++on;
    }
    if (on >= frames.size())
        return time_of(frames.at(index).timestamp());
    return time_of(frames.at(on).timestamp()).addMSecs(int(place - frame_ms.at(on)));
}

int ZRStreamReadAndControl::next_keyframe(int from) const
{
    int i = qMax(0, from);
    while (i < frames.size() && !ZRSeekTable::keyframe_first_char(frames.at(i).keyframe()))
        ++i;
    return i < frames.size() ? i : -1;
}

int ZRStreamReadAndControl::previous_keyframe(int from, bool (*is_keyframe)(const QString&)) const
{
    int i = qMin(from, int(frames.size()) - 1);
    while (i >= 0 && !is_keyframe(frames.at(i).keyframe()))
        --i;
    return i;
}

void ZRStreamReadAndControl::step_backward()
{
    // last_index is the entry count only right after a step entered this file from its
    // end: the step then shows its last entry.
    int d = qMin(last_index, int(frames.size()));
    if (d < 1)
        d = 0;
    read_index = d;
    const int target = d - 1;
    if (d <= 0) {
        step_over_edge(Direction::Backward, false);
        return;
    }
    const int key = previous_keyframe(target, ZRSeekTable::keyframe_first_char);
    if (key < 0) {
        step_over_edge(Direction::Backward, true);
        return;
    }
    // A kept picture is shown at once; the job decoding the group before goes on.
    if (show_kept_now(target)) {
        passed(target);
        read_index = target;
        arm_decode_ahead();
        return;
    }
    if (hand_step_to_worker(key, target, Direction::Backward))
        return;
    show_from_keyframe(key, target);
    read_index = target;
    arm_decode_ahead();
}

void ZRStreamReadAndControl::toggle_pause()
{
    finish_seek();
    if (!timer)
        return;
    if (is_timer_active()) {
        engine_log.info(QStringLiteral("set pause"));
        paused = true;
        timer->stop();
        if (clock.running())
            position_ms = clock.media_at(steady_ns());
        clock.stop();
        pause_sound(true);
    } else {
        engine_log.info(QStringLiteral("unset pause"));
        paused = false;
        start_clock(play_direction);
    }
}

void ZRStreamReadAndControl::pause_read()
{
    finish_seek();
    if (timer)
        timer->stop();
    if (clock.running())
        position_ms = clock.media_at(steady_ns());
    clock.stop();
    paused = true;
    pause_sound(true);
}

void ZRStreamReadAndControl::stand_after_last_picture()
{
    pause_read();
    settle();
    read_index = int(frames.size());
    // The count, as after a step back into this file from its end.
    last_index = int(frames.size());
    shown_index = -1;
    position_ms = picture_end(int(frames.size()) - 1);
}

void ZRStreamReadAndControl::slider_pressed()
{
    engine_log.info(QStringLiteral("slider pressed"));
    toggle_pause();
}

bool ZRStreamReadAndControl::set_read_timestamp(QString timestamp)
{
    engine_log.info(QStringLiteral("set read timestamp :: timestamp ") + timestamp);
    need_keyframe = true;
    const int key = seek_key_near(timestamp, Direction::Forward);
    // Nothing readable at or after the time in this file (a cut file holds only its
    // first part): the caller goes on with the next recording.
    if (key < 0)
        return false;
    seek_to_key(key);
    return true;
}

bool ZRStreamReadAndControl::set_read_timestamp_before(QString timestamp)
{
    engine_log.info(QStringLiteral("set read timestamp before :: timestamp ") + timestamp);
    need_keyframe = true;
    if (seek_keys.isEmpty())
        return false;
    const int key = seek_key_near(timestamp, Direction::Backward);
    seek_to_key(key >= 0 ? key : seek_keys.last());
    return true;
}

qint64 ZRStreamReadAndControl::seek_key_time(const QString& timestamp, Direction direction) const
{
    const int key = seek_key_near(timestamp, direction);
    return key < 0 ? -1 : place_ms.at(key);
}

int ZRStreamReadAndControl::seek_key_near(const QString& timestamp, Direction direction) const
{
    // By the rule of the tables' own stamps, so that a time inside the hour the clocks
    // skip in spring (recorders write such stamps) is a time like any other. A wanted
    // time may carry its milliseconds: a seek of 30 s keeps them.
    const qint64 wanted_ms =
        ZRSeekTable::timestamp_to_ms(timestamp.size() == 14 ? timestamp + QStringLiteral("000") : timestamp);
    if (direction == Direction::Forward) {
        // A wanted time that does not read takes the file's first key frame.
        const auto reach = wanted_ms < 0
                               ? seek_key_reach.cbegin()
                               : std::lower_bound(seek_key_reach.cbegin(), seek_key_reach.cend(), wanted_ms);
        return reach == seek_key_reach.cend() ? -1 : seek_keys.at(int(reach - seek_key_reach.cbegin()));
    }
    // The last in the table's order: where its times go back, the one play reaches last.
    for (auto key = seek_keys.crbegin(); wanted_ms >= 0 && key != seek_keys.crend(); ++key) {
        if (place_ms.at(*key) >= 0 && place_ms.at(*key) <= wanted_ms)
            return *key;
    }
    return -1;
}

void ZRStreamReadAndControl::seek_to_key(int index)
{
    // The sound from the whole second of the key frame's time (a stray one's place).
    const qint64 sound = place_ms.value(index, -1);
    set_index(index);
    if (audio_player && sound >= 0) {
        const qint64 ms = sound - sound % 1000;
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, ms));
    }
}

void ZRStreamReadAndControl::set_index(int index)
{
    finish_seek();
    read_index = index;
    need_keyframe = true;
    engine_log.info(QStringLiteral("set index :: ") + QString::number(index));
    if (index < 0 || index >= frames.size())
        return;
    bool shown = false;
    if (ZRSeekTable::keyframe_contains(frames.at(index).keyframe())) {
        // A key frame not decoded yet is decoded on the worker while the window goes on;
        // the seek ends when its picture is shown.
        if (index != held_index && frames.at(index).stream_id() == current_stream && !kept.contains(index) &&
            start_work(WorkKind::Seek, index, index))
            return;
        shown = read_frame(false, index, current_stream);
    }
    seek_landed(index, shown);
}

void ZRStreamReadAndControl::seek_landed(int index, bool shown)
{
    // The picture shown here is not read again by the next tick: play goes on after it.
    if (shown) {
        read_index = index + 1;
        need_keyframe = false;
    }
    shown_index = index;
    position_ms = play_ms.at(index);
    if (clock.running())
        start_clock(play_direction);
    else
        arm_after_seek();
    emit setTime(place_time(index));
}

void ZRStreamReadAndControl::stop()
{
    engine_log.info(QStringLiteral("stop"));
    settle();
    if (timer)
        timer->stop();
    clock.stop();
    // The sound goes with what was played: a paused player kept another camera's file,
    // which the next change of rate or seek moved and resumed under the new camera's
    // pictures at the same times.
    release_audio_player();
    last_clock_ms = -1;
    seek_files.clear();
    current_stream.clear();
    paused = false;
    // What was played is forgotten with it: a change of rate or a step after a stop
    // showed the pictures and times of the camera or day left behind.
    current_file = QFileInfo();
    take_frames({});
    close_data_file();
    read_index = 0;
    last_index = 0;
    position_ms = -1;
    screen_ms = -1;
}

// ---------------------------------------------------------------------------
// Continuation into the next and previous file, and prefetch
// ---------------------------------------------------------------------------

QFuture<ZRStreamReadAndControl::SeekTableRead>
ZRStreamReadAndControl::start_prefetch_task(const QFileInfo& file, const QString& stream)
{
    QFuture<SeekTableRead> task =
        QtConcurrent::run(&ZRStreamReadAndControl::read_seek_table, file, stream, camera_names);
    // The table's streams are announced from the engine's thread once the read is done.
    // The watcher is the engine's child, so an engine gone by then announces nothing, and
    // its answer always comes through the event loop, even for a task already done.
    auto* watcher = new QFutureWatcher<SeekTableRead>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QFuture<SeekTableRead> done = watcher->future();
        if (done.resultCount() > 0 && done.result().opened)
            emit send_available_videostream(done.result().streams);
    });
    watcher->setFuture(task);
    return task;
}

void ZRStreamReadAndControl::trigger_prefetch(Direction direction, const QString& stream)
{
    const DirectionRules& r = rules(direction);
    const int i = index_of_file(seek_files, current_file);
    const int neighbour = i + r.step;
    if (i < 0 || neighbour < 0 || neighbour >= seek_files.size())
        return;
    Prefetch& p = slot(direction);
    p.file = seek_files.at(neighbour);
    p.stream = stream;
    if (r.logs_trigger) {
        static const ZRLogger trigger_log(QStringLiteral("Triggering prefetch for"), QStringLiteral(": "));
        trigger_log.debug(p.file.fileName());
    }
    p.task = start_prefetch_task(p.file, stream);
}

void ZRStreamReadAndControl::reset_prefetch(Direction direction)
{
    engine_log.info(QLatin1String(rules(direction).reset));
    Prefetch& p = slot(direction);
    p.task.waitForFinished();
    p.task = QFuture<SeekTableRead>();
    p.file = QFileInfo();
}

void ZRStreamReadAndControl::restart_prefetch(Direction direction, const QFileInfo& file)
{
    reset_prefetch(direction);
    slot(direction).file = file;
    trigger_prefetch(direction, current_stream);
}

bool ZRStreamReadAndControl::prefetch_ready_for(Direction direction, const QFileInfo& file) const
{
    const Prefetch& p = slot(direction);
    return p.task.isValid() && p.task.isFinished() && same_file(p.file, file);
}

QFileInfo ZRStreamReadAndControl::expected_file(Direction direction) const
{
    const int i = index_of_file(seek_files, current_file);
    const int neighbour = i + rules(direction).step;
    if (i < 0 || neighbour < 0 || neighbour >= seek_files.size())
        return QFileInfo();
    return seek_files.at(neighbour);
}

bool ZRStreamReadAndControl::prefetch_matches(Direction direction, const QFileInfo& file)
{
    const DirectionRules& r = rules(direction);
    const Prefetch& p = slot(direction);
    if (!p.task.isValid()) {
        write(r.step_log, {"DBG", "prefetch invalid"});
        return false;
    }
    if (!same_file(file, p.file)) {
        r.step_log.warn(QStringLiteral("prefetch target mismatch: expected=") + file.fileName() +
                        QStringLiteral(" got=") + p.file.fileName());
        return false;
    }
    // Made before a change of stream, it holds the other stream's entries of a file that
    // holds two: steps showed nothing, with a stream mismatch for every entry.
    if (p.stream != current_stream) {
        r.step_log.warn(QStringLiteral("prefetch stream mismatch: expected=") + current_stream +
                        QStringLiteral(" got=") + p.stream);
        return false;
    }
    return true;
}

void ZRStreamReadAndControl::end_of_list()
{
    const bool was_playing = is_timer_active();
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    if (clock.running())
        position_ms = clock.media_at(steady_ns());
    clock.stop();
    // The last picture's sound has had its time: the sound's clock stands as at a pause, so
    // that a step or play from here starts it from the picture shown, not a second on. The
    // output plays out what it holds of that sound (the server's buffer, some 60 ms) and
    // is held by the next step.
    if (audio_player)
        audio_player->freeze_sound_clock();
    // Play cannot go on: the views show it paused rather than playing nothing.
    if (was_playing)
        emit play_ended();
}

bool ZRStreamReadAndControl::adopt_file(const QFileInfo& file, const QList<ZRFrame>& entries,
                                        Direction direction)
{
    // A file with nothing readable (empty, or cut inside its first picture as a power
    // loss leaves the last one) leaves everything as it is: play that ends there ends on
    // the last picture it could read, and goes on from it as from any picture.
    const QList<ZRFrame> readable = readable_entries(entries);
    if (readable.isEmpty())
        return false;
    const bool forward = direction == Direction::Forward;
    // Where play leaves the file on screen: going forward once its last entry has had its
    // time, going backward at the time of the picture on screen; a file that showed
    // nothing has no such point.
    const qint64 leave = shown_index < 0 ? -1
                         : forward       ? picture_end(int(frames.size()) - 1)
                                         : play_ms.value(shown_index, -1);
    // The picture on screen stays the file left's until the new one shows one (through a
    // short hole in the recording, a whole second or more at one picture a second).
    const LeftOnScreen left =
        shown_index >= 0 ? LeftOnScreen{current_file, shown_index} : std::move(left_on_screen);
    current_file = file;
    take_frames(readable);
    left_on_screen = left;
    read_index = forward ? 0 : int(frames.size()) - 1;
    // A step in play's direction goes on with the new file's first picture that way, not
    // from the old one's index: forward its first entry, backward its last.
    last_index = forward ? -1 : int(frames.size());
    close_data_file();
    // Play leaves a file once the picture on screen has stood for its interval (at once
    // when the file showed nothing). Across a gap in the recording, or files with nothing
    // to show, the clock skips the time nobody recorded: play goes on with the new file at
    // once instead of waiting through it, at its first picture, or at the end of its last
    // one going backward. Where the new file's first picture is due already (the files
    // follow back to back, or its times start before the clock: a recorder's clock set
    // back a little at the minute's edge), play goes on from that picture too, so that
    // none is passed over. A short hole (within the gap limit) is played through, as
    // inside a file. The tick's lateness is kept while it leaves the first picture its
    // time; a larger one would pass over it.
    const qint64 enter = forward ? play_ms.first() : picture_end(int(frames.size()) - 1);
    if (clock.running() && enter >= 0) {
        const qint64 now = steady_ns();
        const qint64 media = clock.media_at(now);
        const qint64 ahead = forward ? enter - media : media - enter;
        if (ahead > MediaClock::kGapMs || ahead <= 0) {
            const qint64 span = forward ? picture_end(0) - enter : enter - play_ms.last();
            const qint64 late = leave < 0 ? 0 : forward ? media - leave : leave - media;
            const qint64 kept = late >= 0 && late < span ? late : 0;
            clock.start(forward ? enter + kept : enter - kept, clock.rate(), now);
        }
    }
    return true;
}

QList<ZRFrame> ZRStreamReadAndControl::readable_entries(const QList<ZRFrame>& entries)
{
    // The packets of a table lie back to back in its data file: the entries from the
    // first one that does not lie inside the file (a cut file, an impossible size) on
    // are unreadable, and play goes on past them instead of freezing on the last picture.
    if (entries.isEmpty())
        return entries;
    const QString data = entries.first().data_file();
    const qint64 size = QFileInfo(data).size();
    int readable = 0;
    while (readable < entries.size() && ZRSeekTable::packet_fits(entries.at(readable), size))
        ++readable;
    if (readable == entries.size())
        return entries;
    if (!damage_logged.contains(data)) {
        damage_logged.insert(data);
        engine_log.warn(
            QStringLiteral("damaged recording :: %1 :: %2 of %3 entries readable, data file of %4 bytes")
                .arg(data)
                .arg(readable)
                .arg(entries.size())
                .arg(size));
    }
    return entries.mid(0, readable);
}

void ZRStreamReadAndControl::take_frames(const QList<ZRFrame>& entries)
{
    finish_seek();
    frames = readable_entries(entries);
    frame_ms.clear();
    frame_key.clear();
    seek_keys.clear();
    seek_key_reach.clear();
    frame_ms.reserve(frames.size());
    frame_key.reserve(frames.size());
    for (const ZRFrame& entry : std::as_const(frames)) {
        frame_ms.append(ZRSeekTable::timestamp_to_ms(entry.timestamp()));
        frame_key.append(ZRSeekTable::keyframe_first_char(entry.keyframe()));
    }
    const QList<bool> stray = MediaClock::stray_times(frame_ms);
    QList<qint64> counted;
    for (int i = 0; i < frames.size(); ++i)
        if (!stray.at(i))
            counted.append(frame_ms.at(i));
    usual_interval_ms = MediaClock::usual_interval(counted);
    // Where the file has none, one picture at its rate, measured here where none is known
    // yet (the day's first file is read before its rate is set up): a stray entry needs
    // an interval even where its neighbours give none.
    const double rate_known = fps > 0 ? fps : measured_fps(frames);
    const qint64 fallback = usual_interval_ms > 0 ? usual_interval_ms
                            : rate_known > 0      ? qint64(1000.0 / rate_known)
                                                  : -1;
    play_ms = MediaClock::play_times(frame_ms, fallback, stray);
    place_ms = frame_ms;
    qint64 offset = 0; // recorded minus played, of the last entry whose time counts
    bool offset_known = false;
    for (int i = 0; i < frames.size(); ++i) {
        if (frame_ms.at(i) < 0)
            continue;
        if (!stray.at(i)) {
            offset = frame_ms.at(i) - play_ms.at(i);
            offset_known = true;
        } else if (!offset_known) {
            // Strays before every good entry: on the clock of the first good one.
            for (int j = i + 1; j < frames.size(); ++j) {
                if (frame_ms.at(j) >= 0 && !stray.at(j)) {
                    offset = frame_ms.at(j) - play_ms.at(j);
                    break;
                }
            }
            offset_known = true;
        }
        if (stray.at(i))
            place_ms[i] = play_ms.at(i) + offset;
    }
    qint64 reach = std::numeric_limits<qint64>::min();
    for (int i = 0; i < frames.size(); ++i) {
        if (!ZRSeekTable::keyframe_contains(frames.at(i).keyframe()))
            continue;
        reach = qMax(reach, place_ms.at(i));
        seek_keys.append(i);
        seek_key_reach.append(reach);
    }
    settle();
    shown_index = -1;
    held_index = -1;
    decoded_index = -1;
    left_on_screen = LeftOnScreen();
    kept.clear();
}

void ZRStreamReadAndControl::continue_in_adopted_file(Direction direction, bool step)
{
    // The sound of the picture on screen plays out; the new file's sound takes over with
    // its first picture shown.
    sound_follows_next_picture = true;
    reset_prefetch(direction);
    trigger_prefetch(direction, current_stream);
    QMetaObject::invokeMethod(this, rules(direction).tick, Qt::QueuedConnection, Q_ARG(bool, step));
}

QList<ZRFrame> ZRStreamReadAndControl::load_for_current_stream(const QFileInfo& file, Direction direction)
{
    const QLatin1String word(rules(direction).word);
    engine_log.info(QStringLiteral("%1 :: synchronously loading: ").arg(word) + file.fileName());
    QString detected;
    QList<ZRFrame> result = parse_seek_file(file, current_stream, detected);
    if (result.isEmpty() && !detected.isEmpty() && detected != current_stream) {
        engine_log.info(QStringLiteral("%1 :: requested stream '").arg(word) + current_stream +
                        QStringLiteral("' not found, retry with detected '") + detected + u'\'');
        QString again;
        result = parse_seek_file(file, detected, again);
        if (!result.isEmpty()) {
            current_stream = detected;
            // The other direction's prefetch read its neighbour for the stream given up
            // here: a later switch must not take those entries.
            reset_prefetch(other(direction));
        }
    }
    return result;
}

bool ZRStreamReadAndControl::adopt_next_playable(int from, Direction direction)
{
    const DirectionRules& r = rules(direction);
    for (int j = from + r.step; from >= 0 && j >= 0 && j < seek_files.size(); j += r.step) {
        const QFileInfo file = seek_files.at(j);
        const QList<ZRFrame> result = load_for_current_stream(file, direction);
        if (!result.isEmpty() && adopt_file(file, result, direction)) {
            engine_log.info(QLatin1String(r.switched) + file.fileName() + QStringLiteral(" (stream=") +
                            current_stream + u')');
            return true;
        }
    }
    return false;
}

void ZRStreamReadAndControl::switch_file(Direction direction)
{
    finish_seek();
    const DirectionRules& r = rules(direction);
    engine_log.info(QLatin1String(r.checking));
    const Prefetch& p = slot(direction);
    // Only the neighbour in play's direction, read for the stream played: a read-ahead
    // made before a step over a file's edge targets the file beyond the one play comes
    // back to, and taking it skipped a whole recording; one made for the other stream of
    // a file that holds two has none of this stream's entries. Another read-ahead is
    // dropped and the neighbour read below.
    const QFileInfo expected = expected_file(direction);
    if (p.task.isValid() && (!same_file(p.file, expected) || p.stream != current_stream))
        reset_prefetch(direction);
    if (p.task.isValid() && p.task.isFinished()) {
        const QList<ZRFrame> result = p.task.result().entries;
        if (!result.isEmpty() && adopt_file(p.file, result, direction)) {
            engine_log.info(QLatin1String(r.prefetched) + current_file.fileName());
            continue_in_adopted_file(direction, false);
            return;
        }
    }
    const int i = index_of_file(seek_files, current_file);
    if (adopt_next_playable(i, direction)) {
        continue_in_adopted_file(direction, false);
        return;
    }
    const int neighbour = i + r.step;
    write(engine_log, i < 0                                             ? r.outside_list
                      : neighbour >= 0 && neighbour < seek_files.size() ? r.no_usable
                                                                        : r.at_edge);
    end_of_list();
}

void ZRStreamReadAndControl::step_over_edge(Direction direction, bool no_keyframe_before_target)
{
    const DirectionRules& r = rules(direction);
    const QFileInfo f = expected_file(direction);
    if (!f.exists()) {
        r.step_log.info(QLatin1String(no_keyframe_before_target ? r.step_no_file_no_key : r.step_no_file));
        return;
    }
    if (!prefetch_matches(direction, f)) {
        restart_prefetch(direction, f);
        if (!no_keyframe_before_target)
            r.step_log.info(QLatin1String(r.step_restarted) + f.fileName());
        return;
    }
    const Prefetch& p = slot(direction);
    if (!p.task.isFinished() || p.task.result().entries.isEmpty()) {
        write(r.step_log,
              {"DBG", no_keyframe_before_target ? r.step_not_finished_no_key : r.step_not_finished});
        return;
    }
    // The picture on screen may still be the one play left in that file: the step goes
    // on from it there, not from the file's edge.
    const LeftOnScreen left = left_on_screen;
    if (adopt_file(p.file, p.task.result().entries, direction)) {
        if (no_keyframe_before_target)
            r.step_log.info(QLatin1String(r.step_switched_no_key));
        else
            r.step_log.info(QLatin1String(r.step_switched) + current_file.fileName());
    } else if (!adopt_next_playable(index_of_file(seek_files, f), direction)) {
        // Nothing of that file can be read, nor of any after it: as at the day's edge,
        // the picture on screen stays, and steps and play go on from it.
        r.step_log.info(QLatin1String(no_keyframe_before_target ? r.step_no_file_no_key : r.step_no_file));
        return;
    }
    // The step that follows targets the entry after last_index going forward and the
    // one before it going backward: the new file's first picture, or its last one, or
    // the neighbour of the picture on screen.
    if (left.index >= 0 && same_file(left.file, current_file) && left.index < frames.size())
        last_index = left.index;
    else
        last_index = direction == Direction::Forward ? -1 : int(frames.size());
    need_keyframe = false;
    busy = false;
    continue_in_adopted_file(direction, true);
}

bool ZRStreamReadAndControl::continue_read(const QString& path, const QString& stream, bool start,
                                           const QString& direction)
{
    finish_seek();
    engine_log.info(QStringLiteral("continue read :: filename ") + path);
    paused = false;
    const RecordingName::Kind kind = RecordingName::kind_of(path);
    if (kind == RecordingName::Kind::Audio) {
        static const ZRLogger canvas_log(QStringLiteral("Zrplayer Canvas"));
        canvas_log.info(QStringLiteral("continue decoding :: audio only"));
        init_audio_and_start(QFileInfo(RecordingName::seek_table_for(path)));
        return true;
    }
    if (current_stream != stream) {
        engine_log.error(QStringLiteral("continue read :: idstream not match"));
        return false;
    }
    const QFileInfo table =
        kind == RecordingName::Kind::Video ? QFileInfo(RecordingName::seek_table_for(path)) : QFileInfo();
    init_audio_and_start(table);
    const bool in_list = index_of_file(seek_files, table) >= 0;
    engine_log.info((in_list ? QStringLiteral("continue read :: seek ready :: ")
                             : QStringLiteral("continue read :: seek not ready :: ")) +
                    table.filePath());
    current_file = table;
    // A file with nothing to show (an empty table, an empty or unreadable data file) is
    // refused in the day's list as outside it: play must not go on showing another time.
    if (read_seek_file(in_list ? seek_files : QList<QFileInfo>{table}, current_stream).isEmpty()) {
        engine_log.error(QStringLiteral("continue read :: frame list is empty"));
        return false;
    }
    position_ms = -1;
    engine_log.info(QStringLiteral("continue read :: frame List size :: ") + QString::number(frames.size()) +
                    QStringLiteral(" / ") + direction);
    const bool next = direction.contains(QLatin1String("next"));
    read_index = next ? 0 : int(frames.size()) - 1;
    if (start) {
        if (next)
            read_forward();
        else
            read_backward();
    }
    return true;
}
