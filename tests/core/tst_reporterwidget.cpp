/*
 * Drives the crash-report and send-logs dialog through its widgets, found by object name, and
 * checks its texts, prompts, details summary and what it leaves on disk. Passing a dump name and
 * path to the constructor opens crash mode, and empty strings open send-logs mode. Before each
 * test, init writes a fresh dump, its .meta file and the log. The upload address points at a local
 * port where nothing listens, so any send fails at once. ScriptedPrompt records every message box
 * the dialog raises and answers from box_answers, while LogCapture collects the log lines.
 */
#include "detaildialog.h"
#include "dumpsender.h"
#include "filefixture.h"
#include "logcapture.h"
#include "reporterwidget.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zrlog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

namespace {

using zrtest::read_file;
using zrtest::write_file;

// Written as the log file before each test, then compared afterwards to show whether the log was
// kept unchanged or emptied.
const QByteArray kLog = "a line of the log\n";

// Finds a child widget by object name and type; a renamed or retyped widget yields null here.
template <typename T> T* part(QWidget& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

void click(QWidget& dialog, const char* button)
{
    QTest::mouseClick(part<QPushButton>(dialog, button), Qt::LeftButton);
}

} // namespace

class TestReporterWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        // Lies inside the isolated home's pending reports folder, and its file name matches the
        // 5d1e.dmp passed to the dialog in crash mode.
        m_dump = QDir::homePath() + QStringLiteral("/.ZRPlayer/crash_reports/pending/5d1e.dmp");
        // Nothing listens there: a send fails at once instead of reaching the Internet.
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(DumpSender::upload_url_setting_key(), QStringLiteral("https://127.0.0.1:1/traitement"));
    }

    void init()
    {
        // Rewritten before every test because a Supprimer answer deletes the dump and its .meta
        // and empties the log.
        write_file(m_dump, "MDMP");
        write_file(m_dump.chopped(4) + QStringLiteral(".meta"), "signal=11\n");
        QFile dump(m_dump);
        // Opened in Append mode so the handle that setFileTime needs does not truncate the MDMP
        // bytes.
        QVERIFY(dump.open(QIODevice::Append));
        // The dialog shows this modification time as the incident date, which is why the expected
        // texts read 2025-03-07 14:02:11.
        QVERIFY(dump.setFileTime(QDateTime(QDate(2025, 3, 7), QTime(14, 2, 11)),
                                 QFileDevice::FileModificationTime));
        write_file(log_file_path(), kLog);
    }

    void textsOfEachMode_data()
    {
        QTest::addColumn<bool>("crashMode");
        QTest::addColumn<bool>("languageChange");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("quit");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("placeholder");
        const QString crash_title = QStringLiteral("ZRCore Access — Rapport d'incident");
        const QString crash_heading = QStringLiteral("Envoyer un rapport d'incident");
        const QString crash_hint = QStringLiteral(
            "Par exemple : ouverture d'une caméra, export vidéo, lecture d'un enregistrement…");
        const QString crash_placeholder = QStringLiteral("Que faisiez-vous au moment du plantage ?");
        const QString logs_title = QStringLiteral("ZRCore Access — Envoi des journaux");
        const QString logs_heading = QStringLiteral("Envoyer les journaux au support");
        const QString logs_hint =
            QStringLiteral("Ces informations aident le support à diagnostiquer votre problème.");
        const QString logs_placeholder = QStringLiteral("Décrivez le problème rencontré.");
        // Each mode gets one row without and one with a LanguageChange event, four rows in all,
        // and the texts must match either way.
        for (bool change : {false, true}) {
            const char* suffix = change ? ", after a language change" : "";
            QTest::addRow("crash%s", suffix)
                << true << change << crash_title << crash_heading << QStringLiteral("Ne pas envoyer")
                << crash_hint << crash_placeholder;
            // A language change once put the crash texts into this mode.
            QTest::addRow("send logs%s", suffix)
                << false << change << logs_title << logs_heading << QStringLiteral("Annuler") << logs_hint
                << logs_placeholder;
        }
    }

    void textsOfEachMode()
    {
        QFETCH(bool, crashMode);
        QFETCH(bool, languageChange);
        // An empty name and path select send-logs mode, which has no dump.
        ReporterWidget dialog(crashMode ? QStringLiteral("5d1e.dmp") : QString(),
                              crashMode ? m_dump : QString());
        dialog.show();
        if (languageChange) {
            QEvent change(QEvent::LanguageChange);
            QApplication::sendEvent(&dialog, &change);
        }
        QTEST(dialog.windowTitle(), "title");
        QTEST(part<QLabel>(dialog, "mainWidgetTopLabel")->text(), "heading");
        QTEST(part<QPushButton>(dialog, "quitButton")->text(), "quit");
        QTEST(part<QLabel>(dialog, "descriptionHintLabel")->text(), "hint");
        QTEST(part<QTextEdit>(dialog, "commentTextEdit")->placeholderText(), "placeholder");
        QCOMPARE(part<QPushButton>(dialog, "restartButton")->text(), QStringLiteral("Envoyer"));
        QLabel* date = part<QLabel>(dialog, "crashdateLabel");
        // The incident date label is visible only in crash mode.
        QCOMPARE(date->isVisible(), crashMode);
        if (crashMode)
            QCOMPARE(date->text(), QStringLiteral("Date de l'incident : 2025-03-07 14:02:11"));
    }

    void sendAsksForWhatIsMissing()
    {
        ScriptedPrompt prompt;
        ReporterWidget dialog(QStringLiteral("5d1e.dmp"), m_dump);
        dialog.show();
        // Key clicks and the focus checks below need the window to be active.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* email = part<QLineEdit>(dialog, "emailLineEdit");
        auto* comment = part<QTextEdit>(dialog, "commentTextEdit");

        // An e-mail alone is not enough: the description comes first.
        QTest::keyClicks(email, QStringLiteral("jean.dupont@exemple.fr"));
        click(dialog, "restartButton");
        QCOMPARE(prompt.boxes.size(), 1);
        QCOMPARE(prompt.boxes[0].title, QStringLiteral("Description manquante"));
        QCOMPARE(prompt.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(prompt.boxes[0].parent, &dialog);
        // After the warning, focus moves to the field that is missing, and the dialog stays open.
        QCOMPARE(QApplication::focusWidget(), comment);
        QVERIFY(dialog.isVisible());

        // A description but no e-mail.
        QTest::keyClicks(comment, QStringLiteral("export"));
        email->clear();
        click(dialog, "restartButton");
        QCOMPARE(prompt.boxes.size(), 2);
        QCOMPARE(prompt.boxes[1].title, QStringLiteral("Adresse e-mail manquante"));
        QCOMPARE(QApplication::focusWidget(), email);
        QVERIFY(dialog.isVisible());
        // A refused send leaves the dump in place.
        QVERIFY(QFile::exists(m_dump));
    }

    void erasedDescriptionStillSendsWithoutComment()
    {
        zrtest::LogCapture log;
        ScriptedPrompt prompt;
        ReporterWidget dialog(QStringLiteral("5d1e.dmp"), m_dump);
        dialog.show();
        auto* comment = part<QTextEdit>(dialog, "commentTextEdit");
        // The description is typed and then erased: unlike the untouched description in
        // sendAsksForWhatIsMissing, this raises no prompt, and the report goes out with no comment
        // header.
        QTest::keyClicks(comment, QStringLiteral("ab"));
        comment->clear();
        QTest::keyClicks(part<QLineEdit>(dialog, "emailLineEdit"), QStringLiteral("a@b.fr"));
        click(dialog, "restartButton");
        QVERIFY(prompt.boxes.isEmpty());
        QVERIFY(!dialog.isVisible());
        // With no prompt raised, the dialog closes accepted before the upload result is known.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The address goes into the report, never into the log.
        QVERIFY(log.contains(QStringLiteral("[INFO] ZRDumpSender :: add to header    :: email/***")));
        QVERIFY(!log.contains(QStringLiteral("a@b.fr")));
        QVERIFY(!log.contains(QStringLiteral("add to header    :: comment/")));
        // The server cannot be reached: the dump and the log stay for the next start.
        QTRY_VERIFY(log.contains(QStringLiteral("[ERROR] ZRDumpSender :: slot_error")));
        QVERIFY(QFile::exists(m_dump));
        // After the failed upload, the log file is still byte for byte what init wrote.
        QCOMPARE(read_file(log_file_path()), kLog);
    }

    void decline_data()
    {
        QTest::addColumn<bool>("crashMode");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("closed");
        // An empty answer stands for the box being closed without a button. Only Supprimer deletes
        // the files and closes the dialog.
        QTest::newRow("crash, then Annuler") << true << "Annuler" << true << false << false;
        QTest::newRow("crash, box closed") << true << "" << true << false << false;
        QTest::newRow("crash, then Supprimer") << true << "Supprimer" << true << true << true;
        // In send-logs mode the quit button closes at once with no box and leaves every file, even
        // the dump that init wrote.
        QTest::newRow("send logs, Annuler") << false << "" << false << false << true;
    }

    void decline()
    {
        QFETCH(bool, crashMode);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        QFETCH(bool, closed);
        ScriptedPrompt prompt;
        // The single queued answer goes to the first box the dialog raises.
        prompt.box_answers << answer;
        ReporterWidget dialog(crashMode ? QStringLiteral("5d1e.dmp") : QString(),
                              crashMode ? m_dump : QString());
        dialog.show();
        click(dialog, "quitButton");
        QTEST(!prompt.boxes.isEmpty(), "asked");
        if (!prompt.boxes.isEmpty()) {
            const ZRPromptBox& box = prompt.boxes[0];
            QCOMPARE(box.title, QStringLiteral("Supprimer le rapport ?"));
            QCOMPARE(box.buttons.size(), 2);
            QCOMPARE(box.buttons[0].role, QMessageBox::DestructiveRole);
            // Annuler is the default button, so accepting the box by default does not delete.
            QCOMPARE(box.buttons[box.default_button].text, QStringLiteral("Annuler"));
        }
        QCOMPARE(!QFile::exists(m_dump), deleted);
        QCOMPARE(!QFile::exists(m_dump.chopped(4) + QStringLiteral(".meta")), deleted);
        // On deletion the log reads back empty; otherwise it is still kLog.
        QCOMPARE(read_file(log_file_path()), deleted ? QByteArray() : kLog);
        QCOMPARE(!dialog.isVisible(), closed);
        if (closed)
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void details_data()
    {
        QTest::addColumn<bool>("crashMode");
        QTest::newRow("crash") << true;
        QTest::newRow("send logs") << false;
    }

    void details()
    {
        QFETCH(bool, crashMode);
        ReporterWidget dialog(crashMode ? QStringLiteral("5d1e.dmp") : QString(),
                              crashMode ? m_dump : QString());
        dialog.show();
        click(dialog, "detailButton");
        auto* details = dialog.findChild<DetailDialog*>();
        QVERIFY(details);
        QVERIFY(details->isVisible());
        QCOMPARE(details->windowTitle(), QStringLiteral("Détails du rapport"));
        // Expected summary: a fixed header, DumpSender's system text, the product and version
        // lines, then the incident date in crash mode only. Email and comment lines are added only
        // when something was typed, as detailsListWhatWasTyped shows.
        QString expected = QStringLiteral("Les informations suivantes seront envoyées:\n\nSystème : ") +
                           DumpSender::system_text() +
                           QStringLiteral("\nNom produit : ZRPLAYER\nVersion : 3.5.0\n");
        if (crashMode)
            expected += QStringLiteral("Date de l'incident : 2025-03-07 14:02:11\n");
        QCOMPARE(details->text(), expected);

        // Built once: what is typed afterwards does not change the open summary.
        QTest::keyClicks(part<QLineEdit>(dialog, "emailLineEdit"), QStringLiteral("a@b.fr"));
        details->close();
        click(dialog, "detailButton");
        // A second click shows the same DetailDialog again instead of creating another one.
        QCOMPARE(dialog.findChildren<DetailDialog*>().size(), 1);
        QVERIFY(details->isVisible());
        QCOMPARE(details->text(), expected);
    }

    void detailsListWhatWasTyped()
    {
        ReporterWidget dialog(QStringLiteral("5d1e.dmp"), m_dump);
        dialog.show();
        QTest::keyClicks(part<QLineEdit>(dialog, "emailLineEdit"), QStringLiteral("a@b.fr"));
        QTest::keyClicks(part<QTextEdit>(dialog, "commentTextEdit"), QStringLiteral("lecture"));
        click(dialog, "detailButton");
        const QString text = dialog.findChild<DetailDialog*>()->text();
        // Fields typed before the first click are appended at the end of the summary, email before
        // comments.
        QVERIFY(text.endsWith(QStringLiteral("Adresse e-mail : a@b.fr\nCommentaires : lecture\n")));
    }

private:
    // Absolute path of the test dump, set once in initTestCase and recreated by init before each
    // test.
    QString m_dump;
};

// QTEST_MAIN builds the QApplication that widgets need and runs each slot, calling init before
// every test.
QTEST_MAIN(TestReporterWidget)
#include "tst_reporterwidget.moc"
