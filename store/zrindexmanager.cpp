/*
 * Builds, reads and repairs the per-day JSON index kept at
 * "<export>/.zrindex/<day>/zrvideoindex.json". background_generation drives the write path. It
 * scans the day's hour directories into a DayFiles, rebuilds the camera-name index from the .zrnfo
 * files, then writes the index with the day's snapshot digest under "last_modified".
 * get_value_from_indexfile is the read path: it reads the five file arrays and root_directory,
 * rebases entries when the folder has moved, passes each through DayPathGuard, and rewrites the
 * index when a stored entry changed. The overloads taking five list pointers copy the lists into a
 * DayFiles, call the DayFiles form and copy them back.
 */
#include "zrindexmanager.h"

#include "cameranamehash.h"
#include "daypathguard.h"
#include "plainjsonobject.h"
#include "recordingname.h"
#include "zrdirectorysnapshot.h"
#include "zrfile.h"
#include "zrlogger.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <functional>

namespace {

const ZRLogger logger(QStringLiteral("ZRIndex Manager"));
// The snapshot's report of what it hashed again keeps its own short form.
const ZRLogger snapshot_logger(QStringLiteral("Snapshot"), QStringLiteral(": "));

// Hidden folder in the export folder that holds one subfolder per day, each containing kIndexFile.
const QString kIndexDir = QStringLiteral(".zrindex");
const QString kIndexFile = QStringLiteral("zrvideoindex.json");
// Index k here pairs with day.list(k) in create_zrindexfile and with members[k] in
// get_value_from_indexfile, so this order must match the DayFiles list order and must not change.
const char* const kArrayKeys[5] = {"zrvideo_files", "zralarm_files", "zrtag_files", "zraudio_files",
                                   "zrpreview_files"};

// Captures a yyyy-MM-dd run anywhere in a string. get_value_from_indexfile takes its last match to
// find where a foreign path's day part ends. The regex is built once and shared by every call.
const QRegularExpression& datePattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})"));
    return re;
}

QString normalize(const QString& path)
{
    return ZRDirectorySnapshot::normalizePath(path);
}

// Checks the calendar as well as the shape, so a name of the yyyy-MM-dd form with month 13 or day
// 32 is rejected.
bool isValidDayName(const QString& name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Stores absolute paths, so an index written through create_zrindexfile holds absolute entries.
// The reader still accepts relative ones.
QJsonArray toArray(const QFileInfoList& list)
{
    QJsonArray a;
    for (const QFileInfo& f : list)
        a.append(f.absoluteFilePath());
    return a;
}

// The list-by-list signatures take their lists back from the day's value.
void give_back(const DayFiles& day, QFileInfoList* videos, QFileInfoList* alarms, QFileInfoList* tags,
               QFileInfoList* audios, QFileInfoList* previews)
{
    *videos = day.videos;
    *alarms = day.alarms;
    *tags = day.tags;
    *audios = day.audios;
    *previews = day.previews;
}

// Cleaning a path is costly next to a join and a day's index holds thousands of
// entries: clean only those with a backslash, a "/." or "//" or a final slash,
// found in one pass (four separate searches cost more than the rest of an entry).
bool needsCleaning(QStringView path)
{
    const QChar* s = path.constData();
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'\\')
            return true;
        // Fires on a final slash or a slash before '.' or '/', e.g. "a/./b", "a//b" and "a/". It
        // also fires on a harmless "a/.hidden", which only costs a needless normalize.
        if (c == u'/' && (i + 1 == n || s[i + 1] == u'.' || s[i + 1] == u'/'))
            return true;
    }
    return false;
}

// An already clean string is returned as it is, so the common case costs one scan and no rebuilt
// path.
QString cleanIfNeeded(const QString& path)
{
    return needsCleaning(path) ? normalize(path) : path;
}

// An empty rest yields the day itself rather than "day/". Otherwise the joined path goes through
// normalize only when the scan finds something to clean.
QString joinDay(const QString& day, const QString& rest)
{
    return rest.isEmpty() ? day : cleanIfNeeded(day + QLatin1Char('/') + rest);
}

