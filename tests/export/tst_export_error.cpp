/*
 * Checks export_error's code-to-sentence table and how error_parse reports a code. Codes -1
 * through -34 each map to a distinct French sentence, and any other code falls back to "Erreur
 * inconnue.". Without a parent, the report goes through the program's prompt, which ScriptedPrompt
 * records as "title: text". With a parent, a real modal QMessageBox is shown, and a queued timer
 * has to close it for the call to return.
 */
#include "export_error.h"
#include "scriptedprompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestExportError : public QObject
{
    Q_OBJECT

private slots:
    void error_text_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Rows "first" and "last" pin both ends of the table, -1 and -34.
        QTest::newRow("first") << -1
                               << QStringLiteral(
                                      "Aucun enregistrement disponible à l'heure de début choisie.");
        QTest::newRow("invalid period") << -13 << QStringLiteral("Période invalide.");
        QTest::newRow("parameters") << -19 << QStringLiteral("REMUX : Echec de copie des paramêtres");
        QTest::newRow("last") << -34 << QStringLiteral("Arrêt de l'utilisateur.");
        // Zero, positive codes, codes below -34 and the lowest int all fall back to the
        // unknown-error sentence, so looking up INT_MIN must not index out of the table.
        QTest::newRow("zero") << 0 << QStringLiteral("Erreur inconnue.");
        QTest::newRow("positive") << 1 << QStringLiteral("Erreur inconnue.");
        QTest::newRow("below the table") << -35 << QStringLiteral("Erreur inconnue.");
        QTest::newRow("lowest int") << std::numeric_limits<int>::min() << QStringLiteral("Erreur inconnue.");
    }

    void error_text()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(export_error::error_text(code), text);
    }

    // Every code of the table has a sentence of its own.
    void every_code_has_its_own_text()
    {
        QSet<QString> texts;
        for (int code = -34; code <= -1; ++code)
            texts.insert(export_error::error_text(code));
        // 34 codes giving 34 distinct strings means no two codes share a sentence.
        QCOMPARE(texts.size(), 34);
        QVERIFY(!texts.contains(QStringLiteral("Erreur inconnue.")));
    }

    // Without a parent the box goes through the program's prompt, titled for the user.
    void error_parse_without_parent()
    {
        ScriptedPrompt prompt;
        export_error reporter;
        // Code 7 is outside the table, so the second recorded line carries the fallback sentence.
        reporter.error_parse(-9);
        reporter.error_parse(7);
        QCOMPARE(prompt.shown,
                 (QStringList{"Erreur de paramétrage: Le fichier d'export n'a pas pu être ouvert.",
                              "Erreur de paramétrage: Erreur inconnue."}));
    }

    // With a parent the box is modal over it, and the call returns once it is closed.
    void error_parse_over_its_parent()
    {
        ScriptedPrompt prompt;
        QWidget owner;
        export_error reporter(&owner);
        QString title;
        QString text;
        QWidget* parent = nullptr;
        // error_parse blocks in the box's own event loop. A zero-delay timer queued beforehand
        // runs inside that loop, finds the active modal box, records it and clicks Ok so that the
        // call returns.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
        });
        reporter.error_parse(-13);
        QCOMPARE(title, QStringLiteral("Erreur de paramétrage"));
        QCOMPARE(text, QStringLiteral("Période invalide."));
        QCOMPARE(parent, &owner);
        // With a parent, nothing goes through the scripted prompt.
        QVERIFY(prompt.shown.isEmpty());
    }
};

QTEST_MAIN(TestExportError)
#include "tst_export_error.moc"
