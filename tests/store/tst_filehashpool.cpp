#include "filehashpool.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The pool's waits have no bound of their own: a fault must fail the test, not hang it.
void runBounded(const std::function<void()>& body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    thread->start();
    if (!thread->wait(QDeadlineTimer(120000)))
        qFatal("the pool did not answer within two minutes");
}

struct Submission
{
    int file;
    bool hash;
};

} // namespace

Q_DECLARE_METATYPE(QList<Submission>)

class TestFileHashPool : public QObject
{
    Q_OBJECT

private slots:
    // Files read ahead of being asked for give what reading them when asked gives,
    // whatever the order of the asking, the files asked for twice and the ones that
    // cannot be opened; with a pause, most have been read before they are asked for.
    void prefetched_files_answer_as_read_ones_data()
    {
        QTest::addColumn<QList<Submission>>("submissions");
        QTest::addColumn<bool>("pause");
        const int n = 8;
        QList<Submission> inOrder, reversed, twice, unhashedFirst;
        for (int i = 0; i < n; ++i) {
            inOrder << Submission{i, true};
            reversed << Submission{n - 1 - i, true};
            twice << Submission{i, true} << Submission{i, i % 2 == 0};
            unhashedFirst << Submission{i, i % 2 == 0};
        }
        for (int i = 1; i < n; i += 2)
            unhashedFirst << Submission{i, true};
        for (const bool pause : {false, true}) {
            const char* when = pause ? ", after a pause" : "";
            QTest::addRow("in order%s", when) << inOrder << pause;
            QTest::addRow("reversed%s", when) << reversed << pause;
            QTest::addRow("each twice%s", when) << twice << pause;
            QTest::addRow("unhashed first%s", when) << unhashedFirst << pause;
            QTest::addRow("only some%s", when) << QList<Submission>{{5, true}, {2, true}} << pause;
        }
    }
    void prefetched_files_answer_as_read_ones()
    {
        QFETCH(QList<Submission>, submissions);
        QFETCH(bool, pause);
        QTemporaryDir tmp;
        QStringList paths;
        QList<QByteArray> contents;
        for (int i = 0; i < 8; ++i) {
            // An empty file, one of several read chunks, and one that is never there.
            QByteArray bytes =
                i == 1 ? QByteArray() : QByteArray(i == 3 ? 3 * 1024 * 1024 + 5 : 100 * i, char('a' + i));
            const QString path = tmp.path() + QString("/f%1").arg(i);
            if (i != 6) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            }
            paths << path;
            contents << bytes;
        }

        QList<FileHashPool::Result> results;
        runBounded([&] {
            FileHashPool pool(3);
            pool.prefetch(paths);
            if (pause)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QList<int> tickets;
            for (const Submission& s : submissions)
                tickets << pool.submit(paths[s.file], s.hash, s.file);
            for (const int t : tickets)
                results << pool.take(t);
        });

        QCOMPARE(results.size(), submissions.size());
        for (int k = 0; k < submissions.size(); ++k) {
            const Submission& s = submissions[k];
            const bool exists = s.file != 6;
            const QString expected =
                s.hash && exists
                    ? QString::fromLatin1(
                          QCryptographicHash::hash(contents[s.file], QCryptographicHash::Sha256).toHex())
                    : QString();
            QCOMPARE(results[k].opened, exists);
            QCOMPARE(results[k].hex, expected);
        }
    }

    // Cancelled while the files are read ahead: what is asked for afterwards comes back
    // unread at once, and the pool ends without reading the rest.
    void cancel_during_prefetch()
    {
        QTemporaryDir tmp;
        QStringList paths;
        const QByteArray bytes(4 * 1024 * 1024, 'z');
        for (int i = 0; i < 6; ++i) {
            paths << tmp.path() + QString("/big%1").arg(i);
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QList<FileHashPool::Result> results;
        runBounded([&] {
            FileHashPool pool(2);
            pool.prefetch(paths);
            pool.cancel();
            for (int i = 0; i < paths.size(); ++i)
                results << pool.take(pool.submit(paths[i], true, i));
        });
        for (const FileHashPool::Result& r : results)
            QVERIFY(r.hex.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileHashPool)
#include "tst_filehashpool.moc"
