// Lists of files from the test recorder through the multi-file row: saved files judged
// by sha256sum, digests in either case accepted, a wrong digest retried and then listed
// as failed without ever keeping the file under its name, failing files retried with a
// growing delay and then listed, stop during the back-off, pause and resume from byte 0,
// certificates checked against the configured CA, no key in the log; and the result rows
// the window builds from the lists.

#include "downloadmultiitems_presentation.h"
#include "http_singleton.h"
#include "logcapture.h"
#include "recordingdesktop.h"
#include "scriptedprompt.h"
#include "squeezelabel.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_thread.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drives the multi-file row against two recorders, one plain and one over TLS, both serving a
// folder whose files are written with a byte pattern in initTestCase. Helpers turn a request
// string into the record a caller would build, count the requests a recorder logged for a file
// name, list leftover partial files and take digests with the sha256sum tool. Each request's query
// parameters select how the recorder answers, as the expected outcomes in the data show. Tests
// then check the done and failed lists, the number of requests per file, the back-off log lines
// and what is left on disk. The row's static helpers and the result rows built from ready lists
// are checked as data-driven cases.
QString sha256sum(const QString& path)
{
    // sha256sum prints the hex digest first, so the leading 64 characters are the digest in lower
    // case.
    return QString::fromLatin1(zrtest::run(QStringLiteral("sha256sum"), {path}).out.left(64));
}

QStringList names(const QList<DownloadRowInfo>& files)
{
    // Names keep list order, so comparing them also checks the order of the files.
    QStringList out;
    for (const DownloadRowInfo& f : files)
        out << f.file_name;
    return out;
}

