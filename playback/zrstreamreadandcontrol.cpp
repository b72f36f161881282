#include "zrstreamreadandcontrol.h"

#include "videodecoder.h"
#include "zraudiofileplayer.h"
#include "zrlog.h"
#include "zrseektable.h"

#include <QDateTime>
#include <QDir>
#include <QMetaType>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

Q_DECLARE_OPAQUE_POINTER(AVBufferRef*)
Q_DECLARE_METATYPE(AVBufferRef*)

namespace {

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
    // Queued frame signals carry the buffer reference: the type must be known first.
    static const int buffer_type = qRegisterMetaType<AVBufferRef*>("AVBufferRef*");
    Q_UNUSED(buffer_type);
    next_prefetch = QFuture<QList<ZRFrame>>();
}

ZRStreamReadAndControl::~ZRStreamReadAndControl()
{
    write_log_utf8("[INFO] ZRStream read & control :: destruct");
    next_prefetch.waitForFinished();
    prev_prefetch.waitForFinished();
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    delete decoder;
    decoder = nullptr;
    release_audio_player();
}

QList<ZRFrame> ZRStreamReadAndControl::parse_seek_file(const QFileInfo& file, const QString& wanted,
                                                       QString& first_stream)
{
    QList<ZRFrame> result;
    const ZRSeekTable::Pair pair = ZRSeekTable::pair_for(file.filePath());
    if (!pair.is_recording())
        return result;
    QFile table(pair.seek_table);
    if (!table.open(QIODevice::ReadOnly))
        return result;

    const QString prefix = ZRSeekTable::camera_prefix(QFileInfo(pair.seek_table).fileName());
    const QString camera_name = ZRSeekTable::camera_name(prefix, camera_names);
    const bool audio = pair.kind == QLatin1String("audio");
    const QString video_word = QStringLiteral("video");
    const QString audio_word = QStringLiteral("audio");

    const QByteArray content = table.readAll();
    QStringList streams;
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
        if (!stream.isEmpty() && !streams.contains(stream))
            streams.append(stream);
        entry.set_offset(running_offset);
        // A line that names no size (too few tokens) adds nothing, so later offsets
        // stay the sum of the sizes the lines do give.
        running_offset += ZRSeekTable::offset_step(size);
        if (stream.contains(wanted))
            result.append(entry);
    }

    if (!streams.isEmpty() && !streams.contains(wanted))
        first_stream = QString(streams.first()).remove(video_word).remove(audio_word);
    emit send_available_videostream(streams);
    return result;
}

