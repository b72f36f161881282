#include "integritycheck.h"

#include "daypathguard.h"
#include "encrypt.h"
#include "filehashpool.h"
#include "zrlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <thread>

namespace {

const ZRLogger logger(QStringLiteral("Integrity check"));

// A name for an entry that cannot give its own, shown by the dialog.
QString entryLabel(const IntegrityCheck::ListEntry& entry, int index)
{
    if (!entry.file.isEmpty())
        return entry.file.toString();
    if (!entry.path.isEmpty())
        return entry.path.toString();
    return QStringLiteral("entrée %1").arg(index + 1);
}

} // namespace

// The day's counted files as the walk found them: by the directory listing that holds
// each, with no path of its own (a large day's 20,000 paths would be as many allocations
// in fresh memory). Their order is the order the pool was given them in.
struct IntegrityCheck::CountedFiles
{
    enum class Mark : char
    {
        Counted,
        HandedOut, // to the pool, for the entry that names it first
        Verified,
    };
    struct Dir
    {
        QString relative; // to the day; empty for the day itself
        QByteArray real;  // the directory's real path, as the system takes it
        const DayPathGuard::Listing* listing = nullptr;
        std::size_t firstSlot = 0;
    };
    struct File
    {
        int dir = -1;
        std::uint32_t item = 0; // in the directory's listing
        Mark mark = Mark::Counted;
    };

    std::vector<Dir> dirs;
    std::vector<File, LargeAllocator<File>> files;
    // For each item of each directory walked, from the directory's first slot on: the
    // item's index in files, or -1 when it does not count.
    std::vector<int, LargeAllocator<int>> slotOf;
    QHash<const DayPathGuard::Listing*, int> dirOf;

    int size() const { return int(files.size()); }

    // The counted file the reference names, or -1.
    int find(const DayPathGuard::FileRef& ref) const
    {
        if (!ref.isValid())
            return -1;
        // Entries come grouped by directory.
        if (ref.listing != m_lastListing) {
            const auto it = dirOf.constFind(ref.listing);
            m_lastListing = ref.listing;
            m_lastDir = it == dirOf.constEnd() ? -1 : *it;
        }
        if (m_lastDir < 0)
            return -1;
        return slotOf[dirs[std::size_t(m_lastDir)].firstSlot + ref.item];
    }

    // The file's path below a form of the day's path.
    QString pathBelow(const QString& day, int file) const
    {
        const File& f = files[std::size_t(file)];
        const Dir& d = dirs[std::size_t(f.dir)];
        QString path = day + QLatin1Char('/');
        if (!d.relative.isEmpty())
            path += d.relative + QLatin1Char('/');
        path += d.listing->name(f.item);
        return path;
    }

private:
    mutable const DayPathGuard::Listing* m_lastListing = nullptr;
    mutable int m_lastDir = -1;
};

// The day's path is normalised once: a final "/" would otherwise double the separator in
// every path built from it, and no listed file would be found as the same path.
IntegrityCheck::IntegrityCheck(const QString& dayDirectory)
    : QThread(nullptr), m_dayDirectory(QDir::cleanPath(dayDirectory))
{
}

bool IntegrityCheck::is_counted_file_name(QStringView name)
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

bool IntegrityCheck::count_files(const DayPathGuard& guard, FileHashPool& pool, CountedFiles& counted) const
{
    if (m_stop.load())
        return false;
    // Hidden entries, devices, fifos, sockets and links (broken or not) never count.
    // Linked directories are not followed, so a link loop cannot trap the walk. The
    // listing's own entry types spare a system call per file.
    std::vector<FileHashPool::File> found;
    guard.walk([&](const QString& relative, const DayPathGuard::Listing& listing) {
        if (m_stop.load())
            return false;
        CountedFiles::Dir dir;
        dir.relative = relative;
        dir.real = QFile::encodeName(relative.isEmpty() ? guard.canonicalDay()
                                                        : guard.canonicalDay() + QLatin1Char('/') + relative);
        dir.listing = &listing;
        dir.firstSlot = counted.slotOf.size();
        const int dirIndex = int(counted.dirs.size());
        counted.slotOf.resize(counted.slotOf.size() + listing.items.size(), -1);
        found.clear();
        for (std::size_t i = 0; i < listing.items.size(); ++i) {
            const QStringView name = listing.name(i);
            if (listing.items[i].kind != DayPathGuard::Listing::Regular || !is_counted_file_name(name))
                continue;
            counted.slotOf[dir.firstSlot + i] = counted.size();
            counted.files.push_back({dirIndex, std::uint32_t(i), CountedFiles::Mark::Counted});
            found.push_back({dir.real, name});
        }
        counted.dirOf.insert(&listing, dirIndex);
        counted.dirs.push_back(std::move(dir));
        // The readers start on the directory's files at once: a list usually names them all.
        pool.prefetch(found.data(), found.size());
        return !m_stop.load();
    });
    return !m_stop.load();
}

