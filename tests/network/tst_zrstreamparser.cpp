// The stream parser against the stand-in recorder of tests/support/testrecorder.py,
// fed from generated recordings: what reaches the consumer's queue, the faults a
// recorder shows, the end-of-stream policy and the life cycle seen by an owner.

#include "frame.h"
#include "logcapture.h"
#include "samplegenerator.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "zrcurl.h"
#include "zrstreamparser.h"
#include "zrstreamprotocol.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <deque>
#include <map>
#include <memory>

namespace {

// The consumer's side: its queue and lock, as the display thread and the
// downloader keep them.
struct Consumer
{
    // The consumer owns every frame the parser appends here: clear() and the destructor delete
    // them, so a test must have its parser ended or Destroyed before the Consumer goes. In each
    // test the parser is declared after the Consumer and is therefore destroyed first.
    std::deque<Frame*> queue;
    // Handed to the parser as queue_mutex, so the parser thread's appends and the test's reads
    // below take the same lock.
    QMutex mutex;
    // Deletes the frames still queued, under the lock, so each test frees what its parser
    // delivered.
    ~Consumer() { clear(); }
    // Locked because the parser thread may still be appending while QTRY macros poll the size.
    int size()
    {
        QMutexLocker lock(&mutex);
        return int(queue.size());
    }
    // Also used between two runs of one parser, so that checks on numbering see only the frames of
    // the new run.
    void clear()
    {
        QMutexLocker lock(&mutex);
        for (Frame* f : queue)
            delete f;
        queue.clear();
    }
    // std::deque::at throws std::out_of_range for an index past the end, so a missing frame fails
    // the test instead of reading past the queue. The returned pointer is copied out under the
    // lock.
    const Frame* at(int i)
    {
        QMutexLocker lock(&mutex);
        return queue.at(size_t(i));
    }
};

// The sample's first picture: 2024-03-15 10:00:00.000 in Paris.
constexpr qint64 kFirstPictureMs = 1710493200000;

} // namespace

// One recorder started in initTestCase serves most tests; the token and TLS tests start their own
// with other options. Samples are generated once into a temporary directory that lives as long as
// the test object.
class TestStreamParser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Directory of the generated H.264 sample; other recorders reuse it, and
    // raw_frames_carry_the_parts reads its recording file back to compare bytes.
    QString m_h264;
    // Shared by every test, so its request log keeps growing across tests; requests_to callers
    // compare before and after counts rather than totals.
    zrtest::TestRecorder m_recorder;
    // HTTPS recorders by certificate name, shared by the rows that need them.
    std::map<QString, std::unique_ptr<zrtest::TestRecorder>> m_secure;

    // Builds a parser aimed at the shared recorder. With a consumer the queue, its lock and
    // queuing are wired in; tests that pass null look only at restarts and log lines. An owner is
    // given where a delayed restart must come from a timer on the test thread.
    std::unique_ptr<ZRStreamParser> parser(const QString& request, Consumer* consumer,
                                           QObject* owner = nullptr, const QString& codec = QString(),
                                           bool loop = false)
    {
        auto p = std::make_unique<ZRStreamParser>(m_recorder.scheme(), m_recorder.host(), m_recorder.port(),
                                                  QString(), request, false, codec, loop, owner);
        // Tags the parser's log lines; the secret test sets its own id so its trace label matches.
        p->log_id = "test";
        if (consumer) {
            p->set_frame_queue(&consumer->queue);
            p->queue_mutex = &consumer->mutex;
            // Turned on after the queue and the lock are set, so frames are queued only once both
            // are in place.
            p->set_queue_frames(true);
        }
        return p;
    }

    // Matches the path field alone, which holds no query: "/live/h264/1?frames=3" is counted under
    // "/live/h264/1".
    int requests_to(const QString& path) const
    {
        int n = 0;
        for (const QJsonObject& r : m_recorder.requests())
            n += r.value(QStringLiteral("path")).toString() == path ? 1 : 0;
        return n;
    }

