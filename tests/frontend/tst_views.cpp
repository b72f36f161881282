// Both player views in the real main window with the real controller on a generated
// export folder. Any QML warning or error fails the suite: a missing QML module (a
// package absent from the machine), an unknown property or a failed call shows here.

#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zr_player_qmlpresentation.h"
#include "zrindexcontroller.h"
#include "zrplayerinferfacecontroller.h"

#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
QMutex qml_lock;
QStringList qml_problems;
QtMessageHandler previous_handler = nullptr;

void record_qml_problems(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool qml = message.contains(QLatin1String("qrc:/")) || message.startsWith(QLatin1String("[QML]")) ||
                     message.contains(QLatin1String("ReferenceError")) ||
                     message.contains(QLatin1String("TypeError")) ||
                     QByteArray(context.category ? context.category : "").startsWith("qt.qml");
    if (qml && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)) {
        QMutexLocker lock(&qml_lock);
        qml_problems << message;
    }
    if (previous_handler)
        previous_handler(type, context, message);
}
} // namespace

class TstViews : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString folder;
    ZR_Player_qmlpresentation* window = nullptr;
    QObject* side = nullptr;
    QObject* timeline_view = nullptr;
    QObject* home = nullptr;
    ZRPlayerInferfaceController* controller = nullptr;
    ScriptedPrompt* prompt = nullptr;

    // Whether the page holds the answer that follows the day's index rebuild, if one was
    // needed: no rebuild running or waiting, and the latest camera query answered. A day
    // opened for the first time first answers without its files, which come with the
    // answer after the rebuild; on a loaded machine that can take long, so lists are
    // compared only once this holds.
    bool settled()
    {
        const auto* index = controller->findChild<ZRIndexController*>();
        const bool rebuilding = index && (index->isBusy() || !index->pendingRequests().isEmpty());
        return !rebuilding && !home->property("indexing").toBool() && !controller->camera_answer_awaited();
    }

    QVariant evaluate(QObject* scope, const QString& expression)
    {
        QQmlExpression e(qmlContext(scope), scope, expression);
        const QVariant value = e.evaluate();
        if (e.hasError())
            qWarning().noquote() << "expression failed:" << e.error().toString();
        return value;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        prompt = new ScriptedPrompt;
        previous_handler = qInstallMessageHandler(record_qml_problems);
        QVERIFY(tmp.isValid());
        folder = zrtest::generate_sample(tmp.path() + "/gen",
                                         {"--cameras", "2", "--days", "2", "--date", "2024-03-15", "--start",
                                          "10:00", "--minutes", "2", "--size", "160x120", "--fps", "5"});
        QVERIFY(!folder.isEmpty());

        window = new ZR_Player_qmlpresentation(nullptr);
        window->resize(1600, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (QQuickWidget* view : window->findChildren<QQuickWidget*>()) {
            QCOMPARE(view->status(), QQuickWidget::Ready);
            if (view->rootObject()->objectName() == QLatin1String("sidePanel"))
                side = view->rootObject();
            else if (view->rootObject()->objectName() == QLatin1String("timelineView"))
                timeline_view = view->rootObject();
        }
        QVERIFY(side && timeline_view);
        home = side->property("homePanel").value<QObject*>();
        QVERIFY(home);
        controller = qobject_cast<ZRPlayerInferfaceController*>(
            qmlContext(side)->contextProperty(QStringLiteral("videoWidget")).value<QObject*>());
        QVERIFY(controller);
        // The test program's own directory is no export folder: nothing opened by itself.
        QCOMPARE(home->property("buttonText").toString(), QStringLiteral("Aucun dossier sélectionné"));
        QVERIFY(!evaluate(home, "calendar.enabled && calendar.canGoNext").toBool());
    }

    void cleanupTestCase()
    {
        delete window;
        delete prompt;
        qInstallMessageHandler(previous_handler);
    }

    // Opening a folder: its last day in the calendar, the first camera chosen and read,
    // the day's recordings on the timeline.
    void open_folder_and_take_first_camera()
    {
        QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, folder));
        QCOMPARE(home->property("buttonText").toString(), "/" + QFileInfo(folder).fileName());
        QCOMPARE(home->property("selectedDate").toString(), QStringLiteral("2024-03-16"));
        QObject* cameras = side->property("cameraModel").value<QObject*>();
        QTRY_VERIFY_WITH_TIMEOUT(cameras->property("count").toInt() == 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(home, "regenerateButton.enabled && calendar.enabled").toBool(),
                                 30000);
        QObject* selector = side->property("cameraSelector").value<QObject*>();
        QCOMPARE(selector->property("currentIndex").toInt(), 0);
        QCOMPARE(controller->selected_camera(), evaluate(side, "cameraModel.get(0).camera").toString());
        QVERIFY(evaluate(home,
                         "calendar.isAvailable(15) && calendar.isAvailable(16) && !calendar.isAvailable(17)")
                    .toBool());
        QObject* timeline = timeline_view->property("timeline").value<QObject*>();
        QTRY_COMPARE(timeline->property("videoSegments").toList().size(), 2);
        // Both minutes lie in one hour directory: each segment starts at its own minute.
        QCOMPARE(evaluate(timeline, "videoSegments[0].start").toLongLong(), 36000000LL);
        QCOMPARE(evaluate(timeline, "videoSegments[1].start").toLongLong(), 36060000LL);
    }

    // A day whose camera query fails or finds no camera must not lock the calendar.
    void calendar_comes_back_after_a_day_without_cameras()
    {
        const QString empty_day = folder + "/2024-03-20";
        QVERIFY(QDir().mkpath(empty_day));
        QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, folder));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(home, "calendar.enabled").toBool(), 30000);
        QCOMPARE(home->property("selectedDate").toString(), QStringLiteral("2024-03-20"));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(home, "calendar.enabled").toBool(), 30000);
        QVERIFY(!evaluate(home, "regenerateButton.enabled").toBool());

        // And after a query error (a day removed behind the program's back).
        QVERIFY(QDir(empty_day).removeRecursively());
        evaluate(home, "onDateChosen(new Date(2024, 2, 20))");
        QVERIFY(!evaluate(home, "calendar.enabled").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(home, "calendar.enabled").toBool(), 30000);

        // Another day can be chosen and brings its cameras.
        evaluate(home, "calendar.tapDay(15)");
        QCOMPARE(home->property("selectedDate").toString(), QStringLiteral("2024-03-15"));
        QObject* cameras = side->property("cameraModel").value<QObject*>();
        QTRY_VERIFY_WITH_TIMEOUT(cameras->property("count").toInt() == 2, 30000);
    }

    // Thumbnails are file addresses exactly as QUrl::fromLocalFile builds them.
    void thumbnail_addresses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain")
            << "/tmp/zrcore_0a1b-2c3d-4e5f-6789/2024-03-15/100000/1_7_20240315_100012-thumb.jpg";
        QTest::newRow("blanks and accents") << "/home/agent/Vidéos export/a b.jpg";
        QTest::newRow("hash and percent") << "/data/case #12/100% sure.jpg";
        QTest::newRow("question mark") << "/data/what?/x.jpg";
    }

    void thumbnail_addresses()
    {
        QFETCH(QString, path);
        QObject* alarms = side->property("alarmsPanel").value<QObject*>();
        QVariant url;
        QMetaObject::invokeMethod(alarms, "fileUrl", Q_RETURN_ARG(QVariant, url), Q_ARG(QVariant, path));
        QCOMPARE(QUrl(url.toString()), QUrl::fromLocalFile(path));
        QCOMPARE(QUrl(url.toString()).toLocalFile(), path);
    }

    void alarms_and_markers_pages_list_the_day()
    {
        QObject* alarms = side->property("alarmsPanel").value<QObject*>();
        QObject* markers = side->property("markersPanel").value<QObject*>();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
        const QVariantList expected_alarms = controller->day_alarm_list_string();
        QVERIFY(!expected_alarms.isEmpty());
        int listed = 0;
        for (const QVariant& a : expected_alarms)
            listed += (!a.toMap().value("datetime").toString().isEmpty() &&
                       !a.toMap().value("thumbnail").toString().isEmpty());
        QTRY_COMPARE(alarms->property("count").toInt(), listed);
        QCOMPARE(markers->property("count").toInt(), controller->day_tags_list_string().size());
        // An alarm without its full-size picture opens its thumbnail.
        QCOMPARE(evaluate(alarms, "openPath('', '/x/a-thumb.jpg')").toString(),
                 QStringLiteral("/x/a-thumb.jpg"));
        QCOMPARE(evaluate(alarms, "openPath('/x/a.jpg', '/x/a-thumb.jpg')").toString(),
                 QStringLiteral("/x/a.jpg"));
    }

    // A cancelled choice, or a folder without recordings, leaves the page and the
    // playback as they were.
    void refused_or_cancelled_folder_keeps_the_day()
    {
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
        QObject* timeline = timeline_view->property("timeline").value<QObject*>();
        QObject* cameras = side->property("cameraModel").value<QObject*>();
        controller->set_zrstream_reader_read_timestamp(qint64(36030000));
        QTRY_VERIFY(!controller->current_file().isEmpty());
        const auto state = [&] {
            return QStringList{controller->root_directory(),
                               controller->selected_date(),
                               controller->selected_camera(),
                               controller->current_file(),
                               QString::number(controller->play_state()),
                               home->property("buttonText").toString(),
                               home->property("selectedDate").toString(),
                               evaluate(home, "calendar.availableDates").toString(),
                               evaluate(home, "calendar.enabled").toString(),
                               cameras->property("count").toString(),
                               QString::number(timeline->property("videoSegments").toList().size())};
        };
        const QStringList before = state();
        prompt->shown.clear();

        QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, QString()));
        QCOMPARE(state(), before);
        QVERIFY(prompt->shown.isEmpty());

        QTemporaryDir nothing;
        QVERIFY(QDir().mkpath(nothing.path() + "/holidays"));
        QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, nothing.path()));
        QCOMPARE(prompt->shown,
                 QStringList("Attention: Aucun enregistrement trouvé dans le dossier " + nothing.path()));
        QTest::qWait(100);
        QCOMPARE(state(), before);
        controller->pause_button();
    }

    // An export folder whose index cannot be written fails for every day opened: the
    // user is told once, and the page's notice says that indexing failed each time.
    void index_failure_told_once_per_folder()
    {
        const QString copy = tmp.path() + "/unwritable/" + QFileInfo(folder).fileName();
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QCOMPARE(zrtest::run("cp", {"-a", folder, copy}).exit_code, 0);
        // The index folder's name is taken by a file: no index can be written there, even
        // by root, as in a folder on read-only media.
        QVERIFY(QDir(copy + "/.zrindex").removeRecursively());
        QFile blocker(copy + "/.zrindex");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        prompt->shown.clear();
        QSignalSpy generated(controller, &ZRPlayerInferfaceController::indexGenerated);

        QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, copy));
        QTRY_VERIFY_WITH_TIMEOUT(generated.size() == 1 && settled(), 60000);
        QCOMPARE(home->property("confirmationText").toString(), QStringLiteral("Échec de l’indexation"));

        evaluate(home, "calendar.tapDay(15)");
        QTRY_VERIFY_WITH_TIMEOUT(generated.size() == 2 && settled(), 60000);
        QCOMPARE(home->property("confirmationText").toString(), QStringLiteral("Échec de l’indexation"));
        QCOMPARE(prompt->shown.size(), 1);
        QVERIFY2(prompt->shown.first().startsWith("Attention: Échec d'écriture de l'index pour "),
                 qPrintable(prompt->shown.join('\n')));
        // The day still plays from its own listing.
        QVERIFY(!controller->day_timestamp_list().isEmpty());
    }

    void panel_folds_and_unfolds()
    {
        evaluate(side, "selectTab(1)");
        QCOMPARE(side->property("currentTab").toInt(), 1);
        evaluate(side, "collapse()");
        QCOMPARE(side->property("panelOpen").toBool(), false);
        QCOMPARE(side->property("currentTab").toInt(), 0);
        evaluate(side, "selectTab(2)");
        QCOMPARE(side->property("panelOpen").toBool(), true);
        QTRY_COMPARE(side->property("currentTab").toInt(), 2);
    }

    void no_qml_warnings()
    {
        QTest::qWait(200);
        QMutexLocker lock(&qml_lock);
        QVERIFY2(qml_problems.isEmpty(), qPrintable(qml_problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstViews)
#include "tst_views.moc"
