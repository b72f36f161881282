#pragma once

// Checks one day directory against its enciphered hash list "hash.json": counts
// the day's files, compares the count with the list, then recomputes the digest
// of every listed file, stopping at the first one that is missing, unreadable
// or different. Runs on a thread of its own; every step is a queued signal. The
// files are read by a pool of one thread per core, and judged in the list's order;
// the pool starts on each directory's counted files as soon as the walk has read it,
// while the list is still being deciphered on a thread of its own.

#include "daypathguard.h"
#include "hashlist.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <vector>

class FileHashPool;

class IntegrityCheck : public QThread
{
    Q_OBJECT

public:
    explicit IntegrityCheck(const QString& dayDirectory);

    // Files taking part in the check; names never counted are the day's own derived
    // files and anything hidden.
    static bool is_counted_file_name(const QString& name) { return is_counted_file_name(QStringView(name)); }
    static bool is_counted_file_name(QStringView name);

    // Threads the last check hashed on; 0 before a check has run.
    int hash_threads() const { return m_hashThreads.load(); }

    using ListEntry = HashList::Entry;

signals:
    void hash_file_found(bool found);
    void file_count(int count);
    void file_count_check(bool ok);
    void start_check();
    void end_check(bool ok);
    void begin_check_file(const QString& file);
    void end_check_file(const QString& file, bool ok);

public slots:
    void user_stop();

protected:
    void run() override;

private:
    struct CountedFiles;
    // Walks the day (see DayPathGuard::walk), handing each directory's counted files to
    // the pool as soon as they are known; false when stopped.
    bool count_files(const DayPathGuard& guard, FileHashPool& pool, CountedFiles& counted) const;
    QString hash_list_path() const;
    HashList read_hash_list() const;
    void report_difference(const HashList& list, const CountedFiles& counted,
                           const DayPathGuard& guard) const;
    // Where an entry's file lies in the day: its absolute path when that is a file of the
    // day, else its path relative to the day (*byRelativePath then set). Empty when
    // neither is; ref names the file found.
    QString locate(const ListEntry& entry, const DayPathGuard& guard, bool* byRelativePath,
                   DayPathGuard::FileRef* ref) const;
    // The day directory followed by the entry's relative path; empty without one.
    QString relative_candidate(const ListEntry& entry) const;
    // counted's files are also the pool's prefetched files, in the same order.
    void check_entries(const HashList& list, CountedFiles& counted, const DayPathGuard& guard,
                       FileHashPool& pool);
    struct EntryPlan;
    EntryPlan plan_entry(const ListEntry& entry, const DayPathGuard& guard);
    bool judge_entry(const ListEntry& entry, const EntryPlan& plan, CountedFiles& counted,
                     FileHashPool& pool);

    bool m_result = true;
    // The list's absolute paths name another copy of the day (the original of a copied
    // day): said once per check, not once per file. Touched by the check's thread only.
    bool m_elsewhereTold = false;
    QString m_dayDirectory;
    std::atomic_bool m_stop{false};
    std::atomic_int m_hashThreads{0}; // written by the check's thread
};
