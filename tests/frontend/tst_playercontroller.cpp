// The playback road on generated days with the real engine: which recording a read
// request opens, in each of its time forms, at file boundaries and near midnight, on
// damaged minutes and in gaps, and the switch to the neighbouring file.

#include "canvas.h"
#include "controllerfixture.h"
#include "samplegenerator.h"
#include "samplemark.h"
#include "scriptedprompt.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrplayerinferfacecontroller.h"
#include "zrstreamreadandcontrol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>

namespace {

// What reaches the screen from some moment on: the pictures' time stamps and the clock's
// readings (milliseconds of the day), in their order.
struct Screen
{
    QObject context;
    QStringList pictures;
    QList<int> clock;

    explicit Screen(ZRPlayerInferfaceController& c)
    {
        QObject::connect(c.reader(), &ZRStreamReadAndControl::set_display_frame, &context,
                         [this](const DisplayPicture& p) { pictures << p.timestamp; });
        QObject::connect(&c, &ZRPlayerInferfaceController::timeChanged, &context,
                         [this, &c] { clock << c.get_current_read_time_is_ms(); });
    }
    void clear()
    {
        pictures.clear();
        clock.clear();
    }
    // Pauses play at the first time the views hear of from now on: the read time then stays
    // on the picture a request lands on.
    void pause_at_first_report(ZRPlayerInferfaceController& c)
    {
        QObject::connect(&c, &ZRPlayerInferfaceController::timeChanged, &context, [this, &c] {
            if (!paused)
                c.pause_button();
            paused = true;
        });
    }
    bool paused = false;
};

// The pictures handed over from some moment on: their time stamps and the camera whose
// mark each one carries (0: none).
struct Shown
{
    QObject context;
    QStringList times;
    QList<int> cameras;

    explicit Shown(ZRPlayerInferfaceController& c)
    {
        QObject::connect(c.reader(), &ZRStreamReadAndControl::set_display_frame, &context,
                         [this](const DisplayPicture& p) {
                             times << p.timestamp;
                             cameras << zrtest::sample_camera_of(
                                 QImage(p.data(), p.width(), p.height(), p.linesize(), QImage::Format_RGB32));
                         });
    }
    void clear()
    {
        times.clear();
        cameras.clear();
    }
};

// Pads each picture of the recordings that share a minute with zeros (which the codec
// takes as the end of its data) to the size of the largest of them, so that their
// packets lie at the same offsets of their data files: read from another camera's data
// file, an entry decodes into that camera's whole picture rather than into nothing.
bool lay_out_alike(const QString& folder)
{
    QHash<QString, QStringList> minutes; // tables by minute: directory and name after the camera
    for (const QString& table : zrtest::seek_tables(folder)) {
        const QFileInfo info(table);
        minutes[info.path() + info.fileName().mid(info.fileName().indexOf('_'))] << table;
    }
    for (const QStringList& tables : std::as_const(minutes)) {
        QList<QList<QByteArray>> lines;
        QList<qint64> widest;
        for (const QString& table : tables) {
            QFile file(table);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            lines << file.readAll().trimmed().split('\n');
            for (int i = 0; i < lines.last().size(); ++i) {
                const qint64 size = lines.last().at(i).split(':').last().toLongLong();
                if (i == widest.size())
                    widest << size;
                widest[i] = qMax(widest.at(i), size);
            }
        }
        for (int t = 0; t < tables.size(); ++t) {
            QFile data(QString(tables.at(t)).replace(".zrseek", ".zrvideo"));
            if (!data.open(QIODevice::ReadOnly))
                return false;
            QByteArray padded;
            QByteArray table;
            for (int i = 0; i < lines.at(t).size(); ++i) {
                QList<QByteArray> fields = lines.at(t).at(i).split(':');
                const QByteArray packet = data.read(fields.last().toLongLong());
                padded += packet + QByteArray(int(widest.at(i) - packet.size()), '\0');
                fields.last() = QByteArray::number(widest.at(i));
                table += fields.join(':') + '\n';
            }
            data.close();
            QFile out_data(data.fileName());
            QFile out_table(tables.at(t));
            if (!out_data.open(QIODevice::WriteOnly) || out_data.write(padded) != padded.size() ||
                !out_table.open(QIODevice::WriteOnly) || out_table.write(table) != table.size())
                return false;
        }
    }
    return true;
}

int ms_of(const QString& hhmmss)
{
    return QTime::fromString(hhmmss, "HHmmss").msecsSinceStartOfDay();
}

QString audio_path_of(ZRStreamReadAndControl* engine)
{
    ZRAudioFilePlayer* player = engine->get_audio_player();
    if (!player)
        return QString();
    QString path;
    QMetaObject::invokeMethod(
        player, [&] { path = player->path(); }, Qt::BlockingQueuedConnection);
    return path;
}

// A wall clock for the engine that moves only when the test moves it: play shows the
// picture due at the time the test set, however late the test's thread runs. Atomic: the
// engine's sound players read it on the output's thread. Declared before the controller,
// it outlives the engine and waits for the sound threads the engine left, which may still
// read it.
struct HeldClock
{
    static constexpr qint64 kMs = 1000000; // ns
    std::atomic<qint64> ns{7000 * kMs};

