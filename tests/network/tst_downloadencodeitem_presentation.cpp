// The raw-data download row driving a real downloader against the test recorder: the
// span fetched fills the bar, the job's end gives the done look and the archive to open,
// the Stop button ends the job with the user's stop and asks the window for a retry
// row; plus the byte counts of the information line.

#include "downloadencodeitem_presentation.h"
#include "downloadrowtext.h"
#include "export_error.h"
#include "logcapture.h"
#include "recordingdesktop.h"
#include "samplegenerator.h"
#include "squeezelabel.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_encode_data.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Exercises the raw-data download row on its own, without the window, against a recorder serving a
// generated one-minute, one-camera H.264 sample. The downloader helper builds a real downloader
// for a given output video, format and length in seconds, always from the same start and camera.
// Each test owns its downloader through unique_ptr and lends the raw pointer to the row. Tests
// either feed the row's progress slot by hand or start the job and wait on the row's state, then
// check the visible buttons, the signals emitted and the files produced. A data-driven pair checks
// the unit steps of the size text.
class TestDownloadEncodeItem : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    zrtest::TestRecorder m_recorder; // 25 fps H.264, 10:00 to 10:01 on 2024-03-05

    // Only the output path, the format ('raw' gives an archive, 'h264' re-encodes) and the seconds
    // covered differ between jobs. The start timestamp and the camera are fixed.
    std::unique_ptr<ZRDownload_encode_data> downloader(const QString& video, const QString& format,
                                                       int seconds)
    {
        return std::make_unique<ZRDownload_encode_data>(m_recorder.scheme(), m_recorder.host(),
                                                        m_recorder.port(), QString(),
                                                        QStringLiteral("20240305100010"), video, format,
                                                        QString(), QStringLiteral("cam"), 1u, 0, 1, seconds);
    }