// QDir::isRelativePath without the QFileInfo it builds, which would cost more
// than everything else done for an index entry. A leading ':' names a resource,
// which Qt takes as absolute.
bool isRelativePath(const QString& path)
{
    // A Windows drive form such as "C:/x" counts as relative here, so the caller checks that form
    // separately.
    return !path.startsWith(u'/') && !path.startsWith(u':');
}

// is_under_path on a path and a base that are already normalised.
bool underNormalized(const QString& n, const QString& base)
{
    // An empty base is refused; otherwise every absolute path would pass the slash test below and
    // count as under it.
    if (base.isEmpty())
        return false;
    if (n == base)
        return true;
    // Requiring a '/' right after the base keeps "/x/day10" from counting as under "/x/day1". The
    // comparison ignores case, unlike is_under_path, which takes its sensitivity from the caller.
    return n.size() > base.size() && n.at(base.size()) == u'/' && n.startsWith(base, Qt::CaseInsensitive);
}

// The index file's bytes as text mode would read them. Text mode goes through
// every byte, so the file is read as it is and read again in text mode only
// when it holds a carriage return.
bool readIndexText(QFile& file, QByteArray* bytes)
{
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    // Without a '\r', text mode would return the same bytes, so the first read is kept.
    if (!bytes->contains('\r'))
        return true;
    // Reopened because readAll left the position at the end; the second read replaces the first.
    file.close();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    *bytes = file.readAll();
    return true;
}

} // namespace

ZRIndexManager::ZRIndexManager(QObject* parent) : QObject(parent) {}

// For a directory the day is the entry itself; for a file it is the file's parent, so a file
// inside a day resolves to that day. The day name must match ZRFile::day_directory_pattern and the
// export is the day's parent. Null outputs are skipped, and nothing is written on failure.
bool ZRIndexManager::resolve_day_directory(const QFileInfo& entry, QString* export_name, QString* day_name,
                                           QString* export_path)
{
    const QString absolute =
        entry.isDir() ? QDir(entry.absoluteFilePath()).absolutePath() : entry.absolutePath();
    const QString day = QFileInfo(absolute).fileName();
    if (!ZRFile::day_directory_pattern().match(day).hasMatch())
        return false;
    QDir parent(absolute);
    // cdUp returns false when the parent directory does not exist, which ends resolution.
    if (!parent.cdUp())
        return false;
    if (export_name)
        *export_name = parent.dirName();
    if (day_name)
        *day_name = day;
    if (export_path)
        *export_path = normalize(parent.absolutePath());
    return true;
}

// Gives "<export>/.zrindex/<day>/zrvideoindex.json", or an empty string when the entry does not
// resolve to a day; callers treat empty as no index.
QString ZRIndexManager::index_file_path(const QFileInfo& day)
{
    QString dayName;
    QString exportPath;
    if (!resolve_day_directory(day, nullptr, &dayName, &exportPath))
        return {};
    return QDir(QDir(QDir(exportPath).filePath(kIndexDir)).filePath(dayName)).filePath(kIndexFile);
}

// Both sides are normalized first. The appended '/' keeps a prefix-sharing sibling out, e.g.
// "/a/bc" is not under "/a/b". Equal paths count regardless of sensitivity, but that equality test
// itself is exact.
bool ZRIndexManager::is_under_path(const QString& path, const QString& base, Qt::CaseSensitivity sensitivity)
{
    const QString p = normalize(path);
    const QString b = normalize(base);
    if (p == b)
        return true;
    return p.startsWith(b + QLatin1Char('/'), sensitivity);
}

// All six outputs are checked before anything is copied. The five lists go through the DayFiles
// form and are copied back, so entries already in them stay and new ones follow; nfos is passed
// straight through.
void ZRIndexManager::parse_informations_with_multiple_directory(const QString& root_directory,
                                                                QFileInfoList* videos, QFileInfoList* alarms,
                                                                QFileInfoList* tags, QFileInfoList* audios,
                                                                QFileInfoList* previews, QFileInfoList* nfos)
{
    if (!videos || !alarms || !tags || !audios || !previews || !nfos) {
        logger.error(QStringLiteral("parse_informations_with_multiple_directory :: null output list"));
        return;
    }
    DayFiles files{*videos, *alarms, *tags, *audios, *previews};
    parse_informations_with_multiple_directory(root_directory, &files, nfos);
    give_back(files, videos, alarms, tags, audios, previews);
}

