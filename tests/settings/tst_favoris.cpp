/*
 * Exercises the favourites part of Settings against a real store. Each slot opens a StoreFolder,
 * builds a Settings on the default set, and checks results two ways: through the Settings getters,
 * and through raw QSettings reads of the same "config"/"ZRPlayerSettings" store. put() seeds
 * favourites directly, bypassing Settings, so slots can set up hand-edited or damaged states such
 * as missing, duplicate or non-numeric ids and missing positions. Several slots call put() between
 * Settings calls on the same object and then see the new entries, so each Settings call reads the
 * store as it stands. stored() reads back one path, and an invalid result proves a key was never
 * written.
 */
#include "favoriskey.h"
#include "logcapture.h"
#include "settings.h"
#include "settingsfixture.h"

#include <QTest>

using settingstest::StoreFolder;

// Favourite recorders, their groups, ids and order within groups.
class TestFavoris : public QObject
{
    Q_OBJECT

    static QString fav(const QString& key, const char* name)
    {
        // Builds a default-set path, e.g. fav("a-1", "serv_group_position") gives
        // "favoris/a-1/serv_group_position".
        return QStringLiteral("favoris/") + key + '/' + name;
    }

    // Favourites of the default set written straight into the store: key, id (or
    // none), group (or none) and position (or none).
    struct Raw
    {
        // Name of the favourite under the set's group, written as given, so it may be
        // current-form, older-form or deliberately malformed.
        QString key;
        // Written under subkey "0" only when valid; {} leaves the id absent, while
        // QStringLiteral("") is valid and stores an empty id text.
        QVariant id;
        // Written as serv_group when valid; an absent group leaves the favourite ungrouped.
        QVariant group;
        // Written as serv_group_position when valid; listings treat an absent position as sorting
        // last.
        QVariant position;
    };
    // The set name is appended to "favoris" with no separator, so an empty set gives "favoris/..."
    // and "Site2" gives "favorisSite2/...".
    static void put(const QList<Raw>& favourites, const QString& set = QString())
    {
        // A local QSettings that is destroyed when put returns, which flushes the writes before
        // the next Settings call reads them.
        QSettings raw(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings"));
        for (const Raw& f : favourites) {
            const QString base = QStringLiteral("favoris") + set + '/' + f.key + '/';
            // serv_port is always written, so every seeded favourite exists as a group even when
            // its id, group and position are all absent.
            raw.setValue(base + QStringLiteral("serv_port"), QStringLiteral("80"));
            if (f.id.isValid())
                raw.setValue(base + QStringLiteral("0"), f.id);
            if (f.group.isValid())
                raw.setValue(base + QStringLiteral("serv_group"), f.group);
            if (f.position.isValid())
                raw.setValue(base + QStringLiteral("serv_group_position"), f.position);
        }
    }
    // Returns an invalid QVariant for an absent path; the tests use isValid() on it to check that
    // a key was never written.
    static QVariant stored(const QString& path)
    {
        return QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings")).value(path);
    }

private slots:
    // Runs once before every other slot, so all the StoreFolder instances below live under the
    // same isolated home.
    void initTestCase() { zrtest::isolate_home(); }

    void addAndReadBack()
    {
        StoreFolder folder;
        // An empty set name selects the default set, whose entries the tests read under
        // "favoris/".
        Settings s{QString()};
        // On an empty store there is no last favourite, and the last id reads as -1.
        QVERIFY(s.get_last_favoris().isEmpty());
        QCOMPARE(s.get_last_favoris_id(), -1);
        const QString first = s.add_favoris(QStringLiteral("Entrée"), QStringLiteral("10.0.0.1"),
                                            QStringLiteral("admin"), QStringLiteral("http://10.0.0.1/"));
        // Names are id-address-login; the first favourite takes id 0.
        QCOMPARE(first, QStringLiteral("0-10.0.0.1-admin"));
        // The renumbering of the ungrouped favourites gives it 0, then it takes one more.
        QCOMPARE(stored(fav(first, "serv_group_position")).toInt(), 1);
        // Without a password argument, add_favoris writes nothing under subkey "5".
        QVERIFY(!stored(fav(first, "5")).isValid());
        const QString second =
            s.add_favoris(QStringLiteral("Quai"), QStringLiteral("10.0.0.2"), QStringLiteral("op"),
                          QStringLiteral("https://10.0.0.2/"), QStringLiteral("pass"));
        // The next id is 1, one past the highest stored.
        QCOMPARE(second, QStringLiteral("1-10.0.0.2-op"));
        // Only the most recently added name is reported, not every name added.
        QCOMPARE(s.get_last_favoris(), QStringList{second});

        // Field order as the record helper gives it: id, label, login, address, URL, password,
        // then four more; position 2 follows the first favourite's 1.
        QCOMPARE(
            settingstest::record(s.get_favoris(second)),
            (QStringList{"1", "Quai", "op", "10.0.0.2", "https://10.0.0.2/", "pass", "", "http", "2", ""}));
        // The given name's own label is excluded, leaving only the other favourite's label.
        QCOMPARE(s.get_other_favoris_labels(second), QStringList{QStringLiteral("Entrée")});
        // An empty name excludes nothing, so both labels come back.
        QCOMPARE(s.get_other_favoris_labels(QString()).size(), 2);

        // A name with no dash cannot be parsed, so the record comes back empty with id -1.
        const FavorisRecord none = s.get_favoris(QStringLiteral("nodash"));
        QCOMPARE(none.key, QString());
        QCOMPARE(none.id, -1);
        // A well-formed name that is not in the store also gives id -1.
        QCOMPARE(s.get_favoris_id(QStringLiteral("9-missing-x")), -1);
    }

    // Addresses and logins that hold "-" or "/" never share a name or open a nested
    // group; names without them are those older stores wrote.
    void keysCannotCollide_data()
    {
        // Each row holds two address/login pairs whose plain joining would clash or would nest
        // groups.
        QTest::addColumn<QString>("address1");
        QTest::addColumn<QString>("login1");
        QTest::addColumn<QString>("address2");
        QTest::addColumn<QString>("login2");
        // Joined plainly, "nvr-a"+"b" and "nvr"+"a-b" both give "nvr-a-b".
        QTest::newRow("dash moves") << "nvr-a"
                                    << "b"
                                    << "nvr"
                                    << "a-b";
        // A slash in the login would open a sub-group under the favourite if it were not escaped.
        QTest::newRow("slash in login") << "10.0.0.1"
                                        << "site/admin"
                                        << "10.0.0.1"
                                        << "site";
        // An address that already holds escape-like text must not meet the escaped form of "a-b".
        QTest::newRow("escaped text itself") << "a%2Db"
                                             << "c"
                                             << "a-b"
                                             << "c";
        // A backslash and a slash in the login must stay two distinct names.
        QTest::newRow("backslash") << "h"
                                   << "dom\\user"
                                   << "h"
                                   << "dom/user";
    }
    // Writes each pair in both the older form and the current form; four listed entries prove that
    // no write replaced another.
    void keysCannotCollide()
    {
        QFETCH(QString, address1);
        QFETCH(QString, login1);
        QFETCH(QString, address2);
        QFETCH(QString, login2);
        StoreFolder folder;
        Settings s{QString()};
        // set_favoris_legacy writes under the older-form name, which favoris_key::older computes
        // below.
        s.set_favoris_legacy(QStringLiteral("one"), address1, QStringLiteral("80"), login1, QString(), false,
                             QString());
        s.set_favoris_legacy(QStringLiteral("two"), address2, QStringLiteral("80"), login2, QString(), false,
                             QString());
        const QString k1 = s.add_favoris(QStringLiteral("three"), address1, login1, QString());
        const QString k2 = s.add_favoris(QStringLiteral("four"), address2, login2, QString());
        // Two older-form and two current-form entries, none lost to a clash.
        QCOMPARE(s.get_favoris_list().size(), 4);
        // Reading a current-form name gives back the original login and address, so escaping
        // round-trips.
        QCOMPARE(s.get_favoris(k1).login, login1);
        QCOMPARE(s.get_favoris(k2).address, address2);
        // The older-form entries still hold their own labels, so the current-form writes did not
        // land on them.
        QCOMPARE(stored(fav(favoris_key::older(address1, login1), "serv_hostname")).toString(),
                 QStringLiteral("one"));
        QCOMPARE(stored(fav(favoris_key::older(address2, login2), "serv_hostname")).toString(),
                 QStringLiteral("two"));
    }

    void olderUnescapedNamesStillRead()
    {
        StoreFolder folder;
        // Written by an older store: "nvr-a" and "b" joined without escaping.
        StoreFolder::write(folder.native_file(), "[favoris]\nnvr-a-b\\serv_ip=nvr-a\nnvr-a-b\\serv_login=b\n"
                                                 "nvr-a-b\\serv_hostname=old\n");
        Settings s{QString()};
        // Another recorder whose parts join to the same text is not that favourite.
        s.remove_favoris(QStringLiteral("nvr"), QStringLiteral("a-b"));
        QCOMPARE(s.get_favoris_list(), QStringList{QStringLiteral("nvr-a-b")});
        // Writing the matching pair again updates the existing plain name instead of adding an
        // escaped one.
        s.set_favoris_legacy(QStringLiteral("new"), QStringLiteral("nvr-a"), QStringLiteral("80"),
                             QStringLiteral("b"), QString(), false, QString());
        QCOMPARE(s.get_favoris_list(), QStringList{QStringLiteral("nvr-a-b")});
        QCOMPARE(stored(fav("nvr-a-b", "serv_hostname")).toString(), QStringLiteral("new"));
        // Removal with the pair that was actually stored deletes the entry.
        s.remove_favoris(QStringLiteral("nvr-a"), QStringLiteral("b"));
        QVERIFY(s.get_favoris_list().isEmpty());
    }

    // Renumbering rewrites ids but not names: the next id can name an existing one.
    void newFavouriteNeverOverwritesAnother()
    {
        StoreFolder folder;
        // The name carries 1 while the stored id is 0, so names and ids disagree.
        put({{QStringLiteral("1-10.0.0.1-admin"), 0, {}, {}}});
        Settings s{QString()};
        const QString key = s.add_favoris(QStringLiteral("new"), QStringLiteral("10.0.0.1"),
                                          QStringLiteral("admin"), QString());
        QCOMPARE(key, QStringLiteral("2-10.0.0.1-admin"));
        QCOMPARE(s.get_favoris_id(key), 2);
        // The seeded favourite keeps its values.
        QCOMPARE(stored(fav("1-10.0.0.1-admin", "serv_port")).toString(), QStringLiteral("80"));
        // The seeded favourite also keeps its own id of 0.
        QCOMPARE(s.get_favoris_id(QStringLiteral("1-10.0.0.1-admin")), 0);
    }

    void endpointMoves()
    {
        StoreFolder folder;
        Settings s{QString()};
        const QString key =
            s.add_favoris(QStringLiteral("Quai"), QStringLiteral("10.0.0.1:8080"), QStringLiteral("admin"),
                          QStringLiteral("http://10.0.0.1:8080/live"));
        const QString other = s.add_favoris(QStringLiteral("B"), QStringLiteral("10.0.0.9:81"),
                                            QStringLiteral("admin"), QStringLiteral("http://10.0.0.9:81/"));
        // On an empty group store the first group gets id "0", which the next line uses.
        s.add_favoris_group(QStringLiteral("G"));
        // Adding to a group can rename the favourite, so its current name is taken from the group
        // listing.
        s.add_favoris_to_group(key, QStringLiteral("0"), 0);
        const QString grouped = s.get_favoris_list_for_group(QStringLiteral("0")).first();

        // The id section is kept and the address replaced; the URL's host and port follow the new
        // address while its path stays.
        const QString moved = s.set_favoris_endpoint(grouped, QStringLiteral("10.0.0.2"), QString());
        QCOMPARE(moved, favoris_key::id_section(grouped) + QStringLiteral("-10.0.0.2-admin"));
        const FavorisRecord r = s.get_favoris(moved);
        QCOMPARE(r.address, QStringLiteral("10.0.0.2"));
        QCOMPARE(r.url, QStringLiteral("http://10.0.0.2/live"));
        QCOMPARE(r.label, QStringLiteral("Quai"));
        // Group membership carries over to the new name.
        QCOMPARE(s.get_favoris_group(moved), QStringLiteral("0"));
        // The old name no longer exists after the move.
        QVERIFY(!s.get_favoris_list().contains(grouped));

        zrtest::LogCapture log;
        const QString taken = favoris_key::id_section(other) + QStringLiteral("-10.0.0.2-admin");
        // Occupies that name so the move below has nowhere to go.
        s.set_favoris(5, taken, QStringLiteral("T"), QStringLiteral("10.0.0.2"), QStringLiteral("admin"),
                      QStringLiteral("http://10.0.0.2/"), 0);
        // The move is refused with a null result and a log line, and `other` keeps its address.
        QVERIFY(s.set_favoris_endpoint(other, QStringLiteral("10.0.0.2"), QString()).isNull());
        QVERIFY(log.contains(QStringLiteral("un favori occupe déjà cette adresse")));
        QCOMPARE(s.get_favoris(other).address, QStringLiteral("10.0.0.9:81"));

        // Seeded without a URL, so set_favoris_endpoint has no URL to rewrite.
        put({{QStringLiteral("7-10.0.0.7-x"), 7, {}, {}}});
        QVERIFY(
            s.set_favoris_endpoint(QStringLiteral("7-10.0.0.7-x"), QStringLiteral("h"), QString()).isNull());
        QVERIFY(log.contains(QStringLiteral("URL d'auto-connexion illisible")));
        // An unknown name also gives a null result.
        QVERIFY(s.set_favoris_endpoint(QStringLiteral("missing-x"), QStringLiteral("h"), QString()).isNull());
    }

    void labelAndAutoConnect()
    {
        StoreFolder folder;
        Settings s{QString()};
        const QString a =
            s.add_favoris(QStringLiteral("A"), QStringLiteral("10.0.0.1"), QStringLiteral("u"), QString());
        const QString b =
            s.add_favoris(QStringLiteral("B"), QStringLiteral("10.0.0.2"), QStringLiteral("u"), QString());
        // The setter returns true when it writes a label.
        QVERIFY(s.set_favoris_label(a, QStringLiteral("Accueil")));
        QCOMPARE(s.get_favoris(a).label, QStringLiteral("Accueil"));
        // An empty label is refused.
        QVERIFY(!s.set_favoris_label(a, QString()));
        zrtest::LogCapture log;
        // A name missing from the current set is refused and logged.
        QVERIFY(!s.set_favoris_label(QStringLiteral("0-10.0.0.9-u"), QStringLiteral("x")));
        QVERIFY(log.contains(QStringLiteral("favori introuvable dans le jeu courant")));

        // Auto-connect is exclusive: turning it on for b turns it off for a.
        s.set_favoris_auto_connect(a);
        QCOMPARE(s.get_favoris_auto_connect(), a);
        s.set_favoris_auto_connect(b);
        QCOMPARE(s.get_favoris_auto_connect(), b);
        // For a favourite that is not set to auto-connect, the query gives an empty string.
        QCOMPARE(s.is_favoris_auto_connect(a), QString());
        // Setting the same favourite again toggles auto-connect off.
        s.set_favoris_auto_connect(b);
        QCOMPARE(s.get_favoris_auto_connect(), QString());
        // Two left on by hand: the last in listing order wins.
        QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings"))
            .setValue(fav(a, "serv_auto_connect"), "true");
        QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings"))
            .setValue(fav(b, "serv_auto_connect"), "true");
        // With two favourites switched on by hand, the later one in listing order is reported.
        QCOMPARE(s.get_favoris_auto_connect(), b);
    }

    void listingsRepairIds()
    {
        StoreFolder folder;
        // a-1 has no id and b-1 has id 5.
        put({{QStringLiteral("a-1"), {}, {}, {}}, {QStringLiteral("b-1"), 5, {}, {}}});
        Settings s{QString()};
        // One favourite without an id is left alone; ids start from 0 when none has one.
        s.get_favoris_list();
        // A single missing id is left unrepaired, and the last id still reads 5.
        QCOMPARE(s.get_favoris_id(QStringLiteral("a-1")), -1);
        QCOMPARE(s.get_last_favoris_id(), 5);
        // A second id-less favourite makes the listing renumber every entry from 0 in listing
        // order, so b-1's 5 becomes 1.
        put({{QStringLiteral("c-1"), {}, {}, {}}});
        QCOMPARE(s.get_favoris_list().size(), 3);
        QCOMPARE(s.get_favoris_id(QStringLiteral("a-1")), 0);
        QCOMPARE(s.get_favoris_id(QStringLiteral("b-1")), 1);
        QCOMPARE(s.get_favoris_id(QStringLiteral("c-1")), 2);

        // "abc" is not a number and reads as id 0, while e-1's 1 repeats b-1's 1.
        put({{QStringLiteral("d-1"), QStringLiteral("abc"), {}, {}}, {QStringLiteral("e-1"), 1, {}, {}}});
        QCOMPARE(s.get_favoris_id(QStringLiteral("d-1")), 0);
        // An empty argument asks whether any id repeats; a number asks about that id alone.
        QVERIFY(s.has_duplicate_favoris_id(QString()));
        QVERIFY(s.has_duplicate_favoris_id(QStringLiteral("1")));
        // Id 2 is held only by c-1.
        QVERIFY(!s.has_duplicate_favoris_id(QStringLiteral("2")));
        // Listing a group, here the ungrouped favourites, also repairs the ids.
        s.get_favoris_list_for_group(QString());
        QVERIFY(!s.has_duplicate_favoris_id(QString()));

        // An id stored as the empty text, as a hand-edited or damaged file has it: once
        // is no duplicate, twice is, and the listing repairs it.
        put({{QStringLiteral("f-1"), QStringLiteral(""), {}, {}}});
        QVERIFY(!s.has_duplicate_favoris_id(QString()));
        put({{QStringLiteral("g-1"), QStringLiteral(""), {}, {}}});
        QVERIFY(s.has_duplicate_favoris_id(QString()));
        s.get_favoris_list_for_group(QString());
        QVERIFY(!s.has_duplicate_favoris_id(QString()));
    }

    void listingsRepairPositions()
    {
        StoreFolder folder;
        // Group "3" has two favourites without positions; group "4" has one at 0 and one without.
        put({{QStringLiteral("a-1"), 0, QStringLiteral("3"), {}},
             {QStringLiteral("b-1"), 1, QStringLiteral("3"), {}},
             {QStringLiteral("c-1"), 2, QStringLiteral("4"), 0},
             {QStringLiteral("d-1"), 3, QStringLiteral("4"), {}}});
        Settings s{QString()};
        // Two missing positions in one group count as a duplicate.
        QVERIFY(s.has_duplicate_group_position(QStringLiteral("3")));
        // With no position stored in group "3", the last position reads -1.
        QCOMPARE(s.get_last_group_position(QStringLiteral("3")), -1);
        zrtest::LogCapture log;
        // The listing numbers the positions in listing order and logs the patch once.
        QCOMPARE(s.get_favoris_list_for_group(QStringLiteral("3")), (QStringList{"a-1", "b-1"}));
        QCOMPARE(log.count(QStringLiteral("get favoris list for group 3 :: patch position")), 1);
        QCOMPARE(stored(fav("a-1", "serv_group_position")).toInt(), 0);
        QCOMPARE(stored(fav("b-1", "serv_group_position")).toInt(), 1);
        // One with position 0 and one without is left as it is.
        QCOMPARE(s.get_favoris_list_for_group(QStringLiteral("4")).size(), 2);
        // d-1 stays without a position, since the two in group "4" do not clash.
        QVERIFY(!stored(fav("d-1", "serv_group_position")).isValid());
        QCOMPARE(s.get_favoris_count_in_group(QStringLiteral("4")), 2);
    }

    void placeInGroup_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("order");
        // A position past the end puts x-1 last.
        QTest::newRow("past the end") << 99 << QStringList{"a-1", "b-1", "c-1", "x-1"};
        // A negative position puts x-1 first.
        QTest::newRow("negative") << -5 << QStringList{"x-1", "a-1", "b-1", "c-1"};
        // Position 1 puts x-1 between a-1 and b-1.
        QTest::newRow("between") << 1 << QStringList{"a-1", "x-1", "b-1", "c-1"};
    }
    // Before placing, the group sorts x(0), a(3), b(7), c(none); x-1 is taken out and reinserted
    // at the requested place.
    void placeInGroup()
    {
        QFETCH(int, position);
        QFETCH(QStringList, order);
        StoreFolder folder;
        // Stored out of order, one without a position: it sorts last.
        put({{QStringLiteral("c-1"), 0, QStringLiteral("g"), {}},
             {QStringLiteral("b-1"), 1, QStringLiteral("g"), 7},
             {QStringLiteral("a-1"), 2, QStringLiteral("g"), 3},
             {QStringLiteral("x-1"), 3, QStringLiteral("g"), 0}});
        Settings s{QString()};
        s.place_favoris_in_group(QStringLiteral("g"), QStringLiteral("x-1"), position);
        // Every position is rewritten to 0..n-1 in the new order, which closes the gaps 3 and 7.
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(stored(fav(order.at(i), "serv_group_position")).toInt(), i);
    }

