// The transfer window with raw-data and multi-file rows against the test recorder: a
// success becomes a result row (and the raw downloader is freed once its thread ends),
// a failure becomes a row the user can run again, holding what the retry needs, and a
// retry from the failure list goes back to the running list and ends in the success
// list; the counts follow each move.

#include "download_presentation.h"
#include "downloadencodeitem_presentation.h"
#include "downloadmultiitems_presentation.h"
#include "export_error.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "squeezelabel.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_encode_data.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drives the transfer window through whole row lifecycles against the test recorder, and after
// each move checks that the running, success and failure lists agree with the header texts. Counts
// holds the three list sizes a step expects. check_counts compares them with the window's lists,
// the running label, both tab titles and the failure tab's colour. The recorder is started once
// for the whole run in initTestCase and serves a generated video sample and a folder of plain
// files. Each test builds its own window and rows, so no list carries over between tests. A row
// handed to addItem is started at once; a failure shows up as a different row object in the
// failure list, so tests always take the current row from the lists.
struct Counts
{
    int running, success, failure;
};

// A failing QCOMPARE returns from this helper only, so the calling test is marked failed but goes
// on running. With no failures the tab colour must be an invalid QColor, the tab bar's default,
// and it must be red whenever one or more failures exist.
void check_counts(Download_presentation& window, Counts c)
{
    QCOMPARE(window.running().size(), c.running);
    QCOMPARE(window.succeeded().size(), c.success);
    QCOMPARE(window.failed().size(), c.failure);
    QCOMPARE(window.label_current_download->text(), QStringLiteral("En cours (%1)").arg(c.running));
    QCOMPARE(window.tabWidget->tabText(0), QStringLiteral("Réussis (%1)").arg(c.success));
    QCOMPARE(window.tabWidget->tabText(1), QStringLiteral("Échoués (%1)").arg(c.failure));
    QCOMPARE(window.tabWidget->tabBar()->tabTextColor(1), c.failure ? QColor(Qt::red) : QColor());
}

} // namespace

class TestDownloadPresentationRows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Folder of plain files the recorder serves; files written here after the recorder has started
    // are served too, as the multi-file retry shows.
    QString m_files;
    zrtest::TestRecorder m_recorder; // a minute of video from 10:00 on 2024-03-05, and files
    ScriptedPrompt m_prompt;

    // Builds a record the way a caller would: from_local_path reads the recording folder, day and
    // time out of a path under dest. The URL points at the recorder's file route and already
    // carries a query, so the '&file_hash=1' that request_url appends joins a real query.
    DownloadRowInfo record(const QString& dest, const QString& name)
    {
        DownloadRowInfo info = DownloadRowInfo::from_local_path(
            dest + QStringLiteral("/zrcore_ab-12/2024-03-05/100000/") + name);
        info.url = m_recorder.url() + QStringLiteral("/files/") + name + QStringLiteral("?k=1");
        return info;
    }

    // Fills the file with size bytes of 'z'; a failed open fails the test through the QVERIFY,
    // which returns from this helper only.
    void write_file(const QString& name, int size)
    {
        QFile f(m_files + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'z'));
    }

