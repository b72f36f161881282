#include "daypathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files of an index come in name order, so the next one asked for is usually a few
// entries after the previous one: an equality test there is much cheaper than an ordered
// comparison.
std::ptrdiff_t DayPathGuard::Listing::find(QStringView wanted, std::size_t* hint) const
{
    const std::size_t stop = std::min(items.size(), *hint + 8);
    for (std::size_t i = *hint; i < stop; ++i) {
        if (name(i) == wanted) {
            *hint = i + 1;
            return std::ptrdiff_t(i);
        }
    }
    const auto it =
        std::lower_bound(items.begin(), items.end(), wanted, [this](const Item& e, QStringView n) {
            return QStringView(names).mid(e.offset, e.size).compare(n) < 0;
        });
    const std::size_t at = std::size_t(it - items.begin());
    *hint = at;
    if (at == items.size() || name(at) != wanted)
        return -1;
    ++*hint;
    return std::ptrdiff_t(at);
}

bool DayPathGuard::Listing::sameDirectory(const struct stat& st) const
{
    return st.st_dev == dev && st.st_ino == ino && st.st_ctim.tv_sec == ctime.tv_sec &&
           st.st_ctim.tv_nsec == ctime.tv_nsec && st.st_mtim.tv_sec == mtime.tv_sec &&
           st.st_mtim.tv_nsec == mtime.tv_nsec;
}

namespace {

using Listing = DayPathGuard::Listing;

// Listings of directories whose last change lies well in the past, shared by
// every guard of the process: opening the same day again only has to see that
// each directory is still the same inode with the same change time. Adding,
// removing or renaming an entry (replacing a file by a link included) moves the
// directory's change time, which no user can set back.
struct SharedListings
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<const Listing>> byRealPath;
};

SharedListings& sharedListings()
{
    static SharedListings shared;
    return shared;
}

// A listing made within this many seconds of the directory's last change is
// not kept: on file systems with coarse time stamps a change in the same tick
// would leave the change time as it was.
constexpr time_t kSettledSeconds = 2;
// Bounds the shared table (about eight large days).
constexpr int kMaxSharedListings = 12000;

bool settled(const struct stat& st)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t latest = std::max(st.st_ctim.tv_sec, st.st_mtim.tv_sec);
    return now.tv_sec - latest >= kSettledSeconds;
}

// Reads the directory open on fd (taken over and closed). Null when it cannot
// be read.
std::shared_ptr<Listing> readListing(int fd)
{
    auto listing = std::make_shared<Listing>();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    listing->dev = st.st_dev;
    listing->ino = st.st_ino;
    listing->ctime = st.st_ctim;
    listing->mtime = st.st_mtim;
    // The directory's size bounds its names' length on the usual file systems: room for
    // them at once spares copying them as the listing grows. Only a hint.
    const std::size_t hint = std::size_t(std::clamp<off_t>(st.st_size, 0, off_t(1) << 22));
    listing->names.reserve(qsizetype(hint));
    listing->items.reserve(hint / 16);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return nullptr;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not report the type in the listing.
            struct stat est;
            if (::fstatat(::dirfd(dir), name, &est, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(est.st_mode)   ? DT_REG
                   : S_ISLNK(est.st_mode) ? DT_LNK
                   : S_ISDIR(est.st_mode) ? DT_DIR
                                          : DT_UNKNOWN;
        }
        const Listing::Kind kind = type == DT_REG   ? Listing::Regular
                                   : type == DT_LNK ? Listing::Link
                                   : type == DT_DIR ? Listing::Directory
                                                    : Listing::Other;
        // The names share one string: a string each, for the thousands of files of an hour,
        // would be as many allocations in memory touched for the first time.
        const std::size_t length = std::strlen(name);
        const bool ascii = std::all_of(name, name + length, [](char c) { return (unsigned char)(c) < 0x80; });
        const std::size_t offset = std::size_t(listing->names.size());
        if (ascii)
            listing->names.append(QLatin1StringView(name, qsizetype(length)));
        else
            listing->names.append(QFile::decodeName(name));
        listing->items.push_back(
            {std::uint32_t(offset), std::uint32_t(std::size_t(listing->names.size()) - offset), kind});
    }
    ::closedir(dir);
    const QStringView names(listing->names);
    std::sort(listing->items.begin(), listing->items.end(),
              [names](const Listing::Item& a, const Listing::Item& b) {
                  return names.mid(a.offset, a.size) < names.mid(b.offset, b.size);
              });
    return listing;
}