// Scans only one level of subdirectories of the root, in name order, and the files directly inside
// them; files in the root itself are not listed. Results are appended to what the lists already
// hold.
void ZRIndexManager::parse_informations_with_multiple_directory(const QString& root_directory, DayFiles* day,
                                                                QFileInfoList* nfos)
{
    if (root_directory.isEmpty()) {
        logger.warn(QStringLiteral("parse_informations_with_multiple_directory :: empty root"));
        return;
    }
    const QDir root(root_directory);
    if (!root.exists()) {
        logger.warn(QStringLiteral("parse_informations_with_multiple_directory :: root not found: ") +
                    root_directory);
        return;
    }
    const QFileInfoList dirs = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    logger.info(QStringLiteral("videolist with multiple directory :: dir list count : ") +
                QString::number(dirs.size()));
    // QDir name filters ignore case by default, so "A.ZRVIDEO" is listed too; this is why the
    // suffix is lower-cased before the comparisons below.
    const QStringList filters = {QStringLiteral("*.zrvideo"), QStringLiteral("*.zraudio"),
                                 QStringLiteral("*.jpg"), QStringLiteral("*.zrtag"),
                                 QStringLiteral("*.zrnfo")};
    for (const QFileInfo& dir : dirs) {
        const QFileInfoList files =
            QDir(dir.absoluteFilePath())
                .entryInfoList(filters, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& f : files) {
            const QString suffix = f.suffix().toLower();
            if (suffix == QLatin1String("zrvideo")) {
                // Only recordings that RecordingName::is_playable accepts are kept; the rest are
                // skipped without a log.
                if (RecordingName::is_playable(f))
                    day->videos.append(f);
            } else if (suffix == QLatin1String("zraudio")) {
                if (RecordingName::is_playable(f))
                    day->audios.append(f);
            } else if (suffix == QLatin1String("jpg")) {
                if (RecordingName::is_preview_name(f.fileName()))
                    day->previews.append(f);
                else
                    day->alarms.append(f);
            } else if (suffix == QLatin1String("zrtag")) {
                day->tags.append(f);
            } else if (suffix == QLatin1String("zrnfo")) {
                nfos->append(f);
            }
        }
    }
}

void ZRIndexManager::regenerate_zrnfo_index_with_filelist(const QString& root_directory,
                                                          const QFileInfoList& nfos)
{
    for (const QFileInfo& f : nfos)
        logger.info(QStringLiteral("regenerate zrnfo index with filelist :: zrnfo path ") +
                    f.absoluteFilePath());
    // The recorder's own day list may name cameras that no hour directory names: it is
    // the base, its names win, and the hour lists only add the cameras it lacks.
    const QString day = QFileInfo(root_directory).absoluteFilePath();
    const CameraNameHash table =
        ZRFile::add_hour_directory_lists(nfos, ZRFile::hash_cameras_list(day, CameraNameHash()));
    // When no camera name is found, nothing is written and an existing index.zrnfo stays as it is.
    if (!table.isEmpty())
        ZRFile::update_zrnfo_index_file(QFileInfo(QDir::cleanPath(day + QStringLiteral("/index.zrnfo"))),
                                        table);
}

