#include "integritycheck.h"

#include "daypathguard.h"
#include "encrypt.h"
#include "filesha256.h"
#include "zrlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

const ZRLogger logger(QStringLiteral("Integrity check"));

// A name for an entry that cannot give its own, shown by the dialog.
QString entryLabel(const QJsonObject& entry, int index)
{
    const QString file = entry.value(QStringLiteral("file")).toString();
    if (!file.isEmpty())
        return file;
    const QString path = entry.value(QStringLiteral("path")).toString();
    if (!path.isEmpty())
        return path;
    return QStringLiteral("entrée %1").arg(index + 1);
}

} // namespace

// The day's path is normalised once: a final "/" would otherwise double the separator in
// every path built from it, and no listed file would be found as the same path.
IntegrityCheck::IntegrityCheck(const QString& dayDirectory)
    : QThread(nullptr), m_dayDirectory(QDir::cleanPath(dayDirectory))
{
}

bool IntegrityCheck::is_counted_file_name(const QString& name)
{
    return name != QLatin1String("index.zrnfo") && name != QLatin1String("hash.json") &&
           name != QLatin1String("zrvideoindex.json") && !name.startsWith(QLatin1String("zrindex_cache")) &&
           !name.startsWith(QLatin1Char('.'));
}

void IntegrityCheck::user_stop()
{
    logger.info(QStringLiteral("stopped by user"));
    m_stop.store(true);
}

void IntegrityCheck::walk(const QString& dir, QStringList& out)
{
    if (m_stop.load())
        return;
    // No Hidden and no System filter: hidden entries, devices, fifos and broken
    // links never count. Linked directories are not followed, so a link loop
    // cannot trap the walk.
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            if (!info.fileName().startsWith(QLatin1Char('.')) && !info.isHidden()) {
                walk(info.absoluteFilePath(), out);
                if (m_stop.load())
                    return;
            }
        } else if (is_counted_file_name(info.fileName()) && !info.isHidden()) {
            out.append(info.absoluteFilePath());
        }
    }
}

QStringList IntegrityCheck::list_files()
{
    QStringList out;
    if (m_stop.load())
        return out;
    walk(QFileInfo(m_dayDirectory).absoluteFilePath(), out);
    if (m_stop.load())
        out.clear();
    return out;
}

QJsonArray IntegrityCheck::read_hash_list() const
{
    const QString path = m_dayDirectory + QStringLiteral("/hash.json");
    if (!QFileInfo::exists(path))
        return {};
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(path).constData());
    if (plain.isEmpty()) {
        logger.error(QStringLiteral("get json array :: faild to openfile READ :: ") + path);
        return {};
    }
    return QJsonDocument::fromJson(plain).array();
}

void IntegrityCheck::report_difference(const QJsonArray& list, const QStringList& files) const
{
    QSet<QString> listed;
    for (const QJsonValue& v : list) {
        if (v.isObject())
            listed.insert(v.toObject().value(QStringLiteral("absolutepath")).toString());
    }
    const QSet<QString> present(files.cbegin(), files.cend());
    for (const QString& p : listed) {
        if (!present.contains(p))
            logger.error(QStringLiteral("invalid integrity :: file missing :: ") + p);
    }
    for (const QString& p : present) {
        if (!listed.contains(p))
            logger.error(QStringLiteral("invalid integrity :: file added :: ") + p);
    }
}

bool IntegrityCheck::verify_entry(const QJsonObject& entry, const DayPathGuard& guard,
                                  const QSet<QString>& counted, QSet<QString>& verified, FileSha256& hasher)
{
    const QString file = entry.value(QStringLiteral("file")).toString();
    const QString absolute = entry.value(QStringLiteral("absolutepath")).toString();
    const QString sha = entry.value(QStringLiteral("sha256")).toString();
    QString target;
    if (QFileInfo::exists(absolute)) {
        target = guard.resolve(absolute);
        // A copied day lists its original's files, which may still be there: the copy
        // is judged on its own files, found by their paths relative to the day.
        if (target.isEmpty() && !m_elsewhereTold) {
            m_elsewhereTold = true;
            logger.info(QStringLiteral("check integrity :: the list's absolute paths lie outside ") +
                        m_dayDirectory + QStringLiteral(", first ") + absolute +
                        QStringLiteral(" :: files taken from their paths relative to the day"));
        }
    }
    QFile handle;
    if (!target.isEmpty()) {
        handle.setFileName(target);
        if (!handle.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            logger.error(QStringLiteral("check integrity :: faile do open file :: ") + absolute);
            return false;
        }
    } else {
        const QString relative = entry.value(QStringLiteral("path")).toString();
        const QString candidate = m_dayDirectory + QLatin1Char('/') + relative;
        if (relative.isEmpty() || !QFileInfo::exists(candidate)) {
            logger.error(QStringLiteral("check integrity :: couldn't find file :: ") + file);
            return false;
        }
        target = guard.resolve(candidate);
        if (target.isEmpty()) {
            logger.error(QStringLiteral("check integrity :: path outside day directory ignored :: ") +
                         candidate);
            return false;
        }
        logger.info(QStringLiteral("check integrity :: path file :: ") + candidate +
                    QStringLiteral(" exist"));
        handle.setFileName(target);
        if (!handle.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            logger.error(QStringLiteral("check integrity :: failed to open file :: ") + candidate);
            return false;
        }
    }
    if (verified.contains(target)) {
        logger.error(QStringLiteral("check integrity :: file listed twice :: ") + target);
        return false;
    }
    if (!counted.contains(target)) {
        logger.error(QStringLiteral("check integrity :: listed file is not a file of the day :: ") + target);
        return false;
    }
    if (sha.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: no hash log for file ") + handle.fileName());
        return false;
    }
    const QString computed = hasher.hex(handle);
    if (computed.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: read failed :: ") + handle.fileName());
        return false;
    }
    if (computed != sha) {
        logger.error(QStringLiteral("check integrity :: failed ") + sha + QStringLiteral(" != ") + computed);
        return false;
    }
    verified.insert(target);
    return true;
}