private slots:
    // Unlike the other network tests, this recorder gets only the sample and no folder of files.
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        const QString sample = zrtest::generate_sample(m_dir.filePath(QStringLiteral("s")),
                                                       {"--cameras", "1", "--date", "2024-03-05", "--start",
                                                        "10:00", "--minutes", "1", "--size", "160x90",
                                                        "--codec", "h264", "--no-audio", "--fps", "25"});
        QVERIFY(!sample.isEmpty());
        zrtest::TestRecorder::Options options;
        options.samples = {QStringLiteral("s=") + sample};
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
    }

    // Units step by 1024 and the value is truncated, not rounded: 1536 bytes is 1.5 KiB yet reads
    // '1 ko'. Go is the largest unit, so 5 × 1024⁴ bytes reads 5 × 1024 = 5120 Go.
    void size_text_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << qint64(1023) << "1023 o";
        QTest::newRow("1024") << qint64(1024) << "1 ko";
        QTest::newRow("1536 truncates") << qint64(1536) << "1 ko";
        QTest::newRow("2^20 - 1") << qint64(1048575) << "1023 ko";
        QTest::newRow("2^20") << qint64(1048576) << "1 Mo";
        QTest::newRow("2^30 - 1") << qint64(1073741823) << "1023 Mo";
        QTest::newRow("2^30") << qint64(1073741824) << "1 Go";
        QTest::newRow("5 TB stays in Go") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120 Go";
    }
    void size_text()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadRowText::size_text(bytes), text);
    }

    // The first report sets the span; later ones fill the bar; texts shown as received.
    void span_fills_the_bar()
    {
        // The bar counts seconds. A first report spanning a minute sets the maximum to 60 and the
        // value to 0. A report starting 30 s later gives 30 against the same maximum.
        DownloadEncodeItem_Presentation row(QStringLiteral("/t/clip.zip"));
        row.frame_downloaded_encoded(QStringLiteral("2024-03-05 10:00:00.000"),
                                     QStringLiteral("2024-03-05 10:01:00.000"));
        QCOMPARE(row.progressBar->maximum(), 60);
        QCOMPARE(row.progressBar->value(), 0);
        row.frame_downloaded_encoded(QStringLiteral("2024-03-05 10:00:30.000"),
                                     QStringLiteral("2024-03-05 10:01:00.000"));
        QCOMPARE(row.progressBar->maximum(), 60);
        QCOMPARE(row.progressBar->value(), 30);
        QCOMPARE(row.downloadInfoLabel->text(),
                 QStringLiteral("Téléchargement / encodage en cours [ 2024-03-05 10:00:30.000 > "
                                "2024-03-05 10:01:00.000 ]"));
        // A text that is no time changes the line, not the bar.
        row.frame_downloaded_encoded(QStringLiteral("?"), QStringLiteral("2024-03-05 10:01:00.000"));
        QCOMPARE(row.progressBar->value(), 30);
    }

    void a_job_ends_in_the_done_look()
    {
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        const QString zip = out.filePath(QStringLiteral("clip.zip"));
        // d is declared before the row, so the row is destroyed first and never outlives the
        // downloader it points at.
        auto d = downloader(video, QStringLiteral("raw"), 4);
        d->set_descriptor(QString::fromLatin1(QByteArray("{}").toBase64()),
                          out.filePath(QStringLiteral("clip.json")));
        d->set_archive_path(zip);
        DownloadEncodeItem_Presentation row(zip);
        row.setType(QStringLiteral("encode"));
        row.set_download_encode(d.get());
        // Counts every statusChanged from start to finish.
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        // Started directly, as the window would do in addItem.
        row.start_downloading_item();
        QVERIFY(row.isStarted());
        QVERIFY(row.stopButton->isVisibleTo(&row));
        QVERIFY(!row.openButton->isVisibleTo(&row));
        // Waits up to 60 s for the fetch and the archive.
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 60000);
        // The thread must have ended before the files it wrote are checked.
        QVERIFY(d->wait(10000));

        // Start and finish together emit exactly one statusChanged.
        QCOMPARE(status.count(), 1);
        // The span runs from the first frame fetched to the range's end: four seconds.
        QCOMPARE(row.progressBar->maximum(), 4);
        QVERIFY(row.downloadedSuccessfully());
        QVERIFY(!row.isError() && !row.isStarted());
        QVERIFY(row.openButton->isVisibleTo(&row) && row.openRepButton->isVisibleTo(&row));
        QVERIFY(!row.stopButton->isVisibleTo(&row) && !row.progressBar->isVisibleTo(&row));
        // unzip -tq must find the archive whole.
        QCOMPARE(zrtest::run(QStringLiteral("unzip"), {"-tq", zip}).exit_code, 0);

        // Collects the URLs the row asks the desktop to open: first the archive, then its folder.
        RecordingDesktop desktop;
        row.openButton->click();
        row.openRepButton->click();
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(zip), QUrl::fromLocalFile(out.path())}));
    }

    void stop_button_ends_the_job_and_offers_a_retry()
    {
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        // Re-encoding keeps the job running long enough to be stopped.
        auto d = downloader(video, QStringLiteral("h264"), 40);
        // The row's file is the video itself, as no archive is asked for.
        DownloadEncodeItem_Presentation row(video);
        row.setType(QStringLiteral("encode"));
        row.set_download_encode(d.get());
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        QSignalSpy retry(&row, &Presentation_Interface::tryAgainFromError);
        row.start_downloading_item();
        // Waits for the first progress report, the sign that the job is really running before Stop
        // is pressed.
        QTRY_VERIFY_WITH_TIMEOUT(row.progressBar->value() > 0 || row.progressBar->maximum() > 0, 30000);
        row.stopButton->click();

        // The row is in error as soon as the click returns, before the thread has ended.
        QVERIFY(row.isError());
        QCOMPARE(status.count(), 1);
        // The info line holds export_error's text for code -34.
        QCOMPARE(row.downloadInfoLabel->text(), export_error::error_text(-34));
        QVERIFY(row.tryAgainButton->isVisibleTo(&row));
        QVERIFY(!row.downloadedSuccessfully());
        // The thread is given up to 30 s to end after the stop.
        QVERIFY(d->wait(30000));

        // The retry button asks for a retry through tryAgainFromError, with the row's type
        // 'encode' as the first argument, so the window can build the new row.
        row.tryAgainButton->click();
        QCOMPARE(retry.count(), 1);
        QCOMPARE(retry.first().value(0).toString(), QStringLiteral("encode"));
    }

    void start_without_a_downloader()
    {
        // Collects log lines while the test runs, so the error line can be looked up.
        zrtest::LogCapture log;
        DownloadEncodeItem_Presentation row(QStringLiteral("/t/clip.zip"));
        // With no downloader set, the row is still marked started and the missing object is logged
        // as an error.
        row.start_downloading_item();
        QVERIFY(row.isStarted());
        QVERIFY(log.contains(QStringLiteral(
            "[ERROR] Download Encode Item Presentation :: download_encode object not allocated")));
    }
};

QTEST_MAIN(TestDownloadEncodeItem)
#include "tst_downloadencodeitem_presentation.moc"
