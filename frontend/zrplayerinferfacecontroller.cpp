#include "zrplayerinferfacecontroller.h"

#include "alarmviewer.h"
#include "canvas.h"
#include "exportcontroller.h"
#include "integritycheck.h"
#include "integritydialog.h"
#include "recordingname.h"
#include "zrdaylists.h"
#include "zrindexcontroller.h"
#include "zrlogger.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"
#include "zruserprompt.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

namespace {

const ZRLogger logger(QStringLiteral("ZRPlayer Interface Controller"));
// The engine-missing line names the display, as it always has.
const ZRLogger display_logger(QStringLiteral("Zrplayer Display"));
constexpr qint64 kDayMs = 24 * 3600 * 1000;

// The seek table beside a recording or audio file, as the day index paired them (the
// index lists suffixes in any letter case).
QString seek_table_path(const QFileInfo& media)
{
    return RecordingName::seek_table_for(media.absolutePath() + QLatin1Char('/') + media.fileName(),
                                         Qt::CaseInsensitive);
}

// A day directory as one text, however it was reached.
QString day_key(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool is_media_kind(RecordingName::Kind kind)
{
    return kind == RecordingName::Kind::Video || kind == RecordingName::Kind::Audio;
}

// Whether a recording can be played (RecordingName::is_playable). Asked only of the
// entries a search actually considers, so that a seek click costs a few file-system
// calls rather than one per recording; the day list may be older than a file's damage.
bool usable_media(const QFileInfo& entry, const QString& log_prefix)
{
    const QString seek_path = seek_table_path(entry);
    if (seek_path.isEmpty() || !QFileInfo::exists(seek_path)) {
        logger.info(log_prefix + QStringLiteral(" :: remove ") + entry.filePath());
        return false;
    }
    if (RecordingName::is_playable(QFileInfo(entry.filePath())))
        return true;
    if (log_prefix == QLatin1String("timeline get datetime"))
        logger.info(QStringLiteral("timeline get datetime :: file") + entry.filePath() +
                    QStringLiteral(" size ") + QString::number(QFileInfo(entry.filePath()).size()));
    return false;
}

// Where to read a recording found after a wanted time in the hour the clocks skip in
// spring, when it holds nothing at or after that time; empty for any other time. By the
// tables' rule such a time is an instant an hour later, which is right for a seek forward
// over the change (01:59:50 and 30 s is 03:00:20) but lies past a short recording after
// it, and a seek back or a click into that hour would end the day. The hour is a gap, so
// that recording is read from its own start.
QString start_after_skipped_time(const QString& wanted, const QFileInfo& file)
{
    QDate date;
    QTime at;
    if (!ZRSeekTable::parse_timestamp(wanted, &date, &at) || QDateTime(date, at, Qt::LocalTime).isValid())
        return QString();
    const RecordingName name(file.fileName());
    const QTime start = name.start();
    if (!start.isValid() || name.day() != wanted.left(8) || start <= at)
        return QString();
    return name.day() + name.time() + QStringLiteral("000");
}

// The playable recording of one camera and day nearest to a time of day, starting
// strictly after it (step > 0) or strictly before it (step < 0); an empty entry when
// there is none. Times of day in milliseconds, so a recording after 23:59:00 sorts last.
QFileInfo nearest_playable(const QList<QFileInfo>& list, int camera, const QString& day, qint64 from_ms,
                           int step, const QString& log_prefix)
{
    QList<QPair<qint64, QFileInfo>> candidates;
    for (const QFileInfo& entry : list) {
        const RecordingName name(entry.fileName());
        if (!name.is_valid() || name.camera_number() != camera || name.day() != day ||
            !name.start().isValid())
            continue;
        const qint64 start_ms = name.start().msecsSinceStartOfDay();
        if (step > 0 ? start_ms > from_ms : start_ms < from_ms)
            candidates.append({start_ms, entry});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [step](const auto& a, const auto& b) {
        return step > 0 ? a.first < b.first : b.first < a.first;
    });
    for (const auto& candidate : candidates) {
        if (usable_media(candidate.second, log_prefix))
            return candidate.second;
    }
    return QFileInfo();
}

QString camera_text(int id)
{
    return QString::number(id);
}

} // namespace

ZRPlayerInferfaceController::ZRPlayerInferfaceController() : QObject(nullptr)
{
    logger.info(QStringLiteral("construct"));
    qRegisterMetaType<CameraQueryResult>("CameraQueryResult");
    m_reader = new ZRStreamReadAndControl();
    connect(m_reader, SIGNAL(setTime(QTime)), this, SLOT(setTime(QTime)));
    connect(m_reader, SIGNAL(send_available_videostream(QStringList)), this,
            SLOT(recv_available_videostream(QStringList)));
    // Play ran out of recordings: the views show it paused, not playing nothing.
    connect(m_reader, &ZRStreamReadAndControl::play_ended, this, [this] {
        m_play_state = 2;
        m_stepped_after_end = false;
        emit playEnded();
    });
    connect(m_reader, &ZRStreamReadAndControl::set_display_frame, this, [this] {
        if (m_frame_shown)
            return;
        m_frame_shown = true;
        emit frameShownChanged();
    });
    m_export_controller = new ExportController(this);
    connect(m_export_controller, &ExportController::endingsignal, this,
            &ZRPlayerInferfaceController::video_export_end);
}

ZRPlayerInferfaceController::~ZRPlayerInferfaceController()
{
    logger.info(QStringLiteral("destruct"));
    // Queries still running are asked to stop and waited for, so that none outlives the
    // program's objects. Answers already posted go with the controller.
    m_closing->store(true);
    for (QFuture<CameraQueryResult>& query : m_camera_queries)
        query.waitForFinished();
    m_camera_queries.clear();

    if (m_integrity_check) {
        m_integrity_check->disconnect();
        m_integrity_check->user_stop();
        m_integrity_check->wait();
        delete m_integrity_check;
        m_integrity_check = nullptr;
    }
    delete m_integrity_dialog;
    m_integrity_dialog = nullptr;
    for (const QPointer<IntegrityCheck>& released : std::as_const(m_released_checks)) {
        if (released) {
            released->user_stop();
            released->wait();
            delete released.data();
        }
    }
    m_released_checks.clear();

    delete m_reader;
    m_reader = nullptr;
}

int ZRPlayerInferfaceController::running_camera_queries() const
{
    return int(std::count_if(m_camera_queries.cbegin(), m_camera_queries.cend(),
                             [](const QFuture<CameraQueryResult>& f) { return !f.isFinished(); }));
}

// ---------------------------------------------------------------------------
// Selection and playback road

void ZRPlayerInferfaceController::stop_engine()
{
    m_reader->stop();
    m_play_state = 0;
    m_stepped_after_end = false;
    m_current_file.clear();
    if (m_canvas)
        m_canvas->stop_display(true);
}

void ZRPlayerInferfaceController::leave_day()
{
    const bool open = !m_current_file.isEmpty();
    stop_engine();
    m_read_clock = QTime();
    announce_read_time();
    if (open)
        emit playEnded();
}

void ZRPlayerInferfaceController::set_selected_date(QString date)
{
    if (date == m_selected_date)
        return;
    m_selected_date = date;
    leave_day();
}

void ZRPlayerInferfaceController::set_selected_camera(QString camera)
{
    m_selected_camera = camera;
    m_camera_id = -1;
    m_current_file.clear();
    for (auto it = m_hash_camera_id_name.cbegin(); it != m_hash_camera_id_name.cend(); ++it) {
        if (it.value() == camera)
            m_camera_id = it.key();
    }
    m_stream_ids.clear();
    m_reader->set_camera_names(m_hash_camera_id_name);
    stop_engine();
    m_read_time_announced = false;
    emit dataChanged();

    if (!m_read_clock.isValid()) {
        logger.warn(QStringLiteral("set selected camera to ") + camera +
                    QStringLiteral(" to empty read time ") + read_time());
        if (m_canvas)
            m_canvas->stop_display(true);
        return;
    }
    logger.info(QStringLiteral("set selected camera to ") + camera + QStringLiteral(" at read time ") +
                read_time());
    read_at_read_time();
}

QString ZRPlayerInferfaceController::timestamp_from_ms(qint64 ms) const
{
    const QDate day = QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return QString();
    // Clamped to the selected day: a click past its end reads its last second rather
    // than jumping back to midnight.
    ms = std::clamp<qint64>(ms, 0, kDayMs - 1);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return day.toString(QStringLiteral("yyyyMMdd")) + time.toString(QStringLiteral("HHmmsszzz"));
}

QString ZRPlayerInferfaceController::resolve_timestamp(const QString& timestamp)
{
    const QString id = camera_text(m_camera_id);
    const QDate day = QDate::fromString(m_selected_date, QStringLiteral("yyyy-MM-dd"));

    // Read by the seek tables' rule: a stamp inside the hour skipped in spring is valid.
    if (timestamp.size() == 14 && ZRSeekTable::is_valid_timestamp(timestamp + QStringLiteral("000"))) {
        logger.info(QStringLiteral("set zrstream reader read timestamp ") + timestamp +
                    QStringLiteral(" for camera ") + id);
        return timestamp;
    }
    const QTime time_of_day = QTime::fromString(timestamp, QStringLiteral("HHmmss"));
    if (timestamp.size() == 6 && time_of_day.isValid()) {
        if (!day.isValid())
            return QString();
        const QString full =
            day.toString(QStringLiteral("yyyyMMdd")) + time_of_day.toString(QStringLiteral("HHmmss"));
        logger.info(QStringLiteral("set zrstream reader create timestamp from time ") + full +
                    QStringLiteral(" for camera ") + id);
        return full;
    }
    if (timestamp.isEmpty()) {
        // The selected camera's first recording: another camera's start is no time of its own.
        QFileInfo first;
        QTime start;
        for (const QFileInfo& file : selected_camera_video_files()) {
            const QTime at = RecordingName(file.fileName()).start();
            if (at.isValid() && (!start.isValid() || at < start)) {
                first = file;
                start = at;
            }
        }
        if (!start.isValid()) {
            logger.error(QStringLiteral("file liste empty for camera ") + id);
            return QString();
        }
        logger.info(QStringLiteral("set zrstream reader create from first file ") + first.fileName() +
                    QStringLiteral(" for camera ") + id);
        if (!day.isValid())
            return QString();
        const QString full =
            day.toString(QStringLiteral("yyyyMMdd")) + start.toString(QStringLiteral("HHmmss"));
        logger.info(QStringLiteral("set zrstream reader create timestamp from time ") + full +
                    QStringLiteral(" for camera ") + id);
        return full;
    }
    bool ok = false;
    const qint64 ms = timestamp.toLongLong(&ok);
    const QString full = timestamp_from_ms(ok ? ms : 0);
    if (!full.isEmpty())
        logger.info(QStringLiteral("set zrstream reader create timestamp from ms ") + full +
                    QStringLiteral(" for camera ") + id);
    return full;
}

void ZRPlayerInferfaceController::set_zrstream_reader_read_timestamp(QString timestamp)
{
    read_at(resolve_timestamp(timestamp));
}

void ZRPlayerInferfaceController::set_zrstream_reader_read_timestamp(qint64 ms)
{
    const QString full = timestamp_from_ms(ms);
    if (!full.isEmpty())
        logger.info(QStringLiteral("set zrstream reader create timestamp from ms ") + full +
                    QStringLiteral(" for camera ") + camera_text(m_camera_id));
    read_at(full);
}

void ZRPlayerInferfaceController::seek_back_to(qint64 ms)
{
    const QString full = timestamp_from_ms(ms);
    if (!full.isEmpty())
        logger.info(QStringLiteral("seek back :: create timestamp from ms ") + full +
                    QStringLiteral(" for camera ") + camera_text(m_camera_id));
    read_at(full, true);
}

void ZRPlayerInferfaceController::read_at(const QString& full_timestamp, bool back)
{
    m_stepped_after_end = false;
    m_read_time_announced = false; // where a seek lands is told even within the same second
    if (full_timestamp.isEmpty()) {
        logger.warn(QStringLiteral("set zrstream reader read from empty timestamp"));
        nothing_to_play(QString());
        return;
    }
    const QString wanted =
        full_timestamp.size() == 14 ? full_timestamp + QStringLiteral("000") : full_timestamp;
    // A seek back into a gap went on to the recording after it, often where the seek
    // started: the same seek again landed there again, and the user could not go back
    // past the gap. With nothing before the time, the recording after it is read.
    if (back && read_back_at(wanted))
        return;
    QFileInfo file = locate_segment(wanted, m_camera_id);
    while (!file.filePath().isEmpty()) {
        const QString start = start_after_skipped_time(wanted, file);
        if (change_camera_file(file) && (m_reader->set_read_timestamp(wanted) ||
                                         (!start.isEmpty() && m_reader->set_read_timestamp(start)))) {
            m_play_state = 1;
            emit startRead();
            return;
        }
        // Nothing readable at or after the time in it (a cut data file, a table whose
        // later lines lie past its data): the next recording, at its own time.
        logger.info(QStringLiteral("timeline get datetime :: nothing to show from ") + wanted +
                    QStringLiteral(" in ") + file.filePath());
        const RecordingName name(file.fileName());
        file =
            nearest_playable(m_day.videos, name.camera_number(), name.day(),
                             name.start().msecsSinceStartOfDay(), 1, QStringLiteral("timeline get datetime"));
    }
    nothing_to_play(wanted);
}

void ZRPlayerInferfaceController::read_at_read_time()
{
    if (m_read_clock.isValid())
        set_zrstream_reader_read_timestamp(qint64(m_read_clock.msecsSinceStartOfDay()));
    else
        set_zrstream_reader_read_timestamp(QString());
}

void ZRPlayerInferfaceController::nothing_to_play(const QString& wanted)
{
    if (!wanted.isEmpty())
        logger.warn(QStringLiteral("timeline get datetime :: no recording at or after ") + wanted);
    stop_engine(); // the end screen
    QTime at;
    ZRSeekTable::parse_timestamp(wanted, nullptr, &at);
    m_read_clock = at;
    announce_read_time();
    emit playEnded();
}

bool ZRPlayerInferfaceController::read_back_at(const QString& wanted)
{
    QTime at;
    if (!ZRSeekTable::parse_timestamp(wanted, nullptr, &at))
        return false;
    const auto started = [this] {
        m_play_state = 1;
        emit startRead();
        return true;
    };
    int camera = m_camera_id;
    const QString log_prefix = QStringLiteral("timeline get datetime");
    qint64 before_ms = at.msecsSinceStartOfDay();
    // Taken before the covering recording is opened, which forgets it.
    const qint64 shown_ms = m_reader->shown_time_ms();
    const QFileInfo covering = covering_recording(wanted, camera);
    if (!covering.filePath().isEmpty()) {
        // Where key frames lie further apart than the step, the one at or after the time
        // asked is often the picture on screen or a later one: pressed again, the seek
        // landed there again, or after what it was pressed on. It is kept only when it
        // lies before that picture; else, as when the recording holds nothing at or after
        // the time (a cut file, a table whose later lines lie past its data), the last
        // key frame at or before the time, in it or in a recording before it.
        using Direction = ZRStreamReadAndControl::Direction;
        if (change_camera_file(covering)) {
            const qint64 after_ms = m_reader->seek_key_time(wanted, Direction::Forward);
            if (after_ms >= 0 && (shown_ms < 0 || after_ms < shown_ms) &&
                m_reader->set_read_timestamp(wanted))
                return started();
            if (m_reader->seek_key_time(wanted, Direction::Backward) >= 0 &&
                m_reader->set_read_timestamp_before(wanted))
                return started();
        }
        before_ms = RecordingName(covering.fileName()).start().msecsSinceStartOfDay();
    }
    for (QFileInfo file = nearest_playable(m_day.videos, camera, wanted.left(8), before_ms, -1, log_prefix);
         !file.filePath().isEmpty();
         file = nearest_playable(m_day.videos, camera, wanted.left(8),
                                 RecordingName(file.fileName()).start().msecsSinceStartOfDay(), -1,
                                 log_prefix)) {
        logger.info(QStringLiteral("timeline get datetime :: seek back to playable before ") +
                    file.filePath());
        if (change_camera_file(file) && m_reader->set_read_timestamp_before(wanted))
            return started();
    }
    return false;
}

QFileInfo ZRPlayerInferfaceController::locate_segment(const QString& time, int camera)
{
    const QFileInfo covering = covering_recording(time, camera);
    if (!covering.filePath().isEmpty() || m_day.videos.isEmpty())
        return covering;
    QTime at;
    if (!ZRSeekTable::parse_timestamp(time, nullptr, &at))
        return QFileInfo();
    // In a gap, or in a minute that cannot be shown: the next recording that shows a
    // picture, at its own start.
    const QFileInfo next = nearest_playable(m_day.videos, camera, time.left(8), at.msecsSinceStartOfDay(), 1,
                                            QStringLiteral("timeline get datetime"));
    if (!next.filePath().isEmpty()) {
        logger.info(QStringLiteral("timeline get datetime :: next playable ") + next.filePath());
        return next;
    }
    logger.warn(QStringLiteral("timeline get datetime :: file not found"));
    return QFileInfo();
}

QFileInfo ZRPlayerInferfaceController::covering_recording(const QString& time, int& camera)
{
    logger.info(QStringLiteral("timeline send click get datetime :: time ") + time +
                QStringLiteral(" // camera_id ") + QString::number(camera) + QStringLiteral(" // approx 0"));
    if (m_day.videos.isEmpty()) {
        logger.warn(QStringLiteral("timeline get datetime :: medialist is empty"));
        return QFileInfo();
    }
    QTime at;
    if (!ZRSeekTable::parse_timestamp(time, nullptr, &at)) {
        logger.warn(QStringLiteral("timeline get datetime :: file not found"));
        return QFileInfo();
    }
    const QString wanted_day = time.left(8);
    const qint64 wanted_ms = at.msecsSinceStartOfDay();
    const qint64 length_ms = qint64(m_segment_seconds) * 1000;
    // Recordings with pictures only: a minute whose video is missing or cannot be shown
    // is missing, its sound included, which would play under the pictures and clock of
    // whatever was on screen before.
    for (const QFileInfo& entry : m_day.videos) {
        const RecordingName name(entry.fileName());
        if (!name.is_valid())
            continue;
        if (camera == -1)
            camera = name.camera_number();
        if (name.camera_number() != camera || name.day() != wanted_day)
            continue;
        const QTime start = name.start();
        if (!start.isValid())
            continue;
        // Milliseconds of the day, not times of day: a file starting after 23:59:00
        // covers its own last seconds instead of ending at a wrapped early-morning time.
        const qint64 start_ms = start.msecsSinceStartOfDay();
        if (start_ms <= wanted_ms && wanted_ms < start_ms + length_ms &&
            usable_media(entry, QStringLiteral("timeline get datetime")))
            return entry;
    }
    return QFileInfo();
}

bool ZRPlayerInferfaceController::change_camera_file(const QFileInfo& file)
{
    const QString path = file.filePath();
    logger.info(QStringLiteral("change camera :: ") + path);
    if (path.isEmpty() || !is_media_kind(RecordingName::kind_of(path, Qt::CaseInsensitive)))
        return false;

    if (m_reader->current_stream_id() != QString::number(m_stream_id)) {
        if (m_canvas)
            m_canvas->set_ending();
        logger.info(QStringLiteral("change camera :: init decoder :: ") + path);
        if (!m_reader) {
            display_logger.error(QStringLiteral("change camera :: global reader is null"));
            return false;
        }
        const QFileInfo seek(seek_table_path(file));
        m_reader->set_camera_names(m_hash_camera_id_name);
        if (m_reader->init_displayer_for_stream(seek, QString::number(m_stream_id),
                                                selected_camera_video_files())) {
            m_play_state = 1;
            m_current_file = path;
            if (m_canvas) {
                m_canvas->setStream_start(true);
                m_canvas->set_show_info_band(true);
                m_canvas->set_overlay_font_size(QStringLiteral("normal"));
                m_canvas->set_title(m_selected_camera);
            }
            m_reader->read_forward();
            emit startRead();
            return true;
        }
        // The engine keeps nothing of a file it could not open, so that the next one is
        // opened anew (with the canvas started again) rather than continued.
        stop_engine();
        return false;
    }

    logger.info(QStringLiteral("change camera :: continue decoding :: filename ") + path);
    const QString direction = m_playback_rate < 0 ? QStringLiteral("previous") : QStringLiteral("next");
    if (!m_reader->continue_read(path, QString::number(m_stream_id), true, direction))
        return false;
    m_current_file = path;
    m_play_state = 1;
    return true;
}

void ZRPlayerInferfaceController::start_button()
{
    logger.info(QStringLiteral("start button"));
    // After play ran out nothing is paused: it starts again from the read time, and
    // says when there is nothing there or after.
    if (m_play_state == 2 && m_reader->has_timer()) {
        m_reader->toggle_pause();
        say_whether_playing();
        return;
    }
    if (m_play_state == 2 && m_stepped_after_end) {
        m_stepped_after_end = false;
        m_reader->change_rate(double(m_playback_rate));
        say_whether_playing();
        return;
    }
    read_at_read_time();
}

void ZRPlayerInferfaceController::say_whether_playing()
{
    // The engine may have nothing to play from where it stands: the views, which show
    // playing as they ask, hear that it is paused.
    if (m_reader->is_timer_active()) {
        m_play_state = 1;
        return;
    }
    m_play_state = 2;
    emit playEnded();
}

void ZRPlayerInferfaceController::pause_button()
{
    if (m_play_state != 1)
        return;
    m_reader->toggle_pause();
    m_play_state = 2;
}

void ZRPlayerInferfaceController::next_frame_button()
{
    logger.info(QStringLiteral("next frame button"));
    pause_button();
    note_step_after_end();
    m_reader->read_and_display_next_frame(true);
}

void ZRPlayerInferfaceController::previous_frame_button()
{
    pause_button();
    if (m_current_file.isEmpty() && open_before_end_screen())
        m_play_state = 2;
    note_step_after_end();
    m_reader->read_and_display_previous_frame(true);
}

void ZRPlayerInferfaceController::note_step_after_end()
{
    // The engine keeps the day's last file when play runs out, with no timer to resume.
    if (m_play_state == 2 && !m_reader->has_timer() && !m_current_file.isEmpty())
        m_stepped_after_end = true;
}

bool ZRPlayerInferfaceController::open_before_end_screen()
{
    // The end screen holds nothing open, and the step back and backward play did
    // nothing there, with nothing saying why. They go on from the last picture before
    // the read time, as from any picture.
    if (!m_read_clock.isValid())
        return false;
    const qint64 read_ms = m_read_clock.msecsSinceStartOfDay();
    const QString at = timestamp_from_ms(read_ms);
    if (at.isEmpty())
        return false;
    const QFileInfo file = nearest_playable(m_day.videos, m_camera_id, at.left(8), read_ms + 1, -1,
                                            QStringLiteral("end screen"));
    if (file.filePath().isEmpty() || !change_camera_file(file))
        return false;
    logger.info(QStringLiteral("end screen :: back from the end of ") + file.fileName());
    m_reader->stand_after_last_picture();
    return true;
}

void ZRPlayerInferfaceController::set_playback_rate(int playback)
{
    logger.info(QStringLiteral("set playback rate ") + QString::number(playback));
    m_playback_rate = playback;
    if (playback < 0 && m_current_file.isEmpty())
        open_before_end_screen();
    m_reader->change_rate(double(playback));
    if (m_current_file.isEmpty()) {
        emit playEnded(); // nothing open plays at any rate
        return;
    }
    say_whether_playing();
}

void ZRPlayerInferfaceController::set_selected_videostream(int idstream)
{
    m_stream_id = idstream;
    logger.info(QStringLiteral("set video stream id to ") + QString::number(idstream) +
                QStringLiteral(" at read time ") + read_time());
    read_at_read_time();
}

void ZRPlayerInferfaceController::setTime(QTime time)
{
    m_read_clock = time;
    // The engine reports the time of every picture. The clock shows whole seconds and the
    // timeline's cursor moves a pixel or two a second at its widest zoom: the views hear
    // of a new second, and of the first report after a reload or a seek, not of the 25
    // pictures of each second, each of which had them laid out and drawn again.
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (m_read_time_announced && second == m_announced_second)
        return;
    announce_read_time();
}

void ZRPlayerInferfaceController::announce_read_time()
{
    m_announced_second = m_read_clock.isValid() ? m_read_clock.msecsSinceStartOfDay() / 1000 : -1;
    m_read_time_announced = true;
    emit timeChanged();
}

QString ZRPlayerInferfaceController::read_time() const
{
    return m_read_clock.isValid() ? m_read_clock.toString(QStringLiteral("HHmmss")) : QString();
}

void ZRPlayerInferfaceController::recv_available_videostream(QStringList ids)
{
    m_stream_ids = ids;
    emit updateStreams();
}

void ZRPlayerInferfaceController::set_next_file()
{
    set_file(QStringLiteral("next"));
}

void ZRPlayerInferfaceController::set_previous_file()
{
    set_file(QStringLiteral("previous"));
}

void ZRPlayerInferfaceController::set_file(const QString& direction)
{
    if (m_current_file.isEmpty()) {
        logger.warn(QStringLiteral("set file :: current file empty :: ") + m_current_file);
        return;
    }
    logger.info(QStringLiteral("set file :: current file :: ") + m_current_file);
    const RecordingName current(m_current_file);
    if (!current.is_valid())
        return;
    const int step = direction.contains(QLatin1String("next")) ? m_segment_seconds : -m_segment_seconds;
    const QString expected_start = current.start().addSecs(step).toString(QStringLiteral("HHmmss"));

    const RecordingName::Kind kind = current.kind();
    QList<QFileInfo> list;
    if (kind == RecordingName::Kind::Video)
        list = m_day.videos;
    else if (kind == RecordingName::Kind::Audio)
        list = m_day.audios;
    const QString expected_name = is_media_kind(kind) ? current.with_time(expected_start, kind) : QString();

    // The next file is taken from the day list with its own path: rewriting the
    // current path by text breaks across hour directories and can hit a matching
    // text higher up the path. A neighbour that cannot be played is passed over like a
    // missing one.
    QString new_file;
    for (const QFileInfo& entry : list) {
        if (!expected_name.isEmpty() && entry.fileName() == expected_name) {
            if (usable_media(entry, QStringLiteral("set file")))
                new_file = entry.filePath();
            break;
        }
    }
    if (new_file.isEmpty()) {
        logger.info(QStringLiteral("set file :: day video list NOT contain ") + expected_name);
        const QTime start = current.start();
        if (start.isValid())
            new_file = nearest_playable(list, current.camera_number(), current.day(),
                                        start.msecsSinceStartOfDay(), step, QStringLiteral("set file"))
                           .filePath();
    }
    logger.info(QStringLiteral("set file :: new file :: ") + (new_file.isEmpty() ? expected_name : new_file));
    if (new_file.isEmpty())
        return; // nothing before or after: a bare name would only fail in the engine

    if (m_play_state == 1) {
        const QString dir = m_playback_rate > 0 ? QStringLiteral("next") : QStringLiteral("previous");
        if (m_reader->continue_read(new_file, QString::number(m_stream_id), true, dir)) {
            m_play_state = 1;
            m_current_file = new_file;
        }
    } else if (m_play_state == 2) {
        if (m_reader->continue_read(new_file, QString::number(m_stream_id), true, direction))
            m_current_file = new_file;
    }
}

// ---------------------------------------------------------------------------
// Day lists

QList<QFileInfo> ZRPlayerInferfaceController::selected_camera_video_files() const
{
    return ZRDayLists::camera_video_files(m_day.videos, m_selected_date, m_camera_id);
}

bool ZRPlayerInferfaceController::file_list_contains(const QList<QFileInfo>& files, const QString& name)
{
    return ZRDayLists::file_list_contains(files, name);
}

QList<qint64> ZRPlayerInferfaceController::day_timestamp_list()
{
    return ZRDayLists::timestamps(m_day.videos, m_selected_date, m_camera_id);
}

QVariantList ZRPlayerInferfaceController::day_alarm_list_string()
{
    return ZRDayLists::alarms(m_day.alarms, m_camera_id);
}

QVariantList ZRPlayerInferfaceController::day_tags_list_string()
{
    return ZRDayLists::tags(m_day.tags, m_camera_id);
}

QStringList ZRPlayerInferfaceController::day_audio_list_string()
{
    QStringList paths;
    paths.reserve(m_day.audios.size());
    for (const QFileInfo& file : m_day.audios)
        paths.append(file.absoluteFilePath());
    return paths;
}

QVariantList ZRPlayerInferfaceController::day_preview_list_string()
{
    return ZRDayLists::previews(m_day.previews, m_camera_id);
}

QString ZRPlayerInferfaceController::get_alarm_thumbnail_path(QString datetime)
{
    return ZRDayLists::alarm_thumbnail_path(m_day.alarms, m_camera_id, datetime);
}

int ZRPlayerInferfaceController::get_current_read_time_is_ms()
{
    return m_read_clock.isValid() ? m_read_clock.msecsSinceStartOfDay() : 0;
}

void ZRPlayerInferfaceController::open_alarm_popup(QString image_path)
{
    logger.info(QStringLiteral("open alarm popup :: ") + image_path);
    AlarmRecord alarm;
    alarm.file = QFileInfo(image_path);
    alarm.file_name = alarm.file.fileName();
    alarm.camera_name = m_selected_camera;
    alarm.image_path = image_path;
    auto* viewer = new AlarmViewer(alarm); // deletes itself when closed
    viewer->show();
}

// ---------------------------------------------------------------------------
// Snapshots, export hand-off, integrity

void ZRPlayerInferfaceController::snapshot_button()
{
    if (!m_canvas || !m_frame_shown)
        return;
    const QImage image = m_canvas->get_snapshot(QString(), QString());
    auto* viewer = new AlarmViewer(image.copy(), m_canvas->get_frame_timestamp() + QStringLiteral(".jpg"));
    viewer->show();
}

void ZRPlayerInferfaceController::snapshot_full_button()
{
    if (!m_canvas || !m_frame_shown)
        return;
    const QImage image = m_canvas->get_snapshot_full(QString(), QString());
    auto* viewer = new AlarmViewer(image.copy(), m_canvas->get_frame_timestamp() + QStringLiteral(".jpg"));
    viewer->show();
}

void ZRPlayerInferfaceController::video_export()
{
    logger.info(QStringLiteral("export :: ") + m_root_directory + QLatin1Char('/') + m_selected_date);
    const QString time = m_canvas ? m_canvas->get_frame_timestamp() : QString();
    logger.info(QStringLiteral("export ::  timestamp ") + time);
    if (!QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid())
        return;
    m_export_controller->prepare(m_day.videos, m_camera_id, QString::number(m_stream_id),
                                 m_root_directory + QLatin1Char('/') + m_selected_date, time);
    emit openExportRequested();
}

void ZRPlayerInferfaceController::video_export_end()
{
    ZRUserPrompt::instance()->information(QStringLiteral("Information"),
                                          QStringLiteral("Votre exportation est terminée."));
}

void ZRPlayerInferfaceController::check_integrity()
{
    if (m_integrity_dialog)
        return;
    m_integrity_check = new IntegrityCheck(m_root_directory + QLatin1Char('/') + m_selected_date);
    m_integrity_dialog = new IntegrityDialog(m_root_directory, m_selected_date, nullptr);
    connect(m_integrity_check, SIGNAL(hash_file_found(bool)), m_integrity_dialog,
            SLOT(is_hash_file_found(bool)));
    connect(m_integrity_check, SIGNAL(file_count(int)), m_integrity_dialog, SLOT(get_file_count(int)));
    connect(m_integrity_check, SIGNAL(file_count_check(bool)), m_integrity_dialog,
            SLOT(is_file_count_check(bool)));
    connect(m_integrity_check, SIGNAL(start_check()), m_integrity_dialog, SLOT(start_check()));
    connect(m_integrity_check, SIGNAL(end_check(bool)), m_integrity_dialog, SLOT(end_check(bool)));
    connect(m_integrity_check, SIGNAL(begin_check_file(QString)), m_integrity_dialog,
            SLOT(begin_check_file(QString)));
    connect(m_integrity_check, SIGNAL(end_check_file(QString, bool)), m_integrity_dialog,
            SLOT(end_check_file(QString, bool)));
    connect(m_integrity_dialog, SIGNAL(user_stopped()), m_integrity_check, SLOT(user_stop()));
    connect(m_integrity_dialog, SIGNAL(finished(int)), this, SLOT(integrity_check_done()));
    m_integrity_dialog->show();
    emit integrityCheckStarting(m_integrity_check);
    m_integrity_check->start(QThread::InheritPriority);
}

void ZRPlayerInferfaceController::integrity_check_done()
{
    logger.info(QStringLiteral("integrity check done"));
    if (m_integrity_dialog) {
        m_integrity_dialog->deleteLater();
        m_integrity_dialog = nullptr;
    }
    if (m_integrity_check) {
        IntegrityCheck* check = m_integrity_check;
        m_integrity_check = nullptr;
        check->disconnect();
        connect(check, &QThread::finished, check, &QObject::deleteLater);
        check->user_stop();
        if (check->isFinished()) {
            check->deleteLater();
        } else {
            m_released_checks.removeAll(nullptr);
            m_released_checks.append(check);
        }
    }
}

int ZRPlayerInferfaceController::check_timeline_type(const QString& directory)
{
    return ZRDayCatalogue::check_timeline_type(directory);
}

// ---------------------------------------------------------------------------
// Day catalogue

bool ZRPlayerInferfaceController::is_zrcore_directory(QString directory)
{
    return ZRDayLists::is_zrcore_directory(directory);
}

QStringList ZRPlayerInferfaceController::get_available_days(QString root_directory)
{
    if (root_directory.isEmpty())
        return {};
    logger.info(QStringLiteral("get available days :: in directory ") + root_directory);
    // A file URL from QML: converted, not cut by text ("file:///home/u" must stay
    // "/home/u" on this system).
    QString path = root_directory;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = QUrl(path).toLocalFile();

    QStringList days;
    if (!QFileInfo(path).isDir()) {
        logger.warn(QStringLiteral("get available days :: ") + path + QStringLiteral("is not a directory"));
    } else {
        bool listed = false;
        for (const QFileInfo& entry : ZRDayCatalogue::day_directories(path, &listed)) {
            const QString text = QDate::fromString(entry.fileName(), QStringLiteral("yyyy-MM-dd"))
                                     .toString(QStringLiteral("yyyy-MM-dd"));
            logger.info(QStringLiteral("get available days :: available day append ") + text);
            days.append(text);
        }
        // A folder without days is refused: the folder open so far stays open.
        if (listed && !days.isEmpty() && (path != m_root_directory || days.last() != m_selected_date)) {
            m_root_directory = path;
            m_selected_date = days.last();
            leave_day();
        }
    }
    if (days.isEmpty())
        ZRUserPrompt::instance()->warning(QStringLiteral("Attention"),
                                          QStringLiteral("Aucun enregistrement trouvé dans le dossier ") +
                                              path);
    return days;
}

QList<QFileInfo> ZRPlayerInferfaceController::get_days_list(const QString& folder)
{
    logger.info(QStringLiteral("get days list :: in directory ") + folder);
    const QList<QFileInfo> days = ZRDayCatalogue::day_directories(folder);
    for (const QFileInfo& entry : days)
        logger.info(QStringLiteral("get days list :: available dir days append ") + entry.absoluteFilePath());
    return days;
}

void ZRPlayerInferfaceController::get_cameras_for_date_async(QString date)
{
    Q_ASSERT(QThread::currentThread() == thread());
    logger.info(QStringLiteral("get cameras for date async"));
    const QString folder = m_root_directory;
    const int generation = ++m_camera_query_generation;
    const bool keep_stale_index = m_failed_rebuild_days.contains(day_key(folder + QLatin1Char('/') + date));
    // Finished queries need no keeping.
    m_camera_queries.erase(std::remove_if(m_camera_queries.begin(), m_camera_queries.end(),
                                          [](const QFuture<CameraQueryResult>& f) { return f.isFinished(); }),
                           m_camera_queries.end());
    // The query works on copies; the controller hears of it only through the answer,
    // delivered on its own thread.
    std::shared_ptr<std::atomic_bool> closing = m_closing;
    QFuture<CameraQueryResult> query =
        QtConcurrent::run(QThreadPool::globalInstance(), [date, folder, keep_stale_index, closing] {
            return ZRDayCatalogue::cameras_for_date(date, folder, keep_stale_index, closing.get());
        });
    const QString day = folder + QLatin1Char('/') + date;
    // The watcher is the controller's child: its answer always comes through the event
    // loop (even for a query already done), and a controller gone takes it along.
    auto* watcher = new QFutureWatcher<CameraQueryResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, day, generation] {
        watcher->deleteLater();
        const QFuture<CameraQueryResult> done = watcher->future();
        if (m_closing->load() || done.resultCount() == 0)
            return;
        const CameraQueryResult result = done.result();
        // Before the answer, so that the views hear of the rebuild first.
        if (result.index_stale)
            request_stale_day_rebuild(day);
        accept_camera_answer(result, generation);
    });
    watcher->setFuture(query);
    m_camera_queries.append(query);
}

