#include "zrdaycatalogue.h"

#include "recordingname.h"
#include "zrdirectorysnapshot.h"
#include "zrfile.h"
#include "zrindexmanager.h"
#include "zrlogger.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The catalogue speaks as the controller whose lines these are.
const ZRLogger logger(QStringLiteral("ZRPlayer Interface Controller"));
const ZRLogger snapshot_logger(QStringLiteral("Snapshot"), QStringLiteral(": "));

// The day list "index.zrnfo" rewritten when it would change and the day can be written:
// a read-only export folder is read, never written.
void write_day_list(const QString& day_directory, const CameraNameHash& table)
{
    if (table.isEmpty())
        return;
    ZRFile::update_zrnfo_index_file(QFileInfo(day_directory + QStringLiteral("/index.zrnfo")), table);
}

// The day's cameras from its camera lists: the day lists first, every list of the day
// when they disagree with the per-camera lists, those of the hour directories when the
// day has none; a table that had to be gathered is written back as the day list.
void read_camera_lists(const QString& day_directory, CameraNameHash& table)
{
    const QDir day_dir(day_directory);
    const QFileInfoList nfos =
        day_dir.entryInfoList({QStringLiteral("*.zrnfo")}, QDir::NoFilter, QDir::Name | QDir::IgnoreCase);
    int per_camera_count = 0;
    for (const QFileInfo& nfo : nfos) {
        if (!nfo.fileName().contains(QLatin1String("index"))) {
            ++per_camera_count;
            continue;
        }
        logger.info(QStringLiteral("get cameras for date :: zrnfo index path ") + nfo.filePath());
        table = ZRFile::check_and_parse_nfo_file(nfo, table);
    }
    if (!table.isEmpty() && !(nfos.size() >= 2 && table.size() != per_camera_count))
        return;
    logger.info(QStringLiteral("get cameras for date :: m_hash_camera_id_name.size() ::  ") +
                QString::number(table.size()));
    logger.info(QStringLiteral("get cameras for date :: zrnfo_cam_count  ::  ") +
                QString::number(per_camera_count));
    for (const QFileInfo& nfo : nfos) {
        logger.info(QStringLiteral("get cameras for date :: zrnfo path ") + nfo.filePath());
        table = ZRFile::check_and_parse_nfo_file(nfo, table);
    }
    if (table.isEmpty()) {
        ZRIndexManager manager;
        const QFileInfoList sub_nfos = manager.zrnfo_with_multiple_directory(day_directory);
        logger.info(QStringLiteral("get cameras for date :: ZRNfo count ") +
                    QString::number(sub_nfos.size()));
        for (const QFileInfo& nfo : sub_nfos) {
            logger.info(QStringLiteral("get cameras for date :: zrnfo path ") + nfo.filePath());
            table = ZRFile::check_and_parse_nfo_file(nfo, table);
        }
        if (table.isEmpty()) {
            for (const QFileInfo& nfo : sub_nfos)
                table = ZRFile::check_and_parse_nfo_file_old_format(nfo, table);
        }
    }
    write_day_list(day_directory, table);
}

// A camera of the day's recordings, by the text its recordings' names begin with, and
// the hour directories of those recordings.
struct RecordedCamera
{
    QString text;
    int number = 0;
    QStringList directories;
};

// The cameras of the recordings in the order first met. A day holds tens of thousands of
// recordings of a few cameras: only the text before the name's first "_" is looked at,
// and the directories are kept only for the cameras that `named` lacks.
QList<RecordedCamera> recorded_cameras(const QList<QFileInfo>& videos, const CameraNameHash& named)
{
    QList<RecordedCamera> cameras;
    qsizetype last = -1;
    for (const QFileInfo& video : videos) {
        const QString path = video.filePath();
        const QStringView text = RecordingName::camera_of(path);
        if (text.isEmpty())
            continue;
        if (last < 0 || cameras.at(last).text != text) {
            last = 0;
            while (last < cameras.size() && cameras.at(last).text != text)
                ++last;
            if (last == cameras.size())
                cameras.append({text.toString(), text.toInt(), {}});
        }
        RecordedCamera& camera = cameras[last];
        if (named.contains(camera.number))
            continue;
        const QString directory = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (!camera.directories.contains(directory))
            camera.directories.append(directory);
    }
    return cameras;
}

