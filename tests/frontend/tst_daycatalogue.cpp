// The folder-and-day half of the controller: days of a folder, the camera query on
// the thread pool with its index kept fresh, and what the views receive.

#include "controllerfixture.h"
#include "copiedsample.h"
#include "logcapture.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zrfile.h"
#include "zrplayerinferfacecontroller.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

// The sample holds two days of two cameras, two minutes each.
class TstDayCatalogue : public QObject, private zrfront::CopiedSample
{
    Q_OBJECT

private:
    static void touch(const QString& path, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

private slots:
    void initTestCase() { set_up(QStringLiteral("2")); }
    void cleanupTestCase() { delete prompt; }
    void init() { prompt->shown.clear(); }

    void available_days_data()
    {
        QTest::addColumn<bool>("asUrl");
        QTest::newRow("path") << false;
        // A file URL must keep its leading "/" on this system.
        QTest::newRow("file URL") << true;
    }
    void available_days()
    {
        QFETCH(bool, asUrl);
        const QString folder = tmp.path() + "/days" + (asUrl ? "-url" : "");
        for (const QString& d : {"2024-02-01", "2024-01-31", "notes", "2024-13-01"})
            QVERIFY(QDir().mkpath(folder + "/" + d));
        ZRPlayerInferfaceController c;
        const QString argument = asUrl ? QUrl::fromLocalFile(folder).toString() : folder;
        QCOMPARE(c.get_available_days(argument), QStringList({"2024-01-31", "2024-02-01"}));
        QCOMPARE(c.selected_date(), QString("2024-02-01"));
        QCOMPARE(c.root_directory(), folder);
        QVERIFY(prompt->shown.isEmpty());
    }

    void no_days_is_told_to_the_user()
    {
        ZRPlayerInferfaceController c;
        QVERIFY(c.get_available_days(QString()).isEmpty());
        QVERIFY(prompt->shown.isEmpty());
        const QString missing = tmp.path() + "/missing";
        QVERIFY(c.get_available_days(missing).isEmpty());
        QCOMPARE(prompt->shown,
                 QStringList("Attention: Aucun enregistrement trouvé dans le dossier " + missing));
        QCOMPARE(c.root_directory(), QString());
    }

    void query_errors_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("error");
        const QString base = tmp.path() + "/errors";
        QDir().mkpath(base + "/2024-01-01");
        touch(base + "/2024-01-01/loose.txt");
        QTest::newRow("no folder") << ""
                                   << "2024-01-01"
                                   << "Le répertoire principal est vide.";
        QTest::newRow("missing day") << base << "2024-01-02"
                                     << "Le dossier " + base + "/2024-01-02 n'existe pas.";
        QTest::newRow("day of files only")
            << base << "2024-01-01"
            << "Aucun enregistrement trouvé dans le dossier " + base + "/2024-01-01";
    }
    void query_errors()
    {
        QFETCH(QString, folder);
        QFETCH(QString, date);
        ZRPlayerInferfaceController c;
        const CameraQueryResult r = c.get_cameras_for_date(date, folder);
        QTEST(r.error, "error");
        QVERIFY(r.camera_names.isEmpty());
    }

