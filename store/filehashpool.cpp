#include "filehashpool.h"

#include "filesha256.h"

#include <QFile>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Past four readers the page cache and the other work of a check no longer keep
// up, and a shared machine has other uses for its cores.
constexpr int kMaxThreads = 4;

} // namespace

FileHashPool::FileHashPool(int threads)
{
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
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

int FileHashPool::submit(const QString& path, bool hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    {
        Job job;
        job.path = path;
        job.hash = hash;
        if (m_cancelled.load())
            job.done = true;
        m_jobs.push_back(std::move(job));
    }
    return m_firstTicket + int(m_jobs.size()) - 1;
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
        for (int t = std::max(m_nextToStart, m_firstTicket); t < m_firstTicket + int(m_jobs.size()); ++t)
            m_jobs[std::size_t(t - m_firstTicket)].done = true;
        m_nextToStart = std::max(m_nextToStart, m_firstTicket + int(m_jobs.size()));
    }
    m_resultReady.notify_all();
}

void FileHashPool::work()
{
    FileSha256 hasher;
    for (;;) {
        QString path;
        bool hash = false;
        int ticket;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idle;
            m_jobReady.wait(lock,
                            [this] { return m_quit || m_nextToStart < m_firstTicket + int(m_jobs.size()); });
            --m_idle;
            if (m_nextToStart >= m_firstTicket + int(m_jobs.size()))
                return; // quitting with nothing left
            ticket = m_nextToStart++;
            const Job& job = m_jobs[std::size_t(ticket - m_firstTicket)];
            path = job.path;
            hash = job.hash;
        }

        Result result;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            result.opened = true;
            if (hash)
                result.hex = hasher.hexOfDescriptor(fd, &m_cancelled);
            ::close(fd);
        }

        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The job stays in the queue until taken, and is taken only once done.
            Job& job = m_jobs[std::size_t(ticket - m_firstTicket)];
            job.result = std::move(result);
            job.done = true;
            wake = m_taking && ticket == m_firstTicket;
        }
        if (wake)
            m_resultReady.notify_all();
    }
}
