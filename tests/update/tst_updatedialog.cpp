// The update dialog, its controller and the update notice, offscreen, driven by a
// real engine against the loopback update server. Screenshots of the dialog's
// states go to <build>/update-shots/ for a look.

#include "downloadbinary.h"
#include "logcapture.h"
#include "recordingdesktop.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "updatedialog.h"
#include "updatedialogcontroller.h"
#include "updatenotifier.h"
#include "updateserver.h"

#include <QDesktopServices>
#include <QDir>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Upper bound for every wait that depends on the loopback server, whether for an offer, changelog
// notes or a finished download.
constexpr int kWaitMs = 30000;

// Receives the addresses that the desktop is asked to open from QML.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    // URLs in the order the desktop handler received them, so a test can compare the whole
    // sequence with one QCOMPARE.
    QList<QUrl> opened;
public slots:
    // Registered by name through QDesktopServices::setUrlHandler, so it must stay a slot taking a
    // const QUrl reference. Otherwise the registration finds no method.
    void open(const QUrl& url) { opened << url; }
};
} // namespace

// The server is started and configured once in initTestCase and shared by every test. Each test
// builds its own updater and dialog, so no dialog state carries over from one test to the next.
class TestUpdateDialog : public QObject
{
    Q_OBJECT

    zrtest::UpdateServer server;
    // Isolated home directory; cancelReturnsToTheOffer checks under its Downloads folder that
    // nothing was left behind.
    QString home;

    // Builds an updater that reports 3.5.0 and waits for its offer. Each test passes an
    // application name whose offer leads to a different outcome, as the outcome rows show. A
    // timeout only logs a warning and still returns the updater, so the failure shows up in the
    // caller's checks.
    std::unique_ptr<DownloadBinary> offer_from(const QString& app, bool major = true)
    {
        // No parent; the returned unique_ptr owns the updater and outlives the dialog built on it
        // within each test.
        auto updater = std::make_unique<DownloadBinary>(QStringLiteral("3.5.0"), app, nullptr);
        updater->set_allow_major_upgrade(major);
        // The spy exists before check_for_updates is called, so an updateAvailable emitted during
        // the call is not missed.
        QSignalSpy available(updater.get(), &DownloadBinary::updateAvailable);
        updater->check_for_updates();
        if (!available.wait(kWaitMs))
            qWarning() << "no offer from" << app;
        return updater;
    }

    // Looks the item up by objectName anywhere under the QML root. Callers dereference the result
    // directly, so a renamed objectName in the QML crashes the test instead of failing it.
    static QQuickItem* item(UpdateDialog& dialog, const char* name)
    {
        return dialog.view()->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }

