/*
 * Tests ZRFile's name patterns for export, day and hour folders, and its readers of camera lists
 * in the current enciphered JSON form and in the older scrambled line form. It checks how both
 * readers merge into a CameraNameHash, and writes a day list that is checked with the openssl
 * tool. It also covers reading decrypted side files and reading back a whole folder made by the
 * sample generator. Each case writes into its own numbered directory under m_dir, and Log collects
 * log lines so a case can check for a warning or error it caused.
 */
#include "samplegenerator.h"
#include "sidefilefixtures.h"
#include "testsupport.h"
#include "zrfile.h"
#include "zrlog.h"
#include "zrtag.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using sidefile::Log;

class TestZRFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counter behind fresh_dir: cases get directories "1", "2" and so on under m_dir, which lives
    // as long as the test object.
    int m_case = 0;
    // A fresh directory per case, so that no list of an earlier case is read again.
    QString fresh_dir()
    {
        const QString d = m_dir.filePath(QString::number(++m_case));
        QDir().mkpath(d);
        return d;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        set_log_level(log_level(), 1);
        Log::install();
    }
    // Drops lines logged by earlier cases, so each case checks only its own.
    void init() { Log::take(); }

    void layoutPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        // Rows show the export name as "zrcore_" and dash-separated groups, matched in either
        // letter case. A last group one character short, or any suffix, fails, so the match covers
        // the whole name.
        QTest::newRow("export folder") << "export"
                                       << "zrcore_1a2b-3c4d-5e6f-7a8b" << true;
        QTest::newRow("export folder upper case") << "export"
                                                  << "ZRCORE_1A2B-3C4D-5E6F-7A8B" << true;
        QTest::newRow("export folder short group") << "export"
                                                   << "zrcore_1a2b-3c4d-5e6f-7a8" << false;
        QTest::newRow("export folder with suffix") << "export"
                                                   << "zrcore_1a2b-3c4d-5e6f-7a8b_old" << false;
        // Day names are year-month-day with nothing after; hour names are six digits.
        QTest::newRow("day") << "day"
                             << "2024-03-31" << true;
        QTest::newRow("day with suffix") << "day"
                                         << "2024-03-31.bak" << false;
        QTest::newRow("hour") << "hour"
                              << "130000" << true;
    }
    void layoutPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        // Row keys name the static patterns; every row uses one of the three keys, so value()
        // never returns null here.
        const QHash<QString, const QRegularExpression*> patterns{{"export", &ZRFile::export_folder_pattern()},
                                                                 {"day", &ZRFile::day_directory_pattern()},
                                                                 {"hour", &ZRFile::hour_directory_pattern()}};
        QCOMPARE(patterns.value(pattern)->match(name).hasMatch(), matches);
    }

    void currentForm_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<CameraNameHash>("expected");
        QTest::addColumn<bool>("warned");
        // The current form is a "cameras" array of objects with cam_id and cam_name. Entries with
        // cam_id -1 or with an empty or absent name are dropped, and an absent cam_id reads as
        // camera 0.
        QTest::newRow("list") << "index.zrnfo"
                              << QByteArray(R"({"cameras":[{"cam_id":1,"cam_name":"Quai"},)"
                                            R"({"cam_id":2,"cam_name":"Entrée nord"}]})")
                              << CameraNameHash{{1, "Quai"}, {2, "Entrée nord"}} << false;
        QTest::newRow("list skips -1, empty names; no id is camera 0")
            << "index.zrnfo"
            << QByteArray(R"({"cameras":[{"cam_id":-1,"cam_name":"X"},{"cam_id":4,"cam_name":""},)"
                          R"({"cam_name":"Sans numéro"},{"cam_id":5}]})")
            << CameraNameHash{{0, "Sans numéro"}} << false;
        QTest::newRow("list ignores the file name")
            << "9_cam.zrnfo" << QByteArray(R"({"cameras":[{"cam_id":3,"cam_name":"Hall"}]})")
            << CameraNameHash{{3, "Hall"}} << false;
        // The flat form is a single object. When the file name's part before the first underscore
        // is a number that differs from cam_id, the file's number wins, with the name "CAMERA 7"
        // and a warning. An "index" prefix, an agreeing number or no underscore keep the JSON's
        // own id and name.
        QTest::newRow("flat, file name disagrees")
            << "7_cam.zrnfo" << QByteArray(R"({"cam_id":3,"cam_name":"Hall"})")
            << CameraNameHash{{7, "CAMERA 7"}} << true;
        QTest::newRow("flat, day list name")
            << "index_7.zrnfo" << QByteArray(R"({"cam_id":3,"cam_name":"Hall"})")
            << CameraNameHash{{3, "Hall"}} << false;
        QTest::newRow("flat, file name agrees")
            << "3_cam.zrnfo" << QByteArray(R"({"cam_id":3,"cam_name":"Hall"})") << CameraNameHash{{3, "Hall"}}
            << false;
        QTest::newRow("flat, no underscore") << "cam.zrnfo" << QByteArray(R"({"cam_id":3,"cam_name":"Hall"})")
                                             << CameraNameHash{{3, "Hall"}} << false;
        // A cam_id of -1 adds nothing, even when the file name carries a number.
        QTest::newRow("flat, number -1")
            << "7_cam.zrnfo" << QByteArray(R"({"cam_id":-1,"cam_name":"Hall"})") << CameraNameHash{} << false;
        // An empty list adds nothing, and neither does a top-level array.
        QTest::newRow("empty list is read flat")
            << "index.zrnfo" << QByteArray(R"({"cameras":[]})") << CameraNameHash{} << false;
        QTest::newRow("top level array")
            << "index.zrnfo" << QByteArray(R"([{"cam_id":1,"cam_name":"A"}])") << CameraNameHash{} << false;
    }
    void currentForm()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, json);
        QFETCH(CameraNameHash, expected);
        QFETCH(bool, warned);
        const QString file = QDir(fresh_dir()).filePath(fileName);
        QVERIFY(sidefile::write_enciphered(file, json));
        QCOMPARE(ZRFile::check_and_parse_nfo_file(QFileInfo(file), CameraNameHash()), expected);
        // The mismatch warning is expected exactly in the rows that mark it.
        QCOMPARE(Log::any_contains(Log::take(),
                                   "[WARN] ZRFile :: check and parse nfo file :: different camid in "
                                   "nfo. Set NFO filename camid"),
                 warned);
    }

    void unreadableListAddsNothing()
    {
        const QString dir = fresh_dir();
        const CameraNameHash start{{1, "Quai"}};
        // A missing file, a list stored as plain text rather than enciphered, and a missing
        // old-form file each return the given table unchanged.
        QCOMPARE(ZRFile::check_and_parse_nfo_file(QFileInfo(dir + "/index.zrnfo"), start), start);
        QVERIFY(sidefile::write_lines(dir + "/plain.zrnfo", {R"({"cam_id":3,"cam_name":"Hall"})"}));
        QCOMPARE(ZRFile::check_and_parse_nfo_file(QFileInfo(dir + "/plain.zrnfo"), start), start);
        QCOMPARE(ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(dir + "/none.zrnfo"), start), start);
    }

    // Every reader merges: a camera already named keeps the first file's name.
    void firstNameWins()
    {
        const QString dir = fresh_dir();
        QVERIFY(sidefile::write_enciphered(dir + "/index.zrnfo",
                                           R"({"cameras":[{"cam_id":2,"cam_name":"Nouveau"},)"
                                           R"({"cam_id":3,"cam_name":"Hall"}]})"));
        QVERIFY(sidefile::write_lines(dir + "/old.zrnfo", {"x_" + sidefile::scramble("id=3|name=Autre")}));
        CameraNameHash table{{2, "Premier"}};
        table = ZRFile::check_and_parse_nfo_file(QFileInfo(dir + "/index.zrnfo"), table);
        table = ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(dir + "/old.zrnfo"), table);
        // Camera 2 keeps the caller's "Premier" over the list's "Nouveau". Camera 3 keeps "Hall"
        // from the first file read over the old-form "Autre".
        QCOMPARE(table, (CameraNameHash{{2, "Premier"}, {3, "Hall"}}));
    }

    void oldForm_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<CameraNameHash>("expected");
        using sidefile::scramble;
        // Each old-form line is a prefix, an underscore and the scrambled text, which may be
        // followed by another underscore and more. The text holds key=value pieces joined by "|"
        // in either order.
        QTest::newRow("two cameras") << QStringList{"1_" + scramble("id=1|name=Quai"),
                                                    "2_" + scramble("name=Hall|id=2") + "_trailing"}
                                     << CameraNameHash{{1, "Quai"}, {2, "Hall"}};
        // Base64 of these names holds "+", "/" and "=", which are not among the 62 letters.
        QTest::newRow("base64 '+' and '/'") << QStringList{"1_" + scramble("id=4|name=Hall \?\?\?>>>")}
                                            << CameraNameHash{{4, "Hall \?\?\?>>>"}};
        QTest::newRow("base64 '/' and padding")
            << QStringList{"1_" + scramble("id=5|name=Entrée ~~?>")} << CameraNameHash{{5, "Entrée ~~?>"}};
        QTest::newRow("padding dropped by the writer")
            << QStringList{"1_" + scramble("id=5|name=Entrée ~~?>").remove('=')}
            << CameraNameHash{{5, "Entrée ~~?>"}};
        // Without an underscore, or without a name piece, the line adds nothing.
        QTest::newRow("no underscore") << QStringList{scramble("id=1|name=Quai")} << CameraNameHash{};
        QTest::newRow("no name") << QStringList{"1_" + scramble("id=1|place=Quai")} << CameraNameHash{};
        // Only the last id and name of a line are kept, so one line gives one camera; a
        // non-numeric id reads as camera 0.
        QTest::newRow("later piece overwrites")
            << QStringList{"1_" + scramble("id=1|name=A|id=6|name=B")} << CameraNameHash{{6, "B"}};
        QTest::newRow("number not numeric")
            << QStringList{"1_" + scramble("id=abc|name=Quai")} << CameraNameHash{{0, "Quai"}};
    }
    void oldForm()
    {
        QFETCH(QStringList, lines);
        QFETCH(CameraNameHash, expected);
        // Each row is read twice, once with LF and once with CRLF line ends, each time from a new
        // directory.
        for (const char* eol : {"\n", "\r\n"}) {
            const QString file = fresh_dir() + "/cameras.zrnfo";
            QVERIFY(sidefile::write_lines(file, lines, eol));
            QCOMPARE(ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(file), CameraNameHash()),
                     expected);
        }
    }

    void siteScrambleAlphabet()
    {
        // The reversed default alphabet holds the same letters in another order. Once stored in
        // the settings, it must be the table the reader descrambles with.
        QString site = Encrypt::default_scramble_alphabet();
        std::reverse(site.begin(), site.end());
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(Encrypt::scramble_alphabet_setting(), site);
        const QString file = fresh_dir() + "/site.zrnfo";
        QVERIFY(sidefile::write_lines(file, {"1_" + sidefile::scramble("id=8|name=Site", site)}));
        QCOMPARE(ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(file), {}),
                 (CameraNameHash{{8, "Site"}}));

        // A table that is not 62 distinct letters would garble every name: the build's
        // table is used instead, and the log says so.
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
            .setValue(Encrypt::scramble_alphabet_setting(), site.left(61) + site.at(0));
        // With the invalid table stored, the file is scrambled with the default table and must
        // still read back.
        QVERIFY(sidefile::write_lines(file, {"1_" + sidefile::scramble("id=8|name=Site")}));
        QCOMPARE(ZRFile::check_and_parse_nfo_file_old_format(QFileInfo(file), {}),
                 (CameraNameHash{{8, "Site"}}));
        QVERIFY(Log::any_contains(Log::take(), "[ERROR] Encrypt :: scramble alphabet"));
        QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer")).remove(QStringLiteral("cipher"));
    }

    void dayListsFirst_data()
    {
        QTest::addColumn<QByteArray>("dayList");
        QTest::addColumn<CameraNameHash>("expected");
        QTest::newRow("day list names a camera")
            << QByteArray(R"({"cameras":[{"cam_id":1,"cam_name":"Quai"}]})") << CameraNameHash{{1, "Quai"}};
        QTest::newRow("day list names none")
            << QByteArray(R"({"cameras":[]})") << CameraNameHash{{5, "Parking"}};
    }
    void dayListsFirst()
    {
        QFETCH(QByteArray, dayList);
        QFETCH(CameraNameHash, expected);
        const QString dir = fresh_dir();
        QVERIFY(sidefile::write_enciphered(dir + "/index.zrnfo", dayList));
        QVERIFY(sidefile::write_enciphered(dir + "/5.zrnfo", R"({"cam_id":5,"cam_name":"Parking"})"));
        // Lists in hour directories are not the day's.
        QVERIFY(sidefile::write_enciphered(dir + "/130000/6_cam.zrnfo", R"({"cam_id":6,"cam_name":"Cour"})"));
        QCOMPARE(ZRFile::hash_cameras_list(dir, CameraNameHash()), expected);
    }

    void emptyDirectoryPathIsLogged()
    {
        // An empty path returns the given table unchanged and logs an error.
        QCOMPARE(ZRFile::hash_cameras_list(QString(), CameraNameHash{{1, "A"}}), (CameraNameHash{{1, "A"}}));
        QVERIFY(
            Log::any_contains(Log::take(), "[ERROR] ZRFile :: hash cameras list :: root directory is empty"));
    }

    // The day list is shared with recorders and other tools: check it with a stock
    // AES implementation and the exact JSON shape, then read it back.
    void writtenDayList()
    {
        const QString file = fresh_dir() + "/new/2024-03-31/index.zrnfo";
        const CameraNameHash table{{1, "A"}, {2, "B"}, {12, "Caméra \"12\""}};
        // The target's directories do not exist yet; the case expects the file to be created
        // anyway.
        ZRFile::create_zrnfo_index_file(QFileInfo(file), table);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // openssl takes the key and IV as hex, so the first 32 and 16 characters of the default
        // texts are hex-encoded for AES-256 in CBC mode.
        const QString key = Encrypt::default_key_text().left(32), iv = Encrypt::default_iv_text().left(16);
        const auto r = zrtest::run(
            "openssl",
            {"enc", "-d", "-aes-256-cbc", "-K", key.toLatin1().toHex(), "-iv", iv.toLatin1().toHex()}, 30000,
            f.readAll());
        QCOMPARE(r.exit_code, 0);
        // The only space allowed is the one inside the third camera's name, so the output must be
        // compact JSON.
        QVERIFY(!r.out.contains(' ') || r.out.count(' ') == 1); // compact: only the name's space
        const QJsonObject root = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(root.keys(), QStringList{"cameras"});
        const QJsonArray cameras = root.value("cameras").toArray();
        QCOMPARE(cameras.size(), table.size());
        CameraNameHash seen;
        for (const QJsonValue& v : cameras) {
            // QJsonObject keys come back sorted, so this checks the key set; the raw text check
            // below checks their order in the written bytes.
            QCOMPARE(v.toObject().keys(), (QStringList{"cam_id", "cam_name"}));
            seen.insert(v.toObject().value("cam_id").toInt(-1), v.toObject().value("cam_name").toString());
        }
        QCOMPARE(seen, table);
        QVERIFY(r.out.indexOf("\"cam_id\"") < r.out.indexOf("\"cam_name\""));
        // The written list reads back through hash_cameras_list on its directory.
        QCOMPARE(ZRFile::hash_cameras_list(QFileInfo(file).absolutePath(), CameraNameHash()), table);

        ZRFile::create_zrnfo_index_file(QFileInfo(file), CameraNameHash());
        // An empty table is written as an empty cameras array, byte for byte.
        QCOMPARE(ZRFile::read_decrypted_file(QFileInfo(file)), QStringLiteral(R"({"cameras":[]})"));
    }

    void readDecryptedFile()
    {
        const QString dir = fresh_dir();
        QVERIFY(sidefile::write_enciphered(dir + "/a.zrtag",
                                           QStringLiteral(R"({"tag_name":"Arrivée"})").toUtf8()));
        // Decrypted content comes back as UTF-8 text with its accents intact.
        QCOMPARE(ZRFile::read_decrypted_file(QFileInfo(dir + "/a.zrtag")),
                 QStringLiteral(R"({"tag_name":"Arrivée"})"));
        QVERIFY(ZRFile::read_decrypted_file(QFileInfo(dir + "/missing.zrtag")).isNull());
        QVERIFY(sidefile::write_enciphered(dir + "/empty.zrtag", QByteArray()));
        // A missing file and an enciphered empty file both give a null string.
        QVERIFY(ZRFile::read_decrypted_file(QFileInfo(dir + "/empty.zrtag")).isNull());
    }

    // A folder written by the independent sample generator: its camera names come
    // back alike from both list forms, and every tag file reads back.
    void generatedDayReadsBack()
    {
        const QString root =
            zrtest::generate_sample(m_dir.filePath("sample"),
                                    {"--cameras", "2", "--minutes", "2", "--no-audio", "--size", "160x120"});
        QVERIFY(!root.isEmpty());
        // The generated root must be named as an export folder, and each day below it as a day
        // directory.
        QVERIFY(ZRFile::export_folder_pattern().match(QFileInfo(root).fileName()).hasMatch());
        const QFileInfoList days = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!days.isEmpty());
        for (const QFileInfo& day : days) {
            QVERIFY(ZRFile::day_directory_pattern().match(day.fileName()).hasMatch());
            const CameraNameHash current =
                ZRFile::hash_cameras_list(day.absoluteFilePath(), CameraNameHash());
            QCOMPARE(current.keys().size(), 2);
            CameraNameHash old;
            int tags = 0;
            for (const QFileInfo& hour :
                 QDir(day.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QDir dir(hour.absoluteFilePath());
                // Old-form lists are gathered from every hour directory and merged, to be compared
                // with the day's current list.
                for (const QFileInfo& list : dir.entryInfoList({"*.zrnfo"}, QDir::Files))
                    old = ZRFile::check_and_parse_nfo_file_old_format(list, old);
                for (const QFileInfo& file : dir.entryInfoList({"*.zrtag"}, QDir::Files)) {
                    // The camera id is the file name up to the first underscore, and a
                    // "_old.zrtag" ending selects the old-form reader; the unique_ptr owns the
                    // returned tag.
                    const QString camera = file.fileName().section('_', 0, 0);
                    const bool old_form = file.fileName().endsWith("_old.zrtag");
                    std::unique_ptr<ZRTag> tag(old_form ? ZRFile::check_and_parse_tag_file_old_format(file)
                                                        : ZRFile::check_and_parse_tag_file(file));
                    QVERIFY2(tag && !tag->is_untouched(), qPrintable(file.fileName()));
                    QCOMPARE(tag->tag_cam_id(), camera);
                    QVERIFY(QRegularExpression("^\\d{14}$").match(tag->tag_datetime()).hasMatch());
                    QVERIFY(!tag->tag_id().isEmpty());
                    // The generator stamps both times alike; they close the old-form
                    // line, where a decoding slip shows first.
                    QVERIFY(!tag->tag_created_at().isEmpty());
                    QCOMPARE(tag->file_encoded_at(), tag->tag_created_at());
                    ++tags;
                }
            }
            // Both list forms must name the same cameras with the same names.
            QCOMPARE(old, current);
            QVERIFY(tags > 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestZRFile)
#include "tst_zrfile.moc"