private slots:
    // Runs once before all tests. The two plain files are 300 KiB and 2000 bytes. The recorder
    // starts last, once the sample and the files exist.
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        m_files = m_dir.filePath(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(m_files));
        write_file(QStringLiteral("a.zrvideo"), 300 * 1024);
        write_file(QStringLiteral("b.zrvideo"), 2000);
        const QString sample = zrtest::generate_sample(m_dir.filePath(QStringLiteral("s")),
                                                       {"--cameras", "1", "--date", "2024-03-05", "--start",
                                                        "10:00", "--minutes", "1", "--size", "160x90",
                                                        "--codec", "h264", "--no-audio", "--fps", "25"});
        // An empty path means the sample could not be generated, and nothing below could run.
        QVERIFY(!sample.isEmpty());
        zrtest::TestRecorder::Options options;
        // The sample is passed as 's=' followed by its path.
        options.samples = {QStringLiteral("s=") + sample};
        options.files = m_files;
        // On a failed start the recorder's own error text becomes the failure message.
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
    }

    // A raw download that fails (its archive is in the way) keeps its downloader in the
    // failure row; run again once the way is clear, it ends in the success list, and the
    // downloader is freed after its thread has ended.
    void raw_download_fails_then_succeeds_on_retry()
    {
        QTemporaryDir out;
        // An empty file is created first where the archive must go, so the archive step finds its
        // place taken and the job fails; the inner braces close the file before the downloader
        // runs.
        const QString zip = out.filePath(QStringLiteral("clip.zip"));
        {
            QFile taken(zip);
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        // QPointer turns null once the downloader is deleted, and this is how the test sees the
        // window free it. The last argument is the number of seconds the job covers.
        QPointer<ZRDownload_encode_data> downloader = new ZRDownload_encode_data(
            m_recorder.scheme(), m_recorder.host(), m_recorder.port(), QString(),
            QStringLiteral("20240305100010"), out.filePath(QStringLiteral("clip.mp4")), QStringLiteral("raw"),
            QString(), QStringLiteral("cam"), 1u, 0, 1, 3);
        // The descriptor is base64 of an empty JSON object, with a json path in the output folder.
        downloader->set_descriptor(QString::fromLatin1(QByteArray("{}").toBase64()),
                                   out.filePath(QStringLiteral("clip.json")));
        downloader->set_archive_path(zip);

        Download_presentation window;
        auto* row = new DownloadEncodeItem_Presentation(zip);
        row->setType(QStringLiteral("encode"));
        row->set_download_encode(downloader);
        // addItem starts the row, as isStarted shows on the next line.
        window.addItem(row);
        QVERIFY(row->isStarted());
        // Waits up to 20 s for the blocked archive to turn the row into a failure row.
        QTRY_COMPARE_WITH_TIMEOUT(window.failed().size(), 1, 20000);
        check_counts(window, {0, 0, 1});

        // The failure row is a new object, not the one added, yet it still carries the archive
        // path and the very downloader the retry needs.
        auto* failure = qobject_cast<DownloadEncodeItem_Presentation*>(window.failed().first());
        QVERIFY(failure);
        QVERIFY(failure != row);
        QCOMPARE(failure->type(), QStringLiteral("encode"));
        QVERIFY(failure->isError());
        QCOMPARE(failure->fileName(), zip);
        QCOMPARE(failure->download_encode(), downloader.data());
        // The info line holds export_error's text for code -29.
        QCOMPARE(failure->downloadInfoLabel->text(), export_error::error_text(-29));
        QVERIFY(failure->tryAgainButton->isVisibleTo(failure));
        QVERIFY(!failure->openButton->isVisibleTo(failure));

        // The downloader's thread must have ended before the blocking file goes and the same
        // downloader object is run again.
        QVERIFY(downloader->wait(10000));
        QVERIFY(QFile::remove(zip));
        // The click moves the row at once, without waiting on the event loop: the failure list
        // empties and a new, started row holding the same downloader appears in the running list.
        failure->tryAgainButton->click();
        QCOMPARE(window.failed().size(), 0);
        QCOMPARE(window.running().size(), 1);
        auto* again = qobject_cast<DownloadEncodeItem_Presentation*>(window.running().first());
        QVERIFY(again && again != failure);
        QCOMPARE(again->type(), QStringLiteral("encode"));
        QCOMPARE(again->download_encode(), downloader.data());
        QVERIFY(again->isStarted() && !again->isError());

        // A real download and archive can take long, hence up to 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(window.succeeded().size(), 1, 60000);
        check_counts(window, {0, 1, 0});
        auto* result = qobject_cast<DownloadEncodeItem_Presentation*>(window.succeeded().first());
        QVERIFY(result);
        QCOMPARE(result->fileName(), zip);
        // The success row keeps no downloader pointer. The downloader itself is deleted a little
        // later, once its thread has ended, which is why its QPointer is polled.
        QVERIFY(!result->download_encode());
        QVERIFY(result->openButton->isVisibleTo(result) && result->openRepButton->isVisibleTo(result));
        QVERIFY(!result->tryAgainButton->isVisibleTo(result));
        QTRY_VERIFY_WITH_TIMEOUT(downloader.isNull(), 10000);
        // unzip -tq tests the archive; exit code 0 means it reads back whole.
        QCOMPARE(zrtest::run(QStringLiteral("unzip"), {"-tq", zip}).exit_code, 0);
    }

    // A success row does not leave a downloader behind when its thread has already ended.
    void raw_success_frees_an_ended_downloader()
    {
        // This downloader is never started, so its thread counts as ended from the start.
        QPointer<ZRDownload_encode_data> downloader = new ZRDownload_encode_data(
            QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("9"), QString(),
            QStringLiteral("20240305100010"), m_dir.filePath(QStringLiteral("x.mp4")), QStringLiteral("raw"),
            QString(), QString(), 1u, 0, 0, 3);
        Download_presentation window;
        auto* row = new DownloadEncodeItem_Presentation(m_dir.filePath(QStringLiteral("x.zip")));
        row->setType(QStringLiteral("encode"));
        window.addItem(row); // starts without a downloader: nothing runs
        // It is set only after addItem, so the start found no downloader.
        row->set_download_encode(downloader);
        // Calling the finished slot by hand puts the row in the success list at once, and the
        // window must still free the never-run downloader, within five seconds.
        row->finished();
        check_counts(window, {0, 1, 0});
        QTRY_VERIFY_WITH_TIMEOUT(downloader.isNull(), 5000);
    }

    // Three files of which one is missing: a success row over the two saved, a failure row
    // over the missing one; once the file is there, its retry ends in the success list.
    void multi_files_split_then_retry()
    {
        // late.zrvideo is not served yet, so exactly one of the three files must fail.
        QTemporaryDir dest;
        const QList<DownloadRowInfo> files{record(dest.path(), QStringLiteral("a.zrvideo")),
                                           record(dest.path(), QStringLiteral("late.zrvideo")),
                                           record(dest.path(), QStringLiteral("b.zrvideo"))};
        Download_presentation window;
        auto* row = new DownloadMultiItems_Presentation(files, dest.path());
        row->setType(QStringLiteral("multi"));
        // A 5 ms first back-off keeps the missing file's retries short before it is given up.
        row->set_first_retry_delay(5);
        window.addItem(row);
        QVERIFY(row->isStarted());
        // The failure row appears once the missing file has used all its retries. By then the two
        // saved files already form a success row, so both of those counts read 1.
        QTRY_COMPARE_WITH_TIMEOUT(window.failed().size(), 1, 30000);
        check_counts(window, {0, 1, 1});

        auto* saved = qobject_cast<DownloadMultiItems_Presentation*>(window.succeeded().first());
        QVERIFY(saved);
        // The success row's name counts only the saved files; the failure row's name counts only
        // the files left.
        QCOMPARE(saved->fileName(), QStringLiteral("2 fichiers téléchargés"));
        QCOMPARE(saved->done_files().size(), 2);
        QVERIFY(saved->downloadedSuccessfully());
        auto* failure = qobject_cast<DownloadMultiItems_Presentation*>(window.failed().first());
        QVERIFY(failure);
        QCOMPARE(failure->type(), QStringLiteral("multi"));
        QCOMPARE(failure->fileName(), QStringLiteral("1 fichiers en erreurs"));
        QCOMPARE(failure->pending_files().size(), 1);
        QCOMPARE(failure->pending_files().first().file_name, QStringLiteral("late.zrvideo"));
        QVERIFY(failure->isError());
        QVERIFY(failure->tryAgainButton->isVisibleTo(failure));
        // The failed file leaves nothing on disk under its name.
        QVERIFY(!QFileInfo::exists(files.at(1).local_path));

        // Written while the recorder is running; the recorder serves it, so the retry can now
        // fetch it.
        write_file(QStringLiteral("late.zrvideo"), 5000);
        // As for the raw row, the retry moves the row out of the failure list before this call
        // returns.
        failure->tryAgainButton->click();
        QCOMPARE(window.failed().size(), 0);
        QCOMPARE(window.running().size(), 1);
        QCOMPARE(window.running().first()->type(), QStringLiteral("multi"));
        QVERIFY(window.running().first()->isStarted());
        // The retry's own success row joins the first one, so the list reaches two and the newest
        // row, last in the list, names a single file.
        QTRY_COMPARE_WITH_TIMEOUT(window.succeeded().size(), 2, 30000);
        check_counts(window, {0, 2, 0});
        QCOMPARE(window.succeeded().last()->fileName(), QStringLiteral("1 fichiers téléchargés"));
        // A size of 5000 shows it is the newly served file.
        QCOMPARE(QFileInfo(files.at(1).local_path).size(), 5000);
    }

    // A retry asked with a type the window does not run again changes nothing.
    void retry_of_an_unknown_type_changes_nothing()
    {
        // The single file is never served, so the row ends as a failure.
        Download_presentation window;
        auto* row = new DownloadMultiItems_Presentation(
            {record(m_dir.path(), QStringLiteral("none.zrvideo"))}, m_dir.path());
        row->setType(QStringLiteral("multi"));
        // A 1 ms first delay keeps its retries brief.
        row->set_first_retry_delay(1);
        window.addItem(row);
        QTRY_COMPARE_WITH_TIMEOUT(window.failed().size(), 1, 30000);
        Presentation_Interface* failure = window.failed().first();
        // The window only runs a failure again for the row types it knows. After this change the
        // click must leave the same failure row in place and all counts as they were.
        failure->setType(QStringLiteral("zrplayer"));
        failure->tryAgainButton->click();
        check_counts(window, {0, 0, 1});
        QCOMPARE(window.failed().first(), failure);
    }
};

QTEST_MAIN(TestDownloadPresentationRows)
#include "tst_download_presentation_rows.moc"
