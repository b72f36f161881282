#include "filehashpool.h"

#include "filesha256.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The file's path as the system takes it (UTF-8), built in a buffer the worker keeps:
// a string per file would cost an allocation each for a large day's thousands.
void setPath(QByteArray& path, const QByteArray& directory, QStringView name)
{
    path.resize(0);
    path.append(directory);
    path.append('/');
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        for (const QChar c : name)
            path.append(char(c.unicode()));
    } else {
        path.append(name.toUtf8());
    }
}

} // namespace

QString FileHashPool::Result::hex() const
{
    if (!digested)
        return {};
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), int(digest.size())).toHex());
}

bool FileHashPool::Result::hexEquals(QAnyStringView text) const
{
    if (!digested)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    char hex[2 * std::tuple_size_v<decltype(digest)>];
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return QAnyStringView::equal(text, QLatin1StringView(hex, qsizetype(sizeof hex)));
}

FileHashPool::FileHashPool(int threads)
    : m_maxWorkers(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()))
{
}

FileHashPool::~FileHashPool()
{
    cancel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_jobReady.notify_all();
    // No worker starts any more: starting one needs work, and cancel() dropped it all.
    for (std::thread& t : m_workers)
        t.join();
}

int FileHashPool::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_workers.size());
}

void FileHashPool::startWorkers(std::size_t files)
{
    const std::size_t wanted = std::min(std::size_t(m_maxWorkers), files);
    while (m_workers.size() < wanted)
        m_workers.emplace_back([this] { work(); });
}

void FileHashPool::prefetch(const File* files, std::size_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled.load() || count == 0)
            return;
        // Room for a day of thousands of files from the start: each step of growth would
        // copy them all into memory touched for the first time.
        if (m_prefetched.size() + count > m_prefetched.capacity())
            m_prefetched.reserve(std::max({m_prefetched.size() + count, 2 * m_prefetched.capacity(),
                                           LargeBuffer::kHugeFrom / sizeof(Prefetched)}));
        for (std::size_t i = 0; i < count; ++i) {
            // The files of a directory share its path.
            if (m_directories.empty() || m_directories.back() != files[i].directory)
                m_directories.push_back(files[i].directory);
            Prefetched& file = m_prefetched.emplace_back();
            file.name = files[i].name;
            file.directory = int(m_directories.size()) - 1;
        }
        m_filesGiven += count;
        startWorkers(m_filesGiven);
        if (m_idle == 0)
            return;
    }
    m_jobReady.notify_all();
}

int FileHashPool::submit(const QString& path, bool hash, int prefetched)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int ticket = m_firstTicket + int(m_jobs.size());
    Job job;
    job.path = path;
    job.hash = hash;
    if (m_cancelled.load()) {
        job.done = true;
    } else if (prefetched >= 0 && std::size_t(prefetched) < m_prefetched.size()) {
        Prefetched& file = m_prefetched[std::size_t(prefetched)];
        if (file.state == Prefetched::Read) {
            job.result = file.result;
            if (!hash)
                job.result.digested = false;
            job.done = true;
            file.result = {};
            file.state = Prefetched::Used;
        } else if (file.state == Prefetched::Reading && file.ticket < 0) {
            file.ticket = ticket;
            job.waitsForPrefetch = true;
        } else if (file.state == Prefetched::Waiting) {
            file.state = Prefetched::Used;
        }
    } else {
        ++m_filesGiven;
    }
    // A job needs a worker even when nothing was prefetched.
    if (!job.done && !job.waitsForPrefetch)
        startWorkers(std::max<std::size_t>(1, m_filesGiven));
    m_jobs.push_back(std::move(job));
    return ticket;
}

