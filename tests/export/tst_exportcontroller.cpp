// What the export controller starts from a chosen range, and the names export files get.

#include "exportcontroller.h"
#include "exportfilename.h"
#include "exportfixtures.h"
#include "ff_export.h"
#include "rawexport.h"
#include "samplegenerator.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace exportfixtures;

class TestExportController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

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

        std::unique_ptr<ff_export> job(
            controller.make_reencoding_export(range, out.filePath("a.mp4"), "libx264", true, "normal", true));
        QVERIFY(!job->isRunning());
        QSignalSpy ended(job.get(), &ff_export::endingsignal);
        job->start();
        QVERIFY(job->wait(60000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(probe_video(out.filePath("a.mp4")).frames, 60 * 5);

        QSignalSpy progress(&controller, &ExportController::valueChanged);
        QSignalSpy endings(&controller, &ExportController::endingsignal);
        QSignalSpy errors(&controller, &ExportController::error);
        QPointer<RawExport> raw = controller.start_raw_export(range, out.filePath("copy/a.zrcore"));
        QTRY_COMPARE_WITH_TIMEOUT(endings.size(), 1, 60000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(progress.last().first().toInt(), 100);
        QVERIFY(!all_files(out.filePath("copy")).filter(QStringLiteral(".zrvideo")).isEmpty());
        QTRY_VERIFY(raw.isNull());

        QPointer<RawExport> empty = controller.start_raw_export(ExportRange(), out.filePath("none/a.zrcore"));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 60000);
        QCOMPARE(errors.first().first().toInt(), -10);
        QCOMPARE(endings.size(), 1);
        QTRY_VERIFY(empty.isNull());
    }
};

QTEST_MAIN(TestExportController)
#include "tst_exportcontroller.moc"
