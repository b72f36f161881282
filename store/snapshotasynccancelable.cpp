/*
 * Runs ZRDirectorySnapshot::twoPhase for one path on the global thread pool and reports back
 * through this object's signals. Each task holds its own reference to the shared state, so the
 * cancel flag and the owner pointer stay alive after the object is gone. Progress is posted as a
 * queued call to the owner, and the result arrives through a QFutureWatcher parented to the
 * object.
 */
#include "snapshotasynccancelable.h"

#include "zrdirectorysnapshot.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

SnapshotAsyncCancelable::SnapshotAsyncCancelable(QObject* parent)
    : QObject(parent), shared(std::make_shared<Shared>())
{
    // Registration lets SnapshotResult travel through queued signal connections.
    qRegisterMetaType<SnapshotResult>("SnapshotResult");
    shared->owner = this;
}

SnapshotAsyncCancelable::~SnapshotAsyncCancelable()
{
    // Setting the flag first lets a running task stop early. Taking the lock then waits for a
    // progress post already in flight before the pointer is cleared.
    shared->cancelRequested.store(true);
    std::lock_guard<std::mutex> lock(shared->ownerMutex);
    shared->owner = nullptr;
}

void SnapshotAsyncCancelable::cancel()
{
    shared->cancelRequested.store(true);
}

void SnapshotAsyncCancelable::start(const QString& path)
{
    shared->cancelRequested.store(false);
    // The watcher is deleted after it delivers its result, or with this object if that goes first.
    auto* watcher = new QFutureWatcher<SnapshotResult>(this);

    std::shared_ptr<Shared> state = shared;
    QFuture<SnapshotResult> future = QtConcurrent::run(QThreadPool::globalInstance(), [state, path]() {
        SnapshotResult r;
        r.path = path;
        QElapsedTimer timer;
        timer.start();

        ZRDirectorySnapshot snap;
        snap.setCancelFlag(&state->cancelRequested);
        snap.setProgress([state](const QString& dir, int done, int total) {
            // Posting under the lock: the destructor cannot complete in between,
            // and Qt drops events posted to an object that is then deleted.
            std::lock_guard<std::mutex> lock(state->ownerMutex);
            if (!state->owner)
                return;
            QMetaObject::invokeMethod(state->owner, "progress", Qt::QueuedConnection, Q_ARG(QString, dir),
                                      Q_ARG(int, done), Q_ARG(int, total));
        });
        QStringList deep;
        // Passing true for persist makes twoPhase load the directory's cache file and save it back
        // afterwards.
        const QString hash = snap.twoPhase(path, &deep, true);

        r.elapsedMs = timer.elapsed();
        r.cancelled = state->cancelRequested.load();
        r.ok = !hash.isEmpty() && !r.cancelled;
        r.hash = hash;
        r.deepVerified = deep;
        // An error text is set only when the empty hash did not come from a cancel.
        if (!r.ok && !r.cancelled && hash.isEmpty())
            r.error = QStringLiteral("empty hash (directory missing?)");
        return r;
    });

    // The connection's context is this, so the lambda runs on this object's thread and never after
    // it is destroyed.
    connect(watcher, &QFutureWatcher<SnapshotResult>::finished, this, [this, watcher]() {
        const SnapshotResult r = watcher->future().result();
        emit finished(r);
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}
