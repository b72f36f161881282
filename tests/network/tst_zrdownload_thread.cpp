// One file from the test recorder's file service: the body lands under the partial
// name, byte for byte (sha256sum judges), with the announced digest; the recorder's
// error replies and error statuses, a stop, a refused connection and certificates each
// end in exactly one error and no file; an old longer file is truncated; no key reaches
// the log.

#include "logcapture.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_thread.h"
#include "zrdownloadowner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives ZRDownload_thread its target path and a file object; the tests check afterwards that this
// file object is closed.
struct Owner : ZRDownloadOwner
{
    QString path;
    QFile file;
    QString download_path() const override { return path; }
    QFile& download_file() override { return file; }
};

struct Outcome
{
    QStringList finished; // digests
    QStringList errors;   // messages
    // The digest the thread reports for what it wrote, read after the thread has ended.
    QString written_sha;
};

QString sha256sum(const QString& path)
{
    // sha256sum prints the hex digest and then the file name; the first 64 characters are the
    // digest alone.
    return QString::fromLatin1(zrtest::run(QStringLiteral("sha256sum"), {path}).out.left(64));
}

} // namespace

class TestDownloadThread : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Folder the recorder serves under /files/, filled before the recorder starts.
    QString m_files;
    zrtest::TestRecorder m_recorder;

    void write_file(const QString& name, const QByteArray& data)
    {
        QFile f(m_files + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Runs one download on a thread on the stack and collects both end signals. while_running
    // receives the thread, so a test can stop it during the transfer. The wait is at most 30 s,
    // and written_sha is read only once the thread is over. ca goes to set_ca_file as given, empty
    // by default.
    Outcome fetch(Owner& owner, const QString& url, const QString& ca = QString(),
                  const std::function<void(ZRDownload_thread&)>& while_running = {})
    {
        Outcome out;
        ZRDownload_thread thread(&owner, url);
        thread.set_ca_file(ca);
        connect(&thread, &ZRDownload_thread::download_finished, this,
                [&](const QString& sha) { out.finished << sha; });
        connect(&thread, &ZRDownload_thread::download_error, this,
                [&](const QString&, const QString& message) { out.errors << message; });
        thread.start();
        if (while_running)
            while_running(thread);
        if (!zrtest::wait_for_thread_end(thread, 30000))
            qWarning("download did not end");
        out.written_sha = thread.written_sha();
        return out;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        m_files = m_dir.filePath(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(m_files));
        // 3 MiB plus 17 bytes, an odd size, filled with bytes that vary by position, so a
        // misplaced or dropped chunk changes the digest.
        QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 2654435761u) >> 13);
        write_file(QStringLiteral("video.bin"), big);
        write_file(QStringLiteral("small.bin"), "small\n");
        // Its first line starts with "Error", for the row that reads such a body as an error
        // reply.
        write_file(QStringLiteral("error.txt"), "Error: no such recording\nmore");
        write_file(QStringLiteral("empty.bin"), QByteArray());
        zrtest::TestRecorder::Options options;
        // The recorder serves this folder.
        options.files = m_files;
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
    }

    void saves_file_replies_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("with_digest");
        // file_hash=1 asks for the digest header, as with_digest marks; x=1 leaves it out.
        QTest::newRow("with digest") << "/files/video.bin?file_hash=1"
                                     << "video.bin" << true;
        QTest::newRow("without digest") << "/files/video.bin?x=1"
                                        << "video.bin" << false;
        // The recorder sends the digest in capitals and the thread passes it on unchanged, so the
        // comparison lowers it first.
        QTest::newRow("digest in capitals, passed as sent") << "/files/small.bin?file_hash=1&digest=upper"
                                                            << "small.bin" << true;
        // An empty body counts as a file when a digest comes with it.
        QTest::newRow("empty file with digest") << "/files/empty.bin?file_hash=1"
                                                << "empty.bin" << true;
        // 200 replies typed application/json or with no type are saved as data. file is empty
        // because there is no served file to compare with.
        QTest::newRow("application/json is data") << "/error?status=200&type=application/json&body=%7B%7D"
                                                  << "" << false;
        QTest::newRow("no content type is data") << "/error?status=200&type=none&body=plain"
                                                 << "" << false;
    }
    void saves_file_replies()
    {
        QFETCH(QString, request);
        QFETCH(QString, file);
        QFETCH(bool, with_digest);
        QTemporaryDir out;
        Owner owner;
        // The dated folders do not exist before the fetch.
        owner.path = out.filePath(QStringLiteral("2024-01-01/100000/saved.bin"));
        const QString partial = ZRDownload_thread::partial_path(owner.path);
        const Outcome o = fetch(owner, m_recorder.url() + request);
        QCOMPARE(o.errors, QStringList());
        QCOMPARE(o.finished.size(), 1);
        // The body stays under the partial name; the final name is not created here.
        QVERIFY(!QFileInfo::exists(owner.path));
        QVERIFY(QFileInfo::exists(partial));
        QVERIFY(!owner.file.isOpen());
        // The digest computed while writing matches the one computed from the file on disk.
        QCOMPARE(o.written_sha, sha256sum(partial));
        if (!file.isEmpty())
            QCOMPARE(sha256sum(partial), sha256sum(m_files + QLatin1Char('/') + file));
        // The digest comes as the header carried it, line end included; the row trims it.
        const QString digest = o.finished.first();
        QCOMPARE(digest.isEmpty(), !with_digest);
        if (with_digest)
            QCOMPARE(digest.trimmed().toLower(), sha256sum(partial));
    }

    void error_replies_end_in_one_error_and_no_file_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("message");
        QTest::newRow("html 500 page") << "/files/none.bin?error=html"
                                       << "Server error 500";
        QTest::newRow("other html page") << "/error?status=404&type=text/html&body=%3Chtml%3ENot%20here"
                                         << "IO FAILED";
        QTest::newRow("json error object")
            << "/error?type=text/json&body=%7B%22ZRRETURN_CODE%22:%22FILE_NOT_FOUND%22%7D"
            << "FILE_NOT_FOUND";
        QTest::newRow("json without code") << "/error?type=text/json&body=%5B1%5D"
                                           << "Erreur de téléchargement";
        QTest::newRow("plain text") << "/files/none.bin?error=text"
                                    << "Erreur de téléchargement";
        // A body whose first line starts with Error, sent without a digest, ends as an error.
        QTest::newRow("first line with Error, no digest") << "/files/error.txt?x=1"
                                                          << "Fichier vide";
        // The same empty body that succeeds with a digest fails without one.
        QTest::newRow("empty body without digest") << "/files/empty.bin?x=1"
                                                   << "Fichier non lisible";
        // The status decides before the content type can make the body data.
        QTest::newRow("404 page as data")
            << "/error?status=404&type=application/force-download&body=Not%20found"
            << "Server error 404";
        QTest::newRow("500 application/json") << "/error?status=500&type=application/json&body=%7B%7D"
                                              << "Server error 500";
        QTest::newRow("503 without content type") << "/error?status=503&type=none&body=busy"
                                                  << "Server error 503";
        QTest::newRow("404 without a body") << "/error?status=404&type=application/octet-stream&body="
                                            << "Server error 404";
        // A 200 carrying the JSON error form still fails, with the code's value as the message.
        QTest::newRow("200 with the json error form")
            << "/error?status=200&type=text/json&body=%7B%22ZRRETURN_CODE%22:%22-21%22%7D"
            << "-21";
        // Port 1 refuses the connection, and the message is libcurl's own text for that failure.
        QTest::newRow("refused connection") << "http://127.0.0.1:1/files/a.bin"
                                            << "Couldn't connect to server";
    }
    void error_replies_end_in_one_error_and_no_file()
    {
        QFETCH(QString, request);
        QFETCH(QString, message);
        QTemporaryDir out;
        Owner owner;
        owner.path = out.filePath(QStringLiteral("saved.bin"));
        // Rows starting with http are whole URLs; the others are paths on the recorder.
        const QString url = request.startsWith(QLatin1String("http")) ? request : m_recorder.url() + request;
        const Outcome o = fetch(owner, url);
        QCOMPARE(o.finished, QStringList());
        QCOMPARE(o.errors, QStringList{message});
        // Neither a partial file nor a final file is left.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    }

    void an_older_longer_file_is_truncated()
    {
        QTemporaryDir out;
        Owner owner;
        owner.path = out.filePath(QStringLiteral("saved.bin"));
        // An older partial file of 100000 bytes sits where the download will write.
        QFile old(ZRDownload_thread::partial_path(owner.path));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o'));
        old.close();
        const Outcome o = fetch(owner, m_recorder.url() + QStringLiteral("/files/small.bin?file_hash=1"));
        QCOMPARE(o.finished.size(), 1);
        // Only the 6 bytes of "small\n" remain, so the old content was cut away, not just
        // overwritten at the start.
        QCOMPARE(QFileInfo(old.fileName()).size(), qint64(6));
    }

    // A stop during a slow transfer aborts at the next progress call: one error, with
    // libcurl's abort text, and the partial file removed. Unstopped, the transfer would
    // take some fifteen seconds and end as finished.
    void a_stop_aborts_and_removes_the_partial_file()
    {
        QTemporaryDir out;
        Owner owner;
        owner.path = out.filePath(QStringLiteral("saved.bin"));
        const Outcome o =
            fetch(owner, m_recorder.url() + QStringLiteral("/files/video.bin?slow=200000"), QString(),
                  [&](ZRDownload_thread& t) {
                      // Waits until the first bytes are on disk, so the stop comes during the
                      // transfer.
                      QTRY_VERIFY(QFileInfo(ZRDownload_thread::partial_path(owner.path)).size() > 0);
                      t.set_stop();
                  });
        QCOMPARE(o.finished, QStringList());
        QCOMPARE(o.errors.size(), 1);
        QVERIFY2(o.errors.first().contains(QLatin1String("aborted")), qPrintable(o.errors.first()));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    }

    void certificates_are_checked()
    {
        // A TLS recorder of its own. The first fetch is given its CA file; the second is given
        // none.
        zrtest::TestRecorder secure;
        zrtest::TestRecorder::Options options;
        options.files = m_files;
        options.tls = true;
        QVERIFY2(secure.start(options), qPrintable(secure.error()));
        const QString url = secure.url() + QStringLiteral("/files/small.bin?file_hash=1");
        QTemporaryDir out;
        Owner trusted;
        trusted.path = out.filePath(QStringLiteral("trusted.bin"));
        const Outcome ok = fetch(trusted, url, secure.ca_file());
        QCOMPARE(ok.errors, QStringList());
        QCOMPARE(ok.finished.size(), 1);

        Owner refused;
        refused.path = out.filePath(QStringLiteral("refused.bin"));
        // Without the CA file the certificate check fails, with one error and no partial file.
        const Outcome bad = fetch(refused, url);
        QCOMPARE(bad.finished, QStringList());
        QCOMPARE(bad.errors.size(), 1);
        QVERIFY(!QFileInfo::exists(ZRDownload_thread::partial_path(refused.path)));
    }

    void keys_never_reach_the_log()
    {
        zrtest::LogCapture log;
        QTemporaryDir out;
        Owner owner;
        owner.path = out.filePath(QStringLiteral("saved.bin"));
        // A key that cannot appear by chance in other log text.
        const QString key = QStringLiteral("Kq7secretKEY");
        fetch(owner, m_recorder.url() + QStringLiteral("/files/small.bin?key=") + key +
                         QStringLiteral("&file_hash=1"));
        // Shows that the download was logged at all, so an empty log cannot pass the key check
        // below.
        QVERIFY(log.contains(QStringLiteral("get data with libcurl :: ")));
        for (const QString& line : log.all())
            QVERIFY2(!line.contains(key), qPrintable(line));
    }
};

// Runs without a GUI application, unlike the encoder test.
QTEST_GUILESS_MAIN(TestDownloadThread)
#include "tst_zrdownload_thread.moc"
