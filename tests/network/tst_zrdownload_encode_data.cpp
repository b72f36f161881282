// A recorder's playback range through the raw data downloader, against the test
// recorder: raw and re-encoded videos judged by ffprobe, the zip judged by unzip and
// zipinfo, progress in local time, the end of the reply ending the job, the rate kept
// rational and never zero, two downloads side by side, stop and restart, the failures
// with their codes, and a disk that stops taking bytes.

#include "logcapture.h"
#include "samplegenerator.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrdownload_encode_data.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace {

// One run's observations, filled through the downloader's signals: how many times finished fired,
// each error code in the order it came, each progress pair of current time and end time, and the
// generic messages.
struct Outcome
{
    int finished = 0;
    QList<int> errors;
    QList<QPair<QString, QString>> progress;
    QStringList messages;
    int stalls = 0; // jobs given up after waiting too long for a frame
};

struct Probe
{
    QString codec;
    QString rate;
    // Stays -1 when ffprobe reports no packet count, so a missing or unreadable video never equals
    // an expected count.
    int packets = -1;
};

// Runs ffprobe on the first video stream with -count_packets, so nb_read_packets counts the
// packets actually read. From the JSON output it takes the codec name, the frame rate as ffprobe's
// fraction text such as 25/1, and that count.
Probe probe(const QString& file)
{
    const zrtest::ProcessResult r =
        zrtest::run(QStringLiteral("ffprobe"),
                    {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,r_frame_rate,nb_read_packets", "-of", "json", file});
    const QJsonObject s =
        QJsonDocument::fromJson(r.out).object().value(QStringLiteral("streams")).toArray().at(0).toObject();
    return {s.value(QStringLiteral("codec_name")).toString(),
            s.value(QStringLiteral("r_frame_rate")).toString(),
            s.value(QStringLiteral("nb_read_packets")).toString(QStringLiteral("-1")).toInt()};
}

} // namespace

class TestRawDataDownloader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    zrtest::TestRecorder m_recorder; // 25 fps H.264, 10:00 to 10:01 on 2024-03-05
    zrtest::TestRecorder m_half;     // 12.5 fps, same minute
    // Path of the 25 fps sample, kept so a test can start a recorder of its own on it with
    // different playback words.
    QString m_sample25;

    // Builds a downloader against a test recorder with an empty key, id 1 and no pre-roll. As the
    // request rows show, start is a yyyyMMddhhmmss stamp and duration is in seconds.
    std::unique_ptr<ZRDownload_encode_data> downloader(const zrtest::TestRecorder& r, const QString& start,
                                                       const QString& video, const QString& format,
                                                       int duration)
    {
        return std::make_unique<ZRDownload_encode_data>(r.scheme(), r.host(), r.port(), QString(), start,
                                                        video, format, QString(), QStringLiteral("cam"), 1u,
                                                        0, 1, duration);
    }

    // Starts the downloader, runs while_running (if given) while the job goes on, then waits up to
    // 60 s for its thread to end. A timeout only warns, which leaves the comparisons to fail.
    static Outcome run(ZRDownload_encode_data& d, const std::function<void()>& while_running = {})
    {
        Outcome o;
        // The connections hang on this local object and go with it, so a downloader started again,
        // as in stop_then_start_again, does not keep feeding an earlier Outcome that no longer
        // exists.
        QObject context;
        QObject::connect(&d, &ZRDownload_encode_data::finished, &context, [&] { ++o.finished; });
        QObject::connect(&d, &ZRDownload_encode_data::error, &context, [&](int code) { o.errors << code; });
        QObject::connect(&d, &ZRDownload_encode_data::generic_message, &context,
                         [&](const QString& m) { o.messages << m; });
        QObject::connect(&d, &ZRDownload_encode_data::frame_downloaded_encoded, &context,
                         [&](const QString& now, const QString& end) { o.progress << qMakePair(now, end); });
        // Set up before start, so log lines from the job's first step on are counted.
        zrtest::LogCapture log;
        d.start();
        if (while_running)
            while_running();
        if (!zrtest::wait_for_thread_end(d, 60000))
            qWarning("download did not end");
        // Counts log lines holding "frame waited", the sign of a job given up on a stalled stream.
        o.stalls = log.count(QStringLiteral("frame waited"));
        return o;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        // Both samples share camera count, date, the 10:00 start, one minute, size, codec and no
        // audio, so the two recorders differ only in frame rate.
        const QStringList common{"--cameras", "1",         "--date",    "2024-03-05", "--start",
                                 "10:00",     "--minutes", "1",         "--size",     "160x90",
                                 "--codec",   "h264",      "--no-audio"};
        const QString full = zrtest::generate_sample(m_dir.filePath(QStringLiteral("s25")),
                                                     common + QStringList{"--fps", "25"});
        const QString half = zrtest::generate_sample(m_dir.filePath(QStringLiteral("s12")),
                                                     common + QStringList{"--fps", "12.5"});
        // An empty path means the sample could not be generated.
        QVERIFY(!full.isEmpty() && !half.isEmpty());
        m_sample25 = full;
        zrtest::TestRecorder::Options options;
        // Each sample is named for the recorder as name=path.
        options.samples = {QStringLiteral("s25=") + full};
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
        options.samples = {QStringLiteral("s12=") + half};
        QVERIFY2(m_half.start(options), qPrintable(m_half.error()));
    }

    void request_and_times_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<uint>("id");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("preroll");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("end_limit");
        // Appended to every expected request after the end time.
        const QString tail = QStringLiteral("&zrmultipart=1&fps=0&nofpsctrl=1");
        // Worked example: start 10:00:10 with 5 s of pre-roll asks from 10:00:05. A 20 s duration
        // gives end_limit 10:00:30 and an endtime one second later, 10:00:31.
        QTest::newRow("key, id, pre-roll")
            << "abc" << 3u << "20240305100010" << 5 << 20
            << "/cgi-bin/playback?key=abc&id=3&resolution=full&starttime=20240305100005"
               "&endtime=20240305100031" +
                   tail
            << "2024-03-05 10:00:30.000";
        // With an empty key and id 0xFFFFFFFF, both the key and id words are left out, which
        // leaves the query starting with "?&". 60 s from 10:00:10 ends at 10:01:10.
        QTest::newRow("no key, no id") << "" << 0xFFFFFFFFu << "20240305100010" << 0 << 60
                                       << "/cgi-bin/playback?&resolution=full&starttime=20240305100010"
                                          "&endtime=20240305100111" +
                                              tail
                                       << "2024-03-05 10:01:10.000";
        // The key is percent-encoded, so its & and = stay inside the key value instead of adding
        // an id word.
        QTest::newRow("key that would add words") << "a&id=9" << 1u << "20240305100010" << 0 << 1
                                                  << "/cgi-bin/playback?key=a%26id%3D9&id=1&resolution=full"
                                                     "&starttime=20240305100010&endtime=20240305100012" +
                                                         tail
                                                  << "2024-03-05 10:00:11.000";
        // Two minutes across the hour the clocks skip keep their length.
        QTest::newRow("across the spring change") << "k" << 1u << "20240331015950" << 0 << 120
                                                  << "/cgi-bin/playback?key=k&id=1&resolution=full"
                                                     "&starttime=20240331015950&endtime=20240331030151" +
                                                         tail
                                                  << "2024-03-31 03:01:50.000";
    }
    void request_and_times()
    {
        QFETCH(QString, key);
        QFETCH(uint, id);
        QFETCH(QString, start);
        QFETCH(int, preroll);
        QFETCH(int, duration);
        QFETCH(QString, request);
        QFETCH(QString, end_limit);
        // Only the spring-change row depends on the zone's clock change, so only that row is
        // skipped outside Europe/Paris. There, 01:59:50 plus 120 s lands at 03:01:50, because
        // 02:00 to 03:00 does not exist that night.
        if (QString::fromLocal8Bit(qgetenv("TZ")) != QLatin1String("Europe/Paris") &&
            QByteArray(QTest::currentDataTag()) == "across the spring change")
            QSKIP("a zone with summer time only");
        // Never started: request and end_limit are read from the object as built, with no recorder
        // behind the address.
        ZRDownload_encode_data d(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("80"),
                                 key, start, QStringLiteral("/tmp/x.mp4"), QStringLiteral("raw"),
                                 QStringLiteral("full"), QString(), id, preroll, 0, duration);
        QCOMPARE(d.request(), request);
        QCOMPARE(d.end_limit(), end_limit);
    }

    // Each row gives picture times in ms, the picture count, the range in seconds and the
    // recorder's announced rate (0 when there is none), and expects the rate that raw_frame_rate
    // derives.
    void raw_frame_rate_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("duration");
        QTest::addColumn<double>("announced");
        // QCOMPARE matches doubles closely. The late-picture row's 19.79 comes from 19 spaces over
        // 0.96 s (19.7916…), so that row expects the rate given to two decimals.
        QTest::addColumn<double>("rate");
        // count pictures every step ms, from start on
        const auto every = [](int count, qint64 step, qint64 start = 0) {
            QList<qint64> t;
            for (int i = 0; i < count; ++i)
                t << start + i * step;
            return t;
        };
        // 1500 pictures 40 ms apart give 25 per second, which agrees with 1500 / 60.
        QTest::newRow("a minute at 25") << every(1500, 40) << 1500 << 60 << 25.0 << 25.0;
        // 80 ms steps give exactly 12.5, not a value rounded to a whole number.
        QTest::newRow("12.5 stays 12.5") << every(250, 80) << 250 << 20 << 12.5 << 12.5;
        // Only 250 pictures over a 60 s range, yet the 40 ms spacing still gives 25, not 250 / 60.
        QTest::newRow("reply ending before the range") << every(250, 40) << 250 << 60 << 25.0 << 25.0;
        // Two runs of 125 pictures at 40 ms, the second starting at 30 s. The hole of almost 25 s
        // between them does not pull the rate down.
        QTest::newRow("recording with a gap")
            << every(125, 40) + every(125, 40, 30000) << 250 << 60 << 25.0 << 25.0;
        // Integer division places the 900 times 33 or 34 ms apart. With no announced rate, the row
        // still expects exactly 30.
        QList<qint64> thirty;
        for (int i = 0; i < 900; ++i)
            thirty << i * 1000 / 30;
        QTest::newRow("30 in whole milliseconds") << thirty << 900 << 30 << 0.0 << 30.0;
        // 19 spaces in 960 ms: the late one counts, real time is kept.
        QTest::newRow("a late picture is no gap")
            << every(10, 40) + every(10, 40, 600) << 20 << 1 << 0.0 << 19.79;
        // With no times, the announced 12.5 is used rather than 30 pictures spread over 3600 s.
        QTest::newRow("no times: the recorder's rate") << QList<qint64>() << 30 << 3600 << 12.5 << 12.5;
        // With no times and no announced rate, 1500 pictures over 60 s give 25.
        QTest::newRow("no times, no rate: over the range") << QList<qint64>() << 1500 << 60 << 0.0 << 25.0;
        // 30 pictures over 3600 s would give about 0.008; the row expects 1, so the rate never
        // reaches zero.
        QTest::newRow("nothing known") << QList<qint64>() << 30 << 3600 << 0.0 << 1.0;
    }
    void raw_frame_rate()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(int, frames);
        QFETCH(int, duration);
        QFETCH(double, announced);
        QFETCH(double, rate);
        QCOMPARE(ZRDownload_encode_data::raw_frame_rate(times, frames, duration, announced), rate);
    }

    // Twenty seconds as raw data, described and archived: the zip holds the descriptor
    // then the video, and nothing else remains.
    void raw_range_into_an_archive()
    {
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        const QString descriptor = out.filePath(QStringLiteral("clip.json"));
        const QString zip = out.filePath(QStringLiteral("clip.zip"));
        {
            // An older descriptor already sits at the path. The unzipped text below shows its line
            // kept, with the new descriptor appended after it.
            QFile old(descriptor);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("first\n");
        }
        // The format "RAW" in capitals is accepted like "raw".
        auto d = downloader(m_recorder, QStringLiteral("20240305100010"), video, QStringLiteral("RAW"), 20);
        // The descriptor arrives base64-encoded, and its non-ASCII é must come back as the same
        // UTF-8 bytes.
        d->set_descriptor(QString::fromLatin1(QByteArray("{\"camera\": \"caméra 1\"}").toBase64()),
                          descriptor);
        d->set_archive_path(zip);
        const Outcome o = run(*d);
        QCOMPARE(o.errors, QList<int>());
        QCOMPARE(o.finished, 1);
        // Only the zip remains; the video and the descriptor are not left beside it.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"clip.zip"});
        // Progress in local time, like the end it is measured against.
        QCOMPARE(o.progress.first(), qMakePair(QStringLiteral("2024-03-05 10:00:10.000"),
                                               QStringLiteral("2024-03-05 10:00:30.000")));
        QCOMPARE(o.progress.last().first, QStringLiteral("2024-03-05 10:00:30.000"));
        // 20 s at 25 fps make 500 intervals, and both ends are reported, hence 501 progress
        // signals.
        QCOMPARE(o.progress.size(), 501);
        QCOMPARE(o.messages.size(), 2);

        const zrtest::ProcessResult test = zrtest::run(QStringLiteral("unzip"), {"-t", zip});
        // unzip -t tests the integrity of every member.
        QVERIFY2(test.exit_code == 0 && test.out.contains("No errors detected"), test.out.constData());
        // zipinfo -1 lists the names in archive order: the descriptor first, then the video.
        QCOMPARE(zrtest::run(QStringLiteral("zipinfo"), {"-1", zip}).out,
                 QByteArray("clip.json\nclip.mp4\n"));
        QCOMPARE(zrtest::run(QStringLiteral("unzip"), {"-q", zip, "-d", out.filePath(QStringLiteral("x"))})
                     .exit_code,
                 0);
        QFile text(out.filePath(QStringLiteral("x/clip.json")));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(text.readAll()), QStringLiteral("first\n{\"camera\": \"caméra 1\"}\n"));
        const Probe p = probe(out.filePath(QStringLiteral("x/clip.mp4")));
        QCOMPARE(p.codec, QStringLiteral("h264"));
        // One packet for each progress signal.
        QCOMPARE(p.packets, 501);
    }

    // The rate stays as the recorder gives it (12.5 is 25/2), and a range cut short by
    // the end of the recording ends with the reply, remuxed at the recording's rate.
    void rates_and_the_end_of_the_reply_data()
    {
        QTest::addColumn<bool>("half");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("packets");
        QTest::addColumn<QString>("rate");
        // 10 s at 12.5 fps from 10:00:00 make 125 intervals, so 126 packets, and ffprobe shows the
        // rate 25/2. The format in capitals is accepted.
        QTest::newRow("encode at 12.5") << true << "H264"
                                        << "20240305100000" << 10 << 126 << "25/2";
        // From 10:00:50 the one-minute recording has only 10 s left, so 250 pictures arrive
        // although 3600 s were asked.
        QTest::newRow("encode, reply ends first") << false << "h264"
                                                  << "20240305100050" << 3600 << 250 << "25/1";
        QTest::newRow("raw, reply ends first") << false << "raw"
                                               << "20240305100050" << 3600 << 250 << "25/1";
        // A 60 s range from 10:00:50 still reaches past 10:01:00, so the reply ends first with the
        // same 250.
        QTest::newRow("raw, reply ends within the range") << false << "raw"
                                                          << "20240305100050" << 60 << 250 << "25/1";
    }
    void rates_and_the_end_of_the_reply()
    {
        QFETCH(bool, half);
        QFETCH(QString, format);
        QFETCH(QString, start);
        QFETCH(int, duration);
        QFETCH(int, packets);
        QFETCH(QString, rate);
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        // half selects the 12.5 fps recorder.
        auto d = downloader(half ? m_half : m_recorder, start, video, format, duration);
        const Outcome o = run(*d);
        QCOMPARE(o.errors, QList<int>());
        QCOMPARE(o.finished, 1);
        // Ended by the reply, not given up after the empty waits of a stalled stream.
        QCOMPARE(o.stalls, 0);
        const Probe p = probe(video);
        QCOMPARE(p.codec, QStringLiteral("h264"));
        QCOMPARE(p.packets, packets);
        QCOMPARE(p.rate, rate);
    }

    // What the recorder's reply holds besides pictures, and what it leaves out: a pause
    // part is no frame to encode (the job ends with every picture), and a raw range with
    // a gap in the recording keeps the pictures' own rate instead of spreading them over
    // the range.
    void parts_without_pictures_and_gaps_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("packets");
        QTest::addColumn<QString>("rate");
        // With pause=100, the 8 s from 10:00:10 still yield 201 packets, the count a reply without
        // a pause part gives.
        QTest::newRow("pause part, encoded") << "pause=100"
                                             << "h264" << 201 << "25/1";
        QTest::newRow("pause part, raw") << "pause=100"
                                         << "raw" << 201 << "25/1";
        // 10:00:12 to 10:00:16 left out: 51 pictures before, 50 after.
        QTest::newRow("gap, raw") << "gap=50:100"
                                  << "raw" << 101 << "25/1";
    }
    void parts_without_pictures_and_gaps()
    {
        QFETCH(QString, words);
        QFETCH(QString, format);
        QFETCH(int, packets);
        QFETCH(QString, rate);
        // A recorder of its own, since playback words change the reply; the shared recorders stay
        // as they are.
        zrtest::TestRecorder recorder;
        zrtest::TestRecorder::Options options;
        options.samples = {QStringLiteral("s25=") + m_sample25};
        options.playback_words = words;
        QVERIFY2(recorder.start(options), qPrintable(recorder.error()));
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        auto d = downloader(recorder, QStringLiteral("20240305100010"), video, format, 8);
        const Outcome o = run(*d);
        QCOMPARE(o.errors, QList<int>());
        QCOMPARE(o.finished, 1);
        const Probe p = probe(video);
        // In the gap row, 101 packets at 25/1, rather than 101 pictures spread over the 8 s range
        // (about 12.6).
        QCOMPARE(p.packets, packets);
        QCOMPARE(p.rate, rate);
    }

    // Two rows at once each have their own temporary files.
    void two_raw_downloads_side_by_side()
    {
        QTemporaryDir out;
        // a covers 10:00:00 to 10:00:20, so 501 packets; b covers 10:00:30 to 10:00:40, so 251.
        auto a = downloader(m_recorder, QStringLiteral("20240305100000"),
                            out.filePath(QStringLiteral("a.mp4")), QStringLiteral("raw"), 20);
        auto b = downloader(m_recorder, QStringLiteral("20240305100030"),
                            out.filePath(QStringLiteral("b.mp4")), QStringLiteral("raw"), 10);
        // Attached before either start, so no finished signal can be missed.
        zrtest::SignalRecorder a_done(a.get(), &ZRDownload_encode_data::finished);
        zrtest::SignalRecorder b_done(b.get(), &ZRDownload_encode_data::finished);
        // Both are started before either is waited on, so the two jobs overlap.
        a->start();
        b->start();
        QVERIFY(zrtest::wait_for_thread_end(*a, 60000));
        QVERIFY(zrtest::wait_for_thread_end(*b, 60000));
        QCOMPARE(a_done.count(), 1);
        QCOMPARE(b_done.count(), 1);
        QCOMPARE(probe(out.filePath(QStringLiteral("a.mp4"))).packets, 501);
        QCOMPARE(probe(out.filePath(QStringLiteral("b.mp4"))).packets, 251);
    }

    void failures_end_with_their_code_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<int>("code");
        QTest::newRow("archive already there") << "archive" << -29;
        QTest::newRow("fewer than 50 frames encoded") << "short" << -14;
        QTest::newRow("raw, nothing in the range") << "empty raw" << -1;
        QTest::newRow("encode, nothing in the range") << "empty encode" << -10;
        QTest::newRow("descriptor that does not decode") << "base64" << -30;
        QTest::newRow("descriptor in a missing folder") << "folder" << -31;
    }
    void failures_end_with_their_code()
    {
        QFETCH(QString, case_name);
        QFETCH(int, code);
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        // The empty cases start at 11:00:00, an hour after the one-minute recording, so their
        // range holds no picture. Only "empty raw" is raw; every other case encodes.
        const bool empty = case_name.startsWith(QLatin1String("empty"));
        const QString format =
            case_name == QLatin1String("empty raw") ? QStringLiteral("raw") : QStringLiteral("h264");
        // "short" asks for 1 s, which at 25 fps is at most 26 pictures counting both ends, under
        // the 50 the code requires.
        auto d = downloader(m_recorder,
                            empty ? QStringLiteral("20240305110000") : QStringLiteral("20240305100010"),
                            video, format, case_name == QLatin1String("short") ? 1 : 3);
        // Request count before the run, to show that the archive case fails before asking the
        // recorder anything.
        const int requests = m_recorder.requests().size();
        if (case_name == QLatin1String("archive")) {
            // Opening for writing creates clip.zip, so the archive path is already taken.
            QFile taken(out.filePath(QStringLiteral("clip.zip")));
            QVERIFY(taken.open(QIODevice::WriteOnly));
            d->set_archive_path(taken.fileName());
        } else if (case_name == QLatin1String("base64")) {
            // "!!!!" is not valid base64.
            d->set_descriptor(QStringLiteral("!!!!"), out.filePath(QStringLiteral("clip.json")));
        } else if (case_name == QLatin1String("folder")) {
            // "eA==" decodes, but the folder "none" does not exist.
            d->set_descriptor(QStringLiteral("eA=="), out.filePath(QStringLiteral("none/clip.json")));
        }
        const Outcome o = run(*d);
        QCOMPARE(o.finished, 0);
        QCOMPARE(o.errors, QList<int>{code});
        // Each failure ends on its own, not through the give-up on a stalled stream.
        QCOMPARE(o.stalls, 0);
        if (case_name == QLatin1String("archive"))
            QCOMPARE(m_recorder.requests().size(), requests);
        if (case_name == QLatin1String("short"))
            QVERIFY(!QFileInfo::exists(video));
    }

    // A user stop ends an encoding with -34 and no file; the same downloader started
    // again runs its whole range.
    void stop_then_start_again()
    {
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        auto d = downloader(m_recorder, QStringLiteral("20240305100000"), video, QStringLiteral("h264"), 20);
        // Outcome is only filled once run returns, so this recorder lets while_running see
        // progress as it comes.
        zrtest::SignalRecorder progress(d.get(), &ZRDownload_encode_data::frame_downloaded_encoded);
        const Outcome stopped = run(*d, [&] {
            // Waits for at least one encoded frame, so the stop lands in the middle of the
            // encoding.
            QTRY_VERIFY(progress.count() > 0);
            d->set_stop_from_user();
        });
        QCOMPARE(stopped.errors, QList<int>{-34});
        // Fewer than the 501 of a full run.
        QVERIFY(stopped.progress.size() < 501);
        QVERIFY(!QFileInfo::exists(video));

        // The same object runs again after its stop and covers the full 20 s, so 501 packets.
        const Outcome again = run(*d);
        QCOMPARE(again.errors, QList<int>());
        QCOMPARE(again.finished, 1);
        QCOMPARE(probe(video).packets, 501);
    }

    // A stop that comes before the thread's first step is kept: the job ends with the
    // user's code and no file, instead of downloading the whole range. Repeated, as the
    // thread may or may not have started when the stop comes.
    void a_stop_right_after_the_start_is_kept()
    {
        QTemporaryDir out;
        const QString video = out.filePath(QStringLiteral("clip.mp4"));
        auto d = downloader(m_recorder, QStringLiteral("20240305100000"), video, QStringLiteral("h264"), 20);
        // The same downloader each time. Each stop comes right after start, at whatever point the
        // thread has reached.
        for (int i = 0; i < 10; ++i) {
            const Outcome o = run(*d, [&] { d->set_stop_from_user(); });
            // run returns only after its wait, so the thread must have ended by now.
            QVERIFY(d->isFinished());
            QCOMPARE(o.errors, QList<int>{-34});
            QCOMPARE(o.finished, 0);
            QVERIFY(!QFileInfo::exists(video));
        }
    }

    // A disk that stops taking bytes (a file-size limit here) ends a raw download with
    // the file error after a bounded number of tries, not in an endless retry.
    void a_write_that_keeps_failing_ends_the_job()
    {
        QTemporaryDir out;
        // 30 s of raw video, more than the 40000 bytes the limit below allows.
        auto d = downloader(m_recorder, QStringLiteral("20240305100000"),
                            out.filePath(QStringLiteral("clip.mp4")), QStringLiteral("raw"), 30);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
        // process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered, so the old value can be set back without privileges.
        small.rlim_cur = 40000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Outcome o = run(*d);
        // Restored before any comparison, since a failing QCOMPARE returns from the test at once
        // and would leave the limit on for the tests after it.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(o.finished, 0);
        QCOMPARE(o.errors, QList<int>{-9});
        // The job ends on the write failure itself, not by waiting for frames.
        QCOMPARE(o.stalls, 0);
    }
};

// The encoder draws its band with fonts: a GUI application.
QTEST_MAIN(TestRawDataDownloader)
#include "tst_zrdownload_encode_data.moc"
