/*
 * Checks the settings store: which favourites set a Settings object picks when built, how the set
 * list and set keys are read and written, the encoding of stored values and of the older password
 * form, the cipher key taken from the user settings, and a hand-written store read and extended in
 * both the native and portable layouts. initTestCase isolates the home folder and enciphers the
 * reference texts once, and later tests compare the store's decipherment with them. Most tests
 * write INI text into a fresh StoreFolder before constructing Settings, then read the file back
 * with a plain QSettings reader. QtTest runs the slots in declaration order, and the first one
 * depends on a once-per-process flag, so it must stay first.
 */
#include "logcapture.h"
#include "settings.h"
#include "settingsfixture.h"
#include "settingspasswordcipher.h"

#include <QApplication>
#include <QTest>

using settingstest::StoreFolder;

class TestSettingsStore : public QObject
{
    Q_OBJECT

    // Enciphered by the reference: "admin", a label, an address and a URL under the
    // default key, and "admin" under a site's own key.
    QStringList m_e;
    QString m_site_admin;

private slots:
    // Isolating the home folder first keeps the user's real settings out of every test; the
    // encipherments are done once here and reused by cipherKeyIsASetting and the round-trip test.
    void initTestCase()
    {
        zrtest::isolate_home();
        m_e = settingstest::encipher({QStringLiteral("admin"), QStringLiteral("Entrée nord"),
                                      QStringLiteral("192.168.1.20:8080"),
                                      QStringLiteral("http://192.168.1.20:8080/")});
        // The round-trip store indexes e[0] to e[3], so the count is checked here, before any test
        // uses it.
        QCOMPARE(m_e.size(), 4);
        // value(0) gives an empty string, not an assertion, if the list comes back empty.
        m_site_admin = settingstest::encipher({QStringLiteral("admin")}, 0x1234).value(0);
    }

    // Runs first: the once-per-process flag of the deferred import is still clear.
    void legacyImportScheduledOnceAndNeverWhenPortable()
    {
        StoreFolder folder;
        // In portable mode construction must not schedule the legacy import, and the flag is
        // checked right after the object is gone.
        Http_singleton::instance()->set_portable(true);
        {
            Settings portable{QString()};
        }
        QVERIFY(!Settings::legacy_import_scheduled());

        Http_singleton::instance()->set_portable(false);
        {
            Settings first{QString()};
        }
        // Only the non-portable construction sets the flag; the second construction below must
        // leave it set without a second effect on disk.
        QVERIFY(Settings::legacy_import_scheduled());
        {
            Settings second{QString()};
        }
        // The import runs on the next turn of the loop and, this not being the sibling
        // edition, writes nothing: construction alone leaves no store behind.
        QCoreApplication::processEvents();
        // native_file is where a non-portable store would be written, so its absence shows that
        // neither the import nor the two constructions created a store.
        QVERIFY(!QFile::exists(folder.native_file()));
    }

