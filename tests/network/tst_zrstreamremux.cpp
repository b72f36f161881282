// The remux of raw stream data (each picture behind the line feed the stream client
// keeps), judged by ffprobe; and that each failing step keeps the input.

#include "logcapture.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zrstreamremux.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes the first count pictures of camera 1 of a sample as the downloader stores
// the stream's raw frames: a line feed, then the picture.
bool write_raw(const QString& sample, int count, const QString& path)
{
    // Takes the first file named 1_*.zrseek anywhere under the sample; its .zrvideo twin holds the
    // pictures the seek lines size.
    QDirIterator it(sample, {QStringLiteral("1_*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return false;
    QFile seek(it.next());
    QFile video(QString(seek.fileName()).replace(QLatin1String(".zrseek"), QLatin1String(".zrvideo")));
    QFile out(path);
    if (!seek.open(QIODevice::ReadOnly) || !video.open(QIODevice::ReadOnly) ||
        !out.open(QIODevice::WriteOnly))
        return false;
    // Pictures are read back to back from the video file, one per seek line. A missing sixth field
    // gives 0 and writes only the line feed.
    for (int i = 0; i < count && !seek.atEnd(); ++i) {
        const QList<QByteArray> fields = seek.readLine().trimmed().split(':');
        out.write("\n" + video.read(fields.value(5).toInt()));
    }
    // True even when the seek file held fewer than count lines.
    return true;
}

// Codec name of each stream and presentation time of each packet, in ffprobe's order.
struct Probe
{
    QStringList codecs;
    QList<double> times;
};

// A failed run or unreadable JSON leaves both lists empty, which the callers' size checks then
// catch.
Probe probe(const QString& file)
{
    const zrtest::ProcessResult r =
        zrtest::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                "stream=codec_name:packet=pts_time", "-of", "json", file});
    Probe p;
    const QJsonObject top = QJsonDocument::fromJson(r.out).object();
    for (const QJsonValue& s : top.value(QStringLiteral("streams")).toArray())
        p.codecs << s.toObject().value(QStringLiteral("codec_name")).toString();
    for (const QJsonValue& k : top.value(QStringLiteral("packets")).toArray())
        p.times << k.toObject().value(QStringLiteral("pts_time")).toString().toDouble();
    return p;
}

} // namespace