// mkpath creates .zrindex and the day folder as needed. QSaveFile replaces the index only on
// commit, so a failed or short write leaves the previous index intact. written_path is set only on
// success.
bool ZRIndexManager::writeDayIndexJson(const QFileInfo& day, const QByteArray& json, QString* written_path)
{
    QString dayName;
    QString exportPath;
    if (!resolve_day_directory(day, nullptr, &dayName, &exportPath))
        return false;
    const QString dir = QDir(QDir(exportPath).filePath(kIndexDir)).filePath(dayName);
    if (!QDir().mkpath(dir))
        return false;
    const QString path = QDir(dir).filePath(kIndexFile);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure, and cancelWriting discards the unfinished output.
    if (file.write(json) != json.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    if (written_path)
        *written_path = path;
    return true;
}

bool ZRIndexManager::create_zrindexfile(const QString& root_directory, const QFileInfoList& videos,
                                        const QFileInfoList& alarms, const QFileInfoList& tags,
                                        const QFileInfoList& audios, const QFileInfoList& previews)
{
    return create_zrindexfile(root_directory, DayFiles{videos, alarms, tags, audios, previews});
}

// date_directory lists the root's subdirectories whose names are valid dates, in name order
// ignoring case. A root that is not a directory only gets a warning, and the method goes on with
// an empty list.
bool ZRIndexManager::create_zrindexfile(const QString& root_directory, const DayFiles& day)
{
    QJsonArray dates;
    const QFileInfo dayInfo(root_directory);
    if (dayInfo.isDir()) {
        const QFileInfoList dirs =
            QDir(root_directory)
                .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& d : dirs) {
            if (isValidDayName(d.fileName()))
                dates.append(d.absoluteFilePath());
        }
    } else {
        logger.warn(QStringLiteral("create zrindexfile :: get available days :: ") + root_directory +
                    QStringLiteral("is not a directory"));
    }

    ZRDirectorySnapshot snapshot;
    QStringList deep;
    // The digest stored as last_modified comes from ZRDirectorySnapshot::twoPhase. deep receives
    // subtree names that are only logged. get_zrvideo_indexfile_lastmodified_hash reads the digest
    // back for comparison with a fresh one.
    const QString digest = snapshot.twoPhase(root_directory, &deep, true);
    if (!deep.isEmpty())
        snapshot_logger.info(QStringLiteral("deep verified subtrees = ") + deep.join(QStringLiteral(", ")));

    QJsonObject index;
    for (int k = 0; k < DayFiles::ListCount; ++k)
        index.insert(QLatin1String(kArrayKeys[k]), toArray(day.list(k)));
    index.insert(QStringLiteral("root_directory"), dayInfo.absoluteFilePath());
    index.insert(QStringLiteral("date_directory"), dates);
    index.insert(QStringLiteral("last_modified"), digest);
    logger.info(QStringLiteral("create zrindexfile :: last modified value ") + digest);

    QString written;
    // Compact JSON. The index is written even when every list is empty.
    if (writeDayIndexJson(dayInfo, QJsonDocument(index).toJson(QJsonDocument::Compact), &written)) {
        logger.info(QStringLiteral("create zrindexfile :: index written at ") + written);
        return true;
    }
    logger.error(QStringLiteral("create zrindexfile :: writeDayIndexJson failed"));
    return false;
}

// Every path ends with exactly one of success or errorOccurred, followed by finished, so a
// listener can rely on that pair of signals.
void ZRIndexManager::background_generation(const QString& root_directory)
{
    static const QRegularExpression exportPattern(
        QStringLiteral("zrcore_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dayPattern(
        QStringLiteral("zrcore_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}/\\d{4}-\\d{2}-\\d{2}"),
        QRegularExpression::CaseInsensitiveOption);

    QString path = root_directory;
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));

    QString error;
    // Three cases: a path with no zrcore_<id> segment is an error; zrcore_<id>/<yyyy-MM-dd> is
    // indexed; a zrcore path without a day is only logged and still reports success. Neither
    // pattern is anchored, so more path may follow the match.
    if (!exportPattern.match(path).hasMatch()) {
        logger.warn(QStringLiteral("failed to start background generation in :: ") + path);
        error = QStringLiteral("Le dossier ") + path + QStringLiteral(" n'est pas un dossier zrcore.");
    } else if (dayPattern.match(path).hasMatch()) {
        logger.info(QStringLiteral("start background generation in :: ") + path);
        QElapsedTimer clock;
        clock.start();
        DayFiles day;
        QFileInfoList nfos;
        parse_informations_with_multiple_directory(path, &day, &nfos);
        regenerate_zrnfo_index_with_filelist(path, nfos);
        // The index is written before the video check, so a day without recordings still gets an
        // index file yet is reported as an error.
        const bool written = create_zrindexfile(path, day);
        if (day.videos.isEmpty()) {
            logger.warn(QStringLiteral("background generation :: no video data found in ") + path);
            error = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + path;
        } else if (written) {
            // Nanoseconds divided by 1e6 give fractional milliseconds, e.g. 1234567 ns logs as
            // "1.23457 ms" with 'g' and 6 significant digits.
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            logger.info(QStringLiteral("background generation :: regenerated index for ") + path +
                        QStringLiteral(" in ") + QString::number(ms, 'g', 6) + QStringLiteral(" ms"));
        } else {
            logger.error(QStringLiteral("background generation :: index write failed for ") + path);
            error = QStringLiteral("Échec d'écriture de l'index pour ") + path;
        }
    } else {
        logger.info(QStringLiteral("base zrcore directory :: ") + path);
    }

    if (error.isEmpty()) {
        emit success();
    } else {
        logger.info(QStringLiteral("error Occurred :: ") + error);
        emit errorOccurred(error);
    }
    emit finished();
}

