// The live path against the stand-in recorder of tests/support/testrecorder.py: the
// display thread with its stream parser, and the canvas that starts, recreates and
// tears it down. Pictures are checked against the recording decoded here.

#include "canvas.h"
#include "frame.h"
#include "logcapture.h"
#include "new_display_thread.h"
#include "samplegenerator.h"
#include "testrecorder.h"
#include "testsupport.h"
#include "videodecoder.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libswscale/swscale.h>
}

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>

namespace {

qint64 wall_us()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

qint64 stamp_ms(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

struct Shown
{
    int id = 0;
    QString timestamp;
    qint64 emitted_us = 0; // on the display thread, as the picture leaves it
    QImage picture;
};

QImage image_of(const DisplayPicture& p)
{
    return QImage(p.data(), p.width(), p.height(), p.linesize(), QImage::Format_RGB32).copy();
}

// Stands where the canvas stands: takes the pictures, acknowledges them as a paint
// would and deletes the records handed back. It owns the
// display, which goes first.
class Viewer : public QObject
{
public:
    explicit Viewer(std::unique_ptr<new_display_thread> display) : thread(std::move(display))
    {
        new_display_thread* t = thread.get();
        connect(
            t, &new_display_thread::set_display_frame, this,
            [this](const DisplayPicture&) {
                QMutexLocker lock(&mutex);
                moments.append(wall_us());
            },
            Qt::DirectConnection);
        connect(t, &new_display_thread::set_display_frame, this, [this](const DisplayPicture& p) {
            Shown s;
            s.id = p.frame_id;
            s.timestamp = p.timestamp;
            s.picture = image_of(p);
            {
                QMutexLocker lock(&mutex);
                s.emitted_us = moments.value(shown.size());
            }
            shown.append(s);
            if (thread) // gone when the call is delivered after it
                thread->get_duration(0);
        });
        connect(t, &new_display_thread::delete_consumed_frame, this, [this](Frame* f) {
            ++consumed;
            delete f;
        });
        connect(t, &new_display_thread::send_displayError, this,
                [this](QString ts, QString message, bool) { screens.append(ts + u'|' + message); });
    }
    int shown_with(const QString& timestamp) const
    {
        return int(std::count_if(shown.begin(), shown.end(),
                                 [&](const Shown& s) { return s.timestamp == timestamp; }));
    }

    // As the canvas does: the releases and records the display posted before it went
    // are ours to deliver, or they are lost with this object.
    ~Viewer() override
    {
        thread.reset();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    std::unique_ptr<new_display_thread> thread;
    QMutex mutex;
    QList<qint64> moments;
    QList<Shown> shown;
    QStringList screens;
    int consumed = 0;
};

} // namespace

class TestLiveDisplay : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    zrtest::TestRecorder m_recorder;
    // The recording's pictures in stream order, converted as the display converts a
    // picture for a box under half a megapixel (bilinear, own size).
    QList<QImage> m_reference;

    std::unique_ptr<new_display_thread> display(const QString& request, int buffer_ms, bool loop = false)
    {
        auto t = std::make_unique<new_display_thread>();
        t->set_name(QStringLiteral("live"));
        t->set_buffer_ms(buffer_ms);
        t->init_stream_parser(m_recorder.scheme(), m_recorder.host(), m_recorder.port(), QString(), request,
                              false, QStringLiteral("h264"), loop, QString(), QString(), false, QString());
        return t;
    }

    void configure(Canvas* canvas, const QString& request, int buffer_ms)
    {
        canvas->set_proto(m_recorder.scheme());
        canvas->set_ip(m_recorder.host());
        canvas->set_port(m_recorder.port());
        canvas->set_request(request);
        canvas->set_codec(QStringLiteral("H264"));
        canvas->set_buffer_size_in_ms(buffer_ms);
        canvas->resize(320, 180);
        canvas->show();
        canvas->setStream_start(true);
    }

    int requests_with(const QString& word) const
    {
        int n = 0;
        for (const QJsonObject& r : m_recorder.requests())
            n += r.value(QStringLiteral("raw_query")).toString().contains(word) ? 1 : 0;
        return n;
    }

    // The picture of frame number id (counted from 1) of a stream started at picture from.
    QImage reference(int id, int from = 0) const { return m_reference.value(from + id - 1); }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        const QString folder = zrtest::generate_sample(
            m_dir.filePath(QStringLiteral("h264")),
            {"--cameras", "1", "--minutes", "1", "--size", "320x180", "--no-audio", "--seed", "5"});
        QVERIFY(!folder.isEmpty());
        QDirIterator it(folder, {QStringLiteral("*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        ZRStreamReadAndControl engine;
        QString first;
        const QList<ZRFrame> entries =
            engine.parse_seek_file(QFileInfo(it.next()), QStringLiteral("1"), first);
        QVERIFY(entries.size() >= 200);
        VideoDecoder decoder;
        decoder.set_scaler_flags(SWS_BILINEAR);
        QVERIFY(decoder.open_codec("h264"));
        for (int i = 0; i < 200; ++i) {
            QByteArray packet;
            QVERIFY(ZRSeekTable::read_packet(entries.at(i), &packet, QStringLiteral("test")));
            AVFrame* f = decoder.decode_frame(reinterpret_cast<const uint8_t*>(packet.constData()),
                                              int(packet.size()), true);
            QVERIFY(f);
            m_reference.append(
                QImage(f->data[0], f->width, f->height, f->linesize[0], QImage::Format_RGB32).copy());
        }
        zrtest::TestRecorder::Options options;
        options.samples = {QStringLiteral("h264=") + folder};
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
    }

    // Through the canvas: the pictures it shows come in stream order and are the
    // recording's, buffered (paced by the display loop) and unbuffered (the parser's
    // pictures handed over directly).
    void canvasShowsTheStreamInOrder_data()
    {
        QTest::addColumn<int>("buffer_ms");
        QTest::addColumn<int>("at_least");
        QTest::newRow("buffered") << 300 << 30;
        QTest::newRow("unbuffered") << 0 << 5;
    }

    void canvasShowsTheStreamInOrder()
    {
        QFETCH(int, buffer_ms);
        QFETCH(int, at_least);
        Canvas canvas;
        configure(&canvas, QStringLiteral("/live/h264/1?frames=40&rate=25"), buffer_ms);
        canvas.force_start_stream();
        new_display_thread* t = canvas.get_display_thread();
        QVERIFY(t);
        QCOMPARE(t->get_buffer_ms(), buffer_ms);
        QList<int> ids;
        int mismatches = 0;
        connect(t, &new_display_thread::set_display_frame, &canvas, [&](const DisplayPicture& p) {
            const int id = p.frame_id;
            // The canvas took this picture just before (its connection is first).
            ids.append(id);
            if (canvas.front_image() != reference(id))
                ++mismatches;
        });
        QTRY_VERIFY_WITH_TIMEOUT(requests_with(QStringLiteral("frames=40")) >= 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(ids.size() >= at_least && (buffer_ms == 0 || ids.contains(40)), 60000);
        QVERIFY(std::is_sorted(ids.begin(), ids.end()));
        QCOMPARE(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        QCOMPARE(mismatches, 0);
        QVERIFY(canvas.is_first_frame_shown());
        QCOMPARE(canvas.get_codec_width(), 320);
        // The dewarped view is ready for the stream's size before a click asks for it.
        QVERIFY(canvas.get_dewarp().has_output());
        QCOMPARE(canvas.get_dewarp().output_image().width(), 320);
    }

    // Frames are shown at their stream times, not at their arrival: the display holds
    // the first picture for its buffering delay and each later one until its stream
    // time after it, so no picture leaves before the start of the run plus the delay
    // plus its stream time (pictures shown as they arrive would, by the delay). A busy
    // machine only makes pictures later; the run as a whole still takes about the
    // stream's 39 intervals, not twice as long.
    void pacingFollowsStreamTimes()
    {
        const int buffer_ms = 1000;
        Viewer viewer(display(QStringLiteral("/live/h264/1?frames=40&rate=25"), buffer_ms));
        const qint64 started_us = wall_us();
        viewer.thread->start();
        // The recorder then ends the stream and the parser fetches it again: only the
        // first pass counts.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.shown.size() >= 40, 60000);
        viewer.shown = viewer.shown.mid(0, 40);
        QCOMPARE(viewer.shown.last().id, 40);
        const Shown& first = viewer.shown.first();
        for (const Shown& s : viewer.shown) {
            const qint64 due_us = (buffer_ms + stamp_ms(s.timestamp) - stamp_ms(first.timestamp)) * 1000;
            QVERIFY2(s.emitted_us - started_us >= due_us,
                     qPrintable(QStringLiteral("picture %1 left %2 us after the start, due at %3 us")
                                    .arg(s.id)
                                    .arg(s.emitted_us - started_us)
                                    .arg(due_us)));
        }
        const qint64 span_us = viewer.shown.last().emitted_us - first.emitted_us;
        const qint64 stream_us = (stamp_ms(viewer.shown.last().timestamp) - stamp_ms(first.timestamp)) * 1000;
        QVERIFY2(stream_us > 1000000 && span_us < 2 * stream_us,
                 qPrintable(QStringLiteral("run of %1 us for %2 us of stream").arg(span_us).arg(stream_us)));
        QCOMPARE(viewer.shown.at(7).picture, reference(viewer.shown.at(7).id));
    }

    // A stream slower than its own times: a frame more than twice the buffering delay
    // late is dropped, and on a steady machine every later one with it.
    void lateFramesAreDropped()
    {
        Viewer viewer(display(QStringLiteral("/live/h264/1?frames=30&rate=10"), 200));
        viewer.thread->start();
        // The recorder ends the stream after 30 pictures and the parser fetches it again:
        // the first pass has then been seen whole.
        QTRY_VERIFY_WITH_TIMEOUT(requests_with(QStringLiteral("rate=10")) >= 2, 60000);
        QTest::qWait(300);
        QList<int> first_pass;
        for (const Shown& s : viewer.shown)
            if (s.id <= 30)
                first_pass.append(s.id);
        const int n = int(first_pass.size());
        QVERIFY2(n >= 3 && n < 20, qPrintable(QString::number(n)));
        // The first ones are on time; later ones are shown in order or dropped. Two
        // pictures held up together by a loaded machine are not equally late (the second
        // is due a frame later), so a picture after a dropped one may still be shown.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(first_pass.at(i), i + 1);
        for (int i = 1; i < n; ++i)
            QVERIFY2(first_pass.at(i) > first_pass.at(i - 1), qPrintable(QString::number(first_pass.at(i))));
    }

    // A receiver that keeps the pictures it is given keeps them whole after the display,
    // its scaler and its buffers' pool are gone; nothing else has to let them go.
    void keptPicturesOutliveTheDisplay()
    {
        std::unique_ptr<new_display_thread> t =
            display(QStringLiteral("/live/h264/1?frames=10&rate=25"), 200);
        QMutex mutex;
        QList<DisplayPicture> kept;
        // Nothing acknowledges a paint: three pictures in flight are all the display
        // sends at first.
        connect(
            t.get(), &new_display_thread::set_display_frame, this,
            [&](const DisplayPicture& p) {
                QMutexLocker lock(&mutex);
                kept.append(p);
            },
            Qt::DirectConnection);
        const auto count = [&] {
            QMutexLocker lock(&mutex);
            return kept.size();
        };
        t->start();
        QTRY_VERIFY_WITH_TIMEOUT(count() >= 3, 60000);
        t.reset();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(image_of(kept.at(i)), reference(kept.at(i).frame_id));
    }

    // A transfer cut by the recorder: the parser fetches the stream again and its
    // pictures are shown again.
    void restartAfterCut()
    {
        Viewer viewer(display(QStringLiteral("/live/h264/1?rate=25&cut=15000"), 500));
        viewer.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.shown.isEmpty(), 60000);
        const QString first = viewer.shown.first().timestamp;
        QTRY_VERIFY_WITH_TIMEOUT(viewer.shown_with(first) >= 2, 60000);
        QVERIFY(requests_with(QStringLiteral("cut=15000")) >= 2);
    }

    // A looping replay: the marker at the end of each pass reaches the canvas as its
    // "REPLAY" screen, and the parser, waiting after it, is released for the next pass
    // whether or not the canvas paints the band that acknowledges it.
    void replayLoopGoesOn_data()
    {
        QTest::addColumn<bool>("band");
        QTest::addColumn<QString>("release");
        QTest::newRow("painted") << true << "unwait threads :: replay painted";
        QTest::newRow("not painted") << false << "replay marker :: not painted, replay goes on";
    }

    void replayLoopGoesOn()
    {
        QFETCH(bool, band);
        QFETCH(QString, release);
        zrtest::LogCapture log;
        Canvas canvas;
        canvas.set_show_info_band(band);
        canvas.set_loop(true);
        const QString query = band ? QStringLiteral("frames=8&rate=50") : QStringLiteral("frames=9&rate=50");
        configure(&canvas, QStringLiteral("/live/h264/1?") + query, 300);
        canvas.force_start_stream();
        new_display_thread* t = canvas.get_display_thread();
        QVERIFY(t);
        QStringList screens;
        int first_shown = 0;
        connect(t, &new_display_thread::send_displayError, &canvas,
                [&](QString ts, QString message, bool) { screens.append(ts + u'|' + message); });
        connect(t, &new_display_thread::set_display_frame, &canvas, [&](const DisplayPicture& p) {
            const int id = p.frame_id;
            first_shown += id == 1 || id == (band ? 9 : 10) ? 1 : 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(screens.contains(QStringLiteral("REPLAY|REPLAY")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(requests_with(query) >= 2, 60000);
        QVERIFY(log.contains(release));
        // The second pass is anchored afresh: its pictures are shown, not dropped as late.
        QTRY_VERIFY_WITH_TIMEOUT(first_shown >= 2, 60000);
    }

    // The parser's can_delete handled while run() is starting that parser: the loop's
    // start waits for the parser's earlier run to end, and meanwhile the GUI thread hands
    // the parser over to its own deletion. The start must find it gone and start nothing,
    // not use it.
    void parserDeletedWhileTheLoopStartsIt()
    {
        zrtest::LogCapture log;
        const QString query = QStringLiteral("loop=1&rate=25&from=7");
        const int requests = requests_with(query);
        auto owned = display(QStringLiteral("/live/h264/1?") + query, 300);
        QPointer<ZRStreamParser> parser = owned->stream_parser();
        QVERIFY(parser);
        parser->start();
        QTRY_VERIFY_WITH_TIMEOUT(owned->queued_frames() > 0, 60000);
        // Deleting the parser of a display that is not paused also hands the display to
        // deleteLater: from here on it is the event loop's.
        QPointer<new_display_thread> t = owned.release();
        t->start();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("] :: start stream parser")), 60000);
        t->delete_stream_parser();
        QTRY_VERIFY_WITH_TIMEOUT(t.isNull(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(parser.isNull(), 60000);
        QVERIFY(log.contains(QStringLiteral("start stream parser :: no stream parser, nothing started")));
        QCOMPARE(requests_with(query), requests + 1);
    }

    // Teardown while the recorder is still sending: the GUI thread waits only for the
    // loop and the parser to end, and everything handed to the canvas comes back.
    void teardownDuringTransfer_data()
    {
        QTest::addColumn<int>("buffer_ms");
        QTest::addColumn<bool>("destroy_canvas");
        QTest::newRow("buffered") << 500 << false;
        QTest::newRow("unbuffered") << 0 << false;
        QTest::newRow("canvas destroyed") << 500 << true;
    }

    void teardownDuringTransfer()
    {
        QFETCH(int, buffer_ms);
        QFETCH(bool, destroy_canvas);
        auto canvas = std::make_unique<Canvas>();
        configure(canvas.get(), QStringLiteral("/live/h264/1?loop=1&rate=25"), buffer_ms);
        canvas->force_start_stream();
        QPointer<new_display_thread> t = canvas->get_display_thread();
        QVERIFY(t);
        QPointer<ZRStreamParser> parser = t->stream_parser();
        int handed = 0;
        connect(t, &new_display_thread::set_display_frame, canvas.get(),
                [&](const DisplayPicture&) { ++handed; });
        QTRY_VERIFY_WITH_TIMEOUT(handed >= 5, 60000);
        QElapsedTimer clock;
        clock.start();
        if (destroy_canvas)
            canvas.reset();
        else
            canvas->stopAndDeleteDisplayThread();
        // The canvas waits at most 2 s for its loop; a busy machine may add to that, a wait
        // for the endless transfer would not end.
        const qint64 blocked = clock.elapsed();
        QVERIFY2(blocked < 10000, qPrintable(QStringLiteral("GUI blocked %1 ms").arg(blocked)));
        QVERIFY(t.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(parser.isNull(), 60000);
        if (!destroy_canvas)
            QVERIFY(!canvas->get_display_thread());
    }

    // recreate keeps a running display for the same source and replaces it, without
    // waiting, for another one; the new display shows the new source's pictures.
    void recreateKeepsOrReplaces()
    {
        zrtest::LogCapture log;
        Canvas canvas;
        configure(&canvas, QStringLiteral("/live/h264/1?loop=1&rate=25"), 300);
        canvas.force_start_stream();
        QPointer<new_display_thread> old = canvas.get_display_thread();
        QVERIFY(old);
        QTRY_VERIFY_WITH_TIMEOUT(old->last_frame_id() > 0, 60000);

        canvas.recreate();
        QVERIFY(log.contains(QStringLiteral("recreate SKIPPED (source unchanged) :: skipped=1 / created=1")));
        QCOMPARE(canvas.get_display_thread(), old.data());
        QVERIFY(old->isRunning());

        canvas.set_request(QStringLiteral("/live/h264/1?loop=1&rate=25&from=100"));
        canvas.recreate();
        canvas.recreate(); // a second request before the old display has gone
        // Nothing waited: the old display is told to stop through the event loop and
        // stays the canvas's until it has gone.
        QCOMPARE(canvas.get_display_thread(), old.data());
        QVERIFY(old->isRunning());
        QVERIFY(log.contains(QStringLiteral("recreate async :: wait for finished")));
        QCOMPARE(log.count(QStringLiteral("recreate async :: wait for finished")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 60000);
        new_display_thread* next = canvas.get_display_thread();
        QVERIFY(next);
        QCOMPARE(log.count(QStringLiteral("recreate async :: start")), 1);
        int checked = 0, mismatches = 0;
        connect(next, &new_display_thread::set_display_frame, &canvas, [&](const DisplayPicture& p) {
            const int id = p.frame_id;
            ++checked;
            if (canvas.front_image() != reference(id, 100))
                ++mismatches;
        });
        QTRY_VERIFY_WITH_TIMEOUT(checked >= 5, 60000);
        QCOMPARE(mismatches, 0);
        QVERIFY(requests_with(QStringLiteral("from=100")) >= 1);
    }
};

QTEST_MAIN(TestLiveDisplay)
#include "tst_livedisplay.moc"