    // QVERIFY2 inside this helper returns only from the helper; the calling test records the
    // failure but keeps running. The click lands on the item's centre in scene coordinates, e.g. a
    // 120×40 button at (10, 200) is clicked at (70, 220).
    static void click(UpdateDialog& dialog, const char* name)
    {
        QQuickItem* target = item(dialog, name);
        QVERIFY2(target && target->isVisible(), name);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(dialog.view(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Pending events are processed first so the grabbed framebuffer shows the latest state rather
    // than the previous frame.
    static void shoot(UpdateDialog& dialog, const QString& name)
    {
        const QString folder = zrtest::binary_dir() + QStringLiteral("/update-shots");
        QDir().mkpath(folder);
        QCoreApplication::processEvents();
        dialog.view()->grabFramebuffer().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private slots:
    // The home directory is isolated before the server starts and before any updater exists, so
    // downloads and settings never touch the real user profile.
    void initTestCase()
    {
        home = zrtest::isolate_home();
        QDir(home).mkpath(QStringLiteral("Downloads"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        server.configure_program();
    }

    void acceptedMajorUpgradeEndsInQuit()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        auto updater = offer_from(QStringLiteral("ZRPLAYER"));
        QSignalSpy notes(updater.get(), &DownloadBinary::changelogReady);
        UpdateDialog dialog(updater.get());
        dialog.show();
        UpdateDialogController* controller = dialog.controller();
        QCOMPARE(dialog.objectName(), QStringLiteral("updateDialog"));
        // The window is the card's size, whatever the screen: nothing of it is cut.
        const QQuickItem* card = dialog.view()->rootObject();
        // The check retries because the window may take the card's implicit size only after the
        // QML has laid out.
        QTRY_COMPARE(dialog.size(), QSize(int(card->implicitWidth()), int(card->implicitHeight())));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QCOMPARE(controller->currentVersion(), QStringLiteral("3.5.0"));
        QCOMPARE(controller->remoteVersion(), QStringLiteral("3.5.1"));
        QCOMPARE(controller->remoteChannel(), QStringLiteral("STABLE"));
        QCOMPARE(controller->majorVersion(), QStringLiteral("4.0.0"));
        QVERIFY(controller->hasMajorOption());
        QCOMPARE(controller->state(), QStringLiteral("available"));
        QVERIFY(item(dialog, "doubleOffer")->isVisible());
        QVERIFY(!item(dialog, "singleOffer")->isVisible());
        QCOMPARE(item(dialog, "acceptButton")->property("text").toString(),
                 QStringLiteral("Installer la sélection"));
        // The first card's notes arrive without a click, only because the dialog was shown.
        QTRY_VERIFY_WITH_TIMEOUT(
            controller->changelogContent().startsWith(QStringLiteral("# ZRPlayer 3.5.1")), kWaitMs);
        shoot(dialog, QStringLiteral("available-two-offers"));

        // Picking the second card asks for its notes; accepting installs that card.
        click(dialog, "majorCard");
        QTRY_VERIFY_WITH_TIMEOUT(
            controller->changelogContent().startsWith(QStringLiteral("# ZRPlayer 4.0.0")), kWaitMs);
        // Both spies are attached before the click, since the download starts synchronously inside
        // it (started has one entry right after).
        QSignalSpy quit(controller, &UpdateDialogController::quitRequested);
        QSignalSpy started(updater.get(), &DownloadBinary::downloadStarted);
        click(dialog, "acceptButton");
        QCOMPARE(started.size(), 1);
        QCOMPARE(controller->state(), QStringLiteral("downloading"));
        // Before any progress arrives, the total is already preset to the size of the chosen major
        // asset.
        QCOMPARE(controller->downloadTotal(), controller->majorAssetSize());
        QVERIFY(started.first().first().toUrl().toString().endsWith(
            QStringLiteral("ZRPlayer-4.0.0-linux-x86_64.tar.gz")));
        // Passing true would pick the major offer again; the start count staying at 1 shows the
        // call is ignored while downloading.
        controller->acceptUpdate(true); // a second acceptance while downloading does nothing
        QCOMPARE(started.size(), 1);
        QTest::keyClick(&dialog, Qt::Key_Escape); // cannot close while downloading
        QVERIFY(dialog.isVisible());

        // A successful download hands the file to the desktop exactly once; Escape is still
        // refused in this state.
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QStringLiteral("success"), kWaitMs);
        QCOMPARE(desktop.opened.size(), 1);
        QVERIFY(item(dialog, "quitButton")->isVisible());
        shoot(dialog, QStringLiteral("success"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        // The quit comes by itself about 1.5 s after the hand-over.
        QVERIFY(quit.isEmpty());
        // The quit signal must not come at once, yet it must arrive within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(quit.size(), 1, 5000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(notes.size(), 2); // the first card's notes once, then the second's
        QFile::remove(desktop.opened.first().toLocalFile());
    }

    // Each row names the offer, the prompt's answer, whether the desktop opens files, and the
    // final state and error text expected.
    void outcomes_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("saveAnswer");
        QTest::addColumn<bool>("desktopAccepts");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::newRow("digest mismatch") << "WRONGDIGEST"
                                         << "proposed" << true << "failed"
                                         << "Échec de la vérification d'intégrité (SHA-256).";
        QTest::newRow("no digest published") << "NODIGEST"
                                             << "proposed" << true << "failed"
                                             << "Aucun fichier d'installation valide.";
        // An empty answer makes accept_proposed false, so the save prompt is declined. The dialog
        // goes back to the offer with no error.
        QTest::newRow("save dialog cancelled") << "ZRPLAYER"
                                               << "" << true << "available"
                                               << "";
    }

    void outcomes()
    {
        QFETCH(QString, app);
        QFETCH(QString, saveAnswer);
        QFETCH(bool, desktopAccepts);
        QFETCH(QString, state);
        QFETCH(QString, error);
        ScriptedPrompt prompt;
        prompt.accept_proposed = saveAnswer == QLatin1String("proposed");
        RecordingDesktop desktop;
        desktop.accepts = desktopAccepts;
        auto updater = offer_from(app, false);
        UpdateDialog dialog(updater.get());
        dialog.show();
        QVERIFY(item(dialog, "singleOffer")->isVisible());
        click(dialog, "acceptButton");
        QTRY_COMPARE_WITH_TIMEOUT(dialog.controller()->state(), state, kWaitMs);
        // After the expected state is reached, a short pause and a second compare show it is final
        // and not a passing step.
        QTest::qWait(200);
        QCOMPARE(dialog.controller()->state(), state);
        QCOMPARE(dialog.controller()->errorMessage(), error);
        // None of these outcomes may open anything on the desktop, the cancelled save included.
        QVERIFY(desktop.opened.isEmpty());
        if (state == QLatin1String("failed")) {
            QVERIFY(item(dialog, "closeButton")->isVisible());
            if (app == QLatin1String("WRONGDIGEST"))
                shoot(dialog, QStringLiteral("failed"));
        }
        // Available and failed both close on Escape.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The dialog is never shown. acceptUpdate with its default argument still downloads, and a
    // desktop that refuses to open the file turns the result into failed. The refused URL is still
    // recorded and used to delete the downloaded file.
    void desktopRefusalFails()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        desktop.accepts = false;
        auto updater = offer_from(QStringLiteral("ZRPLAYER"), false);
        UpdateDialog dialog(updater.get());
        dialog.controller()->acceptUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.controller()->state(), QStringLiteral("failed"), kWaitMs);
        QCOMPARE(dialog.controller()->errorMessage(),
                 QStringLiteral("Impossible d’ouvrir le fichier téléchargé."));
        QFile::remove(desktop.opened.first().toLocalFile());
    }

    void cancelReturnsToTheOffer()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        // This offer downloads slowly enough that the test can observe the downloading state and
        // cancel it partway.
        auto updater = offer_from(QStringLiteral("SLOW"), false);
        UpdateDialog dialog(updater.get());
        dialog.show();
        UpdateDialogController* controller = dialog.controller();
        controller->acceptUpdate(true); // no major offer: the normal one
        QCOMPARE(controller->state(), QStringLiteral("downloading"));
        QCOMPARE(controller->downloadTotal(), controller->assetSize());
        QTRY_VERIFY_WITH_TIMEOUT(controller->downloadReceived() > 0, kWaitMs);
        QCOMPARE(controller->downloadTotal(), controller->assetSize());
        // Waits just over a second so the view's speed estimate has ticked once before the
        // screenshot and text checks.
        QTest::qWait(1100); // one tick of the view's speed estimate
        shoot(dialog, QStringLiteral("downloading"));
        // The figures end with the expected total of 8.0 Mo, which shows the view formats the
        // total with humanizeBytes.
        QVERIFY(item(dialog, "progressPercent")->property("text").toString().contains(QStringLiteral(" %")));
        QVERIFY(item(dialog, "progressFigures")
                    ->property("text")
                    .toString()
                    .endsWith(QStringLiteral(" / 8.0 Mo")));

        click(dialog, "cancelButton");
        QCOMPARE(controller->state(), QStringLiteral("available"));
        QCOMPARE(controller->errorMessage(), QString());
        // A failure reported after the cancel is no news.
        emit updater->downloadFailed(QStringLiteral("late"));
        QCOMPARE(controller->state(), QStringLiteral("available"));
        // Cancelling must leave no partial file in the isolated Downloads folder.
        QVERIFY(!QFile::exists(home + QStringLiteral("/Downloads/Slow-3.5.1.tar.gz")));
    }

    void progressWithoutTotal()
    {
        auto updater = offer_from(QStringLiteral("ZRPLAYER"), false);
        UpdateDialog dialog(updater.get());
        UpdateDialogController* controller = dialog.controller();
        QSignalSpy changed(controller, &UpdateDialogController::downloadProgressChanged);
        // A total of 0 counts as unknown: the controller keeps the asset size as total, while a
        // later non-zero total (5000) replaces it.
        emit updater->downloadProgress(1000, 0);
        QCOMPARE(controller->downloadReceived(), 1000);
        QCOMPARE(controller->downloadTotal(), controller->assetSize());
        emit updater->downloadProgress(2000, 5000);
        QCOMPARE(controller->downloadTotal(), 5000);
        QCOMPARE(changed.size(), 2);
        // An error message that changes in state failed is not announced again.
        QSignalSpy state(controller, &UpdateDialogController::stateChanged);
        // The first failure moves the state to failed and emits stateChanged once; the second only
        // replaces the message.
        emit updater->installerLaunchFailed(QStringLiteral("one"));
        emit updater->installerLaunchFailed(QStringLiteral("two"));
        QCOMPARE(state.size(), 1);
        QCOMPARE(controller->errorMessage(), QStringLiteral("two"));
    }

    void notesRequestedOnce()
    {
        auto updater = offer_from(QStringLiteral("ZRPLAYER"), false);
        QSignalSpy notes(updater.get(), &DownloadBinary::changelogReady);
        UpdateDialog dialog(updater.get());
        // The dialog is created and one fetch is asked for, yet the notes must arrive exactly
        // once; the 300 ms pause catches a late duplicate.
        dialog.controller()->startChangelogFetch();
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, kWaitMs);
        QTest::qWait(300);
        QCOMPARE(notes.size(), 1);
    }

    // The rows follow 1024-based units: 1536 / 1024 = 1.5 Ko and 1048576 = 1024² gives 1.0 Mo.
    // Gigabytes keep two decimals, and zero is written as a dash.
    void sizesAsTheViewWritesThem_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0.0 << "—";
        QTest::newRow("bytes") << 1023.0 << "1023 o";
        QTest::newRow("kilobytes") << 1536.0 << "1.5 Ko";
        QTest::newRow("one megabyte") << 1048576.0 << "1.0 Mo";
        QTest::newRow("one gigabyte") << 1073741824.0 << "1.00 Go";
    }

    void sizesAsTheViewWritesThem()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        // No updater is needed, because only the QML function on the root item is exercised.
        UpdateDialog dialog(nullptr);
        QVariant written;
        // QML functions are invoked with QVariant arguments and a QVariant return value, so the
        // byte count goes in as a double wrapped in a QVariant.
        QVERIFY(QMetaObject::invokeMethod(dialog.view()->rootObject(), "humanizeBytes",
                                          Q_RETURN_ARG(QVariant, written), Q_ARG(QVariant, bytes)));
        QCOMPARE(written.toString(), text);
    }

