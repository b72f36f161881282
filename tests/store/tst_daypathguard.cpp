/*
 * Checks DayPathGuard, which accepts a path only when it names an existing regular file below one
 * day folder, and then returns its real path. initTestCase builds a day reached through a linked
 * parent, with hour folders, a fifo, links that stay inside or lead out of the day and a link to a
 * device, so that each resolve row tests one way in or out. Rows use placeholders that resolve()
 * replaces at run time; the guard is built on the linked name and must report the real folder.
 * Further slots ask one guard many questions, check a missing day, and make sure a kept listing
 * does not hide later changes.
 */
#include "daypathguard.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

// Parent folders are made first; QVERIFY here records a failure and returns from this helper only.
void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestDayPathGuard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_day;     // reached through a link, as a user's folder may be
    QString m_realDay; // where it really lies

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_tmp.isValid());
        // The canonical form is used so that m_realDay matches the guard's canonical day even if
        // the temporary folder itself lies under a link.
        const QString base = QFileInfo(m_tmp.path()).canonicalFilePath();
        m_realDay = base + "/real/2024-03-01";
        writeFile(m_realDay + "/100000/a.zrvideo");
        writeFile(m_realDay + "/100000/deeper/d.zrvideo");
        writeFile(m_realDay + "/110000/b.zrvideo");
        writeFile(m_realDay + "/top.zrvideo");
        writeFile(base + "/outside/c.zrvideo");
        // A fifo is a non-regular entry that opening could block on; the guard must refuse it.
        QVERIFY(::mkfifo(QFile::encodeName(m_realDay + "/100000/fifo").constData(), 0600) == 0);
        QVERIFY(QFile::link(m_realDay + "/110000/b.zrvideo", m_realDay + "/100000/in_link"));
        QVERIFY(QFile::link(base + "/outside/c.zrvideo", m_realDay + "/100000/out_link"));
        // The link target exists but is a device, not a regular file.
        QVERIFY(QFile::link("/dev/null", m_realDay + "/100000/device_link"));
        QVERIFY(QFile::link(base + "/outside", m_realDay + "/linked_out"));
        QVERIFY(QFile::link(m_realDay + "/110000", m_realDay + "/linked_in"));
        // via links to the real parent, so m_day and m_realDay name the same folder by different
        // text.
        QVERIFY(QFile::link(base + "/real", base + "/via"));
        m_day = base + "/via/2024-03-01";
    }

    // Expected: the real path below the real day, or empty when refused.
    void resolve_data()
    {
        QTest::addColumn<QString>("path"); // "@" stands for the day as named, "#" for the real day
        QTest::addColumn<QString>("expected");
        QTest::newRow("file by the day's name") << "@/100000/a.zrvideo"
                                                << "#/100000/a.zrvideo";
        QTest::newRow("file by the real day") << "#/100000/a.zrvideo"
                                              << "#/100000/a.zrvideo";
        QTest::newRow("file in the day itself") << "@/top.zrvideo"
                                                << "#/top.zrvideo";
        QTest::newRow("two levels down") << "@/100000/deeper/d.zrvideo"
                                         << "#/100000/deeper/d.zrvideo";
        QTest::newRow("dot component") << "@/100000/./a.zrvideo"
                                       << "#/100000/a.zrvideo";
        QTest::newRow("double slash") << "@/100000//a.zrvideo"
                                      << "#/100000/a.zrvideo";
        QTest::newRow("link to a file of the day") << "@/100000/in_link"
                                                   << "#/110000/b.zrvideo";
        QTest::newRow("through a linked directory of the day") << "@/linked_in/b.zrvideo"
                                                               << "#/110000/b.zrvideo";
        QTest::newRow("missing") << "@/100000/none.zrvideo"
                                 << "";
        QTest::newRow("missing directory") << "@/120000/a.zrvideo"
                                           << "";
        QTest::newRow("directory") << "@/100000"
                                   << "";
        QTest::newRow("the day") << "@"
                                 << "";
        QTest::newRow("fifo") << "@/100000/fifo"
                              << "";
        QTest::newRow("link to a device") << "@/100000/device_link"
                                          << "";
        QTest::newRow("link out of the day") << "@/100000/out_link"
                                             << "";
        QTest::newRow("through a linked directory out of the day") << "@/linked_out/c.zrvideo"
                                                                   << "";
        QTest::newRow("dot-dot out of the day") << "@/100000/../../../outside/c.zrvideo"
                                                << "";
        QTest::newRow("absolute elsewhere") << "/etc/passwd"
                                            << "";
        QTest::newRow("device") << "/dev/null"
                                << "";
        // "~" stands for a NUL character: the system would read the name only up to it,
        // which names a real file of the day that the whole text does not.
        QTest::newRow("NUL after a file of the day") << "@/100000/a.zrvideo~"
                                                     << "";
        QTest::newRow("NUL before a way out") << "@/100000/a.zrvideo~~/../../outside/c.zrvideo"
                                              << "";
        QTest::newRow("NUL inside a directory's name") << "@/100000/a.zrvideo~/b.zrvideo"
                                                       << "";
        QTest::newRow("NUL, then a link of the day") << "@/100000/a.zrvideo~~x/200000/in_link"
                                                     << "";
    }
    void resolve()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // The replacements run in this order, so "~" becomes NUL only after "@" and "#" are
        // expanded and the NUL lands inside the full path.
        path.replace("@", m_day).replace("#", m_realDay).replace("~", QString(QChar(0)));
        expected.replace("#", m_realDay);
        const DayPathGuard guard(m_day);
        QVERIFY(guard.isValid());
        QCOMPARE(guard.canonicalDay(), m_realDay);
        // Refused paths give an empty string.
        QCOMPARE(guard.resolve(path), expected);
        // A second question to the same guard gets the same answer.
        QCOMPARE(guard.resolve(path), expected);
    }

    // One guard answers a whole index: the same directory asked in name order,
    // backwards, with gaps, repeats, missing names and a fifo in between.
    void many_questions_in_any_order()
    {
        // Thirty files f00 to f29 go into a new hour folder, with a fifo named f15x beside them.
        const QString dir = m_realDay + "/130000";
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            names << QString("f%1.zrvideo").arg(i, 2, 10, QChar('0'));
            writeFile(dir + "/" + names.last());
        }
        QVERIFY(::mkfifo(QFile::encodeName(dir + "/f15x").constData(), 0600) == 0);
        QStringList asked;
        for (int i = 0; i < 30; ++i)
            asked << names.at(i);
        // Walks back from 29 in steps of three (29, 26 down to 2), asking each name, then the
        // fifo, then the name again.
        for (int i = 29; i >= 0; i -= 3)
            asked << names.at(i) << "f15x" << names.at(i);
        // For i = 0, 11 and 22 this asks a present name, a missing g name, then name (i + 17) %
        // 30, that is 17, 28 and 9.
        for (int i = 0; i < 30; i += 11)
            asked << names.at(i) << QString("g%1.zrvideo").arg(i) << names.at((i + 17) % 30);
        const DayPathGuard guard(m_day);
        for (const QString& name : asked) {
            const bool present = names.contains(name);
            // f15x is not in names, so it must be refused like the missing g names.
            QCOMPARE(guard.resolve(m_day + "/130000/" + name), present ? dir + "/" + name : QString());
        }
    }

    void missing_day_refuses_everything()
    {
        // "-gone" names a folder that was never created.
        const DayPathGuard guard(m_realDay + "-gone");
        QVERIFY(!guard.isValid());
        QVERIFY(guard.resolve(m_realDay + "/100000/a.zrvideo").isEmpty());
    }

    // Directory listings are kept between guards once a directory has not
    // changed for a while; a file replaced by a link or removed afterwards must
    // still be seen by the next guard.
    void later_changes_are_seen()
    {
        // A separate temporary folder keeps any listing kept from the earlier tests out of this
        // check.
        QTemporaryDir tmp;
        const QString day = QFileInfo(tmp.path()).canonicalFilePath() + "/2024-03-02";
        writeFile(day + "/100000/a.zrvideo");
        writeFile(day + "/100000/b.zrvideo");
        // secret lies outside the day, so a link to it must be refused.
        writeFile(tmp.path() + "/secret");
        QThread::msleep(2200); // let the directory settle so that its listing is kept
        {
            const DayPathGuard guard(day);
            QVERIFY(guard.accepts(day + "/100000/a.zrvideo"));
            QVERIFY(guard.accepts(day + "/100000/b.zrvideo"));
        }
        QVERIFY(QFile::remove(day + "/100000/a.zrvideo"));
        // The link replaces the file under the same name, so a check by name against a kept
        // listing alone would still accept it.
        QVERIFY(QFile::link(tmp.path() + "/secret", day + "/100000/a.zrvideo"));
        QVERIFY(QFile::remove(day + "/100000/b.zrvideo"));
        const DayPathGuard guard(day);
        // The guard must notice both the file turned into a link leading out and the removed file.
        QVERIFY(!guard.accepts(day + "/100000/a.zrvideo"));
        QVERIFY(!guard.accepts(day + "/100000/b.zrvideo"));
    }
};

QTEST_GUILESS_MAIN(TestDayPathGuard)
#include "tst_daypathguard.moc"