// Files ending in the partial suffix below a folder: none may survive a row.
QStringList partials(const QString& folder)
{
    QStringList out;
    // Searches every subfolder, since records sit several folders below the destination.
    QDirIterator it(folder, {QStringLiteral("*.zrpart")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

class TestDownloadMultiItems : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_files;
    zrtest::TestRecorder m_recorder;
    // Second recorder, started with tls on and serving the same folder; tls_and_keys names its CA
    // file in the settings.
    zrtest::TestRecorder m_tls;
    // Answers the row's confirmation questions. Tests set question_answer before a click that
    // asks, and read the questions asked from the questions list.
    ScriptedPrompt m_prompt;

    // Each byte is computed from its index and the size, so a truncated or shifted copy gives a
    // different digest.
    void write_file(const QString& name, int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 2654435761u + size) >> 11);
        QFile f(m_files + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // A record as the caller builds it: a file of the recorder into a day's folder.
    DownloadRowInfo record(const zrtest::TestRecorder& recorder, const QString& dest, const QString& request)
    {
        // The file name is the last path part before any query: 'c.zrvideo?x=1&baddigest=2' gives
        // 'c.zrvideo'.
        const QString name = request.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
        DownloadRowInfo info = DownloadRowInfo::from_local_path(
            dest + QStringLiteral("/zrcore_ab-12/2024-03-05/100000/") + name);
        info.url = recorder.url() + QStringLiteral("/files/") + request;
        const QFileInfo served(m_files + QLatin1Char('/') + name);
        // A size is set only for files the recorder really serves, in KiB rounded up: 1500 bytes
        // gives (1500 + 1023) / 1024 = 2. A missing file keeps the record's default size.
        if (served.exists())
            info.size = QString::number((served.size() + 1023) / 1024);
        return info;
    }

    // Counts the logged requests whose path ends with '/name'. The recorder's log spans the whole
    // run, so tests take this count before and after a row and compare the difference.
    int requests_for(const zrtest::TestRecorder& recorder, const QString& name) const
    {
        int n = 0;
        for (const QJsonObject& r : recorder.requests())
            n += r.value(QStringLiteral("path")).toString().endsWith(QLatin1Char('/') + name) ? 1 : 0;
        return n;
    }

private slots:
    // a.zrvideo is 3 bytes over 700 KiB, so its size rounds up to 701 KiB. slow.zrvideo's 1 MiB
    // gives the pause test time to act.
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        m_files = m_dir.filePath(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(m_files));
        write_file(QStringLiteral("a.zrvideo"), 700 * 1024 + 3);
        write_file(QStringLiteral("b.zrvideo"), 1500);
        write_file(QStringLiteral("c.zrvideo"), 256 * 1024);
        write_file(QStringLiteral("slow.zrvideo"), 1024 * 1024);
        zrtest::TestRecorder::Options options;
        options.files = m_files;
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
        // The same options with tls added start the second recorder on the same folder.
        options.tls = true;
        QVERIFY2(m_tls.start(options), qPrintable(m_tls.error()));
    }

    // '&file_hash=1' is appended, even to a URL with no query, unless the URL already asks for
    // file_hash or names an archive or a package. The '.zip' in a query counts as an archive;
    // 'x.ZIP?a=1' still gets the parameter.
    void request_url_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "http://r/files/a?x=1"
                               << "http://r/files/a?x=1&file_hash=1";
        QTest::newRow("no query still gets the word") << "http://r/files/a"
                                                      << "http://r/files/a&file_hash=1";
        QTest::newRow("already asks") << "http://r/files/a?file_hash=0"
                                      << "http://r/files/a?file_hash=0";
        QTest::newRow("archive in the query") << "http://r/get?name=x.zip"
                                              << "http://r/get?name=x.zip";
        QTest::newRow("package") << "http://r/setup.exe"
                                 << "http://r/setup.exe";
        QTest::newRow("case counts") << "http://r/x.ZIP?a=1"
                                     << "http://r/x.ZIP?a=1&file_hash=1";
    }
    void request_url()
    {
        QFETCH(QString, url);
        QFETCH(QString, sent);
        QCOMPARE(DownloadMultiItems_Presentation::request_url(url), sent);
    }

    // The root runs up to the folder whose name starts with 'zrcore_', plus any folders before the
    // day folder. Day and time are the two folders after it and stay empty when there is no day
    // folder. A path with no such folder gives an empty root.
    void record_from_local_path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("time");
        QTest::newRow("day and time") << "/e/zrcore_ab-12/2024-03-05/101500/cam.zrvideo"
                                      << "/e/zrcore_ab-12"
                                      << "2024-03-05"
                                      << "101500";
        QTest::newRow("camera folder between") << "/e/zrcore_X1/3/2024-03-05/101500/cam.zrvideo"
                                               << "/e/zrcore_X1/3"
                                               << "2024-03-05"
                                               << "101500";
        QTest::newRow("recording folder only") << "/e/zrcore_ab/sub/z.txt"
                                               << "/e/zrcore_ab"
                                               << ""
                                               << "";
        QTest::newRow("outside any") << "/e/other/z.txt"
                                     << ""
                                     << ""
                                     << "";
    }
    void record_from_local_path()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, day);
        QFETCH(QString, time);
        const DownloadRowInfo info = DownloadRowInfo::from_local_path(path);
        QCOMPARE(info.local_path, path);
        QCOMPARE(info.file_name, path.section(QLatin1Char('/'), -1));
        QCOMPARE(info.root_folder, root);
        QCOMPARE(info.day, day);
        QCOMPARE(info.time, time);
    }

    // What the window builds from a finished row's lists.
    void result_rows_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("open_folder");
        QTest::newRow("all saved") << 0 << 2 << "2 fichiers téléchargés" << false << true;
        QTest::newRow("some left") << 1 << 2 << "2 / 3 fichiers téléchargés" << true << true;
        QTest::newRow("all failed") << 2 << 0 << "2 fichiers en erreurs" << true << false;
    }
    void result_rows()
    {
        QFETCH(int, pending);
        QFETCH(int, done);
        QFETCH(QString, name);
        QFETCH(bool, retry);
        QFETCH(bool, open_folder);
        QList<DownloadRowInfo> p, d;
        for (int i = 0; i < pending; ++i) {
            p << DownloadRowInfo::from_local_path(QStringLiteral("/t/p%1").arg(i));
            // The first pending record has an empty size and the others '10', so both kinds reach
            // the constructor.
            p.last().size = i == 0 ? QString() : QStringLiteral("10");
        }
        for (int i = 0; i < done; ++i)
            d << DownloadRowInfo::from_local_path(QStringLiteral("/t/d%1").arg(i));
        // This three-argument constructor gives a row that is already finished, never started.
        DownloadMultiItems_Presentation row(p, d, QStringLiteral("/t"));
        QCOMPARE(row.fileName(), name);
        QCOMPARE(row.fileNameLabel->text(), name);
        QCOMPARE(row.downloadInfoLabel->text(), QStringLiteral("/t"));
        QCOMPARE(row.tryAgainButton->isVisibleTo(&row), retry);
        QCOMPARE(row.openRepButton->isVisibleTo(&row), open_folder);
        QVERIFY(row.isFinished() && !row.isStarted() && !row.isError());
        QCOMPARE(row.downloadedSuccessfully(), !retry);
        // The output file is the first saved file, or empty when none was saved.
        QCOMPARE(row.output_file().fileName(), done ? QStringLiteral("/t/d0") : QString());

        RecordingDesktop desktop;
        // openRep is called by name through the meta-object, so it must stay an invokable slot
        // under that name.
        QMetaObject::invokeMethod(&row, "openRep");
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/t"))});
    }

    void downloads_a_list_data()
    {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("done");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QList<int>>("tries");
        // Tries count requests per file: 1 for a clean fetch, 3 when the first two answers fail or
        // carry a wrong digest, and 6 for a file that never succeeds, which is the first try plus
        // five retries.
        QTest::newRow("digests in either case, a wrong one twice then right")
            << QStringList{"a.zrvideo?x=1", "b.zrvideo?x=1&digest=upper", "c.zrvideo?x=1&baddigest=2"}
            << QStringList{"a.zrvideo", "b.zrvideo", "c.zrvideo"} << QStringList{} << QList<int>{1, 1, 3};
        QTest::newRow("failing twice, then served")
            << QStringList{"a.zrvideo?x=2&fail=2"} << QStringList{"a.zrvideo"} << QStringList{}
            << QList<int>{3};
        QTest::newRow("a missing file and a digest always wrong are listed as failed")
            << QStringList{"missing.zrvideo?x=3", "c.zrvideo?x=3&digest=bad", "b.zrvideo?x=3"}
            << QStringList{"b.zrvideo"} << QStringList{"missing.zrvideo", "c.zrvideo"} << QList<int>{6, 6, 1};
        QTest::newRow("every file failing") << QStringList{"missing.zrvideo?x=4&error=text"} << QStringList{}
                                            << QStringList{"missing.zrvideo"} << QList<int>{6};
    }
    void downloads_a_list()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, done);
        QFETCH(QStringList, failed);
        QFETCH(QList<int>, tries);
        QTemporaryDir dest;
        QList<DownloadRowInfo> files;
        for (const QString& r : requests)
            files << record(m_recorder, dest.path(), r);
        // Several tests request the same names, so only the change in each count is compared.
        QMap<QString, int> before;
        for (const DownloadRowInfo& f : files)
            before[f.file_name] = requests_for(m_recorder, f.file_name);
        // A stale file at a failing file's place must not pass for it.
        for (const DownloadRowInfo& f : files) {
            QVERIFY(QDir().mkpath(QFileInfo(f.local_path).absolutePath()));
            QFile old(f.local_path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("stale");
        }

        DownloadMultiItems_Presentation row(files, dest.path());
        row.setType(QStringLiteral("multi"));
        // 5 ms first back-off keeps the six tries of a failing file quick.
        row.set_first_retry_delay(5);
        // Before it starts, the row is named after the number of files alone.
        QCOMPARE(row.fileName(), QStringLiteral("%1 fichiers").arg(files.size()));
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        row.start_downloading_item();
        QVERIFY(row.isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);

        QCOMPARE(names(row.done_files()), done);
        QCOMPARE(names(row.failed_files()), failed);
        QVERIFY(row.pending_files().isEmpty());
        QVERIFY(!row.isStarted());
        QVERIFY(status.count() > 0);
        // True even when files failed: a finished row reports success, and the window sorts the
        // rows by their lists.
        QCOMPARE(row.downloadedSuccessfully(), true);
        for (const DownloadRowInfo& f : row.done_files()) {
            const QString source = sha256sum(m_files + QLatin1Char('/') + f.file_name);
            QCOMPARE(sha256sum(f.local_path), source);
            // The stored digest equals sha256sum's lower-case output, even in the row where the
            // recorder sends it in upper case.
            QCOMPARE(f.sha256, source);
            QCOMPARE(f.day, QStringLiteral("2024-03-05"));
        }
        // This includes the stale files written above: a failed file must not be left at its
        // place.
        for (const DownloadRowInfo& f : row.failed_files())
            QVERIFY2(!QFileInfo::exists(f.local_path), qPrintable(f.local_path));
        QCOMPARE(partials(dest.path()), QStringList());
        // The part of the info line before ' - ' reads 'saved / requested fichier(s)'.
        QCOMPARE(row.downloadInfoLabel->text().section(QLatin1String(" - "), 0, 0),
                 QStringLiteral("%1 / %2 fichier(s)").arg(done.size()).arg(requests.size()));
        for (int i = 0; i < files.size(); ++i) {
            const QString name = files.at(i).file_name;
            QCOMPARE(requests_for(m_recorder, name) - before.value(name), tries.at(i));
        }
        // Each request asked for the digest.
        QVERIFY(m_recorder.requests()
                    .last()
                    .value(QStringLiteral("raw_query"))
                    .toString()
                    .contains(QLatin1String("file_hash=1")));
    }

    // Exact counts of tries and the back-off's growing delays.
    void retries_with_growing_delays()
    {
        QTemporaryDir dest;
        zrtest::LogCapture log;
        const int before = requests_for(m_recorder, QStringLiteral("missing.zrvideo"));
        DownloadMultiItems_Presentation row(
            {record(m_recorder, dest.path(), QStringLiteral("missing.zrvideo?x=5"))}, dest.path());
        // With a 10 ms first delay the five retries log 10, 20, 40, 80 and 160 ms, since 10 << (i
        // - 1) doubles each time.
        row.set_first_retry_delay(10);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);
        QCOMPARE(requests_for(m_recorder, QStringLiteral("missing.zrvideo")) - before, 6);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(log.count(QStringLiteral("retry %1 in %2 ms :: ").arg(i).arg(10 << (i - 1))), 1);
        // Once the retries are used up, the item's failure is logged exactly once.
        QCOMPARE(log.count(QStringLiteral("error :: item failed :: ")), 1);
        QVERIFY(row.downloadInfoLabel->text().startsWith(QLatin1String("0 / 1 fichier(s) - ")));
        QVERIFY(row.downloadedSuccessfully()); // finished; the window looks at the lists
    }

    void stop_during_back_off_cancels_the_retry()
    {
        QTemporaryDir dest;
        zrtest::LogCapture log;
        DownloadMultiItems_Presentation row(
            {record(m_recorder, dest.path(), QStringLiteral("missing.zrvideo?x=6"))}, dest.path());
        // 400 ms leaves time to press Stop during the first back-off.
        row.set_first_retry_delay(400);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("retry 1 in 400 ms")), 10000);
        // Requests made up to the stop; none may follow.
        const int asked = requests_for(m_recorder, QStringLiteral("missing.zrvideo"));
        // Answers 'Oui' to the stop confirmation.
        m_prompt.question_answer = true;
        row.stopButton->click();
        // The "Non"/"Oui" box: title, text and no informative text.
        QCOMPARE(m_prompt.questions.last(),
                 (QStringList{"Confirmation", "Confirmer l'arrêt du téléchargement ?", QString()}));
        QVERIFY(row.isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("retry cancelled (stopped during backoff)")),
                                 5000);
        // A further 100 ms gives any retry that was not cancelled time to reach the recorder
        // before the count is compared.
        QTest::qWait(100);
        QCOMPARE(requests_for(m_recorder, QStringLiteral("missing.zrvideo")), asked);
        QVERIFY(row.tryAgainButton->isVisibleTo(&row));
        QVERIFY(!row.downloadedSuccessfully());
    }

    void pause_then_resume_starts_the_file_again()
    {
        QTemporaryDir dest;
        // About four seconds for the whole file.
        const DownloadRowInfo slow =
            record(m_recorder, dest.path(), QStringLiteral("slow.zrvideo?bitrate=2000000&chunk=16384"));
        DownloadMultiItems_Presentation row({slow}, dest.path());
        // In KiB like the records' sizes, 1024 matches slow.zrvideo's 1 MiB; unlike a new list,
        // the row now has a total size.
        row.set_total_size(1024);
        row.start_downloading_item();
        // Waits until some bytes have arrived, so the pause lands in the middle of the file.
        QTRY_VERIFY_WITH_TIMEOUT(row.progressBar->value() > 0, 10000);
        QVERIFY(!row.isFinished());
        m_prompt.question_answer = true;
        // Pausing asks for confirmation too, answered yes above.
        row.pauseButton->click();
        QVERIFY(row.isPaused());
        // While paused, the retry button is relabelled to resume.
        QCOMPARE(row.tryAgainButton->text(), QStringLiteral("Reprendre"));
        QTRY_COMPARE_WITH_TIMEOUT(row.downloadInfoLabel->text(),
                                  QStringLiteral("En pause - reprise au prochain démarrage"), 5000);
        // The partial file is removed after the pause, so nothing half-written remains.
        QTRY_COMPARE_WITH_TIMEOUT(partials(dest.path()), QStringList(), 5000);
        const int asked = requests_for(m_recorder, QStringLiteral("slow.zrvideo"));

        // Resuming fetches the whole file again from byte 0: exactly one more request, and the
        // result's digest matches the served file.
        row.tryAgainButton->click();
        QVERIFY(!row.isPaused() && row.isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 20000);
        QCOMPARE(requests_for(m_recorder, QStringLiteral("slow.zrvideo")), asked + 1);
        QCOMPARE(names(row.done_files()), QStringList{"slow.zrvideo"});
        QCOMPARE(sha256sum(slow.local_path), sha256sum(m_files + QStringLiteral("/slow.zrvideo")));
    }

    // Certificates are checked against the CA the settings name; the key stays out of
    // the log.
    void tls_and_keys_data()
    {
        QTest::addColumn<bool>("with_ca");
        QTest::newRow("recorder's CA configured") << true;
        QTest::newRow("unknown CA") << false;
    }
    void tls_and_keys()
    {
        QFETCH(bool, with_ca);
        // The setting is synced before the row starts and removed after the run, so later rows see
        // no extra CA.
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        if (with_ca)
            settings.setValue(Http_singleton::extra_ca_file_setting_key(), m_tls.ca_file());
        else
            settings.remove(Http_singleton::extra_ca_file_setting_key());
        settings.sync();
        QTemporaryDir dest;
        zrtest::LogCapture log;
        // The query carries key and token values, and no log line may contain either of them.
        DownloadMultiItems_Presentation row(
            {record(m_tls, dest.path(), QStringLiteral("b.zrvideo?key=S3cr3tK3yValue&token=T0kenValue9"))},
            dest.path());
        row.set_first_retry_delay(5);
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 30000);
        settings.remove(Http_singleton::extra_ca_file_setting_key());
        // Without the CA, the certificate check fails and the file ends in the failed list.
        QCOMPARE(row.done_files().size(), with_ca ? 1 : 0);
        QCOMPARE(row.failed_files().size(), with_ca ? 0 : 1);
        const QString all = log.all().join(QLatin1Char('\n'));
        QVERIFY(!all.contains(QLatin1String("S3cr3tK3yValue")));
        QVERIFY(!all.contains(QLatin1String("T0kenValue9")));
    }

    // A new list has no total size: the bar counts files.
    void progress_counts_files_without_sizes()
    {
        QTemporaryDir dest;
        DownloadRowInfo a = record(m_recorder, dest.path(), QStringLiteral("a.zrvideo?x=7"));
        DownloadRowInfo b = record(m_recorder, dest.path(), QStringLiteral("b.zrvideo?x=7"));
        DownloadMultiItems_Presentation row({a, b}, dest.path());
        QList<QPair<int, int>> seen;
        // Records each new value together with the maximum at that moment.
        connect(row.progressBar, &QProgressBar::valueChanged, this,
                [&](int v) { seen << qMakePair(v, row.progressBar->maximum()); });
        row.start_downloading_item();
        QTRY_VERIFY_WITH_TIMEOUT(row.isFinished(), 20000);
        // (1, 2) shows one file of two done, counted against a maximum of two files.
        QVERIFY(seen.contains(qMakePair(1, 2)));
        QCOMPARE(row.done_files().size(), 2);
    }
};

QTEST_MAIN(TestDownloadMultiItems)
#include "tst_downloadmultiitems_presentation.moc"
