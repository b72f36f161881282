// What the export controller starts from a chosen range, and the names export files get.

#include "download_presentation.h"
#include "export_error.h"
#include "exportcontroller.h"
#include "exportfilename.h"
#include "exportfixtures.h"
#include "ff_export.h"
#include "presentation_interface.h"
#include "rawexport.h"
#include "recordingname.h"
#include "samplegenerator.h"
#include "scriptedprompt.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace exportfixtures;

class TestExportController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Generates a one-camera, one-minute, silent sample at 5 frames per second, a fresh one on
    // each call. It returns its recordings for stream 1 from 10:00:00 to 10:01:00, with camera 1
    // named "Accueil".
    ExportRange sample_range()
    {
        const QString root = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("samples")),
            {"--cameras", "1", "--minutes", "1", "--size", "160x90", "--fps", "5", "--no-audio"});
        ExportRange range;
        QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            range.files << QFileInfo(it.next());
        range.begin = QStringLiteral("100000");
        range.end = QStringLiteral("100100");
        range.stream = QStringLiteral("1");
        range.cameras.insert(1, QStringLiteral("Accueil"));
        return range;
    }

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    // Base names join the camera with spaces and control characters removed, the date, the begin
    // as hhmmss, the codec word, and "_S" plus the stream when a stream is given. A begin that
    // does not parse leaves its field empty, which gives a double underscore.
    void default_base_name_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("name");
        QTest::newRow("two streams") << "CAMERA 3"
                                     << "10:15:00"
                                     << "2"
                                     << "CAMERA3_2024-05-17_101500_H265_S2";
        QTest::newRow("one stream") << "Caisse n°2"
                                    << "10:15:00"
                                    << ""
                                    << "Caissen°2_2024-05-17_101500_H265";
        QTest::newRow("begin that does not read") << "CAMERA 3"
                                                  << "25:00:00"
                                                  << ""
                                                  << "CAMERA3_2024-05-17__H265";
        // In a camera name, slashes, backslashes and the drive colon each become "-", and runs of
        // dots shrink to one. For example, "../../" turns into ".-.-".
        QTest::newRow("climbing out") << "../../etc/cron.d/x"
                                      << "10:15:00"
                                      << ""
                                      << ".-.-etc-cron.d-x_2024-05-17_101500_H265";
        QTest::newRow("back slashes and a drive") << "C:\\Windows\\x"
                                                  << "10:15:00"
                                                  << ""
                                                  << "C--Windows-x_2024-05-17_101500_H265";
        QTest::newRow("control characters") << QStringLiteral("Cam\n1\t\u0007") << "10:15:00"
                                            << ""
                                            << "Cam1_2024-05-17_101500_H265";
        QTest::newRow("dots only") << "...."
                                   << "10:15:00"
                                   << ""
                                   << "._2024-05-17_101500_H265";
    }

    // A camera name from the recording folder never changes where the file is written.
    void default_base_name()
    {
        QFETCH(QString, camera);
        QFETCH(QString, begin);
        QFETCH(QString, stream);
        QFETCH(QString, name);
        const QString made =
            export_default_base_name(camera, QStringLiteral("2024-05-17"), begin, "H265", stream);
        QCOMPARE(made, name);
        // Beyond matching the expected text, no separator or ".." survives, and the joined path
        // still has "/out" as its folder.
        QVERIFY(!made.contains(u'/') && !made.contains(u'\\') && !made.contains(QLatin1String("..")));
        const QString path = QStringLiteral("/out/") + made + QStringLiteral(".mp4");
        QCOMPARE(QFileInfo(path).dir().path(), QStringLiteral("/out"));
    }

    // The re-encoding export comes back configured and not started, for its row to run;
    // the raw copy runs at once and reports through the controller, then goes.
    void hands_a_range_to_both_kinds()
    {
        const ExportRange range = sample_range();
        QCOMPARE(range.files.size(), 1);
        QTemporaryDir out;
        ExportController controller;

        // The unique_ptr owns the export because no row takes it here. It comes back not running,
        // and start() runs it to its end signal.
        std::unique_ptr<ff_export> job(
            controller.make_reencoding_export(range, out.filePath("a.mp4"), "libx264", true, "normal", true));
        QVERIFY(!job->isRunning());
        zrtest::SignalRecorder ended(job.get(), &ff_export::endingsignal);
        job->start();
        QVERIFY(zrtest::wait_for_thread_end(*job, 60000));
        QCOMPARE(ended.count(), 1);
        // The full minute at 5 frames per second is 300 pictures.
        QCOMPARE(probe_video(out.filePath("a.mp4")).frames, 60 * 5);

        QSignalSpy progress(&controller, &ExportController::valueChanged);
        QSignalSpy endings(&controller, &ExportController::endingsignal);
        QSignalSpy errors(&controller, &ExportController::error);
        // The raw copy starts immediately and reports only through the controller's signals. Its
        // last progress value is 100.
        QPointer<RawExport> raw = controller.start_raw_export(range, out.filePath("copy/a.zrcore"));
        QTRY_COMPARE_WITH_TIMEOUT(endings.size(), 1, 60000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(progress.last().first().toInt(), 100);
        QVERIFY(!all_files(out.filePath("copy")).filter(QStringLiteral(".zrvideo")).isEmpty());
        // The raw export deletes itself after finishing, which is what lets the QPointer turn
        // null.
        QTRY_VERIFY(raw.isNull());

        // An empty range copies nothing, reports code -10 through error, and adds no ending
        // signal.
        QPointer<RawExport> empty = controller.start_raw_export(ExportRange(), out.filePath("none/a.zrcore"));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 60000);
        QCOMPARE(errors.first().first().toInt(), -10);
        QCOMPARE(endings.size(), 1);
        QTRY_VERIFY(empty.isNull());
    }