QString IntegrityCheck::hash_list_path() const
{
    return m_dayDirectory + QStringLiteral("/hash.json");
}

HashList IntegrityCheck::read_hash_list() const
{
    const QString path = hash_list_path();
    HashList list;
    if (!QFileInfo::exists(path))
        return list;
    if (!list.read(path))
        logger.error(QStringLiteral("get json array :: faild to openfile READ :: ") + path);
    return list;
}

QString IntegrityCheck::relative_candidate(const ListEntry& entry) const
{
    if (entry.path.isEmpty())
        return {};
    return m_dayDirectory + QLatin1Char('/') + entry.path.toString();
}

QString IntegrityCheck::locate(const ListEntry& entry, const DayPathGuard& guard, bool* byRelativePath,
                               DayPathGuard::FileRef* ref) const
{
    *byRelativePath = false;
    const QString byAbsolute = guard.resolve(entry.absolute.toString(), ref);
    if (!byAbsolute.isEmpty())
        return byAbsolute;
    // A copied or moved day lists its original's absolute paths.
    const QString candidate = relative_candidate(entry);
    if (candidate.isEmpty())
        return {};
    *byRelativePath = true;
    return guard.resolve(candidate, ref);
}

void IntegrityCheck::report_difference(const HashList& list, const CountedFiles& counted,
                                       const DayPathGuard& guard) const
{
    // A list that names nothing would make every file of the day a line of its own;
    // the count line has said it already.
    if (list.empty())
        return;
    // Entries are matched to the day's files by the rule the per-file step follows, so
    // that a copied or moved day names only what really differs.
    std::vector<bool> located(std::size_t(counted.size()), false);
    QStringList missing;
    for (const ListEntry& entry : list) {
        if (!entry.object)
            continue;
        bool byRelativePath = false;
        DayPathGuard::FileRef ref;
        const QString target = locate(entry, guard, &byRelativePath, &ref);
        if (!target.isEmpty()) {
            const int file = counted.find(ref);
            if (file >= 0)
                located[std::size_t(file)] = true;
        } else if (!relative_candidate(entry).isEmpty()) {
            missing.append(relative_candidate(entry));
        } else if (!entry.absolute.isEmpty()) {
            missing.append(entry.absolute.toString());
        }
    }
    for (const QString& p : std::as_const(missing))
        logger.error(QStringLiteral("invalid integrity :: file missing :: ") + p);
    // Named as the walk of the day's path as given would name them.
    const QString day = QFileInfo(m_dayDirectory).absoluteFilePath();
    for (int i = 0; i < counted.size(); ++i) {
        if (!located[std::size_t(i)])
            logger.error(QStringLiteral("invalid integrity :: file added :: ") + counted.pathBelow(day, i));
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
    QString target; // empty: the entry fails on its lines alone
    DayPathGuard::FileRef ref;
    bool byRelativePath = false; // the target was found by the entry's relative path
    int ticket = -1;
    // Nothing after this entry is worth reading: the entry cannot pass.
    bool last = false;
};

IntegrityCheck::EntryPlan IntegrityCheck::plan_entry(const ListEntry& entry, const DayPathGuard& guard)
{
    EntryPlan plan;
    // The guard answers from its directory listings; a path it refuses is looked at once
    // more only to tell a missing file from one that lies elsewhere.
    plan.target = locate(entry, guard, &plan.byRelativePath, &plan.ref);
    if (!plan.target.isEmpty() && !plan.byRelativePath)
        return plan;
    const QString absolute = entry.absolute.toString();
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
            plan.lines.append(
                {true, QStringLiteral("check integrity :: couldn't find file :: ") + entry.file.toString()});
        else
            plan.lines.append(
                {true,
                 QStringLiteral("check integrity :: path outside day directory ignored :: ") + candidate});
        plan.last = true;
        return plan;
    }
    plan.lines.append(
        {false, QStringLiteral("check integrity :: path file :: ") + candidate + QStringLiteral(" exist")});
    return plan;
}

