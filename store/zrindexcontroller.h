#pragma once

// Rebuilds the day index of one day directory, or of every day directory of an
// export folder, in the background: one worker thread with one ZRIndexManager
// per day, all started at once. A request that arrives during a run waits for
// the run to end and then runs in turn.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

class ZRIndexController : public QObject
{
    Q_OBJECT

public:
    explicit ZRIndexController(QObject* parent = nullptr);
    ~ZRIndexController() override;

    void start(const QString& path);

    bool isBusy() const { return m_busy; }
    // Days of the current or last run whose rebuild reported an error so far; an
    // errorOccurred receiver finds its day here.
    QStringList failedDays() const { return m_failed_days; }
    QStringList pendingRequests() const { return m_pending; }
    // Worker threads of the last run that still exist.
    QList<QThread*> workerThreads() const;

signals:
    void allFinished();
    void errorOccurred(const QString& message);

public slots:
    void onManagerFinished();

private:
    void start_next_pending();

    int m_started = 0;
    int m_finished = 0;
    bool m_busy = false;
    QList<QPointer<QThread>> m_threads;
    QStringList m_failed_days;
    // Requests that came while busy. Dropping them, as a plain refusal would,
    // left the day's index stale until some later rebuild.
    QStringList m_pending;
};
