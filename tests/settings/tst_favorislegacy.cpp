/*
 * Checks the older-form favourite paths of Settings: the writers that still store plain
 * address-login names, and set_patch_favoris_encrypt_url, which reads one favourite and brings an
 * older entry to the current form with numbered enciphered subkeys. Setups either write INI text
 * straight into the store file through StoreFolder::write or go through the Settings writers.
 * Results are then compared with raw QSettings keys or with the exact file bytes. m_e is filled
 * once in initTestCase and reused to build current-form entries whose numbered subkeys hold
 * enciphered text. Several slots compare the file before and after a call to show that the call
 * wrote nothing.
 */
#include "logcapture.h"
#include "settings.h"
#include "settingsfixture.h"

#include <QTest>

using settingstest::StoreFolder;

// Older plain favourites: what the older-form writers store and how one favourite
// is brought to the current form.
class TestFavorisLegacy : public QObject
{
    Q_OBJECT

    QStringList m_e; // login, label, address, URL, another address enciphered by the reference

    // Opens a new QSettings on the store for each call, so every read sees what the file holds
    // now.
    static QSettings raw() { return QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings")); }
    // Lists one default-set favourite's keys sorted, so the comparisons do not depend on store
    // order.
    static QStringList keys_of(const QString& key)
    {
        QSettings r = raw();
        r.beginGroup(QStringLiteral("favoris/") + key);
        QStringList keys = r.allKeys();
        keys.sort();
        return keys;
    }

    // An older favourite as older stores wrote it.
    static QByteArray older_favourite(const QByteArray& port, const QByteArray& https)
    {
        // Group 2, position 4 and auto-connect set; the port and the HTTPS flag vary per test.
        QByteArray ini = "[favoris]\n"
                         "192.168.1.20-admin\\serv_ip=192.168.1.20\n"
                         "192.168.1.20-admin\\serv_port=" +
                         port +
                         "\n"
                         "192.168.1.20-admin\\serv_login=admin\n"
                         "192.168.1.20-admin\\serv_passwd=jJWY\n"
                         "192.168.1.20-admin\\serv_hostname=Entrée\n"
                         "192.168.1.20-admin\\serv_urlcnx=http://192.168.1.20/\n"
                         "192.168.1.20-admin\\serv_group=2\n"
                         "192.168.1.20-admin\\serv_group_position=4\n"
                         "192.168.1.20-admin\\serv_auto_connect=true\n";
        // An empty https argument leaves serv_ishttps out, so the conversion must decide HTTPS
        // from the port alone.
        if (!https.isEmpty())
            ini += "192.168.1.20-admin\\serv_ishttps=" + https + "\n";
        return ini;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        // Index order matters below: 0 login, 1 label, 2 address, 3 URL, 4 the older favourite's
        // address.
        m_e = settingstest::encipher({QStringLiteral("admin"), QStringLiteral("Quai"),
                                      QStringLiteral("10.0.0.5"), QStringLiteral("http://10.0.0.5/"),
                                      QStringLiteral("192.168.1.20")});
        QCOMPARE(m_e.size(), 5);
    }

    // The older password form is never written: the password goes enciphered.
    void olderFormWriters()
    {
        StoreFolder folder;
        Settings s{QString()};
        s.set_favoris_legacy(QStringLiteral("Quai"), QStringLiteral("10.0.0.5"), QStringLiteral("8080"),
                             QStringLiteral("admin"), QStringLiteral("abc"), true,
                             QStringLiteral("http://x/"));
        // The password goes under subkey "5" and no serv_passwd key is written.
        QCOMPARE(keys_of(QStringLiteral("10.0.0.5-admin")),
                 (QStringList{"5", "serv_hostname", "serv_ip", "serv_ishttps", "serv_login", "serv_port",
                              "serv_urlcnx"}));
        // The stored password deciphers back to "abc".
        QCOMPARE(s.decrypt_value(raw().value(QStringLiteral("favoris/10.0.0.5-admin/5")).toString()),
                 QStringLiteral("abc"));
        QCOMPARE(raw().value(QStringLiteral("favoris/10.0.0.5-admin/serv_ishttps")).toBool(), true);
        // The plain password appears nowhere in the file.
        QVERIFY(!StoreFolder::read(folder.native_file()).contains("abc"));

        // Writing again without a password keeps the stored one but overwrites the port.
        s.set_favoris_legacy_without_password(QStringLiteral("Quai 2"), QStringLiteral("10.0.0.5"),
                                              QStringLiteral("80"), QStringLiteral("admin"), false,
                                              QString());
        QCOMPARE(s.get_favoris(QStringLiteral("10.0.0.5-admin")).extra, QStringLiteral("abc"));
        QCOMPARE(raw().value(QStringLiteral("favoris/10.0.0.5-admin/serv_port")).toString(),
                 QStringLiteral("80"));
    }

    void currentFormIsOnlyRead()
    {
        StoreFolder folder;
        const QByteArray ini =
            "[favoris]\n0-10.0.0.5-admin\\0=0\n0-10.0.0.5-admin\\1=" + m_e[0].toLatin1() +
            "\n0-10.0.0.5-admin\\2=" + m_e[1].toLatin1() + "\n0-10.0.0.5-admin\\3=" + m_e[2].toLatin1() +
            "\n0-10.0.0.5-admin\\4=" + m_e[3].toLatin1() +
            "\n0-10.0.0.5-admin\\serv_port=8080\n0-10.0.0.5-admin\\serv_group_position=1\n";
        StoreFolder::write(folder.native_file(), ini);
        {
            Settings s{QString()};
            // Field order: login, password, address, port, label, HTTPS, URL, position; the
            // password and HTTPS come back empty here because none is stored.
            QCOMPARE(s.set_patch_favoris_encrypt_url(QStringLiteral("0-10.0.0.5-admin")),
                     (QStringList{"admin", "", "10.0.0.5", "8080", "Quai", "", "http://10.0.0.5/", "1"}));
            // An unknown name returns an empty list.
            QVERIFY(s.set_patch_favoris_encrypt_url(QStringLiteral("x")).isEmpty());
        }
        // Reading a current-form favourite leaves the file unchanged.
        QCOMPARE(StoreFolder::read(folder.native_file()), ini);
    }

    // Port, HTTPS flag, password, group, position and options all survive.
    void olderFavouriteIsConverted()
    {
        StoreFolder folder;
        // A current-form entry with id 6 makes the converted favourite take id 7.
        StoreFolder::write(folder.native_file(), older_favourite("80", "false") + "0-10.0.0.9-x\\0=6\n");
        zrtest::LogCapture log;
        Settings s{QString()};
        const QString key = QStringLiteral("192.168.1.20-admin");
        const QStringList fields = s.set_patch_favoris_encrypt_url(key);
        QCOMPARE(fields, (QStringList{"admin", "abc", "192.168.1.20", "80", "Entrée", "false",
                                      "http://192.168.1.20/", "4"}));
        // The logged line carries only separators, so no field value reaches the log.
        QVERIFY(log.contains(QStringLiteral("set_patch_favoris_encrypt_url ::  /  /  / ")));
        // The older serv_ip, serv_login, serv_passwd, serv_hostname and serv_urlcnx keys give way
        // to subkeys 0 to 5.
        QCOMPARE(keys_of(key), (QStringList{"0", "1", "2", "3", "4", "5", "serv_auto_connect", "serv_group",
                                            "serv_group_position", "serv_ishttps", "serv_port"}));
        QCOMPARE(settingstest::record(s.get_favoris(key)),
                 (QStringList{"7", "Entrée", "admin", "192.168.1.20", "http://192.168.1.20/", "abc", "80",
                              "http", "4", "true"}));
        // The group survives the conversion.
        QCOMPARE(s.get_favoris_group(key), QStringLiteral("2"));
        // A second run finds the current form and changes nothing.
        const QByteArray after = StoreFolder::read(folder.native_file());
        // The second call returns the same fields and leaves the file bytes the same.
        QCOMPARE(s.set_patch_favoris_encrypt_url(key), fields);
        QCOMPARE(StoreFolder::read(folder.native_file()), after);
    }

    // HTTPS follows the port itself, not "443" found inside another port.
    void httpsDecidedByThePort_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("https");
        QTest::addColumn<bool>("expected");
        // Port 443 with no stored flag means HTTPS.
        QTest::newRow("443") << QByteArray("443") << QByteArray() << true;
        // 4431 only contains 443, so it is not HTTPS.
        QTest::newRow("4431") << QByteArray("4431") << QByteArray() << false;
        QTest::newRow("1443") << QByteArray("1443") << QByteArray() << false;
        // A stored "false" overrides port 443.
        QTest::newRow("443 already told off") << QByteArray("443") << QByteArray("false") << false;
    }
    void httpsDecidedByThePort()
    {
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, https);
        QFETCH(bool, expected);
        StoreFolder folder;
        StoreFolder::write(folder.native_file(), older_favourite(port, https));
        Settings s{QString()};
        const QStringList fields = s.set_patch_favoris_encrypt_url(QStringLiteral("192.168.1.20-admin"));
        const FavorisRecord r = s.get_favoris(QStringLiteral("192.168.1.20-admin"));
        QCOMPARE(r.https, expected);
        // Field 5 is the HTTPS text.
        QCOMPARE(fields.at(5).contains(QLatin1String("true")), expected);
        QCOMPARE(r.extra, QStringLiteral("abc"));
        QCOMPARE(r.label, QStringLiteral("Entrée"));
        // The port is kept exactly as stored.
        QCOMPARE(r.port, QString::fromLatin1(port));
        QCOMPARE(s.get_favoris_group(QStringLiteral("192.168.1.20-admin")), QStringLiteral("2"));
    }

    // A current-form favourite on port 443 is stored again under its older name,
    // unless another favourite holds that name: then it is marked where it stands.
    void httpsMarkingNeverOverwrites()
    {
        StoreFolder folder;
        StoreFolder::write(folder.native_file(),
                           older_favourite("80", "false") +
                               "3-192.168.1.20-admin\\0=3\n3-192.168.1.20-admin\\1=" + m_e[0].toLatin1() +
                               "\n3-192.168.1.20-admin\\3=" + m_e[4].toLatin1() +
                               "\n3-192.168.1.20-admin\\serv_port=443\n");
        zrtest::LogCapture log;
        Settings s{QString()};
        // The conversion cannot move it, so it logs the clash.
        s.set_patch_favoris_encrypt_url(QStringLiteral("3-192.168.1.20-admin"));
        QVERIFY(log.contains(QStringLiteral("un favori occupe déjà cette adresse")));
        // The older entry keeps its label and its stored password value.
        QCOMPARE(raw().value(QStringLiteral("favoris/192.168.1.20-admin/serv_hostname")).toString(),
                 QStringLiteral("Entrée"));
        QCOMPARE(raw().value(QStringLiteral("favoris/192.168.1.20-admin/serv_passwd")).toString(),
                 QStringLiteral("jJWY"));
        // The current entry is marked HTTPS where it stands, keeping its login and port.
        const FavorisRecord marked = s.get_favoris(QStringLiteral("3-192.168.1.20-admin"));
        QVERIFY(marked.https);
        QCOMPARE(marked.login, QStringLiteral("admin"));
        QCOMPARE(marked.port, QStringLiteral("443"));

        // Without the other favourite, it moves to its older name with all its values.
        Settings(QString()).remove_favoris_key(QStringLiteral("192.168.1.20-admin"));
        // Clearing the mark makes the next call treat the favourite as unmarked again.
        raw().remove(QStringLiteral("favoris/3-192.168.1.20-admin/serv_ishttps"));
        s.set_patch_favoris_encrypt_url(QStringLiteral("3-192.168.1.20-admin"));
        // Only the older name remains, holding the moved values.
        QCOMPARE(s.get_favoris_list(), QStringList{QStringLiteral("192.168.1.20-admin")});
        const FavorisRecord moved = s.get_favoris(QStringLiteral("192.168.1.20-admin"));
        QVERIFY(moved.https);
        QCOMPARE(moved.login, QStringLiteral("admin"));
        QCOMPARE(moved.address, QStringLiteral("192.168.1.20"));
    }

    // Values enciphered under another key read as empty, but they are not an older
    // favourite: they stay as they are.
    void undecipherableFavouriteIsLeftAlone()
    {
        StoreFolder folder;
        // Enciphered with a different argument, so this store's key cannot read the values back.
        const QStringList other =
            settingstest::encipher({QStringLiteral("admin"), QStringLiteral("Quai")}, 99);
        const QByteArray ini =
            "[favoris]\n1-10.0.0.5-admin\\0=1\n1-10.0.0.5-admin\\1=" + other[0].toLatin1() +
            "\n1-10.0.0.5-admin\\2=" + other[1].toLatin1() + "\n";
        StoreFolder::write(folder.native_file(), ini);
        {
            Settings s{QString()};
            const QStringList fields = s.set_patch_favoris_encrypt_url(QStringLiteral("1-10.0.0.5-admin"));
            // The login reads back empty.
            QCOMPARE(fields.at(0), QString());
        }
        // The entry is not taken for an older favourite, and the file is unchanged.
        QCOMPARE(StoreFolder::read(folder.native_file()), ini);
    }

    void rewrites()
    {
        StoreFolder folder;
        Settings s{QString()};
        // Fields in the order set_patch_favoris_encrypt_url returns them.
        const QStringList fields{"admin", "pw", "10.0.0.5", "8080", "Quai", "true", "http://10.0.0.5/", "0"};
        // "x-y" is not stored; the older name comes from the address and login fields, with the
        // given URL and HTTPS "true" written there.
        const QString older =
            s.rekey_favoris_legacy(QStringLiteral("x-y"), QStringLiteral("http://u/"), fields);
        QCOMPARE(older, QStringLiteral("10.0.0.5-admin"));
        QCOMPARE(raw().value(QStringLiteral("favoris/10.0.0.5-admin/serv_urlcnx")).toString(),
                 QStringLiteral("http://u/"));
        QCOMPARE(raw().value(QStringLiteral("favoris/10.0.0.5-admin/serv_ishttps")).toBool(), true);

        // Rekeying onto the name of another favourite is refused.
        QVERIFY(s.rekey_favoris_legacy(QStringLiteral("x-y"), QString(), fields).isNull());

        // Adds a current-form favourite with id 0 and the given URL.
        const QString added = s.add_favoris_from_record(older, QStringLiteral("http://v/"), fields);
        QCOMPARE(added, QStringLiteral("0-10.0.0.5-admin"));
        // Only the new name is listed, so the older entry no longer exists.
        QCOMPARE(s.get_favoris_list(), QStringList{added});
        QCOMPARE(s.get_favoris(added).url, QStringLiteral("http://v/"));
    }
};

// Generates main for this test class.
QTEST_MAIN(TestFavorisLegacy)
#include "tst_favorislegacy.moc"
