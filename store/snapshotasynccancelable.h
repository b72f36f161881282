#pragma once

// The directory-snapshot digest of one directory, computed on the global thread
// pool with progress, cancel and one result record.

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

struct SnapshotResult
{
    QString path;
    QString hash;
    QStringList deepVerified;
    qint64 elapsedMs = 0;
    bool ok = false;
    bool cancelled = false;
    QString error;
};
Q_DECLARE_METATYPE(SnapshotResult)

class SnapshotAsyncCancelable : public QObject
{
    Q_OBJECT

public:
    explicit SnapshotAsyncCancelable(QObject* parent = nullptr);
    ~SnapshotAsyncCancelable() override;

    void start(const QString& path);
    void cancel();

signals:
    void progress(const QString& path, int done, int total);
    void finished(SnapshotResult r);

private:
    // A running task may outlive this object: the cancel flag and the way back
    // to the object live here, owned jointly by the object and its tasks, and
    // the destructor cuts the way back under the lock before the object goes.
    struct Shared
    {
        std::atomic_bool cancelRequested{false};
        std::mutex ownerMutex;
        SnapshotAsyncCancelable* owner = nullptr;
    };
    std::shared_ptr<Shared> shared;
};