    void onlyWebLinksLeaveTheNotes()
    {
        LinkRecorder recorder;
        // Handlers are installed for all four schemes so that any link the notes let through is
        // recorded rather than opened for real. Only http and https may reach the recorder, and
        // the uppercase HTTPS shows the scheme check ignores case.
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
        zrtest::LogCapture log;
        UpdateDialog dialog(nullptr);
        QQuickItem* notes = item(dialog, "notesText");
        for (const char* link : {"HTTPS://example.org/notes", "http://example.org/a", "file:///etc/hostname",
                                 "ftp://example.org/x"})
            QVERIFY(QMetaObject::invokeMethod(notes, "linkActivated", Q_ARG(QString, QLatin1String(link))));
        // Handlers are removed before the checks, because a failing QCOMPARE returns early and
        // would leave them installed for later tests.
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QCOMPARE(recorder.opened,
                 (QList<QUrl>{QUrl("HTTPS://example.org/notes"), QUrl("http://example.org/a")}));
        QVERIFY(log.contains(
            QStringLiteral("Lien changelog ignoré (schéma non autorisé): file:///etc/hostname")));
    }

    void noticeOpensOneDialog()
    {
        QWidget window;
        auto updater = offer_from(QStringLiteral("ZRPLAYER"), false);
        UpdateNotifier notice(updater.get(), &window);
        QSignalSpy changed(&notice, &UpdateNotifier::updateAvailableChanged);
        QVERIFY(!notice.updateAvailable());
        // Each distinct label emits updateAvailableChanged, so two different labels give two
        // signals.
        notice.set_update(QStringLiteral("first"));
        notice.set_update(updater->version_label());
        QCOMPARE(changed.size(), 2);
        QVERIFY(notice.updateAvailable());
        QCOMPARE(notice.updateLabel(), QStringLiteral("version 3.5.1 stable"));

        // The second call opens no second dialog; the window holds exactly one as its child.
        notice.openUpdateDialog();
        notice.openUpdateDialog();
        QList<UpdateDialog*> dialogs = window.findChildren<UpdateDialog*>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(dialogs.first()->isVisible());
        QPointer<UpdateDialog> first = dialogs.first();
        // Declining closes the dialog, and it deletes itself; the QPointer turns null once the
        // deferred delete has run.
        first->controller()->decline();
        QTRY_VERIFY(!first); // deleted on close
        QVERIFY(!notice.dialog_open());
        notice.openUpdateDialog();
        QCOMPARE(window.findChildren<UpdateDialog*>().size(), 1);
        window.findChildren<UpdateDialog*>().first()->reject();

        // No offer any more: a click does nothing.
        updater->set_app_name_override(QStringLiteral("WINONLY"));
        QSignalSpy none(updater.get(), &DownloadBinary::noUpdateAvailable);
        updater->check_for_updates();
        QVERIFY(none.wait(kWaitMs));
        QTRY_VERIFY(window.findChildren<UpdateDialog*>().isEmpty());
        notice.openUpdateDialog();
        QVERIFY(window.findChildren<UpdateDialog*>().isEmpty());
        QVERIFY(notice.updateAvailable());
    }
};

// QTEST_MAIN creates the application the widgets need. The moc include is required because both
// Q_OBJECT classes live in this .cpp.
QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
