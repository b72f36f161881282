// The playback road on generated days with the real engine: which recording a read
// request opens, in each of its time forms, at file boundaries and near midnight, and
// the switch to the neighbouring file.

#include "controllerfixture.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zrplayerinferfacecontroller.h"
#include "zrstreamreadandcontrol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTemporaryDir>
#include <QTest>

class TstPlayerController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString morning;  // 2024-03-15, cameras 1 and 2, recordings 10:00:00 and 10:01:00
    QString midnight; // 2024-03-16, one recording at 23:59:30
    ScriptedPrompt* prompt = nullptr;

    static QString copy_tree(const QString& from, const QString& to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        const zrtest::ProcessResult r = zrtest::run("cp", {"-a", from, to});
        return r.exit_code == 0 ? to : QString();
    }

    // A fresh camera selection without a read time: nothing is open.
    static void fresh_selection(ZRPlayerInferfaceController& c, const QString& camera)
    {
        c.setTime(QTime());
        c.set_selected_camera(camera);
        QCOMPARE(c.current_file(), QString());
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        prompt = new ScriptedPrompt;
        QVERIFY(tmp.isValid());
        // One directory per minute: the next recording lies in another directory.
        const QString a = zrtest::generate_sample(
            tmp.path() + "/gen-a", {"--cameras", "2", "--date", "2024-03-15", "--start", "10:00", "--minutes",
                                    "2", "--size", "160x120", "--fps", "5", "--layout", "minute"});
        const QString b = zrtest::generate_sample(
            tmp.path() + "/gen-b", {"--cameras", "1", "--date", "2024-03-16", "--start", "23:59:30",
                                    "--minutes", "1", "--size", "160x120", "--fps", "5"});
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        // The morning folder lies below a directory named like an hour directory, where
        // a path rewritten by text would go wrong.
        morning = copy_tree(a, tmp.path() + "/100000/" + QFileInfo(a).fileName());
        midnight = copy_tree(b, tmp.path() + "/late/" + QFileInfo(b).fileName());
        QVERIFY(!morning.isEmpty() && !midnight.isEmpty());
    }

    void cleanupTestCase() { delete prompt; }

    void read_request_opens_covering_recording_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("opened"); // empty: nothing found
        QTest::addColumn<QTime>("position");
        QTest::newRow("full stamp") << "20240315100030"
                                    << "1_20240315_100000.zrvideo" << QTime(10, 0, 30);
        QTest::newRow("time of day") << "100030"
                                     << "1_20240315_100000.zrvideo" << QTime(10, 0, 30);
        QTest::newRow("milliseconds") << "36030000"
                                      << "1_20240315_100000.zrvideo" << QTime(10, 0, 30);
        QTest::newRow("empty: first recording") << ""
                                                << "1_20240315_100000.zrvideo" << QTime(10, 0, 0);
        QTest::newRow("last second of the first") << "100059"
                                                  << "1_20240315_100000.zrvideo" << QTime(10, 0, 59);
        QTest::newRow("start of the second") << "100100"
                                             << "1_20240315_100100.zrvideo" << QTime(10, 1, 0);
        QTest::newRow("after the last") << "100200"
                                        << "" << QTime();
        QTest::newRow("another day's stamp") << "20240316100030"
                                             << "" << QTime();
    }
    void read_request_opens_covering_recording()
    {
        QFETCH(QString, request);
        QFETCH(QString, opened);
        QFETCH(QTime, position);
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QSignalSpy started(&c, &ZRPlayerInferfaceController::startRead);
        c.set_zrstream_reader_read_timestamp(request);
        QCOMPARE(QFileInfo(c.current_file()).fileName(), opened);
        QCOMPARE(c.play_state(), opened.isEmpty() ? 0 : 1);
        if (opened.isEmpty())
            return;
        QVERIFY(QFileInfo::exists(c.current_file()));
        QVERIFY(!started.isEmpty());
        // Positioned on the first key frame at or after the request (one per second).
        QTRY_VERIFY(!c.read_time().isEmpty());
        const QTime at = QTime::fromString(c.read_time(), "HHmmss");
        QVERIFY2(at >= position && at <= position.addSecs(1), qPrintable(c.read_time()));
    }

    // The timeline sends numbers: a count of milliseconds that also reads as a time of
    // day (100000 ms is 00:01:40, not 10:00:00) goes its own way.
    void milliseconds_from_qml_are_never_a_time_of_day_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("opened");
        QTest::newRow("00:01:40") << "videoWidget.set_zrstream_reader_read_timestamp(100000)"
                                  << "";
        QTest::newRow("10:00:30") << "videoWidget.set_zrstream_reader_read_timestamp(36030000)"
                                  << "1_20240315_100000.zrvideo";
        QTest::newRow("text stays a time of day")
            << "videoWidget.set_zrstream_reader_read_timestamp('100000')"
            << "1_20240315_100000.zrvideo";
    }
    void milliseconds_from_qml_are_never_a_time_of_day()
    {
        QFETCH(QString, call);
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("videoWidget", &c);
        QQmlExpression expression(engine.rootContext(), nullptr, call);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
        QTEST(QFileInfo(c.current_file()).fileName(), "opened");
    }

    // A full stamp inside the hour the clocks skip in spring is a moment like any other
    // (recorders write such stamps), not a count of milliseconds.
    void wanted_time_inside_the_skipped_hour()
    {
        ZRPlayerInferfaceController c;
        c.set_selected_date("2024-03-31");
        QCOMPARE(c.resolve_timestamp("20240331023000"), QString("20240331023000"));
        QCOMPARE(c.resolve_timestamp("023000"), QString("20240331023000"));
    }

    // Near midnight: the request is clamped to the day, and a recording that starts
    // after 23:59:00 covers its last seconds.
    void end_of_day_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("23:59:45") << "235945";
        QTest::newRow("full 23:59:45") << "20240316235945";
        QTest::newRow("past the end of the day") << QString::number(86400000 + 5000);
        QTest::newRow("last millisecond") << QString::number(86399999);
    }
    void end_of_day()
    {
        QFETCH(QString, request);
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, midnight, "2024-03-16").size(), 1);
        fresh_selection(c, c.camera_table().value(1));
        c.set_zrstream_reader_read_timestamp(request);
        QCOMPARE(QFileInfo(c.current_file()).fileName(), QString("1_20240316_235930.zrvideo"));
    }

    void recording_without_seek_table_is_skipped()
    {
        // A later recording covering the same time is chosen instead.
        const QString folder = copy_tree(morning, tmp.path() + "/noseek/" + QFileInfo(morning).fileName());
        const QString hour = folder + "/2024-03-15/100000/";
        const QString later = folder + "/2024-03-15/100030/";
        QDir().mkpath(later);
        for (const QString& ext : {".zrvideo", ".zrseek"})
            QVERIFY(QFile::copy(hour + "1_20240315_100000" + ext, later + "1_20240315_100030" + ext));
        QVERIFY(QFile::remove(hour + "1_20240315_100000.zrseek"));

        ZRPlayerInferfaceController c;
        QVERIFY(!zrfront::open_day(c, folder, "2024-03-15").isEmpty());
        fresh_selection(c, c.camera_table().value(1));
        c.set_zrstream_reader_read_timestamp("100045");
        QCOMPARE(c.current_file(), later + "1_20240315_100030.zrvideo");
    }

    // When the day's last recording ends the controller says paused; play then starts
    // again from the read time instead of resuming nothing.
    void end_of_the_last_recording_pauses()
    {
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        c.set_zrstream_reader_read_timestamp("100158");
        QCOMPARE(c.play_state(), 1);
        QVERIFY(ended.wait(15000));
        QCOMPARE(c.play_state(), 2);
        QVERIFY(!c.reader()->is_timer_active());
        c.start_button();
        QCOMPARE(c.play_state(), 1);
        QVERIFY(c.reader()->is_timer_active());
        QVERIFY(ended.wait(15000));
        QCOMPARE(c.play_state(), 2);
    }

    // A file damaged after the day was listed: the list still holds the recording, but a
    // seek into it or a step onto it treats it as missing. Its sound is passed over too:
    // a seek into it opens the next recording with a picture, at that recording's time,
    // or nothing, never the minute's audio under the pictures of another time.
    void recording_damaged_after_listing_is_passed_over_data()
    {
        QTest::addColumn<QString>("emptied");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("opened"); // by a seek into the damaged minute; empty: nothing
        QTest::newRow("empty seek table, first") << ".zrseek"
                                                 << "100000"
                                                 << "100100/1_20240315_100100.zrvideo";
        QTest::newRow("empty data file, first") << ".zrvideo"
                                                << "100000"
                                                << "100100/1_20240315_100100.zrvideo";
        QTest::newRow("empty data file, last") << ".zrvideo"
                                               << "100100"
                                               << "";
    }
    void recording_damaged_after_listing_is_passed_over()
    {
        QFETCH(QString, emptied);
        QFETCH(QString, minute);
        QFETCH(QString, opened);
        const QString folder = copy_tree(morning, tmp.path() + "/emptied" + QTest::currentDataTag() + "/" +
                                                      QFileInfo(morning).fileName());
        const QString day = folder + "/2024-03-15/";
        const QString damaged = day + minute + "/1_20240315_" + minute;
        const QString other = minute == "100000" ? day + "100100/1_20240315_100100.zrvideo"
                                                 : day + "100000/1_20240315_100000.zrvideo";

        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, folder, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QVERIFY(QFile::resize(damaged + emptied, 0));

        const QString inside = minute.left(4) + "10";
        c.set_zrstream_reader_read_timestamp(inside);
        QCOMPARE(c.current_file(), opened.isEmpty() ? QString() : day + opened);
        QCOMPARE(c.play_state(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty()) {
            QTRY_VERIFY(!c.read_time().isEmpty());
            QVERIFY2(c.read_time() >= opened.left(6), qPrintable(c.read_time()));
        }

        // The neighbour plays; a step from it onto the damaged minute stays where it is.
        c.set_zrstream_reader_read_timestamp(QFileInfo(other).baseName().right(6).left(4) + "10");
        QCOMPARE(c.current_file(), other);
        if (minute == "100000")
            c.set_previous_file();
        else
            c.set_next_file();
        QCOMPARE(c.current_file(), other);
    }

    void next_and_previous_file_take_the_list_entry_path()
    {
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(2));
        c.set_zrstream_reader_read_timestamp("100010");
        QCOMPARE(QFileInfo(c.current_file()).fileName(), QString("2_20240315_100000.zrvideo"));
        c.set_next_file();
        QCOMPARE(c.current_file(), morning + "/2024-03-15/100100/2_20240315_100100.zrvideo");
        c.set_previous_file();
        QCOMPARE(c.current_file(), morning + "/2024-03-15/100000/2_20240315_100000.zrvideo");
        c.set_previous_file(); // nothing earlier: stays
        QCOMPARE(c.current_file(), morning + "/2024-03-15/100000/2_20240315_100000.zrvideo");
    }

    void play_pause_and_step_states()
    {
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QCOMPARE(c.play_state(), 0);
        c.pause_button(); // stopped: nothing to pause
        QCOMPARE(c.play_state(), 0);
        QVERIFY(!c.frame_shown()); // nothing for a capture yet
        QSignalSpy shown(&c, &ZRPlayerInferfaceController::frameShownChanged);
        c.start_button(); // no read time: the day's first recording
        QCOMPARE(QFileInfo(c.current_file()).fileName(), QString("1_20240315_100000.zrvideo"));
        QCOMPARE(c.play_state(), 1);
        QTRY_VERIFY(c.frame_shown());
        QCOMPARE(shown.size(), 1);
        c.pause_button();
        QCOMPARE(c.play_state(), 2);
        QVERIFY(c.reader()->is_paused() || !c.reader()->is_timer_active());
        c.pause_button(); // paused: never resumes
        QCOMPARE(c.play_state(), 2);
        c.start_button(); // resumes without seeking
        QCOMPARE(c.play_state(), 1);
        QVERIFY(c.reader()->is_timer_active());
        c.next_frame_button();
        QCOMPARE(c.play_state(), 2);
        c.set_playback_rate(-2);
        QCOMPARE(c.play_state(), 1);
        QCOMPARE(c.playback_rate(), -2.0);
        QCOMPARE(c.reader()->get_rate(), -2);
    }

    void camera_change_keeps_the_read_time()
    {
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QSignalSpy data(&c, &ZRPlayerInferfaceController::dataChanged);
        c.set_zrstream_reader_read_timestamp("100105");
        QTRY_VERIFY(!c.read_time().isEmpty());
        const QString at = c.read_time();
        c.set_selected_camera(c.camera_table().value(2));
        QCOMPARE(data.size(), 1);
        QCOMPARE(c.camera_id(), 2);
        QCOMPARE(QFileInfo(c.current_file()).fileName(), QString("2_20240315_100100.zrvideo"));
        QVERIFY(c.read_time() >= at);
    }
};

QTEST_MAIN(TstPlayerController)
#include "tst_playercontroller.moc"
