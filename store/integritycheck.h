#pragma once

// Checks one day directory against its enciphered hash list "hash.json": counts
// the day's files, compares the count with the list, then recomputes the digest
// of every listed file, stopping at the first one that is missing, unreadable
// or different. Runs on a thread of its own; every step is a queued signal. The
// files are read a few at a time by a small pool, and judged in the list's order;
// the pool starts on the counted files while the list is still being deciphered.

#include "hashlist.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <vector>

class DayPathGuard;
class FileHashPool;

class IntegrityCheck : public QThread
{
    Q_OBJECT

public:
    explicit IntegrityCheck(const QString& dayDirectory);

    // Files taking part in the check, in file-system order; names never counted
    // are the day's own derived files and anything hidden.
    static bool is_counted_file_name(const QString& name);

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
    QStringList list_files(); // empty when stopped
    void walk(const QString& dir, QStringList& out);
    QString hash_list_path() const;
    std::vector<ListEntry> read_hash_list() const;
    // files as walked, realFiles as real_paths() gives them, one for one.
    void report_difference(const std::vector<ListEntry>& list, const QStringList& files,
                           const QStringList& realFiles, const DayPathGuard& guard) const;
    // Where an entry's file lies in the day: its absolute path when that is a file of the
    // day, else its path relative to the day (*byRelativePath then set). Empty when
    // neither is.
    QString locate(const ListEntry& entry, const DayPathGuard& guard, bool* byRelativePath) const;
    // The day directory followed by the entry's relative path; empty without one.
    QString relative_candidate(const ListEntry& entry) const;
    // The day's files under their real paths, as the list's entries resolve.
    QStringList real_paths(const QStringList& files, const DayPathGuard& guard) const;
    // files: real_paths(), also given to the pool as prefetch() paths.
    void check_entries(const std::vector<ListEntry>& list, const QStringList& files,
                       const DayPathGuard& guard, FileHashPool& pool);
    struct EntryPlan;
    EntryPlan plan_entry(const ListEntry& entry, const DayPathGuard& guard);
    // How far each counted file of the day has come.
    enum class Mark : char
    {
        Counted,
        HandedOut, // to the pool, for the entry that names it first
        Verified,
    };
    struct CountedFile
    {
        Mark mark = Mark::Counted;
        int index = -1; // in the pool's prefetched paths
    };
    bool judge_entry(const ListEntry& entry, const EntryPlan& plan, QHash<QString, CountedFile>& counted,
                     FileHashPool& pool);

    bool m_result = true;
    // The list's absolute paths name another copy of the day (the original of a copied
    // day): said once per check, not once per file. Touched by the check's thread only.
    bool m_elsewhereTold = false;
    QString m_dayDirectory;
    std::atomic_bool m_stop{false};
    std::atomic_int m_hashThreads{0}; // written by the check's thread
};