    void addToGroupWritesTheId()
    {
        StoreFolder folder;
        Settings s{QString()};
        // First favourite, id 0.
        const QString a =
            s.add_favoris(QStringLiteral("A"), QStringLiteral("10.0.0.1"), QStringLiteral("u"), QString());
        // A name that is not stored yet gets the next id, not its position, as its id.
        s.add_favoris_to_group(QStringLiteral("9-10.0.0.9-u"), QStringLiteral("g"), 5);
        // The next id is 1, and position 5 in an empty group comes out as 0.
        QCOMPARE(s.get_favoris_id(QStringLiteral("9-10.0.0.9-u")), 1);
        QCOMPARE(stored(fav("9-10.0.0.9-u", "serv_group_position")).toInt(), 0);

        // An existing favourite gets a new name with the next id, keeping its values.
        put({{QStringLiteral("2-10.0.0.1-u"), 0, {}, {}}});
        // a-1 gets the next id 2, finds that name taken, and moves on to 3.
        s.add_favoris_to_group(a, QStringLiteral("g"), 0);
        QVERIFY(!s.get_favoris_list().contains(a));
        const QString rekeyed = QStringLiteral("3-10.0.0.1-u");
        QCOMPARE(s.get_favoris(rekeyed).label, QStringLiteral("A"));
        QCOMPARE(s.get_favoris_id(rekeyed), 3);
        QCOMPARE(s.get_favoris_group(rekeyed), QStringLiteral("g"));
        QCOMPARE(s.get_favoris_list_for_group(QStringLiteral("g")).size(), 2);
        // Position 0 puts the renamed favourite first in the group.
        QCOMPARE(stored(fav(rekeyed, "serv_group_position")).toInt(), 0);
        // The seeded entry that blocked id 2 is untouched.
        QCOMPARE(s.get_favoris_id(QStringLiteral("2-10.0.0.1-u")), 0);

        // An older-form name is left as it is.
        put({{QStringLiteral("10.0.0.5-u"), {}, {}, {}}});
        s.add_favoris_to_group(QStringLiteral("10.0.0.5-u"), QStringLiteral("g"), 0);
        // A name that is not current-form is not added to any group.
        QCOMPARE(s.get_favoris_group(QStringLiteral("10.0.0.5-u")), QString());
    }