ZRFrame ZRStreamReadAndControl::read_first_seek_entry(const QString& path, const QString& wanted)
{
    ZRSeekTable::FirstEntryScan scan(path);
    QFile table(scan.table());
    if (!table.open(QIODevice::ReadOnly)) {
        write_log(QStringLiteral(
                      "[ERROR] ZRStream read & control ::  seek reader first frame :: Error Opening Seek "
                      "File ") +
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

void log_info(const QString& text)
{
    write_log(QStringLiteral("[INFO] ZRStream read & control :: ") + text);
}

qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Clears the engine's busy flag however a read step ends.
struct BusyGuard
{
    bool& flag;
    ~BusyGuard() { flag = false; }
};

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
    // The player must not outlive the engine: a deletion queued on the engine's context
    // would die with the engine and leave the player and its thread running. Its
    // destructor stops it on its own thread, waits for the thread and deletes it.
    delete player;
}

bool ZRStreamReadAndControl::init_displayer_for_stream(const QFileInfo& seek_table, const QString& stream,
                                                       const QList<QFileInfo>& day_files)
{
    log_info(QStringLiteral(" init displayer for stream ") + stream + QStringLiteral(" with ") +
             seek_table.fileName());
    next_prefetch.waitForFinished();
    prev_prefetch.waitForFinished();
    seek_files.clear();
    for (const QFileInfo& file : day_files) {
        if (file.fileName().endsWith(QLatin1String(".zrvideo")))
            seek_files.append(QFileInfo(ZRSeekTable::pair_for(file.absoluteFilePath()).seek_table));
    }
    current_file = QFileInfo(seek_table.filePath());
    close_data_file();
    if (!seek_table.fileName().contains(QLatin1String(".zraudio"))) {
        init_audio_and_start(seek_table);
        return init_stream(stream);
    }
    init_audio_and_start(QFileInfo(ZRSeekTable::pair_for(seek_table.filePath()).seek_table));
    return true;
}

bool ZRStreamReadAndControl::init_stream(const QString& stream)
{
    log_info(QStringLiteral(" init displayer for stream ") + stream);
    current_stream = stream;
    read_index = 0;
    if (read_seek_file(seek_files, stream).isEmpty()) {
        write_log_utf8(
            "[ERROR] ZRStream read & control ::  init displayer for stream :: failed to read SEEK file");
        return false;
    }
    decoder_open = init_decoder_for_codec(frames.first().codec());
    if (!decoder_open) {
        write_log_utf8(
            "[ERROR] ZRStream read & control ::  init displayer for stream :: failed to init decoder");
        return false;
    }
    for (; read_index < frames.size(); ++read_index) {
        if (!ZRSeekTable::keyframe_contains(frames.at(read_index).keyframe()))
            continue;
        if (read_frame(true, read_index, current_stream)) {
            read_index = 0;
            return true;
        }
    }
    write_log_utf8(
        "[ERROR] ZRStream read & control ::  init displayer for stream :: failed to read first frame");
    return false;
}

QList<ZRFrame> ZRStreamReadAndControl::read_seek_file(const QList<QFileInfo>& files, const QString& stream_in)
{
    QString stream = stream_in;
    frames.clear();
    seek_files = files;
    if (next_prefetch.isValid() && next_prefetch.isRunning() && same_file(next_prefetch_file, current_file) &&
        next_prefetch_stream == stream) {
        next_prefetch.waitForFinished();
        const QList<ZRFrame> result = next_prefetch.result();
        for (const ZRFrame& entry : result)
            if (entry.selected() == 1 && entry.stream_id().contains(stream))
                frames.append(entry);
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
        log_info(QStringLiteral("ID STREAM NOT FOUND, set to ") + stream);
    }
    for (const ZRFrame& entry : result)
        if (entry.selected() == 1 && entry.stream_id().contains(stream))
            frames.append(entry);
    reset_forward_prefetch();
    triggerPrefetch(stream);
    if (!frames.isEmpty()) {
        setup_fps(get_fps());
    } else {
        write_log_utf8("[ERROR] ZRStream read & control :: Read Seek File :: no frame found");
        emit error(-10);
    }
    return frames;
}

double ZRStreamReadAndControl::get_fps()
{
    if (frames.isEmpty()) {
        write_log(QStringLiteral("[WARN] ZRStream read & control :: get FPS :: aucune frame, repli sur ") +
                  QStringLiteral("25") + QStringLiteral(" fps"));
        return 25.0;
    }
    // The whole second of a time stamp: the text without its milliseconds.
    auto second_of = [](const QString& ts) { return ts.left(qMax(0, int(ts.size()) - 3)); };
    QString counted = second_of(frames.first().timestamp());
    QString previous = counted;
    int changes = 0;
    for (const ZRFrame& entry : frames) {
        const QString second = second_of(entry.timestamp());
        if (counted != previous) {
            ++changes;
            counted = previous;
        }
        previous = second;
    }
    if (changes > 0) {
        const double value = double(frames.size()) / double(changes);
        log_info(QStringLiteral(" get FPS :: ") + QString::number(value, 'f', 2));
        return value;
    }
    write_log(QStringLiteral("[WARN] ZRStream read & control :: get FPS :: durée < 1 s (") +
              QString::number(frames.size()) + QStringLiteral(" frames), repli sur ") + QStringLiteral("25") +
              QStringLiteral(" fps"));
    return 25.0;
}

void ZRStreamReadAndControl::setup_fps(double value)
{
    fps = value;
    effective_fps = rate * value;
}

bool ZRStreamReadAndControl::init_decoder_for_codec(const QString& codec)
{
    log_info(QStringLiteral("init decoder for codec ") + codec);
    delete decoder;
    decoder = new VideoDecoder;
    apply_scaler_settings();
    if (codec.isEmpty())
        return false;
    if (decoder->open_codec(codec.toUtf8()))
        return true;
    return decoder->open_codec(codec.toUtf8());
}

void ZRStreamReadAndControl::apply_scaler_settings()
{
    if (!decoder)
        return;
    if (box_width > 0 && box_height > 0) {
        decoder->set_scaler_flags(4);
        decoder->set_scaler_target(box_width, box_height, keep_aspect);
    } else {
        decoder->set_scaler_flags(1024);
        decoder->set_scaler_target(0, 0, keep_aspect);
    }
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
    log_info(QStringLiteral("display size :: ") + QString::number(box_w) + u'x' + QString::number(box_h));
    apply_scaler_settings();
}

bool ZRStreamReadAndControl::init_audio_and_start(const QFileInfo& seek_table)
{
    log_info(QStringLiteral("init audio & start :: ") + seek_table.fileName());
    const QString table = seek_table.filePath();
    if (!table.endsWith(QLatin1String(".zrseek")) && !table.endsWith(QLatin1String(".zraudioseek")))
        return false;
    const QString path = ZRSeekTable::audio_data_for(table);
    if (!QFileInfo::exists(path)) {
        if (audio_player)
            QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
        return false;
    }
    if (!audio_player) {
        audio_player = new ZRAudioFilePlayer(path);
        connect(this, &ZRStreamReadAndControl::video_clock_ms, audio_player,
                &ZRAudioFilePlayer::set_video_clock_ms, Qt::DirectConnection);
        audio_player->start();
        return true;
    }
    log_info(QStringLiteral("init audio & start :: set new audio file :: ") + path);
    QMetaObject::invokeMethod(audio_player, "change_zraudio_file", Qt::QueuedConnection,
                              Q_ARG(QString, path));
    if (last_clock_ms > 0)
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, last_clock_ms));
    QMetaObject::invokeMethod(audio_player, "resume", Qt::QueuedConnection);
    return true;
}

