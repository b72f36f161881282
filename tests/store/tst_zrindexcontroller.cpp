/*
 * Checks that the index controller starts one named worker thread per calendar-dated day directory
 * under an export folder, or one for a day directory given alone. It checks that worker errors are
 * passed on and that allFinished is emitted once per run. Requests made during a run are queued
 * without duplicates and run afterwards. Destroying the controller mid-run waits for its workers.
 */
#include "storefixtures.h"
#include "testsupport.h"
#include "zrindexcontroller.h"
#include "zrindexmanager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using storefixture::kExport;
using storefixture::writeFile;

void addRecording(const QString& day)
{
    // Builds the recording base path from the day's name with its dashes removed: ".../2024-03-01"
    // gives ".../2024-03-01/100000/1_20240301_100000".
    const QString base = day + "/100000/1_" + QFileInfo(day).fileName().remove('-') + "_100000";
    // A recording needs both a non-empty data file and a non-empty seek table to be listed, so
    // both get one byte.
    writeFile(base + ".zrvideo", "v");
    writeFile(base + ".zrseek", "s");
}

bool indexed(const QString& day)
{
    // Asks the manager where the index of this day lives instead of building the path here, so the
    // test follows any change to that layout.
    return QFile::exists(ZRIndexManager::index_file_path(QFileInfo(day)));
}

} // namespace

class TestZRIndexController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    // "misc" and the impossible date must both be skipped, so exactly two workers are expected,
    // each named after its day.
    void export_folder_runs_each_day()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kExport;
        addRecording(root + "/2024-03-01");
        addRecording(root + "/2024-03-02");
        QDir().mkpath(root + "/misc");
        QDir().mkpath(root + "/2024-02-30"); // not a calendar date

        zrtest::LogCapture log;
        ZRIndexController controller;
        // The spy is attached before start so that an allFinished emitted early is still recorded.
        QSignalSpy all(&controller, &ZRIndexController::allFinished);
        controller.start(root);
        QVERIFY(controller.isBusy());
        QStringList names;
        for (QThread* t : controller.workerThreads())
            names << t->objectName();
        names.sort();
        QCOMPARE(names, (QStringList{"ZRIndexWorker_2024-03-01", "ZRIndexWorker_2024-03-02"}));
        QVERIFY(all.wait(20000));
        QCOMPARE(all.size(), 1);
        QVERIFY(!controller.isBusy());
        // Each finished manager is counted against the run total, so each of the two progress
        // lines must appear exactly once.
        QCOMPARE(log.count("[INFO] ZRIndex Controller :: manager finished :: 1 / 2"), 1);
        QCOMPARE(log.count("[INFO] ZRIndex Controller :: manager finished :: 2 / 2"), 1);
        QVERIFY(indexed(root + "/2024-03-01"));
        QVERIFY(indexed(root + "/2024-03-02"));
        QTRY_VERIFY(controller.workerThreads().isEmpty()); // threads delete themselves
    }

    void day_directory_alone_and_errors_passed_on()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kExport;
        addRecording(root + "/2024-03-01");
        // The hour directory exists but holds no recording, so the worker for this day reports an
        // error.
        QDir().mkpath(root + "/2024-03-02/100000"); // no recording

        ZRIndexController controller;
        QSignalSpy all(&controller, &ZRIndexController::allFinished);
        QSignalSpy errors(&controller, &ZRIndexController::errorOccurred);
        controller.start(root + "/2024-03-02");
        // A day directory given directly is indexed on its own, not treated as an export folder.
        QCOMPARE(controller.workerThreads().size(), 1);
        QVERIFY(all.wait(20000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 "Aucun enregistrement trouvé dans le dossier " + root + "/2024-03-02/");
        // The sibling day holds a recording but was not requested, so it must stay unindexed.
        QVERIFY(!indexed(root + "/2024-03-01"));
    }

    void nothing_to_do()
    {
        QTemporaryDir tmp;
        ZRIndexController controller;
        QSignalSpy all(&controller, &ZRIndexController::allFinished);
        zrtest::LogCapture log;

        // A path that does not exist is only logged; no run starts and allFinished is never
        // emitted.
        controller.start(tmp.path() + "/missing");
        QCOMPARE(all.size(), 0);
        QVERIFY(!controller.isBusy());
        QVERIFY(log.contains("[ERROR] ZRIndex Controller :: Le chemin n'existe pas : " + tmp.path() +
                             "/missing"));

        QDir().mkpath(tmp.path() + "/misc");
        controller.start(tmp.path()); // no day directory: over before start returns
        QCOMPARE(all.size(), 1);
        QVERIFY(!controller.isBusy());
    }

    // While a run is busy, new requests are queued, and each queued path runs once after the
    // current run ends.
    void request_during_a_run_runs_after_it()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kExport;
        addRecording(root + "/2024-03-01");
        addRecording(root + "/2024-03-02");

        zrtest::LogCapture log;
        ZRIndexController controller;
        QSignalSpy all(&controller, &ZRIndexController::allFinished);
        controller.start(root + "/2024-03-01");
        // The first run cannot have been counted as finished: that happens in
        // this thread's event loop.
        controller.start(root + "/2024-03-02");
        // A second identical request while busy must not add a second queue entry.
        controller.start(root + "/2024-03-02");
        QCOMPARE(controller.pendingRequests(), QStringList{root + "/2024-03-02"});
        QVERIFY(log.contains("Une indexation est déjà en cours"));

        QTRY_COMPARE_WITH_TIMEOUT(all.size(), 2, 20000);
        QVERIFY(indexed(root + "/2024-03-01"));
        QVERIFY(indexed(root + "/2024-03-02"));
        QVERIFY(controller.pendingRequests().isEmpty());
        QVERIFY(!controller.isBusy());
        // Waits a little longer to show that the queue, once drained, starts no third run.
        QTest::qWait(100);
        QCOMPARE(all.size(), 2);
    }

    void destroyed_during_a_run()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kExport;
        for (int d = 1; d <= 5; ++d)
            addRecording(root + QString("/2024-03-%1").arg(d, 2, 10, QChar('0')));
        zrtest::LogCapture log;
        {
            ZRIndexController controller;
            // Five days give five workers, so some are surely still running when the controller
            // goes out of scope.
            controller.start(root);
        } // waits for its workers
        QVERIFY(log.contains("[INFO] ZRIndex Controller:: destroy"));
    }
};

QTEST_GUILESS_MAIN(TestZRIndexController)
#include "tst_zrindexcontroller.moc"
