/*
 * Covers favourite export and import between settings stores. Each test gets a scratch store from
 * StoreFolder and fills it through Settings or writes its INI text by hand. It then drives
 * export_settings or import_settings, with a ScriptedPrompt that supplies the save or open answer
 * and records what was asked or shown. Exports are reopened as INI files with QSettings to check
 * which sections travelled; imports are checked through Settings getters and through the raw
 * store. LogCapture lets tests check what was logged and that stored values stay out of the log,
 * and copy_settings and offer_legacy_import are also called directly on hand-built QSettings
 * objects.
 */
#include "logcapture.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "settingsfixture.h"
#include "settingsimportexport.h"

#include <QRegularExpression>
#include <QTest>

using settingstest::StoreFolder;

// Favourites export files (".zrfav") and the import, from one store to a fresh one.
class TestImportExport : public QObject
{
    Q_OBJECT

    QString m_home;

    // Reads the store directly with QSettings under the same organisation and application names,
    // bypassing Settings, so tests can look for keys and sections that no getter exposes.
    static QSettings raw() { return QSettings(QStringLiteral("config"), QStringLiteral("ZRPlayerSettings")); }

    // Two sets with favourites and groups, and options that must never travel.
    static void fill_store()
    {
        Settings def{QStringLiteral("Défaut")};
        // Only Site2 is listed here; after import the list reads Défaut, Site2, so the default
        // name ends up in front of the stored one.
        def.set_global_favorites_groupnames({QStringLiteral("Site2")});
        def.add_favoris_group(QStringLiteral("Accueil"));
        // add_favoris returns the new favourite's id, which is then handed to add_favoris_to_group
        // to place it in group "0".
        const QString a = def.add_favoris(QStringLiteral("Entrée"), QStringLiteral("10.0.0.1"),
                                          QStringLiteral("admin"), QStringLiteral("http://10.0.0.1/"));
        def.add_favoris_to_group(a, QStringLiteral("0"), 0);
        // This proxy option is one that must stay out of an export; everySetTravels checks that
        // the file has no network_proxy section.
        def.set_use_system_proxy(true);
        Settings site{QStringLiteral("Site2")};
        site.add_favoris_group(QStringLiteral("Parking"));
        site.add_favoris_group(QStringLiteral("Quai"));
        // The fifth argument is read back as FavorisRecord::extra, which
        // oneSetTravelsToAFreshStore expects to find as "secret" after the round trip.
        site.add_favoris(QStringLiteral("Barrière"), QStringLiteral("10.2.0.1"), QStringLiteral("op"),
                         QStringLiteral("http://10.2.0.1/"), QStringLiteral("secret"));
        // Clearing the current set name lets oneSetTravelsToAFreshStore see the import set it to
        // Site2.
        def.set_global_favorites_current_groupname(QString());
    }

    // The export of a set (or "all") from a store of its own, filled as above.
    static bool export_from_filled_store(const QString& set, const QString& file)
    {
        // The source store lasts only for this call; each caller opens its own StoreFolder
        // afterwards for the import side.
        StoreFolder source;
        fill_store();
        ScriptedPrompt prompt;
        // save_answer is the path the save prompt returns; the empty filter passed below exports
        // every favourite group of the set.
        prompt.save_answer = file;
        return export_settings(set, QStringLiteral("favoris"), QString());
    }

private slots:
    // The same home folder is wiped and rebuilt per row by exportProposesNameAndFolder and holds
    // the export files of the other tests.
    void initTestCase() { m_home = zrtest::isolate_home(); }

