// The export row: its progress over the range's seconds, its failures with the error
// table's sentence, and real exports of a generated recording run through a transfer
// window to the success or failure list, the export freed on every end.

#include "download_presentation.h"
#include "encodeitem_presentation.h"
#include "export_error.h"
#include "exportcontroller.h"
#include "exportfixtures.h"
#include "ff_export.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "squeezelabel.h"

#include <QDirIterator>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace exportfixtures;

// Drives EncodeItem_Presentation rows directly and inside a Download_presentation window. The
// shared temporary folder holds the generated recording and every export output, and m_range is
// filled once in initTestCase and copied by the tests that change its bounds.
class TestEncodeItemPresentation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One camera's only recording, limited to 10:00:00 to 10:01:00 of stream 1. Tests copy it
    // before changing begin or end.
    ExportRange m_range;

    // Builds a row that is typed "zrplayer" and holds a configured re-encoding export writing to
    // name inside the temporary folder. The QPointer written to job becomes null once the export
    // object is deleted, which is how the tests see that each ending frees it.
    EncodeItem_Presentation* export_row(const QString& name, const ExportRange& range,
                                        QPointer<ff_export>* job)
    {
        const QString path = m_dir.filePath(name);
        // The controller only builds the export here and goes out of scope at return. The export
        // and the row are what the tests keep.
        ExportController controller;
        ff_export* exporter = controller.make_reencoding_export(range, path, QStringLiteral("libx264"), true,
                                                                QStringLiteral("small"), false);
        *job = exporter;
        auto* row = new EncodeItem_Presentation(path);
        row->setType(QStringLiteral("zrplayer"));
        row->set_exporter(exporter);
        return row;
    }

