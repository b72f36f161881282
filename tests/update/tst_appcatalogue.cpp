// The app-catalogue query and the blocking operations built on it, against the
// loopback catalogue (Python's http.server over TLS) and the nginx update tree.

#include "downloadbinary.h"
#include "http_singleton.h"
#include "logcapture.h"
#include "recordingdesktop.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "updateserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {
// The one package the catalogue offers to this build. It serves as the expected asset name, as the
// saved file's name below Downloads, and as the key for the server's size and digest of that file.
const QString kLinuxPackage = QStringLiteral("ZRPlayer-3.5.1-linux-x86_64.tar.gz");

// Recomputes the token the engine is expected to send. It is the SHA-256 of the default client
// text, the application id, the track "3.5" and the stage, joined with no separator. toHex yields
// 64 lowercase hex digits, so any difference in one of the parts gives another token.
QString token_for(const QString& app_id, const QString& stage)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(
            (Http_singleton::default_catalogue_client_text() + app_id + "3.5" + stage).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex());
}
} // namespace

// One server is started for the whole run. init clears its request log and the saved update state
// before each test, so requests() and the settings seen by one test come from that test alone.
class TestAppCatalogue : public QObject
{
    Q_OBJECT

    zrtest::UpdateServer server;
    // Throw-away home from isolate_home. Settings and the Downloads folder the engine saves into
    // live below it.
    QString home;

    // A fresh engine per test. The defaults, application "ZRPLAYER" running 3.5.0, make the engine
    // ask for track 3.5 and stage STABLE, as requestShapeAndSecrets checks.
    std::unique_ptr<DownloadBinary> engine(const QString& app = QStringLiteral("ZRPLAYER"),
                                           const QString& version = QStringLiteral("3.5.0"))
    {
        return std::make_unique<DownloadBinary>(version, app, nullptr);
    }

    // The catalogue's record of the requests it answered, oldest first.
    QList<QJsonObject> requests() const
    {
        // The server writes one JSON object per answered request, one per line.
        QList<QJsonObject> list;
        QFile log(server.dir() + QStringLiteral("/catalogue.log"));
        // A missing log, because init removed it and no request came, leaves the list empty. The
        // untrusted-certificate refusal expects exactly that.
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    list << QJsonDocument::fromJson(line).object();
        // Blank lines, such as the one after the final newline, were skipped above. So the size
        // equals the number of requests answered.
        return list;
    }

private slots:
    void initTestCase()
    {
        // The home is isolated before the server starts, so nothing the server or the engine
        // writes lands in the real home.
        home = zrtest::isolate_home();
        QDir(home).mkpath(QStringLiteral("Downloads"));
        // A server that fails to start aborts the whole run and shows the server's own error text.
        QVERIFY2(server.start(), qPrintable(server.error()));
    }

    void init()
    {
        // Without this, requests() would also count the previous tests' requests.
        QFile::remove(server.dir() + QStringLiteral("/catalogue.log"));
        // Drops the whole "update" group, so state saved by one check, such as the update-checked
        // flag, cannot leak into the next test.
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer")).remove(QStringLiteral("update"));
        // Reapplies the server's program configuration before every test, since refusals writes
        // and removes keys in the same settings store.
        server.configure_program();
    }

    void downloadAddresses_data()
    {
        QTest::addColumn<bool>("platformOnly");
        QTest::addColumn<bool>("addToken");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("names");
        const QString python = server.text("python");
        // A leading slash resolves against the server root, so the result is the nginx /packages/
        // folder whatever path the base has.
        const QString nginx = QUrl(server.base()).resolved(QUrl(QStringLiteral("/packages/"))).toString();
        // The token belongs only to the STABLE request for this application's id. It is appended
        // as a query only when the data row asks for it.
        const QString token =
            QStringLiteral("?token=") + token_for(server.app_directory("ZRPLAYER"), "STABLE");
        // Keys 1, 10, 2 in that order; 2 ends at the same address as 1; 1a and 3 are no entries.
        QTest::newRow("every platform")
            << false << false
            << QStringList{python + "packages/" + kLinuxPackage, nginx + "ZRPlayer-3.5.1-setup.exe"}
            << QStringList{kLinuxPackage, "ZRPlayer-3.7.0-setup.exe"};
        // With platformOnly the Windows entry is dropped. Only the Python-hosted Linux address
        // remains, now carrying ?token=<64 hex digits>.
        QTest::newRow("this platform, with the token")
            << true << true << QStringList{python + "packages/" + kLinuxPackage + token}
            << QStringList{kLinuxPackage};
    }