void IntegrityCheck::check_entries(const QJsonArray& list, const QStringList& files)
{
    const DayPathGuard guard(m_dayDirectory);
    // The walk does not follow links, so each counted path is its real path
    // once the day directory's own prefix is made real.
    const QString dayAbsolute = QFileInfo(m_dayDirectory).absoluteFilePath();
    QSet<QString> counted;
    for (const QString& f : files)
        counted.insert(guard.canonicalDay() + f.mid(dayAbsolute.size()));
    QSet<QString> verified;
    FileSha256 hasher;

    for (int i = 0; i < list.size(); ++i) {
        if (m_stop.load()) {
            m_result = false;
            break;
        }
        // An entry that cannot be checked covers no file: taking it as checked
        // would let an unlisted file pass on the strength of the count alone.
        if (!list.at(i).isObject()) {
            const QString label = QStringLiteral("entrée %1").arg(i + 1);
            logger.error(QStringLiteral("check integrity :: entry is not an object :: %1").arg(i + 1));
            emit begin_check_file(label);
            m_result = false;
            emit end_check_file(label, false);
            break;
        }
        const QJsonObject entry = list.at(i).toObject();
        const QString file = entry.value(QStringLiteral("file")).toString();
        const QString absolute = entry.value(QStringLiteral("absolutepath")).toString();
        if (file.isEmpty() || absolute.isEmpty()) {
            const QString label = entryLabel(entry, i);
            logger.error(
                QStringLiteral("check integrity :: entry without file or absolutepath :: %1").arg(i + 1));
            emit begin_check_file(label);
            m_result = false;
            emit end_check_file(label, false);
            break;
        }

        emit begin_check_file(file);
        if (!verify_entry(entry, guard, counted, verified, hasher)) {
            m_result = false;
            emit end_check_file(file, false);
            break;
        }
        emit end_check_file(file, true);
    }

    if (m_result && verified.size() != counted.size()) {
        for (const QString& f : counted) {
            if (!verified.contains(f))
                logger.error(QStringLiteral("check integrity :: file not covered by the list :: ") + f);
        }
        m_result = false;
    }
}

void IntegrityCheck::run()
{
    logger.info(QStringLiteral("start"));
    logger.info(QStringLiteral("check integrity in directory ") + m_dayDirectory);

    const QStringList files = list_files();
    if (m_stop.load()) {
        logger.info(QStringLiteral("stopped by user during file count"));
        m_result = false;
        emit end_check(false);
        return;
    }
    const int count = int(files.size());
    logger.info(QStringLiteral("files count in root directory ") + m_dayDirectory + QStringLiteral(" : ") +
                QString::number(count));

    const QJsonArray list = read_hash_list();
    if (list.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: array empty :: ") + m_dayDirectory +
                     QStringLiteral("/hash.json"));
        m_result = false;
    }
    emit hash_file_found(!list.isEmpty());
    emit file_count(int(list.size()));
    emit start_check();

    if (count == list.size()) {
        emit file_count_check(true);
    } else {
        logger.error(QStringLiteral("check integrity :: size not valid :: ") + QString::number(list.size()) +
                     QStringLiteral("(size) != ") + QString::number(count) + QStringLiteral("(count)"));
        m_result = false;
        if (m_stop.load()) {
            logger.info(QStringLiteral("stopped by user during file listing"));
            emit file_count_check(false);
            emit end_check(false);
            return;
        }
        report_difference(list, files);
        emit file_count_check(false);
    }

    if (m_result)
        check_entries(list, files);

    if (m_result)
        logger.info(QStringLiteral("INTEGRITY OK"));
    else
        logger.error(QStringLiteral("INTEGRITY NOT CONFIRMED"));
    emit end_check(m_result);
}