private slots:
    // The home directory is isolated before anything else runs. Four one-minute, one-camera
    // samples without audio are generated: H.264 at 320x180 and HEVC, MPEG-4 and MJPEG at 160x90,
    // the widths the tests below expect.
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        const QStringList common{QStringLiteral("--cameras"), QStringLiteral("1"),
                                 QStringLiteral("--minutes"), QStringLiteral("1"),
                                 QStringLiteral("--no-audio")};
        // generate_sample yields an empty path on failure; all four are checked together further
        // down.
        m_h264 = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("h264")),
            common + QStringList{QStringLiteral("--size"), QStringLiteral("320x180")});
        const QString mjpeg =
            zrtest::generate_sample(m_dir.filePath(QStringLiteral("mjpeg")),
                                    common + QStringList{QStringLiteral("--size"), QStringLiteral("160x90"),
                                                         QStringLiteral("--codec"), QStringLiteral("mjpeg")});
        // Ends with "--codec" so that the codec name appended at each use completes the pair.
        const QStringList small{QStringLiteral("--size"), QStringLiteral("160x90"),
                                QStringLiteral("--codec")};
        const QString hevc = zrtest::generate_sample(m_dir.filePath(QStringLiteral("hevc")),
                                                     common + small + QStringList{"hevc"});
        const QString mpeg4 = zrtest::generate_sample(m_dir.filePath(QStringLiteral("mpeg4")),
                                                      common + small + QStringList{"mpeg4"});
        QVERIFY(!m_h264.isEmpty() && !mjpeg.isEmpty() && !hevc.isEmpty() && !mpeg4.isEmpty());
        // Each sample is given as name=path; a request for /live/<name>/1 picks the sample of that
        // name.
        zrtest::TestRecorder::Options options;
        options.samples = {QStringLiteral("h264=") + m_h264, QStringLiteral("mjpeg=") + mjpeg,
                           QStringLiteral("hevc=") + hevc, QStringLiteral("mpeg4=") + mpeg4};
        // A key with an ampersand and a space, so playback_request_with_escaped_key can tell
        // whether the key was escaped in the query.
        options.key = QStringLiteral("k&y 1");
        // On failure the recorder's own error text becomes the test message.
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
    }

    // Each row is a query for the recorder plus what the consumer must end up with; pause_at and
    // switch_at are frame indexes in the queue.
    void delivers_frames_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pause_at");  // index of the pause frame, -1 for none
        QTest::addColumn<int>("switch_at"); // first MJPEG frame, -1 for none
        QTest::addColumn<bool>("whole");    // every picture decodes
        // The baseline: 30 parts, each delivered whole, all 30 decoded.
        QTest::newRow("whole parts") << "frames=30"
                                     << "" << 30 << -1 << -1 << true;
        QTest::newRow("parts split at every offset") << "frames=30&split=1&chunk=7"
                                                     << "" << 30 << -1 << -1 << true;
        QTest::newRow("byte by byte") << "frames=6&chunk=1"
                                      << "" << 6 << -1 << -1 << true;
        // Found after any number of dashes: missing the boundary would lose the picture.
        QTest::newRow("extra dash before each boundary") << "frames=30&dash=1"
                                                         << "" << 30 << -1 << -1 << true;
        // Two parts sent without Content-Length are lost, so 30 - 2 = 28 frames arrive; pictures
        // after the gap may lack their references, so not every one has to decode.
        QTest::newRow("parts without length are lost") << "frames=30&nolength=3,4"
                                                       << "" << 28 << -1 << -1 << false;
        // The pause part is one extra frame: 30 pictures + 1 = 31, the pause at index 5.
        QTest::newRow("pause part") << "frames=30&pause=5"
                                    << "" << 31 << 5 << -1 << true;
        // From the part at index 10 on the recorder sends MJPEG, so those frames are 160 wide in
        // full-range YUV.
        QTest::newRow("codec change") << "frames=30&then=mjpeg&after=10"
                                      << "" << 30 << -1 << 10 << true;
        // The parser is given "h.264" while the recorder sends h264; the same results, with no
        // reopen logged, show the two spellings count as one codec.
        QTest::newRow("h.264 given, h264 sent") << "frames=30"
                                                << "h.264" << 30 << -1 << -1 << true;
        // The reverse spelling: the recorder sends frame/h.264 and no codec is given to the
        // parser.
        QTest::newRow("h.264 sent") << "frames=30&ctype=frame/h.264"
                                    << "" << 30 << -1 << -1 << true;
    }

    // Every frame is checked for its number, tag, rate, size and pixel format; then key frames,
    // decoder reopens and the status messages sent over the connection's life.
    void delivers_frames()
    {
        QFETCH(QString, query);
        QFETCH(QString, codec);
        QFETCH(int, count);
        QFETCH(int, pause_at);
        QFETCH(int, switch_at);
        QFETCH(bool, whole);
        // Captures the log so that decoder reopens can be counted at the end.
        zrtest::LogCapture log;
        Consumer consumer;
        auto p = parser(QStringLiteral("/live/h264/1?") + query, &consumer, nullptr, codec);
        // Records status messages from the start, so the first "connected" is not missed.
        zrtest::SignalRecorder status(p.get(), &ZRStreamParser::send_status_message);
        p->start();
        QVERIFY(zrtest::wait_for_thread_end(*p, 60000));
        QCOMPARE(consumer.size(), count);
        int pictures = 0;
        for (int i = 0; i < count; ++i) {
            const Frame* f = consumer.at(i);
            // Numbers start at 1 and run on without a gap, the pause frame included.
            QCOMPARE(f->frame_number(), i + 1);
            // The pause part becomes a frame tagged PAUSE that carries no picture.
            if (i == pause_at) {
                QCOMPARE(f->frame_tag(), QStringLiteral("PAUSE"));
                QVERIFY(!f->av_frame());
                continue;
            }
            QCOMPARE(f->frame_tag(), QString());
            // Every picture frame carries the 25 fps its part header announced.
            QCOMPARE(f->fps(), 25.0);
            // Undecoded frames are skipped here; the whole flag decides below whether any may be
            // missing.
            if (!f->av_frame())
                continue;
            ++pictures;
            // Frames from switch_at on come from the MJPEG sample: 160 wide in YUVJ420P; the
            // others are 320 wide in YUV420P.
            const bool mjpeg = switch_at >= 0 && i >= switch_at;
            QCOMPARE(f->width(), mjpeg ? 160 : 320);
            QCOMPARE(f->pix_fmt(), int(mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P));
        }
        // With a pause at 5 and 31 frames, 30 pictures must have decoded.
        if (whole)
            QCOMPARE(pictures, count - (pause_at >= 0 ? 1 : 0));
        // The sample has a key frame each second at 25 fps: indexes 0 and 25, or 26 when a pause
        // frame sits before it. Skipped after a codec change, where numbering mixes two samples.
        if (whole && switch_at < 0) {
            // One key frame a second of the sample.
            QVERIFY(consumer.at(0)->is_keyframe());
            QVERIFY(!consumer.at(1)->is_keyframe());
            if (count > 25)
                QVERIFY(consumer.at(25 + (pause_at >= 0 ? 1 : 0))->is_keyframe());
        }
        // The decoder is reopened for a change of codec only.
        QCOMPARE(log.count(QStringLiteral("different from content type")), switch_at >= 0 ? 1 : 0);
        // At least three messages, starting with "connected" and ending with "disconnected".
        QCOMPARE(status.count() >= 3, true);
        QCOMPARE(status.first().first().toString(), QStringLiteral("connected"));
        QCOMPARE(status.last().first().toString(), QStringLiteral("disconnected"));
    }

    // The part headers and codec names a recorder may send, each case as the protocol
    // states it: headers no client uses change nothing, Framesize matters only in a pause
    // part, text after the boundary on its line is ignored, and every codec name of the
    // protocol opens its decoder.
    void part_headers_and_codec_names_data()
    {
        // Each row names the sample to request, extra query parameters, the pause index and the
        // picture width expected.
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("pause_at"); // index of the pause frame, -1 for none
        QTest::addColumn<int>("width");
        // The overlay text is percent-encoded in the query.
        QTest::newRow("ZrTextoverlay") << "h264"
                                       << "textoverlay=Cam%C3%A9ra%201" << -1 << 320;
        QTest::newRow("Objdetected on some parts") << "h264"
                                                   << "objects=2:person,5:car%3D2" << -1 << 320;
        // A Framesize header on picture parts is expected to change nothing, whether it holds a
        // size or null.
        QTest::newRow("Framesize on the pictures") << "h264"
                                                   << "framesize=320x180" << -1 << 320;
        QTest::newRow("Framesize null on the pictures") << "h264"
                                                        << "framesize=null" << -1 << 320;
        // With a pause part at 4 there are 11 frames: the pause has no picture, and the pictures
        // around it are still 320 wide.
        QTest::newRow("Framesize on the pictures, then a pause part")
            << "h264"
            << "framesize=320x180&pause=4" << 4 << 320;
        QTest::newRow("text after the boundary") << "h264"
                                                 << "tail=%20part%20follows" << -1 << 320;
        // Codec names other than the sample's default type; each must open the decoder of its
        // family.
        QTest::newRow("frame/libx264") << "h264"
                                       << "ctype=frame/libx264" << -1 << 320;
        QTest::newRow("h264 without frame/") << "h264"
                                             << "ctype=h264" << -1 << 320;
        QTest::newRow("frame/hevc") << "hevc"
                                    << "" << -1 << 160;
        QTest::newRow("frame/h265") << "hevc"
                                    << "ctype=frame/h265" << -1 << 160;
        QTest::newRow("frame/h.265") << "hevc"
                                     << "ctype=frame/h.265" << -1 << 160;
        QTest::newRow("frame/mpeg4") << "mpeg4"
                                     << "" << -1 << 160;
        QTest::newRow("frame/mjpeg") << "mjpeg"
                                     << "" << -1 << 160;
        QTest::newRow("frame/jpeg") << "mjpeg"
                                    << "ctype=frame/jpeg" << -1 << 160;
    }

    // Ten pictures are requested from the row's sample, and each must decode at the expected width
    // with its own timestamp.
    void part_headers_and_codec_names()
    {
        QFETCH(QString, sample);
        QFETCH(QString, query);
        QFETCH(int, pause_at);
        QFETCH(int, width);
        const int pictures = 10;
        Consumer consumer;
        // The row's parameters follow a trailing "&", after frames=10.
        auto p = parser(QStringLiteral("/live/%1/1?frames=%2&").arg(sample).arg(pictures) + query, &consumer);
        p->start();
        QVERIFY(p->wait(60000));
        // 10 pictures, plus 1 when the row adds a pause part.
        const int count = pictures + (pause_at >= 0 ? 1 : 0);
        QCOMPARE(consumer.size(), count);
        int picture = 0;
        for (int i = 0; i < count; ++i) {
            const Frame* f = consumer.at(i);
            QCOMPARE(f->frame_number(), i + 1);
            if (i == pause_at) {
                QCOMPARE(f->frame_tag(), QStringLiteral("PAUSE"));
                QVERIFY(!f->av_frame());
                continue;
            }
            QCOMPARE(f->frame_tag(), QString());
            // The failure message names the index of the frame that did not decode.
            QVERIFY2(f->av_frame(), qPrintable(QString::number(i)));
            QCOMPARE(f->width(), width);
            // Each picture with its own time, 40 ms after the one before.
            QCOMPARE(f->timestamp_ms(), kFirstPictureMs + 40 * picture);
            // Advanced only for pictures, after the pause branch has been skipped.
            ++picture;
        }
    }

    // form selects how the recorder sends a part's time; text is the frame's timestamp text and ms
    // its time in milliseconds, both for the second frame, -1 when there is none.
    void frame_times_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms");
        // The second picture, 40 ms after the first.
        QTest::newRow("timestamp") << "timestamp"
                                   << "2024-03-15 09:00:00.040" << kFirstPictureMs + 40;
        // The local-time form and the forms with milliseconds all reach the same text and
        // milliseconds.
        QTest::newRow("datetime with ms") << "datetime-ms"
                                          << "2024-03-15 09:00:00.040" << kFirstPictureMs + 40;
        // A time given in whole seconds drops the 40 ms: kFirstPictureMs exactly.
        QTest::newRow("datetime in seconds") << "datetime"
                                             << "2024-03-15 09:00:00.000" << kFirstPictureMs;
        QTest::newRow("datetime in local time") << "datetime-local"
                                                << "2024-03-15 09:00:00.040" << kFirstPictureMs + 40;
        // No time at all gives empty text and -1.
        QTest::newRow("no time") << "zero"
                                 << "" << qint64(-1);
        // A Datetime stays like any header: the first part's time replaces the second's.
        QTest::newRow("Datetime on the first part, then a Timestamp")
            << "timestamp&datetimes=1"
            << "2024-03-15 09:00:00.000" << kFirstPictureMs;
        QTest::newRow("Datetime on the first part, then no time")
            << "zero&datetimes=1"
            << "2024-03-15 09:00:00.000" << kFirstPictureMs;
    }

    // Only the second of two frames is checked, so a header that persists from the first part
    // shows in the result.
    void frame_times()
    {
        QFETCH(QString, form);
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        Consumer consumer;
        // The form travels in the time parameter, after frames=2.
        auto p = parser(QStringLiteral("/live/h264/1?frames=2&time=") + form, &consumer);
        p->start();
        QVERIFY(p->wait(60000));
        QCOMPARE(consumer.size(), 2);
        // The text is read as UTF-8 from the frame's stored bytes.
        QCOMPARE(QString::fromUtf8(consumer.at(1)->timestamp_text()), text);
        QCOMPARE(consumer.at(1)->timestamp_ms(), ms);
    }

    // Tags on parts 1 to 3 only, and one overlay, show which part headers persist and how tags are
    // logged.
    void tags_and_overlays()
    {
        zrtest::LogCapture log;
        Consumer consumer;
        // Tags are given per part index; the overlay is escaped as "box%201".
        auto p = parser(
            QStringLiteral("/live/h264/1?frames=6&tag=1:noobjects,2:NoObjects,3:person&overlay=box%201"),
            &consumer);
        p->start();
        QVERIFY(p->wait(60000));
        QCOMPARE(consumer.size(), 6);
        // Parts 0, 4 and 5 carry no tag: the Frametag is cleared after each part and does not
        // carry over.
        const QStringList tags{"", "noobjects", "NoObjects", "person", "", ""};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(consumer.at(i)->frame_tag(), tags[i]);
            // The overlay, sent once, is on every frame, the first included.
            QCOMPARE(consumer.at(i)->drawoverlay(), QStringLiteral("box 1"));
        }
        // The same shown text twice is one log line.
        QCOMPARE(log.count(QStringLiteral("frametag 'noobjects' → affichage 'NO ACTIVITY'")), 1);
        // The two spellings both map to NO ACTIVITY, yet only one mapping line is logged for that
        // text.
        QCOMPARE(log.count(QStringLiteral("→ affichage 'NO ACTIVITY'")), 1);
        // A tag with no mapping is shown as it is.
        QCOMPARE(log.count(QStringLiteral("frametag 'person' → affichage 'person'")), 1);
    }

    // With raw frames each frame holds its part's bytes undecoded; joined, they must equal the
    // start of the recording.
    void raw_frames_carry_the_parts()
    {
        Consumer consumer;
        auto p = parser(QStringLiteral("/live/h264/1?frames=40&split=1"), &consumer);
        // Raw mode is set before start, so no frame is ever decoded.
        p->set_raw_frames(true);
        p->start();
        QVERIFY(p->wait(60000));
        QCOMPARE(consumer.size(), 40);
        QByteArray pictures;
        for (int i = 0; i < 40; ++i) {
            const Frame* f = consumer.at(i);
            QVERIFY(!f->av_frame());
            // At least the leading line feed plus one byte of picture.
            QVERIFY(f->raw_size() > 1);
            // Each body is handed over with the line feed that ends the part's header block, as
            // the cutter cuts it.
            QCOMPARE(char(f->raw_data()[0]), '\n');
            // Drops that line feed and appends the rest, rebuilding the stream of pictures in
            // order.
            pictures.append(reinterpret_cast<const char*>(f->raw_data()) + 1, f->raw_size() - 1);
        }
        // What came over the wire is the recording, byte for byte.
        QDirIterator it(m_h264, {QStringLiteral("1_*.zrvideo")}, QDir::Files, QDirIterator::Subdirectories);
        // The camera 1 recording is found by a recursive search of the sample directory.
        QVERIFY(it.hasNext());
        QFile video(it.next());
        QVERIFY(video.open(QIODevice::ReadOnly));
        // Only as many bytes as the 40 parts carried are read and compared.
        QCOMPARE(pictures, video.read(pictures.size()));
    }

    // A playback request built from a key with "&" and a space must reach the recorder with the
    // key intact, and the key must never be logged.
    void playback_request_with_escaped_key()
    {
        zrtest::LogCapture log;
        Consumer consumer;
        // Camera 1 at resolution "full", from a start time to an end time one second later.
        const QString request =
            zrstream::playback_request(QStringLiteral("k&y 1"), 1, QStringLiteral("full"),
                                       QStringLiteral("20240315100010"), QStringLiteral("20240315100011"));
        auto p = parser(request, &consumer);
        p->start();
        QVERIFY(p->wait(60000));
        // Two seconds of pictures, from the start time on.
        QCOMPARE(consumer.size(), 50);
        // The first frame is the picture at the requested start.
        QCOMPARE(QString::fromUtf8(consumer.at(0)->timestamp_text()),
                 QStringLiteral("2024-03-15 09:00:10.000"));
        const QJsonObject seen = m_recorder.requests().last();
        // The recorder's request log holds the HTTP version of the request the parser sent.
        QCOMPARE(seen.value(QStringLiteral("version")).toString(), QStringLiteral("HTTP/1.0"));
        const QJsonObject query = seen.value(QStringLiteral("query")).toObject();
        // The key decoded intact on the recorder side shows that it was escaped.
        QCOMPARE(query.value(QStringLiteral("key")).toString(), QStringLiteral("k&y 1"));
        QCOMPARE(query.value(QStringLiteral("resolution")).toString(), QStringLiteral("full"));
        // An unescaped "&" would have split the key into a second parameter named "y 1".
        QVERIFY(!query.contains(QStringLiteral("y 1")));
        // Neither the escaped key nor its decoded form is logged; only the masked form is.
        QVERIFY(!log.contains(QStringLiteral("k%26y")));
        QVERIFY(log.contains(QStringLiteral("key=***")));
    }

    // Parser output and libcurl's verbose trace are both checked for the token and the key.
    void no_secret_reaches_the_log()
    {
        // Its own recorder, one that requires the token, so the shared recorder keeps serving the
        // tests that send none.
        zrtest::TestRecorder guarded;
        zrtest::TestRecorder::Options options;
        options.samples = {QStringLiteral("h264=") + m_h264};
        options.token = QStringLiteral("T0k3n-xyz-789");
        QVERIFY2(guarded.start(options), qPrintable(guarded.error()));
        zrtest::LogCapture log;
        Consumer consumer;
        // Built by hand rather than with parser(), to aim it at this recorder and to give it a
        // token.
        ZRStreamParser p(guarded.scheme(), guarded.host(), guarded.port(), QString(),
                         QStringLiteral("/live/h264/1?frames=2&key=S3cr3tKey42"), false, QString(), false,
                         nullptr);
        p.log_id = "secret";
        p.set_frame_queue(&consumer.queue);
        p.queue_mutex = &consumer.mutex;
        p.set_queue_frames(true);
        p.set_token(QStringLiteral("T0k3n-xyz-789"));
        p.start();
        QVERIFY(p.wait(60000));
        QCOMPARE(consumer.size(), 2); // the recorder took the token
        const QJsonObject headers = guarded.requests().last().value(QStringLiteral("headers")).toObject();
        // The recorder's log records header names in lowercase.
        QCOMPARE(headers.value(QStringLiteral("x-auth-token")).toString(), QStringLiteral("T0k3n-xyz-789"));

        // libcurl's verbose output, as development builds have it, goes the same way.
        zrcurl::global_init();
        // The handle is freed when curl goes out of scope.
        zrcurl::EasyPtr curl(curl_easy_init());
        const QByteArray url = guarded.url().toUtf8() + "/live/h264/1?frames=1&key=S3cr3tKey42";
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
        zrcurl::SlistPtr header(curl_slist_append(nullptr, "x-auth-token: T0k3n-xyz-789"));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header.get());
        // Returning the full size keeps the transfer going while discarding the body; a smaller
        // return would make libcurl abort. The unary + turns the capture-free lambda into a plain
        // function pointer, which the variadic curl_easy_setopt needs.
        curl_easy_setopt(
            curl.get(), CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        zrcurl::Trace trace(QStringLiteral("Stream parser [secret]"));
        // Both values are masked wherever they appear in the trace.
        trace.secrets = {QStringLiteral("T0k3n-xyz-789"), QStringLiteral("S3cr3tKey42")};
        // Verbose on, so request lines and headers pass through the trace into the log.
        zrcurl::apply_trace(curl.get(), true, &trace);
        QCOMPARE(curl_easy_perform(curl.get()), CURLE_OK);
        // The request line and the header are logged, each with its secret masked.
        QVERIFY(log.contains(QStringLiteral("> GET /live/h264/1?frames=1&key=***")));
        QVERIFY(log.contains(QStringLiteral("> x-auth-token: ***")));

        // Every captured line is searched for the start of each secret, catching partial leaks as
        // well as whole ones.
        const QString all = log.all().join(QLatin1Char('\n'));
        QVERIFY(!all.contains(QLatin1String("T0k3n")));
        QVERIFY(!all.contains(QLatin1String("S3cr3t")));
    }

    // trust_ca hands the recorder's CA file to the parser; name is the host its certificate is
    // issued for, empty for the default; frames tells whether the three frames must arrive.
    void certificates_are_checked_data()
    {
        QTest::addColumn<bool>("trust_ca");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("frames");
        QTest::newRow("recorder's CA") << true << "" << true;
        QTest::newRow("system store only") << false << "" << false;
        QTest::newRow("certificate for another host") << true << "recorder.invalid" << false;
    }

    // Verification must fail unless the recorder's CA is trusted and its certificate names the
    // host the parser contacts.
    void certificates_are_checked()
    {
        QFETCH(bool, trust_ca);
        QFETCH(QString, name);
        QFETCH(bool, frames);
        // operator[] creates an empty slot for a new name; the first two rows share the recorder
        // with the default name.
        std::unique_ptr<zrtest::TestRecorder>& slot = m_secure[name];
        if (!slot) {
            slot = std::make_unique<zrtest::TestRecorder>();
            zrtest::TestRecorder::Options options;
            options.samples = {QStringLiteral("h264=") + m_h264};
            options.tls = true;
            options.tls_name = name;
            QVERIFY2(slot->start(options), qPrintable(slot->error()));
        }
        zrtest::TestRecorder& secure = *slot;
        // The TLS recorder must be reached over https.
        QCOMPARE(secure.scheme(), QStringLiteral("https"));
        zrtest::LogCapture log;
        Consumer consumer;
        ZRStreamParser p(secure.scheme(), secure.host(), secure.port(), QString(),
                         QStringLiteral("/live/h264/1?frames=3"), false, QString(), false, nullptr);
        p.set_frame_queue(&consumer.queue);
        p.queue_mutex = &consumer.mutex;
        p.set_queue_frames(true);
        // Without the CA file the parser relies on the system store alone, which in the second row
        // must reject the recorder.
        if (trust_ca)
            p.set_ca_file(secure.ca_file());
        p.start();
        QVERIFY(p.wait(60000));
        // A failed check yields no frames at all.
        QCOMPARE(consumer.size(), frames ? 3 : 0);
        // A failed check is logged with libcurl's CURLE_PEER_FAILED_VERIFICATION code as a number.
        QCOMPARE(
            log.contains(QStringLiteral("transfer completed :: %1").arg(int(CURLE_PEER_FAILED_VERIFICATION))),
            !frames);
    }

    // A text reply delivered with HTTP 200 counts as a server error, and its restart comes after a
    // 3 s delay.
    void text_reply_restarts_after_3_s()
    {
        zrtest::LogCapture log;
        QObject owner;
        // The recorder answers with status 200, a text type in capitals with a charset, and the
        // body "Error: no camera". No consumer is needed.
        auto p = parser(
            QStringLiteral("/error?status=200&type=TEXT/PLAIN;%20charset=UTF-8&body=Error:%20no%20camera"),
            nullptr, &owner);
        // With an owner the delayed restart comes from a timer of this thread: a spy
        // is filled here only.
        QSignalSpy restart(p.get(), &ZRStreamParser::set_restart);
        // Started only once the thread has ended, so the measured time is the restart delay alone.
        QElapsedTimer clock;
        p->start();
        QVERIFY(p->wait(60000));
        clock.start();
        // The parser kept the reply as a server text error.
        QVERIFY(p->server_text_error());
        // No restart is sent while the thread ends: it waits for the delay.
        QCOMPARE(restart.count(), 0);
        // wait() runs the event loop, which lets the owner's timer on this thread fire.
        QVERIFY(restart.wait(60000));
        // 3000 ms minus 200 ms of timer tolerance.
        QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(log.contains(QStringLiteral("restart differe de 3000ms :: tentative 1")));
        QVERIFY(log.contains(QStringLiteral("server text reply :: Error: no camera")));
    }

    // Each failed request restarts after the next delay of the back-off. A restart is
    // never early: the timer of attempt i starts after the thread that restart i - 1
    // started has ended. A busy machine only makes restarts later.
    void failed_requests_back_off()
    {
        // The log must hold one delay line for each attempt after the first.
        zrtest::LogCapture log;
        QObject owner;
        // The recorder cuts the reply at 0 bytes, so each request fails at once.
        auto p = parser(QStringLiteral("/live/h264/1?cut=0"), nullptr, &owner);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> ended, restarted;
        // Noted on the parser thread as it ends, before the restart can be handled.
        connect(
            p.get(), &QThread::finished, p.get(), [&] { ended << clock.elapsed(); }, Qt::DirectConnection);
        // QThread::start does nothing while the thread still runs, so the handler waits for the
        // end before starting again, four times.
        connect(p.get(), &ZRStreamParser::set_restart, &owner, [&] {
            p->wait();
            restarted << clock.elapsed();
            if (restarted.size() < 4)
                p->start();
        });
        // The first run, whose failure starts the chain.
        p->start();
        // Four failures give four restarts.
        QTRY_COMPARE_WITH_TIMEOUT(restarted.size(), 4, 60000);
        // Each run's finished signal is recorded, so the four runs' ends are counted too.
        QTRY_COMPARE(ended.size(), 4);
        // The delay before each restart: the first comes at once, then 500, 1000 and 2000 ms.
        const QList<int> delays{0, 500, 1000, 2000};
        // From the second restart on, where each delay is above 0.
        for (int i = 1; i < 4; ++i) {
            QVERIFY(log.contains(
                QStringLiteral("restart differe de %1ms :: tentative %2").arg(delays[i]).arg(i + 1)));
            // For i = 2 the third restart must come at least 1000 ms after the second one, because
            // its timer starts only when the run begun by the second restart has ended.
            const qint64 since_last = restarted[i] - restarted[i - 1];
            // The upper bound leaves 10 s for a busy machine.
            const qint64 after_end = restarted[i] - ended[i];
            QVERIFY2(since_last >= delays[i] && after_end < delays[i] + 10000,
                     qPrintable(QStringLiteral("restart %1: %2 ms after the last, %3 ms after its end")
                                    .arg(i)
                                    .arg(since_last)
                                    .arg(after_end)));
        }
    }

    // Each row is a stream and what is done to it: stop, pause, stop and wake a stalled transfer,
    // stop before the thread has run, or start again while a stop is pending.
    void stop_and_pause_end_the_thread_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("action");
        QTest::newRow("stop a live stream") << "loop=1&rate=25"
                                            << "stop";
        QTest::newRow("pause a live stream") << "loop=1&rate=25"
                                             << "pause";
        // slow=1 sends one byte a second, so stopping the thread alone could wait on a stalled
        // transfer; force_libcurl_stop ends it.
        QTest::newRow("stop a stalled stream with a wake-up") << "slow=1"
                                                              << "wake";
        QTest::newRow("stop before the thread has run") << "loop=1&rate=25"
                                                        << "early";
        QTest::newRow("stop, then a start while it runs") << "loop=1&rate=25"
                                                          << "again";
    }

    // Each stream runs until the action ends it; a paused parser is then started again.
    void stop_and_pause_end_the_thread()
    {
        QFETCH(QString, query);
        QFETCH(QString, action);
        zrtest::LogCapture log;
        Consumer consumer;
        auto p = parser(QStringLiteral("/live/h264/1?") + query, &consumer);
        // Twenty rounds of start then stop, each time with a thread that may not have begun.
        if (action == QLatin1String("early")) {
            // The thread may not have taken its first step when the stop comes.
            for (int i = 0; i < 20; ++i) {
                p->start();
                p->threadStop(false);
                QVERIFY(p->wait(60000));
            }
            return;
        }
        p->start();
        if (action == QLatin1String("wake"))
            QTest::qWait(300);
        else
            QTRY_VERIFY(consumer.size() >= 3);
        // Pause ends the thread like a stop, but lets it be started again.
        if (action == QLatin1String("pause")) {
            p->threadPause();
        } else {
            // threadStop(false) sets the stop; the stalled row also needs the transfer ended.
            p->threadStop(false);
            if (action == QLatin1String("wake"))
                p->force_libcurl_stop();
            if (action == QLatin1String("again"))
                p->start(); // the thread still runs: the stop stands
        }
        // These streams never end by themselves (endless, or one byte a second): the
        // thread's end is the stop's, whatever the machine's load.
        QVERIFY(p->wait(60000));
        // Only the pause row goes on to check the status text and a second start.
        if (action != QLatin1String("pause"))
            return;
        // The end is logged as a pause, not as a fault.
        QVERIFY(log.contains(QStringLiteral("stream parsing finished :: pause active")));
        // Status text right after a pause: no buffers kept, stop unset, pause set.
        QVERIFY(
            p->status_text().startsWith(QLatin1String("byte_cap=0 img_cap=0 firstframe=1 stop=0 pause=1")));
        // Started again, it counts frames from 1.
        consumer.clear();
        // Starting again clears the pause.
        p->start();
        QTRY_VERIFY(consumer.size() >= 1);
        // The consumer was cleared, so index 0 is the first frame of the new run.
        QCOMPARE(consumer.at(0)->frame_number(), 1);
        p->threadStop(false);
        QVERIFY(p->wait(60000));
    }

    // A looping, buffering parser must queue a REPLAY marker after each pass, then wait for unwait
    // before sending the next request.
    void replay_marker_waits_for_unwait()
    {
        Consumer consumer;
        // The fifth argument turns looping on; the stream has three frames.
        auto p = parser(QStringLiteral("/live/h264/1?frames=3"), &consumer, nullptr, QString(), true);
        p->set_buffering(true);
        // Recorded so it can be checked that Destroy sends can_delete exactly once.
        zrtest::SignalRecorder can_delete(p.get(), &ZRStreamParser::can_delete);
        // Other tests have already sent requests to this path, so only the difference is checked.
        const int before = requests_to(QStringLiteral("/live/h264/1"));
        p->start();
        // Three frames plus the marker.
        QTRY_COMPARE(consumer.size(), 4);
        const Frame* marker = consumer.at(3);
        // The marker is the frame -99 with the text REPLAY, fps -1 and no picture.
        QCOMPARE(marker->frame_number(), -99);
        QCOMPARE(QString::fromUtf8(marker->timestamp_text()), QStringLiteral("REPLAY"));
        QCOMPARE(marker->fps(), -1.0);
        QVERIFY(!marker->av_frame());
        // Time for a second request, if the parser did not wait.
        QTest::qWait(300);
        QCOMPARE(requests_to(QStringLiteral("/live/h264/1")), before + 1);
        // Lets the loop send its next request.
        p->unwait();
        // 4 + 3 frames + a new marker = 8.
        QTRY_COMPARE(consumer.size(), 8);
        QCOMPARE(requests_to(QStringLiteral("/live/h264/1")), before + 2);
        // Frame numbers continue across the loop: the first frame of the second pass is 4.
        QCOMPARE(consumer.at(4)->frame_number(), 4);
        // Destroy while the parser waits for the next pass; can_delete must come once.
        p->Destroy();
        QTRY_COMPARE(can_delete.count(), 1);
        QVERIFY(p->wait(60000));
        // A further wait shows that no second can_delete follows.
        QTest::qWait(100);
        QCOMPARE(can_delete.count(), 1);
    }

    // Destroy during a transfer, with and without self_delete, and before the thread has ever run.
    void destroy_while_a_transfer_runs()
    {
        zrtest::LogCapture log;
        Consumer consumer;
        auto p = parser(QStringLiteral("/live/h264/1?loop=1&rate=25"), &consumer);
        zrtest::SignalRecorder can_delete(p.get(), &ZRStreamParser::can_delete);
        p->start();
        QTRY_VERIFY(consumer.size() >= 2);
        p->Destroy();
        // Destroy during a transfer defers its answer until the reply is done.
        QVERIFY(log.contains(QStringLiteral("Destroy :: reply not finished yet")));
        // can_delete comes only after the transfer ends.
        QTRY_VERIFY_WITH_TIMEOUT(!can_delete.isEmpty(), 60000);
        QVERIFY(zrtest::wait_for_thread_end(*p, 60000));
        // Once, even though the thread ended later.
        QCOMPARE(can_delete.count(), 1);

        // With self_delete the parser goes by itself once its thread has ended, also when
        // a busy machine has not begun its first transfer yet. It may find it between two
        // transfers, where Destroy answers at once with can_delete and the owner deletes
        // it, self_delete or not.
        auto* self = parser(QStringLiteral("/live/h264/1?loop=1&rate=25"), &consumer).release();
        // QPointer becomes null when the parser deletes itself.
        QPointer<ZRStreamParser> watch(self);
        zrtest::SignalRecorder self_can_delete(self, &ZRStreamParser::can_delete);
        // Set before start, so it covers the whole run.
        self->self_delete();
        self->start();
        QTRY_VERIFY(consumer.size() >= 4);
        // Cleared so that the check below sees only what this Destroy logged.
        log.clear();
        self->Destroy();
        // Two outcomes depend on timing: during a transfer the parser deletes itself; between
        // transfers it answers at once.
        if (log.contains(QStringLiteral("Destroy :: reply not finished yet"))) {
            // A parser that deletes itself sends no can_delete.
            QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 60000);
            QCOMPARE(self_can_delete.count(), 0);
            QVERIFY(log.contains(QStringLiteral(":: self delete")));
        } else {
            // can_delete came at once; the owner deletes the parser after the thread ends.
            QCOMPARE(self_can_delete.count(), 1);
            QVERIFY(self->wait(60000));
            QVERIFY(!watch.isNull());
            delete self;
        }

        // Destroyed before it ever ran: nothing until it is started.
        auto idle = parser(QStringLiteral("/live/h264/1?frames=1"), &consumer);
        zrtest::SignalRecorder idle_can_delete(idle.get(), &ZRStreamParser::can_delete);
        // Destroy on a parser never started sends nothing.
        idle->Destroy();
        QCOMPARE(idle_can_delete.count(), 0);
        // Started after Destroy, it makes no stream request and then sends can_delete.
        idle->start();
        QVERIFY(zrtest::wait_for_thread_end(*idle, 60000));
        QCOMPARE(idle_can_delete.count(), 1);
        // The thread logs that it got no stream.
        QVERIFY(log.contains(QStringLiteral("start :: failed to get stream")));

        // The same with self_delete: once started, it goes by itself and says nothing.
        auto* early = parser(QStringLiteral("/live/h264/1?frames=1"), &consumer).release();
        // Destroyed, then started with self_delete: it deletes itself and sends no can_delete.
        QPointer<ZRStreamParser> early_watch(early);
        zrtest::SignalRecorder early_can_delete(early, &ZRStreamParser::can_delete);
        early->self_delete();
        early->Destroy();
        early->start();
        QTRY_VERIFY_WITH_TIMEOUT(early_watch.isNull(), 60000);
        QCOMPARE(early_can_delete.count(), 0);
    }

    // After Destroy the owner may go at once: a parser held by a full queue no longer
    // appends the frame it was holding, nor touches the queue's lock.
    void destroy_detaches_the_consumer()
    {
        // On the heap so that it can be freed while the parser is still alive.
        auto consumer = std::make_unique<Consumer>();
        // From the first picture on, the pictures that follow are not key frames and wait for
        // room.
        auto p = parser(QStringLiteral("/live/h264/1?frames=60&from=1"), consumer.get());
        // A capacity of one makes the parser wait almost at once.
        p->set_queue_capacity(1);
        p->start();
        QTRY_VERIFY(consumer->size() >= 2);
        QTest::qWait(200); // the next non-key frame waits for room
        // Destroy while a frame waits for room.
        p->Destroy();
        // Taken before the consumer goes, to show that frames did arrive.
        const int held = consumer->size();
        // Frees the queue and its lock; the parser must no longer touch either.
        consumer.reset();
        // If the parser still wrote to the old address, the probe would show a frame.
        auto probe = std::make_unique<Consumer>(); // likely at the same address
        QVERIFY(p->wait(60000));
        // Nothing was appended to the old queue's memory.
        QCOMPARE(probe->size(), 0);
        // At least two frames reached the queue before Destroy.
        QVERIFY(held >= 2);
    }

    // Fills a queue of capacity one to show that non-key frames are held for a time and then
    // dropped, while key frames are not.
    void full_queue_holds_then_drops_non_key_frames()
    {
        zrtest::LogCapture log;
        Consumer consumer;
        {
            // Pictures 23 and 24 fill the queue to one over its capacity, 25 is a key
            // frame and passes at once, 26 waits 2 s and is dropped.
            auto p = parser(QStringLiteral("/live/h264/1?from=23&frames=4"), &consumer);
            // With a capacity of one, two frames already fill it to one over.
            p->set_queue_capacity(1);
            QElapsedTimer clock;
            clock.start();
            p->start();
            QVERIFY(p->wait(60000));
            // 2 s, the wait for the dropped frame, minus 100 ms of tolerance.
            QVERIFY(clock.elapsed() >= 1900);
        }
        // Pictures 23, 24 and 25; 26 is dropped.
        QCOMPARE(consumer.size(), 3);
        // The key frame is delivered as frame 3: numbers count frames in the queue.
        QVERIFY(consumer.at(2)->is_keyframe());
        // Frame numbers follow the order frames reached the queue.
        QCOMPARE(consumer.at(2)->frame_number(), 3);
        // 40 waits of 50 ms make the 2 s timeout, for one held frame, which was dropped.
        QVERIFY(log.contains(
            QStringLiteral("back-pressure : 40 × 50ms waits sur 1 events, 1 frames droppées (timeout 2s)")));
    }

    // Each row gives a fault, whether buffering is on, the frames expected, whether a restart
    // follows, and a log line that must appear.
    void faults_that_stop_or_restart_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<QString>("line");
        // An unknown codec stops the parser for good: no restart.
        QTest::newRow("unknown codec stops")
            << "frames=5&ctype=frame/vp9" << false << 0 << false << "decoder failed to open";
        // An empty type with no codec given also leaves no decoder to open.
        QTest::newRow("no type and no codec stops")
            << "frames=5&ctype=" << false << 0 << false << "decoder failed to open";
        // The third part claims more than the limit: the two parts before it arrive, the stream
        // ends and a restart follows.
        QTest::newRow("part beyond the limit ends the stream")
            << "frames=5&length=2:999999999999" << false << 2 << true
            << "read stream :: part of 999999999999 bytes refused";
        // With buffering on and no frame rate, the parser asks the display thread to stop and
        // restarts; queuing is off, so nothing arrives.
        QTest::newRow("buffering without frame rate")
            << "frames=5&fps=none" << true << 0 << true << "send stop display thread ";
        // The cut falls inside a part, so no frame is completed.
        QTest::newRow("cut in the middle of a part")
            << "frames=5&cut=3000" << false << 0 << true << "stream parsing finished :: Stream Error";
    }

    // Each fault must end the thread with "disconnected" as the last status, with the expected
    // frames and restarts.
    void faults_that_stop_or_restart()
    {
        QFETCH(QString, query);
        QFETCH(bool, buffering);
        QFETCH(int, frames);
        QFETCH(bool, restarts);
        QFETCH(QString, line);
        zrtest::LogCapture log;
        Consumer consumer;
        auto p = parser(QStringLiteral("/live/h264/1?") + query, &consumer);
        // Buffering rows turn queuing off, so frames are expected to go elsewhere than the
        // consumer.
        if (buffering) {
            p->set_queue_frames(false);
            p->set_buffering(true);
        }
        zrtest::SignalRecorder restart(p.get(), &ZRStreamParser::set_restart);
        zrtest::SignalRecorder status(p.get(), &ZRStreamParser::send_status_message);
        p->start();
        QVERIFY(zrtest::wait_for_thread_end(*p, 60000));
        QCOMPARE(consumer.size(), frames);
        // No owner is given, so the signal is only counted here: once or never.
        QCOMPARE(restart.count(), restarts ? 1 : 0);
        // On failure the whole log is shown.
        QVERIFY2(log.contains(line), qPrintable(log.all().join(QLatin1Char('\n'))));
        QVERIFY2(!status.isEmpty(), "no status message");
        QCOMPARE(status.last().first().toString(), QStringLiteral("disconnected"));
        // The refused part's size never appears as byte_cap: the refused part was not allocated.
        QVERIFY(p->status_text().contains(QLatin1String("byte_cap=")));
        QVERIFY(!p->status_text().contains(QLatin1String("byte_cap=999")));
    }
};

// A core application without GUI; its event loop serves the spies, the QTRY macros and the restart
// timers.
QTEST_GUILESS_MAIN(TestStreamParser)
#include "tst_zrstreamparser.moc"