    void downloadAddresses()
    {
        QFETCH(bool, platformOnly);
        QFETCH(bool, addToken);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, names);
        auto updater = engine();
        QList<UpdateAsset> assets;
        // Returns the addresses and an ok flag, and fills the assets when given a pointer. The
        // last argument is the wait in milliseconds, as waitIsBounded's bound shows.
        const auto [found, ok] = updater->catalogue_download_urls(server.catalogue(), &assets, platformOnly,
                                                                  addToken, false, 5000);
        QVERIFY(ok);
        QStringList texts;
        for (const QUrl& url : found)
            texts << url.toString();
        // The order of the addresses is the order of the catalogue keys described above, with the
        // duplicate address kept once.
        QCOMPARE(texts, urls);
        QStringList asset_names;
        for (const UpdateAsset& asset : assets)
            asset_names << asset.name;
        // Names come from the catalogue entries, not from the addresses. The Windows entry is
        // named 3.7.0 while its address says 3.5.1.
        QCOMPARE(asset_names, names);
        // The first asset's version is parsed from the entry into a QVersionNumber.
        QCOMPARE(assets.first().version, QVersionNumber(3, 5, 1));
        // The catalogue sends the size as a string. It must arrive here as the same byte count the
        // server reports for the file.
        QCOMPARE(assets.first().size, server.package_size(kLinuxPackage)); // sent as text
    }

    void requestShapeAndSecrets()
    {
        // Captures the engine's log lines for the rest of this test, so the masking of the token
        // can be checked.
        zrtest::LogCapture log;
        auto updater = engine();
        QVERIFY(
            updater->catalogue_download_urls(server.catalogue(), nullptr, true, false, false, 5000).second);
        const QList<QJsonObject> seen = requests();
        // A release build asks once, for STABLE alone.
        QCOMPARE(seen.size(), 1);
        const QJsonObject request = seen.first();
        QCOMPARE(request.value("content_type").toString(),
                 QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(request.value("user_agent").toString(), QStringLiteral("AutoUpdate/3.5.0"));
        const QString app_id = server.app_directory(QStringLiteral("ZRPLAYER"));
        const QString token = token_for(app_id, QStringLiteral("STABLE"));
        // The body is read as form fields, matching the content type checked above.
        const QUrlQuery body(request.value("body").toString());
        QCOMPARE(body.queryItemValue("app_id"), app_id);
        // The version sent is the track, major and minor, not the full running version 3.5.0.
        QCOMPARE(body.queryItemValue("app_version"), QStringLiteral("3.5"));
        QCOMPARE(body.queryItemValue("app_stage"), QStringLiteral("STABLE"));
        QCOMPARE(body.queryItemValue("token"), token);
        // The request path carries the same fields in its query, in the same order as the body, so
        // both strings compare equal.
        QCOMPARE(QUrlQuery(QUrl(request.value("path").toString())).toString(), body.toString());

        // The log shows the token's first eight digits only, and never the client text.
        QVERIFY(
            log.contains(QStringLiteral("[INFO] Download Binary :: zrapps list :: send POST STABLE :: ")));
        // Masking keeps the first eight characters of the token followed by an ellipsis.
        QVERIFY(log.contains(QStringLiteral("token=") + token.left(8) + QStringLiteral("…")));
        const QString all = log.all().join(QLatin1Char('\n'));
        // Checked over every captured line joined together, not just the POST line.
        QVERIFY(!all.contains(token));
        QVERIFY(!all.contains(Http_singleton::instance()->catalogue_client_text()));
        // The masking works on any text: "0123456789abcdef" becomes "01234567…", and "&b=1" after
        // it is left as it was.
        QCOMPARE(DownloadBinary::mask_token(QStringLiteral("a?token=0123456789abcdef&b=1")),
                 QStringLiteral("a?token=01234567…&b=1"));
    }

    void stages_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("stableFallback");
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<bool>("ok");
        QTest::newRow("release asks STABLE") << "3.5.0" << false << QStringList{"STABLE"} << true;
        // A stamped build asks TESTING. With no fallback, that query alone gives no usable result,
        // so ok is false.
        QTest::newRow("stamped build asks TESTING")
            << "3.5.0.DEV202601010000" << false << QStringList{"TESTING"} << false;
        // With the fallback allowed, the same build asks again for STABLE, after TESTING and in
        // that order.
        QTest::newRow("then STABLE when allowed")
            << "3.5.0.DEV202601010000" << true << QStringList{"TESTING", "STABLE"} << true;
    }

    void stages()
    {
        QFETCH(QString, running);
        QFETCH(bool, stableFallback);
        QFETCH(QStringList, stages);
        QFETCH(bool, ok);
        auto updater = engine(QStringLiteral("ZRPLAYER"), running);
        QCOMPARE(
            updater->catalogue_download_urls(server.catalogue(), nullptr, true, false, stableFallback, 5000)
                .second,
            ok);
        QStringList asked;
        // The stage of every request the server answered, oldest first.
        for (const QJsonObject& request : requests())
            asked << QUrlQuery(request.value("body").toString()).queryItemValue("app_stage");
        QCOMPARE(asked, stages);
    }

    void refusals_data()
    {
        // Each row makes the catalogue refuse in a different way. The log line is the warning
        // expected for that refusal.
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("clientText");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("line");
        // A client text the catalogue does not accept: the request is answered, but with a
        // non-zero return code.
        QTest::newRow("another client text") << "ZRPLAYER" << QString(64, QLatin1Char('7')) << true
                                             << "zrapps list :: POST STABLE :: zrreturncode != 0";
        QTest::newRow("unknown application")
            << "NOBODY"
            << "" << true << "zrapps list :: POST STABLE :: zrreturncode != 0";
        // Without the extra CA the TLS handshake fails. The warning then ends in "error " rather
        // than in a return code.
        QTest::newRow("untrusted certificate") << "ZRPLAYER"
                                               << "" << false << "zrapps list :: POST STABLE :: error ";
    }

    void refusals()
    {
        QFETCH(QString, app);
        QFETCH(QString, clientText);
        QFETCH(bool, trustCa);
        QFETCH(QString, line);
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        // An empty client text leaves the configured one in place.
        if (!clientText.isEmpty())
            settings.setValue(Http_singleton::catalogue_client_text_setting_key(), clientText);
        // Removing the extra CA file leaves the server's throw-away certificate untrusted.
        if (!trustCa)
            settings.remove(Http_singleton::extra_ca_file_setting_key());
        // Flushed before the engine is built, so the changed keys are on disk when it starts.
        settings.sync();
        zrtest::LogCapture log;
        auto updater = engine(app);
        // Every row ends with ok false.
        QVERIFY(
            !updater->catalogue_download_urls(server.catalogue(), nullptr, true, false, false, 5000).second);
        QVERIFY(log.contains(QStringLiteral("[WARN] Download Binary :: ") + line));
        // Only a handshake that succeeds reaches the server's log, so the untrusted row expects no
        // entry and the other two expect one.
        QCOMPARE(requests().size(), trustCa ? 1 : 0);
    }

    void waitIsBounded()
    {
        // The server answers a byte now and then and never ends: the transfer
        // timeout alone would wait for ever. The bound leaves a busy machine time to
        // give up at the deadline.
        zrtest::LogCapture log;
        auto updater = engine();
        QElapsedTimer clock;
        clock.start();
        // The slow endpoint is asked with a 1000 ms wait.
        QVERIFY(
            !updater
                 ->catalogue_download_urls(server.text("slow_catalogue"), nullptr, true, false, false, 1000)
                 .second);
        // The elapsed time is printed on failure, so a run that was slow but bounded can be told
        // from one that hung.
        QVERIFY2(clock.elapsed() < 1000 * DownloadBinary::kCatalogueWaitFactor + 10000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(
            log.contains(QStringLiteral("[WARN] Download Binary :: zrapps list :: POST STABLE :: error ")));
    }

    // accept_proposed makes the save dialog keep its proposed path. The question is first
    // declined, then accepted.
    void checkAsksThenInstalls()
    {
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        auto updater = engine();
        // Cleared first, so setting the flag can be credited to this check.
        Http_singleton::instance()->set_update_checked(false);

        // Declined: nothing is fetched. A Windows 3.7.0 in the catalogue is no offer here.
        QVERIFY(updater->check_catalogue_update(QUrl(server.catalogue()), true, false, false, false));
        QVERIFY(Http_singleton::instance()->update_checked());
        // One question, with four parts: title, details (current and offered version, file, size
        // in Mo with two decimals, platform), the question itself, and the digest.
        QCOMPARE(prompt.questions.size(), 1);
        const QString sha = server.package_sha256(kLinuxPackage);
        QCOMPARE(prompt.questions.first(),
                 (QStringList{"Mise à jour disponible",
                              "Version actuelle : 3.5.0\nVersion disponible : 3.5.1\nFichier : " +
                                  kLinuxPackage + "\nTaille : 3.01 Mo\nPlateforme : linux/64",
                              "Télécharger et installer maintenant ?", "SHA-256 : " + sha}));
        QCOMPARE(updater->remote_version(), QStringLiteral("3.5.1"));
        // No save dialog was shown after the decline, so nothing was fetched.
        QVERIFY(prompt.asked.isEmpty());

        // Accepted: saved, verified and handed over; false tells the caller the
        // application is about to quit.
        prompt.question_answer = true;
        QSignalSpy launched(updater.get(), &DownloadBinary::installerLaunched);
        // Returns false once the package has been saved, verified and handed to the desktop.
        QVERIFY(!updater->check_catalogue_update(QUrl(server.catalogue()), true, false, false, false));
        QCOMPARE(launched.size(), 1);
        const QString target = home + QStringLiteral("/Downloads/") + kLinuxPackage;
        // The desktop was asked exactly once to open the saved file.
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(target)});
        // sha256sum prints the digest before the file name; the first 64 characters are the
        // digest.
        QCOMPARE(QString::fromLatin1(zrtest::run("sha256sum", {target}).out.left(64)), sha);
        QVERIFY(updater->quits_after_install());
        // Removed, so a rerun does not find the package already in Downloads.
        QFile::remove(target);
    }

    void checkEndsOnEveryOutcome_data()
    {
        // Each application ends the check without installing. The line is a fragment of the log
        // message expected for that ending.
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("line");
        QTest::newRow("no digest published") << "CATNODIGEST"
                                             << "zrapps :: aucune empreinte SHA-256 publiée";
        QTest::newRow("digest mismatch") << "CATWRONG"
                                         << "vérification SHA-256 échouée";
        QTest::newRow("nothing for this application") << "NOBODY"
                                                      << "no update available (zrapps)";
    }

    void checkEndsOnEveryOutcome()
    {
        QFETCH(QString, app);
        QFETCH(QString, line);
        ScriptedPrompt prompt;
        prompt.accept_proposed = true;
        RecordingDesktop desktop;
        zrtest::LogCapture log;
        auto updater = engine(app);
        // True here for every row: in none of these endings is the application about to quit.
        QVERIFY(updater->check_catalogue_update(QUrl(server.catalogue()), false, true, false, false));
        QVERIFY(log.contains(line));
        QVERIFY(desktop.opened.isEmpty());
        // Nothing with that name was left in Downloads.
        QVERIFY(!QFile::exists(home + QStringLiteral("/Downloads/WrongDigest-3.5.1.tar.gz")));
    }

    void stableListOfTheOwnTrack()
    {
        zrtest::LogCapture log;
        auto updater = engine();
        // Lists the assets of the running track's stable release for every platform, not only this
        // one.
        const auto [assets, ok] = updater->online_list();
        QVERIFY(ok);
        QStringList names;
        for (const UpdateAsset& asset : assets)
            names << asset.name;
        // Five assets in the listing's order.
        QCOMPARE(names, (QStringList{kLinuxPackage, "ZRPlayer-3.5.1-ubuntu22.deb", "ZRPlayer-3.5.1-setup.exe",
                                     "ZRPlayer-3.5.1-portable.zip", "ZRPlayer-3.5.1.dmg"}));
        QVERIFY(log.contains(
            QStringLiteral("[INFO] Download Binary :: online list :: 5 asset(s) version 3.5.1 (track 3.5)")));

        // An application with no entries gives an empty listing, which counts as a failure.
        auto missing = engine(QStringLiteral("NOBODY"));
        QVERIFY(!missing->online_list().second);
        QVERIFY(log.contains(QStringLiteral("[WARN] Download Binary :: online list :: listing vide :: ")));
    }
};

QTEST_MAIN(TestAppCatalogue)
#include "tst_appcatalogue.moc"
