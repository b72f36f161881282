// The main window as the composition root: what QML sees, how the views load (and
// fail to), the splitter, and the queued frame hand-over from engine to canvas.

#include "canvas.h"
#include "downloadbinary.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "updatenotifier.h"
#include "zr_player_qmlpresentation.h"
#include "zrplayerinferfacecontroller.h"
#include "zrstreamreadandcontrol.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/buffer.h>
}

// Each test builds its own window; only the view sources are shared between tests, through a
// static setter that cleanup() puts back to the real views.
class TstMainWindow : public QObject
{
    Q_OBJECT

private:
    // Holds the QML fixtures that qml_file() writes; initTestCase checks it was created before any
    // test uses it.
    QTemporaryDir tmp;
    // Created once before the first test and deleted after the last.
    ScriptedPrompt* prompt = nullptr;

    // Writes text to name inside tmp, replacing any earlier file of that name, and returns it as a
    // local-file URL for set_view_sources; a fixture that cannot be written stops the whole run.
    QUrl qml_file(const QString& name, const QByteArray& text)
    {
        QFile f(tmp.path() + "/" + name);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write QML fixture");
        f.write(text);
        return QUrl::fromLocalFile(f.fileName());
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        prompt = new ScriptedPrompt;
        QVERIFY(tmp.isValid());
    }
    void cleanupTestCase() { delete prompt; }
    // Runs after every test: set_view_sources is static, so without this a test's fixtures would
    // also load into the windows of every later test.
    void cleanup()
    {
        ZR_Player_qmlpresentation::set_view_sources(QUrl("qrc:/qml/Zrplayer/PlayerZrCore/TimelineView.qml"),
                                                    QUrl("qrc:/qml/Zrplayer/PlayerZrCore/SidePanel.qml"));
    }

    void publishes_every_context_property()
    {
        ZR_Player_qmlpresentation window;
        QVERIFY(window.timeline_view()->rootObject());
        QVERIFY(window.side_panel()->rootObject());
        QQmlContext* root = window.engine()->rootContext();
        QObject* controller = window.controller();
        QCOMPARE(root->contextProperty("videoController").value<QObject*>(), controller);
        QCOMPARE(root->contextProperty("videoWidget").value<QObject*>(), controller);
        // Each name is checked on its own so that a missing property is named in the failure
        // message.
        for (const char* name :
             {"exportController", "previewPopup", "ZRFolderDialogController", "AppInfo", "updateNotifier"})
            QVERIFY2(root->contextProperty(name).value<QObject*>(), name);
        QCOMPARE(root->contextProperty("mainWindow").value<QObject*>(), &window);
        // Neither the canvas nor the update engine is reachable from QML.
        const QObject* notifier = root->contextProperty("updateNotifier").value<QObject*>();
        // A notifier that has heard of no offer reports none and has an empty label.
        QCOMPARE(notifier->property("updateAvailable").toBool(), false);
        QCOMPARE(notifier->property("updateLabel").toString(), QString());
    }

    void main_window_is_published_after_the_views_load()
    {
        // Both views get this probe. On load it writes the types of mainWindow and AppInfo into
        // the controller's selected date, so the test can read back what QML could see while the
        // views were loading.
        const QByteArray probe =
            "import QtQuick\nItem { signal panelStateChanged(bool isOpen); Component.onCompleted: "
            "videoWidget.set_selected_date(typeof mainWindow + ' ' + typeof AppInfo) }\n";
        ZR_Player_qmlpresentation::set_view_sources(qml_file("Probe.qml", probe),
                                                    qml_file("Probe2.qml", probe));
        ZR_Player_qmlpresentation window;
        // "undefined object": mainWindow did not exist yet while the views loaded, but AppInfo
        // did.
        QCOMPARE(window.controller()->selected_date(), QString("undefined object"));
    }

    void broken_side_panel_leaves_the_rest_working()
    {
        ZR_Player_qmlpresentation::set_view_sources(
            QUrl("qrc:/qml/Zrplayer/PlayerZrCore/TimelineView.qml"),
            qml_file("Broken.qml", "import QtQuick\nItem { property int x: }\n"));
        // The load error is expected as a warning; QTest fails the test if this message never
        // arrives, and also if it arrives without being declared here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[QML\\] Error loading .*Broken\\.qml"));
        ZR_Player_qmlpresentation window;
        QVERIFY(!window.side_panel()->rootObject());
        QVERIFY(window.timeline_view()->rootObject());
        // The splitter still keeps both panes when one of the views failed to load.
        QCOMPARE(window.splitter()->count(), 2);
    }

