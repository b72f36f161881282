// The export popup in the real main window, bound to the real export controller on a
// generated export folder: it opens on the player's request with the prepared values,
// follows every change of the controller, and its "Exporter" takes a name still being
// typed. Any QML warning fails the suite.

#include "exportcontroller.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zr_player_qmlpresentation.h"
#include "zrplayerinferfacecontroller.h"

#include <QDirIterator>
#include <QMutex>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Guards qml_problems, since Qt may call the message handler from any thread that logs.
QMutex qml_lock;
QStringList qml_problems;
// The handler installed before this one; messages are passed on to it so they still reach the
// usual output.
QtMessageHandler previous_handler = nullptr;

void record_qml_problems(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A message counts as coming from QML when it names a qrc:/ resource, reports a JavaScript
    // TypeError or ReferenceError, or has a logging category starting with qt.qml.
    const bool qml = message.contains(QLatin1String("qrc:/")) ||
                     message.contains(QLatin1String("TypeError")) ||
                     message.contains(QLatin1String("ReferenceError")) ||
                     QByteArray(context.category ? context.category : "").startsWith("qt.qml");
    // Debug and info messages are never recorded; warnings, critical and fatal ones are.
    if (qml && type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&qml_lock);
        qml_problems << message;
    }
    // Chained after recording, so a recorded warning is still printed as before.
    if (previous_handler)
        previous_handler(type, context, message);
}
} // namespace

class TstExportPopup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Day folder handed to prepare(); initTestCase shows how it is found.
    QString m_day;
    // Sorted by file name, so the first entry and the camera order are the same on every run.
    QList<QFileInfo> m_videos;
    ZR_Player_qmlpresentation* m_window = nullptr;
    ZRPlayerInferfaceController* m_player = nullptr;
    ExportController* m_export = nullptr;
    QQuickWindow* m_popup = nullptr;

    // Evaluates a QML/JavaScript snippet with the popup as scope object, so ids such as beginField
    // and the controller property resolve directly; the same helper reads values and runs
    // assignments. A failing expression is only reported with qWarning, and the caller's
    // comparison then sees whatever evaluate() returned.
    QVariant popup(const QString& expression)
    {
        QQmlExpression e(qmlContext(m_popup), m_popup, expression);
        const QVariant value = e.evaluate();
        if (e.hasError())
            qWarning().noquote() << "expression failed:" << e.error().toString();
        return value;
    }

    void open_at(const QString& frame_time)
    {
        // The controller is prepared with both recordings and the frame time before the popup is
        // asked to open, so the popup shows these values when it appears.
        m_export->prepare(m_videos, 1, QStringLiteral("1"), m_day, frame_time);
        QMetaObject::invokeMethod(m_player, "openExportRequested");
        // Opening may go through events, so visibility is polled rather than checked once.
        QTRY_VERIFY(m_popup->isVisible());
    }