    void insertIntoAnotherGroup()
    {
        StoreFolder folder;
        put({{QStringLiteral("a-1"), 0, QStringLiteral("1"), 0},
             {QStringLiteral("b-1"), 1, QStringLiteral("2"), 4}});
        Settings s{QString()};
        // Moves b-1 from group "2" into group "1".
        s.insert_favoris_id(QStringLiteral("b-1"), QStringLiteral("1"), 1);
        QCOMPARE(s.get_favoris_group(QStringLiteral("b-1")), QStringLiteral("1"));
        // It counts already, with its old position: 4 is the highest, so 5.
        QCOMPARE(stored(fav("b-1", "serv_group_position")).toInt(), 5);
        zrtest::LogCapture log;
        // Inserting again into the same group logs three error lines and leaves the position as it
        // was.
        s.insert_favoris_id(QStringLiteral("b-1"), QStringLiteral("1"), 1);
        QCOMPARE(log.count(QStringLiteral("[ERROR] Settings :: insert_favoris_id :: ")), 3);
        QCOMPARE(stored(fav("b-1", "serv_group_position")).toInt(), 5);
    }

    void moveToAnotherSet()
    {
        StoreFolder folder;
        // Site2 already holds id 4 and an entry without an id.
        put({{QStringLiteral("4-10.0.0.4-u"), 4, {}, {}}, {QStringLiteral("x-y"), {}, {}, {}}},
            QStringLiteral("Site2"));
        Settings s{QString()};
        const QString key =
            s.add_favoris(QStringLiteral("A"), QStringLiteral("10.0.0.1"), QStringLiteral("u"), QString());
        // Seeds a grouped favourite in the default set.
        s.add_favoris_to_group(QStringLiteral("9-q-r"), QStringLiteral("g"), 0);
        s.set_favoris_auto_connect(key);
        // Neither "Défaut" nor an empty set name moves the favourite out of the default set.
        s.move_favoris_to_set(key, QStringLiteral("Défaut"));
        s.move_favoris_to_set(key, QString());
        QVERIFY(s.get_favoris_list().contains(key));

        // Moving into Site2 gives the next id there, 5, which also renames the favourite.
        s.move_favoris_to_set(key, QStringLiteral("Site2"));
        QVERIFY(!s.get_favoris_list().contains(key));
        const QString moved = QStringLiteral("favorisSite2/5-10.0.0.1-u/");
        // Both the id and the position come out as 5.
        QCOMPARE(stored(moved + "0").toInt(), 5);
        QCOMPARE(stored(moved + "serv_group_position").toInt(), 5);
        // Auto-connect and group are dropped on the move, while the numbered subkey "2" is kept.
        QVERIFY(!stored(moved + "serv_auto_connect").isValid());
        QVERIFY(!stored(moved + "serv_group").isValid());
        QVERIFY(stored(moved + "2").isValid());
    }

