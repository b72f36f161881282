/*
 * Tests the startup check over the crash database by planting dumps with chosen modification
 * times, running check_crash_reports(), then checking which files remain and which reporter
 * dialogs are open. The helpers in the unnamed namespace build every path from
 * crash_database_path(), so each test plants wherever that function resolves the database.
 * cleanup() closes dialogs, removes the database and turns auto-delete off, so each test starts
 * from an empty database with dialogs enabled. remove_meta_twin() is also tested on its own.
 */
#include "crashfilechecker.h"
#include "http_singleton.h"
#include "reporterwidget.h"
#include "testsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QString database()
{
    return crash_database_path();
}

// A dump (and its companion) with the given age.
void plant(const QString& relative, int age_seconds, bool with_meta = true)
{
    // crash_database_path() is asked again on each call, so a test that moves HOME first plants
    // under the new home.
    const QString path = database() + QLatin1Char('/') + relative;
    // Parent folders are made first, since rows use subfolders such as pending and new that a
    // fresh database lacks.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("MDMP");
    // Back-dating the modification time lets rows rank dumps: an age of 3600 puts the file one
    // hour in the past, and 0 makes it look freshly written.
    f.setFileTime(QDateTime::currentDateTime().addSecs(-age_seconds), QFileDevice::FileModificationTime);
    f.close();
    if (with_meta) {
        // chopped(4) drops the four-character ".dmp" suffix, so "pending/old.dmp" gets
        // "pending/old.meta"; opening it for writing creates it empty.
        QFile meta(path.chopped(4) + QStringLiteral(".meta"));
        QVERIFY(meta.open(QIODevice::WriteOnly));
    }
}

bool present(const QString& relative)
{
    return QFile::exists(database() + QLatin1Char('/') + relative);
}

QList<ReporterWidget*> dialogs()
{
    QList<ReporterWidget*> found;
    // Only top-level widgets that cast to ReporterWidget count, so other windows never inflate the
    // dialog count.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<ReporterWidget*>(w))
            found << r;
    return found;
}

} // namespace

class TestCrashFileChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void cleanup()
    {
        // Dialogs left open would be counted by the next test's dialogs() call.
        qDeleteAll(dialogs());
        QDir(database()).removeRecursively();
        // autoDeleteRemovesEveryDumpWithoutDialog turns this on, and later tests expect dialogs.
        Http_singleton::instance()->set_auto_delete_crash_reports(false);
    }

    void newestIsOfferedTheOthersGo()
    {
        // The ages are 3 h, 4 h, 1 h and 0. The one-hour dump in another folder is the newest
        // outside new and must be offered wherever it sits. The upper-case .DMP suffix still
        // counts as a dump and goes with its companion.
        plant(QStringLiteral("pending/old.dmp"), 3 * 3600);
        plant(QStringLiteral("pending/older.DMP"), 4 * 3600);
        plant(QStringLiteral("elsewhere/newest.dmp"), 3600);
        plant(QStringLiteral("new/writing.dmp"), 0); // still being written: not ours
        check_crash_reports();

        QVERIFY(present(QStringLiteral("elsewhere/newest.dmp")));
        QVERIFY(present(QStringLiteral("elsewhere/newest.meta")));
        for (const char* gone :
             {"pending/old.dmp", "pending/old.meta", "pending/older.DMP", "pending/older.meta"})
            QVERIFY2(!present(QString::fromLatin1(gone)), gone);
        // Files under new are left alone even though they are the newest by time.
        QVERIFY(present(QStringLiteral("new/writing.dmp")));
        QVERIFY(present(QStringLiteral("new/writing.meta")));

        const QList<ReporterWidget*> shown = dialogs();
        QCOMPARE(shown.size(), 1);
        // The dialog holds an absolute path, so the expected value is built from the database
        // root.
        QCOMPARE(shown[0]->dump_path(),
                 QDir(database()).absoluteFilePath(QStringLiteral("elsewhere/newest.dmp")));
        QVERIFY(shown[0]->isVisible());
        QVERIFY(!shown[0]->isModal());
        // The offer is a non-modal window kept above the others, checked through its flags.
        QVERIFY(shown[0]->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    void autoDeleteRemovesEveryDumpWithoutDialog()
    {
        // With auto-delete on, every dump outside new goes, whatever its age, and no dialog opens.
        Http_singleton::instance()->set_auto_delete_crash_reports(true);
        plant(QStringLiteral("pending/a.dmp"), 60);
        plant(QStringLiteral("pending/b.dmp"), 120);
        plant(QStringLiteral("new/c.dmp"), 0);
        check_crash_reports();
        for (const char* gone : {"pending/a.dmp", "pending/a.meta", "pending/b.dmp", "pending/b.meta"})
            QVERIFY2(!present(QString::fromLatin1(gone)), gone);
        QVERIFY(present(QStringLiteral("new/c.dmp")));
        QVERIFY(dialogs().isEmpty());
    }

    // Only folders inside the database count as "new": a home below a folder of that name
    // must not hide every dump from the check.
    void homeBelowAFolderNamedNew()
    {
        const QByteArray home = qgetenv("HOME");
        const QString nested = QString::fromLocal8Bit(home) + QStringLiteral("/new/home");
        QVERIFY(QDir().mkpath(nested));
        // HOME now ends in new/home, so a check matching "new" anywhere in a path would skip every
        // dump.
        qputenv("HOME", QFile::encodeName(nested));
        plant(QStringLiteral("pending/older.dmp"), 120);
        plant(QStringLiteral("pending/newer.dmp"), 60);
        plant(QStringLiteral("new/writing.dmp"), 0);
        check_crash_reports();
        const QList<ReporterWidget*> shown = dialogs();
        const QString offered = shown.size() == 1 ? shown[0]->dump_path() : QString();
        const bool older_gone = !present(QStringLiteral("pending/older.dmp"));
        const bool writing_kept = present(QStringLiteral("new/writing.dmp"));
        // Results are taken and HOME is restored before any comparison, since a failing QCOMPARE
        // returns at once and would leave HOME at the nested folder for later tests.
        QDir(database()).removeRecursively();
        qputenv("HOME", home);
        QCOMPARE(offered, nested + QStringLiteral("/.ZRPlayer/crash_reports/pending/newer.dmp"));
        QVERIFY(older_gone);
        QVERIFY(writing_kept);
    }

    void nothingToOffer_data()
    {
        QTest::addColumn<QString>("onlyFile");
        QTest::newRow("no database") << QString();
        QTest::newRow("a dump being written") << QStringLiteral("new/x.dmp");
        QTest::newRow("a companion without dump") << QStringLiteral("pending/x.meta");
    }

    void nothingToOffer()
    {
        QFETCH(QString, onlyFile);
        // The empty row plants nothing, so the database does not exist at all; the other rows
        // plant with no companion, so "pending/x.meta" stands with no dump beside it.
        if (!onlyFile.isEmpty())
            plant(onlyFile, 10, false);
        check_crash_reports();
        QVERIFY(dialogs().isEmpty());
        // Nothing is removed when nothing is offered.
        if (!onlyFile.isEmpty())
            QVERIFY(present(onlyFile));
    }

    void removeMetaTwin_data()
    {
        QTest::addColumn<QString>("dump");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<bool>("removed");
        QTest::newRow("lower case") << "x.dmp"
                                    << "x.meta" << true;
        QTest::newRow("upper case") << "x.DMP"
                                    << "x.meta" << true;
        // Only the last suffix is replaced: "a.b.dmp" pairs with "a.b.meta".
        QTest::newRow("dotted name") << "a.b.dmp"
                                     << "a.b.meta" << true;
        // A name that does not end in .dmp, in either case, leaves the companion in place.
        QTest::newRow("not a dump") << "x.txt"
                                    << "x.meta" << false;
    }

    void removeMetaTwin()
    {
        QFETCH(QString, dump);
        QFETCH(QString, meta);
        // Only the companion is planted; the dump itself need not exist for its twin to be
        // removed.
        plant(QStringLiteral("pending/") + meta, 0, false);
        remove_meta_twin(database() + QStringLiteral("/pending/") + dump);
        QTEST(!present(QStringLiteral("pending/") + meta), "removed");
    }
};

QTEST_MAIN(TestCrashFileChecker)
#include "tst_crashfilechecker.moc"