void ZRPlayerInferfaceController::accept_camera_answer(const CameraQueryResult& result, int generation)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (generation != m_camera_query_generation)
        return; // superseded by a later request
    m_answered_camera_query = generation;
    m_hash_camera_id_name = result.cameras;
    m_day = result.files;
    if (result.error.isEmpty())
        emit camerasForDateReady(result.camera_names);
    else
        emit camerasForDateError(result.error);
}

CameraQueryResult ZRPlayerInferfaceController::get_cameras_for_date(const QString& date,
                                                                    const QString& folder,
                                                                    bool rebuild_allowed,
                                                                    const std::atomic_bool* cancel)
{
    const CameraQueryResult result = ZRDayCatalogue::cameras_for_date(date, folder, !rebuild_allowed, cancel);
    // Queued before the answer, so that the views hear of the rebuild first.
    if (result.index_stale && !(cancel && cancel->load()))
        request_stale_day_rebuild(folder + QLatin1Char('/') + date);
    return result;
}

bool ZRPlayerInferfaceController::init_day_video_list(const QString& day_directory, QList<QFileInfo>& videos,
                                                      QList<QFileInfo>& alarms, QList<QFileInfo>& tags,
                                                      QList<QFileInfo>& audios, QList<QFileInfo>& previews,
                                                      bool rebuild_allowed, const std::atomic_bool* cancel)
{
    DayFiles day;
    const bool fresh = init_day_video_list(day_directory, day, rebuild_allowed, cancel);
    videos = day.videos;
    alarms = day.alarms;
    tags = day.tags;
    audios = day.audios;
    previews = day.previews;
    return fresh;
}

