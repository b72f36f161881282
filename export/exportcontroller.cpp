/*
 * Backs the export dialog. prepare loads a day's recordings and resets every choice; the setters
 * keep the stream list and the default file name in step and emit change signals; doExport turns
 * the choices into a job. doExport checks the range, resolves the camera, gathers that camera's
 * recordings (adding unlisted ones from disk), sorts them by start and picks the run from the
 * recording holding the begin to the one holding the end. Re-encoding formats hand an ff_export to
 * a new transfer-window row; RAW starts a RawExport thread whose progress, end and errors are
 * relayed through the controller's own signals. Failures become error codes that an export_error
 * shows in a box.
 */
#include "exportcontroller.h"

#include "download_presentation.h"
#include "encodeitem_presentation.h"
#include "export_error.h"
#include "exportfilename.h"
#include "ff_export.h"
#include "rawexport.h"
#include "recordingname.h"
#include "zrfile.h"
#include "zrlog.h"
#include "zrlogger.h"
#include "zruserprompt.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRPlayer Export Controller"));
    return log;
}

const QString time_format = QStringLiteral("HH:mm:ss");

// The start time of a recording, "HHmmss" read as a number: its name's last field.
int recording_start(const QFileInfo& file)
{
    // A base name ending in _143000 gives 143000; completeBaseName drops only the last extension,
    // and a last field that is not a number gives 0.
    return file.completeBaseName().split(QLatin1Char('_')).constLast().toInt();
}

int first_field_number(const QFileInfo& file)
{
    // Compared with camera ids: the file name's first underscore field, 0 when it is not a number.
    return file.fileName().split(QLatin1Char('_')).constFirst().toInt();
}

int seconds_of(int hhmmss)
{
    // Example: 143005 gives 14*3600 + 30*60 + 5 = 52205 seconds since midnight.
    return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// Whether a recording's files all hold nothing: an empty data file, an empty table and no
// sound. A recorder leaves such a pair where it recorded nothing, and that is a gap; a
// minute that lost part of what it held (a data file or a table emptied beside the other,
// sound without its pictures) is not.
bool holds_nothing(const QFileInfo& data)
{
    const QString path = data.absoluteFilePath();
    const QFileInfo table(RecordingName::seek_table_for(path));
    const QString audio = RecordingName::audio_data_for(path);
    const QFileInfo sound(audio);
    const QFileInfo sound_table(RecordingName::seek_table_for(audio));
    // A data file with no table beside it does not count as empty: the table must exist and be
    // empty, while missing sound files count as holding nothing.
    return data.size() == 0 && table.exists() && table.size() == 0 &&
           (!sound.exists() || sound.size() == 0) && (!sound_table.exists() || sound_table.size() == 0);
}

// The camera's recordings in the day's directories that start in time to hold part of the
// range (from begin to before end, "HHmmss" numbers) but are not among the listed ones.
// The day's list names only recordings that can be played: one whose table or data file
// is empty is missing from it, and an export must still take what such a minute holds
// (its sound) and tell that the range was not read whole. One that holds nothing at all
// stays out: the range has a gap there, as where no recording was made.
QList<QFileInfo> unlisted_recordings(const QString& day_directory, int camera, int begin, int end,
                                     const QList<QFileInfo>& listed)
{
    constexpr int kRecordingSeconds = 60;
    constexpr int kHourSeconds = 3600;
    // Without a day directory there is nothing to search.
    if (day_directory.isEmpty())
        return {};
    const int from = seconds_of(begin);
    const int to = seconds_of(end);
    QSet<QString> known;
    for (const QFileInfo& file : listed)
        known.insert(QDir::cleanPath(file.absoluteFilePath()));
    const QDir day(day_directory);
    // Recordings may lie directly in the day directory as well as in its hour subdirectories.
    QStringList directories{day.absolutePath()};
    const QRegularExpression hour_name(
        QRegularExpression::anchoredPattern(ZRFile::hour_directory_pattern().pattern()));
    for (const QString& name : day.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The condition below widens the test by one recording length (from - 60), so an hour
        // whose last recording starts just before the range begin is still searched. A name that
        // is not a number gives 0 here and is then rejected by the pattern.
        const int start = seconds_of(name.toInt());
        // An hour's directory holds the recordings of the hour its name starts.
        if (hour_name.match(name).hasMatch() && start < to && start + kHourSeconds > from - kRecordingSeconds)
            directories << day.absoluteFilePath(name);
    }
    QList<QFileInfo> out;
    for (const QString& directory : std::as_const(directories)) {
        for (const QFileInfo& file :
             QDir(directory).entryInfoList({QStringLiteral("*.zrvideo")}, QDir::Files)) {
            const RecordingName name(file.fileName());
            // Other cameras' files and names without a readable start are skipped.
            if (name.camera_number() != camera || !name.start().isValid())
                continue;
            const int start = name.start().msecsSinceStartOfDay() / 1000;
            // Overlap test on half-open spans. Example with from = 52200: a file starting at 52150
            // covers up to 52210 and is kept, while one starting at 52140 ends at 52200 and is
            // not.
            if (start < to && start + kRecordingSeconds > from &&
                !known.contains(QDir::cleanPath(file.absoluteFilePath())) && !holds_nothing(file))
                out << file;
        }
    }
    return out;
}

QString normalised_time(const QString& text)
{
    const QTime time = QTime::fromString(text, time_format);
    // A text that does not parse is kept as typed, so rangeValid and doExport reject it later; a
    // valid one is rewritten in the same format.
    return time.isValid() ? time.toString(time_format) : text;
}

} // namespace