    HeldClock() = default;
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
    ~HeldClock()
    {
        if (!ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer(60000)))
            qFatal("a sound thread still runs a minute after its engine went, and reads the test's clock");
    }
    // Before anything is opened: the sound players take the engine's clock as they are made.
    void drive(ZRStreamReadAndControl* engine)
    {
        engine->set_wall_clock([this] { return ns.load(); });
    }
    // Play goes on 100 ms at a time (half a picture at 5 fps), each move followed by a tick
    // at that time: every picture due on the way is shown, whenever the test's thread
    // runs. Until play ends (true), stops otherwise or has run max_ms.
    bool play_to_the_end(ZRStreamReadAndControl* engine, const QSignalSpy& ended, int max_ms = 10000)
    {
        for (int ms = 0; ended.isEmpty() && engine->is_timer_active() && ms < max_ms; ms += 100) {
            ns += 100 * kMs;
            engine->read_and_display_next_frame(false);
            if (!QTest::qWaitFor([engine] { return !engine->tick_waits_for_work(); }, 60000))
                return false;
        }
        return !ended.isEmpty();
    }
};

} // namespace

class TstPlayerController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString morning;  // 2024-03-15, cameras 1 and 2, recordings 10:00:00 and 10:01:00
    QString midnight; // 2024-03-16, one recording at 23:59:30
    // One defect each (camera 1, 2024-03-15, minutes 10:00 to 10:02, with sound): the
    // middle minute's data file or seek table empty, a seek line of the middle minute
    // claiming more than its data file (the lines after it lie past its end), the last
    // minute's data file cut short.
    QHash<QString, QString> edge;
    QString every_key; // every picture a key frame: 2024-03-15 10:00:00 to 10:01:59 at 25 fps
    // The same day without sound, a key frame every 10 s (:00, :10, ... :50), but for
    // 10:01:00: the second minute opens in the middle of a group, as a recorder that cuts
    // its files by the clock writes them.
    QString long_groups;
    QString gap;   // camera 1, 2024-03-15, 10:00 and 10:02: the minute between them is missing
    QString alike; // the morning's recordings, each minute's two cameras at the same offsets
    ScriptedPrompt* prompt = nullptr;

    // The camera of a day, opened and selected without a read time.
    void open_fresh(ZRPlayerInferfaceController& c, const QString& folder, int camera = 1)
    {
        QVERIFY(!zrfront::open_day(c, folder, "2024-03-15").isEmpty());
        fresh_selection(c, c.camera_table().value(camera));
    }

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
        for (const char* name : {"empty-data", "empty-seek", "bad-size", "truncated-data", "dst"}) {
            edge[name] = zrtest::generate_sample(tmp.path() + "/" + name,
                                                 {"--edge", name, "--size", "64x36", "--fps", "5"});
            QVERIFY(!edge[name].isEmpty());
        }
        alike = copy_tree(morning, tmp.path() + "/alike/" + QFileInfo(morning).fileName());
        QVERIFY(!alike.isEmpty() && lay_out_alike(alike));
        gap = copy_tree(edge["empty-seek"], tmp.path() + "/gap/" + QFileInfo(edge["empty-seek"]).fileName());
        QVERIFY(!gap.isEmpty());
        for (const QString& ext : {".zrvideo", ".zrseek", ".zraudio", ".zraudioseek"})
            QVERIFY(QFile::remove(gap + "/2024-03-15/100000/1_20240315_100100" + ext));
        every_key = zrtest::generate_sample(
            tmp.path() + "/every-key", {"--cameras", "1", "--minutes", "2", "--size", "64x36", "--gop", "1"});
        QVERIFY(!every_key.isEmpty());
        long_groups = zrtest::generate_sample(
            tmp.path() + "/long-groups",
            {"--cameras", "1", "--minutes", "2", "--size", "64x36", "--gop", "250", "--no-audio"});
        QVERIFY(!long_groups.isEmpty());
        QFile table(long_groups + "/2024-03-15/100000/1_20240315_100100.zrseek");
        QVERIFY(table.open(QIODevice::ReadWrite));
        QByteArray lines = table.readAll();
        const QByteArray first_key = "20240315100100000:video1:H264:0:1:";
        QVERIFY(lines.startsWith(first_key));
        lines[first_key.size() - 2] = '0'; // its key mark
        QVERIFY(table.seek(0) && table.write(lines) == lines.size());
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
        QTest::addColumn<QString>("landed"); // before the first recording: at its start
        QTest::newRow("00:01:40.030") << "videoWidget.set_zrstream_reader_read_timestamp(100030)"
                                      << "100000";
        QTest::newRow("10:00:30") << "videoWidget.set_zrstream_reader_read_timestamp(36030000)"
                                  << "100030";
        QTest::newRow("text stays a time of day")
            << "videoWidget.set_zrstream_reader_read_timestamp('100030')"
            << "100030";
    }
    void milliseconds_from_qml_are_never_a_time_of_day()
    {
        QFETCH(QString, call);
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("videoWidget", &c);
        Screen screen(c);
        QQmlExpression expression(engine.rootContext(), nullptr, call);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
        QTRY_VERIFY(!screen.clock.isEmpty());
        QTEST(QTime::fromMSecsSinceStartOfDay(screen.clock.first()).toString("HHmmss"), "landed");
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

    // When the day's last recording ends the controller says paused; play then reads at
    // the read time, where nothing follows, and says so again instead of resuming nothing.
    void end_of_the_last_recording_pauses()
    {
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, morning, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        c.set_zrstream_reader_read_timestamp("100158");
        QCOMPARE(c.play_state(), 1);
        QVERIFY(ended.wait(60000));
        QCOMPARE(c.play_state(), 2);
        QVERIFY(!c.reader()->is_timer_active());
        c.start_button();
        QCOMPARE(c.play_state(), 0);
        QCOMPARE(ended.size(), 2);
        QVERIFY(!c.reader()->is_timer_active());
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

    // After a change of camera, playing or paused, the picture shown is the new camera's
    // (each camera of the sample carries its own mark), and so is each picture that steps
    // forward show from there, one after the other and on into its next recording.
    void camera_change_shows_the_new_cameras_pictures_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }
    void camera_change_shows_the_new_cameras_pictures()
    {
        QFETCH(bool, paused);
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, alike, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        // As the views answer a change of camera.
        connect(&c, &ZRPlayerInferfaceController::dataChanged, &c, [&c] { c.set_playback_rate(1); });
        Shown shown(c);
        c.set_zrstream_reader_read_timestamp("100057");
        // A few pictures played, so that the engine and its decoding thread have read
        // camera 1's data file of the same minute.
        QTRY_VERIFY(shown.times.size() >= 4);
        QCOMPARE(shown.cameras, QList<int>(shown.cameras.size(), 1));
        if (paused) {
            c.pause_button();
            QCOMPARE(c.play_state(), 2);
        }
        const QString at = "2024-03-15 " + QTime::fromString(c.read_time(), "HHmmss").toString("HH:mm:ss");

        // Paused again on the new camera's first picture, where the steps start.
        bool landed = false;
        QObject stop_on_landing;
        connect(&c, &ZRPlayerInferfaceController::timeChanged, &stop_on_landing, [&] {
            if (!landed)
                c.pause_button();
            landed = true;
        });
        shown.clear();
        c.set_selected_camera(c.camera_table().value(2));
        QCOMPARE(c.camera_id(), 2);
        QTRY_COMPARE(shown.times.size(), 1);
        QCOMPARE(c.play_state(), 2);
        QVERIFY2(shown.times.first() >= at, qPrintable(shown.times.first() + " before " + at));
        // Across 10:01:00 from 10:00:57 or 10:00:58.
        for (int step = 1; step <= 16; ++step) {
            c.next_frame_button();
            QTRY_VERIFY2(shown.times.size() == step + 1, qPrintable(shown.times.join(", ")));
        }
        QVERIFY2(shown.times.last() >= "2024-03-15 10:01:00.000", qPrintable(shown.times.join(", ")));
        const auto ms = [](const QString& t) {
            return QDateTime::fromString(t, "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch();
        };
        for (int i = 0; i < shown.times.size(); ++i) {
            QVERIFY2(shown.cameras.at(i) == 2, qPrintable(QStringLiteral("%1 carries the mark of camera %2")
                                                              .arg(shown.times.at(i))
                                                              .arg(shown.cameras.at(i))));
            QVERIFY2(i == 0 || ms(shown.times.at(i)) - ms(shown.times.at(i - 1)) == 200,
                     qPrintable(shown.times.join(", ")));
        }
    }

    // A camera without sound plays none: the sound of the camera left is closed with it,
    // and neither the rate the views then set nor a seek moves or resumes it.
    void camera_without_sound_plays_none()
    {
        const QString folder = copy_tree(morning, tmp.path() + "/mute2/" + QFileInfo(morning).fileName());
        for (const QString& minute : {"100000", "100100"})
            for (const QString& ext : {".zraudio", ".zraudioseek"})
                QVERIFY(QFile::remove(folder + "/2024-03-15/" + minute + "/2_20240315_" + minute + ext));
        ZRPlayerInferfaceController c;
        QCOMPARE(zrfront::open_day(c, folder, "2024-03-15").size(), 2);
        fresh_selection(c, c.camera_table().value(1));
        connect(&c, &ZRPlayerInferfaceController::dataChanged, &c, [&c] { c.set_playback_rate(1); });
        c.set_zrstream_reader_read_timestamp("100030");
        QCOMPARE(audio_path_of(c.reader()), folder + "/2024-03-15/100000/1_20240315_100000.zraudio");

        for (int round = 0; round < 2; ++round) {
            c.set_selected_camera(c.camera_table().value(2));
            QCOMPARE(c.play_state(), 1);
            QVERIFY2(!c.reader()->get_audio_player(),
                     qPrintable("sound left open: " + audio_path_of(c.reader())));
            c.set_zrstream_reader_read_timestamp("100110");
            c.set_playback_rate(1);
            QVERIFY2(!c.reader()->get_audio_player(),
                     qPrintable("sound left open: " + audio_path_of(c.reader())));
            // Back to the camera with sound: its own, at the time reached.
            c.set_selected_camera(c.camera_table().value(1));
            QCOMPARE(audio_path_of(c.reader()), folder + "/2024-03-15/100100/1_20240315_100100.zraudio");
        }
    }

    // A minute already damaged when the day was listed: its video is left out of the
    // day's list and its sound kept. For the picture it is missing: a request there plays
    // the next recording from its start, and a seek back into it the picture before it,
    // each with its own clock and sound, whatever played before, and never that minute's
    // sound under another time's pictures.
    void minute_without_video_is_missing_data()
    {
        QTest::addColumn<QString>("defect");
        QTest::addColumn<QString>("before");  // where play stood, paused; empty: a fresh start
        QTest::addColumn<int>("shift");       // the request: seconds back from the read time; 0: 10:01:30
        QTest::addColumn<QString>("picture"); // the first one shown
        for (const char* defect : {"empty-data", "empty-seek"}) {
            QTest::addRow("%s, fresh start, click at 10:01:30", defect)
                << defect << "" << 0 << "2024-03-15 10:02:00.000";
            QTest::addRow("%s, from 10:00:30, click at 10:01:30", defect)
                << defect << "100030" << 0 << "2024-03-15 10:02:00.000";
            QTest::addRow("%s, -30 s from 10:02:14", defect)
                << defect << "100214" << -30 << "2024-03-15 10:00:59.000";
        }
    }
    void minute_without_video_is_missing()
    {
        QFETCH(QString, defect);
        QFETCH(QString, before);
        QFETCH(int, shift);
        QFETCH(QString, picture);
        ZRPlayerInferfaceController c;
        open_fresh(c, edge[defect]);
        QStringList listed;
        for (const QFileInfo& f : c.video_files())
            listed << f.fileName();
        QCOMPARE(listed, QStringList({"1_20240315_100000.zrvideo", "1_20240315_100200.zrvideo"}));
        const QString day = edge[defect] + "/2024-03-15/100000/";
        QStringList sounds;
        for (const QFileInfo& f : c.audio_files())
            sounds << f.fileName();
        QVERIFY(sounds.contains("1_20240315_100100.zraudio"));

        Screen screen(c);
        if (!before.isEmpty()) {
            c.set_zrstream_reader_read_timestamp(before);
            QTRY_VERIFY(!screen.pictures.isEmpty());
            c.pause_button();
        }
        screen.clear();
        if (shift == 0)
            c.set_zrstream_reader_read_timestamp(qint64(ms_of("100130")));
        else
            c.seek_back_to(qint64(c.get_current_read_time_is_ms() + shift * 1000));
        const QString minute = picture.mid(11, 5).remove(':') + "00";
        QCOMPARE(c.current_file(), day + "1_20240315_" + minute + ".zrvideo");
        QCOMPARE(c.play_state(), 1);
        QCOMPARE(audio_path_of(c.reader()), day + "1_20240315_" + minute + ".zraudio");
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), picture);
        QVERIFY2(std::all_of(screen.pictures.cbegin(), screen.pictures.cend(),
                             [&](const QString& p) { return p >= picture; }),
                 qPrintable(screen.pictures.join(", ")));
        QCOMPARE(screen.clock.value(0), ms_of(picture.mid(11, 8).remove(':')));
    }

    // A minute whose table lists pictures past the end of its data: a request inside
    // what it holds lands there; past it, on the next recording's start, or on the end
    // screen with nothing playing when none follows. Never on the minute's first picture.
    void request_past_what_a_minute_holds_data()
    {
        QTest::addColumn<QString>("defect");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("picture"); // the first one shown; empty: none, the end screen
        QTest::newRow("impossible size, before it") << "bad-size"
                                                    << "100110"
                                                    << "2024-03-15 10:01:10.000";
        QTest::newRow("impossible size, after it") << "bad-size"
                                                   << "100140"
                                                   << "2024-03-15 10:02:00.000";
        QTest::newRow("cut short, before the cut") << "truncated-data"
                                                   << "100210"
                                                   << "2024-03-15 10:02:10.000";
        QTest::newRow("cut short, after the cut, nothing follows") << "truncated-data"
                                                                   << "100255"
                                                                   << "";
    }
    void request_past_what_a_minute_holds()
    {
        QFETCH(QString, defect);
        QFETCH(QString, request);
        QFETCH(QString, picture);
        Canvas canvas;
        ZRPlayerInferfaceController c;
        c.set_canvas(&canvas);
        open_fresh(c, edge[defect]);
        Screen screen(c);
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        c.set_zrstream_reader_read_timestamp(qint64(ms_of(request)));
        if (picture.isEmpty()) {
            QCOMPARE(c.play_state(), 0);
            QCOMPARE(ended.size(), 1);
            QVERIFY(canvas.get_ending_flag());
            QVERIFY(!c.reader()->is_timer_active());
            QCOMPARE(c.get_current_read_time_is_ms(), ms_of(request));
            QVERIFY(screen.pictures.isEmpty());
            return;
        }
        QCOMPARE(c.play_state(), 1);
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), picture);
        QCOMPARE(screen.clock.value(0), ms_of(picture.mid(11, 8).remove(':')));
        QVERIFY(ended.isEmpty());
    }

    // A request in a gap plays the next recording from its start; with none after it, or
    // nothing for the camera at all, play shows paused on the end screen. A seek back that
    // falls in a gap, or past what a minute holds, plays the picture before it instead
    // (the last key frame at or before the time asked), so that the same seek again goes
    // further back rather than to the same place; with nothing before it, the recording
    // after it. The hour the clocks skip in spring is such a gap (01:59 is followed by 03:00).
    void gap_or_nothing_to_play_data()
    {
        QTest::addColumn<QString>("folder");  // "morning", "gap", "bad-size" or "dst" (2024-03-31)
        QTest::addColumn<int>("camera");      // 9: a camera without recordings
        QTest::addColumn<QString>("before");  // where play stood, paused; empty: nothing played
        QTest::addColumn<QString>("request"); // "play", "+30", "-30" or a time clicked
        QTest::addColumn<QString>("picture"); // the first one shown; empty: none
        QTest::newRow("-30 s into the gap before the first") << "morning" << 1 << "100010"
                                                             << "-30"
                                                             << "2024-03-15 10:00:00.000";
        QTest::newRow("click in the gap before the first") << "morning" << 1 << ""
                                                           << "093000"
                                                           << "2024-03-15 10:00:00.000";
        QTest::newRow("+30 s past the last") << "morning" << 1 << "100145"
                                             << "+30"
                                             << "";
        QTest::newRow("click after the last") << "morning" << 1 << "100030"
                                              << "100500"
                                              << "";
        QTest::newRow("play with nothing at or after the read time") << "morning" << 1 << "100500"
                                                                     << "play"
                                                                     << "";
        QTest::newRow("play on a camera without recordings") << "morning" << 9 << ""
                                                             << "play"
                                                             << "";
        QTest::newRow("-30 s into a missing minute") << "gap" << 1 << "100201"
                                                     << "-30"
                                                     << "2024-03-15 10:00:59.000";
        QTest::newRow("-5 s into a missing minute") << "gap" << 1 << "100203"
                                                    << "-5"
                                                    << "2024-03-15 10:00:59.000";
        QTest::newRow("+10 s into a missing minute") << "gap" << 1 << "100055"
                                                     << "+10"
                                                     << "2024-03-15 10:02:00.000";
        QTest::newRow("click in a missing minute") << "gap" << 1 << "100210"
                                                   << "100130"
                                                   << "2024-03-15 10:02:00.000";
        // The minute's pictures end at 10:01:19.800, where its table lies past its data.
        QTest::newRow("-30 s past what a minute holds") << "bad-size" << 1 << "100205"
                                                        << "-30"
                                                        << "2024-03-15 10:01:19.000";
        QTest::newRow("-10 s into the skipped hour") << "dst" << 1 << "030006"
                                                     << "-10"
                                                     << "2024-03-31 01:59:59.000";
        // Where the zone skips the hour, 30 s after 01:59:50 is 03:00:20; in UTC the hour
        // is a gap of the recordings like any other.
        const bool skipped = !QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::LocalTime).isValid();
        QTest::newRow("+30 s over the skipped hour")
            << "dst" << 1 << "015950"
            << "+30" << (skipped ? "2024-03-31 03:00:20.000" : "2024-03-31 03:00:00.000");
        QTest::newRow("click in the skipped hour") << "dst" << 1 << ""
                                                   << "023000"
                                                   << "2024-03-31 03:00:00.000";
    }
    void gap_or_nothing_to_play()
    {
        QFETCH(QString, folder);
        QFETCH(int, camera);
        QFETCH(QString, before);
        QFETCH(QString, request);
        QFETCH(QString, picture);
        Canvas canvas;
        ZRPlayerInferfaceController c;
        c.set_canvas(&canvas);
        const QString day = folder == "dst" ? "2024-03-31" : "2024-03-15";
        const QString path = folder == "morning" ? morning : folder == "gap" ? gap : edge[folder];
        QVERIFY(!zrfront::open_day(c, path, day).isEmpty());
        fresh_selection(c, camera == 9 ? QString("Caméra 9") : c.camera_table().value(camera));
        Screen screen(c);
        if (!before.isEmpty()) {
            c.set_zrstream_reader_read_timestamp(before);
            if (!c.current_file().isEmpty()) {
                QTRY_VERIFY(!screen.pictures.isEmpty());
                c.pause_button();
            }
        }
        screen.clear();
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        if (request == "play") {
            c.start_button();
        } else if (request.startsWith('+')) {
            c.set_zrstream_reader_read_timestamp(
                qint64(c.get_current_read_time_is_ms() + request.toInt() * 1000));
        } else if (request.startsWith('-')) {
            c.seek_back_to(qint64(qMax(0, c.get_current_read_time_is_ms() + request.toInt() * 1000)));
        } else {
            c.set_zrstream_reader_read_timestamp(qint64(ms_of(request)));
        }
        if (picture.isEmpty()) {
            QCOMPARE(c.play_state(), 0);
            QVERIFY(!ended.isEmpty());
            QVERIFY(canvas.get_ending_flag());
            QVERIFY(!c.reader()->is_timer_active());
            QVERIFY(screen.pictures.isEmpty());
            return;
        }
        QCOMPARE(c.play_state(), 1);
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), picture);
        QCOMPARE(screen.clock.value(0), ms_of(picture.mid(11, 8).remove(':')));
    }

    // From the end screen (+30 s past the day's last recording), the step back shows the
    // day's last picture and backward play goes back from it, as from any picture; they
    // did nothing there. Play runs on the test's clock, moved 100 ms at a time with a tick
    // after each move: on the steady one, a test thread held up for a picture's time let
    // backward play pass over the day's last picture.
    void back_from_the_end_screen_data()
    {
        QTest::addColumn<int>("rate"); // 0: the step back
        QTest::addColumn<QString>("picture");
        QTest::newRow("previous picture") << 0 << "2024-03-15 10:01:59.800";
        QTest::newRow("-1x") << -1 << "2024-03-15 10:01:59.800";
        QTest::newRow("-4x") << -4 << "2024-03-15 10:01:59.000";
    }
    void back_from_the_end_screen()
    {
        QFETCH(int, rate);
        QFETCH(QString, picture);
        HeldClock clock;
        Canvas canvas;
        ZRPlayerInferfaceController c;
        clock.drive(c.reader());
        c.set_canvas(&canvas);
        open_fresh(c, morning);
        Screen screen(c);
        c.set_zrstream_reader_read_timestamp("100145");
        QTRY_VERIFY(!screen.pictures.isEmpty());
        c.pause_button();
        c.set_zrstream_reader_read_timestamp(qint64(c.get_current_read_time_is_ms() + 30000));
        QCOMPARE(c.play_state(), 0);
        QVERIFY(canvas.get_ending_flag());
        screen.clear();
        if (rate == 0)
            c.previous_frame_button();
        else
            c.set_playback_rate(rate);
        QTRY_VERIFY(!screen.pictures.isEmpty());
        for (int ms = 0; rate != 0 && screen.pictures.size() < 2 && ms < 3000; ms += 100) {
            clock.ns += 100 * HeldClock::kMs;
            c.reader()->read_and_display_previous_frame(false);
            QVERIFY(QTest::qWaitFor([&c] { return !c.reader()->tick_waits_for_work(); }, 60000));
        }
        QCOMPARE(screen.pictures.first(), picture);
        if (rate == 0) {
            QCOMPARE(c.play_state(), 2);
            QTest::qWait(300);
            QCOMPARE(screen.pictures.size(), 1);
            QVERIFY(!c.reader()->is_timer_active());
        } else {
            QCOMPARE(c.play_state(), 1);
            QVERIFY2(screen.pictures.size() >= 2, qPrintable(screen.pictures.join(", ")));
            QVERIFY2(screen.pictures.at(1) < picture, qPrintable(screen.pictures.join(", ")));
        }
    }

    // Play ran out at the day's end; steps back to a picture between key frames, then
    // play: it goes on from that picture, not from the key frame at or after the read
    // time, which passed over the pictures stepped back to. Play runs on the test's clock:
    // on the steady one, a test thread held up for a picture's time let play pass over one.
    void play_after_the_end_goes_on_from_a_step()
    {
        HeldClock clock;
        ZRPlayerInferfaceController c;
        clock.drive(c.reader());
        open_fresh(c, morning);
        Screen screen(c);
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        c.set_zrstream_reader_read_timestamp("100158");
        QVERIFY(clock.play_to_the_end(c.reader(), ended));
        QCOMPARE(screen.pictures.last(), QString("2024-03-15 10:01:59.800"));
        c.previous_frame_button();
        c.previous_frame_button();
        QTRY_COMPARE(screen.pictures.last(), QString("2024-03-15 10:01:59.400"));
        screen.clear();
        ended.clear();
        c.start_button();
        QCOMPARE(c.play_state(), 1);
        QVERIFY(clock.play_to_the_end(c.reader(), ended));
        // The picture on screen may be handed over again as play starts on it.
        QStringList after = screen.pictures;
        after.removeAll("2024-03-15 10:01:59.400");
        QCOMPARE(after, QStringList({"2024-03-15 10:01:59.600", "2024-03-15 10:01:59.800"}));
    }

    // The day's last data file cut inside its first picture, as a power loss leaves it,
    // or emptied, after the day was listed: play ends on the last picture it could read,
    // and the step back, backward play and play after a step go on from it. The play
    // state says playing only while something plays.
    void cut_last_recording_ends_play_on_its_last_picture_data()
    {
        QTest::addColumn<bool>("emptied");
        QTest::addColumn<QString>("then"); // "step back", "-1", "play after a step"
        for (const bool emptied : {false, true})
            for (const char* then : {"step back", "-1", "play after a step"})
                QTest::addRow("%s, %s", emptied ? "emptied" : "cut", then)
                    << emptied << QString::fromLatin1(then);
    }
    void cut_last_recording_ends_play_on_its_last_picture()
    {
        QFETCH(bool, emptied);
        QFETCH(QString, then);
        static int copies = 0;
        const QString folder = copy_tree(morning, tmp.path() + "/cut-last-" + QString::number(++copies) +
                                                      "/" + QFileInfo(morning).fileName());
        QVERIFY(!folder.isEmpty());
        const QString last = folder + "/2024-03-15/100100/1_20240315_100100";
        QFile table(last + ".zrseek");
        QVERIFY(table.open(QIODevice::ReadOnly));
        const qint64 first_packet = table.readLine().trimmed().split(':').value(5).toLongLong();
        QVERIFY(first_packet > 1);
        HeldClock clock;
        ZRPlayerInferfaceController c;
        clock.drive(c.reader());
        open_fresh(c, folder);
        QVERIFY(QFile::resize(last + ".zrvideo", emptied ? 0 : first_packet / 2));
        Screen screen(c);
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        c.set_zrstream_reader_read_timestamp("100058");
        QTRY_VERIFY(!screen.pictures.isEmpty());
        // To the end of the last picture, where play ends.
        const QTime first = QTime::fromString(screen.pictures.first().mid(11), "HH:mm:ss.zzz");
        clock.ns += first.msecsTo(QTime(10, 1)) * HeldClock::kMs;
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(screen.pictures.last(), QString("2024-03-15 10:00:59.800"));
        QCOMPARE(c.play_state(), 2);
        QVERIFY(!c.reader()->is_timer_active());

        screen.clear();
        if (then == "-1") {
            c.set_playback_rate(-1);
            QCOMPARE(c.play_state(), 1);
            QVERIFY(c.reader()->is_timer_active());
            clock.ns += 300 * HeldClock::kMs;
            QTRY_VERIFY(!screen.pictures.isEmpty());
            QCOMPARE(screen.pictures.last(), QString("2024-03-15 10:00:59.600"));
            return;
        }
        c.previous_frame_button();
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures, QStringList({"2024-03-15 10:00:59.600"}));
        QCOMPARE(c.play_state(), 2);
        if (then == "play after a step") {
            ended.clear();
            c.start_button();
            QCOMPARE(c.play_state(), 1);
            QVERIFY(c.reader()->is_timer_active());
            QVERIFY(clock.play_to_the_end(c.reader(), ended));
            QCOMPARE(ended.size(), 1);
            QCOMPARE(screen.pictures.last(), QString("2024-03-15 10:00:59.800"));
            QCOMPARE(c.play_state(), 2);
        }
    }

    // Another day: nothing of the one left stays, neither its clock nor its play; the
    // rate the views then set plays nothing of it again.
    void day_change_clears_the_clock()
    {
        ZRPlayerInferfaceController c;
        open_fresh(c, morning);
        Screen screen(c);
        c.set_zrstream_reader_read_timestamp("100030");
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QSignalSpy ended(&c, &ZRPlayerInferfaceController::playEnded);
        screen.clear();
        c.set_selected_date("2024-03-16");
        QCOMPARE(c.read_time(), QString());
        QCOMPARE(screen.clock, QList<int>({0}));
        QCOMPARE(c.play_state(), 0);
        QCOMPARE(ended.size(), 1);
        c.set_playback_rate(1);
        QVERIFY(!c.reader()->is_timer_active());
        QVERIFY(c.play_state() != 1);
        QCOMPARE(c.read_time(), QString());
        c.set_selected_date("2024-03-16"); // the same day again changes nothing
        QCOMPARE(screen.clock.size(), 1);
    }

    // A seek of 30 s keeps the milliseconds of the read time: where every picture is a
    // key frame, it lands on the picture exactly 30 s away, and the clock says so.
    void seek_keeps_the_milliseconds_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("seconds");
        QTest::newRow("+30 s from 10:00:29.560") << ms_of("100029") + 560 << 30;
        QTest::newRow("-30 s from 10:01:15.320") << ms_of("100115") + 320 << -30;
    }
    void seek_keeps_the_milliseconds()
    {
        QFETCH(int, from);
        QFETCH(int, seconds);
        ZRPlayerInferfaceController c;
        open_fresh(c, every_key);
        c.setTime(QTime(12, 34, 56, 789));
        QCOMPARE(c.get_current_read_time_is_ms(), 45296789);
        c.setTime(QTime());
        QCOMPARE(c.get_current_read_time_is_ms(), 0);

        Screen screen(c);
        screen.pause_at_first_report(c);
        c.set_zrstream_reader_read_timestamp(qint64(from));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.clock.value(0), from);
        QCOMPARE(c.get_current_read_time_is_ms(), from);

        screen.clear();
        const int to = c.get_current_read_time_is_ms() + seconds * 1000; // as the seek buttons ask
        c.set_zrstream_reader_read_timestamp(qint64(to));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.clock.value(0), to);
        QCOMPARE(screen.pictures.first(),
                 "2024-03-15 " + QTime::fromMSecsSinceStartOfDay(to).toString("HH:mm:ss.zzz"));
    }

    // A seek back lands before the picture on screen when it is pressed, playing or
    // paused: on the key frame at or after the time asked when that one lies before the
    // picture, else on the last key frame at or before the time asked, in the recording
    // that covers it or the one before. Key frames 10 s apart, further than the 5 s step:
    // the one after the time asked is often the picture on screen or a later one. On the
    // day's first picture nothing lies before it.
    void seek_back_lands_before_the_picture_shown_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QTime>("pressed"); // the picture on screen
        QTest::addColumn<int>("seconds");   // the button
        QTest::addColumn<QTime>("landing");
        struct Row
        {
            const char* name;
            QTime pressed;
            int seconds;
            QTime landing;
        };
        const Row rows[] = {
            {"-5 s just after a key frame", QTime(10, 0, 20, 200), -5, QTime(10, 0, 20)},
            {"-5 s on a key frame", QTime(10, 0, 20), -5, QTime(10, 0, 10)},
            {"-5 s on a group's last picture", QTime(10, 0, 19, 960), -5, QTime(10, 0, 10)},
            {"-5 s early in the day's first group", QTime(10, 0, 8), -5, QTime(10, 0, 0)},
            {"-5 s on the day's first picture", QTime(10, 0, 0), -5, QTime(10, 0, 0)},
            {"-5 s on a minute's first key frame, none before it there", QTime(10, 1, 10), -5,
             QTime(10, 0, 50)},
            {"-10 s just after a key frame", QTime(10, 0, 20, 200), -10, QTime(10, 0, 20)},
            {"-10 s on a key frame", QTime(10, 0, 20), -10, QTime(10, 0, 10)},
            {"-30 s into the minute before", QTime(10, 1, 15), -30, QTime(10, 0, 50)},
            {"-30 s past the day's start", QTime(10, 0, 20, 200), -30, QTime(10, 0, 0)},
        };
        for (const bool playing : {true, false}) {
            for (const Row& row : rows)
                QTest::addRow("%s, %s", row.name, playing ? "playing" : "paused")
                    << playing << row.pressed << row.seconds << row.landing;
        }
    }
    void seek_back_lands_before_the_picture_shown()
    {
        QFETCH(bool, playing);
        QFETCH(QTime, pressed);
        QFETCH(int, seconds);
        QFETCH(QTime, landing);
        const auto picture = [](const QTime& t) { return "2024-03-15 " + t.toString("HH:mm:ss.zzz"); };
        // Play runs against a wall clock that moves only when told: the picture on screen
        // is the one due when it was last moved, whatever the machine's load. Atomic: the
        // engine's sound player reads it on the output's thread.
        std::atomic<qint64> wall_ns = 0;
        ZRPlayerInferfaceController c;
        c.reader()->set_wall_clock([&wall_ns] { return wall_ns.load(); });
        open_fresh(c, long_groups);
        Screen screen(c);
        // A click lands on the key frame before the picture, and play goes on to it.
        const QTime key = QTime::fromMSecsSinceStartOfDay(pressed.msecsSinceStartOfDay() / 10000 * 10000);
        c.set_zrstream_reader_read_timestamp(qint64(key.msecsSinceStartOfDay()));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), picture(key));
        wall_ns += qint64(key.msecsTo(pressed)) * 1000000;
        QTRY_VERIFY(screen.pictures.last() >= picture(pressed));
        QCOMPARE(screen.pictures.last(), picture(pressed));
        if (!playing) {
            c.pause_button();
            QCOMPARE(c.play_state(), 2);
        }

        screen.clear();
        const int now = c.get_current_read_time_is_ms();
        QCOMPARE(now, pressed.msecsSinceStartOfDay());
        c.seek_back_to(qint64(qMax(0, now + seconds * 1000))); // as the buttons ask
        QCOMPARE(c.play_state(), 1);
        QTRY_VERIFY(!screen.pictures.isEmpty());
        if (pressed != QTime(10, 0))
            QVERIFY2(screen.pictures.first() < picture(pressed),
                     qPrintable("landed on " + screen.pictures.first() + ", pressed on " + picture(pressed)));
        QCOMPARE(screen.pictures.first(), picture(landing));
        QCOMPARE(screen.clock.value(0), landing.msecsSinceStartOfDay());
    }

    // While a picture stamped an hour on (10:00:30.000 written 11:00:30.000) is on screen,
    // the clock, the timeline's cursor and the seek buttons go by its place in play: -5 s
    // lands five seconds before it, +30 s thirty seconds after it, not in an hour nobody
    // recorded (the day's last picture, the end screen).
    void seek_buttons_count_from_a_stray_times_place_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("landing");
        QTest::newRow("-5 s") << -5 << "10:00:25.000";
        QTest::newRow("+30 s") << 30 << "10:01:00.000";
    }
    void seek_buttons_count_from_a_stray_times_place()
    {
        QFETCH(int, seconds);
        QFETCH(QString, landing);
        const QString folder = copy_tree(every_key, tmp.path() + "/stray-" + QTest::currentDataTag() + "/" +
                                                        QFileInfo(every_key).fileName());
        QVERIFY(!folder.isEmpty());
        QFile table(folder + "/2024-03-15/100000/1_20240315_100000.zrseek");
        QVERIFY(table.open(QIODevice::ReadWrite));
        QByteArray lines = table.readAll();
        const QByteArray written = "\n20240315100030000:";
        const int at = int(lines.indexOf(written));
        QVERIFY(at > 0);
        lines.replace(at + 9, 2, "11"); // its hour
        QVERIFY(table.seek(0) && table.write(lines) == lines.size());
        table.close();

        ZRPlayerInferfaceController c;
        open_fresh(c, folder);
        Screen screen(c);
        screen.pause_at_first_report(c);
        c.set_zrstream_reader_read_timestamp(qint64(ms_of("100030")));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), QStringLiteral("2024-03-15 11:00:30.000"));
        QCOMPARE(screen.clock.value(0), ms_of("100030"));
        QCOMPARE(c.get_current_read_time_is_ms(), ms_of("100030"));

        screen.clear();
        const int to = c.get_current_read_time_is_ms() + seconds * 1000; // as the buttons ask
        if (seconds < 0)
            c.seek_back_to(qint64(to));
        else
            c.set_zrstream_reader_read_timestamp(qint64(to));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.pictures.first(), "2024-03-15 " + landing);
        QCOMPARE(screen.clock.value(0), to);
    }

    // The engine reports every picture's time; the views hear of each second once, of a
    // seek's landing even within the second, and once more after a reload, whose hidden
    // cursor waits for a report.
    void views_hear_of_each_second_once_and_of_every_seek()
    {
        ZRPlayerInferfaceController c;
        open_fresh(c, every_key);
        Screen screen(c);
        for (int ms = 0; ms < 1000; ms += 40)
            c.setTime(QTime(10, 0, 5, ms));
        c.setTime(QTime(10, 0, 6, 0));
        QCOMPARE(screen.clock, QList<int>({ms_of("100005"), ms_of("100006")}));

        screen.pause_at_first_report(c);
        screen.clear();
        c.set_zrstream_reader_read_timestamp(qint64(ms_of("100006") + 520));
        QTRY_VERIFY(!screen.pictures.isEmpty());
        QCOMPARE(screen.clock.value(0), ms_of("100006") + 520);

        screen.clear();
        fresh_selection(c, c.camera_table().value(1)); // reloaded without a read time
        c.setTime(QTime());
        c.setTime(QTime());
        QCOMPARE(screen.clock, QList<int>({0, 0}));
        QCOMPARE(c.read_time(), QString());
    }
};

QTEST_MAIN(TstPlayerController)
#include "tst_playercontroller.moc"
