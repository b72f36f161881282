#include "filehashpool.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The pool's waits have no bound of their own: a fault must fail the test, not hang it.
void runBounded(const std::function<void()>& body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    thread->start();
    if (!thread->wait(QDeadlineTimer(120000)))
        qFatal("the pool did not answer within two minutes");
}

// Names [from, to) of one directory, in that order; names must outlive the pool.
void prefetch(FileHashPool& pool, const QString& dir, const QStringList& names, int from = 0, int to = -1)
{
    std::vector<FileHashPool::File> files;
    for (int i = from; i < (to < 0 ? int(names.size()) : to); ++i)
        files.push_back({QFile::encodeName(dir), names[i]});
    pool.prefetch(files.data(), files.size());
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
        QStringList names;
        QList<QByteArray> contents;
        for (int i = 0; i < 8; ++i) {
            // An empty file, one of several read chunks, and one that is never there.
            QByteArray bytes =
                i == 1 ? QByteArray() : QByteArray(i == 3 ? 3 * 1024 * 1024 + 5 : 100 * i, char('a' + i));
            names << QString("f%1").arg(i);
            const QString path = tmp.path() + "/" + names.last();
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
            prefetch(pool, tmp.path(), names);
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
            QCOMPARE(results[k].hex(), expected);
        }
    }

    // A caller that finds its files a directory at a time hands each directory over as it
    // comes, the first ones already asked for: every file is read, and no more workers
    // start than files were given.
    void files_given_in_parts_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("fewer files than workers") << 2;
        QTest::newRow("more files than workers") << 9;
    }
    void files_given_in_parts()
    {
        QFETCH(int, files);
        QTemporaryDir tmp;
        QStringList names;
        QList<QByteArray> contents;
        for (int i = 0; i < files; ++i) {
            names << QString("part%1").arg(i);
            contents << QByteArray(1000 + 37 * i, char('k' + i));
            QFile f(tmp.path() + "/" + names.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents.last());
        }
        const int half = files / 2;
        QList<FileHashPool::Result> results;
        int threads = 0;
        runBounded([&] {
            FileHashPool pool(4);
            QList<int> tickets;
            prefetch(pool, tmp.path(), names, 0, half);
            tickets << pool.submit(tmp.path() + "/" + names[0], true, 0);
            prefetch(pool, tmp.path(), names, half);
            // Most files are read before they are asked for, each under its own index.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 1; i < files; ++i)
                tickets << pool.submit(tmp.path() + "/" + names[i], true, i);
            for (const int t : tickets)
                results << pool.take(t);
            threads = pool.threadCount();
        });
        QCOMPARE(results.size(), files);
        for (int i = 0; i < files; ++i)
            QCOMPARE(results[i].hex(),
                     QString::fromLatin1(
                         QCryptographicHash::hash(contents[i], QCryptographicHash::Sha256).toHex()));
        QCOMPARE(threads, std::min(files, 4));
    }

    // Cancelled while the files are read ahead: what is asked for afterwards comes back
    // unread at once, and the pool ends without reading the rest.
    void cancel_during_prefetch()
    {
        QTemporaryDir tmp;
        QStringList paths;
        QStringList names;
        const QByteArray bytes(4 * 1024 * 1024, 'z');
        for (int i = 0; i < 6; ++i) {
            names << QString("big%1").arg(i);
            paths << tmp.path() + "/" + names.last();
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QList<FileHashPool::Result> results;
        runBounded([&] {
            FileHashPool pool(2);
            prefetch(pool, tmp.path(), names);
            pool.cancel();
            for (int i = 0; i < paths.size(); ++i)
                results << pool.take(pool.submit(paths[i], true, i));
        });
        for (const FileHashPool::Result& r : results)
            QVERIFY(r.hex().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileHashPool)
#include "tst_filehashpool.moc"
