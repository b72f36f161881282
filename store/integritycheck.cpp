#include "integritycheck.h"

#include "daypathguard.h"
#include "encrypt.h"
#include "filehashpool.h"
#include "zrlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <deque>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const ZRLogger logger(QStringLiteral("Integrity check"));

// A name for an entry that cannot give its own, shown by the dialog.
QString entryLabel(const IntegrityCheck::ListEntry& entry, int index)
{
    if (!entry.file.isEmpty())
        return entry.file;
    if (!entry.path.isEmpty())
        return entry.path;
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
    // Hidden entries, devices, fifos, sockets and links (broken or not) never count.
    // Linked directories are not followed, so a link loop cannot trap the walk. The
    // listing's own entry types spare a system call per file; the order is the
    // directory's own.
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return;
    const QString prefix = dir + QLatin1Char('/');
    while (const struct dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.')
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            walk(prefix + QFile::decodeName(name), out);
            if (m_stop.load())
                break;
        } else if (type == DT_REG) {
            const QString fileName = QFile::decodeName(name);
            if (is_counted_file_name(fileName))
                out.append(prefix + fileName);
        }
    }
    ::closedir(d);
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

QString IntegrityCheck::hash_list_path() const
{
    return m_dayDirectory + QStringLiteral("/hash.json");
}

std::vector<IntegrityCheck::ListEntry> IntegrityCheck::read_hash_list() const
{
    const QString path = hash_list_path();
    if (!QFileInfo::exists(path))
        return {};
    std::vector<ListEntry> list;
    if (!HashList::read(path, &list))
        logger.error(QStringLiteral("get json array :: faild to openfile READ :: ") + path);
    return list;
}

QString IntegrityCheck::relative_candidate(const ListEntry& entry) const
{
    return entry.path.isEmpty() ? QString() : m_dayDirectory + QLatin1Char('/') + entry.path;
}

QString IntegrityCheck::locate(const ListEntry& entry, const DayPathGuard& guard, bool* byRelativePath) const
{
    *byRelativePath = false;
    const QString byAbsolute = guard.resolve(entry.absolute);
    if (!byAbsolute.isEmpty())
        return byAbsolute;
    // A copied or moved day lists its original's absolute paths.
    const QString candidate = relative_candidate(entry);
    if (candidate.isEmpty())
        return {};
    *byRelativePath = true;
    return guard.resolve(candidate);
}

void IntegrityCheck::report_difference(const std::vector<ListEntry>& list, const QStringList& files,
                                       const QStringList& realFiles, const DayPathGuard& guard) const
{
    // A list that names nothing would make every file of the day a line of its own;
    // the count line has said it already.
    if (list.empty())
        return;
    // Entries are matched to the day's files by the rule the per-file step follows, so
    // that a copied or moved day names only what really differs.
    QSet<QString> located;
    QStringList missing;
    for (const ListEntry& entry : list) {
        if (!entry.object)
            continue;
        bool byRelativePath = false;
        const QString target = locate(entry, guard, &byRelativePath);
        if (!target.isEmpty())
            located.insert(target);
        else if (!relative_candidate(entry).isEmpty())
            missing.append(relative_candidate(entry));
        else if (!entry.absolute.isEmpty())
            missing.append(entry.absolute);
    }
    for (const QString& p : std::as_const(missing))
        logger.error(QStringLiteral("invalid integrity :: file missing :: ") + p);
    for (int i = 0; i < realFiles.size(); ++i) {
        if (!located.contains(realFiles.at(i)))
            logger.error(QStringLiteral("invalid integrity :: file added :: ") + files.at(i));
    }
}

// What is known of an entry before its file is read: the lines its turn begins with, and the
// file handed to the pool. Made in list order a few entries ahead of the one being judged, so
// that the lines still come out in the order a check one file at a time would give.
struct IntegrityCheck::EntryPlan
{
    struct Line
    {
        bool error;
        QString text;
    };
    QList<Line> lines;
    QString target;      // empty: the entry fails on its lines alone
    QString openFailure; // the line for a target that cannot be opened
    int ticket = -1;
    // Nothing after this entry is worth reading: the entry cannot pass.
    bool last = false;
};