void ZRStreamReadAndControl::follow_audio_to_current_file()
{
    // After a switch of file the sound must come from the new file's audio; the old
    // file has nothing for the new times. Sound plays only while playing at rate 1.
    const QString path = ZRSeekTable::audio_data_for(current_file.filePath());
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (audio_player)
            QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
        return;
    }
    const bool playing = rate == 1 && timer && timer->isActive();
    if (!audio_player) {
        audio_player = new ZRAudioFilePlayer(path);
        connect(this, &ZRStreamReadAndControl::video_clock_ms, audio_player,
                &ZRAudioFilePlayer::set_video_clock_ms, Qt::DirectConnection);
        audio_player->start();
    } else {
        QMetaObject::invokeMethod(audio_player, "change_zraudio_file", Qt::QueuedConnection,
                                  Q_ARG(QString, path));
    }
    if (last_clock_ms > 0)
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, last_clock_ms));
    QMetaObject::invokeMethod(audio_player, playing ? "resume" : "pause", Qt::QueuedConnection);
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
    write_log(QStringLiteral("[WARN] read frame :: cannot open data file ") + path);
    data_device_path.clear();
    return false;
}

bool ZRStreamReadAndControl::read_frame(bool probe, int index, const QString& stream)
{
    if (index < 0) {
        write_log_utf8("[WARN] read frame :: invalid index");
        return false;
    }
    if (frames.isEmpty()) {
        write_log_utf8("[WARN] read frame :: framelist empty");
        return false;
    }
    if (index >= frames.size()) {
        write_log_utf8("[WARN] read frame :: index out of bounds");
        return false;
    }
    const ZRFrame& entry = frames.at(index);
    if (entry.stream_id() != stream) {
        write_log(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=") + stream +
                  QStringLiteral(" got=") + entry.stream_id());
        return false;
    }
    if (!open_data_file(entry.data_file()))
        return false;
    last_index = index;
    if (!data_device.seek(entry.offset())) {
        write_log_utf8("[WARN] read frame :: seek failed");
        return false;
    }
    // The size comes from the table, which is outside input: never allocate more than
    // the data file can still give.
    const qint64 wanted = entry.size();
    const qint64 available = data_device.size() - entry.offset();
    if (!ZRSeekTable::packet_fits(entry, data_device.size())) {
        write_log(QStringLiteral("[WARN] read frame :: short read ") +
                  QString::number(qMax<qint64>(0, available)) + QStringLiteral(" / ") +
                  QString::number(wanted));
        return false;
    }
    const QByteArray bytes = data_device.read(wanted);
    if (bytes.size() < wanted) {
        write_log(QStringLiteral("[WARN] read frame :: short read ") + QString::number(bytes.size()) +
                  QStringLiteral(" / ") + QString::number(wanted));
        return false;
    }
    if (!decoder || QString::fromUtf8(decoder->codec_name()) != entry.codec()) {
        write_log(QStringLiteral("[INFO] read frame :: decoder change/open to ") + entry.codec());
        delete decoder;
        decoder = nullptr;
        decoder_open = init_decoder_for_codec(entry.codec());
    }
    if (!decoder_open) {
        write_log_utf8("[WARN] read frame :: decoder not open");
        return false;
    }
    AVFrame* picture =
        decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), true);
    if (!picture)
        return !probe;
    if (probe)
        return true;
    AVBufferRef* held = picture->buf[0] ? av_buffer_ref(picture->buf[0]) : nullptr;
    emit set_display_frame(picture->data[0], picture->linesize[0], picture->width, picture->height,
                           display_time(entry.timestamp()), QString(), false, index, effective_fps,
                           decoder->is_keyframe(), held);
    emit release_display_buf(held);
    const qint64 t = ZRSeekTable::timestamp_to_ms(entry.timestamp());
    if (t >= 0 && (last_clock_ms < 0 || qAbs(t - last_clock_ms) >= 100)) {
        last_clock_ms = t;
        emit video_clock_ms(t);
    }
    return true;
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
    return timer && timer->isActive();
}

