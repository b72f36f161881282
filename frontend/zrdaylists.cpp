#include "zrdaylists.h"

#include "encrypt.h"
#include "recordingname.h"
#include "zrfile.h"
#include "zrlogger.h"
#include "zrtag.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace {

const ZRLogger logger(QStringLiteral("ZRPlayer Interface Controller"));

// A day directory's name holds a date somewhere (the view's filter also wants it equal
// to the selected day).
const QRegularExpression& day_text()
{
    static const QRegularExpression pattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
    return pattern;
}

// The hour directory's name of a recording that belongs to the camera and the day;
// empty when it does not. A day holds tens of thousands of files: the cheap test on
// the file name comes first, and the path is cut from its end rather than split.
QString passing_time_directory(const QFileInfo& file, const QString& selected_date,
                               const QString& camera_prefix)
{
    const QString path = file.filePath();
    const qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QStringView name = QStringView(path).mid(name_start);
    // Text comparison of the name's camera part: a recording named 03_... does not
    // belong to camera 3.
    if (!name.startsWith(camera_prefix) ||
        RecordingName::kind_of(path, Qt::CaseInsensitive) != RecordingName::Kind::Video)
        return QString();
    // Four components at least, the first one (the export folder) not empty.
    if (name_start < 2)
        return QString();
    const qsizetype time_start = path.lastIndexOf(QLatin1Char('/'), name_start - 2) + 1;
    if (time_start < 2)
        return QString();
    const qsizetype day_start = path.lastIndexOf(QLatin1Char('/'), time_start - 2) + 1;
    if (day_start < 2)
        return QString();
    const qsizetype folder_start = path.lastIndexOf(QLatin1Char('/'), day_start - 2) + 1;
    const QString time_dir = path.mid(time_start, name_start - 1 - time_start);
    const QStringView day_dir = QStringView(path).mid(day_start, time_start - 1 - day_start);
    const QString folder = path.mid(folder_start, day_start - 1 - folder_start);
    if (day_dir != selected_date || !day_text().match(day_dir).hasMatch())
        return QString();
    if (!ZRFile::hour_directory_pattern().match(time_dir).hasMatch())
        return QString();
    if (!ZRDayLists::is_zrcore_directory(folder))
        return QString();
    return time_dir;
}

// The text form of a local file's URL. Building a QUrl per preview dominated the list's
// cost on a full day; paths made only of plain characters have the same text directly.
QString local_file_url(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9/_.-]*$"));
    if (plain.match(path).hasMatch())
        return QStringLiteral("file://") + path;
    return QUrl::fromLocalFile(path).toString();
}

// An older-form tag as the current form writes it.
QJsonObject old_form_tag(const ZRTag& tag)
{
    QJsonObject object{{QStringLiteral("tag_id"), tag.tag_id()},
                       {QStringLiteral("tag_datetime"), tag.tag_datetime()},
                       {QStringLiteral("tag_user_id"), tag.tag_user_id()},
                       {QStringLiteral("tag_name"), tag.tag_name()},
                       {QStringLiteral("tag_created_at"), tag.tag_created_at()},
                       {QStringLiteral("tag_description"), tag.tag_description()},
                       {QStringLiteral("file_encoded_at"), tag.file_encoded_at()}};
    // The views take a tag for a camera only by a number, as the current form holds it.
    bool number = false;
    const int camera = tag.tag_cam_id().toInt(&number);
    object.insert(QStringLiteral("tag_cam_id"), number ? QJsonValue(camera) : QJsonValue(tag.tag_cam_id()));
    return object;
}

// A tag file in its current form (enciphered JSON), else in the older scrambled text
// form; an empty object when it is in neither.
QJsonObject read_tag(const QFileInfo& file)
{
    // The current form is tried quietly: an older-form file is plain text, which the
    // cipher refuses without any fault.
    bool deciphered = false;
    QJsonParseError error{};
    QJsonDocument document;
    QByteArray accepted;
    const qsizetype size = Encrypt().decrypt_file_judged(
        QFile::encodeName(file.absoluteFilePath()).constData(),
        [&](QByteArrayView text) {
            deciphered = true;
            document = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                return false;
            accepted = text.toByteArray();
            return true;
        },
        true);
    if (size > 0) {
        logger.info(QStringLiteral("day_tags_list_string :: json value ") + QString::fromUtf8(accepted));
        return document.object();
    }
    const std::unique_ptr<ZRTag> old(ZRFile::check_and_parse_tag_file_old_format(file));
    if (!old->is_untouched())
        return old_form_tag(*old);
    if (deciphered)
        qWarning() << "Erreur de parsing JSON:" << error.errorString();
    else
        logger.error(QStringLiteral("day_tags_list_string :: unreadable tag file :: ") +
                     file.absoluteFilePath());
    return {};
}

} // namespace

bool ZRDayLists::is_zrcore_directory(const QString& directory)
{
    return ZRFile::export_folder_pattern().match(QFileInfo(directory).fileName()).hasMatch();
}

QList<QFileInfo> ZRDayLists::camera_video_files(const QList<QFileInfo>& videos, const QString& selected_date,
                                                int camera_id)
{
    const QString camera_prefix = QString::number(camera_id) + QLatin1Char('_');
    QList<QFileInfo> result;
    for (const QFileInfo& file : videos) {
        if (!passing_time_directory(file, selected_date, camera_prefix).isEmpty())
            result.append(file);
    }
    return result;
}