const QList<ExportFormat>& export_format_table()
{
    static const QList<ExportFormat> table{
        {QStringLiteral("H.264"), QStringLiteral("libx264"), QStringLiteral(".mp4"), QStringLiteral("H264")},
        {QStringLiteral("H.265"), QStringLiteral("hevc"), QStringLiteral(".mp4"), QStringLiteral("H265")},
        {QStringLiteral("MJPEG"), QStringLiteral("mjpeg"), QStringLiteral(".avi"), QStringLiteral("MJPEG")},
        {QStringLiteral("VP9"), QStringLiteral("vp9"), QStringLiteral(".webm"), QStringLiteral("VP9")},
        {QStringLiteral("RAW"), QStringLiteral("raw"), QStringLiteral(".zrcore"), QStringLiteral("RAW")},
    };
    return table;
}

ExportFormat formatForLabel(const QString& label)
{
    // The first table key found in the label wins, ignoring case, so "RAW (zrcore format)" finds
    // RAW; an unknown or empty label falls back to the first entry.
    for (const ExportFormat& format : export_format_table())
        if (label.contains(format.key, Qt::CaseInsensitive))
            return format;
    return export_format_table().first();
}

ExportController::ExportController(QObject* parent) : QObject(parent)
{
    logger().info(QStringLiteral("construct"));
}

ExportController::~ExportController()
{
    // The reporter has no QObject parent, so the controller frees it, deferred to the event loop.
    if (m_error_reporter)
        m_error_reporter->deleteLater();
}

QStringList ExportController::formatModel() const
{
    // format() needs only each label to contain a table key; the words around it may differ.
    return {tr("H.264 (.mp4)"), tr("H.265 (.mp4)"), tr("MJPEG (.avi)"), tr("VP9 (.webm)"),
            tr("RAW (zrcore format)")};
}

QStringList ExportController::overlaySizeModel() const
{
    return {tr("Petit"), tr("Moyen"), tr("Grand"), tr("XL")};
}

ExportFormat ExportController::format() const
{
    const QStringList labels = formatModel();
    // An index out of range passes an empty label, which formatForLabel turns into the first
    // format.
    return formatForLabel(m_format_index >= 0 && m_format_index < labels.size() ? labels.at(m_format_index)
                                                                                : QString());
}

QString ExportController::overlaySizeWord() const
{
    const QStringList labels = overlaySizeModel();
    const QString label = m_overlay_size_index >= 0 && m_overlay_size_index < labels.size()
                              ? labels.at(m_overlay_size_index)
                              : QString();
    if (label.contains(QLatin1String("Petit")))
        return QStringLiteral("small");
    if (label.contains(QLatin1String("Moyen")))
        return QStringLiteral("normal");
    if (label.contains(QLatin1String("Grand")))
        return QStringLiteral("large");
    // Matched on the French words; a label holding none of them, or an index out of range, gives
    // extralarge.
    return QStringLiteral("extralarge");
}