int ZRStreamReadAndControl::timer_interval() const
{
    return timer ? timer->interval() : -1;
}

void ZRStreamReadAndControl::start_timer(bool forward)
{
    paused = false;
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    timer = new QTimer(this);
    // Whole-millisecond intervals: a precise timer keeps the pace of play close to them.
    timer->setTimerType(Qt::PreciseTimer);
    if (forward)
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_next_frame(false); });
    else
        connect(timer, &QTimer::timeout, this, [this] { read_and_display_previous_frame(false); });
    const int r = qAbs(rate);
    int d = 0;
    if (r > 1) {
        d = 2 * r;
    } else {
        d = int(fps - 1.0);
        if (d < 1)
            d = 1;
    }
    const int interval = qMax(1, 1000 / d);
    if (forward) {
        log_info((r > 1 ? QStringLiteral("read forward (keyframes) :: ")
                        : QStringLiteral("read forward (all frames) :: ")) +
                 QString::number(d) + QStringLiteral(" fps"));
        timer->start(interval);
    } else {
        backward_interval_ms = interval;
        log_info(QStringLiteral("read backward :: interval ") + QString::number(interval) +
                 QStringLiteral(" ms"));
        timer->start(backward_interval_ms);
        reset_backward_prefetch();
        triggerPrefetchPrev(current_stream);
    }
}

void ZRStreamReadAndControl::read_forward()
{
    start_timer(true);
}

void ZRStreamReadAndControl::read_backward()
{
    start_timer(false);
}

void ZRStreamReadAndControl::change_rate(double x)
{
    log_info(QStringLiteral(" change rate :: ") + QString::number(x, 'g', 6));
    if ((rate > 0 && x < 0) || (rate < 0 && x > 0)) {
        reset_forward_prefetch();
        reset_backward_prefetch();
    }
    rate = int(x);
    need_keyframe = true;
    if (audio_player) {
        if (x == 1.0) {
            if (last_clock_ms > 0)
                QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection,
                                          Q_ARG(qint64, last_clock_ms));
            QMetaObject::invokeMethod(audio_player, "resume", Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
        }
    }
    effective_fps = x * fps;
    if (timer)
        timer->stop();
    if (frames.isEmpty()) {
        write_log_utf8("[INFO] ZRStream read & control ::  change rate  :: no frame");
        return;
    }
    if (effective_fps > 0) {
        read_forward();
    } else {
        effective_fps = x == -1.0 ? -5.0 : x * fps;
        read_backward();
    }
}

void ZRStreamReadAndControl::read_and_display_next_frame(bool step)
{
    if (busy)
        return;
    busy = true;
    const BusyGuard guard{busy};

    if (frames.isEmpty()) {
        write_log_utf8("[INFO] ZRStream read & control :: next :: no frame");
        return;
    }
    if (step) {
        const int t = last_index + 1;
        if (t >= frames.size()) {
            step_over_end();
            return;
        }
        const int first_key = next_keyframe(0);
        if (first_key < 0) {
            const QFileInfo f = expected_next_file();
            if (!f.exists() || next_prefetch_matches(f)) {
                switch_to_next_file();
            } else {
                reset_forward_prefetch();
                next_prefetch_file = f;
                triggerPrefetch(current_stream);
            }
            return;
        }
        // Never below the first key frame: the search down from the target finds one.
        const int target = qMax(first_key, t);
        show_from_keyframe(previous_keyframe(target, ZRSeekTable::keyframe_first_char), target);
        read_index = target + 1;
        return;
    }

    if (read_index >= frames.size()) {
        switch_to_next_file();
        return;
    }
    if (qAbs(rate) > 1) {
        const int i = next_keyframe(read_index);
        if (i < 0) {
            switch_to_next_file();
            return;
        }
        read_frame(false, i, current_stream);
        show_position(i);
        read_index = i + 1;
        return;
    }
    const ZRFrame entry = frames.at(read_index);
    if (need_keyframe) {
        if (ZRSeekTable::keyframe_contains(entry.keyframe())) {
            read_frame(false, read_index, current_stream);
            need_keyframe = rate != 1;
        }
    } else {
        read_frame(false, read_index, current_stream);
    }
    show_position(read_index);
    ++read_index;
}

