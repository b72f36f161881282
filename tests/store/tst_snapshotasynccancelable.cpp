/*
 * Runs SnapshotAsyncCancelable on temporary trees and checks the SnapshotResult it sends through
 * finished, its progress reports, and what happens when it is cancelled or destroyed before the
 * pool runs its task. PoolBlocker takes the single global pool thread, so that a start() can be
 * cancelled or its object deleted while the task still waits. cleanup waits for every pool task
 * and restores the thread count, so a blocked task never runs into the next case.
 */
#include "snapshotasynccancelable.h"
#include "testsupport.h"
#include "zrdirectorysnapshot.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

namespace {

void makeTree(const QString& root, int files)
{
    for (int i = 0; i < files; ++i) {
        // Files are spread over ten zero-padded subdirectories by i % 10. For example, i = 13 goes
        // to "03/f13.bin", so 40 files give four per directory, each holding its own index as
        // text.
        const QString dir = root + QString("/%1").arg(i % 10, 2, 10, QChar('0'));
        QDir().mkpath(dir);
        QFile f(dir + QString("/f%1.bin").arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(i));
    }
}

// Holds the only pool thread so that a started task cannot run before the test
// has done what it wants to race against it.
class PoolBlocker
{
public:
    // Limits the pool to one thread and starts a task that releases started and then blocks on
    // gate. Acquiring started here returns only once that task holds the thread, so anything
    // started afterwards waits in the queue.
    PoolBlocker()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            started.release();
            gate.acquire();
        });
        started.acquire();
    }
    ~PoolBlocker() { release(); }
    // Frees the blocked task once. The released flag makes a second call do nothing, such as the
    // destructor's call after an explicit release.
    void release()
    {
        if (!released) {
            released = true;
            gate.release();
        }
    }

private:
    QSemaphore started;
    QSemaphore gate;
    bool released = false;
};

SnapshotResult takeResult(QSignalSpy& spy)
{
    // Waits up to 20 seconds, and only when no emission is recorded yet; on timeout a
    // default-constructed result is returned. takeFirst removes the emission, so a later call sees
    // only newer ones.
    if (spy.isEmpty() && !spy.wait(20000))
        return {};
    return spy.takeFirst().at(0).value<SnapshotResult>();
}

} // namespace

class TestSnapshotAsyncCancelable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    }

    void first_and_second_run()
    {
        QTemporaryDir tmp;
        makeTree(tmp.path(), 40);
        SnapshotAsyncCancelable snap;
        QSignalSpy done(&snap, &SnapshotAsyncCancelable::finished);
        QSignalSpy progress(&snap, &SnapshotAsyncCancelable::progress);

        snap.start(tmp.path());
        SnapshotResult r = takeResult(done);
        QVERIFY(r.ok);
        QVERIFY(!r.cancelled);
        QCOMPARE(r.path, tmp.path());
        // The digest must equal a synchronous twoPhase of the same tree, and the first run lists
        // the top directory as deep-verified.
        QCOMPARE(r.hash, ZRDirectorySnapshot().twoPhase(tmp.path(), nullptr, false));
        QCOMPARE(r.deepVerified, QStringList{ZRDirectorySnapshot::normalizePath(tmp.path())});
        QVERIFY(r.error.isEmpty());
        QVERIFY(!progress.isEmpty());
        // The last report of the walk is the top directory complete.
        const QList<QVariant> last = progress.last();
        QCOMPARE(last.at(0).toString(), ZRDirectorySnapshot::normalizePath(tmp.path()));
        QCOMPARE(last.at(1).toInt(), last.at(2).toInt());

        snap.start(tmp.path());
        r = takeResult(done);
        QVERIFY(r.ok);
        // A second start on the same unchanged tree verifies nothing deeply.
        QVERIFY(r.deepVerified.isEmpty());
    }

    void missing_directory()
    {
        QTemporaryDir tmp;
        SnapshotAsyncCancelable snap;
        QSignalSpy done(&snap, &SnapshotAsyncCancelable::finished);
        snap.start(tmp.path() + "/missing");
        const SnapshotResult r = takeResult(done);
        // takeResult removed the one emission, so zero left means finished fired exactly once.
        QCOMPARE(done.size(), 0);
        QVERIFY(!r.ok);
        QVERIFY(!r.cancelled);
        QVERIFY(r.hash.isEmpty());
        QVERIFY(r.deepVerified.isEmpty());
        QCOMPARE(r.error, QString("empty hash (directory missing?)"));
    }

    void cancel_before_the_task_runs()
    {
        QTemporaryDir tmp;
        makeTree(tmp.path(), 20);
        SnapshotAsyncCancelable snap;
        QSignalSpy done(&snap, &SnapshotAsyncCancelable::finished);
        PoolBlocker blocker;
        snap.start(tmp.path());
        // Cancelled while the task still waits behind the blocker; the case expects a cancelled
        // result with no hash and no error.
        snap.cancel();
        blocker.release();
        const SnapshotResult r = takeResult(done);
        QVERIFY(r.cancelled);
        QVERIFY(!r.ok);
        QVERIFY(r.hash.isEmpty());
        QVERIFY(r.error.isEmpty());
    }

    void destroyed_while_pending()
    {
        // The task still runs after the object is gone: it must neither read
        // freed memory nor deliver anything.
        QTemporaryDir tmp;
        makeTree(tmp.path(), 200);
        auto* snap = new SnapshotAsyncCancelable;
        int delivered = 0;
        connect(snap, &SnapshotAsyncCancelable::finished, this, [&] { ++delivered; });
        connect(snap, &SnapshotAsyncCancelable::progress, this, [&] { ++delivered; });
        {
            PoolBlocker blocker;
            snap->start(tmp.path());
            // Deleted while its task is queued; the blocker's scope ends after this, letting the
            // task run with no object left.
            delete snap;
        }
        QThreadPool::globalInstance()->waitForDone();
        // Delivers any queued signal to the lambdas, so a late emission would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
        // Cancelled at its first check: no cache file was written.
        QVERIFY(!QFile::exists(tmp.path() + "/.zrindex/zrindex_cache.v1.bin"));
    }
};

QTEST_GUILESS_MAIN(TestSnapshotAsyncCancelable)
#include "tst_snapshotasynccancelable.moc"