// The cameras of the day's recordings that no day list names take their names from the
// lists of the hour directories holding those recordings (a camera added during the
// day), which the day list gains when it can be written. Only those directories are
// read, and only until every such camera is named: a day names its cameras in its own
// lists as a rule, and listing every hour directory would cost more than the rest of
// the query.
void name_cameras_from_hour_lists(const QString& day_directory, const QList<RecordedCamera>& cameras,
                                  CameraNameHash& table)
{
    const CameraNameHash before = table;
    QSet<QString> read;
    for (const RecordedCamera& camera : cameras) {
        for (const QString& directory : camera.directories) {
            if (table.contains(camera.number))
                break;
            if (read.contains(directory))
                continue;
            read.insert(directory);
            const QFileInfoList nfos =
                QDir(directory).entryInfoList({QStringLiteral("*.zrnfo")}, QDir::Files, QDir::Name);
            for (const QFileInfo& nfo : nfos)
                logger.info(QStringLiteral("get cameras for date :: zrnfo path ") + nfo.filePath());
            table = ZRFile::add_hour_directory_lists(nfos, table);
        }
    }
    if (table != before)
        write_day_list(day_directory, table);
}

// What a day's lists were read from: the day, its snapshot digest (which the index
// matched) and the index file itself as the system sees it.
struct IndexStamp
{
    QString day;
    QString digest;
    struct stat index = {};

    bool same(const IndexStamp& o) const
    {
        return day == o.day && digest == o.digest && index.st_dev == o.index.st_dev &&
               index.st_ino == o.index.st_ino && index.st_size == o.index.st_size &&
               index.st_mtim.tv_sec == o.index.st_mtim.tv_sec &&
               index.st_mtim.tv_nsec == o.index.st_mtim.tv_nsec;
    }
};

IndexStamp index_stamp(const QString& directory, const QString& digest)
{
    IndexStamp stamp{directory, digest, {}};
    const QString path = ZRIndexManager::index_file_path(QFileInfo(directory));
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &stamp.index) != 0)
        stamp.day.clear();
    return stamp;
}

// The lists of the day read last, kept while its snapshot and its index stay the same.
// A day's lists hold a file record for each of its tens of thousands of files; read on
// a pool thread, they were built afresh at every query, and the memory the allocator
// handed back when the previous answer went had to be taken from the system again
// (five times the page faults of a query that reuses it). Sharing the lists the
// controller already holds costs no memory.
struct ReadDay
{
    QMutex mutex;
    IndexStamp stamp;
    DayFiles files;
};

ReadDay& read_day()
{
    static ReadDay kept;
    return kept;
}

} // namespace

QList<QFileInfo> ZRDayCatalogue::day_directories(const QString& folder, bool* listed)
{
    QList<QFileInfo> days;
    if (listed)
        *listed = false;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return days;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs, QDir::Name | QDir::IgnoreCase);
    if (listed)
        *listed = !entries.isEmpty();
    for (const QFileInfo& entry : entries) {
        if (QDate::fromString(entry.fileName(), QStringLiteral("yyyy-MM-dd")).isValid())
            days.append(entry);
    }
    return days;
}

CameraQueryResult ZRDayCatalogue::cameras_for_date(const QString& date, const QString& folder,
                                                   bool use_stale_index, const std::atomic_bool* cancel)
{
    logger.info(QStringLiteral("get cameras for date ") + date);
    CameraQueryResult result;
    CameraNameHash& table = result.cameras;

    auto finish = [&result]() -> CameraQueryResult {
        // By camera number: a hash table's order changes from run to run.
        QList<int> ids = result.cameras.keys();
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            result.camera_names.append(result.cameras.value(id));
        return result;
    };

    if (folder.isEmpty()) {
        logger.warn(QStringLiteral("get cameras for date :: main directory empty"));
        result.error = QStringLiteral("Le répertoire principal est vide.");
        return finish();
    }
    logger.info(QStringLiteral("get cameras for date :: directory ") + folder);
    const QString day_directory = folder + QLatin1Char('/') + date;
    logger.info(QStringLiteral("get cameras for date :: date directory ") + day_directory);
    const QDir day_dir(day_directory);
    if (date.isEmpty() || !day_dir.exists()) {
        logger.warn(QStringLiteral("get cameras for date :: date directory ") + day_directory +
                    QStringLiteral(" do not exist"));
        result.error = QStringLiteral("Le dossier ") + day_directory + QStringLiteral(" n'existe pas.");
        return finish();
    }
    if (day_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
        logger.warn(QStringLiteral("get cameras for date :: date directory ") + day_directory +
                    QStringLiteral(" empty"));
        result.error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + day_directory;
        return finish();
    }

    read_camera_lists(day_directory, table);
    result.index_stale = !day_files(day_directory + QLatin1Char('/'), result.files, use_stale_index, cancel);

    const QList<RecordedCamera> recorded = recorded_cameras(result.files.videos, table);
    name_cameras_from_hour_lists(day_directory, recorded, table);
    // Cameras without a list are named after the first text of their recordings' names.
    for (const RecordedCamera& camera : recorded) {
        if (!table.contains(camera.number))
            table.insert(camera.number, QStringLiteral("Camera ") + camera.text);
    }
    if (table.isEmpty())
        logger.warn(QStringLiteral("get cameras for date :: no camera found"));
    return finish();
}