bool ZRPlayerInferfaceController::init_day_video_list(const QString& day_directory, DayFiles& day,
                                                      bool rebuild_allowed, const std::atomic_bool* cancel)
{
    if (ZRDayCatalogue::day_files(day_directory, day, !rebuild_allowed, cancel))
        return true;
    if (cancel && cancel->load())
        return false; // the controller is going: no rebuild for it
    request_stale_day_rebuild(day_directory);
    return false;
}

void ZRPlayerInferfaceController::init_day_video_list(const QString& day_directory)
{
    init_day_video_list(day_directory, m_day, !m_failed_rebuild_days.contains(day_key(day_directory)));
}

void ZRPlayerInferfaceController::request_stale_day_rebuild(const QString& day)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, day] { request_stale_day_rebuild(day); }, Qt::QueuedConnection);
        return;
    }
    regenerate_index_for_current_date();
}

QFileInfoList ZRPlayerInferfaceController::zrnfo_with_multiple_directory(const QString& directory)
{
    return ZRDayCatalogue::zrnfo_with_multiple_directory(directory);
}

ZRIndexController* ZRPlayerInferfaceController::index_controller(bool current_date_handlers)
{
    if (m_index_controller)
        return m_index_controller;
    m_index_controller = new ZRIndexController(this);
    // First of the error handlers, so that the day is known as failed before a warning
    // box runs its own event loop.
    connect(m_index_controller, &ZRIndexController::errorOccurred, this, [this] {
        for (const QString& day : m_index_controller->failedDays())
            m_failed_rebuild_days.insert(day_key(day));
    });
    if (current_date_handlers) {
        connect(m_index_controller, &ZRIndexController::allFinished, this, [this] {
            logger.info(QStringLiteral("finished regenerate index for current date :: ") + m_root_directory +
                        QLatin1Char('/') + m_selected_date);
            emit indexGenerated();
        });
        connect(m_index_controller, &ZRIndexController::errorOccurred, this, [this](const QString& message) {
            logger.info(QStringLiteral("failed to regenerate index for current date :: ") + m_root_directory +
                        QLatin1Char('/') + m_selected_date);
            index_failed(message);
        });
    } else {
        connect(m_index_controller, &ZRIndexController::allFinished, this,
                &ZRPlayerInferfaceController::indexGenerated);
        connect(m_index_controller, &ZRIndexController::errorOccurred, this,
                [this](const QString& message) { index_failed(message); });
    }
    return m_index_controller;
}