void ZRStreamReadAndControl::show_from_keyframe(int keyframe, int target)
{
    // Every picture between the key frame and the target is decoded to get there; only
    // the target is shown.
    read_frame(true, keyframe, current_stream);
    for (int j = keyframe; j <= target; ++j)
        read_frame(j != target, j, current_stream);
    show_position(target);
}

void ZRStreamReadAndControl::show_position(int index)
{
    const QString timestamp = frames.at(index).timestamp();
    emit slidervalue(index, timestamp);
    emit setTime(time_of(timestamp));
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

void ZRStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    if (busy)
        return;
    busy = true;
    const BusyGuard guard{busy};

    if (frames.isEmpty()) {
        write_log_utf8("[INFO] ZRStream read & control :: prev :: no frame");
        return;
    }
    if (step) {
        int d = qMin(last_index, int(frames.size()) - 1);
        if (d < 1)
            d = 0;
        read_index = d;
        const int target = d - 1;
        if (d <= 0) {
            step_over_beginning(false);
            return;
        }
        const int key = previous_keyframe(target, ZRSeekTable::keyframe_first_char);
        if (key < 0) {
            step_over_beginning(true);
            return;
        }
        show_from_keyframe(key, target);
        read_index = target;
        return;
    }

    if (qAbs(rate) > 1) {
        const int n = previous_keyframe(read_index - 1, ZRSeekTable::keyframe_first_char);
        if (n < 0) {
            switch_to_previous_file();
            return;
        }
        if (read_frame(false, n, current_stream)) {
            show_position(n);
            read_index = n;
        }
        return;
    }

    const qint64 now = steady_ns();
    qint64 k = qint64(double(now - last_backward_tick) / 1000000.0 / double(backward_interval_ms));
    k = qBound(qint64(0), k, qint64(5));
    last_backward_tick = steady_ns();
    if (read_index <= 0) {
        switch_to_previous_file();
        return;
    }
    // Forward play leaves the position one past the last entry; a tick that comes before
    // its interval is up (k == 0) would otherwise read past the end of the table.
    const int g = qMin(read_index, int(frames.size()) - 1) - int(k);
    if (g < 0) {
        switch_to_previous_file();
        return;
    }
    // Slow backward play accepts any flag holding a key mark, as forward play does.
    const int f = previous_keyframe(g, ZRSeekTable::keyframe_contains);
    if (f < 0) {
        switch_to_previous_file();
        return;
    }
    show_from_keyframe(f, g);
    read_index = g;
}

void ZRStreamReadAndControl::toggle_pause()
{
    if (!timer)
        return;
    if (timer->isActive()) {
        write_log_utf8("[INFO] ZRStream read & control :: set pause");
        paused = true;
        timer->stop();
        if (audio_player)
            QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
    } else {
        write_log_utf8("[INFO] ZRStream read & control :: unset pause");
        paused = false;
        timer->start();
        if (audio_player)
            QMetaObject::invokeMethod(audio_player, "resume", Qt::QueuedConnection);
    }
}

void ZRStreamReadAndControl::pause_read()
{
    if (timer)
        timer->stop();
    paused = true;
    if (audio_player)
        QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
}

void ZRStreamReadAndControl::slider_pressed()
{
    write_log_utf8("[INFO] ZRStream read & control :: slider pressed");
    toggle_pause();
}