bool ZRDayCatalogue::day_files(const QString& day_directory, DayFiles& day, bool use_stale_index,
                               const std::atomic_bool* cancel)
{
    logger.info(QStringLiteral("init day video list :: generate directory snapshot"));
    QString directory = day_directory;
    while (directory.endsWith(QLatin1Char('/')) && directory.size() > 1)
        directory.chop(1);

    ZRDirectorySnapshot snapshot;
    snapshot.setCancelFlag(cancel);
    QStringList deep;
    const QString fresh = snapshot.twoPhase(directory, &deep, true);
    if (!deep.isEmpty())
        snapshot_logger.info(QStringLiteral("deep verified subtrees = ") + deep.join(QStringLiteral(", ")));

    logger.info(QStringLiteral("init day video list :: get zrvideo indexfile lastmodified"));
    ZRIndexManager manager;
    const QString stored = manager.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(directory));
    logger.info(QStringLiteral("init day video list :: directory ") + day_directory +
                QStringLiteral(" :: hash snapshot :: ") + fresh);
    logger.info(QStringLiteral("init day video list :: last modified from index :: ") + stored);

    QElapsedTimer clock;
    clock.start();
    day.clear();

    const bool fresh_index = !fresh.isEmpty() && stored == fresh;
    if (fresh_index || (use_stale_index && !stored.isEmpty())) {
        // A stale index whose rebuild failed still tells which files the day holds.
        logger.info(QStringLiteral("init day video list :: get values from index"));
        const IndexStamp before = fresh_index ? index_stamp(directory, fresh) : IndexStamp();
        ReadDay& kept = read_day();
        QMutexLocker lock(&kept.mutex);
        if (!before.day.isEmpty() && before.same(kept.stamp)) {
            day = kept.files;
        } else {
            lock.unlock();
            manager.get_value_from_indexfile(directory, &day);
            // After the reading, which rewrites an index that names another place.
            const IndexStamp after = fresh_index ? index_stamp(directory, fresh) : IndexStamp();
            lock.relock();
            kept.stamp = after;
            kept.files = after.day.isEmpty() ? DayFiles() : day;
        }
        logger.info(QStringLiteral("init day video list :: media file parsed in ") +
                    QString::number(clock.nsecsElapsed() / 1e6, 'g', 6) + QStringLiteral(" ms"));
    } else if (use_stale_index) {
        // No index could be written (a read-only export folder): read the day itself.
        logger.info(QStringLiteral("init day video list :: no usable index, reading the directory"));
        const QDir day_dir(directory);
        for (const QString& hour : day_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (cancel && cancel->load())
                break;
            manager.parse_informations_in_directory(day_dir.filePath(hour), &day);
        }
    }
    logger.info(QStringLiteral("init day video list :: available video :: ") +
                QString::number(day.videos.size()));

    if (fresh_index || use_stale_index)
        return true;
    logger.info(QStringLiteral("init day video list :: last modified :: ") + stored + QStringLiteral(" != ") +
                fresh);
    return false;
}

QFileInfoList ZRDayCatalogue::zrnfo_with_multiple_directory(const QString& directory)
{
    QFileInfoList result;
    if (directory.isEmpty())
        return result;
    const QDir dir(directory);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    logger.info(QStringLiteral("zrnfo with multiple directory :: dir list count :: ") +
                QString::number(entries.size()));
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir()) {
            logger.warn(QStringLiteral("zrnfo with multiple directory :: invalid dir :: ") +
                        entry.absoluteFilePath());
            continue;
        }
        result.append(QDir(entry.absoluteFilePath()).entryInfoList({QStringLiteral("*.zrnfo")}));
    }
    return result;
}

int ZRDayCatalogue::check_timeline_type(const QString& directory)
{
    if (directory.isEmpty())
        return -1;
    const int count = QDir(directory).entryList({QStringLiteral("*.zrvideo")}).size();
    logger.info(QStringLiteral("check_timeline_type :: file list count       : ") + QString::number(count));
    return count < 1 ? 1 : 0;
}
