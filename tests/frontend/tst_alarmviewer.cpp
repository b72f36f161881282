// The picture viewer: names it proposes, saving through the save dialog (new and
// existing files), and its end when closed.

#include "alarmviewer.h"
#include "scriptedprompt.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

// Every test shares one viewer prompt and one temporary folder; `save_answer` is the path the save
// dialog returns, `asked` collects the paths the dialog proposed and `shown` collects the message
// boxes as "Title: text".
class TstAlarmViewer : public QObject
{
    Q_OBJECT

private:
    // The isolated home folder from `isolate_home`, against which the default save folder is
    // compared.
    QString home;
    // Shared by all tests and kept until the suite ends, so each test writes to a target name of
    // its own.
    QTemporaryDir tmp;
    // Owned by the suite and deleted in `cleanupTestCase`; its recordings are cleared before every
    // test by `init`.
    ScriptedPrompt* prompt = nullptr;

    // A solid picture of one colour, 64x48 unless told otherwise, so that sizes and colours read
    // back can be traced to the picture that was given.
    static QImage picture(Qt::GlobalColor color, int w = 64, int h = 48)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    // Reads by content rather than by extension and samples the middle pixel; an unreadable file
    // gives an invalid colour, whose channels read 0, so `near` then fails against red.
    static QColor centre_of(const QString& path)
    {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }
    // A tolerance of 15 per channel absorbs JPEG loss, for example red coming back as (250, 3, 2).
    static bool near(const QColor& a, const QColor& b)
    {
        return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16 &&
               qAbs(a.blue() - b.blue()) < 16;
    }

private slots:
    void initTestCase()
    {
        // Must run before anything reads HOME, so the default save folder is looked for inside the
        // temporary home.
        home = zrtest::isolate_home();
        prompt = new ScriptedPrompt;
        QVERIFY(tmp.isValid());
    }
    void cleanupTestCase() { delete prompt; }
    void init()
    {
        // Without this, messages from an earlier test would spoil the exact comparisons on `shown`
        // and `asked`.
        prompt->shown.clear();
        prompt->asked.clear();
    }

