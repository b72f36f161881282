#include "filefixture.h"
#include "sealedexecutable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSealedExecutable : public QObject
{
    Q_OBJECT

private slots:
    // What is checked and run is the copy taken at the load: the file may be rewritten
    // afterwards, and the copy takes no change, not even through a descriptor of its own.
    void copyKeepsTheBytesReadAndTakesNoChange()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("program"));
        // Several of the chunks it is read in, and a part of one.
        QByteArray original;
        for (int i = 0; i < 200000; ++i)
            original.append(char(i * 7 + i / 251));
        zrtest::write_file(path, original);

        SealedExecutable copy = SealedExecutable::load(path, original.size());
        QVERIFY2(copy.is_valid(), qPrintable(copy.error()));
        QCOMPARE(copy.path(), path);
        QCOMPARE(copy.size(), qint64(original.size()));
        QCOMPARE(copy.sha256(),
                 QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex()));
        zrtest::write_file(path, QByteArray("#!/bin/sh\n"));

        const QString own = QStringLiteral("/proc/self/fd/%1").arg(copy.fd());
        QCOMPARE(zrtest::read_file(own), original);
        const int writable = ::open(QFile::encodeName(own).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writable >= 0);
        QCOMPARE(::pwrite(writable, "x", 1, 0), ssize_t(-1));
        QCOMPARE(errno, EPERM);
        QCOMPARE(::ftruncate(writable, 10), -1);
        QCOMPARE(::ftruncate(writable, original.size() + 10), -1);
        ::close(writable);
        QCOMPARE(::fcntl(copy.fd(), F_ADD_SEALS, F_SEAL_WRITE), -1);
        QCOMPARE(zrtest::read_file(own), original);
        // It may be run, and nothing it starts keeps it open.
        struct stat st = {};
        QCOMPARE(::fstat(copy.fd(), &st), 0);
        QVERIFY(st.st_mode & S_IXUSR);
        QVERIFY(::fcntl(copy.fd(), F_GETFD) & FD_CLOEXEC);

        // One owner at a time: the copy moves, and closes once.
        const int fd = copy.fd();
        SealedExecutable moved = std::move(copy);
        QCOMPARE(moved.fd(), fd);
        QVERIFY(!copy.is_valid());
        moved = SealedExecutable();
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
    }

    // Without a size asked, the copy ends where the file ends, whatever its size said.
    void takesTheWholeFileWithoutASize_data()
    {
        QTest::addColumn<QString>("path"); // empty: a file of several chunks of the read
        QTest::newRow("a file of several chunks") << QString();
        QTest::newRow("a procfs file, whose size says 0") << QStringLiteral("/proc/self/cmdline");
    }

    void takesTheWholeFileWithoutASize()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        if (path.isEmpty()) {
            path = dir.filePath(QStringLiteral("program"));
            QByteArray bytes;
            for (int i = 0; i < 200000; ++i)
                bytes.append(char(i * 7 + i / 251));
            zrtest::write_file(path, bytes);
        }
        const SealedExecutable copy = SealedExecutable::load(path);
        const QByteArray expected = zrtest::read_file(path);
        QVERIFY2(copy.is_valid(), qPrintable(copy.error()));
        QCOMPARE(zrtest::read_file(QStringLiteral("/proc/self/fd/%1").arg(copy.fd())), expected);
        QCOMPARE(copy.size(), qint64(expected.size()));
    }

    void refusesWhatIsNotTheFileAsked_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size"); // asked for; -1 for any
        QTest::addColumn<qint64>("found");
        QTest::addColumn<QString>("error"); // %1: the path
        QTest::newRow("missing") << "missing" << qint64(-1) << qint64(-1)
                                 << "%1 cannot be opened: No such file or directory";
        QTest::newRow("a folder") << "folder" << qint64(-1) << qint64(-1) << "%1 is not a regular file";
        // Without a writer: opened for reading, it would wait for one for ever.
        QTest::newRow("a FIFO") << "fifo" << qint64(-1) << qint64(-1) << "%1 is not a regular file";
        QTest::newRow("another size") << "file" << qint64(6) << qint64(5) << "%1 is 5 bytes, not 6";
        // Its size says 0, as that of every procfs file does, and it holds more.
        QTest::newRow("more bytes than asked")
            << "/proc/self/status" << qint64(0) << qint64(0) << "%1 changed while it was read";
    }

    void refusesWhatIsNotTheFileAsked()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(qint64, found);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = QDir::isAbsolutePath(kind) ? kind : dir.filePath(kind);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("file"))
            zrtest::write_file(path, "12345");

        const SealedExecutable copy = SealedExecutable::load(path, size);
        QVERIFY(!copy.is_valid());
        QCOMPARE(copy.fd(), -1);
        QCOMPARE(copy.sha256(), QString());
        QCOMPARE(copy.size(), found);
        QCOMPARE(copy.error(), error.arg(path));
    }
};

QTEST_GUILESS_MAIN(TestSealedExecutable)
#include "tst_sealedexecutable.moc"