private slots:
    void initTestCase()
    {
        // Runs first, so the settings written below land in the isolated home.
        zrtest::isolate_home();
        // Installed before the window exists, so warnings raised while its QML loads are caught
        // too.
        previous_handler = qInstallMessageHandler(record_qml_problems);
        // Two cameras, one minute from 10:00 on 2024-05-17, small frames and no audio keep
        // generation and export quick; the times expected by later tests come from this range.
        const QString folder =
            zrtest::generate_sample(m_tmp.filePath(QStringLiteral("gen")),
                                    {"--cameras", "2", "--date", "2024-05-17", "--start", "10:00",
                                     "--minutes", "1", "--size", "160x90", "--fps", "5", "--no-audio"});
        QVERIFY(!folder.isEmpty());
        QDirIterator it(folder, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            m_videos << QFileInfo(it.next());
        std::sort(m_videos.begin(), m_videos.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        QCOMPARE(m_videos.size(), 2);
        m_day = m_videos.first().dir().absolutePath();
        // A folder without a dash, such as an hour folder named 100000, is stepped over so m_day
        // is the dated folder above it.
        if (!QFileInfo(m_day).fileName().contains(QLatin1Char('-')))
            m_day = QFileInfo(m_day).dir().absolutePath(); // the day above the hour folder
        // Points the last export directory into the temporary directory, so the export test writes
        // there.
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(QStringLiteral("export/lastDir"), m_tmp.filePath(QStringLiteral("out")));

        m_window = new ZR_Player_qmlpresentation(nullptr);
        m_window->resize(1600, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The popup is reached through the QQuickWidget whose root object is named timelineView,
        // by reading that root's exportPopup property.
        for (QQuickWidget* view : m_window->findChildren<QQuickWidget*>())
            if (view->rootObject()->objectName() == QLatin1String("timelineView"))
                m_popup = qobject_cast<QQuickWindow*>(
                    view->rootObject()->property("exportPopup").value<QObject*>());
        QVERIFY(m_popup);
        // The player controller is looked up as a child of the window first, then through the
        // popup's videoWidget context property.
        m_player = m_window->findChild<ZRPlayerInferfaceController*>();
        if (!m_player)
            m_player = qobject_cast<ZRPlayerInferfaceController*>(
                qmlContext(m_popup)->contextProperty(QStringLiteral("videoWidget")).value<QObject*>());
        QVERIFY(m_player);
        m_export = m_player->export_controller();
        // The popup must be bound to this very controller object, so changes made through m_export
        // show in the popup.
        QCOMPARE(m_popup->property("controller").value<QObject*>(), m_export);
    }

    void cleanupTestCase()
    {
        // Deleted before the handler is restored, so messages logged while the QML is torn down
        // still go through record_qml_problems.
        delete m_window;
        qInstallMessageHandler(previous_handler);
    }

    void opens_with_the_prepared_values()
    {
        // The frame time is shown cut to whole seconds, 10:00:20, and the end one minute later,
        // 10:01:20, which gives the one-minute duration checked below.
        open_at(QStringLiteral("2024-05-17 10:00:20.400"));
        QCOMPARE(popup("beginField.displayText").toString(), QStringLiteral("10:00:20"));
        QCOMPARE(popup("endField.displayText").toString(), QStringLiteral("10:01:20"));
        QCOMPARE(popup("durationLabel.text").toString(), QStringLiteral("Durée : 1 min 00 s"));
        QCOMPARE(popup("cameraBox.count").toInt(), 2);
        QCOMPARE(popup("cameraBox.currentIndex").toInt(), 0);
        QVERIFY(!popup("streamBox.enabled").toBool()); // one stream
        QCOMPARE(popup("nameField.text").toString(), m_export->defaultFileBaseName());
        QVERIFY(popup("audioSwitch.enabled").toBool());
        QVERIFY(popup("exportButton.enabled").toBool());
        QCOMPARE(m_popup->width(), 472);
        // Closed so the next open_at can again wait for it to become visible.
        m_popup->close();
    }

    void follows_the_controller_data()
    {
        // Each row holds a statement run in the popup's scope, an expression read afterwards and
        // the value that expression must give.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("format without sound") << "controller.formatIndex = 2"
                                              << "audioSwitch.enabled" << QVariant(false);
        QTest::newRow("note for mp4 only") << "controller.formatIndex = 3"
                                           << "audioOnlyNote.visible" << QVariant(true);
        QTest::newRow("invalid range") << "controller.endTime = '09:00:00'"
                                       << "durationLabel.text" << QVariant("Plage horaire invalide");
        // An hour of 25 is out of range; the label must then use the popup's errorColor.
        QTest::newRow("invalid range in red") << "controller.endTime = '25:00:00'"
                                              << "durationLabel.color == errorColor" << QVariant(true);
        // Begin after end: the expression is false only when the button is both disabled and drawn
        // at opacity 0.5.
        QTest::newRow("no export on an invalid range")
            << "controller.beginTime = '10:00:50'; controller.endTime = '10:00:40'"
            << "exportButton.enabled || exportButton.opacity != 0.5" << QVariant(false);
        QTest::newRow("overlay off") << "controller.overlayEnabled = false"
                                     << "sizeBox.enabled" << QVariant(false);
        QTest::newRow("name from the controller") << "controller.fileBaseName = 'mon export'"
                                                  << "nameField.text" << QVariant("mon export");
        // A typed name is replaced when the camera changes: the field must take the controller's
        // new name, which carries the day and the begin time 10:00:20 after a non-empty prefix.
        QTest::newRow("camera renames")
            << "nameField.text = 'typed'; controller.cameraIndex = 1"
            << "nameField.text == controller.fileBaseName && nameField.text != 'typed' "
               "&& nameField.text.indexOf('_2024-05-17_100020_H264') > 0"
            << QVariant(true);
    }

    void follows_the_controller()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        QFETCH(QVariant, value);
        // Each row reopens the popup at the same frame time, so prepare() runs again before every
        // change.
        open_at(QStringLiteral("2024-05-17 10:00:20.400"));
        popup(change);
        QCOMPARE(popup(shown), value);
        m_popup->close();
    }

    // "Exporter" right after typing a name (the field still has the focus): the typed
    // name is the one the export takes, and the popup closes once the export started.
    void export_takes_the_typed_name()
    {
        // Collects the texts of the player's prompts for the check at the end.
        ScriptedPrompt prompt;
        open_at(QStringLiteral("2024-05-17 10:00:10.000"));
        popup("controller.formatIndex = 4"); // a raw copy: quick and without a window
        // Field texts are set directly, as typing would leave them, with no editing-finished step,
        // so startExport() itself must read them.
        popup("beginField.text = '10:00:10'; endField.text = '10:00:30'; nameField.text = 'à garder'");
        // Created before the export starts, so an ending that comes quickly is still counted.
        QSignalSpy ended(m_export, &ExportController::endingsignal);
        popup("startExport()");
        // Checked right after startExport(): the typed name and end time must already be in the
        // controller.
        QCOMPARE(m_export->fileBaseName(), QStringLiteral("à garder"));
        QCOMPARE(m_export->endTime(), QStringLiteral("10:00:30"));
        QTRY_VERIFY(!m_popup->isVisible());
        // The copy runs in the background; up to 30 s are allowed for its single ending signal.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        // No error; the player's notice that the copy is done.
        QTRY_COMPARE(prompt.shown,
                     QStringList{QStringLiteral("Information: Votre exportation est terminée.")});
    }

    // Declared last, so QtTest runs it after every other test and it sees the warnings they
    // caused.
    void no_qml_warnings()
    {
        // Lets pending events run so late warnings are recorded before the check.
        QTest::qWait(100);
        QMutexLocker lock(&qml_lock);
        QVERIFY2(qml_problems.isEmpty(), qPrintable(qml_problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstExportPopup)
#include "tst_exportpopup.moc"