// Returns an empty string when the day does not resolve or the index is missing, unreadable or has
// no string last_modified.
QString ZRIndexManager::get_zrvideo_indexfile_lastmodified_hash(const QFileInfo& day)
{
    const QString path = index_file_path(day);
    logger.info(QStringLiteral("get_zrvideo_indexfile_lastmodified_hash :: "
                               "zrvideoindex.json path :: ") +
                path);
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return {};
    QByteArray text;
    if (!readIndexText(file, &text)) {
        logger.warn(QStringLiteral("get_zrvideo_indexfile_lastmodified_hash :: open failed: ") +
                    file.errorString());
        return {};
    }
    // PlainJsonObject is tried first for this one member. When it cannot decide, QJsonDocument
    // parses the whole text, and a malformed file ends in an empty string.
    PlainJsonObject::Member digest{QLatin1String("last_modified")};
    if (PlainJsonObject(text, &digest, 1).read())
        return digest.text;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.object().value(QStringLiteral("last_modified")).toString();
}

void ZRIndexManager::get_value_from_indexfile(const QString& root_directory, QFileInfoList* videos,
                                              QFileInfoList* alarms, QFileInfoList* tags,
                                              QFileInfoList* audios, QFileInfoList* previews)
{
    if (!videos || !alarms || !tags || !audios || !previews) {
        logger.error(QStringLiteral("get_value_from_indexfile :: null output list"));
        return;
    }
    DayFiles files{*videos, *alarms, *tags, *audios, *previews};
    get_value_from_indexfile(root_directory, &files);
    give_back(files, videos, alarms, tags, audios, previews);
}

