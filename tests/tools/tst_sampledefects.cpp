// Defect folders and large days of the sample generator, checked against ffprobe,
// openssl and the formats read by hand.

#include "samplecheck.h"
#include "samplegenerator.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace samplecheck;

// Generates one folder per edge case under m_out and checks it in a branch of its own; the defect
// is read with the hand-written readers and, for the interleaved case, with ffprobe.
class TestSampleDefects : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;

private slots:
    void initTestCase()
    {
        zrtest::isolate_home(); // no cipher settings: the defaults apply
        // m_out holds every generated folder until the test object is destroyed.
        QVERIFY(m_out.isValid());
    }

    void edge_folders_carry_their_defect_data()
    {
        // Each row name is passed to the generator as its --edge value.
        QTest::addColumn<QString>("edge");
        for (const char* edge : {"crlf", "bad-date", "truncated-data", "missing-seek", "interleaved", "dst",
                                 "spring-gap", "empty-data", "bad-size", "empty-seek"})
            QTest::newRow(edge) << QString::fromLatin1(edge);
    }

    void edge_folders_carry_their_defect()
    {
        QFETCH(QString, edge);
        // The 160x90 size keeps the generated data small.
        const QString folder =
            zrtest::generate_sample(m_out.path(), {QStringLiteral("--edge"), edge, QStringLiteral("--size"),
                                                   QStringLiteral("160x90")});
        QVERIFY(!folder.isEmpty());
        const QStringList seeks = files_under(folder, QStringLiteral("*.zrseek"));
        const QStringList videos = files_under(folder, QStringLiteral("*.zrvideo"));
        // Every case, including those that damage a table, expects at least one video file.
        QVERIFY(!videos.isEmpty());

        if (edge == QLatin1String("crlf")) {
            const QStringList tables = seeks + files_under(folder, QStringLiteral("*.zraudioseek"));
            for (const QString& t : tables) {
                const QByteArray data = read_all(t);
                // Equal counts of "\n" and "\r\n" mean that every line ends in CRLF and none in a
                // bare LF.
                QCOMPARE(data.count('\n'), data.count("\r\n"));
                QVERIFY(data.endsWith("\r\n"));
            }
            return;
        }
        if (edge == QLatin1String("bad-date")) {
            int bad = 0;
            for (const QString& t : seeks) {
                const QList<SeekLine> lines = read_seek(t);
                for (const SeekLine& l : lines)
                    bad += l.valid_date ? 0 : 1;
                // The impossible line takes no bytes of the data file.
                QCOMPARE(
                    QFileInfo(QString(t).replace(QLatin1String(".zrseek"), QLatin1String(".zrvideo"))).size(),
                    sum(sizes_of(lines)));
            }
            // The count runs over every table, so exactly one line in the whole folder has a bad
            // date.
            QCOMPARE(bad, 1);
            return;
        }
        if (edge == QLatin1String("truncated-data")) {
            int short_files = 0;
            for (const QString& v : videos) {
                const qint64 listed = sum(sizes_of(
                    read_seek(QString(v).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")))));
                QVERIFY(QFileInfo(v).size() <= listed);
                // No file may be longer than its table claims, and exactly one may be shorter.
                short_files += QFileInfo(v).size() < listed ? 1 : 0;
            }
            QCOMPARE(short_files, 1);
            return;
        }
        if (edge == QLatin1String("missing-seek")) {
            QStringList orphans;
            // The index is a position in the list sorted by path, which the check below uses to
            // rule out the first and last recording.
            for (int i = 0; i < videos.size(); ++i)
                if (!QFileInfo::exists(
                        QString(videos.at(i)).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"))))
                    orphans << QString::number(i);
            // Neither the first nor the last recording of the day.
            QCOMPARE(orphans.size(), 1);
            // Index 0 and the last index are excluded.
            QVERIFY(orphans.first().toInt() > 0 && orphans.first().toInt() < videos.size() - 1);
            return;
        }
        if (edge == QLatin1String("interleaved")) {
            QTemporaryDir tmp;
            for (const QString& v : videos) {
                const QList<SeekLine> lines =
                    read_seek(QString(v).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")));
                QCOMPARE(QFileInfo(v).size(), sum(sizes_of(lines)));
                for (int i = 0; i < lines.size(); ++i)
                    QCOMPARE(lines.at(i).stream, i % 2 ? QStringLiteral("video2") : QStringLiteral("video1"));
                // Each stream, taken out of the shared data file, is a whole stream of its own.
                const QByteArray data = read_all(v);
                for (const QString stream : {QStringLiteral("video1"), QStringLiteral("video2")}) {
                    QByteArray picked;
                    // offset advances over every line, so each stream's slices are taken at their
                    // true places between the other stream's slices. With sizes 100, 50 and 120,
                    // video1 gets bytes 0–99 and 150–269, and video2 gets bytes 100–149.
                    qint64 offset = 0;
                    for (const SeekLine& l : lines) {
                        if (l.stream == stream)
                            picked += data.mid(offset, l.size);
                        offset += l.size;
                    }
                    QFile f(tmp.filePath(stream + QStringLiteral(".h264")));
                    QVERIFY(f.open(QIODevice::WriteOnly));
                    f.write(picked);
                    f.close();
                    const Probe p = ffprobe(f.fileName(), QStringLiteral("h264"));
                    // The streams alternate, so each holds half the lines as frames.
                    QCOMPARE(p.frames, int(lines.size() / 2));
                    // The second stream is half the first one's width: 80 against 160.
                    QCOMPARE(p.width, stream == QLatin1String("video1") ? 160 : 80);
                }
            }
            return;
        }
        if (edge == QLatin1String("dst")) {
            // 2024-03-31 in Paris: 01:59:59.960 is followed 40 ms later by 03:00:00.000.
            const QStringList hours =
                QDir(day_of(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            // No "020000" directory appears, because local time skips that hour.
            QCOMPARE(hours, QStringList({"010000", "030000"}));
            QStringList starts;
            for (const QString& v : videos)
                starts << QFileInfo(v).completeBaseName().section(QLatin1Char('_'), 2);
            // Two recordings before the jump and two after it.
            QCOMPARE(starts, QStringList({"015800", "015900", "030000", "030100"}));
            const QTimeZone paris("Europe/Paris");
            qint64 previous = -1;
            for (const QString& t : seeks) {
                for (const SeekLine& l : read_seek(t)) {
                    QDateTime when = QDateTime::fromString(l.stamp, QStringLiteral("yyyyMMddHHmmsszzz"));
                    // The parsed wall time is rebuilt in the Paris zone, so the epoch difference
                    // across the jump is 40 ms rather than one hour and 40 ms.
                    when = QDateTime(when.date(), when.time(), paris);
                    QVERIFY(when.isValid());
                    // previous carries over from one table to the next, so the step between
                    // consecutive files is checked too.
                    if (previous >= 0)
                        QCOMPARE(when.toMSecsSinceEpoch() - previous, qint64(40));
                    previous = when.toMSecsSinceEpoch();
                }
            }
            return;
        }
        if (edge == QLatin1String("spring-gap")) {
            // A clock left at winter time: names and stamps run on through 02:00, a local
            // time that the day skips, 40 ms apart by the clock's own reading.
            QCOMPARE(QDir(day_of(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                     QStringList({"010000", "020000"}));
            QStringList starts;
            for (const QString& v : videos)
                starts << QFileInfo(v).completeBaseName().section(QLatin1Char('_'), 2);
            QCOMPARE(starts, QStringList({"015900", "020000", "020100"}));
            int in_gap = 0;
            qint64 previous = -1;
            for (const QString& t : seeks) {
                for (const SeekLine& l : read_seek(t)) {
                    // A fixed offset of +3600 s reads every stamp as winter time, so 02:xx stamps,
                    // which the Paris zone skips, are valid and stay 40 ms apart.
                    const QDateTime when(QDate::fromString(l.stamp.left(8), QStringLiteral("yyyyMMdd")),
                                         QTime::fromString(l.stamp.mid(8), QStringLiteral("HHmmsszzz")),
                                         QTimeZone(3600));
                    QVERIFY(when.isValid());
                    if (previous >= 0)
                        QCOMPARE(when.toMSecsSinceEpoch() - previous, qint64(40));
                    previous = when.toMSecsSinceEpoch();
                    in_gap += l.stamp.mid(8, 2) == QLatin1String("02") ? 1 : 0;
                }
            }
            // Two minutes at 25 lines a second, 40 ms apart, carry the hour "02": 2 × 60 × 25 =
            // 3000.
            QCOMPARE(in_gap, 2 * 60 * 25);
            return;
        }
        // The damaged cases hit the middle minute of three and leave the others whole.
        QCOMPARE(videos.size(), 3);
        QList<bool> whole;
        for (const QString& v : videos) {
            const QString table = QString(v).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"));
            // "Whole" means non-empty with a size equal to its valid table sizes. An empty data
            // file fails the first part, an empty table sums to 0 against a non-empty file, and an
            // oversized line makes the sum too large.
            whole << (QFileInfo(v).size() > 0 && QFileInfo(v).size() == sum(sizes_of(read_seek(table))));
        }
        QCOMPARE(whole, QList<bool>({true, false, true}));
        const QString middle = videos.at(1);
        const QString table = QString(middle).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"));
        if (edge == QLatin1String("empty-data")) {
            QCOMPARE(QFileInfo(middle).size(), 0);
            // The table of the empty data file is still complete: 60 × 25 lines.
            QCOMPARE(read_seek(table).size(), 60 * 25);
            return;
        }
        if (edge == QLatin1String("empty-seek")) {
            QCOMPARE(QFileInfo(table).size(), 0);
            // Only the table is emptied; its data file keeps its bytes.
            QVERIFY(QFileInfo(middle).size() > 0);
            return;
        }
        if (edge == QLatin1String("bad-size")) {
            // One line claims more than the whole data file; the data file is whole.
            const QList<SeekLine> lines = read_seek(table);
            QList<int> sizes = sizes_of(lines);
            int impossible = 0;
            for (int& size : sizes) {
                if (size > QFileInfo(middle).size()) {
                    ++impossible;
                    // Zeroing the impossible size lets the remaining sizes fall short of the file,
                    // which shows that the file still holds the bytes for that line's frame.
                    size = 0;
                }
            }
            QCOMPARE(impossible, 1);
            QVERIFY(sum(sizes) < QFileInfo(middle).size());
            return;
        }
        // Reached only for a row name that no branch above handles.
        QFAIL("unknown edge case");
    }

    void large_day_has_tens_of_thousands_of_small_files()
    {
        QTemporaryDir out;
        // A directory of its own, so that the tens of thousands of files are removed when this
        // test returns rather than with m_out.
        const QString folder = zrtest::generate_sample(out.path(), {QStringLiteral("--large-day")});
        QVERIFY(!folder.isEmpty());
        const QString day = day_of(folder);
        // One directory per hour: 24.
        QCOMPARE(QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 24);
        const QStringList counted = counted_files(day);
        // The count is printed on failure.
        QVERIFY2(counted.size() >= 20000, qPrintable(QString::number(counted.size())));
        const QJsonDocument doc =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/hash.json")));
        // The hash list, deciphered with the default key, has exactly one entry per counted file.
        QCOMPARE(doc.array().size(), counted.size());
        // The formats hold at the small size too: a late recording decodes whole.
        const QString video = day + QStringLiteral("/230000/4_20240315_235900.zrvideo");
        const QList<SeekLine> lines =
            read_seek(QString(video).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")));
        // 60 lines, with the last stamped at 23:59:59.000 for a file that starts at 23:59:00,
        // which fits one line per second.
        QCOMPARE(lines.size(), 60);
        QVERIFY(lines.first().key);
        QCOMPARE(lines.last().stamp, QStringLiteral("20240315235959000"));
        const Probe p = ffprobe(video, QStringLiteral("h264"));
        QCOMPARE(p.frames, 60);
        // ffprobe's packets match the table's sizes one for one, so the table cuts the stream
        // where the parser does.
        QCOMPARE(p.packet_sizes, sizes_of(lines));
    }
};

QTEST_GUILESS_MAIN(TestSampleDefects)
#include "tst_sampledefects.moc"