private slots:
    // Generates a one-minute, one-camera, silent sample at 160x90 and 5 frames per second. It then
    // collects its single .zrvideo file into the shared range.
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString root = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("samples")),
            {"--cameras", "1", "--minutes", "1", "--size", "160x90", "--fps", "5", "--no-audio"});
        QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            m_range.files << QFileInfo(it.next());
        QCOMPARE(m_range.files.size(), 1);
        // Bounds are hhmmss strings: 100000 to 100100 is the whole generated minute.
        m_range.begin = QStringLiteral("100000");
        m_range.end = QStringLiteral("100100");
        m_range.stream = QStringLiteral("1");
    }

    // The row's bar takes its maximum from the seconds between the first frame's time and the
    // range end, and its value from the seconds already encoded.
    void progress_over_the_range()
    {
        EncodeItem_Presentation row(QStringLiteral("/x/a.mp4"));
        // A frame stamped 10:00:00.000 with the end at 10:05:00 gives a maximum of 300 seconds and
        // a value of 0.
        row.frame_downloaded_encoded(QStringLiteral("20240517100000000"), QStringLiteral("100500"));
        QCOMPARE(row.progressBar->maximum(), 300);
        QCOMPARE(row.progressBar->value(), 0);
        // At 10:02:30 the maximum stays 300, the value becomes 150, and the label shows the
        // current time and the end to the millisecond.
        row.frame_downloaded_encoded(QStringLiteral("20240517100230000"), QStringLiteral("100500"));
        QCOMPARE(row.progressBar->maximum(), 300);
        QCOMPARE(row.progressBar->value(), 150);
        QCOMPARE(row.downloadInfoLabel->text(),
                 QStringLiteral("Encodage en cours [ 10:02:30.000 > 10:05:00.000 ]"));

        // An end before the picture: the maximum stays unset and is taken again next time.
        EncodeItem_Presentation late(QStringLiteral("/x/b.mp4"));
        // The end 10:00:00 lies before this 10:00:10 frame, so no maximum is kept.
        late.frame_downloaded_encoded(QStringLiteral("20240517100010000"), QStringLiteral("100000"));
        late.frame_downloaded_encoded(QStringLiteral("20240517095950000"), QStringLiteral("100000"));
        // The second frame at 09:59:50 is 10 seconds before the end, and that becomes the maximum.
        QCOMPARE(late.progressBar->maximum(), 10);
    }

    // An error on a running row replaces the label with the table's sentence, shows the retry
    // button, and emits one stop request and one status change. Retrying later only emits
    // tryAgainFromError with the row's type.
    void failure_shows_the_sentence_and_asks_the_window()
    {
        EncodeItem_Presentation row(QStringLiteral("/x/a.mp4"));
        row.setType(QStringLiteral("zrplayer"));
        row.start_downloading_item(); // no export: stays in the running look
        QVERIFY(row.isStarted() && !row.stopButton->isHidden());
        QSignalSpy stop(&row, &EncodeItem_Presentation::stop_button_pressed);
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        QSignalSpy retry(&row, &Presentation_Interface::tryAgainFromError);
        row.error(-10);
        QCOMPARE(row.downloadInfoLabel->text(), export_error::error_text(-10));
        QVERIFY(row.isError() && !row.tryAgainButton->isHidden());
        QCOMPARE(stop.size(), 1);
        QCOMPARE(status.size(), 1);
        QVERIFY(!row.downloadedSuccessfully());
        row.tryAgainButton->click();
        QCOMPARE(retry.size(), 1);
        QCOMPARE(retry.first().first().toString(), QStringLiteral("zrplayer"));
        // The retry click adds no status change of its own.
        QCOMPARE(status.size(), 1);
    }

    // A ten-second export, 10:00:00 to 10:00:10, added to a window, starts at once and finishes in
    // the success list. Both the export and the row are deleted afterwards.
    void export_ends_in_the_success_list()
    {
        Download_presentation window;
        QPointer<ff_export> job;
        ExportRange range = m_range;
        range.end = QStringLiteral("100010");
        EncodeItem_Presentation* row = export_row(QStringLiteral("ok.mp4"), range, &job);
        QPointer<EncodeItem_Presentation> watched = row;
        window.addItem(row);
        QVERIFY(row->isStarted());
        // Encoding runs in the background, so the wait allows up to a minute.
        QTRY_COMPARE_WITH_TIMEOUT(window.succeeded().size(), 1, 60000);
        QVERIFY(job.isNull());
        // The row goes away after the export, so this check polls rather than checking once.
        QTRY_VERIFY(watched.isNull());
        // The success entry is still readable after the row is gone, so it is a separate object
        // that keeps the output path.
        QCOMPARE(window.succeeded().first()->fileName(), m_dir.filePath(QStringLiteral("ok.mp4")));
        const VideoProbe probe = probe_video(m_dir.filePath(QStringLiteral("ok.mp4")));
        QCOMPARE(probe.codec, QStringLiteral("h264"));
        // Ten seconds at 5 frames per second gives 50 pictures; one more at the boundary is
        // accepted.
        QVERIFY2(probe.frames >= 50 && probe.frames <= 51, qPrintable(QString::number(probe.frames)));
    }

    // A range that starts after the recording has nothing to encode. The row lands in the failure
    // list with the sentence for code -10, and no output file is left behind.
    void failed_export_ends_in_the_failure_list()
    {
        Download_presentation window;
        QPointer<ff_export> job;
        ExportRange range = m_range;
        range.begin = QStringLiteral("100200"); // after the recording: nothing to encode
        range.end = QStringLiteral("100210");
        EncodeItem_Presentation* row = export_row(QStringLiteral("none.mp4"), range, &job);
        window.addItem(row);
        QTRY_COMPARE_WITH_TIMEOUT(window.failed().size(), 1, 60000);
        QCOMPARE(window.failed().first()->downloadInfoLabel->text(), export_error::error_text(-10));
        // The second tab's title carries the failure count.
        QCOMPARE(window.tabWidget->tabText(1), QStringLiteral("Échoués (1)"));
        QTRY_VERIFY(job.isNull());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("none.mp4"))));
    }

    // Closing a window that has an export running asks one question. With the answer yes, the
    // window is deleted through WA_DeleteOnClose and the running export is deleted with it.
    void closing_mid_export_frees_it()
    {
        ScriptedPrompt prompt;
        // The scripted answer accepts the confirmation shown on close.
        prompt.question_answer = true;
        auto* window = new Download_presentation;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<Download_presentation> alive = window;
        QPointer<ff_export> job;
        window->addItem(export_row(QStringLiteral("closed.mp4"), m_range, &job));
        QVERIFY(!job.isNull() && job->isRunning());
        QVERIFY(window->close());
        QCOMPARE(prompt.questions.size(), 1);
        // Deletion on close is deferred, so the check polls until the window is gone.
        QTRY_VERIFY(alive.isNull());
        QVERIFY(job.isNull());
    }
};

QTEST_MAIN(TestEncodeItemPresentation)
#include "tst_encodeitem_presentation.moc"