// Fast path: the index was written here and its entries are clean. Otherwise each entry is rebased
// onto the current day, and the index is rewritten when a stored entry changed.
void ZRIndexManager::get_value_from_indexfile(const QString& root_directory, DayFiles* day)
{
    const QFileInfo dayInfo(root_directory);
    const QString indexPath = index_file_path(dayInfo);
    logger.info(QStringLiteral("get_value_from_indexfile :: zrvideoindex.json path :: ") + indexPath);
    if (indexPath.isEmpty()) {
        logger.warn(QStringLiteral("get_value_from_indexfile :: empty index path (bad root?)"));
        return;
    }
    QFile file(indexPath);
    QByteArray bytes;
    if (!readIndexText(file, &bytes)) {
        logger.warn(QStringLiteral("get_value_from_indexfile :: failed to open index file: ") +
                    file.errorString());
        return;
    }
    // Closed before any rewrite of the same path further down.
    file.close();
    // The five members set to true are read back as item lists in kArrayKeys order; members[5]
    // takes root_directory as text.
    PlainJsonObject::Member members[6] = {
        {QLatin1String(kArrayKeys[0]), true}, {QLatin1String(kArrayKeys[1]), true},
        {QLatin1String(kArrayKeys[2]), true}, {QLatin1String(kArrayKeys[3]), true},
        {QLatin1String(kArrayKeys[4]), true}, {QLatin1String("root_directory")}};
    // The document itself is only built when the plain reading cannot decide,
    // or when the index has to be rewritten.
    QJsonObject index;
    bool built = false;
    // On fallback the parsed arrays replace whatever the plain reader left. A non-string value
    // becomes an empty string, which the loop keeps in the index but never hands out.
    if (!PlainJsonObject(bytes, members, 6).read()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            logger.warn(QStringLiteral("get_value_from_indexfile :: invalid JSON: ") +
                        parseError.errorString());
            return;
        }
        index = doc.object();
        built = true;
        for (int k = 0; k < 5; ++k) {
            members[k].items.clear();
            for (const QJsonValue& value : index.value(QLatin1String(kArrayKeys[k])).toArray())
                members[k].items.append(value.toString());
        }
        members[5].text = index.value(QStringLiteral("root_directory")).toString();
    }

    // currentDay is where the index is read now and currentExport is its parent; storedRoot is
    // where the index was written. Comparing them shows whether the export folder moved.
    const QString currentDay = normalize(QDir(dayInfo.absoluteFilePath()).absolutePath());
    const QString currentExport = normalize(QFileInfo(currentDay).absolutePath());
    const QString storedRoot = normalize(members[5].text);
    // The index is outside input: whatever it names, only regular files inside
    // the day directory reach the caller.
    const DayPathGuard guard(currentDay);

    // In the usual case the index was written for this very place: its entries
    // are already the paths to hand out, and nothing needs to be rebuilt.
    const bool sameRoot = !storedRoot.isEmpty() && storedRoot == currentDay;
    const qsizetype daySize = currentDay.size();
    bool changed = false;
    QStringList outs[5];
    // 5 means no array changed. Otherwise this is the first array to rewrite. Since changed is
    // never reset, every later array is rewritten too, e.g. a change first seen in tags (k = 2)
    // rewrites tags, audios and previews.
    int firstChanged = 5;
    for (int k = 0; k < 5; ++k) {
        const QStringList& in = members[k].items;
        QStringList& out = outs[k];
        out.reserve(in.size());
        QFileInfoList& output = day->list(k);
        // Entries are appended after whatever the caller's list already holds.
        output.reserve(output.size() + in.size());
        for (const QString& v : in) {
            // Empty entries are kept in the stored array but never handed out.
            if (v.isEmpty()) {
                out.append(v);
                continue;
            }
            // The usual entry: the day's own path, a slash and a clean rest. The
            // day's path is clean already, so only the rest needs a look.
            if (sameRoot && v.size() > daySize + 1 && v.at(daySize) == u'/' && v.startsWith(currentDay) &&
                !needsCleaning(QStringView(v).mid(daySize))) {
                out.append(v);
                if (guard.accepts(v)) {
                    output.append(QFileInfo(v));
                } else {
                    logger.warn(QStringLiteral("get_value_from_indexfile :: "
                                               "not a file of the day, dropped :: ") +
                                v);
                }
                continue;
            }
            const QString n = cleanIfNeeded(v);
            // Drive forms such as "C:/rec/a.zrvideo" and "//server" paths are not joined to the
            // day, even though isRelativePath calls them relative.
            const bool driveForm = n.size() >= 3 && n.at(0).isLetter() && n.at(1) == u':' && n.at(2) == u'/';
            QString result;
            QString stored;
            // A relative entry is joined onto the current day and stored unchanged. E.g.
            // "10/a.zrvideo" hands out currentDay + "/10/a.zrvideo" while the index keeps
            // "10/a.zrvideo".
            if (isRelativePath(v) && !driveForm && !n.startsWith(QLatin1String("//"))) {
                result = joinDay(currentDay, n);
                stored = v;
            } else if (sameRoot && n.size() > currentDay.size() && n.at(currentDay.size()) == u'/' &&
                       n.startsWith(currentDay)) {
                // An absolute entry under this day that needed cleaning: its cleaned form is
                // handed out and stored, so the rewrite saves the clean path.
                result = n;
                stored = result;
            } else if (!storedRoot.isEmpty() && underNormalized(n, storedRoot)) {
                result = joinDay(currentDay, n.mid(storedRoot.size() + 1));
                stored = result;
            } else if (!underNormalized(n, currentExport)) {
                QRegularExpressionMatchIterator it = datePattern().globalMatch(v);
                QRegularExpressionMatch last;
                while (it.hasNext())
                    last = it.next();
                if (last.hasMatch()) {
                    QString rest = v.mid(last.capturedEnd(1));
                    if (rest.startsWith(u'/') || rest.startsWith(u'\\'))
                        rest.remove(0, 1);
                    result = joinDay(currentDay, normalize(rest));
                } else {
                    result = v;
                }
                stored = result;
            } else {
                result = v;
                stored = v;
            }
            out.append(stored);
            // A stored form that differs from the entry read is what triggers the rewrite after
            // the loop.
            if (stored != v)
                changed = true;
            // The guard checks the path handed out, not the stored one, so a rejected entry still
            // stays in the index.
            if (guard.accepts(result)) {
                output.append(QFileInfo(result));
            } else {
                logger.warn(QStringLiteral("get_value_from_indexfile :: "
                                           "not a file of the day, dropped :: ") +
                            result);
            }
        }
        if (changed && firstChanged == 5)
            firstChanged = k;
    }

    // With nothing changed the index file is left untouched, which is the usual case.
    if (!changed)
        return;
    // After a successful plain read, the document is parsed only now, because the rewrite must
    // keep its other members such as date_directory and last_modified.
    if (!built)
        index = QJsonDocument::fromJson(bytes).object();
    // Arrays from the first changed one on are replaced by their processed form.
    for (int k = firstChanged; k < 5; ++k)
        index.insert(QLatin1String(kArrayKeys[k]), QJsonArray::fromStringList(outs[k]));
    // Pointing root_directory at the current day lets the next read take the sameRoot fast path.
    index.insert(QStringLiteral("root_directory"), currentDay);
    logger.info(QStringLiteral("get_value_from_indexfile :: root moved — rewriting index"));
    QSaveFile save(indexPath);
    // QSaveFile keeps the old index if the rewrite fails. The entries already appended to the
    // caller's lists stay the same either way.
    if (!save.open(QIODevice::WriteOnly | QIODevice::Text)) {
        logger.warn(QStringLiteral("get_value_from_indexfile :: cannot rewrite index: ") +
                    save.errorString());
        return;
    }
    const QByteArray json = QJsonDocument(index).toJson(QJsonDocument::Compact);
    if (save.write(json) != json.size()) {
        save.cancelWriting();
        logger.warn(QStringLiteral("get_value_from_indexfile :: rewrite short write"));
        return;
    }
    if (!save.commit())
        logger.warn(QStringLiteral("get_value_from_indexfile :: rewrite commit failed: ") +
                    save.errorString());
}

