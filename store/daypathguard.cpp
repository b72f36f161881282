#include "daypathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct DayPathGuard::Listing
{
    enum Kind : unsigned char
    {
        Regular,
        Link,
        Other
    };

    // Sorted by name.
    std::vector<std::pair<QString, Kind>> entries;
    // Identity and change times of the directory when it was read.
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec ctime = {};
    struct timespec mtime = {};

    // hint: where the previous search ended. Files of an index come in name
    // order, so the next one is usually a few entries further on, and an
    // equality test there is much cheaper than an ordered comparison.
    const Kind* find(QStringView name, std::size_t* hint) const
    {
        const std::size_t stop = std::min(entries.size(), *hint + 8);
        for (std::size_t i = *hint; i < stop; ++i) {
            if (QStringView(entries[i].first) == name) {
                *hint = i + 1;
                return &entries[i].second;
            }
        }
        const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                         [](const std::pair<QString, Kind>& e, QStringView n) {
                                             return QStringView(e.first).compare(n) < 0;
                                         });
        *hint = std::size_t(it - entries.begin());
        if (it == entries.end() || QStringView(it->first) != name)
            return nullptr;
        ++*hint;
        return &it->second;
    }

    bool sameDirectory(const struct stat& st) const
    {
        return st.st_dev == dev && st.st_ino == ino && st.st_ctim.tv_sec == ctime.tv_sec &&
               st.st_ctim.tv_nsec == ctime.tv_nsec && st.st_mtim.tv_sec == mtime.tv_sec &&
               st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
};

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
            type = S_ISREG(est.st_mode) ? DT_REG : S_ISLNK(est.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        const Listing::Kind kind = type == DT_REG   ? Listing::Regular
                                   : type == DT_LNK ? Listing::Link
                                                    : Listing::Other;
        listing->entries.emplace_back(QFile::decodeName(name), kind);
    }
    ::closedir(dir);
    std::sort(listing->entries.begin(), listing->entries.end(),
              [](const std::pair<QString, Listing::Kind>& a, const std::pair<QString, Listing::Kind>& b) {
                  return a.first < b.first;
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

QString DayPathGuard::resolve(const QString& path) const
{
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
        return resolveByRealPath(absolute);

    const QStringView rel = QStringView(absolute).mid(dayLength + 1);
    const qsizetype slash = rel.lastIndexOf(u'/');
    const QStringView dirPart = slash < 0 ? QStringView() : rel.left(slash);
    const QStringView name = rel.mid(slash + 1);

    // Index entries come grouped by directory: keep the last listing at hand.
    if (!m_hasLast || QStringView(m_lastDir) != dirPart) {
        m_lastDir = dirPart.toString();
        auto it = m_listings.constFind(m_lastDir);
        if (it == m_listings.constEnd())
            it = m_listings.insert(m_lastDir, listingOf(m_lastDir));
        m_lastListing = *it;
        m_hasLast = true;
        m_lastHint = 0;
    }
    if (!m_lastListing)
        return resolveByRealPath(absolute);
    const Listing::Kind* kind = m_lastListing->find(name, &m_lastHint);
    if (!kind)
        return {};
    switch (*kind) {
    case Listing::Regular:
        return realPrefix ? absolute : m_canonicalDay + QLatin1Char('/') + rel.toString();
    case Listing::Link:
        return resolveByRealPath(absolute);
    case Listing::Other:
        break;
    }
    return {};
}

// The full road: make the parent directory real, then follow a final link to
// its end, and check what is found there.
QString DayPathGuard::resolveByRealPath(const QString& absolute) const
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
    return real;
}
