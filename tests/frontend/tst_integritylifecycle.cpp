// The day's integrity check as the player starts it: its dialog, progress and result,
// a stop, a second request while one runs, and closing during a check. The check's
// thread can be held on its first file, so that each step happens while it runs.

#include "copiedsample.h"
#include "integritycheck.h"
#include "integritydialog.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zrplayerinferfacecontroller.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// The sample holds one day of two cameras.
class TstIntegrityLifecycle : public QObject, private zrfront::CopiedSample
{
    Q_OBJECT

private:
    // Holds the check's thread when it reaches its first file, until released.
    static void hold_on_first_file(IntegrityCheck* check, QSemaphore* reached, QSemaphore* release)
    {
        connect(
            check, &IntegrityCheck::begin_check_file, check,
            [reached, release] {
                reached->release();
                release->tryAcquire(1, 20000);
            },
            Qt::DirectConnection);
    }

    // Holds the next check the controller starts on its first file. Hooked before its
    // thread runs: a loaded machine can check a whole small day before the caller of
    // check_integrity() gets to connect anything.
    static void hold_next_check(ZRPlayerInferfaceController* c, QSemaphore* reached, QSemaphore* release)
    {
        connect(
            c, &ZRPlayerInferfaceController::integrityCheckStarting, c,
            [reached, release](IntegrityCheck* check) { hold_on_first_file(check, reached, release); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }

    static QString progress_text(IntegrityDialog* dialog) { return dialog->progressBar()->format(); }

private slots:
    void initTestCase() { set_up(QStringLiteral("1")); }
    void cleanupTestCase() { delete prompt; }

    void check_runs_to_its_result_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("intact day") << false << "Intégrité validée";
        QTest::newRow("altered recording") << true << "Intégrité non valide";
    }
    void check_runs_to_its_result()
    {
        QFETCH(bool, corrupt);
        QFETCH(QString, outcome);
        const QString folder = fresh_copy();
        ZRPlayerInferfaceController c;
        c.get_available_days(folder);
        if (corrupt) {
            const QStringList videos = QDir(folder + "/2024-03-15/100000").entryList({"*.zrvideo"});
            QVERIFY(!videos.isEmpty());
            QFile f(folder + "/2024-03-15/100000/" + videos.first());
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(10);
            f.write("XX");
        }
        c.check_integrity();
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QPointer<IntegrityCheck> check = c.integrity_check();
        QVERIFY(dialog && check);
        QVERIFY(dialog->isVisible());

        // A second request while the first runs changes nothing.
        c.check_integrity();
        QCOMPARE(c.integrity_dialog(), dialog.data());
        QCOMPARE(c.integrity_check(), check.data());

        QTRY_COMPARE_WITH_TIMEOUT(progress_text(dialog), outcome, 20000);
        QCOMPARE(dialog->actionButton()->text(), QString("Fermer"));
        QVERIFY(dialog->messages().contains("Fichier HASH trouvé : OK"));
        if (!corrupt) {
            QVERIFY(dialog->progressBar()->maximum() > 0);
            QCOMPARE(dialog->progressBar()->value(), dialog->progressBar()->maximum());
        }

        // Closing the finished dialog releases both; a new request opens a new pair.
        dialog->actionButton()->click();
        QVERIFY(!c.integrity_dialog() && !c.integrity_check());
        QTRY_VERIFY(dialog.isNull() && check.isNull());
        c.check_integrity();
        QVERIFY(c.integrity_dialog() && c.integrity_dialog()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(progress_text(c.integrity_dialog()), outcome, 20000);
        c.integrity_dialog()->actionButton()->click();
        QVERIFY(!c.integrity_dialog());
    }

    void stop_during_the_check()
    {
        ZRPlayerInferfaceController c;
        c.get_available_days(fresh_copy());
        QSemaphore reached, release;
        hold_next_check(&c, &reached, &release);
        c.check_integrity();
        QPointer<IntegrityCheck> check = c.integrity_check();
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QVERIFY(reached.tryAcquire(1, 20000));
        QTRY_COMPARE(dialog->actionButton()->text(), QString("Arrêter"));
        dialog->actionButton()->click();
        QVERIFY(!dialog->actionButton()->isEnabled());
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(progress_text(dialog), QString("Vérification arrêtée"), 20000);
        QVERIFY(dialog->messages().contains("Vérification interrompue avant la fin."));
        QTRY_VERIFY(check->isFinished());
        dialog->actionButton()->click();
        QTRY_VERIFY(dialog.isNull() && check.isNull());
    }

    // The dialog closed (Escape) while its check runs: both are released at once, the
    // thread ends at its next test of the stop flag and only then goes.
    void dialog_closed_during_the_check()
    {
        ZRPlayerInferfaceController c;
        c.get_available_days(fresh_copy());
        QSemaphore reached, release;
        hold_next_check(&c, &reached, &release);
        c.check_integrity();
        QPointer<IntegrityCheck> check = c.integrity_check();
        QPointer<IntegrityDialog> dialog = c.integrity_dialog();
        QVERIFY(reached.tryAcquire(1, 20000));
        dialog->reject();
        QVERIFY(!c.integrity_dialog() && !c.integrity_check());
        QTRY_VERIFY(dialog.isNull());
        QTest::qWait(50);
        QVERIFY(check && check->isRunning()); // never deleted while it runs

        // A new check may start beside the one still ending.
        c.check_integrity();
        QVERIFY(c.integrity_dialog() && c.integrity_dialog() != dialog.data());
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(check.isNull(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(progress_text(c.integrity_dialog()), QString("Intégrité validée"), 20000);
        c.integrity_dialog()->actionButton()->click();
    }

    // The main window goes (and the controller with it) during a check, with its dialog
    // open or already closed: no check thread is left running or alive.
    void controller_deleted_during_a_check_data()
    {
        QTest::addColumn<bool>("dialogClosedFirst");
        QTest::newRow("dialog open") << false;
        QTest::newRow("dialog closed first") << true;
    }
    void controller_deleted_during_a_check()
    {
        QFETCH(bool, dialogClosedFirst);
        auto* c = new ZRPlayerInferfaceController;
        c->get_available_days(fresh_copy());
        QSemaphore reached, release;
        hold_next_check(c, &reached, &release);
        c->check_integrity();
        QPointer<IntegrityCheck> check = c->integrity_check();
        QPointer<IntegrityDialog> dialog = c->integrity_dialog();
        QVERIFY(reached.tryAcquire(1, 20000));
        if (dialogClosedFirst)
            dialog->reject();
        std::thread releaser([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            release.release();
        });
        delete c;
        releaser.join();
        QVERIFY(check.isNull());
        QTRY_VERIFY(dialog.isNull());
        QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
    }
};

QTEST_MAIN(TstIntegrityLifecycle)
#include "tst_integritylifecycle.moc"
