// Re-encoding exports of generated recordings, judged by ffprobe and ffmpeg against what
// the seek tables of the range hold.

#include "exportfixtures.h"
#include "ff_export.h"
#include "samplegenerator.h"
#include "zrfile.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace exportfixtures;

namespace {

QList<QFileInfo> recordings(const QString& root)
{
    QList<QFileInfo> out;
    for (const QString& p : samplecheck::files_under(root, QStringLiteral("1_*.zrvideo")))
        out << QFileInfo(p);
    return out;
}

// The pictures a range holds by its seek tables: from the first key frame at or after
// begin up to end (ranges here end where recordings end).
QList<samplecheck::SeekLine> expected_pictures(const QList<QFileInfo>& files, const QString& begin,
                                               const QString& end)
{
    QList<samplecheck::SeekLine> out;
    for (const QFileInfo& f : files) {
        const QString table =
            f.absoluteFilePath().replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"));
        for (const samplecheck::SeekLine& line : samplecheck::read_seek(table)) {
            const QString hms = line.stamp.mid(8, 6);
            if (line.valid_date && hms >= begin && hms < end && (!out.isEmpty() || line.key))
                out << line;
        }
    }
    return out;
}

qint64 ms_of(const QString& stamp)
{
    return QDateTime::fromString(stamp, QStringLiteral("yyyyMMddHHmmsszzz")).toMSecsSinceEpoch();
}

// The sound frames the recordings hold, as ffprobe reads their data files, whose time lies
// from one seek-table stamp to another. Times count from the first file's first frame,
// which its table stamps at the recording's start; a frame belongs to its time once,
// whichever file holds it.
int recorded_sound_frames(const QList<QFileInfo>& files, const QString& from, const QString& to)
{
    qint64 origin_ms = -1;
    double origin_pts = 0;
    int count = 0;
    for (const QFileInfo& f : files) {
        const QString data =
            f.absoluteFilePath().replace(QLatin1String(".zrvideo"), QLatin1String(".zraudio"));
        const auto r = zrtest::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "packet=pts_time", "-of", "csv=p=0", data});
        for (const QByteArray& line : r.out.split('\n')) {
            bool ok = false;
            const double pts = line.split(',').first().trimmed().toDouble(&ok);
            if (!ok)
                continue;
            if (origin_ms < 0) {
                const QList<QByteArray> table =
                    samplecheck::read_all(data + QStringLiteral("seek")).split('\n');
                origin_ms = ms_of(QString::fromLatin1(table.first().split(':').first()));
                origin_pts = pts;
            }
            const qint64 ms = origin_ms + qRound64((pts - origin_pts) * 1000.0);
            count += ms >= ms_of(from) && ms <= ms_of(to);
        }
    }
    return count;
}

struct Outcome
{
    QList<int> progress;
    QList<int> errors;
    int endings = 0;
    int encoded = 0;
    QString last_stamp;
    QString end;
};

ff_export* make_job(const QList<QFileInfo>& files, const QString& begin, const QString& end,
                    const QString& output, const QString& codec, bool overlay, bool audio)
{
    auto* job = new ff_export;
    job->set_file_list(files);
    job->set_start_time(begin);
    job->set_end_time(end);
    job->set_stream(QStringLiteral("1"));
    if (!files.isEmpty())
        job->set_camera_hash(
            ZRFile::hash_cameras_list(files.first().dir().path() + QStringLiteral("/.."), {}));
    job->set_encoding(output, codec, overlay, QStringLiteral("normal"));
    job->set_audio(audio);
    return job;
}

Outcome run_job(ff_export* job)
{
    QSignalSpy progress(job, &ff_export::valueChanged);
    QSignalSpy errors(job, &ff_export::error);
    QSignalSpy endings(job, &ff_export::endingsignal);
    QSignalSpy encoded(job, &ff_export::frame_downloaded_encoded);
    job->start();
    job->wait();
    Outcome o;
    for (const QList<QVariant>& a : std::as_const(progress))
        o.progress << a.first().toInt();
    for (const QList<QVariant>& a : std::as_const(errors))
        o.errors << a.first().toInt();
    o.endings = int(endings.size());
    o.encoded = int(encoded.size());
    if (!encoded.isEmpty()) {
        o.last_stamp = encoded.last().at(0).toString();
        o.end = encoded.last().at(1).toString();
    }
    return o;
}

ZRFrame entry(const QString& file, qint64 ms)
{
    ZRFrame e;
    e.set_data_file(file);
    e.set_timestamp(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddHHmmsszzz")));
    return e;
}

} // namespace

class TestFfExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sound;   // 10 fps, a key frame every 2 s, with audio
    QString m_resized; // 12.5 fps, no audio, smaller from the second minute

    QString sample(const QString& name) const
    {
        return name == QLatin1String("resized") ? m_resized : m_sound;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString samples = m_dir.filePath(QStringLiteral("samples"));
        m_sound = zrtest::generate_sample(
            samples, {"--cameras", "1", "--minutes", "2", "--size", "320x180", "--fps", "10", "--gop", "20"});
        m_resized =
            zrtest::generate_sample(samples, {"--cameras", "1", "--minutes", "2", "--size", "320x180",
                                              "--fps", "12.5", "--second-size", "256x144", "--no-audio"});
        QVERIFY(!m_sound.isEmpty());
        QVERIFY(!m_resized.isEmpty());
    }

    void frame_rate_of_data()
    {
        QTest::addColumn<QList<ZRFrame>>("entries");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        const qint64 t0 = QDateTime(QDate(2024, 3, 15), QTime(10, 0)).toMSecsSinceEpoch();
        auto steady = [&](const QString& file, qint64 from, int count, double fps) {
            QList<ZRFrame> out;
            for (int i = 0; i < count; ++i)
                out << entry(file, from + qint64(std::floor(i * 1000.0 / fps)));
            return out;
        };
        QTest::newRow("25") << steady("a", t0, 1500, 25) << 25 << 1;
        QTest::newRow("12.5") << steady("a", t0, 750, 12.5) << 25 << 2;
        QTest::newRow("30, stamps of 33 and 34 ms") << steady("a", t0, 1800, 30) << 30 << 1;
        QTest::newRow("29.97") << steady("a", t0, 1798, 29.97) << 2997 << 100;
        QTest::newRow("gap between two files")
            << steady("a", t0, 750, 12.5) + steady("b", t0 + 300000, 750, 12.5) << 25 << 2;
        QTest::newRow("one picture") << steady("a", t0, 1, 25) << 0 << 1;
        QTest::newRow("one millisecond") << QList<ZRFrame>{entry("a", t0), entry("a", t0)} << 0 << 1;
        QTest::newRow("none") << QList<ZRFrame>() << 0 << 1;
    }

    void frame_rate_of()
    {
        QFETCH(QList<ZRFrame>, entries);
        QFETCH(int, num);
        QFETCH(int, den);
        const AVRational rate = ff_export::frame_rate_of(entries);
        QCOMPARE(rate.num, num);
        QCOMPARE(rate.den, den);
    }

    void audio_write_times_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<qint64>>("written");
        QTest::newRow("in order") << QList<qint64>{0, 64, 128} << QList<qint64>{0, 64, 128};
        // A minute closed by a frame stamped at the next minute's start, which the next
        // file's first frame shares.
        QTest::newRow("minute boundary")
            << QList<qint64>{59936, 60000, 60000, 60064} << QList<qint64>{59936, 60000, 60001, 60064};
        QTest::newRow("no room before the next")
            << QList<qint64>{0, 64, 64, 65} << QList<qint64>{0, 64, -1, 65};
        QTest::newRow("earlier than the one before")
            << QList<qint64>{0, 128, 64, 192} << QList<qint64>{0, 128, 129, 192};
        QTest::newRow("a block given twice")
            << QList<qint64>{0, 64, 128, 0, 64, 128, 192} << QList<qint64>{0, 64, 128, -1, -1, 129, 192};
        QTest::newRow("last packet") << QList<qint64>{0, 64, 64} << QList<qint64>{0, 64, 65};
        QTest::newRow("none") << QList<qint64>() << QList<qint64>();
    }

    // Every packet the muxer is given moves forward in time; none is lost that fits.
    void audio_write_times()
    {
        QFETCH(QList<qint64>, times);
        QTEST(ff_export::audio_write_times(times), "written");
    }

    void formats_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("probed");
        QTest::addColumn<QString>("pix_fmt");
        QTest::addColumn<double>("fps");
        // Begins a second before a key frame: the file starts at that key frame.
        QTest::newRow("mp4 h264 with audio") << "sound"
                                             << "libx264"
                                             << "a.mp4" << true << "100041"
                                             << "100200"
                                             << "h264"
                                             << "yuv420p" << 10.0;
        QTest::newRow("mp4 H265") << "sound"
                                  << "H265"
                                  << "b.mp4" << false << "100150"
                                  << "100200"
                                  << "hevc"
                                  << "yuv420p" << 10.0;
        QTest::newRow("avi mjpeg") << "sound"
                                   << "mjpeg"
                                   << "c.avi" << false << "100140"
                                   << "100200"
                                   << "mjpeg"
                                   << "yuvj420p" << 10.0;
        QTest::newRow("webm vp9") << "sound"
                                  << "vp9"
                                  << "d.webm" << false << "100150"
                                  << "100200"
                                  << "vp9"
                                  << "yuv420p" << 10.0;
        // 12.5 fps across a change of size, audio asked for where there is none.
        QTest::newRow("mp4 h264 12.5 fps resized") << "resized"
                                                   << "h264"
                                                   << "e.mp4" << true << "100056"
                                                   << "100200"
                                                   << "h264"
                                                   << "yuv420p" << 12.5;
    }

    // Every picture of the range from its first key frame is in the file, at the size of
    // the first one, for the time the range lasts; the file decodes cleanly, its sound is
    // interleaved in time order and its first picture carries the band.
    void formats()
    {
        QFETCH(QString, sample);
        QFETCH(QString, codec);
        QFETCH(QString, name);
        QFETCH(bool, audio);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(QString, probed);
        QFETCH(QString, pix_fmt);
        QFETCH(double, fps);
        const QList<QFileInfo> files = recordings(this->sample(sample));
        const QList<samplecheck::SeekLine> expected = expected_pictures(files, begin, end);
        QVERIFY(expected.size() >= 100);
        QTemporaryDir out;
        const QString path = out.filePath(name);
        std::unique_ptr<ff_export> job(make_job(files, begin, end, path, codec, true, audio));
        const Outcome o = run_job(job.get());
        QCOMPARE(o.errors, QList<int>());
        QCOMPARE(o.endings, 1);
        QCOMPARE(o.encoded, int(expected.size()));
        QCOMPARE(o.last_stamp, expected.last().stamp);
        QCOMPARE(o.end, end);
        QVERIFY(std::is_sorted(o.progress.begin(), o.progress.end()));
        QVERIFY(o.progress.last() >= 95 && o.progress.last() <= 100);
        QCOMPARE(all_files(out.path()), QStringList{name});

        const VideoProbe p = probe_video(path);
        QCOMPARE(p.codec, probed);
        QCOMPARE(p.pix_fmt, pix_fmt);
        QCOMPARE(p.width, 320);
        QCOMPARE(p.height, 180);
        QCOMPARE(p.frames, int(expected.size()));
        const double span = (ms_of(expected.last().stamp) - ms_of(expected.first().stamp)) / 1000.0;
        QVERIFY2(qAbs(video_span(path) - span) < 1.0 / fps, qPrintable(QString::number(video_span(path))));
        QCOMPARE(decode_errors(path), QString());

        const QList<Packet> all = packets(path);
        const QList<double> sound = times_of(all, QStringLiteral("audio"));
        if (audio && sample == QLatin1String("sound")) {
            QVERIFY(sound.size() > int(span * 10));
            QVERIFY(std::is_sorted(sound.begin(), sound.end()));
            // Across the change of minute too, the sound goes on: AAC frames of 64 ms.
            double widest = 0;
            for (int i = 1; i < sound.size(); ++i)
                widest = qMax(widest, sound.at(i) - sound.at(i - 1));
            QVERIFY2(widest < 0.2, qPrintable(QString::number(widest)));
            // None lost where a minute's closing frame and the next minute's first share a
            // time.
            QCOMPARE(sound.size(),
                     recorded_sound_frames(files, expected.first().stamp, expected.last().stamp));
            QVERIFY(sound.first() >= 0);
            QVERIFY(sound.last() <= span + 0.1);
            int run = 0;
            int longest = 0;
            for (const Packet& packet : all) {
                run = packet.kind == QLatin1String("video") ? run + 1 : 0;
                longest = qMax(longest, run);
            }
            QVERIFY2(longest < 3 * fps, qPrintable(QString::number(longest)));
        } else {
            QVERIFY(sound.isEmpty());
        }

        const QImage first = decoded_picture(path, 0, 320, 180);
        QVERIFY(!first.isNull());
        int black = 0;
        int white = 0;
        for (int y = 1; y < 12; ++y)
            for (int x = 0; x < 320; ++x) {
                black += qGray(first.pixel(x, y)) < 40;
                white += qGray(first.pixel(x, y)) > 190;
            }
        QVERIFY2(black > 320 * 11 / 2 && white > 30,
                 qPrintable(QStringLiteral("%1 %2").arg(black).arg(white)));
    }

    void nothing_to_encode_data()
    {
        QTest::addColumn<bool>("with_files");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("code");
        QTest::newRow("no recording") << false << "100000"
                                      << "100200"
                                      << "libx264" << -10;
        QTest::newRow("range outside the recordings") << true << "110000"
                                                      << "110100"
                                                      << "libx264" << -10;
        QTest::newRow("unknown encoder") << true << "100000"
                                         << "100010"
                                         << "theora" << -5;
    }

    // A run that writes no picture fails with its code and leaves no file.
    void nothing_to_encode()
    {
        QFETCH(bool, with_files);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(QString, codec);
        QFETCH(int, code);
        QTemporaryDir out;
        std::unique_ptr<ff_export> job(make_job(with_files ? recordings(m_sound) : QList<QFileInfo>(), begin,
                                                end, out.filePath("x.mp4"), codec, false, false));
        const Outcome o = run_job(job.get());
        QCOMPARE(o.errors, QList<int>{code});
        QCOMPARE(o.endings, 0);
        QCOMPARE(all_files(out.path()), QStringList());
    }

    // A stop before the first picture ends without a file; a stop later keeps what was
    // encoded as a whole file.
    void stop()
    {
        QTemporaryDir out;
        std::unique_ptr<ff_export> early(make_job(recordings(m_sound), "100000", "100200",
                                                  out.filePath("early.mp4"), "libx264", false, false));
        early->set_stop();
        const Outcome none = run_job(early.get());
        QCOMPARE(none.errors, QList<int>());
        QCOMPARE(none.endings, 1);
        QCOMPARE(all_files(out.path()), QStringList());

        // Counted on the job's thread: declared first, it outlives the job that a failed check
        // leaves running.
        std::atomic<int> frames{0};
        std::unique_ptr<ff_export> late(make_job(recordings(m_sound), "100000", "100200",
                                                 out.filePath("late.mp4"), "libx264", true, true));
        connect(late.get(), &ff_export::frame_downloaded_encoded, [&] { ++frames; });
        zrtest::SignalRecorder endings(late.get(), &ff_export::endingsignal);
        late->start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.load() >= 100, 60000);
        late->set_stop();
        QVERIFY(zrtest::wait_for_thread_end(*late, 60000));
        QCOMPARE(endings.count(), 1);
        const VideoProbe p = probe_video(out.filePath("late.mp4"));
        QVERIFY(p.frames >= 100 && p.frames < 1200);
        QCOMPARE(p.frames, frames.load());
        QCOMPARE(decode_errors(out.filePath("late.mp4")), QString());
    }

    // Deleting a running export waits for it and frees what it held.
    void delete_while_running()
    {
        QTemporaryDir out;
        // Counted on the job's thread: declared first, it outlives the job that a failed check
        // leaves running.
        std::atomic<int> frames{0};
        std::unique_ptr<ff_export> job(
            make_job(recordings(m_sound), "100000", "100200", out.filePath("gone.mp4"), "vp9", true, true));
        connect(job.get(), &ff_export::frame_downloaded_encoded, [&] { ++frames; });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.load() >= 5, 60000);
        job.reset();
        QVERIFY(frames.load() < 1200);
    }

    // A seek table missing in the middle of the range: what could be read is exported,
    // and the run says the range was not read whole.
    void range_not_read_whole()
    {
        const QString damaged = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("samples")),
            {"--edge", "missing-seek", "--size", "160x90", "--fps", "5", "--no-audio"});
        QVERIFY(!damaged.isEmpty());
        QTemporaryDir out;
        std::unique_ptr<ff_export> job(make_job(recordings(damaged), "100000", "100300",
                                                out.filePath("part.mp4"), "libx264", false, false));
        const Outcome o = run_job(job.get());
        QCOMPARE(o.errors, QList<int>{-14});
        QCOMPARE(o.endings, 0);
        QVERIFY(o.encoded >= 60 * 5);
        QCOMPARE(probe_video(out.filePath("part.mp4")).frames, o.encoded);
    }

    // A disk that runs full fails the export with the code of a file that could not be
    // written (it did open), and leaves nothing.
    void full_disk()
    {
        const QList<QFileInfo> files = recordings(m_sound);
        ZR_ON_SMALL_DISK(disk, 256 * 1024);
        std::unique_ptr<ff_export> job(
            make_job(files, "100000", "100200", disk.path() + "/full.mp4", "libx264", true, true));
        const Outcome o = run_job(job.get());
        QCOMPARE(o.errors, QList<int>{-4});
        QCOMPARE(o.endings, 0);
        QCOMPARE(all_files(disk.path()), QStringList());
    }
};

QTEST_MAIN(TestFfExport)
#include "tst_ff_export.moc"