// A text from a slash on with no empty, "." or ".." component after any of its
// slashes and no final slash: for an absolute path of that form the text alone
// says where it lies, links aside.
bool hasCleanComponents(QStringView p)
{
    if (p.size() < 2 || p.front() != u'/' || p.back() == u'/')
        return false;
    const QChar* s = p.data();
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != u'/')
            continue;
        // s[i] is a separator: look at the component after it.
        const qsizetype a = i + 1;
        if (a < n && s[a] == u'/')
            return false;
        if (a < n && s[a] == u'.') {
            if (a + 1 == n || s[a + 1] == u'/')
                return false;
            if (s[a + 1] == u'.' && (a + 2 == n || s[a + 2] == u'/'))
                return false;
        }
    }
    return true;
}

} // namespace

DayPathGuard::DayPathGuard(const QString& dayDirectory)
{
    const QFileInfo info(dayDirectory);
    if (!info.isDir())
        return;
    m_canonicalDay = info.canonicalFilePath();
    if (m_canonicalDay.isEmpty())
        return;
    m_lexicalDay = QDir::cleanPath(info.absoluteFilePath());
    m_dayFd = ::open(QFile::encodeName(m_canonicalDay).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DayPathGuard::~DayPathGuard()
{
    if (m_dayFd >= 0)
        ::close(m_dayFd);
}

std::shared_ptr<const DayPathGuard::Listing> DayPathGuard::listingOf(const QString& relativeDir) const
{
    if (m_dayFd < 0)
        return nullptr;
    const QByteArray rel = QFile::encodeName(relativeDir);
    const bool single = !relativeDir.contains(u'/');

    // The day itself, or a directory right below it: both can be recognised by
    // one stat and taken from the shared table.
    QString key;
    struct stat st;
    if (single) {
        const int r = relativeDir.isEmpty() ? ::fstat(m_dayFd, &st)
                                            : ::fstatat(m_dayFd, rel.constData(), &st, AT_SYMLINK_NOFOLLOW);
        if (r != 0 || !S_ISDIR(st.st_mode))
            return nullptr;
        key = relativeDir.isEmpty() ? m_canonicalDay : m_canonicalDay + QLatin1Char('/') + relativeDir;
        SharedListings& shared = sharedListings();
        QMutexLocker lock(&shared.mutex);
        const auto it = shared.byRealPath.constFind(key);
        if (it != shared.byRealPath.constEnd() && (*it)->sameDirectory(st))
            return *it;
    }

    // Open it one component at a time without following a link, so that the
    // listing is the one of the real directory at that place in the day.
    int fd = ::dup(m_dayFd);
    if (fd < 0)
        return nullptr;
    if (!relativeDir.isEmpty()) {
        for (const QByteArray& component : rel.split('/')) {
            const int next =
                ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            if (next < 0)
                return nullptr;
            fd = next;
        }
    }
    std::shared_ptr<Listing> listing = readListing(fd);
    if (!listing)
        return nullptr;

    if (single) {
        struct stat now = {};
        now.st_dev = listing->dev;
        now.st_ino = listing->ino;
        now.st_ctim = listing->ctime;
        now.st_mtim = listing->mtime;
        if (settled(now)) {
            SharedListings& shared = sharedListings();
            QMutexLocker lock(&shared.mutex);
            if (shared.byRealPath.size() >= kMaxSharedListings)
                shared.byRealPath.clear();
            shared.byRealPath.insert(key, listing);
        }
    }
    return listing;
}

const std::shared_ptr<const DayPathGuard::Listing>&
DayPathGuard::keptListing(const QString& relativeDir) const
{
    auto it = m_listings.constFind(relativeDir);
    if (it == m_listings.constEnd())
        it = m_listings.insert(relativeDir, listingOf(relativeDir));
    return *it;
}

QString DayPathGuard::resolve(const QString& path, FileRef* ref) const
{
    if (ref)
        *ref = {};
    // The system reads a name only up to a NUL character, so such a text would be
    // checked as one file and handed out as another.
    if (m_canonicalDay.isEmpty() || path.isEmpty() || path.contains(QChar(0)))
        return {};
    // QDir::isAbsolutePath builds a QFileInfo: too dear for every entry of an index.
    const QString absolute = path.startsWith(u'/') ? path : QFileInfo(path).absoluteFilePath();

    qsizetype dayLength = -1;
    bool realPrefix = false;
    for (const QString* day : {&m_canonicalDay, &m_lexicalDay}) {
        if (absolute.size() > day->size() + 1 && absolute.at(day->size()) == u'/' &&
            absolute.startsWith(*day)) {
            dayLength = day->size();
            realPrefix = day == &m_canonicalDay;
            break;
        }
    }
    // Both forms of the day are clean, so below them only the rest needs a look.
    if (dayLength < 0 || !hasCleanComponents(QStringView(absolute).mid(dayLength)))
        return resolveByRealPath(absolute, ref);

    const QStringView rel = QStringView(absolute).mid(dayLength + 1);
    const qsizetype slash = rel.lastIndexOf(u'/');
    const QStringView dirPart = slash < 0 ? QStringView() : rel.left(slash);
    const QStringView name = rel.mid(slash + 1);

    // Index entries come grouped by directory: keep the last listing at hand.
    if (!m_hasLast || QStringView(m_lastDir) != dirPart) {
        m_lastDir = dirPart.toString();
        m_lastListing = keptListing(m_lastDir);
        m_hasLast = true;
        m_lastHint = 0;
    }
    if (!m_lastListing)
        return resolveByRealPath(absolute, ref);
    const std::ptrdiff_t item = m_lastListing->find(name, &m_lastHint);
    if (item < 0)
        return {};
    switch (m_lastListing->items[std::size_t(item)].kind) {
    case Listing::Regular:
        if (ref)
            *ref = {m_lastListing.get(), std::size_t(item)};
        return realPrefix ? absolute : m_canonicalDay + QLatin1Char('/') + rel.toString();
    case Listing::Link:
        return resolveByRealPath(absolute, ref);
    case Listing::Directory:
    case Listing::Other:
        break;
    }
    return {};
}

// The full road: make the parent directory real, then follow a final link to
// its end, and check what is found there.
QString DayPathGuard::resolveByRealPath(const QString& absolute, FileRef* ref) const
{
    const int slash = int(absolute.lastIndexOf(QLatin1Char('/')));
    const QString parent = slash > 0 ? absolute.left(slash) : QStringLiteral("/");
    auto it = m_realDirs.constFind(parent);
    if (it == m_realDirs.constEnd())
        it = m_realDirs.insert(parent, QFileInfo(parent).canonicalFilePath());
    if (it->isEmpty())
        return {};
    QString real = *it + QLatin1Char('/') + absolute.mid(slash + 1);
    struct stat st;
    if (::lstat(QFile::encodeName(real).constData(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode)) {
        // A link may lead anywhere: follow it to its end.
        real = QFileInfo(real).canonicalFilePath();
        if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &st) != 0)
            return {};
    }
    if (!S_ISREG(st.st_mode) || !real.startsWith(m_canonicalDay + QLatin1Char('/')))
        return {};
    if (ref) {
        // The real path has no link left in it: its directory's listing names the file.
        const QStringView rel = QStringView(real).mid(m_canonicalDay.size() + 1);
        const qsizetype cut = rel.lastIndexOf(u'/');
        const std::shared_ptr<const Listing>& listing =
            keptListing(cut < 0 ? QString() : rel.left(cut).toString());
        std::size_t hint = 0;
        const std::ptrdiff_t item = listing ? listing->find(rel.mid(cut + 1), &hint) : -1;
        if (item >= 0 && listing->items[std::size_t(item)].kind == Listing::Regular)
            *ref = {listing.get(), std::size_t(item)};
    }
    return real;
}

void DayPathGuard::walk(const std::function<bool(const QString&, const Listing&)>& visit) const
{
    if (!m_canonicalDay.isEmpty())
        walkFrom(QString(), visit);
}

bool DayPathGuard::walkFrom(const QString& relativeDir,
                            const std::function<bool(const QString&, const Listing&)>& visit) const
{
    // Kept, not only read: a listing that the walk read answers resolve() afterwards.
    const std::shared_ptr<const Listing> listing = keptListing(relativeDir);
    if (!listing)
        return true;
    if (!visit(relativeDir, *listing))
        return false;
    const QString prefix = relativeDir.isEmpty() ? QString() : relativeDir + QLatin1Char('/');
    for (std::size_t i = 0; i < listing->items.size(); ++i) {
        const QStringView name = listing->name(i);
        if (listing->items[i].kind == Listing::Directory && !name.startsWith(u'.') &&
            !walkFrom(prefix + name.toString(), visit))
            return false;
    }
    return true;
}
