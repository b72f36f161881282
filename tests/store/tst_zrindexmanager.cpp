/*
 * Exercises the index manager, which lists a day's recordings, writes a compact JSON index under
 * the export folder's ".zrindex/<day>/" directory and reads it back. Generated samples are
 * round-tripped, and the day camera list is merged from the hour lists. The tests cover which
 * files are listed, how stored paths are rebased when the folder or its root changes, and how
 * malformed entries are dropped. They also check that the stored digest, read without a full
 * parse, matches what QJsonDocument gives. The generation outcomes for non-export folders and
 * empty days are checked as well.
 */
#include "samplegenerator.h"
#include "sidefilefixtures.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zrdirectorysnapshot.h"
#include "zrfile.h"
#include "zrindexmanager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using storefixture::kExport;
using storefixture::writeFile;

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty object; so does invalid JSON, because
    // QJsonDocument::fromJson then returns a null document.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeJson(const QString& path, const QJsonObject& o)
{
    // Compact output matches the form the manager itself writes.
    writeFile(path, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QStringList paths(const QFileInfoList& list)
{
    QStringList out;
    // Absolute paths are kept in list order, so comparisons also check ordering.
    for (const QFileInfo& f : list)
        out << f.absoluteFilePath();
    return out;
}

// A copy of a generated sample that the test may change freely.
QString generatedDay(const QString& into)
{
    QTemporaryDir gen;
    // The generator writes a sample with two cameras and two minutes of recording; an empty result
    // means it failed, and the caller then sees an empty day.
    const QString folder = zrtest::generate_sample(zrtest::binary_dir() + "/samples-index",
                                                   {"--cameras", "2", "--minutes", "2"});
    if (folder.isEmpty())
        return {};
    // "cp -a" keeps file attributes, so the copy can be changed without touching the shared
    // generated sample.
    if (zrtest::run("cp", {"-a", folder, into + "/"}).exit_code != 0)
        return {};
    const QString copy = into + "/" + QFileInfo(folder).fileName();
    const QStringList days =
        QDir(copy).entryList({QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs, QDir::Name);
    return days.isEmpty() ? QString() : copy + "/" + days.first();
}

struct Lists
{
    // Filled by get_value_from_indexfile in this order: videos, alarms, tags, audios, previews.
    QFileInfoList videos, alarms, tags, audios, previews;
    void read(ZRIndexManager& m, const QString& day)
    {
        m.get_value_from_indexfile(day, &videos, &alarms, &tags, &audios, &previews);
    }
};

} // namespace

class TestZRIndexManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void generated_day_round_trip()
    {
        QTemporaryDir tmp;
        const QString day = generatedDay(tmp.path());
        QVERIFY(!day.isEmpty());
        const QString exportDir = QFileInfo(day).absolutePath();
        // Removing the day camera list forces generation to rebuild it from the hour directories,
        // which the camera count below checks.
        QFile::remove(day + "/index.zrnfo");

        ZRIndexManager manager;
        QStringList signals_;
        connect(&manager, &ZRIndexManager::success, this, [&] { signals_ << "success"; });
        connect(&manager, &ZRIndexManager::errorOccurred, this, [&](const QString& m) { signals_ << m; });
        connect(&manager, &ZRIndexManager::finished, this, [&] { signals_ << "finished"; });
        // Generation runs in the calling thread here, so both signals have arrived by the time it
        // returns, success before finished.
        manager.background_generation(day);
        QCOMPARE(signals_, (QStringList{"success", "finished"}));

        // The index lives outside the day directory, in a ".zrindex" folder of the export folder,
        // under a subfolder named after the day.
        const QString indexPath = exportDir + "/.zrindex/" + QFileInfo(day).fileName() + "/zrvideoindex.json";
        QFile indexFile(indexPath);
        QVERIFY(indexFile.open(QIODevice::ReadOnly));
        const QByteArray raw = indexFile.readAll();
        // Compact, keys in alphabetical order.
        QVERIFY(raw.startsWith("{\"date_directory\":[],\"last_modified\":\""));
        QVERIFY(!raw.contains('\n'));
        const QJsonObject index = QJsonDocument::fromJson(raw).object();
        // The stored root is the day path with a trailing slash.
        QCOMPARE(index.value("root_directory").toString(), day + "/");
        // The stored digest must equal a fresh two-phase snapshot of the day, so an unchanged day
        // is recognised as up to date.
        QCOMPARE(index.value("last_modified").toString(), ZRDirectorySnapshot().twoPhase(day, nullptr, true));
        // The fast digest reader must agree with a full parse of the same file.
        QCOMPARE(manager.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day)),
                 index.value("last_modified").toString());

        // Two cameras, two minutes: every recording and audio file has its seek table.
        const auto count = [&](const QString& pattern) {
            int n = 0;
            for (const QString& hour : QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                n += QDir(day + "/" + hour).entryList({pattern}, QDir::Files).size();
            return n;
        };
        QCOMPARE(index.value("zrvideo_files").toArray().size(), count("*.zrvideo"));
        QCOMPARE(index.value("zraudio_files").toArray().size(), count("*.zraudio"));
        QCOMPARE(index.value("zrtag_files").toArray().size(), count("*.zrtag"));
        QCOMPARE(index.value("zrpreview_files").toArray().size(), count("*_preview.jpg"));
        // Alarm images are the JPEGs that are not previews.
        QCOMPARE(index.value("zralarm_files").toArray().size(), count("*.jpg") - count("*_preview.jpg"));
        // With two cameras over two minutes, at least four recordings are expected, so the
        // equalities above cannot pass on empty lists.
        QVERIFY(count("*.zrvideo") >= 4);

        // The day list is written again from the per-camera lists.
        QCOMPARE(ZRFile::hash_cameras_list(day, {}).size(), 2);

        zrtest::LogCapture log;
        Lists lists;
        lists.read(manager, day);
        QCOMPARE(paths(lists.videos).size(), count("*.zrvideo"));
        // Read-back paths must match the stored array entry for entry, order included.
        QCOMPARE(QJsonArray::fromStringList(paths(lists.videos)), index.value("zrvideo_files").toArray());
        QCOMPARE(lists.audios.size(), count("*.zraudio"));
        // The stored root already matches the day, so reading must not rewrite the index.
        QVERIFY(!log.contains("rewriting index"));
    }

    // Rebuilding the day's camera list never drops a name: the recorder's day list is
    // the base and wins, the hour directories' lists add the cameras it lacks, and a
    // list that would not change is not rewritten.
    void day_camera_list_keeps_every_name_data()
    {
        QTest::addColumn<QByteArray>("dayList");  // empty: none
        QTest::addColumn<QByteArray>("hourList"); // the list of camera 1 or 3 in the hour directory
        QTest::addColumn<CameraNameHash>("expected");
        QTest::addColumn<bool>("rewritten");
        const QByteArray both =
            R"({"cameras":[{"cam_id":1,"cam_name":"Entrée"},{"cam_id":2,"cam_name":"Quai"}]})";
        // The hour list names camera 1 differently; the day list's name wins and nothing new is
        // added, so the file keeps its old time.
        QTest::newRow("names only in the day list stay")
            << both << QByteArray(R"({"cam_id":1,"cam_name":"Autre nom"})")
            << CameraNameHash{{1, "Entrée"}, {2, "Quai"}} << false;
        // Camera 3 exists only in the hour list, so it is appended and the list is rewritten.
        QTest::newRow("a camera the day list lacks is added")
            << both << QByteArray(R"({"cam_id":3,"cam_name":"Cour"})")
            << CameraNameHash{{1, "Entrée"}, {2, "Quai"}, {3, "Cour"}} << true;
        // Cameras 1 and 2 have recordings but no list naming them, so only camera 3 ends up named.
        QTest::newRow("no day list") << QByteArray() << QByteArray(R"({"cam_id":3,"cam_name":"Cour"})")
                                     << CameraNameHash{{3, "Cour"}} << true;
    }
    void day_camera_list_keeps_every_name()
    {
        QFETCH(QByteArray, dayList);
        QFETCH(QByteArray, hourList);
        QFETCH(CameraNameHash, expected);
        QFETCH(bool, rewritten);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kExport + "/2024-03-01";
        for (const char* cam : {"1", "2", "3"}) {
            writeFile(day + QStringLiteral("/100000/%1_20240301_100000.zrvideo").arg(cam), "v");
            writeFile(day + QStringLiteral("/100000/%1_20240301_100000.zrseek").arg(cam), "s");
        }
        const QString list = day + "/index.zrnfo";
        // The day list is backdated so that a rewrite shows up as a changed modification time.
        const QDateTime long_ago(QDate(2020, 1, 1), QTime(0, 0));
        if (!dayList.isEmpty()) {
            QVERIFY(sidefile::write_enciphered(list, dayList));
            QFile f(list);
            QVERIFY(f.open(QIODevice::ReadWrite) &&
                    f.setFileTime(long_ago, QFileDevice::FileModificationTime));
        }
        // The hour list is stored under the name of the camera it describes, taken from its own
        // cam_id.
        const int listed = QJsonDocument::fromJson(hourList).object().value("cam_id").toInt();
        QVERIFY(sidefile::write_enciphered(day + QStringLiteral("/100000/%1_camera.zrnfo").arg(listed),
                                           hourList));

        ZRIndexManager().background_generation(day);
        QCOMPARE(ZRFile::check_and_parse_nfo_file(QFileInfo(list), {}), expected);
        QCOMPARE(QFileInfo(list).lastModified() != long_ago, rewritten);
    }

    // Only recordings whose data file and seek table are both non-empty are listed, and only
    // inside hour directories; the other kinds are listed by their name patterns.
    void day_listing_rules()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kExport + "/2024-03-01";
        const QString h = day + "/100000/";
        writeFile(h + "1_20240301_100000.zrvideo", "v");
        writeFile(h + "1_20240301_100000.zrseek", "s");
        writeFile(h + "1_20240301_100100.zrvideo", "v"); // no seek table
        writeFile(h + "1_20240301_100200.zrvideo", "v");
        writeFile(h + "1_20240301_100200.zrseek", "");  // empty seek table
        writeFile(h + "1_20240301_100300.zrvideo", ""); // empty data file
        writeFile(h + "1_20240301_100300.zrseek", "s");
        writeFile(h + "1_20240301_100400.zrvideo", ""); // both empty
        writeFile(h + "1_20240301_100400.zrseek", "");
        writeFile(h + "1_20240301_100000.zraudio", "a");
        writeFile(h + "1_20240301_100000.zraudioseek", "s");
        // A preview with an upper-case ".JPG" extension is still listed as a preview.
        writeFile(h + "1_20240301_100000_VideoPreview.JPG", "p");
        writeFile(h + "1_3_20240301_100010.jpg", "alarm");
        writeFile(h + "1_20240301_100000_1.zrtag", "t");
        writeFile(h + "1_camera.zrnfo", "n");
        // A recording directly in the day directory must be ignored.
        writeFile(day + "/2_20240301_100000.zrvideo", "top level is not looked at");
        QFileInfoList v, al, t, au, p, n;
        ZRIndexManager().parse_informations_with_multiple_directory(day, &v, &al, &t, &au, &p, &n);
        QCOMPARE(paths(v), QStringList{h + "1_20240301_100000.zrvideo"});
        QCOMPARE(paths(au), QStringList{h + "1_20240301_100000.zraudio"});
        QCOMPARE(paths(p), QStringList{h + "1_20240301_100000_VideoPreview.JPG"});
        QCOMPARE(paths(al), QStringList{h + "1_3_20240301_100010.jpg"});
        QCOMPARE(paths(t), QStringList{h + "1_20240301_100000_1.zrtag"});
        QCOMPARE(paths(n), QStringList{h + "1_camera.zrnfo"});

        // A single directory is listed by the same rule.
        DayFiles one;
        // Listing one hour directory applies the same filter, so the seek-less and empty
        // recordings are again left out.
        ZRIndexManager().parse_informations_in_directory(h, &one);
        QCOMPARE(paths(one.videos), QStringList{h + "1_20240301_100000.zrvideo"});
        QCOMPARE(paths(one.previews), QStringList{h + "1_20240301_100000_VideoPreview.JPG"});
    }

    void rebase_data()
    {
        QTest::addColumn<QString>("storedRoot");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("expected"); // relative to the current day
        QTest::addColumn<bool>("rewritten");
        const QString f = "100000/1_20240301_100000.zrvideo";
        const QString g = "110000/1_20240301_110000.zrvideo";
        // Backslashes and a different letter case in the drive and folder names still match the
        // stored root, so both entries become relative to the current day.
        QTest::newRow("windows paths")
            << "D:/x/" + kExport + "/2024-03-01/"
            << QStringList{"D:\\x\\" + kExport + "\\2024-03-01\\100000\\1_20240301_100000.zrvideo",
                           "d:/X/" + kExport + "/2024-03-01/" + g}
            << QStringList{f, g} << true;
        // Neither entry starts with the stored root; they are placed by the day-name component and
        // rewritten.
        QTest::newRow("another drive, found by the date")
            << "E:/unrelated/"
            << QStringList{"F:/elsewhere/2024-03-01/" + f,
                           "F:\\old\\2024-03-01\\110000\\1_20240301_110000.zrvideo"}
            << QStringList{f, g} << true;
        // Relative entries are used as they stand and the empty one is dropped; nothing moved, so
        // there is no rewrite.
        QTest::newRow("relative entries") << "" << QStringList{f, "", g} << QStringList{f, g} << false;
        // Every entry that resolves outside the day is dropped, whether by "..", an absolute
        // system path, or an old-root path climbing out. "100000/../110000/..." stays inside the
        // day and is kept.
        QTest::newRow("outside the day is dropped")
            << "/old/" + kExport + "/2024-03-01/"
            << QStringList{"../../../../etc/passwd",
                           "/etc/passwd",
                           "/dev/null",
                           "/old/" + kExport + "/2024-03-01/" + f,
                           "/old/" + kExport + "/2024-03-01/100000/../../../secret.zrvideo",
                           "100000/../" + g}
            << QStringList{f, g} << true;
    }
    void rebase()
    {
        QFETCH(QString, storedRoot);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        QFETCH(bool, rewritten);
        QTemporaryDir tmp;
        const QString exportDir = tmp.path() + "/" + kExport;
        const QString day = exportDir + "/2024-03-01";
        writeFile(day + "/100000/1_20240301_100000.zrvideo", "v");
        writeFile(day + "/110000/1_20240301_110000.zrvideo", "v");
        // A real file outside the day, so an entry that escapes the day would resolve to something
        // that exists.
        writeFile(exportDir + "/secret.zrvideo", "outside the day");
        const QString indexPath = exportDir + "/.zrindex/2024-03-01/zrvideoindex.json";
        writeJson(indexPath, QJsonObject{{"root_directory", storedRoot},
                                         {"zrvideo_files", QJsonArray::fromStringList(stored)},
                                         {"last_modified", "x"}});

        zrtest::LogCapture log;
        ZRIndexManager manager;
        Lists lists;
        lists.read(manager, day);
        QStringList want;
        for (const QString& e : expected)
            want << QFileInfo(day + "/" + e).canonicalFilePath();
        QStringList got;
        for (const QFileInfo& fi : lists.videos)
            got << fi.canonicalFilePath();
        QCOMPARE(got, want);
        // The "root moved" log line appears exactly when the index had to be rewritten.
        QCOMPARE(log.contains("root moved"), rewritten);

        // Once rewritten, the index matches the day: a second read changes nothing.
        log.clear();
        Lists again;
        again.read(manager, day);
        QCOMPARE(again.videos.size(), expected.size());
        QVERIFY(!log.contains("root moved"));
        if (rewritten)
            QCOMPARE(readJson(indexPath).value("root_directory").toString(),
                     ZRDirectorySnapshot::normalizePath(day));
    }

    // Every form of an index, whether read as plain text or through the full
    // parse, gives the same lists, and a rewrite keeps the other keys.
    void index_forms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("compact") << "compact" << false;
        QTest::newRow("indented, CRLF") << "crlf" << false;
        QTest::newRow("unicode escape in a path") << "unicode" << false;
        QTest::newRow("elements that are not strings") << "mixed" << false;
        QTest::newRow("a number among them") << "number" << false;
        QTest::newRow("moved, escaped slashes") << "moved" << true;
    }
    void index_forms()
    {
        QFETCH(QString, form);
        QFETCH(bool, rewritten);
        QTemporaryDir tmp;
        const QString exportDir = tmp.path() + "/" + kExport;
        const QString day = exportDir + "/2024-03-01";
        const QString f = day + "/100000/1_20240301_100000.zrvideo";
        const QString g = day + "/110000/1_20240301_110000.zrvideo";
        writeFile(f, "v");
        writeFile(g, "v");
        const QString indexPath = exportDir + "/.zrindex/2024-03-01/zrvideoindex.json";
        // Wraps a path in JSON quotes as UTF-8 bytes; paths here need no escaping.
        const auto quoted = [](const QString& t) { return "\"" + t.toUtf8() + "\""; };
        const QByteArray tail =
            ",\"date_directory\":[],\"last_modified\":\"digest\",\"root_directory\":" + quoted(day + "/") +
            "}";
        QByteArray text;
        if (form == "compact" || form == "crlf") {
            text = QJsonDocument(QJsonObject{{"zrvideo_files", QJsonArray{f, g}},
                                             {"root_directory", day + "/"},
                                             {"date_directory", QJsonArray{}},
                                             {"last_modified", "digest"}})
                       .toJson(form == "compact" ? QJsonDocument::Compact : QJsonDocument::Indented);
            if (form == "crlf")
                text.replace("\n", "\r\n");
        } else if (form == "unicode") {
            QByteArray escaped = quoted(g);
            escaped.replace("/1_", "\\u002f1_");
            text = "{\"zrvideo_files\":[" + quoted(f) + "," + escaped + "]" + tail;
        } else if (form == "mixed" || form == "number") {
            // Non-string elements among the file names are skipped, not treated as errors.
            // zrtag_files is an object rather than an array, so no tags are read.
            text = "{\"zrvideo_files\":[null," + quoted(f) + ",{\"a\":\"b\"},[\"x\"],true," +
                   (form == "number" ? "1," : "") + quoted(g) + "],\"zrtag_files\":{}" + tail;
        } else {
            QByteArray oldDay = "\\/old\\/" + kExport.toUtf8() + "\\/2024-03-01";
            // Every slash is written as "\/" and the root is an old location, so the paths must be
            // unescaped before rebasing, which then forces a rewrite.
            text = "{\"zrvideo_files\":[\"" + oldDay + "\\/100000\\/1_20240301_100000.zrvideo\",\"" + oldDay +
                   "\\/110000\\/1_20240301_110000.zrvideo\"],\"date_directory\":[],\"last_modified\":"
                   "\"digest\",\"root_directory\":\"" +
                   oldDay + "\\/\"}";
        }
        writeFile(indexPath, text);

        zrtest::LogCapture log;
        ZRIndexManager manager;
        // The digest is found in every form, whitespace, escapes and odd elements included.
        QCOMPARE(manager.get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day)), QString("digest"));
        Lists lists;
        lists.read(manager, day);
        QCOMPARE(paths(lists.videos), (QStringList{f, g}));
        QVERIFY(lists.tags.isEmpty());
        QCOMPARE(log.contains("root moved"), rewritten);
        const QJsonObject index = readJson(indexPath);
        // A rewrite keeps the digest and the day-directory array.
        QCOMPARE(index.value("last_modified").toString(), QString("digest"));
        QVERIFY(index.value("date_directory").isArray());
        if (rewritten)
            QCOMPARE(index.value("zrvideo_files").toArray(), (QJsonArray{f, g}));
    }

    void moved_export_folder()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/a/" + kExport + "/2024-03-01";
        writeFile(day + "/100000/1_20240301_100000.zrvideo", "v");
        writeFile(day + "/100000/1_20240301_100000.zrseek", "s");
        ZRIndexManager manager;
        manager.background_generation(day);
        QDir().mkpath(tmp.path() + "/b");
        // The whole export folder moves, so its ".zrindex" folder moves with it and still holds
        // the old absolute paths.
        QVERIFY(QDir().rename(tmp.path() + "/a/" + kExport, tmp.path() + "/b/" + kExport));
        const QString moved = tmp.path() + "/b/" + kExport + "/2024-03-01";
        Lists lists;
        lists.read(manager, moved);
        QCOMPARE(paths(lists.videos), QStringList{moved + "/100000/1_20240301_100000.zrvideo"});
        const QJsonObject index =
            readJson(tmp.path() + "/b/" + kExport + "/.zrindex/2024-03-01/zrvideoindex.json");
        // Reading at the new place rewrites the stored entries to the moved absolute paths.
        QCOMPARE(index.value("zrvideo_files").toArray().at(0).toString(),
                 moved + "/100000/1_20240301_100000.zrvideo");
    }

    // The stored digest is read without building the whole document; whatever
    // the text, the answer must be the one a full JSON parse gives.
    void stored_digest_read_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        // Single quotes stand for double quotes, to keep the rows readable.
        const auto json = [](QByteArray t) { return t.replace('\'', '"'); };
        // A long path, so the digest key lies well beyond the start of the text.
        const QByteArray longPath = "/media/disk/" + kExport.toUtf8() + "/2024-03-01/100000/" +
                                    QByteArray(40, 'x') + "_20240301_100000.zrvideo";
        QTest::newRow("compact, as written")
            << json("{'date_directory':[],'last_modified':'abc','root_directory':'/x/','zrvideo_files':['" +
                    longPath + "','/a\\'b\\\\c']}")
            << "abc";
        QTest::newRow("indented, CRLF")
            << json("{\r\n  'zrvideo_files' : [ '/a' , '/b' ],\r\n\t'last_modified' :\r\n 'abc'\r\n}\r\n")
            << "abc";
        QTest::newRow("only in an inner object")
            << json("{'a':{'last_modified':'inner'},'b':[{'last_modified':'x'}]}") << "";
        QTest::newRow("key text inside a string")
            << json("{'zrvideo_files':['\\',\\'last_modified\\':\\'fake" + longPath +
                    "'],'last_modified':'real'}")
            << "real";
        // A value that is not a string gives an empty answer.
        QTest::newRow("number") << json("{'last_modified':12}") << "";
        QTest::newRow("array") << json("{'last_modified':['abc'],'x':true,'y':null}") << "";
        // Escapes in the value are decoded: "\/" becomes "/" and "\t" becomes a tab.
        QTest::newRow("escaped value") << json("{'last_modified':'a\\/b\\tc'}") << "a/b\tc";
        QTest::newRow("escaped key") << json("{'last\\u005fmodified':'abc'}") << "abc";
        QTest::newRow("non-ASCII elsewhere") << json("{'root_directory':'/m\xc3\xa9"
                                                     "dia/','last_modified':'abc'}")
                                             << "abc";
        // Truncated or trailing text makes the whole document invalid, so nothing is returned even
        // though the key came first.
        QTest::newRow("cut off") << json("{'last_modified':'abc','zrvideo_files':['/a") << "";
        QTest::newRow("garbage after") << json("{'last_modified':'abc'}x") << "";
        // The top level must be an object.
        QTest::newRow("top-level array") << json("[{'last_modified':'abc'}]") << "";
        // For these the answer is whatever the full parse says.
        for (const char* row :
             {"{'last_modified':'abc','a':'x\x01y'}", "{'last_modified':'one','last_modified':'two'}"}) {
            const QByteArray text = json(row);
            QTest::newRow(row) << text
                               << QJsonDocument::fromJson(text).object().value("last_modified").toString();
        }
    }
    void stored_digest_read()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kExport + "/2024-03-01";
        // The day directory exists so that the index location can be derived from it.
        QDir().mkpath(day);
        writeFile(tmp.path() + "/" + kExport + "/.zrindex/2024-03-01/zrvideoindex.json", text);
        QCOMPARE(ZRIndexManager().get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day)), expected);
    }

    void unreadable_index_leaves_lists()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kExport + "/2024-03-01";
        QDir().mkpath(day);
        writeFile(tmp.path() + "/" + kExport + "/.zrindex/2024-03-01/zrvideoindex.json", "{not json");
        zrtest::LogCapture log;
        Lists lists;
        // Pre-filled list: a failed read must leave what the caller already had.
        lists.videos << QFileInfo("/keep");
        lists.read(*std::make_unique<ZRIndexManager>(), day);
        QCOMPARE(paths(lists.videos), QStringList{"/keep"});
        QVERIFY(log.contains("get_value_from_indexfile :: invalid JSON: "));
        // Invalid JSON also gives an empty digest rather than a partial one.
        QVERIFY(ZRIndexManager().get_zrvideo_indexfile_lastmodified_hash(QFileInfo(day)).isEmpty());
    }

    void generation_outcomes_data()
    {
        QTest::addColumn<QString>("relative"); // below the temporary directory
        QTest::addColumn<QString>("error");    // empty: success
        QTest::addColumn<bool>("indexed");
        // The export folder itself succeeds but writes no day index.
        QTest::newRow("export folder itself") << kExport << "" << false;
        QTest::newRow("not an export folder") << "plain/2024-03-01"
                                              << "Le dossier %1/ n'est pas un dossier zrcore." << false;
        QTest::newRow("day without recording") << kExport + "/2024-03-02"
                                               << "Aucun enregistrement trouvé dans le dossier %1/" << true;
        QTest::newRow("export name in capitals") << "ZRCORE_0A1B-2C3D-4E5F-6A7B/2024-03-01"
                                                 << "" << true;
    }
    void generation_outcomes()
    {
        QFETCH(QString, relative);
        QFETCH(QString, error);
        QFETCH(bool, indexed);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/" + relative;
        // Each case gets an empty hour directory at its own path; the day recordings are written
        // below so that the export cases have content.
        QDir().mkpath(path + "/100000");
        writeFile(tmp.path() + "/" + kExport + "/2024-03-01/100000/1_20240301_100000.zrvideo", "v");
        writeFile(tmp.path() + "/" + kExport + "/2024-03-01/100000/1_20240301_100000.zrseek", "s");
        writeFile(tmp.path() + "/ZRCORE_0A1B-2C3D-4E5F-6A7B/2024-03-01/100000/1_20240301_100000.zrvideo",
                  "v");
        writeFile(tmp.path() + "/ZRCORE_0A1B-2C3D-4E5F-6A7B/2024-03-01/100000/1_20240301_100000.zrseek", "s");

        ZRIndexManager manager;
        QSignalSpy ok(&manager, &ZRIndexManager::success);
        QSignalSpy failed(&manager, &ZRIndexManager::errorOccurred);
        QSignalSpy done(&manager, &ZRIndexManager::finished);
        manager.background_generation(path);
        // finished is emitted exactly once, whether generation succeeded or failed.
        QCOMPARE(done.size(), 1);
        if (error.isEmpty()) {
            QCOMPARE(ok.size(), 1);
            QCOMPARE(failed.size(), 0);
        } else {
            QCOMPARE(ok.size(), 0);
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), error.arg(path));
        }
        const QString index = ZRIndexManager::index_file_path(QFileInfo(path));
        // The index path may be empty when none applies, so emptiness counts as not indexed.
        QCOMPARE(!index.isEmpty() && QFile::exists(index), indexed);
    }
};

QTEST_GUILESS_MAIN(TestZRIndexManager)
#include "tst_zrindexmanager.moc"
