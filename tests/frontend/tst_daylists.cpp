// The lists the views draw of one camera's day, from file lists shaped like an
// export folder's.

#include "encrypt.h"
#include "logcapture.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zrdaylists.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstDayLists : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString day; // export folder/2024-01-01

    // Creates any missing parent directories, then writes the content and returns the file's info.
    // It stops the whole run with qFatal instead of QVERIFY, because QVERIFY expands to a bare
    // return and cannot be used in a function that returns a QFileInfo.
    QFileInfo touch(const QString& relative, const QByteArray& content = QByteArray("x"))
    {
        const QString path = day + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture");
        f.write(content);
        return QFileInfo(path);
    }
    // Creates the files in the order given, so callers can pick entries by position, as
    // alarm_thumbnail_path does with at(1) and at(2).
    QList<QFileInfo> files(const QStringList& relatives)
    {
        QList<QFileInfo> out;
        for (const QString& r : relatives)
            out.append(touch(r));
        return out;
    }

private slots:
    // The day path is only computed here, not created: the day folder and its hour directories
    // appear the first time touch writes below them. Its parent is named like an export folder,
    // which some of the lists require.
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(tmp.isValid());
        day = tmp.path() + QStringLiteral("/zrcore_0a1b-2c3d-4e5f-6a7b/2024-01-01");
    }

    // A row gives the file names to create, the camera asked for, and how many records come back.
    // When a record is expected, the row also says which keys it carries. In the pair row, the
    // image and its "-thumb" vignette share one base name and make a single record. That record
    // has alarmId 17, from the second name field, and datetime 20240101120000, from the joined
    // date and time fields.
    void alarms_group_image_and_vignette_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("hasImage");
        QTest::addColumn<bool>("hasThumb");
        QTest::addColumn<QString>("alarmId");
        QTest::addColumn<QString>("datetime");
        QTest::newRow("pair") << QStringList{"120000/3_17_20240101_120000.jpg",
                                             "120000/3_17_20240101_120000-thumb.jpg"}
                              << 3 << 1 << true << true << "17"
                              << "20240101120000";
        QTest::newRow("vignette alone")
            << QStringList{"120000/3_18_20240101_120100-thumb.jpg"} << 3 << 1 << false << true << "18"
            << "20240101120100";
        // Alarm camera numbers compare as integers.
        QTest::newRow("leading zero")
            << QStringList{"120000/03_19_20240101_120200.jpg"} << 3 << 1 << true << false << "19"
            << "20240101120200";
        QTest::newRow("other camera")
            << QStringList{"120000/4_20_20240101_120300.jpg"} << 3 << 0 << false << false << ""
            << "";
        // A picture whose name is no alarm belongs only to camera 0.
        QTest::newRow("no pattern, camera 3")
            << QStringList{"120000/snapshot.jpg"} << 3 << 0 << false << false << ""
            << "";
        QTest::newRow("no pattern, camera 0")
            << QStringList{"120000/snapshot.jpg"} << 0 << 1 << true << false << ""
            << "";
    }
    // Returns early when no record is expected, so the checks on list.first() never run on an
    // empty list. The last two checks hold even for the vignette-alone row: filename names the
    // full image, without "-thumb", even when that image does not exist.
    void alarms_group_image_and_vignette()
    {
        QFETCH(QStringList, names);
        QFETCH(int, camera);
        QFETCH(int, records);
        const QVariantList list = ZRDayLists::alarms(files(names), camera);
        QCOMPARE(list.size(), records);
        if (!records)
            return;
        const QVariantMap r = list.first().toMap();
        QTEST(r.contains("image"), "hasImage");
        QTEST(r.contains("thumbnail"), "hasThumb");
        QTEST(r.value("alarmId").toString(), "alarmId");
        QTEST(r.value("datetime").toString(), "datetime");
        if (r.contains("thumbnail"))
            QVERIFY(r.value("thumbnail").toString().endsWith("-thumb.jpg"));
        QVERIFY(r.value("filename").toString().endsWith(".jpg"));
        QVERIFY(!r.value("filename").toString().contains("-thumb"));
    }

    // Looks up a vignette by camera number and 14-digit datetime. Camera 4's vignette is found
    // although no full image exists for it. An unknown camera, or a time one second off, gives an
    // empty string.
    void alarm_thumbnail_path()
    {
        const QList<QFileInfo> alarms =
            files({"120000/3_17_20240101_120000.jpg", "120000/3_17_20240101_120000-thumb.jpg",
                   "120000/4_2_20240101_120000-thumb.jpg"});
        QCOMPARE(ZRDayLists::alarm_thumbnail_path(alarms, 3, "20240101120000"),
                 alarms.at(1).absoluteFilePath());
        QCOMPARE(ZRDayLists::alarm_thumbnail_path(alarms, 4, "20240101120000"),
                 alarms.at(2).absoluteFilePath());
        QCOMPARE(ZRDayLists::alarm_thumbnail_path(alarms, 5, "20240101120000"), QString());
        QCOMPARE(ZRDayLists::alarm_thumbnail_path(alarms, 3, "20240101120001"), QString());
    }

    // ms is the time of day from the name's HHMMSS field, in milliseconds. For example, 120000
    // gives 12 × 3600000 = 43200000, and 000001 gives 1000. 256000 has hour 25, so it is not a
    // valid time and the file is left out. Like alarms, previews accept 03 as camera 3.
    void previews_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("camera");
        QTest::addColumn<qlonglong>("ms"); // -1: not listed
        QTest::newRow("video preview") << "120000/3_20240101_120000_videopreview.jpg" << 3 << 43200000LL;
        QTest::newRow("preview") << "000000/3_20240101_000001_preview.jpg" << 3 << 1000LL;
        QTest::newRow("invalid time") << "120000/3_20240101_256000_preview.jpg" << 3 << -1LL;
        QTest::newRow("other camera") << "120000/4_20240101_120000_preview.jpg" << 3 << -1LL;
        QTest::newRow("leading zero") << "120000/03_20240101_120000_preview.jpg" << 3 << 43200000LL;
        QTest::newRow("not a preview") << "120000/3_20240101_120000.jpg" << 3 << -1LL;
    }
    // Besides the time, each entry carries the 8-digit date field and a file URL that must resolve
    // back to the absolute path of the file created.
    void previews()
    {
        QFETCH(QString, name);
        QFETCH(int, camera);
        QFETCH(qlonglong, ms);
        const QList<QFileInfo> list = files({name});
        const QVariantList out = ZRDayLists::previews(list, camera);
        if (ms < 0) {
            QVERIFY(out.isEmpty());
            return;
        }
        QCOMPARE(out.size(), 1);
        const QVariantMap r = out.first().toMap();
        QCOMPARE(r.value("ms").toLongLong(), ms);
        QCOMPARE(r.value("date").toString(), QString("20240101"));
        QCOMPARE(QUrl(r.value("url").toString()).toLocalFile(), list.first().absoluteFilePath());
    }

    // The expected start follows the file name's time, falling back to the hour directory's. For
    // example, 100100 gives 10 × 3600000 + 60000 = 36060000, and 101700 gives 36000000 + 17 ×
    // 60000 = 37020000. A name whose time is "x" takes its directory's 100000, which gives
    // 36000000. A directory that is not a six-digit time, such as "misc", excludes the file.
    void recordings_of_the_camera_and_day_data()
    {
        QTest::addColumn<QString>("relative"); // from the export folder
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("camera");
        QTest::addColumn<qlonglong>("ms"); // -1: not listed
        QTest::newRow("listed") << "2024-01-01/100100/3_20240101_100100.zrvideo"
                                << "2024-01-01" << 3 << 36060000LL;
        // Recording names compare as text: 03 is not camera 3.
        QTest::newRow("leading zero") << "2024-01-01/100100/03_20240101_100100.zrvideo"
                                      << "2024-01-01" << 3 << -1LL;
        QTest::newRow("other day selected") << "2024-01-01/100100/3_20240101_100100.zrvideo"
                                            << "2024-01-02" << 3 << -1LL;
        QTest::newRow("upper-case extension") << "2024-01-01/100100/3_20240101_100100.ZRVIDEO"
                                              << "2024-01-01" << 3 << 36060000LL;
        QTest::newRow("not an hour directory") << "2024-01-01/misc/3_20240101_100100.zrvideo"
                                               << "2024-01-01" << 3 << -1LL;
        // Recorders keep a whole hour in one directory: each recording starts at its own time.
        QTest::newRow("minute in an hour directory") << "2024-01-01/100000/3_20240101_101700.zrvideo"
                                                     << "2024-01-01" << 3 << 37020000LL;
        QTest::newRow("name without a time: its directory's") << "2024-01-01/100000/3_20240101_x.zrvideo"
                                                              << "2024-01-01" << 3 << 36000000LL;
    }
    // The path is built from the export folder, the parent of day, because the relative names
    // include the date directory. Opening the file for writing creates it empty. timestamps and
    // camera_video_files must agree on whether the file is included.
    void recordings_of_the_camera_and_day()
    {
        QFETCH(QString, relative);
        QFETCH(QString, date);
        QFETCH(int, camera);
        QFETCH(qlonglong, ms);
        const QString path = QFileInfo(day).absolutePath() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile(path).open(QIODevice::WriteOnly);
        const QList<qint64> starts = ZRDayLists::timestamps({QFileInfo(path)}, date, camera);
        const QList<QFileInfo> mine = ZRDayLists::camera_video_files({QFileInfo(path)}, date, camera);
        QCOMPARE(starts.size(), ms < 0 ? 0 : 1);
        QCOMPARE(mine.size(), ms < 0 ? 0 : 1);
        if (ms >= 0)
            QCOMPARE(starts.first(), ms);
    }

    // The path has the same date, hour and name layout as the "listed" row, but its top folder is
    // not named like an export folder, so nothing is listed.
    void recording_outside_an_export_folder_is_not_listed()
    {
        const QString path = tmp.path() + "/plain/2024-01-01/100100/3_20240101_100100.zrvideo";
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile(path).open(QIODevice::WriteOnly);
        QVERIFY(ZRDayLists::timestamps({QFileInfo(path)}, "2024-01-01", 3).isEmpty());
    }

    // Each tag is written encrypted, and encrypt_to_file must report 1. Of the four tags, only the
    // first is kept. The second gives camera 3 as text, the third belongs to camera 4, and the
    // fourth is not JSON. The fourth must also log the parse warning: ignoreMessage both silences
    // it and fails the test if it never appears. tag_name comes back unescaped, markup included.
    void tags_keep_numeric_camera_ids()
    {
        Encrypt cipher;
        auto tag = [&](const QString& name, const QByteArray& json) {
            const QFileInfo f = touch("100000/" + name);
            QCOMPARE(cipher.encrypt_to_file(json, QFile::encodeName(f.absoluteFilePath()).constData()), 1);
        };
        tag("3_20240101_100000_1.zrtag",
            "{\"tag_cam_id\":3,\"tag_name\":\"<img src=x>\",\"tag_datetime\":\"20240101100000\"}");
        tag("3_20240101_100000_2.zrtag", "{\"tag_cam_id\":\"3\",\"tag_name\":\"as text\"}");
        tag("4_20240101_100000_1.zrtag", "{\"tag_cam_id\":4,\"tag_name\":\"other\"}");
        tag("3_20240101_100000_3.zrtag", "not json");
        const QList<QFileInfo> list =
            QDir(day + "/100000").entryInfoList({"*.zrtag"}, QDir::Files, QDir::Name);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Erreur de parsing JSON:"));
        const QVariantList tags = ZRDayLists::tags(list, 3);
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().toMap().value("tag_name").toString(), QString("<img src=x>"));
    }

    // A generated day holds tags in both forms: each is shown once, for its own camera,
    // and reading the older form is no fault.
    void tags_of_both_forms_are_listed()
    {
        // Builds a real sample day with two cameras over five minutes, small and without audio, so
        // generation stays quick.
        const QString folder =
            zrtest::generate_sample(tmp.path() + "/sample", {"--cameras", "2", "--minutes", "5", "--size",
                                                             "64x36", "--fps", "2", "--no-audio"});
        QVERIFY(!folder.isEmpty());
        QList<QFileInfo> files;
        for (QDirIterator it(folder + "/2024-03-15", {"*.zrtag"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            files.append(QFileInfo(it.next()));
        QCOMPARE(files.size(), 4); // per camera one tag in each form

        // Captures the log while the tags of both cameras are read, so the final check can show
        // every message if a JSON parse error or an [ERROR] line appears.
        zrtest::LogCapture log;
        for (int camera : {1, 2}) {
            QStringList ids;
            QStringList names;
            for (const QVariant& tag : ZRDayLists::tags(files, camera)) {
                const QVariantMap m = tag.toMap();
                QCOMPARE(m.value("tag_cam_id").toInt(), camera);
                QCOMPARE(m.value("tag_datetime").toString().size(), 14);
                ids << m.value("tag_id").toString();
                names << m.value("tag_name").toString();
            }
            // Each camera gets exactly two tags, with distinct ids. Exactly one of them is named
            // "Ancien marqueur", so neither form is listed twice or dropped.
            QCOMPARE(ids.size(), 2);
            QCOMPARE(ids.removeDuplicates(), 0);
            QCOMPARE(names.count("Ancien marqueur"), 1);
        }
        QVERIFY2(!log.contains("Erreur de parsing JSON") && !log.contains("[ERROR]"),
                 qPrintable(log.all().join('\n')));
    }

    // The folder name matches whatever its letter case is. It is rejected when a separator follows
    // it or when its last hex group is short by a digit.
    void export_folder_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("lower") << "/x/zrcore_0a1b-2c3d-4e5f-6a7b" << true;
        QTest::newRow("upper") << "/x/ZRCORE_0A1B-2C3D-4E5F-6A7B" << true;
        QTest::newRow("trailing separator") << "/x/zrcore_0a1b-2c3d-4e5f-6a7b/" << false;
        QTest::newRow("three digits") << "/x/zrcore_0a1b-2c3d-4e5f-6a7" << false;
    }
    void export_folder_names()
    {
        QFETCH(QString, path);
        QTEST(ZRDayLists::is_zrcore_directory(path), "accepted");
    }
};

// No widget is used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstDayLists)
#include "tst_daylists.moc"
