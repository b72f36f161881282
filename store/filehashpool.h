#pragma once

// SHA-256 of many files on a few threads, handed back in the order they were
// asked for: a caller that judges files one after the other keeps its order
// and its early stop while the next files are already being read. A single
// thread reads at about a quarter of one core's digest speed on small files,
// the rest going to opening and waiting on the page cache.
//
// Memory stays flat: each worker owns one read buffer, and the caller bounds
// how far ahead it asks (see inFlight()). Files named by prefetch() keep their
// digest (not their data) until asked for.

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class FileHashPool
{
public:
    struct Result
    {
        bool opened = false;
        // Lower-case hexadecimal digest; empty when not asked for, when a read
        // failed or when the pool was cancelled before the file was read through.
        QString hex;
    };

    // threads <= 0: one per core.
    explicit FileHashPool(int threads = 0);
    ~FileHashPool(); // cancels what is left and joins the workers
    FileHashPool(const FileHashPool&) = delete;
    FileHashPool& operator=(const FileHashPool&) = delete;

    int threadCount() const { return int(m_workers.size()); }

    // Files likely to be asked for later, read in this order by workers that have
    // nothing submitted to do, until the first submit(): work that overlaps what
    // the caller does before it knows what it needs. Called once, before submit().
    void prefetch(const QStringList& paths);
    // Opens the file and, when hash is true, reads it through. Returns the
    // ticket that take() answers; tickets count up from 0. Work on what was
    // submitted starts at the latest with the next take(). prefetched: the
    // path's index in prefetch(), whose reading is then used once; -1 for none.
    int submit(const QString& path, bool hash, int prefetched = -1);
    // Waits for the ticket's result. Tickets are taken in order, each once.
    Result take(int ticket);
    // Submitted and not yet taken.
    int inFlight() const;
    // Files under way stop at their next chunk and the queue is dropped; their
    // results come back unread.
    void cancel();

private:
    struct Job
    {
        QString path;
        bool hash = false;
        bool done = false;
        bool waitsForPrefetch = false; // answered when its prefetched file is read
        Result result;
    };
    struct Prefetched
    {
        enum State : char
        {
            Waiting,
            Reading,
            Read,
            Used, // by a job, or left to one that reads it itself
        };
        State state = Waiting;
        int ticket = -1; // the job waiting for it while Reading
        Result result;   // while Read
    };

    // Under m_mutex: whether a worker has something to start, skipping the jobs
    // already answered and the prefetched files already used.
    bool hasWork();
    void work();
    void finishJob(int ticket, Result result);

    mutable std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_resultReady;
    // Jobs from the first ticket not yet taken on; guarded by m_mutex.
    std::deque<Job> m_jobs;
    int m_firstTicket = 0; // ticket of m_jobs.front()
    int m_nextToStart = 0; // first ticket no worker has taken
    bool m_quit = false;
    int m_idle = 0;        // workers waiting for a job
    bool m_taking = false; // the caller waits for the first ticket
    std::atomic_bool m_cancelled{false};
    // Guarded by m_mutex, like the jobs.
    QStringList m_prefetchPaths;
    std::vector<Prefetched> m_prefetched;
    int m_nextPrefetch = 0; // first index no worker has taken
    bool m_submitted = false;
    std::vector<std::thread> m_workers;
};