bool IntegrityCheck::judge_entry(const ListEntry& entry, const EntryPlan& plan, CountedFiles& counted,
                                 FileHashPool& pool)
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
        logger.error(
            plan.byRelativePath
                ? QStringLiteral("check integrity :: failed to open file :: ") + relative_candidate(entry)
                : QStringLiteral("check integrity :: faile do open file :: ") + entry.absolute.toString());
        return false;
    }
    const QString& target = plan.target;
    const int file = counted.find(plan.ref);
    if (file >= 0 && counted.files[std::size_t(file)].mark == CountedFiles::Mark::Verified) {
        logger.error(QStringLiteral("check integrity :: file listed twice :: ") + target);
        return false;
    }
    if (file < 0) {
        logger.error(QStringLiteral("check integrity :: listed file is not a file of the day :: ") + target);
        return false;
    }
    const QAnyStringView sha = entry.sha;
    if (sha.isEmpty()) {
        logger.error(QStringLiteral("check integrity :: no hash log for file ") + target);
        return false;
    }
    if (!read.digested) {
        logger.error(QStringLiteral("check integrity :: read failed :: ") + target);
        return false;
    }
    if (!read.hexEquals(sha)) {
        logger.error(QStringLiteral("check integrity :: failed ") + sha.toString() + QStringLiteral(" != ") +
                     read.hex());
        return false;
    }
    counted.files[std::size_t(file)].mark = CountedFiles::Mark::Verified;
    return true;
}

void IntegrityCheck::check_entries(const HashList& entries, CountedFiles& counted, const DayPathGuard& guard,
                                   FileHashPool& pool)
{
    const int listSize = int(entries.size());

    // Entries planned and handed to the pool ahead of the one being judged. On a loaded
    // machine this thread is woken late, and a short queue left the readers idle
    // meanwhile (a queue of 16 judged the large day about a third slower than one of
    // 256). A queued file costs its plan, never its data; what is read ahead of an
    // entry that fails or of a stop is dropped by cancel().
    const int ahead = 64 * std::max(1, pool.threadCount());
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
                const int file = counted.find(plan.ref);
                CountedFiles::Mark* mark = file >= 0 ? &counted.files[std::size_t(file)].mark : nullptr;
                const bool hash = mark && *mark == CountedFiles::Mark::Counted && !entry.sha.isEmpty();
                plan.ticket = pool.submit(plan.target, hash, file);
                plan.last = !hash;
                if (hash)
                    *mark = CountedFiles::Mark::HandedOut;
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
        if (entry.file.isEmpty() || entry.absolute.isEmpty()) {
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
        const QString file = entry.file.toString();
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
        for (int i = 0; i < counted.size(); ++i) {
            if (counted.files[std::size_t(i)].mark != CountedFiles::Mark::Verified)
                logger.error(QStringLiteral("check integrity :: file not covered by the list :: ") +
                             counted.pathBelow(guard.canonicalDay(), i));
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
    HashList early;
    bool earlyRead = false;
    std::thread reader([this, &early, &earlyRead] { earlyRead = early.read(hash_list_path(), true); });
    // One reader per core: hashing is bound by the processor once the files are in the
    // page cache, and a day of few files needs no more readers than it has files. They
    // start on each directory's files as the walk meets them.
    const DayPathGuard guard(m_dayDirectory);
    FileHashPool pool;
    CountedFiles counted;
    const bool walked = count_files(guard, pool, counted);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, std::max(1, walked ? counted.size() : 0));
    m_hashThreads = threads;
    logger.info(QStringLiteral("hashing with %1 threads").arg(threads));
    reader.join();
    if (!walked || m_stop.load()) {
        logger.info(QStringLiteral("stopped by user during file count"));
        m_result = false;
        emit end_check(false);
        return;
    }
    const int count = counted.size();
    logger.info(QStringLiteral("files count in root directory ") + m_dayDirectory + QStringLiteral(" : ") +
                QString::number(count));

    const HashList list = earlyRead ? std::move(early) : read_hash_list();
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
        report_difference(list, counted, guard);
        emit file_count_check(false);
    }

    if (m_result)
        check_entries(list, counted, guard, pool);

    if (m_result)
        logger.info(QStringLiteral("INTEGRITY OK"));
    else
        logger.error(QStringLiteral("INTEGRITY NOT CONFIRMED"));
    emit end_check(m_result);
}