QList<qint64> ZRDayLists::timestamps(const QList<QFileInfo>& videos, const QString& selected_date,
                                     int camera_id)
{
    const QString camera_prefix = QString::number(camera_id) + QLatin1Char('_');
    const bool day_valid = QDate::fromString(selected_date, QStringLiteral("yyyy-MM-dd")).isValid();
    QList<qint64> result;
    if (!day_valid)
        return result;
    for (const QFileInfo& file : videos) {
        const QString time_dir = passing_time_directory(file, selected_date, camera_prefix);
        if (time_dir.isEmpty())
            continue;
        // The recording's own start: an hour directory holds sixty of them. A name
        // without a time falls back on its directory's.
        QTime time = RecordingName(file.fileName()).start();
        if (!time.isValid())
            time = QTime::fromString(time_dir, QStringLiteral("hhmmss"));
        if (time.isValid())
            result.append(qint64(time.msecsSinceStartOfDay()));
    }
    return result;
}

QVariantList ZRDayLists::alarms(const QList<QFileInfo>& alarm_files, int camera_id)
{
    QMap<QString, QVariantMap> groups;
    for (const QFileInfo& file : alarm_files) {
        const QString name = file.fileName();
        const QString key = QString(name).remove(QStringLiteral("-thumb")).remove(QStringLiteral(".jpg"));
        QVariantMap& record = groups[key];
        if (name.contains(QLatin1String("-thumb")))
            record.insert(QStringLiteral("thumbnail"), file.absoluteFilePath());
        else
            record.insert(QStringLiteral("image"), file.absoluteFilePath());
        record.insert(QStringLiteral("filename"), key + QStringLiteral(".jpg"));
        const RecordingName::Picture alarm = RecordingName::alarm(key);
        if (alarm.valid) {
            const QString datetime = alarm.day + alarm.time;
            record.insert(QStringLiteral("cameraId"), alarm.camera);
            record.insert(QStringLiteral("alarmId"), alarm.alarm);
            record.insert(QStringLiteral("datetime"), datetime);
            record.insert(QStringLiteral("severity"), QStringLiteral("medium"));
            record.insert(QStringLiteral("type"), datetime);
        }
    }
    QVariantList result;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.value().value(QStringLiteral("cameraId")).toString().toInt() == camera_id)
            result.append(it.value());
    }
    return result;
}

QString ZRDayLists::alarm_thumbnail_path(const QList<QFileInfo>& alarm_files, int camera_id,
                                         const QString& datetime)
{
    for (const QFileInfo& file : alarm_files) {
        const QString name = file.fileName();
        const RecordingName::Picture alarm = RecordingName::alarm(name);
        if (!alarm.valid || alarm.camera.toInt() != camera_id)
            continue;
        if (alarm.day + alarm.time == datetime && name.contains(QLatin1String("-thumb")))
            return file.absoluteFilePath();
    }
    return QString();
}

QVariantList ZRDayLists::tags(const QList<QFileInfo>& tag_files, int camera_id)
{
    QVariantList result;
    for (const QFileInfo& file : tag_files) {
        logger.info(QStringLiteral("day_tags_list_string ") + file.absoluteFilePath());
        const QJsonObject object = read_tag(file);
        const QJsonValue cam = object.value(QStringLiteral("tag_cam_id"));
        if (!cam.isDouble())
            continue;
        const double number = cam.toDouble();
        const int id = (number == double(qint64(number))) ? int(number) : 0;
        if (id == camera_id)
            result.append(object.toVariantMap());
    }
    return result;
}

QVariantList ZRDayLists::previews(const QList<QFileInfo>& preview_files, int camera_id)
{
    QVariantList result;
    if (camera_id < 0)
        return result; // camera numbers in names have no sign
    // Any name whose camera number equals the selected one holds its decimal writing
    // followed by "_": a cheap test before the pattern.
    const QString camera_mark = QString::number(camera_id) + QLatin1Char('_');
    for (const QFileInfo& file : preview_files) {
        const QString name = file.fileName();
        if (!name.contains(camera_mark))
            continue;
        const RecordingName::Picture preview = RecordingName::preview(name);
        if (!preview.valid)
            continue;
        const QTime time = QTime::fromString(preview.time, QStringLiteral("hhmmss"));
        if (!time.isValid())
            continue;
        QString path = file.absoluteFilePath();
        const int cut = path.lastIndexOf(QStringLiteral("::"));
        if (cut >= 0)
            path = path.mid(cut + 2);
        path = path.trimmed().remove(QLatin1Char('"'));
        if (preview.camera.toInt() != camera_id)
            continue;
        QVariantMap record;
        record.insert(QStringLiteral("id"), preview.camera.toInt());
        record.insert(QStringLiteral("date"), preview.day);
        record.insert(QStringLiteral("ms"), qint64(time.msecsSinceStartOfDay()));
        record.insert(QStringLiteral("url"), local_file_url(path));
        result.append(record);
    }
    return result;
}

bool ZRDayLists::file_list_contains(const QList<QFileInfo>& files, const QString& name)
{
    for (const QFileInfo& file : files) {
        if (file.fileName() == name)
            return true;
    }
    return false;
}
