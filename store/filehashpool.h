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

#include "largebuffer.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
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
        // The file was asked to be hashed and was read through: no read failed and the pool
        // was not cancelled before its end.
        bool digested = false;
        std::array<unsigned char, 32> digest{};

        // Lower-case hexadecimal digest; empty when not digested.
        QString hex() const;
        // Whether the digest, written as hex() writes it, is exactly this text.
        bool hexEquals(QAnyStringView text) const;
    };

    // A file by its directory's path, encoded as the system takes it and shared by the
    // directory's files, and its name, which must stay valid while the pool lives.
    struct File
    {
        QByteArray directory;
        QStringView name;
    };

    // threads <= 0: one per core. Workers start as work comes, never more than the files
    // given to them.
    explicit FileHashPool(int threads = 0);
    ~FileHashPool(); // cancels what is left and joins the workers
    FileHashPool(const FileHashPool&) = delete;
    FileHashPool& operator=(const FileHashPool&) = delete;

    // Workers started so far.
    int threadCount() const;

    // Files likely to be asked for later, appended to those given before and read in
    // that order by workers that have nothing submitted to do: work that overlaps what
    // the caller does before it knows what it needs. Their indices count up from 0.
    void prefetch(const File* files, std::size_t count);
    // Opens the file and, when hash is true, reads it through. Returns the
    // ticket that take() answers; tickets count up from 0. Work on what was
    // submitted starts at the latest with the next take(), before any file still to be
    // prefetched. prefetched: the path's index in prefetch(), whose reading is then
    // used once; -1 for none.
    int submit(const QString& path, bool hash, int prefetched = -1);
    // Waits for the ticket's result. Tickets are taken in order, each once.
    Result take(int ticket);
    // Submitted and not yet taken.
    int inFlight() const;
    // Files under way stop at their next chunk, and the queue and what is left to
    // prefetch are dropped; their results come back unread.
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
        QStringView name;
        int directory = 0; // in m_directories
        State state = Waiting;
        int ticket = -1; // the job waiting for it while Reading
        Result result;   // while Read
    };

    // Under m_mutex: whether a worker has something to start, skipping the jobs
    // already answered and the prefetched files already used.
    bool hasWork();
    // Under m_mutex: starts a worker when there are fewer than the bound and than the
    // files given.
    void startWorkers(std::size_t files);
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
    // Guarded by m_mutex, like the jobs. A large day's thousands of entries sit in memory
    // asked for in one piece (see LargeBuffer).
    std::vector<Prefetched, LargeAllocator<Prefetched>> m_prefetched;
    std::vector<QByteArray> m_directories; // of the prefetched files
    std::size_t m_nextPrefetch = 0;        // first index no worker has taken
    std::size_t m_filesGiven = 0;          // prefetched and submitted
    int m_maxWorkers = 1;
    std::vector<std::thread> m_workers; // grows under m_mutex; joined by the destructor
};
