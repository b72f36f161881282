/*
 * Drives IntegrityDialog by calling is_hash_file_found, get_file_count, start_check and
 * is_file_count_check, then begin_check_file and end_check_file for each file, and finally
 * end_check. It reads the results back through the dialog's accessors. Each test checks what is
 * shown at one stage: the waiting state, a validated run, a failed run, a stop by the user, and
 * the dark or light style sheet chosen from the palette. Messages are compared in list order, so
 * the order of the lines is part of what is tested.
 */
#include "integritydialog.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestIntegrityDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void waiting_state_and_close()
    {
        // A QPointer is used because the dialog deletes itself on close; it turns null once that
        // happens, which a raw pointer could not show.
        QPointer<IntegrityDialog> dialog =
            new IntegrityDialog("/data/zrcore_0a1b-2c3d-4e5f-6a7b", "2024-03-01");
        dialog->show();
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->findChild<QLabel*>("titleLabel")->text(),
                 QString("Vérification d'intégrité de la journée du 2024-03-01"));
        QCOMPARE(dialog->findChild<QLabel*>("pathLabel")->text(),
                 QString("[/data/zrcore_0a1b-2c3d-4e5f-6a7b]"));
        QCOMPARE(dialog->progressBar()->text(), QString("Vérification en attente ..."));
        QCOMPARE(dialog->actionButton()->text(), QString("Fermer"));
        // Before start_check there is no status label at all, so statusLabel() returns null.
        QVERIFY(!dialog->statusLabel());
        QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
        // With WA_DeleteOnClose the deletion after the click is deferred, so QTRY_VERIFY lets the
        // event loop run until the pointer clears instead of checking once.
        QTRY_VERIFY(dialog.isNull());
    }

    void validated_run()
    {
        IntegrityDialog dialog("/x", "2024-03-01");
        // The count is given before start_check, and each file's progress text is read between its
        // begin_check_file and end_check_file calls.
        dialog.is_hash_file_found(true);
        dialog.get_file_count(4);
        dialog.start_check();
        dialog.is_file_count_check(true);
        QCOMPARE(dialog.actionButton()->text(), QString("Arrêter"));
        QCOMPARE(dialog.statusLabel()->text(), QString("État de la vérification d'intégrité : EN COURS ..."));
        const QStringList names = {"a.zrvideo", "a.zrseek", "b.jpg", "c.zrtag"};
        QStringList progress;
        for (const QString& n : names) {
            dialog.begin_check_file(n);
            progress << dialog.progressBar()->text();
            dialog.end_check_file(n, true);
        }
        // With 4 files the first begin_check_file already shows 1/4 of 100, 25 %, so a file counts
        // as soon as it begins; the fourth shows 100 %.
        QCOMPARE(progress, (QStringList{"25 %  [ a.zrvideo ]", "50 %  [ a.zrseek ]", "75 %  [ b.jpg ]",
                                        "100 %  [ c.zrtag ]"}));
        dialog.end_check(true);
        // Each status call leaves one line in call order and end_check(true) adds the verdict;
        // successful files add no line.
        QCOMPARE(
            dialog.messages(),
            (QStringList{"Fichier HASH trouvé : OK", "Nombre de fichiers à vérifier : 4",
                         "État de la vérification d'intégrité : OK", "Intégrité du compte de fichiers : OK",
                         "Vérification d'intégrité terminée et validée"}));
        QCOMPARE(dialog.progressBar()->text(), QString("Intégrité validée"));
        // The green background belongs to the progress bar's own style sheet.
        QVERIFY(dialog.progressBar()->styleSheet().contains("background-color: green;"));
        QCOMPARE(dialog.actionButton()->text(), QString("Fermer"));
        QVERIFY(dialog.actionButton()->isEnabled());
    }

    void missing_list_and_failed_file()
    {
        IntegrityDialog dialog("/x", "2024-03-01");
        dialog.is_hash_file_found(false);
        // A count of zero is accepted and reported as a plain, unstyled line, as checked further
        // down.
        dialog.get_file_count(0);
        dialog.start_check();
        dialog.is_file_count_check(false);
        dialog.begin_check_file("a.zrvideo"); // a total of 0 gives 0 %
        QCOMPARE(dialog.progressBar()->format(), QString("0 %  [ a.zrvideo ]"));
        dialog.end_check_file("a.zrvideo", false);
        dialog.end_check(false);
        const QStringList m = dialog.messages();
        QCOMPARE(m.at(0), QString("Fichier HASH trouvé : ERREUR"));
        // messageStyle indexes the same list as messages(); failed lines are red and the final
        // verdict is also bold.
        QCOMPARE(dialog.messageStyle(0), QString("color: red;"));
        QCOMPARE(m.at(1), QString("Nombre de fichiers à vérifier : 0"));
        QVERIFY(dialog.messageStyle(1).isEmpty());
        QCOMPARE(m.at(2), QString("État de la vérification d'intégrité : ERREUR"));
        QCOMPARE(m.at(3), QString("Intégrité du compte de fichiers : ERREUR"));
        // A failed file adds a line naming it, placed before the final verdict.
        QCOMPARE(m.at(4), QString("Erreur lors de la vérification du fichier : a.zrvideo"));
        QCOMPARE(m.at(5), QString("Vérification d'intégrité terminée et non conforme"));
        QCOMPARE(dialog.messageStyle(5), QString("font-weight: bold;color: red;"));
        // On failure the bar is shown full: maximum and value are both 100, whatever the progress
        // was.
        QCOMPARE(dialog.progressBar()->maximum(), 100);
        QCOMPARE(dialog.progressBar()->value(), 100);
        QCOMPARE(dialog.progressBar()->text(), QString("Intégrité non valide"));
    }

    void user_stop()
    {
        IntegrityDialog dialog("/x", "2024-03-01");
        // The spy counts emissions of user_stopped, the only outward sign the test reads that the
        // click asked for a stop.
        QSignalSpy stopped(&dialog, &IntegrityDialog::user_stopped);
        dialog.get_file_count(3);
        dialog.start_check();
        dialog.begin_check_file("a");
        // While running, the button reads Arrêter; clicking it emits user_stopped once, disables
        // the button and logs an orange line.
        dialog.actionButton()->click();
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!dialog.actionButton()->isEnabled());
        QCOMPARE(dialog.messages().last(), QString("Arrêt de la vérification demandé par l'utilisateur."));
        QCOMPARE(dialog.messageStyle(dialog.messages().size() - 1), QString("color: orange;"));

        dialog.end_check(false); // the check reports false; the stop wins
        QCOMPARE(dialog.statusLabel()->text(),
                 QString("État de la vérification : interrompue par l'utilisateur"));
        QCOMPARE(dialog.progressBar()->text(), QString("Vérification arrêtée"));
        QVERIFY(dialog.messages().contains("Vérification interrompue avant la fin."));
        QVERIFY(!dialog.messages().contains("Vérification d'intégrité terminée et non conforme"));
        // Only end_check gives the button back, now as Fermer and enabled again.
        QCOMPARE(dialog.actionButton()->text(), QString("Fermer"));
        QVERIFY(dialog.actionButton()->isEnabled());
    }

    void sheet_follows_palette_data()
    {
        QTest::addColumn<int>("lightness");
        QTest::addColumn<bool>("dark");
        // Window lightness 127 must give the dark sheet and 128 the light one, so the switch lies
        // between these two values.
        QTest::newRow("127") << 127 << true;
        QTest::newRow("128") << 128 << false;
    }
    void sheet_follows_palette()
    {
        QFETCH(int, lightness);
        QFETCH(bool, dark);
        // The palette is set before the dialog is built and restored right after, so the result
        // shows the sheet is fixed in the constructor, and other rows and tests see the palette
        // unchanged.
        const QPalette saved = QApplication::palette();
        QPalette p = saved;
        p.setColor(QPalette::Window, QColor::fromHsl(0, 0, lightness));
        QApplication::setPalette(p);
        IntegrityDialog dialog("/x", "2024-03-01");
        QApplication::setPalette(saved);
        QCOMPARE(dialog.usesDarkSheet(), dark);
        QCOMPARE(dialog.styleSheet().contains("#121212"), dark);
        // The light sheet uses palette(window) instead of the fixed colour, and the two never
        // appear together.
        QCOMPARE(dialog.styleSheet().contains("palette(window)"), !dark);
    }
};

QTEST_MAIN(TestIntegrityDialog)
#include "tst_integritydialog.moc"