    void panel_state_resizes_the_splitter_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("first");
        // Each row gives the first pane's width for a panel state: 350 px when open, 100 px when
        // closed.
        QTest::newRow("open") << true << 350;
        QTest::newRow("closed") << false << 100;
    }
    void panel_state_resizes_the_splitter()
    {
        QFETCH(bool, open);
        QFETCH(int, first);
        ZR_Player_qmlpresentation window;
        window.resize(1600, 900);
        window.show();
        // The window must be exposed so that the splitter has its real 1600 px width before its
        // sizes are read.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Through the side panel's own QML signal.
        QVERIFY(QMetaObject::invokeMethod(window.side_panel()->rootObject(), "panelStateChanged",
                                          Q_ARG(bool, open)));
        const QList<int> sizes = window.splitter()->sizes();
        QCOMPARE(sizes.first(), first);
        // The two panes fill the width left after the handle, e.g. 350 + (1600 - 350 -
        // handleWidth).
        QCOMPARE(sizes.first() + sizes.last(), 1600 - window.splitter()->handleWidth());
        // The handle is disabled, so the user cannot drag it away from these sizes.
        QVERIFY(!window.splitter()->handle(1)->isEnabled());
    }

    void update_offer_shows_the_toast()
    {
        ZR_Player_qmlpresentation window;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QQuickItem* toast = window.side_panel()->rootObject()->findChild<QQuickItem*>("updateToast");
        QVERIFY(toast);
        QVERIFY(!toast->isVisible());
        emit window.updater()->updateAvailable(QVersionNumber(3, 5, 0), QVersionNumber(3, 5, 1), QString(),
                                               QUrl("https://updates.example/p.tar.gz"), "ab");
        // The toast shows asynchronously, so QTRY keeps the event loop running until it does.
        QTRY_VERIFY(toast->isVisible());
        QCOMPARE(window.update_notifier()->updateLabel(), window.updater()->version_label());
        // The long label is set before the screenshot below, so the saved picture shows it.
        window.update_notifier()->set_update("version 3.5.1 stable (2026-10-02 14:30)");

        // Its three pictures are the update resources', all loaded.
        QStringList pictures;
        // findChildren searches recursively; only image items are kept, in child order, and the
        // order of the expected list depends on that.
        for (QQuickItem* image : toast->findChildren<QQuickItem*>())
            if (image->inherits("QQuickImage")) {
                QCOMPARE(image->property("status").toInt(), 1); // Image.Ready
                pictures << image->property("source").toUrl().toString();
            }
        QCOMPARE(pictures, (QStringList{"qrc:/imgs/update/cloud-download.svg", "qrc:/imgs/update/close.svg",
                                        "qrc:/imgs/update/download.svg"}));
        QTRY_COMPARE(toast->opacity(), 1.0); // faded in
        // The screenshot is written under the build directory, in a folder that is created if it
        // is missing.
        QDir().mkpath(zrtest::binary_dir() + "/update-shots");
        window.side_panel()->grabFramebuffer().save(zrtest::binary_dir() + "/update-shots/toast.png");

        // The engine holds no package: a click opens nothing. The cross hides the toast.
        QVERIFY(QMetaObject::invokeMethod(toast, "updateClicked"));
        QVERIFY(window.findChildren<QDialog*>().isEmpty());
        QVERIFY(QMetaObject::invokeMethod(toast, "dismissed"));
        QTRY_VERIFY(!toast->isVisible());
    }

    void frames_reach_the_canvas_through_the_event_loop()
    {
        const int w = 32, h = 16;
        // 32 x 16 pixels at 4 bytes each is 2048 zeroed bytes.
        AVBufferRef* buf = av_buffer_allocz(w * h * 4);
        QVERIFY(buf);
        // The test keeps a reference of its own, so that it can read the reference count after
        // everyone else has let go.
        AVBufferRef* mine = av_buffer_ref(buf);
        {
            ZR_Player_qmlpresentation window;
            ZRStreamReadAndControl* engine = window.controller()->reader();
            Canvas* canvas = window.canvas();
            {
                DisplayPicture picture = DisplayPicture::of_buffer(buf->data, w * 4, w, h, buf);
                // After this only mine and the picture keep the data alive, so the counts read
                // from mine below show who else still holds it.
                av_buffer_unref(&buf);
                picture.timestamp = QStringLiteral("2024-01-01 10:00:00.000");
                emit engine->set_display_frame(picture);
            }
            // Queued: nothing reached the canvas during the emission.
            QCOMPARE(canvas->get_frame_timestamp(), QString());
            // QTRY runs the event loop, and that delivers the queued frame.
            QTRY_COMPARE(canvas->get_frame_timestamp(), QString("2024-01-01 10:00:00.000"));
            // The engine's picture is gone once delivered; the canvas keeps a reference of
            // its own to the picture it shows.
            QCOMPARE(av_buffer_get_ref_count(mine), 2);
        }
        QCOMPARE(av_buffer_get_ref_count(mine), 1); // gone with the canvas
        // Drops the last reference, which frees the data.
        av_buffer_unref(&mine);
    }

    void closing_with_frames_queued_is_clean()
    {
        // The window is made on the heap so that it can be deleted while the frame event is still
        // queued.
        auto* window = new ZR_Player_qmlpresentation;
        ZRStreamReadAndControl* engine = window->controller()->reader();
        AVBufferRef* buf = av_buffer_allocz(64 * 4);
        AVBufferRef* mine = av_buffer_ref(buf);
        {
            // The linesize is 64 bytes, which is 16 pixels x 4 bytes, and 4 rows of that match the
            // 256 bytes allocated.
            const DisplayPicture picture = DisplayPicture::of_buffer(buf->data, 64, 16, 4, buf);
            av_buffer_unref(&buf);
            emit engine->set_display_frame(picture);
        }
        // The window is deleted before the event loop has run, so the frame is never delivered.
        delete window;
        // Runs the event loop briefly, so that any event still pending is handled or discarded
        // before the count is read.
        QTest::qWait(20);
        // The undelivered picture went with its event: only our reference is left.
        QCOMPARE(av_buffer_get_ref_count(mine), 1);
        av_buffer_unref(&mine);
    }
};

// QTEST_MAIN provides main(); the moc include is needed because a Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
