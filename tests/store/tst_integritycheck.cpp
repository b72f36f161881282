/*
 * Tests IntegrityCheck on day directories laid out on disk, each with a list of digests encrypted
 * into hash.json. Every test builds a day, possibly damages a file or an entry, and runs the check
 * to its end through runCheck, which turns the signals into one line each; the sequence and the
 * captured log are then compared with what is expected. Cases cover an intact day under several
 * spellings of its path, moved and copied days, faulty files and entries, a missing or
 * undecipherable list, a stop by the user, list order under reading ahead, the difference report,
 * the thread count and the fresh memory touched per file. For the last one, main runs this same
 * program as a child process when kChildDay is set.
 */
#include "encrypt.h"
#include "integritycheck.h"
#include "samplegenerator.h"
#include "storefixtures.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Creates the missing parent directories first and truncates, so an existing file is replaced
// whole. A failed QVERIFY returns only from this helper: the test is marked failed and the caller
// goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The digest as the outside tool computes it.
QString sha256sum(const QString& path)
{
    // The tool prints 64 hex digits, then the file name; left(64) keeps only the digest, in lower
    // case, computed independently of the code under test.
    const auto r = zrtest::run("sha256sum", {path});
    return QString::fromLatin1(r.out.left(64));
}

// file is the base name, absolutepath the full path where the day lies when the list is written,
// and path the path relative to the day; the check can match a file by either path.
QJsonObject entryFor(const QString& day, const QString& rel)
{
    return QJsonObject{{"file", QFileInfo(rel).fileName()},
                       {"absolutepath", day + "/" + rel},
                       {"path", rel},
                       {"sha256", sha256sum(day + "/" + rel)}};
}

void writeList(const QString& day, const QJsonArray& list)
{
    // The array is written compactly and encrypted into day/hash.json; encrypt_to_file must return
    // 1 for the list to be in place.
    const QByteArray json = QJsonDocument(list).toJson(QJsonDocument::Compact);
    QCOMPARE(Encrypt().encrypt_to_file(json, QFile::encodeName(day + "/hash.json").constData()), 1);
}

// Three counted files (one larger than a read chunk) and the day's own files
// that never count.
const QStringList kFiles = {"100000/1_20240301_100000.zrvideo", "100000/1_20240301_100000.zrseek",
                            "110000/big.bin"};

// Only the three kFiles count. index.zrnfo, both caches and .hidden are laid out so that the check
// has to pass over them: every expected sequence still says "count 3".
void buildDay(const QString& day)
{
    writeFile(day + "/" + kFiles[0], "first recording");
    writeFile(day + "/" + kFiles[1], "seek table");
    // 3 MiB plus 7 bytes of a varying byte pattern, so the file spans more than one read chunk.
    QByteArray big(3 * 1024 * 1024 + 7, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + 7);
    writeFile(day + "/" + kFiles[2], big);
    writeFile(day + "/index.zrnfo", "day list");
    writeFile(day + "/.zrindex/zrindex_cache.v1.bin", "cache");
    writeFile(day + "/100000/zrindex_cache.v1.bin", "cache");
    writeFile(day + "/100000/.hidden", "hidden");
}

// Entries follow kFiles order, which is the order okSequence expects the files to be judged in.
QJsonArray fullList(const QString& day)
{
    QJsonArray list;
    for (const QString& rel : kFiles)
        list.append(entryFor(day, rel));
    return list;
}

