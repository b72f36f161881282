// The transfer window with real download rows against a loopback server: at most two
// rows work at once, finished and failed rows move to their lists, the counts follow,
// Delete removes only what has ended, and closing asks while rows still work.

#include "download_presentation.h"
#include "downloaditem_presentation.h"
#include "downloadpresentationmodel.h"
#include "edittableview.h"
#include "scriptedprompt.h"
#include "squeezelabel.h"
#include "transferserver.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

class TestDownloadPresentation : public QObject
{
    Q_OBJECT

    TransferServer m_server;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_manager;

    DownloadItem_Presentation* row(const QString& path, int size, int rate = 0)
    {
        QString url = QStringLiteral("/data/f.bin?size=%1").arg(size);
        if (rate)
            url += QStringLiteral("&rate=%1").arg(rate);
        return new DownloadItem_Presentation(&m_manager, m_server.http(url), false, m_dir.filePath(path));
    }

    static void press(QWidget* view, Qt::Key key) { QTest::keyClick(view, key); }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_server.start());
    }

    void two_at_a_time()
    {
        Download_presentation window;
        QVERIFY(!window.isVisible());
        QVERIFY(!window.label_14->pixmap().isNull()); // the header's picture
        auto* quick = row(QStringLiteral("quick.bin"), 200000, 400000);
        auto* slow = row(QStringLiteral("slow.bin"), 400000, 100000);
        auto* waiting = row(QStringLiteral("waiting.bin"), 200000, 200000);
        window.addItem(quick);
        QVERIFY(window.isVisible());
        window.addItem(slow);
        window.addItem(waiting);
        QVERIFY(quick->isStarted() && slow->isStarted());
        QVERIFY(!waiting->isStarted());
        QCOMPARE(waiting->downloadInfoLabel->text(), QStringLiteral("En attente..."));
        QCOMPARE(window.runningCount(), 2);

        // The quick one ends: the waiting one takes its place while the slow one works.
        QTRY_COMPARE_WITH_TIMEOUT(window.succeeded().size(), 1, 20000);
        QVERIFY(waiting->isStarted() || waiting->isFinished());
        QVERIFY(window.runningCount() <= 2);
        QCOMPARE(window.label_current_download->text(), QStringLiteral("En cours (2)"));
        QCOMPARE(window.tabWidget->tabText(0), QStringLiteral("Réussis (1)"));
        QCOMPARE(window.tabWidget->tabText(1), QStringLiteral("Échoués (0)"));
        QCOMPARE(window.succeeded().first()->fileName(), m_dir.filePath(QStringLiteral("quick.bin")));

        QTRY_COMPARE_WITH_TIMEOUT(window.succeeded().size(), 3, 30000);
        QCOMPARE(window.running().size(), 0);
        QCOMPARE(window.label_current_download->text(), QStringLiteral("En cours (0)"));
        for (Presentation_Interface* result : window.succeeded())
            QVERIFY(result->downloadedSuccessfully());
    }

    void failure_list_and_delete()
    {
        Download_presentation window;
        auto* working = row(QStringLiteral("working.bin"), 400000, 40000);
        auto* failing = new DownloadItem_Presentation(&m_manager, m_server.http(QStringLiteral("/html")),
                                                      false, m_dir.filePath(QStringLiteral("failing.bin")));
        window.addItem(working);
        window.addItem(failing);
        QTRY_COMPARE_WITH_TIMEOUT(window.failed().size(), 1, 20000);
        Presentation_Interface* result = window.failed().first();
        QVERIFY(result->downloadInfoLabel->text().startsWith(
            QStringLiteral("Erreur de téléchargement - <html>")));
        QVERIFY(result->openButton->isHidden() && result->openRepButton->isHidden() &&
                result->tryAgainButton->isHidden() && result->stopButton->isHidden());
        QCOMPARE(window.tabWidget->tabText(1), QStringLiteral("Échoués (1)"));
        QCOMPARE(window.tabWidget->tabBar()->tabTextColor(1), QColor(Qt::red));

        // A result row has no tooltip; a working row's line is shown as text, never as markup.
        auto* failures = static_cast<DownloadPresentationModel*>(window.failure_downloadsView->model());
        QVERIFY(!failures->data(failures->index(0, 0), Qt::ToolTipRole).isValid());
        auto* running = static_cast<DownloadPresentationModel*>(window.downloadsView->model());
        working->downloadInfoLabel->setText(QStringLiteral("<b>Erreur</b> <img src=x>"));
        const QString tip = running->data(running->index(0, 0), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("&lt;b&gt;Erreur")), qPrintable(tip));
        QVERIFY(!failures->data(failures->index(0, 0), Qt::DisplayRole).isValid());
        QCOMPARE(failures->rowCount(), 1);
        QCOMPARE(DownloadPresentationModel(&window, QStringLiteral("other")).rowCount(), -1);

        // Delete on a working row removes nothing; on the failure list's row it does.
        window.downloadsView->setCurrentIndex(window.downloadsView->model()->index(0, 0));
        press(window.downloadsView, Qt::Key_Delete);
        QCOMPARE(window.running().size(), 1);
        QPointer<Presentation_Interface> gone = result;
        window.failure_downloadsView->setCurrentIndex(failures->index(0, 0));
        press(window.failure_downloadsView, Qt::Key_Backspace);
        QCOMPARE(window.failed().size(), 0);
        QTRY_VERIFY(gone.isNull());
        // An empty view, or none current: nothing happens.
        press(window.failure_downloadsView, Qt::Key_Delete);
        QCOMPARE(window.failed().size(), 0);
    }

    void closing_asks_while_rows_work()
    {
        ScriptedPrompt prompt;
        auto* window = new Download_presentation;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<Download_presentation> alive = window;
        QPointer<Presentation_Interface> working = row(QStringLiteral("closing.bin"), 4000000, 40000);
        window->addItem(working);
        QVERIFY(working->isStarted());

        prompt.question_answer = false;
        QVERIFY(!window->close());
        QCOMPARE(prompt.questions.size(), 1);
        QCOMPARE(prompt.questions.first(),
                 (QStringList{"", "Téléchargements actifs",
                              "Souhaitez-vous annuler les téléchargements actifs ?"}));
        QVERIFY(window->isVisible() && working->isStarted());

        prompt.question_answer = true;
        QVERIFY(window->close());
        // The window goes with its rows and what they run.
        QTRY_VERIFY(alive.isNull());
        QVERIFY(working.isNull());
        QFile partial(m_dir.filePath(QStringLiteral("closing.bin")));
        QVERIFY(!partial.exists() || partial.size() < 4000000);
    }

    // The panels' rounded frame (2 px, white at 20 % over the window's #333333, so about
    // grey 92) is drawn; the panel's own fill (black at 50 %) is far darker. Each panel
    // keeps a bottom margin that no child covers.
    void panel_frames_are_painted()
    {
        Download_presentation window;
        window.resize(900, 500);
        const QImage shot = window.grab().toImage();
        for (QWidget* panel : {window.widget_16, window.widget}) {
            const QPoint bottom = panel->mapTo(&window, QPoint(panel->width() / 2, panel->height() - 1));
            const int grey = qGray(shot.pixel(bottom));
            QVERIFY2(qAbs(grey - 92) <= 12,
                     qPrintable(panel->objectName() + QStringLiteral(" %1").arg(grey)));
        }
    }

    void idle_window_closes_without_asking()
    {
        ScriptedPrompt prompt;
        Download_presentation window;
        window.show();
        QVERIFY(window.close());
        QVERIFY(prompt.questions.isEmpty());
    }
};

QTEST_MAIN(TestDownloadPresentation)
#include "tst_download_presentation.moc"