void ZRStreamReadAndControl::set_read_timestamp(QString timestamp)
{
    log_info(QStringLiteral("set read timestamp :: timestamp ") + timestamp);
    need_keyframe = true;
    const QDateTime wanted = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmss"));
    const qint64 wanted_ms = wanted.isValid() ? wanted.toMSecsSinceEpoch() : -1;
    int found = -1;
    for (int i = 0; i < frames.size(); ++i) {
        const ZRFrame& entry = frames.at(i);
        const qint64 t = ZRSeekTable::timestamp_to_ms(entry.timestamp());
        const qint64 distance = wanted_ms < 0 ? 0 : (t < 0 ? -1 : t - wanted_ms);
        if (distance >= 0 && ZRSeekTable::keyframe_contains(entry.keyframe())) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return;
    const QString second = frames.at(found).timestamp().left(14);
    set_index(found);
    if (audio_player) {
        const qint64 ms = ZRSeekTable::timestamp_to_ms(second + QStringLiteral("000"));
        QMetaObject::invokeMethod(audio_player, "seek", Qt::QueuedConnection, Q_ARG(qint64, ms));
    }
}

void ZRStreamReadAndControl::set_index(int index)
{
    read_index = index;
    need_keyframe = true;
    log_info(QStringLiteral("set index :: ") + QString::number(index));
    if (index < 0 || index >= frames.size())
        return;
    const QString ts = frames.at(index).timestamp();
    if (ZRSeekTable::keyframe_contains(frames.at(index).keyframe()))
        read_frame(false, index, current_stream);
    emit setTime(time_of(ts));
}

void ZRStreamReadAndControl::stop()
{
    write_log_utf8("[INFO] ZRStream read & control :: stop");
    if (timer)
        timer->stop();
    if (audio_player)
        QMetaObject::invokeMethod(audio_player, "pause", Qt::QueuedConnection);
    seek_files.clear();
    current_stream.clear();
    paused = false;
}

// ---------------------------------------------------------------------------
// Continuation into the next and previous file, and prefetch
// ---------------------------------------------------------------------------

QFuture<QList<ZRFrame>> ZRStreamReadAndControl::start_prefetch_task(const QFileInfo& file,
                                                                    const QString& stream)
{
    return QtConcurrent::run([this, file, stream] {
        QString first_stream;
        return parse_seek_file(file, stream, first_stream);
    });
}

void ZRStreamReadAndControl::triggerPrefetch(const QString& stream)
{
    const int i = index_of_file(seek_files, current_file);
    if (i < 0 || i + 1 >= seek_files.size())
        return;
    next_prefetch_file = seek_files.at(i + 1);
    next_prefetch_stream = stream;
    write_log(QStringLiteral("[DEBUG] Triggering prefetch for: ") + next_prefetch_file.fileName());
    next_prefetch = start_prefetch_task(next_prefetch_file, stream);
}

void ZRStreamReadAndControl::triggerPrefetchPrev(const QString& stream)
{
    const int i = index_of_file(seek_files, current_file);
    if (i <= 0)
        return;
    prev_prefetch_file = seek_files.at(i - 1);
    prev_prefetch_stream = stream;
    prev_prefetch = start_prefetch_task(prev_prefetch_file, stream);
}

void ZRStreamReadAndControl::reset_forward_prefetch()
{
    write_log_utf8("[INFO] ZRStream read & control :: reset Forward Prefetch");
    next_prefetch.waitForFinished();
    next_prefetch = QFuture<QList<ZRFrame>>();
    next_prefetch_file = QFileInfo();
}

void ZRStreamReadAndControl::reset_backward_prefetch()
{
    write_log_utf8("[INFO] ZRStream read & control :: reset backward Prefetch");
    prev_prefetch.waitForFinished();
    prev_prefetch = QFuture<QList<ZRFrame>>();
    prev_prefetch_file = QFileInfo();
}

bool ZRStreamReadAndControl::next_prefetch_ready_for(const QFileInfo& file) const
{
    return next_prefetch.isValid() && next_prefetch.isFinished() && same_file(next_prefetch_file, file);
}

namespace {

bool prefetch_matches(const QFuture<QList<ZRFrame>>& prefetch, const QFileInfo& prefetched,
                      const QFileInfo& file, const char* step)
{
    const QLatin1String word(step);
    if (!prefetch.isValid()) {
        write_log(QStringLiteral("[DBG] %1 step :: prefetch invalid").arg(word));
        return false;
    }
    if (same_file(file, prefetched))
        return true;
    write_log(QStringLiteral("[WARN] %1 step :: prefetch target mismatch: expected=").arg(word) +
              file.fileName() + QStringLiteral(" got=") + prefetched.fileName());
    return false;
}

} // namespace

QFileInfo ZRStreamReadAndControl::expected_next_file() const
{
    const int i = index_of_file(seek_files, current_file);
    if (i < 0 || i + 1 >= seek_files.size())
        return QFileInfo();
    return seek_files.at(i + 1);
}

QFileInfo ZRStreamReadAndControl::expected_previous_file() const
{
    const int i = index_of_file(seek_files, current_file);
    if (i <= 0)
        return QFileInfo();
    return seek_files.at(i - 1);
}

bool ZRStreamReadAndControl::next_prefetch_matches(const QFileInfo& file)
{
    return prefetch_matches(next_prefetch, next_prefetch_file, file, "next");
}

bool ZRStreamReadAndControl::previous_prefetch_matches(const QFileInfo& file)
{
    return prefetch_matches(prev_prefetch, prev_prefetch_file, file, "prev");
}

void ZRStreamReadAndControl::end_of_list()
{
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
}

void ZRStreamReadAndControl::adopt_file(const QFileInfo& file, const QList<ZRFrame>& entries, bool forward)
{
    current_file = file;
    frames = entries;
    read_index = forward ? 0 : int(frames.size()) - 1;
    close_data_file();
}

void ZRStreamReadAndControl::continue_in_adopted_file(bool forward, bool step)
{
    follow_audio_to_current_file();
    if (forward) {
        reset_forward_prefetch();
        triggerPrefetch(current_stream);
    } else {
        reset_backward_prefetch();
        triggerPrefetchPrev(current_stream);
    }
    QMetaObject::invokeMethod(this,
                              forward ? "read_and_display_next_frame" : "read_and_display_previous_frame",
                              Qt::QueuedConnection, Q_ARG(bool, step));
}

QList<ZRFrame> ZRStreamReadAndControl::load_for_current_stream(const QFileInfo& file, const char* direction)
{
    const QLatin1String word(direction);
    log_info(QStringLiteral("%1 :: synchronously loading: ").arg(word) + file.fileName());
    QString detected;
    QList<ZRFrame> result = parse_seek_file(file, current_stream, detected);
    if (result.isEmpty() && !detected.isEmpty() && detected != current_stream) {
        log_info(QStringLiteral("%1 :: requested stream '").arg(word) + current_stream +
                 QStringLiteral("' not found, retry with detected '") + detected + u'\'');
        QString again;
        result = parse_seek_file(file, detected, again);
        if (!result.isEmpty())
            current_stream = detected;
    }
    return result;
}

void ZRStreamReadAndControl::switch_to_next_file()
{
    log_info(QStringLiteral("next :: end reached, checking next prefetch..."));
    if (next_prefetch.isValid() && next_prefetch.isFinished() &&
        !same_file(next_prefetch_file, current_file)) {
        const QList<ZRFrame> result = next_prefetch.result();
        if (!result.isEmpty()) {
            adopt_file(next_prefetch_file, result, true);
            log_info(QStringLiteral("next :: switching to next file (prefetched): ") +
                     current_file.fileName());
            continue_in_adopted_file(true, false);
            return;
        }
    }
    QString message;
    const int i = index_of_file(seek_files, current_file);
    if (i < 0) {
        message = QStringLiteral("[WARN] ZRStream read & control :: next :: current file not found in list");
    } else {
        message = QStringLiteral("[INFO] ZRStream read & control :: next :: end of list reached");
        for (int j = i + 1; j < seek_files.size(); ++j) {
            const QFileInfo file = seek_files.at(j);
            const QList<ZRFrame> result = load_for_current_stream(file, "next");
            if (!result.isEmpty()) {
                adopt_file(file, result, true);
                log_info(QStringLiteral("next :: switched to next file (sync): ") + file.fileName() +
                         QStringLiteral(" (stream=") + current_stream + u')');
                continue_in_adopted_file(true, false);
                return;
            }
            message = QStringLiteral(
                "[WARN] ZRStream read & control :: next :: no usable next file found (sync fallback failed)");
        }
    }
    write_log(message);
    end_of_list();
}

void ZRStreamReadAndControl::switch_to_previous_file()
{
    log_info(QStringLiteral("prev :: begin reached, checking prev prefetch..."));
    if (prev_prefetch.isValid() && prev_prefetch.isFinished() &&
        !same_file(prev_prefetch_file, current_file)) {
        const QList<ZRFrame> result = prev_prefetch.result();
        if (!result.isEmpty()) {
            adopt_file(prev_prefetch_file, result, false);
            log_info(QStringLiteral("prev :: switching to previous file (prefetched): ") +
                     current_file.fileName());
            continue_in_adopted_file(false, false);
            return;
        }
    }
    QString message;
    const int i = index_of_file(seek_files, current_file);
    if (i <= 0) {
        message = QStringLiteral(
            "[INFO] ZRStream read & control :: prev :: no previous file available (start of list reached)");
    } else {
        message = QStringLiteral("[INFO] ZRStream read & control :: prev :: end of list reached");
        for (int j = i - 1; j >= 0; --j) {
            const QFileInfo file = seek_files.at(j);
            const QString stream_before = current_stream;
            const QList<ZRFrame> result = load_for_current_stream(file, "prev");
            if (current_stream != stream_before)
                next_prefetch_file = QFileInfo(); // prefetched for the other stream
            if (!result.isEmpty()) {
                adopt_file(file, result, false);
                log_info(QStringLiteral("prev :: switched to previous file (sync): ") + file.fileName() +
                         QStringLiteral(" (stream=") + current_stream + u')');
                continue_in_adopted_file(false, false);
                return;
            }
            message = QStringLiteral("[WARN] ZRStream read & control :: prev :: no usable previous file "
                                     "found (sync fallback failed)");
        }
    }
    write_log(message);
    end_of_list();
}

void ZRStreamReadAndControl::step_over_end()
{
    const QFileInfo f = expected_next_file();
    if (!f.exists()) {
        write_log_utf8("[INFO] next step :: end of list reached");
        return;
    }
    if (!next_prefetch_matches(f)) {
        reset_forward_prefetch();
        next_prefetch_file = f;
        triggerPrefetch(current_stream);
        write_log(QStringLiteral("[INFO] next step :: prefetch restarted for expected next: ") +
                  f.fileName());
        return;
    }
    if (next_prefetch.isFinished() && !next_prefetch.result().isEmpty()) {
        adopt_file(next_prefetch_file, next_prefetch.result(), true);
        last_index = -1;
        need_keyframe = false;
        write_log(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") +
                  current_file.fileName());
        busy = false;
        continue_in_adopted_file(true, true);
        return;
    }
    write_log_utf8("[DBG] next step :: prefetch consistent but not finished yet");
}

void ZRStreamReadAndControl::step_over_beginning(bool no_keyframe_before_target)
{
    const QFileInfo f = expected_previous_file();
    if (!f.exists()) {
        write_log_utf8(no_keyframe_before_target
                           ? "[INFO] prev step :: no previous file (no KF before target)"
                           : "[INFO] prev step :: start of list reached");
        return;
    }
    if (!previous_prefetch_matches(f)) {
        reset_backward_prefetch();
        prev_prefetch_file = f;
        triggerPrefetchPrev(current_stream);
        if (!no_keyframe_before_target)
            write_log(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") +
                      f.fileName());
        return;
    }
    if (prev_prefetch.isFinished() && !prev_prefetch.result().isEmpty()) {
        adopt_file(prev_prefetch_file, prev_prefetch.result(), false);
        if (no_keyframe_before_target)
            write_log_utf8("[INFO] prev step :: switched to previous (prefetched, no KF before target)");
        else
            write_log(QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ") +
                      current_file.fileName());
        last_index = int(frames.size()) - 1;
        need_keyframe = false;
        busy = false;
        continue_in_adopted_file(false, true);
        return;
    }
    write_log_utf8(no_keyframe_before_target
                       ? "[DBG] prev step :: prefetch consistent but not finished (no KF before target)"
                       : "[DBG] prev step :: prefetch consistent but not finished yet");
}

bool ZRStreamReadAndControl::continue_read(const QString& path, const QString& stream, bool start,
                                           const QString& direction)
{
    log_info(QStringLiteral("continue read :: filename ") + path);
    paused = false;
    if (path.endsWith(QLatin1String(".zraudio"))) {
        write_log_utf8("[INFO] Zrplayer Canvas :: continue decoding :: audio only");
        init_audio_and_start(QFileInfo(ZRSeekTable::pair_for(path).seek_table));
        return true;
    }
    if (current_stream != stream) {
        write_log_utf8("[ERROR] ZRStream read & control :: continue read :: idstream not match");
        return false;
    }
    const QFileInfo table = path.endsWith(QLatin1String(".zrvideo"))
                                ? QFileInfo(ZRSeekTable::pair_for(path).seek_table)
                                : QFileInfo();
    init_audio_and_start(table);
    if (index_of_file(seek_files, table) >= 0) {
        log_info(QStringLiteral("continue read :: seek ready :: ") + table.filePath());
        current_file = table;
        read_seek_file(seek_files, current_stream);
    } else {
        log_info(QStringLiteral("continue read :: seek not ready :: ") + table.filePath());
        current_file = table;
        if (read_seek_file({table}, current_stream).isEmpty()) {
            write_log_utf8("[ERROR] ZRStream read & control :: continue read :: frame list is empty");
            return false;
        }
    }
    log_info(QStringLiteral("continue read :: frame List size :: ") + QString::number(frames.size()) +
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