// Collects .zrnfo files from each subdirectory of the root, in name order ignoring case. The
// root's own .zrnfo files, such as index.zrnfo, are not included.
QFileInfoList ZRIndexManager::zrnfo_with_multiple_directory(const QString& root_directory)
{
    QFileInfoList out;
    if (root_directory.isEmpty())
        return out;
    const QFileInfoList dirs =
        QDir(root_directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    logger.info(QStringLiteral("zrnfo with multiple directory :: dir list count :: ") +
                QString::number(dirs.size()));
    for (const QFileInfo& d : dirs)
        out += QDir(d.absoluteFilePath()).entryInfoList({QStringLiteral("*.zrnfo")});
    return out;
}

// Does the same camera-name step as the write path but finds the .zrnfo files itself. A path that
// does not exist is logged, and nothing is done.
void ZRIndexManager::regenerate_zrnfo_index_for_directory(const QString& root_directory)
{
    if (!QFileInfo::exists(root_directory)) {
        logger.error(QStringLiteral("Le chemin n'existe pas : ") + root_directory);
        return;
    }
    const QString absolute = QFileInfo(root_directory).absoluteFilePath();
    const QFileInfoList nfos = zrnfo_with_multiple_directory(absolute);
    for (const QFileInfo& f : nfos)
        logger.info(QStringLiteral("regenerate zrnfo index for directory :: zrnfo path ") +
                    f.absoluteFilePath());
    regenerate_zrnfo_index_with_filelist(absolute, nfos);
}

// Hashes the tree with SHA-256 into a hex string. For each file it adds the path relative to the
// top with forward slashes, a NUL byte, then the modification time in seconds and the size as
// big-endian 64-bit values. Files come before subdirectories at each level, both in name order. A
// missing directory gives an empty string.
QString ZRIndexManager::generate_directory_snapshot(const QString& path)
{
    const QDir top(path);
    if (!top.exists()) {
        logger.warning(QStringLiteral("snapshot :: Directory does not exist: ") + path);
        return {};
    }
    const QDir base(QDir::cleanPath(top.absolutePath()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // std::function lets the lambda call itself; it captures hash and base by reference.
    std::function<void(const QDir&)> walk = [&](const QDir& dir) {
        for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            // .json and .zrnfo files are left out, so rewriting index files inside the tree does
            // not change its digest.
            if (f.fileName().endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ||
                f.fileName().endsWith(QLatin1String(".zrnfo"), Qt::CaseInsensitive))
                continue;
            hash.addData(base.relativeFilePath(f.absoluteFilePath()).replace(u'\\', u'/').toUtf8());
            // The NUL byte separates the name from the fixed-size binary fields that follow.
            hash.addData(QByteArrayView("\0", 1));
            char bytes[8];
            // Whole seconds only, so a change in modification time below one second leaves the
            // digest the same.
            qToBigEndian<qint64>(f.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch(), bytes);
            hash.addData(QByteArrayView(bytes, 8));
            qToBigEndian<qint64>(f.size(), bytes);
            hash.addData(QByteArrayView(bytes, 8));
        }
        for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString name = d.fileName();
            // These subtrees are skipped at every depth.
            if (name == QLatin1String(".locks") || name == QLatin1String(".git") ||
                name == QLatin1String(".svn"))
                continue;
            walk(QDir(d.absoluteFilePath()));
        }
    };
    walk(base);
    return QString::fromLatin1(hash.result().toHex());
}

// Reads date_directory back as QFileInfo entries and skips non-string values. A missing,
// unreadable or malformed index yields an empty list.
QFileInfoList ZRIndexManager::get_available_dates_from_index(const QFileInfo& day)
{
    const QString path = index_file_path(day);
    logger.info(QStringLiteral("get_available_dates_from_index :: zrvideoindex.json path :: ") + path);
    QFileInfoList out;
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logger.warn(QStringLiteral("get_available_dates_from_index :: open failed: ") + file.errorString());
        return out;
    }
    const QJsonArray dates =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("date_directory")).toArray();
    for (const QJsonValue& v : dates) {
        if (v.isString())
            out.append(QFileInfo(v.toString()));
    }
    return out;
}

