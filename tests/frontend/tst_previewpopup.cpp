// The hover popup of alarm markers and the start-up folder answers of AppInfo.

#include "appinfo.h"
#include "previewpopup.h"
#include "testsupport.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTest>

// Checks PreviewPopup, the hover popup, and two AppInfo queries. The popup tests cover where it is
// placed, its size, its caption, the restart of its fade and a missing image. The AppInfo tests
// cover the search for an export folder above a start path, and parent_of_app_dir. initTestCase
// writes one yellow 120x90 JPEG into tmp, and each popup test shows that image. The data-driven
// export-folder rows create their directories under the same tmp.
class TstPreviewPopup : public QObject
{
    Q_OBJECT

private:
    // Holds the image and every folder the tests make, so all of them go away with the directory
    // when the test object is destroyed.
    QTemporaryDir tmp;
    QString vignette;

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(tmp.isValid());
        vignette = tmp.path() + "/3_17_20240101_120000-thumb.jpg";
        // The image is 120x90, which is below the 280x210 bound checked on the popup.
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        QVERIFY(image.save(vignette));
    }

    void placed_above_the_point()
    {
        PreviewPopup popup;
        popup.showAtGlobal(500, 400, vignette, "20240101120000");
        QVERIFY(popup.isVisible());
        // The popup is centred on the point and sits 20 px above it. For example, a 200x150 popup
        // shown at (500, 400) lands at (400, 230).
        QCOMPARE(popup.pos(), QPoint(500 - popup.width() / 2, 400 - popup.height() - 20));
        QVERIFY(popup.width() <= 280 && popup.height() <= 210);
        QVERIFY(!popup.image_label()->pixmap().isNull());
        popup.hidePopup();
        QVERIFY(!popup.isVisible());
    }

    void captions()
    {
        PreviewPopup popup;
        popup.showAtGlobal(0, 0, vignette, "20240101120000");
        // A 14-digit stamp is reformatted as a date and time. Any other text, markup included, is
        // kept exactly as given.
        QCOMPARE(popup.caption(), QString("2024-01-01 12:00:00"));
        popup.showAtGlobal(0, 0, vignette, "<img src=x>");
        QCOMPARE(popup.caption(), QString("<img src=x>"));
        popup.showAtGlobal(0, 0, vignette);
        // With no caption argument, the previous caption is kept.
        QCOMPARE(popup.caption(), QString("<img src=x>"));
    }

    void fade_restarts_and_missing_image()
    {
        PreviewPopup popup;
        popup.showAtGlobal(0, 0, vignette, "x");
        // Lets the first fade run for 60 ms. The second show must restart it, so its current time
        // drops back below 60.
        QTest::qWait(60);
        popup.showAtGlobal(0, 0, vignette, "y");
        QCOMPARE(popup.fade()->state(), QAbstractAnimation::Running);
        QVERIFY(popup.fade()->currentTime() < 60);

        // Declares the load warning as expected output for the next call.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[PreviewPopup\\] Image non chargée:"));
        popup.showAtGlobal(0, 0, tmp.path() + "/none.jpg", "z");
        // A missing file leaves the label without a pixmap, but the popup is still shown.
        QVERIFY(popup.image_label()->pixmap().isNull());
        QVERIFY(popup.isVisible());
    }

    void export_folder_ancestor_data()
    {
        QTest::addColumn<QString>("start"); // below tmp
        QTest::addColumn<QString>("found"); // below tmp; "-" for none
        QTest::newRow("bin inside") << "zrcore_0a1b-2c3d-4e5f-6a7b/bin"
                                    << "zrcore_0a1b-2c3d-4e5f-6a7b";
        QTest::newRow("the folder itself") << "zrcore_0a1b-2c3d-4e5f-6a7b"
                                           << "zrcore_0a1b-2c3d-4e5f-6a7b";
        // Names are matched without regard to case.
        QTest::newRow("upper case") << "ZRCORE_0A1B-2C3D-4E5F-6A7B/x/y"
                                    << "ZRCORE_0A1B-2C3D-4E5F-6A7B";
        // A path with no matching folder above it gives an empty string.
        QTest::newRow("none") << "plain/bin"
                              << "-";
    }
    void export_folder_ancestor()
    {
        QFETCH(QString, start);
        QFETCH(QString, found);
        const QString path = tmp.path() + "/" + start;
        QVERIFY(QDir().mkpath(path));
        AppInfo info;
        // Expected paths are absolute, in the same form that find_zrcore_ancestor returns.
        const QString expected = found == "-" ? QString() : QDir(tmp.path() + "/" + found).absolutePath();
        // If tmp itself already lies under a matching folder, the search from "plain/bin" would
        // find that folder, so the "none" row cannot expect an empty result.
        if (found == "-" && !info.find_zrcore_ancestor(tmp.path()).isEmpty())
            QSKIP("the temporary directory lies inside an export folder");
        QCOMPARE(info.find_zrcore_ancestor(path), expected);
    }

    void parent_of_app_dir()
    {
        // Both the bin folder and the export folder itself lead to tmp, the folder that holds the
        // export folder.
        QCOMPARE(AppInfo::parent_of_app_dir(tmp.path() + "/zrcore_0a1b-2c3d-4e5f-6a7b/bin"), tmp.path());
        QCOMPARE(AppInfo::parent_of_app_dir(tmp.path() + "/zrcore_0a1b-2c3d-4e5f-6a7b"), tmp.path());
    }
};

QTEST_MAIN(TstPreviewPopup)
#include "tst_previewpopup.moc"