    void stale_index_is_rebuilt_while_rebuilds_work()
    {
        const QString folder = fresh_copy();
        // The hour directory as recorded a while ago: a recording added below shows in
        // its time even when this test runs within the second of the generation.
        const QString hour = folder + "/2024-03-15/100000/";
        const timespec past[2] = {{1710496800, 0}, {1710496800, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(hour).constData(), past, 0), 0);
        ZRPlayerInferfaceController c;
        c.get_available_days(folder);
        c.set_selected_date("2024-03-15");
        QSignalSpy started(&c, &ZRPlayerInferfaceController::startIndexGeneration);
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QSignalSpy generated(&c, &ZRPlayerInferfaceController::indexGenerated);

        // No index yet: a rebuild is asked for before the answer, which has no files.
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QCOMPARE(started.size(), 1);
        QVERIFY(c.video_files().isEmpty());
        QVERIFY(generated.wait(60000) || generated.size() == 1);

        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QCOMPARE(started.size(), 1);
        QCOMPARE(c.video_files().size(), 4);
        QCOMPARE(ready.last().first().toStringList().size(), 2);

        // A recording added later: the rebuild that worked suppresses nothing, so the
        // day is rebuilt again and the new minute shows.
        for (const QString ext : {".zrvideo", ".zrseek"})
            QVERIFY(QFile::copy(hour + "1_20240315_100000" + ext, hour + "1_20240315_100500" + ext));
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QCOMPARE(started.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(generated.size(), 2, 20000);
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QCOMPARE(started.size(), 2);
        QCOMPARE(c.video_files().size(), 5);
    }

    void unwritable_index_still_plays()
    {
        const QString folder = fresh_copy();
        // The index cannot be written: its directory is taken by a file (stands for a
        // read-only export folder, which root ignores).
        touch(folder + "/.zrindex");
        ZRPlayerInferfaceController c;
        c.get_available_days(folder);
        c.set_selected_date("2024-03-15");
        QSignalSpy started(&c, &ZRPlayerInferfaceController::startIndexGeneration);
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QSignalSpy failed(&c, &ZRPlayerInferfaceController::indexFailed);
        QSignalSpy generated(&c, &ZRPlayerInferfaceController::indexGenerated);
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty(), 20000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(prompt->shown.size(), 1);

        for (int again = 0; again < 2; ++again) {
            c.get_cameras_for_date_async("2024-03-15");
            QVERIFY(ready.wait(60000));
            QTest::qWait(100);
            QCOMPARE(started.size(), 1);
            QCOMPARE(prompt->shown.size(), 1);
            QCOMPARE(c.video_files().size(), 4);
        }
        c.set_selected_camera(ready.last().first().toStringList().first());
        c.start_button();
        QVERIFY(!c.current_file().isEmpty());
    }

    // A read-only folder is listed directory by directory: a minute that cannot be
    // played leaves a gap there too, as it does in a written index.
    void unwritable_index_leaves_out_a_damaged_minute_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("empty data file") << "empty-data";
        QTest::newRow("empty seek table") << "empty-seek";
    }
    void unwritable_index_leaves_out_a_damaged_minute()
    {
        QFETCH(QString, edge);
        const QString folder = zrtest::generate_sample(tmp.path() + "/" + edge,
                                                       {"--edge", edge, "--size", "64x36", "--fps", "2"});
        QVERIFY(!folder.isEmpty());
        touch(folder + "/.zrindex");
        ZRPlayerInferfaceController c;
        c.get_available_days(folder);
        c.set_selected_date("2024-03-15");
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        QSignalSpy generated(&c, &ZRPlayerInferfaceController::indexGenerated);
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty(), 20000); // the index could not be written
        c.get_cameras_for_date_async("2024-03-15");
        QVERIFY(ready.wait(60000));
        QStringList names;
        for (const QFileInfo& f : c.video_files())
            names << f.fileName();
        QCOMPARE(names, QStringList({"1_20240315_100000.zrvideo", "1_20240315_100200.zrvideo"}));
    }

    void only_the_latest_request_is_answered()
    {
        const QString folder = fresh_copy();
        ZRPlayerInferfaceController c;
        QVERIFY(!zrfront::open_day(c, folder, "2024-03-15").isEmpty());
        QVERIFY(!zrfront::open_day(c, folder, "2024-03-16").isEmpty());
        QSignalSpy ready(&c, &ZRPlayerInferfaceController::camerasForDateReady);
        c.get_cameras_for_date_async("2024-03-15");
        c.get_cameras_for_date_async("2024-03-16");
        QVERIFY(ready.wait(60000));
        QTRY_COMPARE(c.running_camera_queries(), 0);
        QTest::qWait(50);
        QCOMPARE(ready.size(), 1);
        QVERIFY(!c.video_files().isEmpty());
        for (const QFileInfo& f : c.video_files())
            QVERIFY2(f.filePath().contains("/2024-03-16/"), qPrintable(f.filePath()));
    }

    void cameras_are_listed_by_number()
    {
        const QString day = tmp.path() + "/order/zrcore_0000-0000-0000-0001/2024-01-01";
        QVERIFY(QDir().mkpath(day + "/100000"));
        CameraNameHash table;
        for (int id : {12, 3, 7, 1, 25, 2, 40, 9})
            table.insert(id, "Caméra <b>" + QString::number(id) + "</b>");
        ZRFile::create_zrnfo_index_file(QFileInfo(day + "/index.zrnfo"), table);
        ZRPlayerInferfaceController c;
        const QStringList names =
            c.get_cameras_for_date("2024-01-01", QFileInfo(day).absolutePath(), false).camera_names;
        QStringList expected;
        for (int id : {1, 2, 3, 7, 9, 12, 25, 40})
            expected << "Caméra <b>" + QString::number(id) + "</b>";
        QCOMPARE(names, expected);
    }

    void cameras_without_a_list_are_named_from_recordings()
    {
        // 3_ and 03_ are one camera, named after the first text met.
        const QString day = tmp.path() + "/nolist/zrcore_0000-0000-0000-0002/2024-01-01";
        for (const QString& name : {"100000/3_20240101_100000", "100100/03_20240101_100100"}) {
            touch(day + "/" + name + ".zrvideo");
            touch(day + "/" + name + ".zrseek");
        }
        ZRPlayerInferfaceController c;
        const CameraQueryResult r =
            c.get_cameras_for_date("2024-01-01", QFileInfo(day).absolutePath(), false);
        QCOMPARE(r.files.videos.size(), 2);
        QCOMPARE(r.camera_names, QStringList({"Camera 3"}));
    }

    // A camera added during the day is named only by the lists of the hour directories
    // holding its recordings: the day's reading names it at once, as a read-only folder
    // whose day list is never rewritten needs, and the day list gains it when it can.
    void camera_named_only_by_hour_lists()
    {
        const QString folder =
            zrtest::generate_sample(tmp.path() + "/hourlist", {"--edge", "hour-list-name", "--size", "64x36",
                                                               "--fps", "2", "--no-audio"});
        QVERIFY(!folder.isEmpty());
        const QString day = folder + "/2024-03-15";
        const QString name =
            ZRFile::check_and_parse_nfo_file(QFileInfo(day + "/100000/2_camera.zrnfo"), {}).value(2);
        QVERIFY(!name.isEmpty());
        QVERIFY(!ZRFile::check_and_parse_nfo_file(QFileInfo(day + "/index.zrnfo"), {}).contains(2));

        ZRPlayerInferfaceController c;
        zrtest::LogCapture log;
        const CameraQueryResult r = c.get_cameras_for_date("2024-03-15", folder, false);
        // The hour directory also holds a camera list of the old form, which is no fault.
        QVERIFY2(!log.contains("[ERROR]"), qPrintable(log.all().filter("[ERROR]").join('\n')));
        QCOMPARE(r.files.videos.size(), 6);
        QCOMPARE(r.cameras.value(2), name);
        QCOMPARE(r.camera_names.size(), 2);
        QCOMPARE(ZRFile::check_and_parse_nfo_file(QFileInfo(day + "/index.zrnfo"), {}).value(2), name);
    }

    // A day read again while nothing changed may be answered from the lists read before;
    // an index replaced since, even with the same digest of the day, is read anew.
    void index_replaced_under_the_same_digest_is_read_again()
    {
        const QString folder = fresh_copy();
        ZRPlayerInferfaceController c;
        QVERIFY(!zrfront::open_day(c, folder, "2024-03-15").isEmpty());
        const int videos = int(c.get_cameras_for_date("2024-03-15", folder).files.videos.size());
        QCOMPARE(int(c.get_cameras_for_date("2024-03-15", folder).files.videos.size()), videos);

        const QString path = folder + "/.zrindex/2024-03-15/zrvideoindex.json";
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject index = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray recordings = index.value("zrvideo_files").toArray();
        recordings.removeLast();
        index.insert("zrvideo_files", recordings);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(index).toJson(QJsonDocument::Compact));
        file.close();

        const CameraQueryResult r = c.get_cameras_for_date("2024-03-15", folder);
        QVERIFY(!r.index_stale);
        QCOMPARE(int(r.files.videos.size()), videos - 1);
    }

    void deleting_the_controller_mid_query_is_clean()
    {
        const QString folder = fresh_copy();
        for (int i = 0; i < 5; ++i) {
            auto* c = new ZRPlayerInferfaceController;
            c->get_available_days(folder);
            c->set_selected_date("2024-03-15");
            c->get_cameras_for_date_async("2024-03-15");
            c->get_cameras_for_date_async("2024-03-16");
            delete c;
            QTest::qWait(20);
        }
    }

    void closing_during_an_integrity_check_is_clean()
    {
        const QString folder = fresh_copy();
        auto* c = new ZRPlayerInferfaceController;
        c->get_available_days(folder);
        c->check_integrity();
        c->check_integrity(); // one check at a time
        QCOMPARE(QApplication::topLevelWidgets().size(), 1);
        delete c; // waits for the check's thread
        QTest::qWait(20);
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void index_request_for_a_vanished_folder_fails()
    {
        const QString folder = fresh_copy();
        ZRPlayerInferfaceController c;
        c.get_available_days(folder);
        QVERIFY(QDir(folder).removeRecursively());
        QSignalSpy started(&c, &ZRPlayerInferfaceController::startIndexGeneration);
        QSignalSpy failed(&c, &ZRPlayerInferfaceController::indexFailed);
        c.regenerate_index_for_current_date();
        QCOMPARE(started.size(), 1);
        QCOMPARE(failed.size(), 1);
        c.regenerate_index();
        QCOMPARE(failed.size(), 2);
        QCOMPARE(prompt->shown.size(), 2);
    }
};

QTEST_MAIN(TstDayCatalogue)
#include "tst_daycatalogue.moc"