// Runs a check to its end and gives its signals as one line each.
QStringList runCheck(const QString& day, const std::function<void(IntegrityCheck&)>& hook = {})
{
    // Connections go to ctx, a receiver living in this thread. Signals emitted from another thread
    // are therefore queued, and processEvents after the wait delivers them into seq before it is
    // returned.
    IntegrityCheck check(day);
    QStringList seq;
    QObject ctx;
    QObject::connect(&check, &IntegrityCheck::hash_file_found, &ctx,
                     [&](bool b) { seq << QString("found %1").arg(b); });
    QObject::connect(&check, &IntegrityCheck::file_count, &ctx,
                     [&](int n) { seq << QString("count %1").arg(n); });
    QObject::connect(&check, &IntegrityCheck::file_count_check, &ctx,
                     [&](bool b) { seq << QString("count_check %1").arg(b); });
    QObject::connect(&check, &IntegrityCheck::start_check, &ctx, [&] { seq << "start"; });
    QObject::connect(&check, &IntegrityCheck::begin_check_file, &ctx,
                     [&](const QString& f) { seq << "begin " + f; });
    QObject::connect(&check, &IntegrityCheck::end_check_file, &ctx,
                     [&](const QString& f, bool b) { seq << QString("end %1 %2").arg(f).arg(b); });
    QObject::connect(&check, &IntegrityCheck::end_check, &ctx,
                     [&](bool b) { seq << QString("end_check %1").arg(b); });
    // The hook runs before start, so it can connect extra slots or stop the check before anything
    // runs.
    if (hook)
        hook(check);
    check.start();
    // A timeout gives the single line "timeout", which no expected sequence equals.
    if (!check.wait(30000))
        return {"timeout"};
    QCoreApplication::processEvents();
    return seq;
}

QStringList okSequence()
{
    // Signals name files by their base name. Each end carries 1 for a file that matched its entry,
    // and end_check carries the overall outcome.
    return {"found 1",
            "count 3",
            "start",
            "count_check 1",
            "begin 1_20240301_100000.zrvideo",
            "end 1_20240301_100000.zrvideo 1",
            "begin 1_20240301_100000.zrseek",
            "end 1_20240301_100000.zrseek 1",
            "begin big.bin",
            "end big.bin 1",
            "end_check 1"};
}

// A small generated day, made once per run.
QString generatedDay()
{
    // Static, so the generated folder stays until the program ends and can be reused by every test
    // that asks for it.
    static QTemporaryDir dir;
    const QString folder = zrtest::generate_sample(
        dir.path(), {"--cameras", "2", "--minutes", "2", "--no-audio", "--size", "64x36", "--fps", "2"});
    if (folder.isEmpty())
        return {};
    return folder + "/" + QDir(folder).entryList({QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs).value(0);
}

// Minor page faults of the whole process so far, every thread included.
long pageFaults()
{
    // RUSAGE_SELF covers every thread of the process; ru_minflt counts minor faults, mostly first
    // touches of pages that needed no disk read.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The environment variable that makes this program check one day in a process of its
// own and print the pages it touched for the first time meanwhile: a fresh process has
// no freed memory to reuse, as when the check runs in a program just started.
const char kChildDay[] = "ZR_INTEGRITY_CHECK_CHILD_DAY";

// Runs only in the child. It checks the day named by kChildDay and prints "OK n" or "FAILED n",
// where n is the number of minor faults during the check. It always exits with 0, so the parent
// judges by the printed line alone.
int checkInChild(int argc, char** argv)
{
    // Huge pages would hide how much memory is touched; without them, and with two cores
    // at most (each hashing thread starts with a few pages of its own), the count is the
    // same on every machine.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t kept;
        CPU_ZERO(&kept);
        // Keeps the first two allowed CPUs in index order; with a single allowed CPU the set holds
        // just that one.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &kept);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof kept, &kept);
    }
    QCoreApplication app(argc, argv);
    IntegrityCheck check(qEnvironmentVariable(kChildDay));
    bool ok = false;
    QObject::connect(&check, &IntegrityCheck::end_check, [&ok](bool b) { ok = b; });
    // Measured from just before start to just after wait, so setting up the application is left
    // out of the count.
    const long before = pageFaults();
    check.start();
    check.wait();
    std::printf("%s %ld\n", ok ? "OK" : "FAILED", pageFaults() - before);
    return 0;
}

} // namespace

class TestIntegrityCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    void intact_day_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("throughLink"); // the day's path is not its real path
        QTest::newRow("day path as it is") << "" << false;
        QTest::newRow("day path with a final slash") << "/" << false;
        QTest::newRow("day path with a final dot") << "/." << false;
        QTest::newRow("day reached through a link") << "" << true;
    }
    void intact_day()
    {
        QFETCH(QString, ending);
        QFETCH(bool, throughLink);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        writeList(day, fullList(day));
        QString named = day;
        if (throughLink) {
            // The link points at the temporary directory itself, so named reaches the same day by
            // a path that is not its real one.
            QVERIFY(QFile::link(tmp.path(), tmp.path() + "-link"));
            named = tmp.path() + "-link/2024-03-01";
        }
        zrtest::LogCapture log;
        const QStringList seq = runCheck(named + ending);
        // Removed before the comparison, because a failing QCOMPARE returns at once and would
        // leave the link behind.
        if (throughLink)
            QFile::remove(tmp.path() + "-link");
        QCOMPARE(seq, okSequence());
        QVERIFY(log.contains("[INFO] Integrity check :: INTEGRITY OK"));
    }

    void moved_day_follows_relative_paths()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/old/2024-03-01";
        buildDay(day);
        writeList(day, fullList(day));
        QDir().mkpath(tmp.path() + "/new");
        // After the rename no absolutepath in the list exists, so the check can pass only by
        // finding the files through their relative paths.
        QVERIFY(QDir().rename(day, tmp.path() + "/new/2024-03-01"));
        QCOMPARE(runCheck(tmp.path() + "/new/2024-03-01"), okSequence());
    }

    void copied_day_checks_its_own_files()
    {
        // The original still exists at the listed absolute paths: the copy must
        // still be judged on its own files.
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/old/2024-03-01";
        buildDay(day);
        writeList(day, fullList(day));
        QDir().mkpath(tmp.path() + "/new");
        // cp -a keeps the original in place, so the copy's list still names existing files with
        // the right digests.
        QCOMPARE(zrtest::run("cp", {"-a", day, tmp.path() + "/new/"}).exit_code, 0);
        const QString copy = tmp.path() + "/new/2024-03-01";
        {
            // An intact copy passes with one line about the list's paths, and no error.
            zrtest::LogCapture log;
            QCOMPARE(runCheck(copy), okSequence());
            QCOMPARE(log.all().filter("absolute paths lie outside").size(), 1);
            QVERIFY2(log.all().filter("[ERROR]").isEmpty(), qPrintable(log.all().join('\n')));
        }
        // Only the copy's seek table changes. Failure proves the copy was read rather than the
        // original named by absolutepath.
        writeFile(copy + "/" + kFiles[1], "SEEK TABLE");
        zrtest::LogCapture log;
        const QStringList seq = runCheck(copy);
        QVERIFY(seq.contains("end 1_20240301_100000.zrseek 0"));
        QCOMPARE(seq.last(), QString("end_check 0"));
    }

    void failing_day_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("tail"); // the signals after start
        QTest::addColumn<QString>("logLine");

        const QString a = "1_20240301_100000.zrvideo";
        const QString b = "1_20240301_100000.zrseek";
        // The per-file phase stops at the first failing file: end_check follows right after an
        // "end ... 0" line, and no later file begins.
        QTest::newRow("second file changed")
            << "changed" << QStringList{"count_check 1", "begin " + a,      "end " + a + " 1",
                                        "begin " + b,    "end " + b + " 0", "end_check 0"}
            << "check integrity :: failed ";
        // A digest is judged against its own entry's, never against the list's others.
        QTest::newRow("second file replaced by a copy of the first")
            << "copy-of-first" << QStringList{"count_check 1", "begin " + a,      "end " + a + " 1",
                                              "begin " + b,    "end " + b + " 0", "end_check 0"}
            << "check integrity :: failed ";
        // Here the first file already fails, so only it begins.
        QTest::newRow("first file replaced by a copy of the last")
            << "copy-of-last" << QStringList{"count_check 1", "begin " + a, "end " + a + " 0", "end_check 0"}
            << "check integrity :: failed ";
        // Its last byte, past the first read chunk, in the last entry of the list.
        QTest::newRow("last file changed")
            << "last-changed"
            << QStringList{"count_check 1",   "begin " + a,    "end " + a + " 1", "begin " + b,
                           "end " + b + " 1", "begin big.bin", "end big.bin 0",   "end_check 0"}
            << "check integrity :: failed ";
        // Same digest, letters in upper case: the row expects failure, so the digest is compared
        // as written.
        QTest::newRow("digest in upper case")
            << "upper" << QStringList{"count_check 1", "begin " + a, "end " + a + " 0", "end_check 0"}
            << "check integrity :: failed ";
        // When the counted files and the list's entries differ, count_check is 0 and no file is
        // judged at all.
        QTest::newRow("extra file") << "extra" << QStringList{"count_check 0", "end_check 0"}
                                    << "invalid integrity :: file added :: ";
        QTest::newRow("missing file") << "missing" << QStringList{"count_check 0", "end_check 0"}
                                      << "invalid integrity :: file missing :: ";
        // A non-object entry is still judged, under the name "entrée" and its position counted
        // from one: list[2] appears as "entrée 3".
        QTest::newRow("entry that is not an object")
            << "not-object"
            << QStringList{"count_check 1",   "begin " + a,     "end " + a + " 1", "begin " + b,
                           "end " + b + " 1", "begin entrée 3", "end entrée 3 0",  "end_check 0"}
            << "entry is not an object";
        // The entry keeps its file field, so it is still named big.bin, but it fails.
        QTest::newRow("entry without absolutepath")
            << "no-field" << QStringList{"count_check 1",   "begin " + a,    "end " + a + " 1", "begin " + b,
                                         "end " + b + " 1", "begin big.bin", "end big.bin 0",   "end_check 0"}
            << "entry without file or absolutepath";
        // The count still matches, three entries for three files, so count_check is 1; the
        // repeated entry for the first file fails, while big.bin is never judged.
        QTest::newRow("duplicate standing in for an unlisted file")
            << "duplicate" << QStringList{"count_check 1",   "begin " + a, "end " + a + " 1", "begin " + b,
                                          "end " + b + " 1", "begin " + a, "end " + a + " 0", "end_check 0"}
            << "file listed twice";
        // .hidden exists and its digest is right, yet naming it fails, because it is not one of
        // the counted files.
        QTest::newRow("entry naming a file that never counts")
            << "hidden" << QStringList{"count_check 1",   "begin " + a,    "end " + a + " 1", "begin " + b,
                                       "end " + b + " 1", "begin .hidden", "end .hidden 0",   "end_check 0"}
            << "listed file is not a file of the day";
        // A relative path that climbs out of the day fails, even with the file's true digest.
        QTest::newRow("path climbing out of the day")
            << "escape" << QStringList{"count_check 1",   "begin " + a,   "end " + a + " 1", "begin " + b,
                                       "end " + b + " 1", "begin secret", "end secret 0",    "end_check 0"}
            << "path outside day directory ignored";
        // The link in a counted directory is not counted (still "count 3"), and its entry fails
        // like a path that leaves the day.
        QTest::newRow("link to a device")
            << "device" << QStringList{"count_check 1",   "begin " + a, "end " + a + " 1", "begin " + b,
                                       "end " + b + " 1", "begin zero", "end zero 0",      "end_check 0"}
            << "path outside day directory ignored";
    }
    void failing_day()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, tail);
        QFETCH(QString, logLine);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        QJsonArray list = fullList(day);
        if (fault == "changed") {
            writeFile(day + "/" + kFiles[1], "SEEK TABLE");
        } else if (fault == "copy-of-first" || fault == "copy-of-last") {
            // copy-of-first writes the first file's bytes over the second; copy-of-last writes
            // big.bin's bytes over the first.
            const bool first = fault == "copy-of-first";
            QFile from(day + "/" + kFiles[first ? 0 : 2]);
            QVERIFY(from.open(QIODevice::ReadOnly));
            writeFile(day + "/" + kFiles[first ? 1 : 0], from.readAll());
        } else if (fault == "last-changed") {
            QFile last(day + "/" + kFiles[2]);
            QVERIFY(last.open(QIODevice::ReadWrite));
            char byte = 0;
            // Reads the last byte and writes it back with its lowest bit flipped, so that byte
            // always differs.
            QVERIFY(last.seek(last.size() - 1) && last.getChar(&byte));
            QVERIFY(last.seek(last.size() - 1) && last.putChar(char(byte ^ 1)));
        } else if (fault == "upper") {
            QJsonObject e = list[0].toObject();
            e["sha256"] = e["sha256"].toString().toUpper();
            list[0] = e;
        } else if (fault == "extra") {
            writeFile(day + "/110000/extra.jpg", "extra");
        } else if (fault == "missing") {
            QFile::remove(day + "/" + kFiles[2]);
        } else if (fault == "not-object") {
            // Replaces the third entry with the number 42.
            list[2] = 42;
        } else if (fault == "no-field") {
            QJsonObject e = list[2].toObject();
            e.remove("absolutepath");
            list[2] = e;
        } else if (fault == "duplicate") {
            // big.bin loses its entry and the first file gets two, so the number of entries stays
            // three.
            list[2] = list[0];
        } else if (fault == "hidden") {
            list[2] = QJsonObject{{"file", ".hidden"},
                                  {"absolutepath", day + "/100000/.hidden"},
                                  {"path", "100000/.hidden"},
                                  {"sha256", sha256sum(day + "/100000/.hidden")}};
        } else if (fault == "escape") {
            // secret lies in the temporary directory, next to the day, and gets its true digest,
            // so only its path can make it fail.
            writeFile(tmp.path() + "/secret", "outside");
            list[2] = QJsonObject{{"file", "secret"},
                                  {"absolutepath", tmp.path() + "/secret"},
                                  {"path", "../secret"},
                                  {"sha256", sha256sum(tmp.path() + "/secret")}};
        } else if (fault == "device") {
            // Reading it would never end; the link itself is not counted.
            QVERIFY(QFile::link("/dev/zero", day + "/110000/zero"));
            // 64 hex letters form a well-formed digest, so the entry fails on its path, not on the
            // shape of the digest.
            list[2] = QJsonObject{{"file", "zero"},
                                  {"absolutepath", day + "/110000/zero"},
                                  {"path", "110000/zero"},
                                  {"sha256", QString(64, 'a')}};
        }
        writeList(day, list);
        zrtest::LogCapture log;
        // Every row expects the same start: the list is readable and three files are counted.
        const QStringList expected = QStringList{"found 1", "count 3", "start"} + tail;
        QCOMPARE(runCheck(day), expected);
        QVERIFY2(log.contains(logLine), qPrintable(log.all().join('\n')));
        QVERIFY(log.contains("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED"));
    }

    void missing_or_unreadable_list_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no list") << QByteArray() << "array empty";
        QTest::newRow("undecipherable") << QByteArray(17, 'x') << "faild to openfile READ";
    }
    void missing_or_unreadable_list()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, logLine);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        // The "no list" row writes nothing, so the day has no hash.json at all.
        if (!content.isEmpty())
            writeFile(day + "/hash.json", content);
        zrtest::LogCapture log;
        QCOMPARE(runCheck(day), (QStringList{"found 0", "count 0", "start", "count_check 0", "end_check 0"}));
        // The list is read while the day is walked: why it failed is still told once,
        // after the count of the day's files.
        const QStringList lines = log.all();
        // Index of the first log line containing text, or lines.size() when none does; a missing
        // line therefore sorts after every other.
        const auto at = [&lines](const QString& text) {
            return std::find_if(lines.cbegin(), lines.cend(),
                                [&text](const QString& l) { return l.contains(text); }) -
                   lines.cbegin();
        };
        QCOMPARE(log.count(logLine), 1);
        QVERIFY(at("files count in root directory") < at(logLine));
        if (!content.isEmpty())
            QCOMPARE(log.count("Decrypt file :: decrypt failed"), 1);
    }

    void stop()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        buildDay(day);
        writeList(day, fullList(day));

        // Before the count: nothing but the end.
        QCOMPARE(runCheck(day, [](IntegrityCheck& c) { c.user_stop(); }), QStringList{"end_check 0"});

        // During the per-file phase: the file under way finishes, no other starts.
        zrtest::LogCapture log;
        // A direct connection calls user_stop in the check's own thread while the first file
        // begins. That file still ends with 1, and no second one begins.
        const QStringList seq = runCheck(day, [](IntegrityCheck& c) {
            QObject::connect(
                &c, &IntegrityCheck::begin_check_file, &c, [&c] { c.user_stop(); }, Qt::DirectConnection);
        });
        QCOMPARE(seq, (QStringList{"found 1", "count 3", "start", "count_check 1",
                                   "begin 1_20240301_100000.zrvideo", "end 1_20240301_100000.zrvideo 1",
                                   "end_check 0"}));
        QVERIFY(log.contains("[INFO] Integrity check :: stopped by user"));
    }

    // Files are read ahead of the one being judged; what the check says still follows the
    // list, with a large first file that finishes after the small ones behind it.
    void many_files_judged_in_list_order_data()
    {
        QTest::addColumn<int>("changed"); // -1: none
        QTest::addColumn<int>("stopAt");  // begin of this file stops the check; -1: never
        QTest::addColumn<int>("lastJudged");
        QTest::addColumn<bool>("lastOk");
        QTest::newRow("intact") << -1 << -1 << 29 << true;
        QTest::newRow("file deep in the list changed") << 20 << -1 << 20 << false;
        // The eleventh begin, index 10, stops the check; that file still finishes and passes.
        QTest::newRow("stopped midway") << -1 << 10 << 10 << true;
    }
    void many_files_judged_in_list_order()
    {
        QFETCH(int, changed);
        QFETCH(int, stopAt);
        QFETCH(int, lastJudged);
        QFETCH(bool, lastOk);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        QJsonArray list;
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            // Zero padding gives f00 to f29, so the names also sort in list order.
            const QString rel = QString("120000/f%1.bin").arg(i, 2, 10, QChar('0'));
            // f00 holds 8 MiB, the others 100 to 129 bytes, so the first file's digest is ready
            // after those read ahead of it.
            writeFile(day + "/" + rel, QByteArray(i == 0 ? 8 * 1024 * 1024 : 100 + i, char('a' + i % 26)));
            list.append(entryFor(day, rel));
            names << QFileInfo(rel).fileName();
        }
        if (changed >= 0)
            writeFile(day + "/120000/" + names[changed], "changed");
        writeList(day, list);

        const QStringList seq = runCheck(day, [stopAt](IntegrityCheck& c) {
            // Shared, because the slot is copied into the connection and outlives this hook; the
            // count before the increment is compared, and -1 never matches.
            auto begun = std::make_shared<int>(0);
            QObject::connect(
                &c, &IntegrityCheck::begin_check_file, &c,
                [&c, begun, stopAt] {
                    if ((*begun)++ == stopAt)
                        c.user_stop();
                },
                Qt::DirectConnection);
        });
        QStringList expected{"found 1", "count 30", "start", "count_check 1"};
        for (int i = 0; i <= lastJudged; ++i)
            expected << "begin " + names[i]
                     << QString("end %1 %2").arg(names[i]).arg(i < lastJudged || lastOk);
        // The check succeeds only with nothing changed and no stop.
        expected << QString("end_check %1").arg(changed < 0 && stopAt < 0);
        QCOMPARE(seq, expected);
    }

    // A day copied or moved away from where its list was written: the report matches
    // entries to files as the per-file step does, and names exactly what differs.
    void difference_report_on_a_day_elsewhere_data()
    {
        QTest::addColumn<bool>("keepOriginal"); // copied rather than moved
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::newRow("copied day with one file more") << true << 1 << 0;
        QTest::newRow("moved day with one file less") << false << 0 << 1;
        QTest::newRow("copied day with one more and two less") << true << 1 << 2;
    }
    void difference_report_on_a_day_elsewhere()
    {
        QFETCH(bool, keepOriginal);
        QFETCH(int, added);
        QFETCH(int, removed);
        QTemporaryDir tmp;
        const QString sample = generatedDay();
        QVERIFY(!sample.isEmpty());
        const QString original = tmp.path() + "/original/" + QFileInfo(sample).fileName();
        QDir().mkpath(tmp.path() + "/original");
        QCOMPARE(zrtest::run("cp", {"-a", sample, original}).exit_code, 0);
        QDir().mkpath(tmp.path() + "/elsewhere");
        const QString day = tmp.path() + "/elsewhere/" + QFileInfo(sample).fileName();
        QCOMPARE(
            zrtest::run(keepOriginal ? "cp" : "mv", {keepOriginal ? "-a" : "-T", original, day}).exit_code,
            0);

        QSet<QString> expectAdded, expectMissing;
        for (int i = 0; i < added; ++i) {
            const QString extra = day + QString("/100000/extra%1.jpg").arg(i);
            writeFile(extra, "extra");
            expectAdded << extra;
        }
        const QStringList recordings =
            QDir(day + "/100000").entryList({"*.zrvideo", "*.zrseek"}, QDir::Files, QDir::Name);
        QVERIFY(recordings.size() >= removed);
        for (int i = 0; i < removed; ++i) {
            QVERIFY(QFile::remove(day + "/100000/" + recordings.at(i)));
            expectMissing << day + "/100000/" + recordings.at(i);
        }

        zrtest::LogCapture log;
        const QStringList seq = runCheck(day);
        // mid(3) skips found, count and start, whose values depend on the generated day.
        QCOMPARE(seq.mid(3), (QStringList{"count_check 0", "end_check 0"}));
        const auto named = [&log](const QString& kind) {
            QSet<QString> out;
            for (const QString& line : log.all().filter(kind))
                out << line.mid(line.indexOf(kind) + kind.size()).remove('"');
            return out;
        };
        QCOMPARE(named("invalid integrity :: file added :: "), expectAdded);
        QCOMPARE(named("invalid integrity :: file missing :: "), expectMissing);
    }

    // Without a list every file of the day is unlisted: that is said once, with the count,
    // not once per file.
    void day_without_a_list_is_told_once()
    {
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + QFileInfo(generatedDay()).fileName();
        QCOMPARE(zrtest::run("cp", {"-a", generatedDay(), day}).exit_code, 0);
        QVERIFY(QFile::remove(day + "/hash.json"));
        int files = 0;
        for (QDirIterator it(day, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files += IntegrityCheck::is_counted_file_name(QFileInfo(it.next()).fileName()) ? 1 : 0;
        // More than ten files, so a report made once per file would show up as many lines.
        QVERIFY(files > 10);

        zrtest::LogCapture log;
        QCOMPARE(runCheck(day), (QStringList{"found 0", "count 0", "start", "count_check 0", "end_check 0"}));
        QVERIFY(log.contains(QString("size not valid :: 0(size) != %1(count)").arg(files)));
        QCOMPARE(log.count("[ERROR]"), 3); // no list, the count, the outcome
    }

    // The files are read by one thread per core, never more than there are files.
    void hashing_threads_follow_the_machine_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("fewer files than cores") << 1;
        QTest::newRow("more files than cores") << 64;
    }
    void hashing_threads_follow_the_machine()
    {
        QFETCH(int, files);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-01";
        QJsonArray list;
        for (int i = 0; i < files; ++i) {
            const QString rel = QString("120000/f%1.bin").arg(i);
            // Each file holds its index as decimal text.
            writeFile(day + "/" + rel, QByteArray::number(i));
            list.append(entryFor(day, rel));
        }
        writeList(day, list);
        zrtest::LogCapture log;
        QCOMPARE(runCheck(day).last(), QString("end_check 1"));
        const int cores = std::max(1, QThread::idealThreadCount());
        // One file gives one thread; 64 files give one thread per core, unless the machine has
        // more than 64 cores.
        QVERIFY2(log.contains(QString("hashing with %1 threads").arg(std::min(cores, files))),
                 qPrintable(log.all().filter("hashing").join('\n')));
    }

    // On a virtual machine each page touched for the first time cost 25-30 us, and a check
    // of a large day spent more time on them than openssl spent hashing the same files:
    // some 9,700 pages for 20,300 files, strings for every path and field of the list, the
    // list's text twice and each directory read twice. A check keeps under a third of a
    // page per file of the day.
    void little_fresh_memory_per_file()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator touches memory of its own for every block");
#endif
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/2024-03-15";
        QJsonArray list;
        const int files = 3000;
        for (int i = 0; i < files; ++i) {
            // Spread over ten directories by i % 10: i = 23 goes to "030000", with 000023 in its
            // file name.
            const QString rel = QString("%1/1_20240315_%2.zrvideo")
                                    .arg((i % 10) * 10000, 6, 10, QChar('0'))
                                    .arg(i, 6, 10, QChar('0'));
            // The index repeated 40 times: 23 gives 80 bytes.
            const QByteArray bytes = QByteArray::number(i).repeated(40);
            writeFile(day + "/" + rel, bytes);
            list.append(QJsonObject{
                {"file", QFileInfo(rel).fileName()},
                {"absolutepath", day + "/" + rel},
                {"path", rel},
                {"sha256",
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
        }
        writeList(day, list);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildDay, day);
        child.setProcessEnvironment(env);
        // Starts this same program; main sees kChildDay and runs checkInChild instead of the
        // tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(out.value(0), QByteArray("OK"));
        // n pages over 3000 files, so the limit below means under 900 freshly touched pages.
        const double perFile = out.value(1).toDouble() / files;
        qInfo("%.3f pages touched per file", perFile);
        QVERIFY2(perFile < 0.3, qPrintable(QString("%1 pages touched per file").arg(perFile)));
    }

    void generated_day_passes()
    {
        QTemporaryDir tmp;
        const QString folder =
            zrtest::generate_sample(tmp.path(), {"--cameras", "2", "--minutes", "2", "--no-audio"});
        QVERIFY(!folder.isEmpty());
        const QStringList days = QDir(folder).entryList({QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs);
        QVERIFY(!days.isEmpty());
        const QStringList seq = runCheck(folder + "/" + days.first());
        QCOMPARE(seq.first(), QString("found 1"));
        QCOMPARE(seq.at(3), QString("count_check 1"));
        QCOMPARE(seq.last(), QString("end_check 1"));
        // No line ends in " 0": every file and every step passed.
        QVERIFY(!seq.filter(QRegularExpression(" 0$")).size());
    }
};

int main(int argc, char** argv)
{
    // Checked before any application object exists, because checkInChild creates its own.
    if (qEnvironmentVariableIsSet(kChildDay))
        return checkInChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestIntegrityCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_integritycheck.moc"
