#include "canvas.h"
#include "canvasproducer.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "videodecoder.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <QDateTime>
#include <QDirIterator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// Pictures decoded from a generated recording, handed to the canvas the way the
// playback engine does it (queued picture, then queued release of its buffer).
class TestCanvasRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QList<ZRFrame> m_entries;

    // Decodes entry i and hands it over; returns a deep copy of the BGRA picture.
    static QImage decode_and_emit(VideoDecoder& decoder, const ZRFrame& entry, int index, Producer& producer)
    {
        QByteArray packet;
        if (!ZRSeekTable::read_packet(entry, &packet, QStringLiteral("test")))
            return QImage();
        AVFrame* bgra =
            decoder.decode_frame(reinterpret_cast<const uint8_t*>(packet.constData()), packet.size(), true);
        if (!bgra || !bgra->buf[0])
            return QImage();
        const QImage expected =
            QImage(bgra->data[0], bgra->width, bgra->height, bgra->linesize[0], QImage::Format_RGB32).copy();
        AVBufferRef* held = av_buffer_ref(bgra->buf[0]);
        emit producer.set_display_frame(
            bgra->data[0], bgra->linesize[0], bgra->width, bgra->height,
            QDateTime::fromString(entry.timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"))
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
            QString(), false, index, 25.0, decoder.is_keyframe(), held);
        emit producer.release_display_buf(held);
        return expected;
    }

    // A player canvas of the given size, on screen and started; false if it never got exposed.
    static bool show_player_canvas(Canvas& canvas, QSize size)
    {
        canvas.setStream_start(false);
        canvas.set_player_mode();
        canvas.set_keep_aspect_ratio(true);
        canvas.resize(size);
        canvas.show();
        if (!QTest::qWaitForWindowExposed(&canvas))
            return false;
        canvas.setStream_start(true);
        return true;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString folder =
            zrtest::generate_sample(m_out.path(), {"--cameras", "1", "--minutes", "1", "--size", "320x240",
                                                   "--no-audio", "--seed", "6"});
        QVERIFY(!folder.isEmpty());
        QDirIterator it(folder, {QStringLiteral("*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        ZRStreamReadAndControl engine;
        QString first;
        m_entries = engine.parse_seek_file(QFileInfo(it.next()), QStringLiteral("1"), first);
        QVERIFY(m_entries.size() >= 30);
    }

    void shownPictureIsDecodedPicture()
    {
        Canvas canvas;
        QVERIFY(show_player_canvas(canvas, QSize(320, 240)));
        canvas.repaint();

        Producer producer;
        connect_queued(producer, canvas);
        VideoDecoder decoder;
        QVERIFY(decoder.open_codec(ZRSeekTable::video_codec_name(m_entries.first().codec()).toUtf8()));

        QImage previous;
        int changes = 0;
        for (int i = 0; i < 12; ++i) {
            const QImage expected = decode_and_emit(decoder, m_entries.at(i), i, producer);
            QVERIFY(!expected.isNull());
            QTRY_COMPARE(canvas.get_released_buffers(), i + 1);
            QCOMPARE(canvas.front_image(), expected);
            if (!previous.isNull() && previous != expected)
                ++changes;
            previous = expected;
        }
        QVERIFY2(changes >= 10, "the recording's pictures should move from frame to frame");
        // Same size as the widget: painted 1:1, pixel for pixel.
        QCOMPARE(canvas.grab().toImage().convertToFormat(QImage::Format_RGB32), previous);

        // A slow receiver: several pictures queued before the event loop runs. Each
        // reference keeps its pixels, so the canvas ends on the last one intact.
        QImage last;
        for (int i = 12; i < 20; ++i)
            last = decode_and_emit(decoder, m_entries.at(i), i, producer);
        QTRY_COMPARE(canvas.get_released_buffers(), 20);
        QCOMPARE(canvas.front_image(), last);
        QCOMPARE(canvas.get_max_frame_id(), 19);
    }

    void fullSnapshotKeepsRecordingSize()
    {
        Canvas canvas;
        QVERIFY(show_player_canvas(canvas, QSize(160, 120)));
        canvas.repaint();
        Producer producer;
        connect_queued(producer, canvas);
        VideoDecoder decoder;
        QVERIFY(decoder.open_codec(ZRSeekTable::video_codec_name(m_entries.first().codec()).toUtf8()));
        const QImage expected = decode_and_emit(decoder, m_entries.at(0), 0, producer);
        QTRY_COMPARE(canvas.get_released_buffers(), 1);
        const QImage full = canvas.get_snapshot_full();
        QCOMPARE(full.size(), QSize(320, 240));
        // Below the time-stamp band the picture is the decoded one.
        QCOMPARE(full.convertToFormat(QImage::Format_RGB32).copy(0, 120, 320, 120),
                 expected.copy(0, 120, 320, 120));
        QCOMPARE(canvas.get_snapshot().size(), QSize(160, 120));
    }

    // Under a real X server (xvfb-run), ZR_CANVAS_SHOT=<file.png> saves what the screen
    // shows of a canvas playing the recording with its information band.
    void screenshotUnderX()
    {
        const QString shot = qEnvironmentVariable("ZR_CANVAS_SHOT");
        if (shot.isEmpty())
            QSKIP("set ZR_CANVAS_SHOT to save a screenshot");
        Canvas canvas;
        QVERIFY(show_player_canvas(canvas, QSize(800, 450)));
        canvas.set_show_info_band(true);
        canvas.set_overlay_font_size(QStringLiteral("normal"));
        canvas.set_title(QStringLiteral("CAMERA 1"));
        Producer producer;
        connect_queued(producer, canvas);
        VideoDecoder decoder;
        QVERIFY(decoder.open_codec(ZRSeekTable::video_codec_name(m_entries.first().codec()).toUtf8()));
        for (int i = 0; i < 25; ++i) {
            QVERIFY(!decode_and_emit(decoder, m_entries.at(i), i, producer).isNull());
            QTest::qWait(40);
        }
        QTest::qWait(200);
        QVERIFY(canvas.screen()->grabWindow(canvas.winId()).save(shot));
    }
};

QTEST_MAIN(TestCanvasRecording)
#include "tst_canvasrecording.moc"