    void removals()
    {
        StoreFolder folder;
        // b-1 and c-1 share id 3.
        put({{QStringLiteral("a-1"), 0, {}, {}},
             {QStringLiteral("b-1"), 3, {}, {}},
             {QStringLiteral("c-1"), 3, {}, {}}});
        Settings s{QString()};
        zrtest::LogCapture log;
        // A text that is not a number would read as 0 and take favourite 0 with it.
        QVERIFY(!s.remove_favoris_with_id(QStringLiteral("abc")));
        // An empty id is refused as well.
        QVERIFY(!s.remove_favoris_with_id(QString()));
        QCOMPARE(s.get_favoris_list().size(), 3);
        // Every favourite with id 3 is removed, b-1 and c-1 alike.
        QVERIFY(s.remove_favoris_with_id(QStringLiteral("3")));
        QCOMPARE(s.get_favoris_list(), QStringList{QStringLiteral("a-1")});
        QVERIFY(log.contains(QStringLiteral("remove favoris with id :: remove c-1")));
        // An unknown name returns false.
        QVERIFY(!s.remove_favoris_key(QStringLiteral("zz-1")));
        QVERIFY(s.remove_favoris_key(QStringLiteral("a-1")));
        QVERIFY(s.get_favoris_list().isEmpty());
    }

