/*
 * Tests the process-wide Http_singleton: a single instance under racing first calls, its fixed
 * identity values and mode flags, and paths built from a base directory. It also covers colours
 * read from a config file, the user agent with its SHA-256 access key, server and TLS trust taken
 * from settings, nonces and the private-address check. The client text is written to the settings
 * before any test calls instance(), because the object reads it when built and every test shares
 * that object. Tests that change the portable flag or the base directory set them back before they
 * end.
 */
#include "http_singleton.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <thread>
#include <vector>

class TestHttpSingleton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must precede the first instance() call in oneInstanceUnderConcurrentFirstCalls, so the
        // single construction sees this text.
        zrtest::isolate_home();
        // A site's own client text, in place before the object reads its settings.
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(Http_singleton::client_text_setting_key(), QStringLiteral("siteText0042"));
    }

    void oneInstanceUnderConcurrentFirstCalls()
    {
        // Released together so that the first calls really race.
        std::atomic<bool> go{false};
        // Sixteen threads, each storing the pointer it got.
        std::vector<Http_singleton*> seen(16, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                // Each thread spins until go is set, so all sixteen call instance() as close
                // together as possible.
                while (!go.load())
                    std::this_thread::yield();
                seen[i] = Http_singleton::instance();
            });
        go = true;
        for (auto& t : threads)
            t.join();
        for (Http_singleton* p : seen)
            QCOMPARE(p, seen.front());
        // Equal pointers alone could hide a second object built and dropped during the race; the
        // counter shows there was exactly one construction.
        QCOMPARE(Http_singleton::construction_count(), 1);
    }

    void identity()
    {
        Http_singleton* s = Http_singleton::instance();
        QCOMPARE(s->product_name(), QStringLiteral("ZRPLAYER"));
        QCOMPARE(s->app_name(), QStringLiteral("ZRPlayer"));
        QCOMPARE(s->version(), QStringLiteral("3.5.0"));
        QCOMPARE(s->log_file_name(), QStringLiteral("zrlogfile.log"));
        QCOMPARE(s->settings_application(), QStringLiteral("ZRPlayerSettings"));
        QVERIFY(!s->is_dev_build());
    }

    void modeFlags()
    {
        Http_singleton* s = Http_singleton::instance();
        s->set_display_count(-1);
        // A negative count is stored as 0.
        QCOMPARE(s->display_count(), 0);
        QVERIFY(!s->is_portable());
        s->set_portable(true);
        QVERIFY(s->is_portable());
        // Set back so later tests see a non-portable instance.
        s->set_portable(false);
    }

    void portableStoreBesideTheProgram()
    {
        Http_singleton* s = Http_singleton::instance();
        const QString expected =
            QCoreApplication::applicationDirPath() + QStringLiteral("/external/config.conf");
        // The path hangs off the program's folder, not the working folder, so moving the current
        // directory must not change it.
        QCOMPARE(s->portable_config_path(), expected);
        QTemporaryDir elsewhere;
        const QString started_in = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        QCOMPARE(s->portable_config_path(), expected);
        QDir::setCurrent(started_in);
        // The base directory is used as a plain prefix: "/opt/zr/" gives
        // "/opt/zr/external/config.conf". An empty base returns to the program folder.
        s->set_base_directory(QStringLiteral("/opt/zr/"));
        QCOMPARE(s->portable_config_path(), QStringLiteral("/opt/zr/external/config.conf"));
        s->set_base_directory(QString());
    }

    void appConfColours()
    {
        Http_singleton* s = Http_singleton::instance();
        QTemporaryDir base;
        s->set_base_directory(base.path() + QLatin1Char('/'));
        // With no external/app.conf under the base, the default colour is returned.
        QCOMPARE(s->background_color(), QStringLiteral("#555555"));
        QDir(base.path()).mkdir(QStringLiteral("external"));
        QFile conf(base.filePath(QStringLiteral("external/app.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // Only line-favorite is set. background_color keeps its default, while favorite_line_color
        // reads the file written after the base was set.
        conf.write("[General]\nline-favorite=#123456\n");
        conf.close();
        QCOMPARE(s->background_color(), QStringLiteral("#555555"));
        QCOMPARE(s->favorite_line_color(), QStringLiteral("#123456"));
        s->set_base_directory(QString());
    }

    void userAgentShapeAndKey_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("useIdentity");
        QTest::addColumn<QString>("identityInProof");
        // With no identity, or with useIdentity false, the identity adds nothing to the proof.
        QTest::newRow("no identity") << QString() << true << QString();
        QTest::newRow("identity used") << QStringLiteral("cam-42") << true << QStringLiteral("cam-42");
        QTest::newRow("identity ignored") << QStringLiteral("cam-42") << false << QString();
    }

    void userAgentShapeAndKey()
    {
        QFETCH(QString, identity);
        QFETCH(bool, useIdentity);
        QFETCH(QString, identityInProof);
        Http_singleton* s = Http_singleton::instance();
        const QString time = QStringLiteral("20250307140211");
        // The time is passed in rather than read from the clock, so each row's key is fixed.
        const QString agent = s->user_agent_at(time, identity, useIdentity);

        QVERIFY(agent.startsWith(QStringLiteral("ZRPLAYER/ZRCORE-ACCESS-3.5.0 (OS ")));
        // user_agent_at leaves the nonce empty.
        QVERIFY(agent.contains(QStringLiteral("; access_time 20250307140211; nonce ; access_key ")));
        // The key is 64 lower-case hex digits and closes the string.
        const QRegularExpression key(QStringLiteral("access_key ([0-9a-f]{64})\\)$"));
        const auto match = key.match(agent);
        QVERIFY(match.hasMatch());

        // Checked against an outside SHA-256 so a wrong proof order cannot hide.
        const QByteArray proof =
            (QStringLiteral("ZRCORE-ACCESS") + time + s->client_text() + identityInProof).toUtf8();
        // The proof joins the fixed prefix, the time, the client text and the used identity, in
        // that order, as UTF-8. sha256sum reads standard input and prints the hex digest first, so
        // the first 64 bytes of its output are the digest.
        const auto digest = zrtest::run(QStringLiteral("sha256sum"), {}, 10000, proof);
        QCOMPARE(digest.exit_code, 0);
        QCOMPARE(match.captured(1), QString::fromLatin1(digest.out.left(64)));
    }

    void clientTextComesFromSettings()
    {
        QCOMPARE(Http_singleton::instance()->client_text(), QStringLiteral("siteText0042"));
        // The built-in text is 12 characters long; the settings value replaces it.
        QCOMPARE(Http_singleton::default_client_text().size(), 12);
    }

    void updateServerAndTlsFromSettings()
    {
        Http_singleton* s = Http_singleton::instance();
        QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
        QCOMPARE(s->apps_base_url(), QStringLiteral("https://apps.zrcore.fr/zrapps/"));
        // The default catalogue text is 64 lower-case hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(s->catalogue_client_text())
                    .hasMatch());
        settings.setValue(Http_singleton::apps_base_url_setting_key(),
                          QStringLiteral("https://127.0.0.1:8443/zrapps/"));
        settings.setValue(Http_singleton::catalogue_client_text_setting_key(), QStringLiteral("site text"));
        // Both values are read from the settings at each call, so a change shows up without
        // rebuilding the object.
        QCOMPARE(s->apps_base_url(), QStringLiteral("https://127.0.0.1:8443/zrapps/"));
        QCOMPARE(s->catalogue_client_text(), QStringLiteral("site text"));

        // A private authority named in the settings is trusted beside the system's.
        QTemporaryDir dir;
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        // openssl makes a self-signed prime256v1 certificate, valid for one day, with the common
        // name "Private CA".
        QCOMPARE(zrtest::run(QStringLiteral("openssl"),
                             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", dir.filePath("ca.key"), "-out", ca, "-days", "1", "-subj",
                              "/CN=Private CA"})
                     .exit_code,
                 0);
        // Counted before the setting is written, to show that exactly one authority is added.
        const int system = s->ssl_configuration().caCertificates().size();
        settings.setValue(Http_singleton::extra_ca_file_setting_key(), ca);
        const QList<QSslCertificate> trusted = s->ssl_configuration().caCertificates();
        QCOMPARE(trusted.size(), system + 1);
        // The added authority comes after the system ones.
        QCOMPARE(trusted.last().subjectInfo(QSslCertificate::CommonName), QStringList{"Private CA"});
        settings.remove(QStringLiteral("update"));
        settings.remove(QStringLiteral("network"));
    }

    void nonce()
    {
        const QString nonce = Http_singleton::instance()->generate_nonce(24);
        // generate_nonce(24) returns 24 lower-case hex characters.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(nonce).hasMatch());
        // The last generated nonce appears in user_agent(), followed by "; ".
        QVERIFY(Http_singleton::instance()->user_agent().contains(QStringLiteral("nonce ") + nonce + "; "));
    }

    void privateNetwork_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("class A") << "10.1.2.3" << true;
        QTest::newRow("class C") << "192.168.0.1" << true;
        // 172.16 to 172.31 are private, both edges included; 172.15 and 172.32 sit just outside.
        QTest::newRow("172.16 low edge") << "172.16.0.1" << true;
        QTest::newRow("172.31 high edge") << "172.31.255.255" << true;
        QTest::newRow("172.32 outside") << "172.32.0.1" << false;
        QTest::newRow("172.15 outside") << "172.15.0.1" << false;
        // A second part that is not a number is not private.
        QTest::newRow("172 garbage") << "172.x.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("prefix only") << "100.1.1.1" << false;
    }

    void privateNetwork()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPrivate);
        QCOMPARE(Http_singleton::instance()->is_private_network(address), isPrivate);
    }
};

QTEST_GUILESS_MAIN(TestHttpSingleton)
#include "tst_http_singleton.moc"