    void cleaned_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("time stamp") << "2024-01-01 12:00:00.000.jpg"
                                    << "2024-01-01 12_00_00.000.jpg";
        QTest::newRow("blanks and dots") << " . .. "
                                         << "fichier";
        QTest::newRow("separators") << "a/b\\c*d?e\"f<g>h|i"
                                    << "a_b_c_d_e_f_g_h_i";
        QTest::newRow("trailing dot") << "name. "
                                      << "name";
    }
    void cleaned_names()
    {
        QFETCH(QString, name);
        QTEST(AlarmViewer::clean_file_name(name), "cleaned");
    }

    // Blanks leave the camera name, the "-thumb" suffix is dropped and an eight-digit date such as
    // 20240101 becomes 2024-01-01; a date of any other length leaves that field empty, as in
    // "Cam_17__120000.jpg".
    void alarm_save_names_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("vignette") << "Entrée Nord"
                                  << "3_17_20240101_120000-thumb.jpg"
                                  << "EntréeNord_17_2024-01-01_120000.jpg";
        QTest::newRow("bad date") << "Cam"
                                  << "3_17_2024_120000.jpg"
                                  << "Cam_17__120000.jpg";
        QTest::newRow("three parts") << "Cam"
                                     << "3_20240101_120000.jpg"
                                     << "Cam_2024-01-01_120000.jpg";
    }
    void alarm_save_names()
    {
        QFETCH(QString, camera);
        QFETCH(QString, file);
        QTEST(AlarmViewer::alarm_save_name(camera, file), "proposed");
    }

    // The order matters: with neither folder the home itself is proposed, then "Téléchargements",
    // and "Downloads" wins once both exist; the folders stay in the home for the later tests.
    void save_folder_follows_what_exists()
    {
        QCOMPARE(AlarmViewer::default_save_folder(), home + "/");
        QVERIFY(QDir(home).mkpath("Téléchargements"));
        QCOMPARE(AlarmViewer::default_save_folder(), home + "/Téléchargements/");
        QVERIFY(QDir(home).mkpath("Downloads"));
        QCOMPARE(AlarmViewer::default_save_folder(), home + "/Downloads/");
    }

    void snapshot_saved_to_new_and_existing_file_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        // The user agreed to replace it in the dialog: it is replaced.
        QTest::newRow("existing file") << true;
    }
    void snapshot_saved_to_new_and_existing_file()
    {
        QFETCH(bool, existing);
        // The "existing" row first writes a blue picture at the target, so finding red there
        // afterwards proves it was replaced.
        const QString target = tmp.path() + (existing ? "/old.jpg" : "/new.jpg");
        if (existing)
            QVERIFY(picture(Qt::blue).save(target));
        prompt->save_answer = target;
        // A QPointer becomes null once the viewer deletes itself, which is how the closing after a
        // save is observed.
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(Qt::red), "2024-01-01 12:00:00.000.jpg");
        viewer->save();
        // The save dialog is asked exactly once, and its proposed path ends with the cleaned
        // picture name.
        QCOMPARE(prompt->asked.size(), 1);
        QVERIFY(prompt->asked.first().endsWith("2024-01-01 12_00_00.000.jpg"));
        QCOMPARE(prompt->shown, QStringList("Information: Fichier enregistré avec succés."));
        QVERIFY(near(centre_of(target), Qt::red));
        // Closed by the save and freed.
        QTRY_VERIFY(viewer.isNull());
    }

    void alarm_saved_over_existing_file()
    {
        const QString dir = tmp.path() + "/alarm";
        QVERIFY(QDir().mkpath(dir));
        // A full-size picture and its thumbnail share one stem and differ in size, so the test can
        // tell which of the two the viewer loaded.
        QVERIFY(picture(Qt::green, 320, 240).save(dir + "/3_17_20240101_120000.jpg"));
        QVERIFY(picture(Qt::green, 32, 24).save(dir + "/3_17_20240101_120000-thumb.jpg"));
        AlarmRecord alarm;
        // The record points at the thumbnail; the viewer must derive the full-size path by
        // dropping "-thumb".
        alarm.image_path = dir + "/3_17_20240101_120000-thumb.jpg";
        alarm.file = QFileInfo(alarm.image_path);
        alarm.file_name = alarm.file.fileName();
        alarm.camera_name = "Entrée Nord";
        QPointer<AlarmViewer> viewer = new AlarmViewer(alarm);
        // The full-size picture is shown, not the vignette.
        QCOMPARE(viewer->source_file_path(), dir + "/3_17_20240101_120000.jpg");
        QCOMPARE(viewer->image_label()->pixmap().size(), QSize(320, 240));
        QCOMPARE(viewer->save_name(), QString("EntréeNord_17_2024-01-01_120000.jpg"));

        const QString target = tmp.path() + "/kept.jpg";
        QVERIFY(picture(Qt::blue).save(target));
        prompt->save_answer = target;
        viewer->save();
        QCOMPARE(prompt->shown, QStringList("Information: Fichier enregistré avec succés."));
        // A byte-for-byte comparison shows that an alarm is saved as a copy of its source file,
        // not re-encoded, and that it overwrites the blue picture.
        QFile source(dir + "/3_17_20240101_120000.jpg"), copy(target);
        QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), source.readAll());
        QTRY_VERIFY(viewer.isNull());
    }

    void failures_and_cancel()
    {
        // A cancelled dialog leaves the viewer open and writes nothing.
        prompt->save_answer.clear();
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(Qt::red), "a.jpg");
        viewer->show();
        viewer->save();
        QVERIFY(prompt->shown.isEmpty());
        QVERIFY(viewer && viewer->isVisible());

        // An unwritable target: the error box, then the viewer closes.
        prompt->save_answer = tmp.path() + "/no/such/dir/a.jpg";
        viewer->save();
        QCOMPARE(prompt->shown, QStringList("Attention: Erreur lors de l'enregistrement du fichier"));
        QTRY_VERIFY(viewer.isNull());
    }

    // The recorder kept only the thumbnail: the viewer shows it and saves a copy of it,
    // under the same proposed name as a full-size picture.
    void alarm_without_full_size_file_opens_its_thumbnail()
    {
        const QString dir = tmp.path() + "/thumb-only";
        QVERIFY(QDir().mkpath(dir));
        const QString thumb = dir + "/2_5_20240101_083000-thumb.jpg";
        // A size of 48x27 matches no other picture in these tests, so the label's pixmap size
        // proves the thumbnail itself is shown.
        QVERIFY(picture(Qt::yellow, 48, 27).save(thumb));
        AlarmRecord alarm;
        alarm.image_path = thumb;
        alarm.file = QFileInfo(thumb);
        alarm.file_name = alarm.file.fileName();
        alarm.camera_name = "Quai";
        QPointer<AlarmViewer> viewer = new AlarmViewer(alarm);
        // Falling back to the thumbnail raises no message box.
        QVERIFY(prompt->shown.isEmpty());
        QCOMPARE(viewer->source_file_path(), thumb);
        QCOMPARE(viewer->image_label()->pixmap().size(), QSize(48, 27));
        QCOMPARE(viewer->save_name(), QString("Quai_5_2024-01-01_083000.jpg"));

        const QString target = tmp.path() + "/thumb-copy.jpg";
        prompt->save_answer = target;
        viewer->save();
        QCOMPARE(prompt->shown, QStringList("Information: Fichier enregistré avec succés."));
        QFile source(thumb), copy(target);
        QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), source.readAll());
        QTRY_VERIFY(viewer.isNull());
    }

    // The save action shows our own icon, shipped in the resources; Esc puts the
    // viewer away.
    void save_icon_and_escape()
    {
        QPointer<AlarmViewer> viewer = new AlarmViewer(picture(Qt::red), "a.jpg");
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        // The action is found by its text; should several match, the last one is kept.
        QAction* save = nullptr;
        for (QAction* action : viewer->findChildren<QAction*>()) {
            if (action->text() == QLatin1String("Enregistrer"))
                save = action;
        }
        QVERIFY(save);
        // At 36x36, pixel (18, 24) lies inside the drawn shape and (0, 0) in its transparent
        // margin.
        const QImage icon = save->icon().pixmap(QSize(36, 36)).toImage();
        QCOMPARE(icon.size(), QSize(36, 36));
        // Drawn, not blank: opaque in its middle, clear in a corner.
        QCOMPARE(qAlpha(icon.pixel(18, 24)), 255);
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);

        viewer->activateWindow();
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(viewer.isNull());
    }

    void unreadable_alarm_says_so()
    {
        // No file exists at this path, and `file` is left default-constructed.
        AlarmRecord alarm;
        alarm.image_path = tmp.path() + "/3_1_20240101_120000-thumb.jpg";
        alarm.file_name = QFileInfo(alarm.image_path).fileName();
        auto* viewer = new AlarmViewer(alarm);
        QCOMPARE(prompt->shown.size(), 1);
        // The message names the full-size path, not the thumbnail, so the viewer looks for that
        // path first.
        QVERIFY(prompt->shown.first().contains("Cannot load " + tmp.path() + "/3_1_20240101_120000.jpg."));
        QVERIFY(viewer->image_label()->pixmap().isNull());
        // The viewer stays open after a failed load, so the test deletes it.
        delete viewer;
    }
};

QTEST_MAIN(TstAlarmViewer)
#include "tst_alarmviewer.moc"