FileHashPool::Result FileHashPool::take(int ticket)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Q_ASSERT(ticket == m_firstTicket && !m_jobs.empty());
    // Busy workers come back for queued jobs on their own; sleeping ones are woken
    // here, once for a batch of submissions rather than once per file.
    if (m_idle > 0 && m_nextToStart < m_firstTicket + int(m_jobs.size()))
        m_jobReady.notify_all();
    m_taking = true;
    m_resultReady.wait(lock, [this] { return m_jobs.front().done; });
    m_taking = false;
    Result result = m_jobs.front().result;
    m_jobs.pop_front();
    ++m_firstTicket;
    return result;
}

int FileHashPool::inFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_jobs.size());
}

void FileHashPool::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled.store(true);
        // Jobs no worker has started end at once; the started ones see the flag.
        for (int t = m_firstTicket; t < m_firstTicket + int(m_jobs.size()); ++t) {
            Job& job = m_jobs[std::size_t(t - m_firstTicket)];
            if (t >= m_nextToStart || job.waitsForPrefetch)
                job.done = true;
        }
        m_nextToStart = std::max(m_nextToStart, m_firstTicket + int(m_jobs.size()));
    }
    m_resultReady.notify_all();
}

bool FileHashPool::hasWork()
{
    const int end = m_firstTicket + int(m_jobs.size());
    m_nextToStart = std::max(m_nextToStart, m_firstTicket);
    for (; m_nextToStart < end; ++m_nextToStart) {
        const Job& job = m_jobs[std::size_t(m_nextToStart - m_firstTicket)];
        if (!job.done && !job.waitsForPrefetch)
            return true;
    }
    // Submitted jobs come first, so that one waits for at most one file per worker
    // before it is started.
    if (m_cancelled.load())
        return false;
    while (m_nextPrefetch < m_prefetched.size() && m_prefetched[m_nextPrefetch].state != Prefetched::Waiting)
        ++m_nextPrefetch;
    return m_nextPrefetch < m_prefetched.size();
}

void FileHashPool::finishJob(int ticket, Result result)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A job answered by cancel() keeps that answer, and may have been taken since.
        if (ticket < m_firstTicket)
            return;
        // The job stays in the queue until taken, and is taken only once done.
        Job& job = m_jobs[std::size_t(ticket - m_firstTicket)];
        if (job.done)
            return;
        if (!job.hash)
            result.digested = false;
        job.result = result;
        job.done = true;
        wake = m_taking && ticket == m_firstTicket;
    }
    if (wake)
        m_resultReady.notify_all();
}

void FileHashPool::work()
{
    FileSha256 hasher;
    QByteArray path;
    for (;;) {
        bool hash = true;
        int ticket = -1;
        std::size_t prefetched = 0;
        bool isPrefetch = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idle;
            m_jobReady.wait(lock, [this] { return m_quit || hasWork(); });
            --m_idle;
            if (!hasWork())
                return; // quitting with nothing left
            if (m_nextToStart < m_firstTicket + int(m_jobs.size())) {
                ticket = m_nextToStart++;
                const Job& job = m_jobs[std::size_t(ticket - m_firstTicket)];
                path = QFile::encodeName(job.path);
                hash = job.hash;
            } else {
                isPrefetch = true;
                prefetched = m_nextPrefetch++;
                Prefetched& file = m_prefetched[prefetched];
                file.state = Prefetched::Reading;
                setPath(path, m_directories[std::size_t(file.directory)], file.name);
            }
        }

        Result result;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            result.opened = true;
            if (hash)
                result.digested = hasher.digestOfDescriptor(fd, result.digest.data(), &m_cancelled);
            ::close(fd);
        }

        if (isPrefetch) {
            std::lock_guard<std::mutex> lock(m_mutex);
            Prefetched& file = m_prefetched[prefetched];
            if (file.ticket < 0) {
                file.result = result;
                file.state = Prefetched::Read;
                continue;
            }
            // Asked for while it was read.
            ticket = file.ticket;
            file.state = Prefetched::Used;
        }
        finishJob(ticket, result);
    }
}