    void groupIds_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("last");
        // With no groups, the last id is -1 and the new groups take 0 and 1.
        QTest::newRow("none") << QStringList() << -1;
        // The non-numeric "x" does not raise the highest id above 7.
        QTest::newRow("0, 7, x") << QStringList{"0", "7", "x"} << 7;
        // "x" with "-3" gives 0.
        QTest::newRow("x, -3") << QStringList{"x", "-3"} << 0;
    }
    void groupIds()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, last);
        StoreFolder folder;
        {
            QSettings raw(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings"));
            for (const QString& id : ids)
                raw.setValue(QStringLiteral("favoris_group/") + id + QStringLiteral("/group_name"), id);
        }
        Settings s{QString()};
        QCOMPARE(s.get_last_favoris_group(), last);
        s.add_favoris_group(QStringLiteral("new"));
        s.add_favoris_group(QStringLiteral("newer"));
        // New group ids count up from the last one.
        QCOMPARE(s.get_favoris_group_id(QStringLiteral("new")), QString::number(last + 1));
        QCOMPARE(s.get_favoris_group_id(QStringLiteral("newer")), QString::number(last + 2));
    }

    void groupLookups()
    {
        StoreFolder folder;
        // Group "1" has no name, only a collapsed flag; groups "0" and "2" share a name.
        StoreFolder::write(
            folder.native_file(),
            "[favoris_group]\n0\\group_name=Parking\n1\\group_collapsed=true\n2\\group_name=Parking\n");
        Settings s{QString()};
        // With a shared name, the lookup returns the later id, "2".
        QCOMPARE(s.get_favoris_group_id(QStringLiteral("Parking")), QStringLiteral("2"));
        QCOMPARE(s.get_favoris_group_id(QStringLiteral("Quai")), QString());
        // Names are listed by id, and an unnamed group shows its id.
        QCOMPARE(s.get_favoris_group_names(), (QStringList{"Parking", "1", "Parking"}));
        QCOMPARE(s.get_favoris_group_name(QStringLiteral("1")), QStringLiteral("1"));
        QCOMPARE(s.get_favoris_group_name(QStringLiteral("9")), QString());
        QVERIFY(s.get_favoris_group_collapsed(QStringLiteral("1")));
        QVERIFY(!s.get_favoris_group_collapsed(QStringLiteral("9")));
        s.set_favoris_group_color(QStringLiteral("0"), QStringLiteral("#26808080"));
        QCOMPARE(s.get_favoris_group_color(QStringLiteral("0")), QStringLiteral("#26808080"));
        // Setters on an unknown group id create nothing: the last group stays 2 and no colour is
        // stored.
        s.set_favoris_group_color(QStringLiteral("9"), QStringLiteral("red"));
        s.set_favoris_group_collapsed(QStringLiteral("9"), true);
        QCOMPARE(s.get_last_favoris_group(), 2);
        QCOMPARE(s.get_favoris_group_color(QStringLiteral("9")), QString());

        zrtest::LogCapture log;
        // Every group with that name is removed, each one logged.
        s.remove_favoris_group(QStringLiteral("Parking"));
        QCOMPARE(s.get_favoris_group_names(), QStringList{"1"});
        QCOMPARE(log.count(QStringLiteral("[INFO] Settings ::remove child + Parking")), 2);
    }

    // A removed group's id comes back with the next group: its favourites must not
    // silently join that new group.
    void removedGroupDetachesItsFavourites()
    {
        StoreFolder folder;
        // The favourites point at groups "0" and "1", which do not exist yet.
        put({{QStringLiteral("a-1"), 0, QStringLiteral("0"), 0},
             {QStringLiteral("b-1"), 1, QStringLiteral("1"), 0}});
        // A favourite in another set, also pointing at group "1".
        put({{QStringLiteral("c-1"), 0, QStringLiteral("1"), 0}}, QStringLiteral("Site2"));
        Settings s{QString()};
        s.add_favoris_group(QStringLiteral("A"));
        s.add_favoris_group(QStringLiteral("B"));
        // B was given id "1"; removing it detaches b-1 before C reuses that id.
        s.remove_favoris_group(QStringLiteral("B"));
        s.add_favoris_group(QStringLiteral("C"));
        QCOMPARE(s.get_favoris_group_id(QStringLiteral("C")), QStringLiteral("1"));
        QCOMPARE(s.get_favoris_group(QStringLiteral("b-1")), QString());
        // Favourites of a group that was not removed keep it.
        QCOMPARE(s.get_favoris_group(QStringLiteral("a-1")), QStringLiteral("0"));

        // Only default-set favourites are detached; Site2's c-1 keeps "1".
        s.remove_all_favoris_groups();
        QVERIFY(s.get_favoris_group_names().isEmpty());
        QCOMPARE(s.get_favoris_group(QStringLiteral("a-1")), QString());
        QCOMPARE(stored(QStringLiteral("favorisSite2/c-1/serv_group")).toString(), QStringLiteral("1"));
    }

    void refreshGroupIds()
    {
        StoreFolder folder;
        // Group "g" holds a-1 (7), c-1 (9) and d-1 (4, position 2); b-1 is in group "h".
        put({{QStringLiteral("a-1"), 7, QStringLiteral("g"), {}},
             {QStringLiteral("b-1"), 0, QStringLiteral("h"), {}},
             {QStringLiteral("c-1"), 9, QStringLiteral("g"), {}},
             {QStringLiteral("d-1"), 4, QStringLiteral("g"), 2}});
        Settings s{QString()};
        // The ids in "g" are rewritten as 0, 1, 2 for a-1, c-1, d-1, not in their old id order.
        s.refresh_favoris_group_id(QStringLiteral("g"));
        QCOMPARE(s.get_favoris_id(QStringLiteral("a-1")), 0);
        QCOMPARE(s.get_favoris_id(QStringLiteral("c-1")), 1);
        QCOMPARE(s.get_favoris_id(QStringLiteral("d-1")), 2);
        // The favourite in the other group is not touched.
        QCOMPARE(s.get_favoris_id(QStringLiteral("b-1")), 0);
        QCOMPARE(stored(fav("d-1", "serv_group_position")).toInt(), 2);
    }

    void simpleAccessors()
    {
        StoreFolder folder;
        Settings s{QString()};
        const QString key =
            s.add_favoris(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"), QString());
        // The migrate-from value is stored per favourite and can be removed.
        s.set_favoris_migrate_from(key, QStringLiteral("h-u"));
        QCOMPARE(s.get_favoris_migrate_from(key), QStringLiteral("h-u"));
        s.remove_favoris_migrate_from(key);
        QCOMPARE(s.get_favoris_migrate_from(key), QString());
        s.set_favoris_id(key, 12);
        // For a name that is not stored, nothing is created.
        s.set_favoris_id(QStringLiteral("1-nope-u"), 13);
        QCOMPARE(s.get_favoris_id(key), 12);
        QVERIFY(!s.get_favoris_list().contains(QStringLiteral("1-nope-u")));
        s.set_favoris_ssl_expiration_date(key, QStringLiteral("2030-05-01"));
        QCOMPARE(s.get_favoris(key).ssl_expiration_date, QStringLiteral("2030-05-01"));

        // A scan leaves the store as it was, byte for byte.
        QFile file(QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings")).fileName());
        // Snapshots the store file so the scan can be checked byte for byte.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // Scanning with a name and with empty arguments alike.
        s.scan_favoris(key, QStringLiteral("x"));
        s.scan_favoris(QString(), QString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        // The connected favourite's key is prefix "-" suffix: "-" while both are unset.
        QVERIFY(s.get_current_favoris_qualite().isNull());
        // Prefix "0" and suffix "h-u" make the current key "0-h-u", the name that add_favoris gave
        // above.
        Http_singleton::instance()->set_current_group_prefix(QStringLiteral("0"));
        Http_singleton::instance()->set_current_group_suffix(QStringLiteral("h-u"));
        s.set_current_favoris_qualite(QStringLiteral("HD"));
        QCOMPARE(s.get_current_favoris_qualite(), QStringLiteral("HD"));
        // Resets both so the singleton holds no favourite after this slot.
        Http_singleton::instance()->set_current_group_prefix(QString());
        Http_singleton::instance()->set_current_group_suffix(QString());
    }
};

// Generates main, which runs the private slots in declaration order.
QTEST_MAIN(TestFavoris)
#include "tst_favoris.moc"