    // The proposal goes into Downloads or Téléchargements when that folder exists under home, else
    // into home itself. The name carries the set (none for the default set), 17 digits, and the
    // group filter last: set Site2, filter 3 gives favoris_export_Site2_<17 digits>_3.zrfav.
    void exportProposesNameAndFolder_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("default set") << QString() << QString() << "Downloads"
                                     << "favoris_export_\\d{17}\\.zrfav";
        QTest::newRow("named set") << "Site2" << QString() << "Téléchargements"
                                   << "favoris_export_Site2_\\d{17}\\.zrfav";
        QTest::newRow("every set") << "all" << QString() << QString() << "favoris_export_all_\\d{17}\\.zrfav";
        QTest::newRow("one group") << "Site2"
                                   << "3"
                                   << "Downloads"
                                   << "favoris_export_Site2_\\d{17}_3\\.zrfav";
    }
    void exportProposesNameAndFolder()
    {
        QFETCH(QString, set);
        QFETCH(QString, filter);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        StoreFolder store;
        // Home is emptied per row, so a folder made for an earlier row cannot change the folder
        // proposed in this one.
        QDir(m_home).removeRecursively();
        QDir().mkpath(m_home);
        if (!folder.isEmpty())
            QDir(m_home).mkdir(folder);
        ScriptedPrompt prompt;
        // Cancelled: nothing is written.
        QVERIFY(!export_settings(set, QStringLiteral("favoris"), filter));
        QCOMPARE(prompt.asked.size(), 1);
        // For the "named set" row this is home/Téléchargements/; it is escaped below so the path's
        // dots and slashes match literally in the regular expression.
        const QString proposed = m_home + QLatin1Char('/') + (folder.isEmpty() ? QString() : folder + '/');
        QVERIFY2(QRegularExpression(QStringLiteral("^Exporter les favoris @ ") +
                                    QRegularExpression::escape(proposed) + pattern + QLatin1Char('$'))
                     .match(prompt.asked.first())
                     .hasMatch(),
                 qPrintable(prompt.asked.first()));
        // Confirms the cancelled export left no file behind in home.
        QCOMPARE(QDir(m_home).entryList(QDir::Files).size(), 0);
    }

    void oneSetTravelsToAFreshStore()
    {
        // Removing the file first keeps a leftover from an earlier run from satisfying the checks.
        const QString file = m_home + QStringLiteral("/site2.zrfav");
        QFile::remove(file);
        QVERIFY(export_from_filled_store(QStringLiteral("Site2"), file));
        QSettings exported(file, QSettings::IniFormat);
        // A one-set export holds only that set's two sections plus global_favorites, keeping the
        // Site2 suffix; Défaut's favourites and the proxy option do not appear.
        QCOMPARE(exported.childGroups(),
                 (QStringList{"favorisSite2", "favoris_groupSite2", "global_favorites"}));
        QCOMPARE(exported.value(QStringLiteral("global_favorites/global_favorites_groupname")).toString(),
                 QStringLiteral("Site2"));

        StoreFolder fresh;
        ScriptedPrompt prompt;
        prompt.open_answer = file;
        QVERIFY(import_settings());
        // The open prompt starts in the home folder.
        QCOMPARE(prompt.asked, QStringList{QStringLiteral("Importer des favoris @ ") + m_home});
        Settings imported{QStringLiteral("Site2")};
        QCOMPARE(imported.current_set(), QStringLiteral("Site2"));
        QCOMPARE(imported.get_global_favorites_groupnames(), (QStringList{"Défaut", "Site2"}));
        QCOMPARE(imported.get_global_favorites_current_groupname(), QStringLiteral("Site2"));
        const FavorisRecord r = imported.get_favoris(imported.get_favoris_list().first());
        QCOMPARE(r.label, QStringLiteral("Barrière"));
        QCOMPARE(r.extra, QStringLiteral("secret"));
        QCOMPARE(imported.get_favoris_group_names(), (QStringList{"Parking", "Quai"}));
        // The set name carried in the file steers the import but is not itself written into the
        // store.
        QVERIFY(!raw().contains(QStringLiteral("global_favorites/global_favorites_groupname")));

        // Again: the list and the current set stay, the favourites are replaced.
        Settings(QStringLiteral("Défaut")).set_global_favorites_current_groupname(QString());
        // Renaming the favourite makes the second import observable: the label must come back as
        // Barrière.
        imported.set_favoris_label(imported.get_favoris_list().first(), QStringLiteral("changed"));
        QVERIFY(import_settings());
        QCOMPARE(imported.get_global_favorites_groupnames(), (QStringList{"Défaut", "Site2"}));
        QCOMPARE(imported.get_global_favorites_current_groupname(), QString());
        QCOMPARE(imported.get_favoris(imported.get_favoris_list().first()).label, QStringLiteral("Barrière"));
    }

    void everySetTravels()
    {
        const QString file = m_home + QStringLiteral("/all.zrfav");
        // An existing file keeps what it holds besides the export.
        StoreFolder::write(file, "[notes]\nkept=yes\n");
        QVERIFY(export_from_filled_store(QStringLiteral("all"), file));
        QSettings exported(file, QSettings::IniFormat);
        // The export merges into the existing INI file instead of truncating it.
        QCOMPARE(exported.value(QStringLiteral("notes/kept")).toString(), QStringLiteral("yes"));
        // The default set goes too, although the stored list lacks it.
        QVERIFY(exported.childGroups().contains(QStringLiteral("favoris")));
        QVERIFY(exported.childGroups().contains(QStringLiteral("favoris_group")));
        QVERIFY(exported.childGroups().contains(QStringLiteral("favorisSite2")));
        // The proxy option set by fill_store stays out of an all-sets export as well.
        QVERIFY(!exported.childGroups().contains(QStringLiteral("network_proxy")));

        StoreFolder fresh;
        {
            // Scoped so this Settings object is gone before import_settings opens the store.
            Settings before{QString()};
            before.set_global_favorites_groupnames({QStringLiteral("Other")});
            before.set_global_favorites_current_groupname(QStringLiteral("Other"));
        }
        ScriptedPrompt prompt;
        prompt.open_answer = file;
        QVERIFY(import_settings());
        Settings imported{QString()};
        // The file's set list replaces the earlier "Other" list, and the current set reads empty,
        // not Other.
        QCOMPARE(imported.get_global_favorites_groupnames(), (QStringList{"Défaut", "Site2"}));
        QCOMPARE(imported.current_set(), QString());
        QCOMPARE(imported.get_favoris(imported.get_favoris_list().first()).label, QStringLiteral("Entrée"));
        // Site2's single favourite arrives together with the default set's.
        QCOMPARE(Settings(QStringLiteral("Site2")).get_favoris_list().size(), 1);
        // The notes section that sat in the export file is not copied into the store.
        QVERIFY(!raw().childGroups().contains(QStringLiteral("notes")));
    }

    // One favourite group: group 1, not 12 or 21, and no value in the log.
    void oneGroupExportIsExact()
    {
        const QString file = m_home + QStringLiteral("/group.zrfav");
        QFile::remove(file);
        StoreFolder store;
        // Group ids 1, 12 and 21 sit side by side so that a prefix or substring match on "1" would
        // pull in the other two; each favourite points at one of them through serv_group.
        StoreFolder::write(
            store.native_file(),
            "[favoris_groupSite2]\n1\\group_name=Un\n12\\group_name=Douze\n21\\group_color=#111111\n"
            "[favorisSite2]\na-1\\serv_group=1\na-1\\1=AwJcGEOwj/zpvQ==\nb-1\\serv_group=12\n"
            "c-1\\serv_group=21\n"
            "[global_favorites]\nglobal_favorites_groupnames=Site2\n");
        ScriptedPrompt prompt;
        prompt.save_answer = file;
        zrtest::LogCapture log;
        QVERIFY(export_settings(QStringLiteral("Site2"), QStringLiteral("favoris"), QStringLiteral("1")));
        QSettings exported(file, QSettings::IniFormat);
        // A single-group export renames the sections to the default-set names, unlike the
        // whole-set export in oneSetTravelsToAFreshStore, which kept the Site2 suffix.
        QCOMPARE(exported.childGroups(), (QStringList{"favoris", "favoris_group"}));
        exported.beginGroup(QStringLiteral("favoris"));
        // Only a-1 travels, the one favourite whose serv_group is exactly 1.
        QCOMPARE(exported.childGroups(), QStringList{"a-1"});
        exported.endGroup();
        exported.beginGroup(QStringLiteral("favoris_group"));
        QCOMPARE(exported.childGroups(), QStringList{"1"});
        exported.endGroup();
        QVERIFY(log.contains(QStringLiteral("copy_settings with 2 group :: keys : 1")));
        // The stored value under a-1 must not be echoed into the log.
        QVERIFY(!log.contains(QStringLiteral("AwJcGEOwj")));
    }

    // A failed write is reported, and no file, whole or half, is left under the name.
    void failedExportLeavesNoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists_after");
        // The first two paths cannot be created at all; the third already exists as a directory,
        // so it still exists afterwards but is not a file.
        QTest::newRow("missing folder") << QStringLiteral("/missing/folder/x.zrfav") << false;
        QTest::newRow("folder under a file") << QStringLiteral("plain.txt/x.zrfav") << false;
        QTest::newRow("name of a folder") << QStringLiteral("folder.zrfav") << true;
    }
    void failedExportLeavesNoFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists_after);
        StoreFolder store;
        fill_store();
        // Relative rows are resolved under the store folder, where plain.txt and folder.zrfav are
        // created next.
        const QString target = path.startsWith('/') ? path : store.path() + '/' + path;
        StoreFolder::write(store.path() + QStringLiteral("/plain.txt"), "text");
        QDir().mkpath(store.path() + QStringLiteral("/folder.zrfav"));
        ScriptedPrompt prompt;
        prompt.save_answer = target;
        QVERIFY(!export_settings(QStringLiteral("Site2"), QStringLiteral("favoris"), QString()));
        // The failure is shown to the user exactly once, with the export message prefix.
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY(prompt.shown.first().startsWith(QStringLiteral("Exporter les favoris: ")));
        QCOMPARE(QFileInfo::exists(target), exists_after);
        QVERIFY(!QFileInfo(target).isFile());
        // Only plain.txt remains among the store folder's files, so no temporary or partial file
        // is left beside it.
        QCOMPARE(QDir(store.path()).entryList(QDir::Files), (QStringList{"plain.txt"}));
    }

    // A file may hold anything: only favourites, their groups and the set list are
    // taken; proxy, geometry, strip layout and markers stay as the store has them.
    void craftedFileCannotChangeOtherSettings()
    {
        StoreFolder store;
        const QString file = store.path() + QStringLiteral("/crafted.zrfav");
        StoreFolder::write(file, "[network_proxy]\nuse_system_proxy=true\n"
                                 "[hardware_decode]\nhardware_decoder=evil\n"
                                 "[geometry]\nmaximized=false\n"
                                 "[bandeau]\nh\\visu_bandeau\\bandeau_top=5\n"
                                 "[favoris_imported]\nimport=1\n"
                                 "[General]\ndebug=9\n"
                                 "[favoris]\n0-h-u\\0=0\n0-h-u\\serv_port=80\n");
        ScriptedPrompt prompt;
        prompt.open_answer = file;
        zrtest::LogCapture log;
        QVERIFY(import_settings());
        Settings s{QString()};
        // Each ignored section leaves its setting at the value the store already had.
        QVERIFY(!s.get_use_system_proxy());
        QCOMPARE(s.get_hardware_decoder(), QString());
        QVERIFY(s.is_maximized());
        QCOMPARE(s.get_bandeau_top(QStringLiteral("h")), 1);
        QCOMPARE(s.get_debug(), 0);
        // Only the favoris section reaches the store; General, favoris_imported and the others are
        // dropped.
        QCOMPARE(raw().childGroups(), QStringList{"favoris"});
        QCOMPARE(s.get_favoris_list(), QStringList{"0-h-u"});
        // Skipped sections are logged by name.
        QVERIFY(log.contains(QStringLiteral("section ignorée : network_proxy")));
    }

    void importRefusesAFileWithoutFavourites_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A file with no favoris section at all is refused.
        QTest::newRow("no favourites section") << QByteArray("[network_proxy]\nuse_system_proxy=true\n");
        // Parsing this value would build a picture from the file's bytes, which aborts a
        // program without a GUI and hands outside bytes to an image reader in one with.
        QTest::newRow("serialized object")
            << QByteArray("[favoris]\n0-h-u\\name=@Variant(\\0\\0\\x10\\x1\\0)\n");
    }

    void importRefusesAFileWithoutFavourites()
    {
        QFETCH(QByteArray, content);
        StoreFolder store;
        const QString file = store.path() + QStringLiteral("/notes.zrfav");
        StoreFolder::write(file, content);
        ScriptedPrompt prompt;
        prompt.open_answer = file;
        // The refusal is reported with the import message prefix.
        QVERIFY(!import_settings());
        QCOMPARE(prompt.shown.size(), 1);
        QVERIFY(prompt.shown.first().startsWith(QStringLiteral("Importer des favoris: ")));
        // An empty open answer stands for a cancelled prompt, which also returns false.
        prompt.open_answer.clear();
        QVERIFY(!import_settings());
        // Neither attempt creates the store file.
        QVERIFY(!QFile::exists(store.native_file()));
    }

    // Colliding group ids: new ids come from the section merged into, above its own.
    void groupMergeTakesIdsFromTheMergedSet()
    {
        StoreFolder store;
        // The store already has Site2 groups 0 and 5, so the highest id in the section merged into
        // is 5.
        StoreFolder::write(store.native_file(),
                           "[favoris_groupSite2]\n0\\group_name=Parking\n5\\group_name=Quai\n"
                           "[favoris_group]\n0\\group_name=Default\n");
        QSettings source(store.path() + QStringLiteral("/source.ini"), QSettings::IniFormat);
        source.setValue(QStringLiteral("favoris_groupSite2/0/group_name"), QStringLiteral("Parking"));
        source.setValue(QStringLiteral("favoris_groupSite2/1/group_name"), QStringLiteral("Entrée"));
        source.setValue(QStringLiteral("favoris_groupSite2/1/group_color"), QStringLiteral("#00ff00"));
        source.setValue(QStringLiteral("favoris_groupSite2/2/group_name"), QStringLiteral("Toit"));
        std::unique_ptr<QSettings> destination = Settings::open_store();
        // Source group 0 adds no new id, while source groups 1 and 2 are renumbered 6 and 7, above
        // 5; their keys such as group_color move with the new id.
        copy_settings(QStringLiteral("Site2"), *destination, source, QStringLiteral("favoris_groupSite2"),
                      QStringLiteral("favoris_groupSite2"));
        destination->beginGroup(QStringLiteral("favoris_groupSite2"));
        QCOMPARE(destination->childGroups(), (QStringList{"0", "5", "6", "7"}));
        QCOMPARE(destination->value(QStringLiteral("0/group_name")).toString(), QStringLiteral("Parking"));
        QCOMPARE(destination->value(QStringLiteral("6/group_name")).toString(), QStringLiteral("Entrée"));
        QCOMPARE(destination->value(QStringLiteral("6/group_color")).toString(), QStringLiteral("#00ff00"));
        QCOMPARE(destination->value(QStringLiteral("7/group_name")).toString(), QStringLiteral("Toit"));
        destination->endGroup();
    }

    void legacyImportOffer_data()
    {
        QTest::addColumn<bool>("store_empty");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("marker");
        // The marker becomes "1" when the offer is accepted and "0" when it is declined; with a
        // non-empty store no offer is made and no marker is written.
        QTest::newRow("yes") << true << true << "1";
        QTest::newRow("no") << true << false << "0";
        QTest::newRow("store not empty") << false << true << QString();
    }
    void legacyImportOffer()
    {
        QFETCH(bool, store_empty);
        QFETCH(bool, answer);
        QFETCH(QString, marker);
        StoreFolder folder;
        // A legacy settings file holding one favourite and one favourite group.
        QSettings older(folder.path() + QStringLiteral("/older.ini"), QSettings::IniFormat);
        older.setValue(QStringLiteral("favoris/1-h-u/0"), 1);
        older.setValue(QStringLiteral("favoris_group/0/group_name"), QStringLiteral("G"));
        QSettings store(folder.path() + QStringLiteral("/store.ini"), QSettings::IniFormat);
        if (!store_empty)
            store.setValue(QStringLiteral("geometry/x"), 1);
        ScriptedPrompt prompt;
        prompt.yes_answer = answer;
        offer_legacy_import(store, older, QString());
        QCOMPARE(prompt.shown.size(), store_empty ? 1 : 0);
        QCOMPARE(store.value(QStringLiteral("favoris_imported/import")).toString(), marker);
        // The legacy entries are copied only when the store was empty and the user said yes.
        QCOMPARE(store.contains(QStringLiteral("favoris/1-h-u/0")), answer && store_empty);
        QCOMPARE(store.contains(QStringLiteral("favoris_group/0/group_name")), answer && store_empty);
        // Once answered, the store is no longer empty: no second offer.
        offer_legacy_import(store, older, QString());
        QCOMPARE(prompt.shown.size(), store_empty ? 1 : 0);
    }
};

QTEST_MAIN(TestImportExport)
#include "tst_importexport.moc"