class TestStreamRemux : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A one-minute, one-camera 160x90 sample at 10 fps without audio in the given codec; an empty
    // path means generation failed.
    QString sample(const QString& codec)
    {
        return zrtest::generate_sample(m_dir.filePath(QStringLiteral("sample-") + codec),
                                       {"--cameras", "1", "--minutes", "1", "--size", "160x90", "--fps", "10",
                                        "--no-audio", "--codec", codec});
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
    }

    // h264 and hevc end in mp4 and mjpeg in avi, and ffprobe must report the same codec back.
    void remuxes_raw_stream_data_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("probed");
        QTest::addColumn<QString>("extension");
        QTest::newRow("h264 to mp4") << "h264"
                                     << "h264"
                                     << "mp4";
        QTest::newRow("hevc to mp4") << "hevc"
                                     << "hevc"
                                     << "mp4";
        QTest::newRow("mjpeg to avi") << "mjpeg"
                                      << "mjpeg"
                                      << "avi";
    }

    void remuxes_raw_stream_data()
    {
        QFETCH(QString, codec);
        QFETCH(QString, probed);
        QFETCH(QString, extension);
        const QString root = sample(codec);
        QVERIFY(!root.isEmpty());
        QTemporaryDir work;
        const QString raw = work.filePath(QStringLiteral("tmp.raw"));
        QVERIFY(write_raw(root, 50, raw));
        const QString temporary = work.filePath(QStringLiteral("tmp.") + extension);
        // The wanted name has a blank. Remux writes it with '_' in its place and reports that name
        // through written.
        const QString wanted = work.filePath(QStringLiteral("my clip.") + extension);
        const QString written_name = work.filePath(QStringLiteral("my_clip.") + extension);

        ZRStreamRemux remux;
        QString written;
        // The stream word left on a local path does not stop it from opening.
        QCOMPARE(remux.remux(raw + QStringLiteral("&zrmultipart=1"), temporary, wanted, 25, &written), 0);
        QCOMPARE(written, written_name);
        QVERIFY(QFileInfo::exists(written_name));
        // Only the final file is left: the raw input, the temporary file and the name with the
        // blank are all absent.
        QVERIFY(!QFileInfo::exists(wanted));
        QVERIFY(!QFileInfo::exists(temporary));
        QVERIFY(!QFileInfo::exists(raw));

        const Probe p = probe(written_name);
        QCOMPARE(p.codecs, QStringList{probed});
        QCOMPARE(p.times.size(), 50);
        // Consecutive packets must be 1/25 s apart, within 1.5 ms.
        for (int i = 1; i < p.times.size(); ++i)
            QVERIFY2(qAbs(p.times[i] - p.times[i - 1] - 0.04) < 0.0015,
                     qPrintable(QStringLiteral("packet %1 at %2 s").arg(i).arg(p.times[i])));
    }

    // Negative results come from the three failures named by their rows before any output is kept.
    // 1 comes with no frame rate or a final folder that is missing, and 0 is success.
    void failing_steps_keep_the_input_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("temporary");
        QTest::addColumn<QString>("final_name");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("replaced");
        // Names relative to a fresh folder holding "in.raw" and an old "out.mp4".
        QTest::newRow("missing input") << "none.raw"
                                       << "tmp.mp4"
                                       << "new.mp4" << 25.0 << -15 << false;
        QTest::newRow("no container for the name") << "in.raw"
                                                   << "tmp.zzz"
                                                   << "new.mp4" << 25.0 << -17 << false;
        QTest::newRow("temporary folder missing") << "in.raw"
                                                  << "no/tmp.mp4"
                                                  << "new.mp4" << 25.0 << -20 << false;
        QTest::newRow("no frame rate") << "in.raw"
                                       << "tmp.mp4"
                                       << "new.mp4" << 0.0 << 1 << false;
        QTest::newRow("final folder missing") << "in.raw"
                                              << "tmp.mp4"
                                              << "no/new.mp4" << 25.0 << 1 << false;
        // An existing final file is overwritten; it does not make the remux fail.
        QTest::newRow("final name taken is replaced") << "in.raw"
                                                      << "tmp.mp4"
                                                      << "out.mp4" << 25.0 << 0 << true;
    }

    void failing_steps_keep_the_input()
    {
        QFETCH(QString, input);
        QFETCH(QString, temporary);
        QFETCH(QString, final_name);
        QFETCH(double, fps);
        QFETCH(int, result);
        QFETCH(bool, replaced);
        const QString root = sample(QStringLiteral("h264"));
        QVERIFY(!root.isEmpty());
        QTemporaryDir work;
        QVERIFY(write_raw(root, 20, work.filePath(QStringLiteral("in.raw"))));
        QFile old(work.filePath(QStringLiteral("out.mp4")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        zrtest::LogCapture log;
        ZRStreamRemux remux;
        QString written;
        QCOMPARE(remux.remux(work.filePath(input), work.filePath(temporary), work.filePath(final_name), fps,
                             &written),
                 result);
        // The input is deleted only on success, and written is set only then.
        QCOMPARE(QFileInfo::exists(work.filePath(QStringLiteral("in.raw"))), result != 0);
        QCOMPARE(written.isEmpty(), result != 0);
        // The old out.mp4 holds 3 bytes, so a larger size means it was replaced.
        QCOMPARE(QFileInfo(work.filePath(QStringLiteral("out.mp4"))).size() > 3, replaced);
        // A result of 1 with a frame rate comes from the final rename here, which must be logged.
        if (result == 1 && fps > 0)
            QVERIFY(log.contains(QStringLiteral("Could not rename")));
        if (result == 0)
            QCOMPARE(probe(written).times.size(), 20);
    }
};

QTEST_GUILESS_MAIN(TestStreamRemux)
#include "tst_zrstreamremux.moc"