void ZRPlayerInferfaceController::index_failed(const QString& message)
{
    const QString folder = QDir::cleanPath(m_root_directory);
    if (!m_index_failure_told.contains(folder)) {
        m_index_failure_told.insert(folder);
        ZRUserPrompt::instance()->warning(QStringLiteral("Attention"), message);
    } else {
        logger.warn(QStringLiteral("index failure already reported for this folder :: ") + message);
    }
    emit indexFailed();
}

bool ZRPlayerInferfaceController::start_index(const QString& path)
{
    // The index controller only logs a missing path, which left the views waiting for
    // an end that never came.
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        logger.warn(QStringLiteral("regenerate index :: missing directory :: ") + path);
        ZRUserPrompt::instance()->warning(QStringLiteral("Attention"), QStringLiteral("Le dossier ") + path +
                                                                           QStringLiteral(" n'existe pas."));
        emit indexFailed();
        return false;
    }
    m_index_controller->start(path);
    return true;
}

void ZRPlayerInferfaceController::regenerate_index()
{
    index_controller(false);
    emit startIndexGeneration();
    logger.info(QStringLiteral("start regenerate full index :: ") + m_root_directory);
    start_index(m_root_directory);
}

void ZRPlayerInferfaceController::regenerate_index_for_current_date()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "regenerate_index_for_current_date", Qt::QueuedConnection);
        return;
    }
    index_controller(true);
    emit startIndexGeneration();
    const QString day = m_root_directory + QLatin1Char('/') + m_selected_date;
    logger.info(QStringLiteral("start regenerate index for current date :: ") + day);
    start_index(day);
}
