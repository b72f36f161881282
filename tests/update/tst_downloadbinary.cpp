// The update engine against a real server: nginx over TLS through a throw-away CA
// (HTML listings) and Python's http.server (object-store listings), both on
// loopback, serving a generated update tree.

#include "downloadbinary.h"
#include "logcapture.h"
#include "recordingdesktop.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "updateserver.h"

#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Upper bound for every asynchronous wait in this file. The QTRY macros poll until the condition
// holds, so a passing test rarely waits this long.
constexpr int kWaitMs = 30000;
const QString kLinuxPackage = QStringLiteral("ZRPlayer-3.5.1-linux-x86_64.tar.gz");

// sha256sum prints the digest first, then the file name. left(64) keeps only the 64 hex digits.
QString sha256_of(const QString& path)
{
    const auto result = zrtest::run(QStringLiteral("sha256sum"), {path});
    return QString::fromLatin1(result.out.left(64));
}

// Names in a folder, hidden ones too: a save file's temporary must not stay.
QStringList folder_entries(const QString& folder)
{
    // The order is QDir's default, so lists taken before and after an operation compare directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

// The two servers are started once. init recreates Downloads, which one test removes, and
// reapplies the program configuration, which several tests change.
class TestDownloadBinary : public QObject
{
    Q_OBJECT

    zrtest::UpdateServer server;
    // Throw-away home whose Downloads folder receives the saved packages.
    QString home;

    std::unique_ptr<DownloadBinary> engine(const QString& app = QStringLiteral("ZRPLAYER"),
                                           const QString& version = QStringLiteral("3.5.0"))
    {
        auto updater = std::make_unique<DownloadBinary>(version, app, nullptr);
        // Lets the check also look at the next major track. findsOfferAndMajorUpgrade relies on
        // this; majorUpgradeOff turns it off again.
        updater->set_allow_major_upgrade(true);
        // Sets the engine not to quit once a package has been handed to the desktop.
        updater->set_quit_after_install(false);
        return updater;
    }

    // Runs one check to its end; the outcome signal comes exactly once.
    QString check(DownloadBinary& updater)
    {
        // The spies are attached before the check starts, so an outcome emitted during the call
        // itself is caught too.
        QSignalSpy available(&updater, &DownloadBinary::updateAvailable);
        QSignalSpy none(&updater, &DownloadBinary::noUpdateAvailable);
        QSignalSpy failed(&updater, &DownloadBinary::updateCheckFailed);
        updater.check_for_updates();
        // The QTRY macros end in a bare return on failure, which only compiles in a void function,
        // so they run inside a lambda. On timeout the failure is recorded, no outcome has arrived,
        // and "several outcomes" is returned below.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(available.size() + none.size() + failed.size() > 0, kWaitMs); }();
        // Leaves time for a second outcome signal to arrive, so the once-only rule below can catch
        // it.
        QTest::qWait(200);
        if (available.size() + none.size() + failed.size() != 1)
            return QStringLiteral("several outcomes");
        if (!failed.isEmpty())
            return QStringLiteral("failed: ") + failed.first().first().toString();
        return available.isEmpty() ? QStringLiteral("none") : QStringLiteral("offer");
    }

    // An address below the nginx server's root.
    QUrl server_url(const QString& path) const
    {
        // The leading slash makes the path absolute. Resolution keeps the base's scheme, host and
        // port and replaces its whole path, so "packages/x" becomes /packages/x on the server.
        return QUrl(server.base()).resolved(QUrl(QLatin1Char('/') + path));
    }

    QString manifest_url(const QString& app, const QString& relative) const
    {
        // Plain concatenation: the base, the application's directory, a slash, then the path
        // relative to that directory.
        return server.base() + server.app_directory(app) + QLatin1Char('/') + relative;
    }

private slots:
    void initTestCase()
    {
        // The home is isolated before the server starts, so settings and saved packages never
        // touch the real home.
        home = zrtest::isolate_home();
        QVERIFY2(server.start(), qPrintable(server.error()));
        server.configure_program();
    }

    void init()
    {
        // Recreated before every test, since handsOverVerifiedPackage removes it for its second
        // row.
        QDir(home).mkpath(QStringLiteral("Downloads"));
        // Undoes the base address that checkFailures and the object-store row set for the test
        // before.
        server.configure_program();
    }

    void findsOfferAndMajorUpgrade_data()
    {
        // The same update tree is read through two listing formats.
        QTest::addColumn<bool>("objectStore");
        QTest::newRow("nginx HTML listing") << false;
        QTest::newRow("object-store XML listing") << true;
    }

    void findsOfferAndMajorUpgrade()
    {
        QFETCH(bool, objectStore);
        // The program is pointed at the Python object-store server. The expected addresses below
        // are built from the same base.
        if (objectStore)
            server.configure_program(server.objectstore());
        const QString base = objectStore ? server.objectstore() : server.base();
        const QString directory = base + server.app_directory(QStringLiteral("ZRPLAYER")) + QLatin1Char('/');
        zrtest::LogCapture log;
        auto updater = engine();
        QSignalSpy started(updater.get(), &DownloadBinary::updateCheckStarted);
        QSignalSpy available(updater.get(), &DownloadBinary::updateAvailable);
        QCOMPARE(check(*updater), QStringLiteral("offer"));

        QStringList asked;
        // One updateCheckStarted for each fetch: the application's directory, then the own track's
        // STABLE index, then the next major's.
        for (const QList<QVariant>& args : started)
            asked << args.first().toUrl().toString();
        QCOMPARE(asked, (QStringList{directory, directory + "3.5/STABLE/index.json",
                                     directory + "4.0/STABLE/index.json"}));
        // The marker probe for 3.5/upgrade.json only appears in the log. It raises no
        // updateCheckStarted, so it is absent from the list above.
        QVERIFY(log.contains(QStringLiteral("[INFO] Auto Update :: sonde marqueur :: GET ") + directory +
                             QStringLiteral("3.5/upgrade.json")));
        QVERIFY(log.contains(QStringLiteral("[INFO] Auto Update :: montée majeure autorisée :: 3.5 -> 4.0")));

        // The own track's release wins; the generic Linux package fits Debian.
        const QList<QVariant> offer = available.first();
        // The offer carries the running version, the offered version, an empty third value, the
        // package address and its published digest.
        QCOMPARE(offer.at(0).value<QVersionNumber>(), QVersionNumber(3, 5, 0));
        QCOMPARE(offer.at(1).value<QVersionNumber>(), QVersionNumber(3, 5, 1));
        QCOMPARE(offer.at(2).toString(), QString());
        QCOMPARE(offer.at(3).toUrl().fileName(), kLinuxPackage);
        QCOMPARE(offer.at(4).toString(), server.package_sha256(kLinuxPackage));
        QVERIFY(updater->has_update());
        QCOMPARE(updater->version_label(), QStringLiteral("version 3.5.1 stable"));
        QCOMPARE(updater->remote_channel(), QStringLiteral("STABLE"));
        QCOMPARE(updater->asset_name(), kLinuxPackage);
        QCOMPARE(updater->asset_size(), server.package_size(kLinuxPackage));
        QCOMPARE(updater->asset_arch(), QStringLiteral("linux/64"));
        QVERIFY(updater->has_major_option());
        QCOMPARE(updater->major_version(), QStringLiteral("4.0.0"));
        QCOMPARE(updater->major_channel(), QStringLiteral("STABLE"));
        // 2 * 1024 * 1024 = 2097152 bytes, taken from the major release's manifest rather than
        // from the own track's package.
        QCOMPARE(updater->major_asset_size(), qint64(2 * 1024 * 1024));
        QCOMPARE(updater->major_asset_name(), QStringLiteral("ZRPlayer-4.0.0-linux-x86_64.tar.gz"));
    }

    // Without the major upgrade, only the directory and the own STABLE index are fetched. The
    // marker is not probed at all.
    void majorUpgradeOff()
    {
        zrtest::LogCapture log;
        auto updater = engine();
        updater->set_allow_major_upgrade(false);
        QSignalSpy started(updater.get(), &DownloadBinary::updateCheckStarted);
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        QCOMPARE(started.size(), 2);
        QVERIFY(!log.contains(QStringLiteral("upgrade.json")));
        QVERIFY(!updater->has_major_option());
        QCOMPARE(updater->major_version(), QString());
    }

    void channels_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("runningLabel");
        QTest::newRow("release: stable only, nothing newer") << "3.5.0" << QStringList{"STABLE"} << ""
                                                             << "3.5.0";
        // A testing build is replaced by the stable release of its own version, even though the
        // version number is equal.
        QTest::newRow("stable replaces a testing build of its version")
            << "3.5.0-testing.20260901" << QStringList{"STABLE"} << "version 3.5.0 stable"
            << "3.5.0 (TESTING, 2026-09-01 00:00)";
        // A stable release newer than the running testing build ends the search before TESTING is
        // read.
        QTest::newRow("newer stable: testing not read")
            << "3.4.0-testing.20260901" << QStringList{"STABLE"} << "version 3.5.0 stable"
            << "3.4.0 (TESTING, 2026-09-01 00:00)";
        // The stable release is older than the running 3.5.1 testing build, so TESTING is read and
        // its newer build is offered.
        QTest::newRow("stable older: testing read")
            << "3.5.1-testing.20260901" << QStringList{"STABLE", "TESTING"}
            << "version 3.5.1 testing (2026-10-01 12:00)"
            << "3.5.1 (TESTING, 2026-09-01 00:00)";
        // The dev build reads STABLE, then TESTING. TESTING already has something newer, so DEV is
        // never read.
        QTest::newRow("dev build: first newer channel wins")
            << "3.5.1-dev.20260901" << QStringList{"STABLE", "TESTING"}
            << "version 3.5.1 testing (2026-10-01 12:00)"
            << "3.5.1 (DEV, 2026-09-01 00:00)";
        // Neither STABLE nor TESTING has anything newer than 3.6.0, so DEV is read last and its
        // build is offered.
        QTest::newRow("dev build: dev read last")
            << "3.6.0-dev.20261101" << QStringList{"STABLE", "TESTING", "DEV"}
            << "version 3.6.0 dev (2026-10-02 12:00)"
            << "3.6.0 (DEV, 2026-11-01 00:00)";
    }

    void channels()
    {
        QFETCH(QString, running);
        QFETCH(QStringList, read);
        QFETCH(QString, label);
        QFETCH(QString, runningLabel);
        // CHANNELS publishes all three channels, so only the running version decides what is read.
        auto updater = engine(QStringLiteral("CHANNELS"), running);
        QSignalSpy started(updater.get(), &DownloadBinary::updateCheckStarted);
        QCOMPARE(check(*updater), label.isEmpty() ? QStringLiteral("none") : QStringLiteral("offer"));
        QStringList channels;
        // Entry 0 is the directory listing. For ".../3.5/TESTING/index.json", section(-2, -2)
        // takes the second-to-last path segment, "TESTING".
        for (int i = 1; i < started.size(); ++i)
            channels << started.at(i).first().toUrl().path().section(QLatin1Char('/'), -2, -2);
        QCOMPARE(channels, read);
        QCOMPARE(updater->version_label(), label);
        QCOMPARE(updater->has_update(), !label.isEmpty());
        // The running label shows the stage in capitals and the build stamp as a date and time. A
        // plain release shows only its version.
        QCOMPARE(updater->current_version_label(), runningLabel);
    }

    void anotherPlatformsReleaseIsNoUpdate()
    {
        // Windows has 3.7.0, Linux only the running 3.5.0: nothing for this build.
        auto updater = engine(QStringLiteral("WINONLY"));
        QCOMPARE(check(*updater), QStringLiteral("none"));
        QVERIFY(!updater->has_update());
        // The Windows release was not recorded as the remote version either.
        QCOMPARE(updater->remote_version(), QString());
    }

    void laterCheckClearsAnOffer_data()
    {
        QTest::addColumn<QString>("laterApp");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("nothing newer") << "CHANNELS"
                                       << "none";
        QTest::newRow("failed") << "MISSING"
                                << "failed";
    }

    void laterCheckClearsAnOffer()
    {
        QFETCH(QString, laterApp);
        QFETCH(QString, outcome);
        auto updater = engine();
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        // Switches the application the next check asks about, without building a new engine.
        updater->set_app_name_override(laterApp);
        QVERIFY(check(*updater).startsWith(outcome));
        QVERIFY(!updater->has_update());
        QCOMPARE(updater->version_label(), QString());
        QCOMPARE(updater->asset_name(), QString());
        // With the offer cleared there is nothing to install, so the call returns false.
        QVERIFY(!updater->installLastAssetDetached(false));
    }

    void checkFailures_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("error");
        QTest::newRow("listing missing") << "MISSING"
                                         << "" << true << "Not Found";
        QTest::newRow("empty manifest") << "EMPTY"
                                        << "" << true << "JSON vide ou invalide (aucun asset).";
        // A package whose address is neither http nor https leaves no compatible binary for this
        // platform.
        QTest::newRow("package neither http nor https")
            << "BADSCHEME"
            << "" << true << "Aucun binaire compatible pour cette plateforme.";
        QTest::newRow("untrusted certificate") << "ZRPLAYER"
                                               << "" << false << "Erreur SSL: ";
        // The only row that sets its own base address. The network layer cannot fetch that scheme,
        // so any failure message passes.
        QTest::newRow("scheme the network layer refuses") << "ZRPLAYER"
                                                          << "bogus://127.0.0.1/zrapps/" << true << "";
    }

    void checkFailures()
    {
        QFETCH(QString, app);
        QFETCH(QString, baseUrl);
        QFETCH(bool, trustCa);
        QFETCH(QString, error);
        // Called with every row's base, the empty ones included.
        server.configure_program(baseUrl);
        // Without the extra CA file, the throw-away CA's certificate is refused during the
        // handshake.
        if (!trustCa)
            QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
                .remove(QStringLiteral("network/extraCaFile"));
        auto updater = engine(app);
        const QString outcome = check(*updater);
        QVERIFY2(outcome.startsWith(QStringLiteral("failed: ")) && outcome.contains(error),
                 qPrintable(outcome));
        QVERIFY(!updater->has_update());
    }

    void manifestReadDirectly()
    {
        zrtest::LogCapture log;
        auto updater = engine();
        QSignalSpy available(updater.get(), &DownloadBinary::updateAvailable);
        // Reads one manifest directly: no directory listing, no marker probe, and so no major
        // option.
        updater->check_manifest(
            QUrl(manifest_url(QStringLiteral("ZRPLAYER"), QStringLiteral("3.5/STABLE/index.json"))));
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, kWaitMs);
        QVERIFY(!log.contains(QStringLiteral("sonde marqueur")));
        QVERIFY(!updater->has_major_option());

        QSignalSpy failed(updater.get(), &DownloadBinary::updateCheckFailed);
        // A track the tree does not hold ends in a failure.
        updater->check_manifest(
            QUrl(manifest_url(QStringLiteral("ZRPLAYER"), QStringLiteral("9.9/STABLE/index.json"))));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
    }

    void releaseNotes()
    {
        zrtest::LogCapture log;
        auto updater = engine();
        QSignalSpy notes(updater.get(), &DownloadBinary::changelogReady);
        // Before any offer, the notes are answered at once with empty text, which is why the count
        // is compared without waiting.
        updater->fetch_changelog(false);
        QCOMPARE(notes.size(), 1); // no offer yet: answered at once, empty
        QCOMPARE(notes.first().first().toString(), QString());

        QCOMPARE(check(*updater), QStringLiteral("offer"));
        updater->fetch_changelog(false);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 2, kWaitMs);
        QVERIFY(notes.last().first().toString().startsWith(QStringLiteral("# ZRPlayer 3.5.1\n")));
        // true asks for the notes of the major option rather than of the offered release.
        updater->fetch_changelog(true);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 3, kWaitMs);
        QVERIFY(notes.last().first().toString().startsWith(QStringLiteral("# ZRPlayer 4.0.0\n")));

        // Notes published at a local file's address are not read.
        auto local = engine(QStringLiteral("BADNOTES"));
        QSignalSpy local_notes(local.get(), &DownloadBinary::changelogReady);
        QCOMPARE(check(*local), QStringLiteral("offer"));
        // The refused address is answered at once with empty text, like the no-offer case, and a
        // warning is logged.
        local->fetch_changelog(false);
        QCOMPARE(local_notes.size(), 1);
        QCOMPARE(local_notes.first().first().toString(), QString());
        QVERIFY(log.contains(QStringLiteral("[WARN] Auto Update :: changelog fetch :: adresse refusée")));
    }

    void handsOverVerifiedPackage_data()
    {
        QTest::addColumn<bool>("downloadsFolder");
        // Whether Downloads exists decides the folder the save dialog proposes.
        QTest::newRow("into Downloads") << true;
        QTest::newRow("no Downloads folder: home") << false;
    }

    void handsOverVerifiedPackage()
    {
        QFETCH(bool, downloadsFolder);
        const QString folder = downloadsFolder ? home + QStringLiteral("/Downloads") : home;
        if (!downloadsFolder)
            QDir(home + QStringLiteral("/Downloads")).removeRecursively();
        const QString target = folder + QLatin1Char('/') + kLinuxPackage;
        // A leftover package from an earlier run would hide the file this test adds.
        QFile::remove(target);
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        auto updater = engine();
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        QSignalSpy started(updater.get(), &DownloadBinary::downloadStarted);
        QSignalSpy progress(updater.get(), &DownloadBinary::downloadProgress);
        QSignalSpy finished(updater.get(), &DownloadBinary::downloadFinished);
        QSignalSpy launched(updater.get(), &DownloadBinary::installerLaunched);
        const QStringList before = folder_entries(folder);

        // True means the download started. Saving, verifying and launching happen later, which is
        // why launched is waited for.
        QVERIFY(updater->installLastAssetDetached(false));
        QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, kWaitMs);
        // The save dialog was asked once, with the proposed path after the " @ ".
        QCOMPARE(prompt.asked, QStringList{QStringLiteral("Enregistrer la mise à jour @ ") + target});
        // The filter holds only the last suffix: "…tar.gz" gives "*.gz".
        QCOMPARE(prompt.filters, QStringList{QStringLiteral("Fichier (*.gz)")});
        QCOMPARE(started.first().at(1).toString(), target);
        const qint64 size = server.package_size(kLinuxPackage);
        // The final progress report has received equal to total, and both equal the package size.
        QCOMPARE(progress.last().at(0).toLongLong(), size);
        QCOMPARE(progress.last().at(1).toLongLong(), size);
        QCOMPARE(finished.first().first().toString(), target);
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(target)});
        QCOMPARE(sha256_of(target), server.package_sha256(kLinuxPackage));
        // Only the package was added: no temporary file stays beside it.
        QStringList added = folder_entries(folder);
        // removeOne drops each name that existed before, so only the names added by the download
        // remain.
        for (const QString& name : before)
            added.removeOne(name);
        QCOMPARE(added, QStringList{kLinuxPackage});
        QFile::remove(target);
    }

    void wrongDigestLeavesTheTargetAlone()
    {
        const QString folder = home + QStringLiteral("/Downloads");
        const QString target = folder + QStringLiteral("/WrongDigest-3.5.1.tar.gz");
        // A file already at the target, with known content, shows whether a failed download
        // overwrites it.
        QFile previous(target);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("the package kept from before");
        previous.close();
        ScriptedPrompt prompt;
        // The save dialog answers with the existing file's path.
        prompt.save_answer = target;
        RecordingDesktop desktop;
        auto updater = engine(QStringLiteral("WRONGDIGEST"));
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        QSignalSpy mismatch(updater.get(), &DownloadBinary::verificationFailed);
        QSignalSpy finished(updater.get(), &DownloadBinary::downloadFinished);
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        const QStringList before = folder_entries(folder);

        QVERIFY(updater->installLastAssetDetached(false));
        QTRY_COMPARE_WITH_TIMEOUT(mismatch.size(), 1, kWaitMs);
        // The first argument is the digest the manifest publishes, the second is the digest of the
        // bytes received.
        QCOMPARE(mismatch.first().at(0).toString(), QString(64, QLatin1Char('0')));
        QCOMPARE(mismatch.first().at(1).toString(),
                 server.package_sha256(QStringLiteral("WrongDigest-3.5.1.tar.gz")));
        // Leaves time for any later signal. A mismatch must raise neither downloadFinished nor
        // downloadFailed.
        QTest::qWait(200);
        QVERIFY(finished.isEmpty());
        QVERIFY(failed.isEmpty());
        QVERIFY(desktop.opened.isEmpty());
        QVERIFY(previous.open(QIODevice::ReadOnly));
        // The earlier content is intact, so the downloaded bytes never replaced the target.
        QCOMPARE(previous.readAll(), QByteArray("the package kept from before"));
        // The folder holds the same names as before, so no temporary file is left beside the
        // target.
        QCOMPARE(folder_entries(folder), before);
        QFile::remove(target);
    }

    void packageWithoutDigestIsRefused()
    {
        zrtest::LogCapture log;
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        auto updater = engine(QStringLiteral("NODIGEST"));
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        // An offer whose package has no published digest is refused before any download.
        QVERIFY(!updater->installLastAssetDetached(false));
        QVERIFY(log.contains(QStringLiteral("installLastAssetDetached :: aucune empreinte SHA-256 publiée")));

        // The install routine itself refuses too, before asking anything.
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        QSignalSpy started(updater.get(), &DownloadBinary::downloadStarted);
        // A digest of only spaces counts as none. The failure arrives during the call itself, so
        // the count is checked without waiting.
        updater->download_and_install(server_url(QStringLiteral("packages/NoDigest-3.5.1.tar.gz")), QString(),
                                      QStringLiteral("  "), false, false, true);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Paquet refusé : aucune empreinte SHA-256 publiée."));
        // Refused before downloadStarted and before the save dialog.
        QVERIFY(started.isEmpty());
        QVERIFY(prompt.asked.isEmpty());
        QVERIFY(desktop.opened.isEmpty());
    }

    void onlyHttpAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("local file") << "file:///etc/hostname";
        QTest::newRow("resource") << "qrc:/imgs/update/close.svg";
        QTest::newRow("data") << "data:application/octet-stream,hello";
    }

    void onlyHttpAddressesAreFetched()
    {
        QFETCH(QString, url);
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        auto updater = engine();
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        updater->download_and_install(QUrl(url), QString(), QString(64, QLatin1Char('a')), false, false,
                                      true);
        // The refusal is synchronous: exactly one failure, checked without waiting.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Adresse du paquet refusée : seuls http et https sont acceptés."));
        QVERIFY(prompt.asked.isEmpty());
        QVERIFY(desktop.opened.isEmpty());
    }

    void downloadFailures_data()
    {
        // answer: "" cancels the dialog, a path answers with that path, and "proposed" keeps the
        // dialog's proposal.
        QTest::addColumn<QString>("path");   // below the server's root
        QTest::addColumn<QString>("answer"); // of the save dialog; "proposed" keeps its proposal
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("error");
        const QString package = QStringLiteral("packages/Redirect-3.5.1.tar.gz");
        QTest::newRow("save dialog cancelled")
            << package << "" << true << "Opération annulée par l’utilisateur.";
        QTest::newRow("target cannot be opened")
            << package << "/no/such/folder/x.tar.gz" << true << "Impossible d’ouvrir le fichier destination.";
        // Any failure message passes here, because the error fragment is empty.
        QTest::newRow("redirect from https to http") << "redirect/Redirect-3.5.1.tar.gz"
                                                     << "proposed" << true << "";
        QTest::newRow("missing on the server") << "packages/None-1.0.0.tar.gz"
                                               << "proposed" << true << "Not Found";
        QTest::newRow("untrusted certificate") << package << "proposed" << false << "Erreur SSL: ";
    }

    void downloadFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        QFETCH(bool, trustCa);
        QFETCH(QString, error);
        // Removing the extra CA file makes the throw-away CA untrusted for the download.
        if (!trustCa)
            QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
                .remove(QStringLiteral("network/extraCaFile"));
        ScriptedPrompt prompt;
        // Only "proposed" keeps the proposal. The other answers are passed as the dialog's reply.
        prompt.accept_proposed = answer == QLatin1String("proposed");
        prompt.save_answer = answer;
        RecordingDesktop desktop;
        auto updater = engine();
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        const QString folder = home + QStringLiteral("/Downloads");
        const QStringList before = folder_entries(folder);
        updater->download_and_install(server_url(path), QString(), QString(64, QLatin1Char('a')), false,
                                      false, true);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QVERIFY2(failed.first().first().toString().contains(error),
                 qPrintable(failed.first().first().toString()));
        // Guards the rows with an empty fragment: the message must still say something.
        QVERIFY(!failed.first().first().toString().isEmpty());
        // Every failure, including a cancelled dialog, leaves the folder exactly as it was.
        QCOMPARE(folder_entries(folder), before);
        QVERIFY(desktop.opened.isEmpty());
    }

    void desktopRefusal()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        // The desktop refuses to open the saved file.
        desktop.accepts = false;
        auto updater = engine();
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        QSignalSpy refused(updater.get(), &DownloadBinary::installerLaunchFailed);
        QSignalSpy launched(updater.get(), &DownloadBinary::installerLaunched);
        QVERIFY(updater->installLastAssetDetached(false));
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWaitMs);
        QCOMPARE(refused.first().first().toString(),
                 QStringLiteral("Impossible d’ouvrir le fichier téléchargé."));
        QVERIFY(launched.isEmpty());
        // The open was tried once, with the saved file, which is removed through its local path.
        QCOMPARE(desktop.opened.size(), 1);
        QFile::remove(desktop.opened.first().toLocalFile());
    }

    void cancelledDownloadLeavesNothing_data()
    {
        // Three ways to stop a download that is still running.
        QTest::addColumn<QString>("how");
        QTest::newRow("abort_transfer") << "abort";
        QTest::newRow("a new check") << "check";
        QTest::newRow("a new download") << "download";
    }

    void cancelledDownloadLeavesNothing()
    {
        QFETCH(QString, how);
        RecordingDesktop desktop;
        // The SLOW application's package is served slowly, so the transfer is still running when
        // it is stopped.
        auto updater = engine(QStringLiteral("SLOW"));
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        const QString folder = home + QStringLiteral("/Downloads");
        const QStringList before = folder_entries(folder);
        QSignalSpy progress(updater.get(), &DownloadBinary::downloadProgress);
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        QSignalSpy finished(updater.get(), &DownloadBinary::downloadFinished);
        updater->download_and_install(server_url(QStringLiteral("slow/Slow-3.5.1.tar.gz")), QString(),
                                      server.package_sha256(QStringLiteral("Slow-3.5.1.tar.gz")), false,
                                      false, false);
        // Waits for bytes to arrive, so the stop hits a transfer with partial data written.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().first().toLongLong() > 0, kWaitMs);
        if (how == QLatin1String("abort"))
            updater->abort_transfer();
        else if (how == QLatin1String("check"))
            updater->check_for_updates();
        else
            updater->download_and_install(QUrl(QStringLiteral("file:///etc/hostname")), QString(),
                                          QStringLiteral("a"), false, false, false);
        // Leaves time for any late signal from the stopped transfer.
        QTest::qWait(500);
        // Neither abort_transfer nor a new check reports a failure.
        QCOMPARE(failed.size(), how == QLatin1String("download") ? 1 : 0); // only the refused new address
        QVERIFY(finished.isEmpty());
        // The partial file is gone, and the folder matches its state before the download.
        QCOMPARE(folder_entries(folder), before);
        QVERIFY(desktop.opened.isEmpty());
    }

    void progressDialogFollowsAndCancels()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        auto updater = engine(QStringLiteral("SLOW"));
        QCOMPARE(check(*updater), QStringLiteral("offer"));
        const QString folder = home + QStringLiteral("/Downloads");
        const QStringList before = folder_entries(folder);
        QSignalSpy progress(updater.get(), &DownloadBinary::downloadProgress);
        QSignalSpy failed(updater.get(), &DownloadBinary::downloadFailed);
        updater->download_and_install(server_url(QStringLiteral("slow/Slow-3.5.1.tar.gz")), QString(),
                                      server.package_sha256(QStringLiteral("Slow-3.5.1.tar.gz")), false, true,
                                      true);
        // The dialog exists right after the call, before any byte has arrived. A QPointer follows
        // its deletion later.
        QPointer<QProgressDialog> dialog = updater->progress_dialog_widget();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Téléchargement de la mise à jour"));
        QCOMPARE(dialog->labelText(),
                 QStringLiteral("Téléchargement du paquet\nFichier : Slow-3.5.1.tar.gz"));
        // Window-modal: it blocks only its own window.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // After a quarter of a second the label tells the amount, rate and time left.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->labelText().contains(QStringLiteral("Restant : ")), kWaitMs);
        QVERIFY(dialog->labelText().startsWith(QStringLiteral("Téléchargement du paquet\nReçu : ")));
        // The total is shown as 8.00 Mo, from the size the server announces.
        QVERIFY(dialog->labelText().contains(QStringLiteral(" / 8.00 Mo  ·  Débit : ")));
        // Strictly between 0 and 100: the transfer is in progress and not finished.
        QVERIFY(dialog->value() > 0 && dialog->value() < 100);

        // The first push button among the dialog's children is its cancel button.
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        // Cancelling from the dialog reports a failure, unlike abort_transfer above.
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Téléchargement annulé."));
        // The dialog is deleted once cancelled, so the QPointer becomes null.
        QTRY_VERIFY(!dialog);
        // The partial file is removed here too.
        QCOMPARE(folder_entries(folder), before);
    }

    void progressDialogWithoutTotal()
    {
        auto updater = engine();
        // Without a file name or a total, the title changes and the file is shown as "(inconnu)".
        updater->show_progress_dialog(QString(), QString());
        QProgressDialog* dialog = updater->progress_dialog_widget();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Téléchargement en cours…"));
        QCOMPARE(dialog->labelText(), QStringLiteral("Téléchargement du paquet\nFichier : (inconnu)"));
        updater->show_progress_dialog(QStringLiteral("other"), QString()); // one dialog at a time
        // A second show keeps the dialog already open instead of opening another.
        QCOMPARE(updater->progress_dialog_widget(), dialog);
        // More than a quarter of a second passes, so the next update writes the amount and rate
        // line.
        QTest::qWait(300);
        // 1536 * 1024 = 1572864 bytes, shown as 1.50 Mo, since one Mo here is 1024 * 1024 bytes. A
        // total of 0 means unknown.
        updater->update_progress_dialog(1536 * 1024, 0);
        // An unknown total sets the maximum to 0, which turns the bar into a busy indicator.
        QCOMPARE(dialog->maximum(), 0); // busy indicator
        QVERIFY(dialog->labelText().startsWith(
            QStringLiteral("Téléchargement du paquet\nReçu : 1.50 Mo  ·  Débit : ")));
        // With no total, no time left can be computed, so no "Restant" is shown.
        QVERIFY(!dialog->labelText().contains(QStringLiteral("Restant")));
        updater->close_progress_dialog();
        // After closing, the engine no longer holds a dialog.
        QVERIFY(!updater->progress_dialog_widget());
    }
};

QTEST_MAIN(TestDownloadBinary)
#include "tst_downloadbinary.moc"