private:
    // A day of two cameras, two minutes each from 10:00:00, without camera lists.
    QList<QFileInfo> m_day;
    QString m_day_dir;

    // Generates the two-camera day only on the first call, so later tests reuse it.
    void make_day()
    {
        if (!m_day.isEmpty())
            return;
        const QString root = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("day")),
            {"--cameras", "2", "--minutes", "2", "--size", "160x90", "--fps", "5", "--no-audio"});
        QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            m_day << QFileInfo(it.next());
        // Sorting by file name makes the first file, and so the folder found below, the same on
        // every run.
        std::sort(m_day.begin(), m_day.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        QDir day = m_day.first().dir();
        // Climbs from the first recording's folder to the nearest ancestor whose name holds a
        // hyphen, the day folder. The empty body is intended, and cdUp failing at the root also
        // ends the loop.
        while (!day.dirName().contains(QLatin1Char('-')) && day.cdUp()) {
        }
        m_day_dir = day.absolutePath();
    }

    // A copy of its own of a day of one camera, three minutes from 10:00, in which the
    // files of the 10:01 minute named by their suffix are made empty or removed (or, named
    // with their time, made empty beside the others); empty when it could not be made.
    QString changed_minute(const QStringList& emptied, const QStringList& removed)
    {
        const QString root =
            zrtest::generate_sample(m_dir.filePath(QStringLiteral("minutes")),
                                    {"--cameras", "1", "--minutes", "3", "--size", "160x90", "--fps", "5"});
        // Under the folder's own name: a raw copy keeps what follows it.
        const QString parent =
            m_dir.filePath(QStringLiteral("changed-") + QString::fromLatin1(QTest::currentTestFunction()) +
                           QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()));
        const QString copy = parent + QLatin1Char('/') + QFileInfo(root).fileName();
        // Returns an empty string if generation, creating the parent, or "cp -a" fails. Callers
        // check for the empty string before going on.
        if (root.isEmpty() || !QDir().mkpath(parent) || zrtest::run("cp", {"-a", root, copy}).exit_code != 0)
            return QString();
        // Prefix of camera 1's files in the 10:00 hour folder. Appending "100100" and a suffix
        // names a file of the 10:01 minute.
        const QString minute = copy + QStringLiteral("/2024-03-15/100000/1_20240315_");
        for (const QString& suffix : emptied) {
            // A suffix starting with "." gets the 10:01 time prepended. Any other suffix is used
            // as the whole tail, so "100030.zrvideo" creates a new empty file beside the real
            // ones. Opening with Truncate empties an existing file or creates a missing one.
            QFile file(minute + (suffix.startsWith(u'.') ? QStringLiteral("100100") + suffix : suffix));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return QString();
        }
        for (const QString& suffix : removed)
            if (!QFile::remove(minute + QStringLiteral("100100") + suffix))
                return QString();
        return copy;
    }

    // The recordings of a folder as the day's list names them: those that can be played.
    static QList<QFileInfo> listed_recordings(const QString& root)
    {
        QList<QFileInfo> day;
        QDirIterator it(root, {QStringLiteral("*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            // Only files that RecordingName accepts as playable are kept, so emptied recordings
            // drop out of the list passed to prepare.
            if (RecordingName::is_playable(file))
                day << file;
        }
        return day;
    }

    // Prepares the controller on the cached day for stream 1, by default at 10:00:10 on camera 1.
    void prepared(ExportController& controller,
                  const QString& frame = QStringLiteral("2024-03-15 10:00:10.000"), int camera = 1)
    {
        make_day();
        controller.prepare(m_day, camera, QStringLiteral("1"), m_day_dir, frame);
    }

private slots:
    // Prepared on camera 2, the controller selects index 1 and proposes a one-minute range,
    // 10:00:10 to 10:01:10. The default name is built from the selected camera entry with spaces
    // removed, and fileBaseNameChanged is emitted once.
    void prepare_fills_the_popup()
    {
        ExportController controller;
        QSignalSpy names(&controller, &ExportController::fileBaseNameChanged);
        prepared(controller, QStringLiteral("2024-03-15 10:00:10.000"), 2);
        // The generated day names its cameras in its camera lists.
        QCOMPARE(controller.cameraModel().size(), 2);
        QCOMPARE(controller.cameraIndex(), 1);
        const QString camera = QString(controller.cameraModel().at(1)).remove(QLatin1Char(' '));
        QCOMPARE(controller.date(), QStringLiteral("2024-03-15"));
        QCOMPARE(controller.beginTime(), QStringLiteral("10:00:10"));
        QCOMPARE(controller.endTime(), QStringLiteral("10:01:10"));
        QCOMPARE(controller.streamModel().size(), 1);
        QVERIFY2(controller.streamModel().first().startsWith(QStringLiteral("Flux 1")),
                 qPrintable(controller.streamModel().first()));
        QCOMPARE(controller.fileBaseName(), camera + QStringLiteral("_2024-03-15_100010_H264"));
        QCOMPARE(names.size(), 1);
        // By default audio can be chosen but is off, and the overlay is on at the "normal" size.
        QVERIFY(controller.audioAvailable() && controller.overlayEnabled() && !controller.audioEnabled());
        QCOMPARE(controller.overlaySizeWord(), QStringLiteral("normal"));

        // A typed name gives way to the default one when the format changes.
        controller.setFileBaseName(QStringLiteral("typed"));
        // Format index 4 is the raw copy. It switches the name's codec word to RAW, the extension
        // to .zrcore, and turns off audio choice, and it overrides the typed name.
        controller.setFormatIndex(4);
        QCOMPARE(controller.fileBaseName(), camera + QStringLiteral("_2024-03-15_100010_RAW"));
        QCOMPARE(controller.extension(), QStringLiteral(".zrcore"));
        QVERIFY(!controller.audioAvailable());
        // Index 9 goes back to an mp4 name ending in "_H264".
        controller.setFormatIndex(9);
        QCOMPARE(controller.extension(), QStringLiteral(".mp4"));
        QVERIFY(controller.fileBaseName().endsWith(QStringLiteral("_H264")));
        controller.setOverlaySizeIndex(7);
        QCOMPARE(controller.overlaySizeWord(), QStringLiteral("extralarge"));
    }

    // Durations under a minute read in seconds. From 60 seconds on they read as minutes and
    // two-digit seconds, and minutes are never carried into hours: 3725 seconds is "62 min 05 s".
    void range_text_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("text");
        QTest::newRow("45 s") << "10:00:00"
                              << "10:00:45"
                              << "Durée : 45 s";
        QTest::newRow("60 s") << "10:00:00"
                              << "10:01:00"
                              << "Durée : 1 min 00 s";
        QTest::newRow("3725 s") << "10:00:00"
                                << "11:02:05"
                                << "Durée : 62 min 05 s";
        QTest::newRow("end before begin") << "10:00:10"
                                          << "10:00:00"
                                          << "Plage horaire invalide";
        QTest::newRow("no such hour") << "25:00:00"
                                      << "10:00:00"
                                      << "Plage horaire invalide";
    }

    void range_text()
    {
        QFETCH(QString, begin);
        QFETCH(QString, end);
        ExportController controller;
        controller.setBeginTime(begin);
        controller.setEndTime(end);
        // The begin text reads back as set even when it does not parse.
        QCOMPARE(controller.beginTime(), begin);
        QTEST(controller.durationText(), "text");
        // rangeValid is false exactly when the text is the invalid-range message.
        QCOMPARE(controller.rangeValid(), !controller.durationText().startsWith(QStringLiteral("Plage")));
    }

    // A frame at 23:59:30 proposes an end of 00:00:30, which is earlier than the begin. doExport
    // then refuses with code -13 and shows one prompt that carries the title prefix.
    void midnight_wraps_into_an_invalid_range()
    {
        ScriptedPrompt prompt;
        ExportController controller;
        prepared(controller, QStringLiteral("2024-03-15 23:59:30.000"));
        QCOMPARE(controller.endTime(), QStringLiteral("00:00:30"));
        QVERIFY(!controller.rangeValid());
        QSignalSpy errors(&controller, &ExportController::error);
        QVERIFY(!controller.doExport());
        QCOMPARE(errors.first().first().toInt(), -13);
        QCOMPARE(prompt.shown,
                 QStringList{QStringLiteral("Erreur de paramétrage: ") + export_error::error_text(-13)});
    }

    // A begin that cannot be read, falls before the first recording or falls after the last
    // picture gives -1. An end that cannot be read gives -2.
    void refused_ranges_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("code");
        QTest::newRow("begin does not read") << "25:00:00"
                                             << "10:00:20" << -1;
        QTest::newRow("end does not read") << "10:00:00"
                                           << "xx" << -2;
        QTest::newRow("begin before the first recording") << "09:59:00"
                                                          << "10:00:20" << -1;
        QTest::newRow("begin after the last picture") << "10:05:00"
                                                      << "10:06:00" << -1;
    }

    void refused_ranges()
    {
        QFETCH(QString, begin);
        QFETCH(QString, end);
        ScriptedPrompt prompt;
        ExportController controller;
        prepared(controller);
        controller.setBeginTime(begin);
        controller.setEndTime(end);
        QSignalSpy errors(&controller, &ExportController::error);
        QSignalSpy closed(&controller, &ExportController::requestClose);
        QVERIFY(!controller.doExport());
        QCOMPARE(errors.size(), 1);
        QTEST(errors.first().first().toInt(), "code");
        QCOMPARE(prompt.shown.size(), 1);
        // A refused export shows one prompt and never asks to close the popup.
        QCOMPARE(closed.size(), 0);
    }

    // A name typed by the user stays a name: the file lands in the chosen folder.
    void typed_name_stays_in_the_folder()
    {
        ExportController controller;
        prepared(controller);
        const QString dir = controller.directory();
        // The typed name is trimmed and cleaned like a camera name, so the output stays directly
        // in the chosen folder.
        controller.setFileBaseName(QStringLiteral("  ../../etc/cron.d/x  "));
        const QString path = controller.outputFilePath();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir).absoluteFilePath());
        // A blank name falls back to the default one. The earlier path, captured before this
        // change, still shows the cleaned typed name.
        controller.setFileBaseName(QStringLiteral("   "));
        QCOMPARE(path.section(QLatin1Char('/'), -1), QStringLiteral(".-.-etc-cron.d-x.mp4"));
        QCOMPARE(controller.outputFilePath(),
                 dir + QLatin1Char('/') + controller.defaultFileBaseName() + ".mp4");
    }

    void directory_choice()
    {
        ScriptedPrompt prompt;
        ExportController controller;
        prepared(controller);
        const QString before = controller.directory();
        QSignalSpy changed(&controller, &ExportController::directoryChanged);
        // The scripted prompt has no folder answer yet, so the choice is cancelled and nothing
        // changes or is signalled.
        controller.chooseDirectory();
        QCOMPARE(controller.directory(), before);
        QCOMPARE(changed.size(), 0);
        prompt.folder_answer = m_dir.filePath(QStringLiteral("chosen"));
        controller.chooseDirectory();
        QCOMPARE(controller.directory(), prompt.folder_answer);
        QCOMPARE(changed.size(), 1);
        // A chosen folder is stored under export/lastDir in the ZRCore/ZRPlayer settings.
        QCOMPARE(QSettings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"))
                     .value("export/lastDir")
                     .toString(),
                 prompt.folder_answer);
    }

    // The whole road of a re-encoding export: a transfer window of its own, the file in
    // the success list; an existing file is kept unless the user agrees.
    void export_runs_in_a_transfer_window()
    {
        ScriptedPrompt prompt;
        prompt.folder_answer = m_dir.filePath(QStringLiteral("road"));
        ExportController controller;
        prepared(controller);
        controller.chooseDirectory();
        controller.setBeginTime(QStringLiteral("10:00:50"));
        controller.setEndTime(QStringLiteral("10:01:05"));
        const QString path = controller.outputFilePath();
        // An empty file already at the output path makes doExport ask first. With the default
        // answer it refuses and leaves the file at size 0.
        QDir().mkpath(prompt.folder_answer);
        QFile(path).open(QIODevice::WriteOnly);
        QVERIFY(!controller.doExport());
        QCOMPARE(prompt.questions.size(), 1);
        QCOMPARE(QFileInfo(path).size(), 0);

        prompt.question_answer = true;
        QSignalSpy closed(&controller, &ExportController::requestClose);
        // Once the user agrees, doExport asks to close the popup once and opens a new top-level
        // transfer window. That window is found by scanning the top-level widgets.
        QVERIFY(controller.doExport());
        QCOMPARE(closed.size(), 1);
        Download_presentation* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Download_presentation*>(w))
                window = d;
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Téléchargement"));
        QCOMPARE(window->size(), QSize(1080, 768));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QPointer<Download_presentation> alive = window;
        QTRY_COMPARE_WITH_TIMEOUT(window->succeeded().size(), 1, 60000);
        // Two recordings: the range goes over the change of minute.
        const int frames = probe_video(path).frames;
        // 10:00:50 to 10:01:05 is 15 seconds, or 75 pictures at 5 frames per second, with up to
        // two more accepted at the boundaries.
        QVERIFY2(frames >= 75 && frames <= 77, qPrintable(QString::number(frames)));
        window->close();
        QTRY_VERIFY(alive.isNull());
    }

    void minute_without_pictures_data()
    {
        QTest::addColumn<QStringList>("emptied"); // suffixes of the 10:01 minute's files made empty
        QTest::addColumn<QStringList>("removed"); // and removed
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("middle_sound"); // sound from 30 s to 30 s before the end
        QTest::addColumn<int>("code");          // 0: the row succeeds
        const QStringList none;
        const QStringList pair{".zrvideo", ".zrseek"};
        const QStringList sound{".zraudio", ".zraudioseek"};
        // A minute that lost its pictures or its table keeps its sound in the file, and the
        // row says that the range was not exported whole.
        QTest::newRow("empty data file") << QStringList{".zrvideo"} << none << "10:00:30"
                                         << "10:02:30" << 2 * 30 * 5 << true << -14;
        QTest::newRow("empty seek table") << QStringList{".zrseek"} << none << "10:00:30"
                                          << "10:02:30" << 2 * 30 * 5 << true << -14;
        QTest::newRow("empty pair with its sound") << pair << none << "10:00:30"
                                                   << "10:02:30" << 2 * 30 * 5 << true << -14;
        // A recording that holds nothing is a gap, as where none was made.
        QTest::newRow("empty pair without sound") << pair << sound << "10:00:30"
                                                  << "10:02:30" << 2 * 30 * 5 << false << 0;
        QTest::newRow("empty pair, empty sound files") << pair + sound << none << "10:00:30"
                                                       << "10:02:30" << 2 * 30 * 5 << false << 0;
        // Named as if it started inside a whole minute.
        QTest::newRow("empty pair beside whole minutes")
            << QStringList{"100030.zrvideo", "100030.zrseek"} << none << "10:00:10"
            << "10:01:50" << 100 * 5 << true << 0;
    }

    // A minute of the range whose pictures cannot be read, which the day's list leaves
    // out, still gives its sound to the file, and the row says that the range was not
    // exported whole; one that holds nothing is a gap of the range.
    void minute_without_pictures()
    {
        QFETCH(QStringList, emptied);
        QFETCH(QStringList, removed);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(int, pictures);
        QFETCH(bool, middle_sound);
        QFETCH(int, code);
        const QString root = changed_minute(emptied, removed);
        QVERIFY(!root.isEmpty());
        const QList<QFileInfo> day = listed_recordings(root);
        ScriptedPrompt prompt;
        prompt.folder_answer = m_dir.filePath(QStringLiteral("unusable-") + QTest::currentDataTag());
        QDir().mkpath(prompt.folder_answer);
        ExportController controller;
        controller.prepare(day, 1, QStringLiteral("1"), root + QStringLiteral("/2024-03-15"),
                           QStringLiteral("2024-03-15 ") + begin + QStringLiteral(".000"));
        controller.chooseDirectory();
        controller.setEndTime(end);
        controller.setAudioEnabled(true);
        const QString path = controller.outputFilePath();
        // Windows left open by earlier rows are recorded first, so the window found after doExport
        // is the new one.
        QList<QPointer<Download_presentation>> before;
        for (QWidget* w : QApplication::topLevelWidgets())
            before << qobject_cast<Download_presentation*>(w);
        QVERIFY(controller.doExport());
        QPointer<Download_presentation> window;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Download_presentation*>(w); d && !before.contains(d))
                window = d;
        QVERIFY(window);
        // The check waits until the row lands in either list, allowing two minutes.
        QTRY_COMPARE_WITH_TIMEOUT(window->failed().size() + window->succeeded().size(), 1, 120000);
        if (code == 0) {
            QCOMPARE(window->succeeded().size(), 1);
        } else {
            QCOMPARE(window->failed().size(), 1);
            QVERIFY(
                window->failed().first()->downloadInfoLabel->text().contains(export_error::error_text(code)));
        }

        const QList<Packet> all = packets(path);
        const QList<double> video = times_of(all, QStringLiteral("video"));
        // One picture beyond the expected count is accepted.
        QVERIFY2(video.size() >= pictures && video.size() <= pictures + 1,
                 qPrintable(QString::number(video.size())));
        // span is the range length in seconds, 120 for 10:00:30 to 10:02:30.
        const double span = QTime::fromString(begin).secsTo(QTime::fromString(end));
        // The minute before ends with a frame stamped at the next minute's start.
        int middle = 0;
        int outside = 0;
        for (double t : times_of(all, QStringLiteral("audio"))) {
            // "middle" counts audio inside the damaged minute with half-second margins. "outside"
            // counts audio in the first and last 30 seconds.
            middle += t > 30.5 && t < span - 30.5;
            outside += t < 30.0 || t >= span - 30.0;
        }
        // With span 120, a row with middle sound needs more than (120 − 60 − 5) × 15 = 825 packets
        // there, and a row without needs none. The outside count must pass 825 in every case.
        QVERIFY2(middle_sound ? middle > int(span - 60.0 - 5.0) * 15 : middle == 0,
                 qPrintable(QString::number(middle)));
        QVERIFY2(outside > 55 * 15, qPrintable(QString::number(outside)));
        // The output must decode without any error message.
        QCOMPARE(decode_errors(path), QString());
        window->close();
        QTRY_VERIFY(window.isNull());
    }

    void raw_copy_through_do_export_data()
    {
        QTest::addColumn<QStringList>("emptied"); // suffixes of the 10:01 minute's files
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("code"); // 0: copied
        const QStringList none;
        const QStringList pair{".zrvideo", ".zrseek"};
        const QStringList sound{".zraudio", ".zraudioseek"};
        // A range over the change of minute copies both the 10:00 and the 10:01 recordings.
        QTest::newRow("over the change of minute") << none << none << "10:00:50"
                                                   << "10:01:10" << 0;
        // The begin finds the recording before the gap, which holds nothing of the range.
        QTest::newRow("in a gap") << none << pair + sound << "10:01:10"
                                  << "10:01:50" << -10;
        QTest::newRow("in a minute that holds nothing") << pair << sound << "10:01:10"
                                                        << "10:01:50" << -10;
    }

    // The popup's raw copy takes the range: one inside a gap of the camera copies nothing
    // and fails as the re-encoding export does.
    void raw_copy_through_do_export()
    {
        QFETCH(QStringList, emptied);
        QFETCH(QStringList, removed);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(int, code);
        const QString root = changed_minute(emptied, removed);
        QVERIFY(!root.isEmpty());
        const QList<QFileInfo> day = listed_recordings(root);
        ScriptedPrompt prompt;
        prompt.folder_answer = m_dir.filePath(QStringLiteral("raw-") + QTest::currentDataTag());
        ExportController controller;
        controller.prepare(day, 1, QStringLiteral("1"), root + QStringLiteral("/2024-03-15"),
                           QStringLiteral("2024-03-15 ") + begin + QStringLiteral(".000"));
        controller.chooseDirectory();
        controller.setEndTime(end);
        // Index 4 selects the raw copy, so doExport starts a RawExport rather than opening a
        // transfer window.
        controller.setFormatIndex(4);
        QSignalSpy endings(&controller, &ExportController::endingsignal);
        QSignalSpy errors(&controller, &ExportController::error);
        QVERIFY(controller.doExport());
        // The raw copy ends with exactly one signal, either an ending or an error.
        QTRY_COMPARE_WITH_TIMEOUT(endings.size() + errors.size(), 1, 60000);
        const QStringList copied = all_files(prompt.folder_answer).filter(QStringLiteral(".zrvideo"));
        if (code == 0) {
            QCOMPARE(endings.size(), 1);
            QCOMPARE(copied.size(), 2);
            return;
        }
        // On failure, no ending is signalled, one prompt shows the code's sentence, and no
        // recording is copied.
        QCOMPARE(endings.size(), 0);
        QCOMPARE(errors.first().first().toInt(), code);
        QCOMPARE(prompt.shown,
                 QStringList{QStringLiteral("Erreur de paramétrage: ") + export_error::error_text(code)});
        QCOMPARE(copied, QStringList());
    }
};

QTEST_MAIN(TestExportController)
#include "tst_exportcontroller.moc"
