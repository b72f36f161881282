#include "filehashpool.h"

#include "filesha256.h"

#include <QFile>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

FileHashPool::FileHashPool(int threads)
{
    if (threads <= 0)
        threads = std::max(1, QThread::idealThreadCount());
    m_workers.reserve(std::size_t(threads));
    for (int i = 0; i < threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

FileHashPool::~FileHashPool()
{
    cancel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_jobReady.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void FileHashPool::prefetch(const QStringList& paths)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Q_ASSERT(m_prefetched.empty() && !m_submitted);
        m_prefetchPaths = paths;
        m_prefetched.resize(std::size_t(paths.size()));
    }
    m_jobReady.notify_all();
}

int FileHashPool::submit(const QString& path, bool hash, int prefetched)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_submitted = true;
    const int ticket = m_firstTicket + int(m_jobs.size());
    Job job;
    job.path = path;
    job.hash = hash;
    if (m_cancelled.load()) {
        job.done = true;
    } else if (prefetched >= 0 && prefetched < int(m_prefetched.size())) {
        Prefetched& file = m_prefetched[std::size_t(prefetched)];
        if (file.state == Prefetched::Read) {
            job.result = std::move(file.result);
            if (!hash)
                job.result.hex.clear();
            job.done = true;
            file.result = {};
            file.state = Prefetched::Used;
        } else if (file.state == Prefetched::Reading && file.ticket < 0) {
            file.ticket = ticket;
            job.waitsForPrefetch = true;
        } else if (file.state == Prefetched::Waiting) {
            file.state = Prefetched::Used;
        }
    }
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
    Result result = std::move(m_jobs.front().result);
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
    // Prefetching ends with the first submission, so that a submitted file waits for at
    // most one file per worker before it is started.
    if (m_submitted || m_cancelled.load())
        return false;
    while (m_nextPrefetch < int(m_prefetched.size()) &&
           m_prefetched[std::size_t(m_nextPrefetch)].state != Prefetched::Waiting)
        ++m_nextPrefetch;
    return m_nextPrefetch < int(m_prefetched.size());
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
            result.hex.clear();
        job.result = std::move(result);
        job.done = true;
        wake = m_taking && ticket == m_firstTicket;
    }
    if (wake)
        m_resultReady.notify_all();
}

void FileHashPool::work()
{
    FileSha256 hasher;
    for (;;) {
        QString path;
        bool hash = true;
        int ticket = -1;
        int prefetched = -1;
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
                path = job.path;
                hash = job.hash;
            } else {
                prefetched = m_nextPrefetch++;
                m_prefetched[std::size_t(prefetched)].state = Prefetched::Reading;
                path = m_prefetchPaths.at(prefetched);
            }
        }

        Result result;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            result.opened = true;
            if (hash)
                result.hex = hasher.hexOfDescriptor(fd, &m_cancelled);
            ::close(fd);
        }

        if (prefetched >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            Prefetched& file = m_prefetched[std::size_t(prefetched)];
            if (file.ticket < 0) {
                file.result = std::move(result);
                file.state = Prefetched::Read;
                continue;
            }
            // Asked for while it was read.
            ticket = file.ticket;
            file.state = Prefetched::Used;
        }
        finishJob(ticket, std::move(result));
    }
}