IntegrityCheck::EntryPlan IntegrityCheck::plan_entry(const ListEntry& entry, const DayPathGuard& guard)
{
    EntryPlan plan;
    const QString& file = entry.file;
    const QString& absolute = entry.absolute;
    // The guard answers from its directory listings; a path it refuses is looked at once
    // more only to tell a missing file from one that lies elsewhere.
    bool byRelativePath = false;
    plan.target = locate(entry, guard, &byRelativePath);
    if (!plan.target.isEmpty() && !byRelativePath) {
        plan.openFailure = QStringLiteral("check integrity :: faile do open file :: ") + absolute;
        return plan;
    }
    // A copied day lists its original's files, which may still be there: the copy
    // is judged on its own files, found by their paths relative to the day.
    if (!m_elsewhereTold && QFileInfo::exists(absolute)) {
        m_elsewhereTold = true;
        plan.lines.append(
            {false, QStringLiteral("check integrity :: the list's absolute paths lie outside ") +
                        m_dayDirectory + QStringLiteral(", first ") + absolute +
                        QStringLiteral(" :: files taken from their paths relative to the day")});
    }
    const QString candidate = relative_candidate(entry);
    if (plan.target.isEmpty()) {
        if (candidate.isEmpty() || !QFileInfo::exists(candidate))
            plan.lines.append({true, QStringLiteral("check integrity :: couldn't find file :: ") + file});
        else
            plan.lines.append(
                {true,
                 QStringLiteral("check integrity :: path outside day directory ignored :: ") + candidate});
        plan.last = true;
        return plan;
    }
    plan.lines.append(
        {false, QStringLiteral("check integrity :: path file :: ") + candidate + QStringLiteral(" exist")});
    plan.openFailure = QStringLiteral("check integrity :: failed to open file :: ") + candidate;
    return plan;
}

bool IntegrityCheck::judge_entry(const ListEntry& entry, const EntryPlan& plan,
                                 QHash<QString, CountedFile>& counted, FileHashPool& pool)
{
    for (const EntryPlan::Line& line : plan.lines) {
        if (line.error)
            logger.error(line.text);
        else
            logger.info(line.text);
    }
    if (plan.target.isEmpty())
        return false;
    const FileHashPool::Result read = pool.take(plan.ticket);
    if (!read.opened) {
        logger.error(plan.openFailure);
        return false;
    }
    const QString& target = plan.target;
    const auto mark = counted.find(target);
    if (mark != counted.end() && mark->mark == Mark::Verified) {
        logger.error(QStringLiteral("check integrity :: file listed twice :: ") + target);
        return false;
    }
    if (mark == counted.end()) {
        logger.error(QStringLiteral("check integrity :: listed file is not a file of the day :: ") + target);
        return false;
    }
    const QString& sha = entry.sha;
    if (sha.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: no hash log for file ") + target);
        return false;
    }
    if (read.hex.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: read failed :: ") + target);
        return false;
    }
    if (read.hex != sha) {
        logger.error(QStringLiteral("check integrity :: failed ") + sha + QStringLiteral(" != ") + read.hex);
        return false;
    }
    mark->mark = Mark::Verified;
    return true;
}

QStringList IntegrityCheck::real_paths(const QStringList& files, const DayPathGuard& guard) const
{
    // The walk does not follow links, so each counted path is its real path
    // once the day directory's own prefix is made real.
    const QString dayAbsolute = QFileInfo(m_dayDirectory).absoluteFilePath();
    // Usually the day's path is already real, and each path is kept as the walk made it.
    if (guard.canonicalDay() == dayAbsolute)
        return files;
    QStringList out;
    out.reserve(files.size());
    for (const QString& f : files)
        out.append(guard.canonicalDay() + f.mid(dayAbsolute.size()));
    return out;
}

