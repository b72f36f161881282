// The single-file download row against a loopback server over HTTP and HTTPS, and the
// result row the window makes of every finished or failed transfer.

#include "downloaditem_presentation.h"
#include "http_singleton.h"
#include "recordingdesktop.h"
#include "squeezelabel.h"
#include "transferserver.h"

#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Test suite for the single-file download row and the result row. One loopback server, one
// temporary directory and one network manager serve every case. cleanup clears the extra CA after
// each case so that trust from the https row does not reach later cases.
class TestDownloadItemPresentation : public QObject
{
    Q_OBJECT

    TransferServer m_server;
    QTemporaryDir m_dir;
    // The shared manager may keep an already trusted TLS connection, which is why
    // wrong_certificate_refused makes its own.
    QNetworkAccessManager m_manager;

    static void trust_test_ca(const QString& ca)
    {
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(Http_singleton::extra_ca_file_setting_key(), ca);
    }

    // A row has ended when it either finished or failed. This is the wait condition for transfers
    // that should end either way.
    static bool ended(const DownloadItem_Presentation& row) { return row.isFinished() || row.isError(); }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_server.start());
    }

    // Runs after every case and every data row, so the certificate case below starts with no extra
    // CA trusted.
    void cleanup() { trust_test_ca(QString()); }

    void whole_file_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("http") << false;
        QTest::newRow("https with the test CA") << true;
    }

    void whole_file()
    {
        QFETCH(bool, secure);
        if (secure)
            trust_test_ca(m_server.ca());
        // The bool argument gives each data row its own local file.
        const QString path = m_dir.filePath(QStringLiteral("whole%1.bin").arg(secure));
        const QString url = QStringLiteral("/data/a.bin?size=300000");
        DownloadItem_Presentation row(&m_manager, secure ? m_server.https(url) : m_server.http(url), false,
                                      path);
        QVERIFY(!row.isStarted() && !row.isFinished());
        row.start_downloading_item();
        QVERIFY(row.isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ended(row), 20000);
        QVERIFY2(row.downloadedSuccessfully(), qPrintable(row.downloadInfoLabel->text()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // content() rebuilds the exact bytes the server sends for this size, so the file is
        // compared byte for byte.
        QCOMPARE(file.readAll(), TransferServer::content(300000));
        QVERIFY(!row.openButton->isHidden() && !row.openRepButton->isHidden() && row.stopButton->isHidden());
        // After a successful transfer the row reports itself as paused, with the open buttons
        // shown and stop hidden.
        QVERIFY(row.isPaused());
    }

    void wrong_certificate_refused()
    {
        const QString path = m_dir.filePath(QStringLiteral("untrusted.bin"));
        // A manager of its own: the trusted connection of an earlier case is not reused.
        QNetworkAccessManager manager;
        // cleanup has cleared the test CA, so the server's certificate is untrusted and the
        // handshake fails.
        DownloadItem_Presentation row(&manager, m_server.https(QStringLiteral("/data/a.bin?size=1000")),
                                      false, path);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(ended(row), 20000);
        QVERIFY(row.isError());
        QVERIFY(!row.downloadedSuccessfully());
        QVERIFY2(row.downloadInfoLabel->text().startsWith(QStringLiteral("Erreur réseau : ")),
                 qPrintable(row.downloadInfoLabel->text()));
        QVERIFY(!row.tryAgainButton->isHidden());
        // A failed transfer leaves no file behind.
        QVERIFY(!QFile::exists(path));
    }

    void recorder_error_answers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // Each server answer becomes label text. HTML is shown literally, a JSON answer shows its
        // code, an empty body shows "Fichier vide", and a 404 or 500 sent as a file shows the
        // status code.
        QTest::newRow("html page") << "/html"
                                   << "Erreur de téléchargement - <html><body><b>Erreur 500</b> <img "
                                      "src=x></body></html>";
        QTest::newRow("json code") << "/json"
                                   << "Erreur de téléchargement - -21";
        QTest::newRow("empty body") << "/empty"
                                    << "Erreur de téléchargement - Fichier vide";
        QTest::newRow("404 sent as a file") << "/status?code=404"
                                            << "Erreur de téléchargement - Server error 404";
        QTest::newRow("500 sent as a file") << "/status?code=500"
                                            << "Erreur de téléchargement - Server error 500";
    }

    void recorder_error_answers()
    {
        QFETCH(QString, path);
        const QString local = m_dir.filePath(QStringLiteral("answer.bin"));
        DownloadItem_Presentation row(&m_manager, m_server.http(path), false, local);
        // The spy checks that statusChanged fired at least once on the way to the error.
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(row.isError(), 20000);
        QTRY_VERIFY(row.stopButton->isHidden());
        QTEST(row.downloadInfoLabel->text(), "text");
        // An error page is shown as it was sent, never rendered.
        QCOMPARE(row.downloadInfoLabel->textFormat(), Qt::PlainText);
        QVERIFY(!row.tryAgainButton->isHidden() && row.tryAgainButton->isEnabled());
        QVERIFY(!row.downloadedSuccessfully());
        QVERIFY(!QFile::exists(local));
        QVERIFY(!status.isEmpty());
    }

    void progress_stop_and_retry()
    {
        const QString path = m_dir.filePath(QStringLiteral("slow.bin"));
        // 400000 bytes at the server's rate of 80000 leaves time to see progress and stop the
        // transfer part way.
        const int size = 400000;
        DownloadItem_Presentation row(
            &m_manager, m_server.http(QStringLiteral("/data/s.bin?size=%1&rate=80000").arg(size)), false,
            path);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(row.progressBar->value() > 0, 20000);
        // The progress bar's maximum equals the full size, which is taken from the response.
        QCOMPARE(row.progressBar->maximum(), size);
        QTRY_VERIFY_WITH_TIMEOUT(row.downloadInfoLabel->text().contains(QStringLiteral("restantes")), 10000);
        // The total is shown in whole kilobytes, truncated: 400000 / 1024 = 390.6, which shows as
        // "390 ko".
        QVERIFY2(row.downloadInfoLabel->text().contains(QStringLiteral(" sur 390 ko (")),
                 qPrintable(row.downloadInfoLabel->text()));

        // Stopping marks the row finished but not successful, shows no error text, and keeps the
        // partial file.
        row.stopButton->click();
        QTRY_VERIFY(row.isFinished());
        QVERIFY(!row.tryAgainButton->isHidden() && !row.openButton->isHidden() &&
                !row.openRepButton->isHidden());
        QVERIFY(!row.downloadInfoLabel->text().startsWith(QStringLiteral("Erreur")));
        QVERIFY(!row.downloadedSuccessfully());
        const qint64 partial = QFileInfo(path).size();
        QVERIFY(partial > 0 && partial < size);

        // The retry starts from nothing: the partial file goes before the new request.
        row.tryAgainButton->click();
        // The partial file is already gone right after the click, before the new request has
        // produced any data.
        QVERIFY(!QFile::exists(path));
        QVERIFY(row.isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);
        QVERIFY(row.downloadedSuccessfully());
        QCOMPARE(QFileInfo(path).size(), qint64(size));
    }

    void free_name_in_download_directory()
    {
        const QString dir = m_dir.filePath(QStringLiteral("downloads"));
        QDir().mkpath(dir);
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        // free_file_name reads the download directory from this setting, so sync makes it visible
        // immediately.
        settings.setValue(QStringLiteral("downloadmanager/downloadDirectory"), dir);
        settings.sync();
        QCOMPARE(DownloadItem_Presentation::free_file_name(QUrl(QStringLiteral("http://h/x/clip.mp4"))),
                 dir + QStringLiteral("/clip.mp4"));
        // Once clip.mp4 exists, the next free name inserts "-1" before the extension.
        QFile(dir + QStringLiteral("/clip.mp4")).open(QIODevice::WriteOnly);
        QCOMPARE(DownloadItem_Presentation::free_file_name(QUrl(QStringLiteral("http://h/x/clip.mp4"))),
                 dir + QStringLiteral("/clip-1.mp4"));
        // A URL without a file name falls back to "unnamed_download".
        QCOMPARE(DownloadItem_Presentation::free_file_name(QUrl(QStringLiteral("http://h/"))),
                 dir + QStringLiteral("/unnamed_download"));
        // A name sent by the server never leads out of the folder.
        const QString evil =
            DownloadItem_Presentation::free_file_name(QUrl(QStringLiteral("http://h/a/..%2F..%2Fevil.sh")));
        // An encoded "../" must still give a name directly inside dir, with no further slash after
        // the directory prefix.
        QVERIFY2(evil.startsWith(dir + QLatin1Char('/')) &&
                     !evil.mid(dir.size() + 1).contains(QLatin1Char('/')),
                 qPrintable(evil));
    }

    void size_text_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Sizes use steps of 1024 and truncate. For example, 1073741823 is one byte short of 1 GiB
        // and shows as "1023 Mo".
        QTest::newRow("1023") << qint64(1023) << "1023 o";
        QTest::newRow("1024") << qint64(1024) << "1 ko";
        QTest::newRow("1 MiB") << qint64(1048576) << "1 Mo";
        QTest::newRow("just under 1 GiB") << qint64(1073741823) << "1023 Mo";
        QTest::newRow("1 GiB") << qint64(1073741824) << "1 Go";
    }

    void size_text()
    {
        QFETCH(qint64, bytes);
        // A row built from a path alone is enough to call sizeText.
        DownloadItem_Presentation row(QStringLiteral("/x"));
        QTEST(row.sizeText(bytes), "text");
    }

    void result_row_opens_file_and_folder()
    {
        // RecordingDesktop records the URLs asked to open instead of opening them.
        RecordingDesktop desktop;
        const QString path = m_dir.filePath(QStringLiteral("done/CAMERA1.mp4"));
        DownloadItem_Presentation row(path);
        // A result row built from a path counts as finished and successful without any transfer.
        QVERIFY(row.isFinished() && !row.isStarted() && !row.isError());
        QVERIFY(row.downloadedSuccessfully());
        QCOMPARE(row.fileName(), path);
        row.openButton->click();
        row.openRepButton->click();
        // The open button asks for the file, and the folder button asks for its containing
        // directory, in that order.
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(path),
                                              QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("done")))}));
    }
};

QTEST_MAIN(TestDownloadItemPresentation)
#include "tst_downloaditem_presentation.moc"