// Unlike the other wrappers, a null output returns silently without a log.
void ZRIndexManager::parse_informations_in_directory(const QString& directory, QFileInfoList* videos,
                                                     QFileInfoList* alarms, QFileInfoList* tags,
                                                     QFileInfoList* audios, QFileInfoList* previews)
{
    if (!videos || !alarms || !tags || !audios || !previews)
        return;
    DayFiles files{*videos, *alarms, *tags, *audios, *previews};
    parse_informations_in_directory(directory, &files);
    give_back(files, videos, alarms, tags, audios, previews);
}

// Lists files directly inside one directory, without the hour-directory level. It classifies them
// as the multi-directory scan does, but gathers no .zrnfo files.
void ZRIndexManager::parse_informations_in_directory(const QString& directory, DayFiles* day)
{
    if (directory.isEmpty())
        return;
    const QDir dir(directory);
    // Recordings and audio recordings that can be played, by the same rule as a day
    // of hour directories: a recording with an empty table or an empty data file is
    // one that is missing.
    const auto listRecordings = [&dir](const QString& filter, QFileInfoList* out) {
        for (const QFileInfo& f : dir.entryInfoList({filter})) {
            if (RecordingName::is_playable(f))
                out->append(f);
        }
    };
    listRecordings(QStringLiteral("*.zrvideo"), &day->videos);
    listRecordings(QStringLiteral("*.zraudio"), &day->audios);
    // Tags are added without any playability check.
    day->tags.append(dir.entryInfoList({QStringLiteral("*.zrtag")}));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.jpg")})) {
        if (RecordingName::is_preview_name(f.fileName()))
            day->previews.append(f);
        else
            day->alarms.append(f);
    }
}