void IntegrityCheck::check_entries(const std::vector<ListEntry>& entries, const QStringList& files,
                                   const DayPathGuard& guard, FileHashPool& pool)
{
    QHash<QString, CountedFile> counted;
    counted.reserve(files.size());
    for (int i = 0; i < files.size(); ++i)
        counted.insert(files.at(i), CountedFile{Mark::Counted, i});
    const int listSize = int(entries.size());

    // Entries planned and handed to the pool ahead of the one being judged. On a loaded
    // machine this thread is woken late, and a short queue left the readers idle
    // meanwhile (a queue of 16 judged the large day about a third slower than one of
    // 256). A queued file costs its plan, never its data; what is read ahead of an
    // entry that fails or of a stop is dropped by cancel().
    const int ahead = 64 * pool.threadCount();
    std::deque<EntryPlan> plans;
    int planned = 0;
    bool planning = true;
    const auto planUpTo = [&](int end) {
        for (; planning && planned < end; ++planned) {
            const ListEntry& entry = entries[std::size_t(planned)];
            // An entry the check cannot use ends the list for it.
            if (!entry.object || entry.file.isEmpty() || entry.absolute.isEmpty()) {
                planning = false;
                break;
            }
            EntryPlan plan = plan_entry(entry, guard);
            if (!plan.target.isEmpty()) {
                // A file already handed out fails its second entry before it is read; so
                // does a file that is not the day's or comes without a digest, and the
                // planning stops there.
                const auto mark = counted.find(plan.target);
                const bool hash =
                    mark != counted.end() && mark->mark == Mark::Counted && !entry.sha.isEmpty();
                plan.ticket = pool.submit(plan.target, hash, mark != counted.end() ? mark->index : -1);
                plan.last = !hash;
                if (hash)
                    mark->mark = Mark::HandedOut;
            }
            if (plan.last)
                planning = false;
            plans.push_back(std::move(plan));
        }
    };

    int verified = 0;
    for (int i = 0; i < listSize; ++i) {
        if (m_stop.load()) {
            m_result = false;
            break;
        }
        // An entry that cannot be checked covers no file: taking it as checked
        // would let an unlisted file pass on the strength of the count alone.
        const ListEntry& entry = entries[std::size_t(i)];
        if (!entry.object) {
            const QString label = QStringLiteral("entrée %1").arg(i + 1);
            logger.error(QStringLiteral("check integrity :: entry is not an object :: %1").arg(i + 1));
            emit begin_check_file(label);
            m_result = false;
            emit end_check_file(label, false);
            break;
        }
        const QString& file = entry.file;
        if (file.isEmpty() || entry.absolute.isEmpty()) {
            const QString label = entryLabel(entry, i);
            logger.error(
                QStringLiteral("check integrity :: entry without file or absolutepath :: %1").arg(i + 1));
            emit begin_check_file(label);
            m_result = false;
            emit end_check_file(label, false);
            break;
        }

        // Refilled by halves, so that the readers are woken once for several files.
        if (int(plans.size()) <= ahead / 2)
            planUpTo(std::min(listSize, i + ahead));
        Q_ASSERT(!plans.empty());
        const EntryPlan plan = std::move(plans.front());
        plans.pop_front();
        emit begin_check_file(file);
        if (!judge_entry(entry, plan, counted, pool)) {
            m_result = false;
            emit end_check_file(file, false);
            break;
        }
        ++verified;
        emit end_check_file(file, true);
    }
    // Files read ahead for entries never reached are not waited for.
    pool.cancel();

    if (m_result && verified != counted.size()) {
        for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
            if (it->mark != Mark::Verified)
                logger.error(QStringLiteral("check integrity :: file not covered by the list :: ") +
                             it.key());
        }
        m_result = false;
    }
}

void IntegrityCheck::run()
{
    logger.info(QStringLiteral("start"));
    logger.info(QStringLiteral("check integrity in directory ") + m_dayDirectory);

    // The list is read while the day is walked; a read that fails is made again in its
    // turn, so that the lines saying why come where they always have.
    std::vector<ListEntry> early;
    bool earlyRead = false;
    std::thread reader(
        [this, &early, &earlyRead] { earlyRead = HashList::read(hash_list_path(), &early, true); });
    const QStringList files = list_files();
    // Meanwhile the readers start on the day's files: a list usually names them all.
    const DayPathGuard guard(m_dayDirectory);
    const QStringList realFiles = real_paths(files, guard);
    // One reader per core: hashing is bound by the processor once the files are in the
    // page cache, and a day of few files needs no more readers than it has files.
    FileHashPool pool(std::clamp(QThread::idealThreadCount(), 1, std::max(1, int(realFiles.size()))));
    m_hashThreads = pool.threadCount();
    logger.info(QStringLiteral("hashing with %1 threads").arg(pool.threadCount()));
    pool.prefetch(realFiles);
    reader.join();
    if (m_stop.load()) {
        logger.info(QStringLiteral("stopped by user during file count"));
        m_result = false;
        emit end_check(false);
        return;
    }
    const int count = int(files.size());
    logger.info(QStringLiteral("files count in root directory ") + m_dayDirectory + QStringLiteral(" : ") +
                QString::number(count));

    const std::vector<ListEntry> list = earlyRead ? std::move(early) : read_hash_list();
    if (list.empty() || count != int(list.size()))
        pool.cancel(); // nothing will be judged
    if (list.empty()) {
        logger.error(QStringLiteral("check integrity :: array empty :: ") + m_dayDirectory +
                     QStringLiteral("/hash.json"));
        m_result = false;
    }
    emit hash_file_found(!list.empty());
    emit file_count(int(list.size()));
    emit start_check();

    if (count == int(list.size())) {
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
        report_difference(list, files, realFiles, guard);
        emit file_count_check(false);
    }

    if (m_result)
        check_entries(list, realFiles, guard, pool);

    if (m_result)
        logger.info(QStringLiteral("INTEGRITY OK"));
    else
        logger.error(QStringLiteral("INTEGRITY NOT CONFIRMED"));
    emit end_check(m_result);
}