    // Each row gives the stored INI text, the name passed to the constructor and the set expected,
    // where an empty set means the default one. For example, with with_current, asking for Site9,
    // which is not listed, falls back to the stored current Site3.
    void constructionChoosesTheSet_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("set");
        const QByteArray with_current = "[global_favorites]\nglobal_favorites_groupnames=Site2, Site3\n"
                                        "global_favorites_current_groupname=Site3\n";
        const QByteArray with_default = "[global_favorites]\nglobal_favorites_groupnames=Default, Site2\n"
                                        "global_favorites_current_groupname=Site2\n";
        QTest::newRow("nothing stored") << QByteArray() << QString() << QString();
        QTest::newRow("empty name, stored current") << with_current << QString() << "Site3";
        // The French default name maps to the default set even though the stored list does not
        // hold it.
        QTest::newRow("Défaut always default") << with_current << "Défaut" << QString();
        // The English name is only a set name here: it is not in the list, so the stored current
        // Site3 wins.
        QTest::newRow("Default not in list") << with_current << "Default"
                                             << "Site3";
        QTest::newRow("Default in list") << with_default << "Default" << QString();
        QTest::newRow("named set in list") << with_current << "Site2"
                                           << "Site2";
        QTest::newRow("named set not in list") << with_current << "Site9"
                                               << "Site3";
    }
    // Favourites written after construction must land in the groups named after the chosen set:
    // set Site2 gives favorisSite2 and favoris_groupSite2, and the default set gives plain favoris
    // and favoris_group.
    void constructionChoosesTheSet()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, name);
        QFETCH(QString, set);
        StoreFolder folder;
        // With no INI text the folder stays empty, which is the nothing-stored row.
        if (!ini.isEmpty())
            StoreFolder::write(folder.native_file(), ini);
        Settings settings(name);
        QCOMPARE(settings.current_set(), set);
        // A set's favourites live in "favoris" + its name.
        settings.add_favoris(QStringLiteral("L"), QStringLiteral("10.0.0.1"), QStringLiteral("u"),
                             QStringLiteral("x"));
        settings.add_favoris_group(QStringLiteral("G"));
        // The check reads the file directly, so it does not depend on Settings' own reader.
        QSettings raw = folder.raw();
        QCOMPARE(raw.childGroups().contains(QStringLiteral("favoris") + set), true);
        QCOMPARE(raw.childGroups().contains(QStringLiteral("favoris_group") + set), true);
    }

    // The default name is put first when the stored list lacks it, but a list that already holds
    // it keeps its order, as in the third row.
    void setListLeadsWithDefault_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("absent") << QByteArray() << QStringList{"Défaut"};
        QTest::newRow("one set") << QByteArray("Site2") << QStringList{"Défaut", "Site2"};
        QTest::newRow("already third") << QByteArray("A, B, Défaut") << QStringList{"A", "B", "Défaut"};
    }
    void setListLeadsWithDefault()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, names);
        StoreFolder folder;
        // The absent row still writes a file, holding only the current name, so the list key
        // itself is missing.
        const QByteArray ini = stored.isEmpty()
                                   ? QByteArray("[global_favorites]\nglobal_favorites_current_groupname=\n")
                                   : "[global_favorites]\nglobal_favorites_groupnames=" + stored + "\n";
        StoreFolder::write(folder.native_file(), ini);
        {
            Settings settings{QString()};
            QCOMPARE(settings.get_global_favorites_groupnames(), names);
        }
        // Reading the list must not write the added default back: the file stays byte for byte as
        // written.
        QCOMPARE(StoreFolder::read(folder.native_file()), ini);
    }

    // Set names with an accent and a space are written through Settings and read back with
    // QSettings' own INI reader, which shows the stored form is standard.
    void setsWrittenAreReadByAPlainIniReader()
    {
        StoreFolder folder;
        {
            Settings settings{QString()};
            settings.set_global_favorites_groupnames({QStringLiteral("Défaut"), QStringLiteral("Site été")});
            settings.set_global_favorites_current_groupname(QStringLiteral("Site été"));
        }
        QSettings raw = folder.raw();
        QCOMPARE(raw.value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(),
                 (QStringList{"Défaut", "Site été"}));
        QCOMPARE(raw.value(QStringLiteral("global_favorites/global_favorites_current_groupname")).toString(),
                 QStringLiteral("Site été"));
        // A fresh Settings named after that set finds it in the written list and picks it.
        QCOMPARE(Settings(QStringLiteral("Site été")).current_set(), QStringLiteral("Site été"));
    }

    // favorites_set_key turns a displayed set name into its store key: the default becomes empty
    // and the every-set label becomes "all".
    void favoritesSetKey_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("key");
        QTest::newRow("default") << "Défaut" << QString();
        QTest::newRow("every set") << "Tous les groupes"
                                   << "all";
        // The default name inside other words still gives the default key, so the text is not
        // matched as a whole.
        QTest::newRow("default among words") << "Jeu Défaut (3)" << QString();
        QTest::newRow("named") << "Site2"
                               << "Site2";
    }
    void favoritesSetKey()
    {
        QFETCH(QString, display);
        QFETCH(QString, key);
        QCOMPARE(favorites_set_key(display), key);
    }

    void valueEncodings()
    {
        StoreFolder folder;
        Settings settings{QString()};
        bool ok = true;
        // A null input deciphers to a null string and clears ok.
        QVERIFY(settings.decrypt_value(QString(), &ok).isNull());
        QVERIFY(!ok);
        QCOMPARE(settings.decrypt_value(settings.encrypt_value(QStringLiteral("mot de passe é")), &ok),
                 QStringLiteral("mot de passe é"));
        QVERIFY(ok);
        // An enciphered empty text is a text, but reads as no value.
        QVERIFY(!settings.encrypt_value(QString()).isEmpty());
        QCOMPARE(settings.decrypt_value(settings.encrypt_value(QString()), &ok), QString());
        QVERIFY(!ok);
        // Text that is not cipher text gives an empty string with ok false, not the raw text back.
        QCOMPARE(settings.decrypt_value(QStringLiteral("not a cipher text"), &ok), QString());
        QVERIFY(!ok);
    }

    // Each row is checked in both directions, so encoding and decoding must be exact inverses; the
    // empty row shows that empty maps to empty.
    void legacyPasswordForm_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("stored");
        QTest::newRow("abc") << "abc"
                             << "jJWY";
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("accented") << "é"
                                  << "=k6w";
    }
    void legacyPasswordForm()
    {
        QFETCH(QString, plain);
        QFETCH(QString, stored);
        QCOMPARE(Settings::encode_legacy_password(plain), stored);
        QCOMPARE(Settings::decode_legacy_password(stored), plain);
    }

    void legacyPasswordDecodingIsLenient()
    {
        // Characters outside the alphabet are skipped, and a NUL ends the text.
        QCOMPARE(Settings::decode_legacy_password(QStringLiteral("jJ*WY")), QStringLiteral("abc"));
        // fromLatin1 with an explicit length keeps the NUL as the third of five characters, so the
        // encoder really sees it.
        const QString with_nul = Settings::encode_legacy_password(QString::fromLatin1("ab\0cd", 5));
        QCOMPARE(Settings::decode_legacy_password(with_nul), QStringLiteral("ab"));
    }

    // The key is a user setting with one default: values enciphered elsewhere under
    // the default read back, and a site that sets its own key reads its own values.
    void cipherKeyIsASetting()
    {
        // The first decipherment runs before any user settings file exists, so it uses the default
        // key.
        StoreFolder folder;
        const QStringList under_default{m_e[0]};
        const QStringList under_site{m_site_admin};
        QCOMPARE(Settings(QString()).decrypt_value(under_default.first()), QStringLiteral("admin"));

        // Later calls see the rewritten user settings file, so the key changes without a restart.
        StoreFolder::write(folder.user_settings_file(), "[settings]\ncipherKey=0x1234\n");
        QCOMPARE(Settings::cipher_key(), quint64(0x1234));
        QCOMPARE(Settings(QString()).decrypt_value(under_site.first()), QStringLiteral("admin"));
        // Under the site key, text enciphered under the default key reads as empty rather than as
        // other text.
        QCOMPARE(Settings(QString()).decrypt_value(under_default.first()), QString());

        // LogCapture collects the log lines written from here on.
        zrtest::LogCapture log;
        // A key that does not parse as a number falls back to the default; the log names the
        // setting but must not echo its value.
        StoreFolder::write(folder.user_settings_file(), "[settings]\ncipherKey=secret-not-a-number\n");
        QCOMPARE(Settings::cipher_key(), Settings::kDefaultCipherKey);
        QVERIFY(log.contains(QStringLiteral("settings/cipherKey")));
        QVERIFY(!log.contains(QStringLiteral("secret-not-a-number")));
    }

    // The same hand-written store reads the same in both media, and what the store
    // writes lands in that layout.
    void nativeAndPortableStoresRoundTrip_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::newRow("native") << false;
        QTest::newRow("portable") << true;
    }
    void nativeAndPortableStoresRoundTrip()
    {
        QFETCH(bool, portable);
        StoreFolder folder;
        const QStringList& e = m_e;
        // %3A is QSettings' INI escape of ':', so the key passed to get_favoris below carries a
        // plain colon. Fields 1 to 4 hold the reference encipherments, and the serv_ keys hold the
        // plain port, https flag, group, position, auto-connect flag and expiry date.
        const QByteArray ini = "[favorisSite2]\n"
                               "3-192.168.1.20%3A8080-admin\\0=3\n"
                               "3-192.168.1.20%3A8080-admin\\1=" +
                               e[0].toLatin1() +
                               "\n"
                               "3-192.168.1.20%3A8080-admin\\2=" +
                               e[1].toLatin1() +
                               "\n"
                               "3-192.168.1.20%3A8080-admin\\3=" +
                               e[2].toLatin1() +
                               "\n"
                               "3-192.168.1.20%3A8080-admin\\4=" +
                               e[3].toLatin1() +
                               "\n"
                               "3-192.168.1.20%3A8080-admin\\serv_port=8080\n"
                               "3-192.168.1.20%3A8080-admin\\serv_ishttps=true\n"
                               "3-192.168.1.20%3A8080-admin\\serv_group=0\n"
                               "3-192.168.1.20%3A8080-admin\\serv_group_position=2\n"
                               "3-192.168.1.20%3A8080-admin\\serv_auto_connect=true\n"
                               "3-192.168.1.20%3A8080-admin\\serv_ssl_expiration_date=2031-01-01\n"
                               "\n[favoris_groupSite2]\n0\\group_name=Parking\n0\\group_collapsed=true\n"
                               "\n[global_favorites]\nglobal_favorites_groupnames=Défaut, Site2\n"
                               "global_favorites_current_groupname=Site2\n";
        // Only the file of the chosen medium is written and set_portable follows it; the last
        // check makes sure the store never touched the other file.
        const QString file = portable ? folder.portable_file() : folder.native_file();
        StoreFolder::write(file, ini);
        Http_singleton::instance()->set_portable(portable);

        {
            // Settings lives in a scope that closes before the raw file is opened below.
            Settings settings{QString()};
            QCOMPARE(settings.current_set(), QStringLiteral("Site2"));
            const FavorisRecord r = settings.get_favoris(QStringLiteral("3-192.168.1.20:8080-admin"));
            QCOMPARE(settingstest::record(r),
                     (QStringList{"3", "Entrée nord", "admin", "192.168.1.20:8080",
                                  "http://192.168.1.20:8080/", "", "8080", "https", "2", "true"}));
            QCOMPARE(r.ssl_expiration_date, QStringLiteral("2031-01-01"));
            QCOMPARE(settings.get_favoris_group_name(QStringLiteral("0")), QStringLiteral("Parking"));
            QVERIFY(settings.get_favoris_group_collapsed(QStringLiteral("0")));

            // The new favourite takes the number after the stored 3, so its key begins with 4 and
            // field 0 holds 4.
            settings.add_favoris(QStringLiteral("Quai"), QStringLiteral("10.1.1.1"), QStringLiteral("op"),
                                 QStringLiteral("http://10.1.1.1/"));
        }
        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("favorisSite2/4-10.1.1.1-op/0")).toInt(), 4);
        // The cipher is built directly from the default key, so the check on the new label does
        // not go through Settings' decoder.
        SettingsPasswordCipher cipher(Settings::kDefaultCipherKey);
        QCOMPARE(cipher.decryptText(raw.value(QStringLiteral("favorisSite2/4-10.1.1.1-op/2")).toString()),
                 QStringLiteral("Quai"));
        QVERIFY(!QFile::exists(portable ? folder.native_file() : folder.portable_file()));
    }
};

// Built with QApplication included, QTEST_MAIN gives the tests an application object, which
// processEvents in the first test needs.
QTEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