void ExportController::prepare(const QList<QFileInfo>& day_recordings, int camera, const QString& stream,
                               const QString& day_directory, const QString& frame_time)
{
    m_camera_id = camera;
    m_stream_id = stream;
    m_day_recordings = day_recordings;
    m_day_directory = day_directory;

    m_frame_time = QDateTime::fromString(frame_time, QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
    if (!m_frame_time.isValid())
        m_frame_time = QDateTime::fromString(frame_time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!m_frame_time.isValid()) {
        // A stamp inside the hour that the clocks skip still names its day and time.
        const QDate day = QDate::fromString(frame_time.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime time = QTime::fromString(frame_time.mid(11, 8), time_format);
        // A stamp with no readable day or time falls back to now.
        m_frame_time = day.isValid() && time.isValid() ? QDateTime(day, time) : QDateTime::currentDateTime();
    }

    // The last chosen folder, stored under the same settings key that chooseDirectory writes.
    m_stored_directory = QSettings(m_settings_organisation, m_settings_application)
                             .value(QStringLiteral("export/lastDir"))
                             .toString();
    m_camera_table = ZRFile::hash_cameras_list(m_day_directory, CameraNameHash());

    m_camera_labels.clear();
    m_camera_ids.clear();
    // One entry per distinct label, in list order; the label comes from the camera table or else
    // is "CAMERA n", and the id is the table's number for that label, else the file's own number.
    for (const QFileInfo& file : m_day_recordings) {
        const QStringList parts = file.fileName().split(QLatin1Char('_'));
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        const int number = parts.first().toInt();
        QString label = m_camera_table.isEmpty() ? QString() : m_camera_table.value(number);
        if (label.isEmpty())
            label = QStringLiteral("CAMERA ") + parts.first();
        if (m_camera_labels.contains(label))
            continue;
        int id = -1;
        if (!m_camera_table.isEmpty())
            id = m_camera_table.key(label, -1);
        if (id == -1)
            id = number;
        m_camera_labels << label;
        m_camera_ids << id;
    }
    // indexOf gives -1 for a camera not in the list; the max clamps that to the first camera.
    m_camera_index = std::max(0, int(m_camera_ids.indexOf(camera)));

    m_date = m_frame_time.date().toString(QStringLiteral("yyyy-MM-dd"));
    m_begin_time = m_frame_time.time().toString(time_format);
    // The default range is one minute from the frame's time; addSecs wraps at midnight, so a frame
    // after 23:59:00 gives an end before the begin, which rangeValid rejects.
    m_end_time = m_frame_time.time().addSecs(60).toString(time_format);
    m_format_index = 0;
    m_audio_enabled = false;
    m_overlay_enabled = true;
    m_overlay_size_index = 1;
    // Must run before defaultFileBaseName, whose stream part depends on the rebuilt list.
    rebuildStreams();
    m_file_base_name = defaultFileBaseName();

    // Every property is announced only after all are set, so views read a consistent state.
    emit cameraModelChanged();
    emit cameraIndexChanged();
    emit dateChanged();
    emit beginTimeChanged();
    emit endTimeChanged();
    emit rangeChanged();
    emit formatIndexChanged();
    emit audioEnabledChanged();
    emit overlayEnabledChanged();
    emit overlaySizeIndexChanged();
    emit directoryChanged();
    emit fileBaseNameChanged();
}

int ExportController::selected_camera() const
{
    // -1 when the index is out of range, as when no recording was listed.
    return m_camera_index >= 0 && m_camera_index < m_camera_ids.size() ? m_camera_ids.at(m_camera_index) : -1;
}

void ExportController::rebuildStreams()
{
    // The current stream is kept across the rebuild when the camera offers it too.
    const QString kept = m_stream_id;
    m_stream_labels.clear();
    m_stream_ids.clear();
    const int camera = selected_camera();
    QString seek_path;
    // The stream list comes from the first of this camera's recordings that has a .zrseek beside
    // it.
    for (const QFileInfo& file : m_day_recordings) {
        if (first_field_number(file) != camera)
            continue;
        const QString candidate = file.dir().filePath(file.completeBaseName() + QStringLiteral(".zrseek"));
        if (QFile::exists(candidate)) {
            seek_path = candidate;
            break;
        }
    }
    QFile seek(seek_path);
    if (!seek_path.isEmpty() && seek.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!seek.atEnd()) {
            // Entries are colon-separated; only those with at least four fields whose second
            // starts with "video" describe a stream: the second names it, the third gives its
            // codec, the fourth its size.
            const QStringList fields = QString::fromUtf8(seek.readLine()).trimmed().split(QLatin1Char(':'));
            if (fields.size() < 4 || !fields.at(1).startsWith(QLatin1String("video")))
                continue;
            const QString number = QString(fields.at(1)).remove(QStringLiteral("video"));
            // Each stream appears once, however many entries name it.
            if (number.isEmpty() || m_stream_ids.contains(number))
                continue;
            QString label = tr("Flux %1").arg(number);
            // Example: "1920x1080" becomes "1920×1080", giving a label such as "Flux 2 — 1920×1080
            // (codec)".
            const QString size = fields.at(3).trimmed().replace(QLatin1Char('x'), QChar(0x00D7));
            if (!size.isEmpty())
                label += QStringLiteral(" \u2014 %1").arg(size);
            const QString codec = fields.at(2).trimmed();
            if (!codec.isEmpty())
                label += QStringLiteral(" (%1)").arg(codec);
            m_stream_ids << number;
            m_stream_labels << label;
        }
        seek.close();
    }
    // Without a readable seek file the list falls back to the kept stream, or "1", so it is never
    // empty and at(m_stream_index) below is valid.
    if (m_stream_labels.isEmpty()) {
        const QString only = kept.isEmpty() ? QStringLiteral("1") : kept;
        m_stream_ids = {only};
        m_stream_labels = {tr("Flux %1").arg(only)};
    }
    m_stream_index = std::max(0, int(m_stream_ids.indexOf(kept)));
    m_stream_id = m_stream_ids.at(m_stream_index);
    emit streamModelChanged();
    emit streamIndexChanged();
}

QString ExportController::defaultFileBaseName() const
{
    const QString camera = m_camera_index >= 0 && m_camera_index < m_camera_labels.size()
                               ? m_camera_labels.at(m_camera_index)
                               : QString();
    // The stream goes into the default name only when the camera offers more than one.
    const QString stream = m_stream_ids.size() > 1 ? m_stream_id : QString();
    return export_default_base_name(camera, m_date, m_begin_time, format().tag, stream);
}

void ExportController::refreshFileBaseName()
{
    m_file_base_name = defaultFileBaseName();
    emit fileBaseNameChanged();
}

void ExportController::setCameraIndex(int index)
{
    if (index == m_camera_index)
        return;
    // There is no range check: an index out of range makes selected_camera return -1, and
    // rebuildStreams then matches no recording.
    m_camera_index = index;
    emit cameraIndexChanged();
    // A new camera may offer other streams, so the list is rebuilt before the name.
    rebuildStreams();
    refreshFileBaseName();
}

void ExportController::setStreamIndex(int index)
{
    if (index == m_stream_index || index < 0 || index >= m_stream_ids.size())
        return;
    m_stream_index = index;
    m_stream_id = m_stream_ids.at(index);
    emit streamIndexChanged();
    refreshFileBaseName();
}

void ExportController::setBeginTime(const QString& time)
{
    const QString value = normalised_time(time);
    if (value == m_begin_time)
        return;
    m_begin_time = value;
    emit beginTimeChanged();
    emit rangeChanged();
    // The begin time is part of the default name; the end time is not, so setEndTime does not
    // refresh it.
    refreshFileBaseName();
}

void ExportController::setEndTime(const QString& time)
{
    const QString value = normalised_time(time);
    if (value == m_end_time)
        return;
    m_end_time = value;
    emit endTimeChanged();
    emit rangeChanged();
}

void ExportController::setFormatIndex(int index)
{
    if (index == m_format_index)
        return;
    m_format_index = index;
    emit formatIndexChanged();
    refreshFileBaseName();
}

void ExportController::setAudioEnabled(bool enabled)
{
    if (enabled == m_audio_enabled)
        return;
    m_audio_enabled = enabled;
    emit audioEnabledChanged();
}

void ExportController::setOverlayEnabled(bool enabled)
{
    if (enabled == m_overlay_enabled)
        return;
    m_overlay_enabled = enabled;
    emit overlayEnabledChanged();
}

void ExportController::setOverlaySizeIndex(int index)
{
    if (index == m_overlay_size_index)
        return;
    m_overlay_size_index = index;
    emit overlaySizeIndexChanged();
}

void ExportController::setFileBaseName(const QString& name)
{
    // A typed name stays only until a later camera, stream, begin or format change replaces it
    // with the default.
    if (name == m_file_base_name)
        return;
    m_file_base_name = name;
    emit fileBaseNameChanged();
}

bool ExportController::rangeValid() const
{
    const QTime begin = QTime::fromString(m_begin_time, time_format);
    const QTime end = QTime::fromString(m_end_time, time_format);
    // Both ends fall on the same day: the end must be strictly later, so a range across midnight
    // is invalid.
    return begin.isValid() && end.isValid() && begin.secsTo(end) > 0;
}

QString ExportController::durationText() const
{
    if (!rangeValid())
        return tr("Plage horaire invalide");
    const int s =
        QTime::fromString(m_begin_time, time_format).secsTo(QTime::fromString(m_end_time, time_format));
    if (s < 60)
        return tr("Durée : %1 s").arg(s);
    // Example: 125 s gives "Durée : 2 min 05 s".
    return tr("Durée : %1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ExportController::directory() const
{
    if (!m_stored_directory.isEmpty())
        return m_stored_directory;
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    // Without a stored folder, the first documents location is used, else the home folder.
    return documents.isEmpty() ? QDir::homePath() : documents.first();
}

QString ExportController::outputFilePath() const
{
    // The typed name is the user's, but it names a file in the chosen folder: separators
    // and ".." in it cannot lead elsewhere.
    QString base = export_safe_name_part(m_file_base_name.trimmed());
    // A name that the cleaning empties, or reduces to ".", falls back to the default.
    if (base.isEmpty() || base == QLatin1String("."))
        base = defaultFileBaseName();
    return directory() + QLatin1Char('/') + base + format().extension;
}

void ExportController::chooseDirectory()
{
    const QString chosen =
        ZRUserPrompt::instance()->existing_directory(tr("Choix du dossier d'export"), directory());
    // An empty answer means the user cancelled, and nothing is stored.
    if (chosen.isEmpty())
        return;
    m_stored_directory = chosen;
    QSettings(m_settings_organisation, m_settings_application)
        .setValue(QStringLiteral("export/lastDir"), chosen);
    emit directoryChanged();
}

QString ExportController::lastSeekTimestamp(const QString& seek_path)
{
    QFile seek(seek_path);
    if (!seek.open(QIODevice::ReadOnly | QIODevice::Text)) {
        write_log(QStringLiteral("Decoder :: Error Opening Seek File ") + seek_path);
        return QString();
    }
    QString last;
    while (!seek.atEnd()) {
        const QByteArray line = seek.readLine();
        // Each entry's stamp is the text before its first colon; the loop keeps the last one,
        // skipping lines with no colon or with one in front.
        const int colon = int(line.indexOf(':'));
        if (colon > 0)
            last = QString::fromUtf8(line.left(colon)).trimmed();
    }
    return last;
}

QString ExportController::findRangeRecording(const QString& hhmmss, bool begin) const
{
    // Times are compared as HHmmss numbers, which keeps their order: 143000 < 143100.
    const int t = hhmmss.toInt();
    for (int i = 0; i < m_range_recordings.size(); ++i) {
        const QFileInfo& file = m_range_recordings.at(i);
        const int start = recording_start(file);
        // A recording other than the last holds t when t lies from its start up to, but not
        // including, the next recording's start.
        if (i + 1 < m_range_recordings.size()) {
            if (start <= t && t < recording_start(m_range_recordings.at(i + 1)))
                return file.completeBaseName();
            continue;
        }
        const QString stamp =
            lastSeekTimestamp(file.dir().filePath(file.completeBaseName() + QStringLiteral(".zrseek")));
        // The time of day of the last entry, read from its digits: a stamp inside the
        // skipped hour of spring is still the recorder's own time.
        const QTime last = QTime::fromString(stamp.mid(8, 6), QStringLiteral("HHmmss"));
        // The last recording's end comes from its seek file; without a usable stamp, only its
        // start is checked for the begin, and for the end it is taken as it is.
        if (stamp.size() < 14 || !last.isValid())
            return start <= t || !begin ? file.completeBaseName() : QString();
        const int e = last.toString(QStringLiteral("HHmmss")).toInt();
        // For the begin, the last recording must span t; for the end it is always taken. Example:
        // begin 143000 with a last stamp of 142959 gives an empty result.
        return (start <= t && e >= t) || !begin ? file.completeBaseName() : QString();
    }
    return QString();
}

bool ExportController::doExport()
{
    logger().info(QStringLiteral("do export"));
    if (!m_error_reporter) {
        m_error_reporter = new export_error;
        // Created on the first export and connected once, so each error code opens one box.
        connect(this, &ExportController::error, m_error_reporter, &export_error::error_parse);
    }
    const QString path = outputFilePath();

    const QTime begin = QTime::fromString(m_begin_time, time_format);
    const QTime end = QTime::fromString(m_end_time, time_format);
    // Checked in order: an unreadable begin gives -1, an unreadable end -2, and an end not after
    // the begin -13.
    if (!begin.isValid()) {
        emit error(-1);
        return false;
    }
    if (!end.isValid()) {
        emit error(-2);
        return false;
    }
    if (begin.secsTo(end) <= 0) {
        emit error(-13);
        return false;
    }
    const QString begin_key = begin.toString(QStringLiteral("HHmmss"));
    const QString end_key = end.toString(QStringLiteral("HHmmss"));

    int id = selected_camera();
    // Ids below 1 count as unresolved: the id is read again from the selected label, through the
    // camera table or from a "CAMERA n" label.
    if (id < 1) {
        const QString label = m_camera_index >= 0 && m_camera_index < m_camera_labels.size()
                                  ? m_camera_labels.at(m_camera_index)
                                  : QString();
        id = -1;
        if (!m_camera_table.isEmpty())
            id = m_camera_table.key(label, -1);
        if (id == -1 && label.contains(QLatin1String("CAMERA")))
            id = QString(label).remove(QStringLiteral("CAMERA ")).toInt();
    }
    m_camera_id = id;

    m_range_recordings.clear();
    for (const QFileInfo& file : m_day_recordings) {
        const QStringList parts = file.fileName().split(QLatin1Char('_'));
        // Still unresolved: the first listed recording's camera is taken, and only its files are
        // kept.
        if (m_camera_id == -1 && !parts.isEmpty())
            m_camera_id = parts.first().toInt();
        if (parts.first().toInt() == m_camera_id)
            m_range_recordings << file;
    }
    // Files on disk for this camera and range that the day's list left out are added, so what they
    // hold is exported too.
    for (const QFileInfo& file : unlisted_recordings(m_day_directory, m_camera_id, begin_key.toInt(),
                                                     end_key.toInt(), m_range_recordings)) {
        logger().warn(QStringLiteral("recording left out of the day's list, exported as it is: ") +
                      file.filePath());
        m_range_recordings << file;
    }
    // stable_sort keeps the listed order among recordings with the same start.
    std::stable_sort(
        m_range_recordings.begin(), m_range_recordings.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return recording_start(a) < recording_start(b); });

    // first and last are base names; no recording holding the begin gives -1, and none for the end
    // gives -2.
    const QString first = findRangeRecording(begin_key, true);
    if (first.isEmpty()) {
        emit error(-1);
        return false;
    }
    const QString last = findRangeRecording(end_key, false);
    if (last.isEmpty()) {
        emit error(-2);
        return false;
    }
    QList<QFileInfo> selected;
    bool taking = false;
    // Takes the run from first through last inclusive; if last lies before first, the run goes on
    // to the end of the list.
    for (const QFileInfo& file : m_range_recordings) {
        if (file.completeBaseName() == first)
            taking = true;
        if (taking)
            selected << file;
        if (taking && file.completeBaseName() == last)
            break;
    }

    const ExportFormat chosen = format();
    // RAW output skips the overwrite question; for other formats a refusal returns false without
    // any error code.
    if (chosen.encoder != QLatin1String("raw") && QFile::exists(path)) {
        const QString question =
            tr("Le fichier « %1 » existe déjà.\nVoulez-vous l'écraser ?").arg(QFileInfo(path).fileName());
        if (!ZRUserPrompt::instance()->question(nullptr, tr("Exportation"), question, QString(), QString())) {
            logger().info(QStringLiteral("écrasement refusé par l'utilisateur"));
            return false;
        }
    }
    const QString out_dir = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(out_dir)) {
        logger().error(QStringLiteral("impossible de créer le dossier de sortie ") + out_dir);
        emit error(-9);
        return false;
    }

    ExportRange range;
    range.files = selected;
    range.begin = begin_key;
    range.end = end_key;
    range.cameras = m_camera_table;
    range.stream = m_stream_id;
    // Audio is requested only for .mp4 output; make_reencoding_export checks the path's ending
    // again.
    if (chosen.encoder != QLatin1String("raw")) {
        ff_export* job =
            make_reencoding_export(range, path, chosen.encoder, m_overlay_enabled, overlaySizeWord(),
                                   m_audio_enabled && chosen.extension == QLatin1String(".mp4"));
        // The row takes the job over; it is not started here, but by the row's
        // start_downloading_item.
        auto* row = new EncodeItem_Presentation(path);
        row->setType(QStringLiteral("zrplayer"));
        row->set_exporter(job);
        auto* window = new Download_presentation;
        window->addItem(row);
        // WA_DeleteOnClose frees the window on close; the row's destructor then frees an export
        // still held.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(tr("Téléchargement"));
        window->resize(1080, 768);
        window->show();
        window->raise();
        window->activateWindow();
    } else {
        start_raw_export(range, path);
    }
    // Sent on both paths, once the job has been handed over.
    emit requestClose();
    return true;
}

ff_export* ExportController::make_reencoding_export(const ExportRange& range, const QString& output_path,
                                                    const QString& encoder, bool overlay_enabled,
                                                    const QString& overlay_size, bool audio) const
{
    auto* job = new ff_export;
    job->set_file_list(range.files);
    job->set_start_time(range.begin);
    job->set_end_time(range.end);
    job->set_camera_hash(range.cameras);
    job->set_stream(range.stream);
    job->set_encoding(output_path, encoder, overlay_enabled, overlay_size);
    job->set_audio(audio && output_path.endsWith(QLatin1String(".mp4")));
    return job;
}

RawExport* ExportController::start_raw_export(const ExportRange& range, const QString& output_path)
{
    logger().info(QStringLiteral("raw exportation"));
    auto* job = new RawExport;
    job->setOutputFileInfo(QFileInfo(output_path));
    job->setFiles(range.files);
    job->setRange(range.begin, range.end, range.stream);
    connect(job, &RawExport::valueChanged, this, &ExportController::getvalueChanged);
    connect(job, &RawExport::endingsignal, this, &ExportController::getendingsignal);
    connect(job, &RawExport::error, this, &ExportController::error);
    // The thread deletes itself when it ends, whatever the outcome, so the returned pointer must
    // not be kept beyond that.
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start(QThread::InheritPriority);
    return job;
}

void ExportController::getvalueChanged(int value)
{
    // Relays the RAW thread's progress under the controller's own signal.
    emit valueChanged(value);
}

void ExportController::getendingsignal()
{
    emit endingsignal();
}
