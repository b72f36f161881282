// The stream encoder on pictures made here, judged by ffprobe and ffmpeg.

#include "exportfixtures.h"
#include "samplegenerator.h"
#include "timeband.h"
#include "zrstreamencoder.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

extern "C" {
#include <libavutil/channel_layout.h>
}

using namespace exportfixtures;

namespace {

// Pictures at 25/2 = 12.5 per second, so 80 ms apart; 30 pictures span 29 / 12.5 = 2.32 s from
// first to last, and 10 pictures span 9 / 12.5 = 0.72 s.
constexpr AVRational kTwelveAndAHalf{25, 2};
// The stamp format the encoder is fed, yyyyMMddHHmmsszzz: this one is 10:00:00.000 on 2024-03-15.
const QString kStamp = QStringLiteral("20240315100000000");

// Parses kStamp, moves it by ms and writes it back in the same format; stamp_plus(80) gives
// "20240315100000080" and stamp_plus(-40) gives "20240315095959960". The day is far from any
// change of clocks, so local time adds cleanly.
QString stamp_plus(int ms)
{
    return QDateTime::fromString(kStamp, QStringLiteral("yyyyMMddHHmmsszzz"))
        .addMSecs(ms)
        .toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

// Deleter for the unique_ptr below: avcodec_parameters_free takes a pointer to the pointer, so it
// gets the address of its by-value copy.
struct ParametersFree
{
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

// A second or so of AAC, encoded here, with the parameters of its stream.
struct Aac
{
    // The stream parameters taken from the encoder after the flush; left null when the encoder
    // does not open, which callers test before use.
    std::unique_ptr<AVCodecParameters, ParametersFree> parameters;
    // Each entry is a clone of a packet the encoder handed out, so it lives on after the encoder's
    // reusable packet is unreferenced.
    std::vector<ff::PacketPtr> packets;
    // Length of one AAC frame in whole milliseconds; for 1024-sample frames at 16000 Hz that is 64
    // ms.
    int frame_ms = 0;
};

// Encodes count frames of a quiet sine into mono 16 kHz AAC. If the encoder cannot open, the Aac
// comes back with no parameters and no packets.
Aac make_aac(int count)
{
    Aac aac;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = 16000;
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&context->ch_layout, &mono);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = 32000;
    context->time_base = AVRational{1, 16000};
    // Asks the codec to put its header in extradata, which avcodec_parameters_from_context then
    // carries with the parameters to a container such as mp4.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return aac;
    ff::FramePtr frame = ff::make_frame();
    // frame_size is known only once avcodec_open2 has succeeded, so the frame is described after
    // opening.
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &mono);
    av_frame_get_buffer(frame.get(), 0);
    ff::PacketPtr packet = ff::make_packet();
    // Pulls every packet the encoder has ready, cloning each because the one packet is reused;
    // unref clears it before the next receive.
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            aac.packets.emplace_back(av_packet_clone(packet.get()));
            av_packet_unref(packet.get());
        }
    };
    // The sample index i * nb_samples + s runs on across frames, so the sine has no jump at frame
    // borders.
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the last buffer; making the frame writable
        // gives a fresh one before it is overwritten.
        av_frame_make_writable(frame.get());
        auto* samples = reinterpret_cast<float*>(frame->data[0]);
        for (int s = 0; s < frame->nb_samples; ++s)
            samples[s] = 0.2f * std::sin(float(i * frame->nb_samples + s) * 0.17f);
        // pts counts samples, matching the 1/16000 time base.
        frame->pts = qint64(i) * frame->nb_samples;
        avcodec_send_frame(context.get(), frame.get());
        drain();
    }
    // A null frame flushes the encoder, and the drain collects the packets it was still holding
    // back.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    // Filled only after the flush, from the opened context, so the extradata is in place.
    aac.parameters.reset(avcodec_parameters_alloc());
    avcodec_parameters_from_context(aac.parameters.get(), context.get());
    // Integer division: 1024 * 1000 / 16000 = 64.
    aac.frame_ms = context->frame_size * 1000 / context->sample_rate;
    return aac;
}

// The ids of this process's threads.
QSet<QString> thread_ids()
{
    // On Linux each thread of the process is a directory under /proc/self/task named by its id.
    const QStringList ids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A set, so threads started since a snapshot are found by set difference.
    return QSet<QString>(ids.cbegin(), ids.cend());
}

} // namespace

// Qt Test object: each private slot is a test, and each slot ending in _data supplies rows of
// values for the test of the same name, read back with QFETCH.
class TestZRStreamEncoder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Path in the directory shared by the tests; files written there stay until the test object is
    // destroyed.
    QString out(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // The format column stays empty when the extension names the container; only then does
    // formats() also check the span of the pictures.
    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("format"); // for ffprobe, when the extension does not tell
        QTest::addColumn<QString>("probed");
        QTest::addColumn<QString>("pix_fmt");
        QTest::addColumn<bool>("overlay");
        QTest::newRow("mp4 h264") << "a.mp4"
                                  << "libx264"
                                  << ""
                                  << "h264"
                                  << "yuv420p" << false;
        QTest::newRow("mp4 h264 band") << "b.mp4"
                                       << "libx264"
                                       << ""
                                       << "h264"
                                       << "yuv420p" << true;
        QTest::newRow("mp4 hevc") << "c.mp4"
                                  << "hevc"
                                  << ""
                                  << "hevc"
                                  << "yuv420p" << false;
        // MJPEG is probed as yuvj420p, the full-range form, even though YUV420P is passed in.
        QTest::newRow("avi mjpeg") << "d.avi"
                                   << "mjpeg"
                                   << ""
                                   << "mjpeg"
                                   << "yuvj420p" << true;
        QTest::newRow("webm vp9") << "e.webm"
                                  << "vp9"
                                  << ""
                                  << "vp9"
                                  << "yuv420p" << false;
        // An extension no container claims: the file is still written with H.264, and ffprobe is
        // told to read it as raw h264.
        QTest::newRow("unknown extension") << "f.xyz"
                                           << "libx264"
                                           << "h264"
                                           << "h264"
                                           << "yuv420p" << false;
    }

    // Every picture sent is in the file (the encoders' look-ahead included), at the
    // fractional rate given, and the file decodes cleanly under its final name alone.
    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        QFETCH(QString, format);
        QFETCH(QString, probed);
        QFETCH(QString, pix_fmt);
        QFETCH(bool, overlay);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // 30 pictures, more than libx264's default look-ahead holds back, so the flush at the end
        // must deliver them.
        const int count = 30;
        // Snapshot taken before the encoder exists, so any thread it leaves running shows up in
        // the difference afterwards.
        const QSet<QString> threads_before = thread_ids();
        {
            // The encoder lives in its own block, so its destructor has run before the thread
            // check below.
            ZRStreamEncoder encoder;
            QVERIFY(encoder.init_encoder(path, codec, kTwelveAndAHalf, 320, 180, overlay, "small",
                                         AV_PIX_FMT_YUV420P, nullptr, 16));
            for (int i = 0; i < count; ++i) {
                // Each picture gets a different solid colour, its first value stepping 40, 46, …
                // 214.
                ff::FramePtr picture = solid_picture(320, 180, 40 + 6 * i, 100, 160);
                // Stamps 80 ms apart, matching 12.5 pictures per second.
                QVERIFY(encoder.send_frame(picture.get(), 320, 180, stamp_plus(80 * i), "CAMERA 1", i));
            }
            QVERIFY(encoder.end_encoding());
            QCOMPARE(encoder.failure(), 0);
        }
        // The codec's threads end with the encoder. An encoder never closed keeps them,
        // and x264's threads keep its memory, the codec context included, within reach of
        // their stacks, where the sanitizers' leak check cannot tell it from memory in use.
        QTRY_VERIFY2((thread_ids() - threads_before).isEmpty(), "a thread of the encoder outlived it");
        // Only the final name is on disk: no temporary or side file is left next to it.
        QCOMPARE(all_files(dir.path()), QStringList{name});

        const VideoProbe p = probe_video(path, format);
        QVERIFY(p.ok);
        QCOMPARE(p.codec, probed);
        QCOMPARE(p.pix_fmt, pix_fmt);
        QCOMPARE(p.width, 320);
        QCOMPARE(p.height, 180);
        QCOMPARE(p.frames, count);
        // 30 pictures at 12.5 per second put the last one 2.32 s after the first; 2 ms of slack
        // allows for container time-base rounding.
        if (format.isEmpty())
            QVERIFY2(qAbs(video_span(path) - (count - 1) / 12.5) < 0.002,
                     qPrintable(QString::number(video_span(path))));
        // An empty string means the decoder reported nothing while reading the whole file.
        QCOMPARE(decode_errors(path), QString());
    }

    // A source of another size mid-stream is scaled to the file's size, not read with the
    // first size's scaler.
    void size_change_is_scaled()
    {
        const QString path = out("resized.mp4");
        ZRStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, "libx264", AVRational{25, 1}, 320, 180, false, "",
                                     AV_PIX_FMT_YUV420P, nullptr, 16));
        // The three values come back as colours in the checks: 126, 128, 128 decodes near grey
        // 126, and 41, 240, 110 near pure blue.
        ff::FramePtr grey = solid_picture(320, 180, 126, 128, 128);
        ff::FramePtr blue = solid_picture(160, 90, 41, 240, 110);
        // Ten pictures at the file's own size, then ten at half the size; the encoder must rescale
        // the second kind rather than reuse the first scaler.
        for (int i = 0; i < 10; ++i)
            QVERIFY(encoder.send_frame(grey.get(), 320, 180, stamp_plus(40 * i), "", i));
        for (int i = 10; i < 20; ++i)
            QVERIFY(encoder.send_frame(blue.get(), 160, 90, stamp_plus(40 * i), "", i));
        QVERIFY(encoder.end_encoding());
        const VideoProbe p = probe_video(path);
        QCOMPARE(p.frames, 20);
        QCOMPARE(p.width, 320);
        // The last picture must be blue at all four corners and the centre, so the small source
        // was stretched to fill the whole 320x180 frame.
        const QImage last = decoded_picture(path, 19, 320, 180);
        QVERIFY(!last.isNull());
        for (const QPoint& at : {QPoint(2, 2), QPoint(160, 90), QPoint(317, 177), QPoint(2, 177)})
            QVERIFY2(
                near_colour(last.pixel(at), qRgb(0, 0, 255), 40),
                qPrintable(QStringLiteral("%1,%2: %3").arg(at.x()).arg(at.y()).arg(last.pixel(at), 0, 16)));
    }

    // The band: black across the top with white text in it, the picture below untouched;
    // on a picture too narrow for the text at its size, the text is drawn whole all the
    // same, as the band draws it for that width.
    void band_is_drawn()
    {
        const QString path = out("band.mp4");
        ZRStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, "libx264", AVRational{25, 1}, 320, 180, true, "normal",
                                     AV_PIX_FMT_YUV420P, nullptr, 16));
        ff::FramePtr grey = solid_picture(320, 180, 126, 128, 128);
        for (int i = 0; i < 5; ++i)
            QVERIFY(encoder.send_frame(grey.get(), 320, 180, stamp_plus(40 * i), "Parking Nord", i));
        QVERIFY(encoder.end_encoding());
        const QImage first = decoded_picture(path, 0, 320, 180);
        QVERIFY(!first.isNull());
        int white = 0;
        int black = 0;
        // The top 14 rows are band: 4480 pixels, of which more than 2000 must be near black and
        // more than 50 near white.
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 320; ++x) {
                white += qGray(first.pixel(x, y)) > 200;
                black += qGray(first.pixel(x, y)) < 30;
            }
        QVERIFY2(white > 50, qPrintable(QString::number(white)));
        QVERIFY2(black > 2000, qPrintable(QString::number(black)));
        // Past the end of the text at the right edge the band is still black, so the band spans
        // the full width.
        QVERIFY(qGray(first.pixel(300, 0)) < 30); // right of the text, still band
        // Well below the band the picture keeps its grey.
        QVERIFY(near_colour(first.pixel(160, 150), qRgb(126, 126, 126)));

        // The same text drawn straight by TimeBand at 16 points, the size the "normal" band size
        // is expected to give.
        QImage drawn(320, 180, QImage::Format_RGB32);
        drawn.fill(qRgb(126, 126, 126));
        TimeBand(16).draw(&drawn, QStringLiteral("Parking Nord | 2024-03-15 10:00:00:000"));
        int differing = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 320; ++x)
                differing += qAbs(qGray(first.pixel(x, y)) - qGray(drawn.pixel(x, y))) > 96;
        // Fewer than 320 * 30 / 50 = 192 of the 9600 pixels may differ by more than 96 grey
        // levels; the tolerance absorbs compression blur.
        QVERIFY2(differing < 320 * 30 / 50, qPrintable(QString::number(differing)));
    }

    void band_text_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("text");
        // The recorder's local time as it wrote it, whatever the zone of the machine that
        // exports: in UTC, or an hour off, each of these reads otherwise.
        QTest::newRow("winter") << "20240315100000000"
                                << "Parking Nord"
                                << "Parking Nord | 2024-03-15 10:00:00:000";
        // With an empty camera name the band shows the time alone, with no separator before it.
        QTest::newRow("summer, the last millisecond of the day") << "20240715235959999"
                                                                 << ""
                                                                 << "2024-07-15 23:59:59:999";
        QTest::newRow("the hour skipped in spring, from a clock left at winter time")
            << "20240331023000040"
            << "Caisse"
            << "Caisse | 2024-03-31 02:30:00:040";
        QTest::newRow("the hour seen twice in autumn") << "20241027023000000"
                                                       << "Caisse"
                                                       << "Caisse | 2024-10-27 02:30:00:000";
        // A stamp that does not parse as a time is shown as it stands after the camera name.
        QTest::newRow("not a time") << "2024031510000000x"
                                    << "Caisse"
                                    << "Caisse | 2024031510000000x";
    }

    // The band carries the time of its picture exactly.
    void band_text()
    {
        QFETCH(QString, stamp);
        QFETCH(QString, camera);
        ZRStreamEncoder encoder;
        // At 64x36 the text cannot fit at the small size, yet the band text must still be the full
        // string.
        QVERIFY(encoder.init_encoder(out("text.mp4"), "libx264", AVRational{25, 1}, 64, 36, true, "small",
                                     AV_PIX_FMT_YUV420P, nullptr, 16));
        ff::FramePtr grey = solid_picture(64, 36, 126, 128, 128);
        QVERIFY(encoder.send_frame(grey.get(), 64, 36, stamp, camera, 0));
        // band_text reports the text of the last picture sent, so it is checked after one
        // send_frame.
        QTEST(encoder.band_text(), "text");
        QVERIFY(encoder.end_encoding());
    }

    // Over the night the clocks go forward, each picture's band shows the local time of
    // the moment it was taken: 01:59:59 is followed by 03:00:00.
    void band_time_across_the_change_of_clocks()
    {
        const QString root =
            zrtest::generate_sample(m_dir.filePath(QStringLiteral("dst")),
                                    {"--edge", "dst", "--size", "64x36", "--fps", "1", "--no-audio"});
        QVERIFY(!root.isEmpty());
        QList<samplecheck::SeekLine> lines;
        for (const QString& table : zrtest::seek_tables(root))
            lines += samplecheck::read_seek(table);
        // The sample covers four minutes at one picture a second, giving 240 seek lines.
        QCOMPARE(lines.size(), 4 * 60);
        // The recording starts at 01:58 local time, 00:58 UTC, a picture a second.
        const QDateTime first(QDate(2024, 3, 31), QTime(0, 58), Qt::UTC);
        const QTimeZone paris("Europe/Paris");
        ZRStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(out("dst.mp4"), "libx264", AVRational{1, 1}, 64, 36, true, "small",
                                     AV_PIX_FMT_YUV420P, nullptr, 16));
        ff::FramePtr grey = solid_picture(64, 36, 126, 128, 128);
        QStringList wrong;
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(encoder.send_frame(grey.get(), 64, 36, lines.at(i).stamp, "", i));
            // The expected local time: i = 61 is 00:59:01 UTC, shown as 01:59:01; i = 120 is
            // 01:00:00 UTC, shown as 03:00:00 once summer time begins.
            const QString local =
                first.addSecs(i).toTimeZone(paris).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
            // Mismatches are collected instead of failing at once, so the message can give the
            // count and the first three.
            if (encoder.band_text() != local)
                wrong << encoder.band_text() + QStringLiteral(" for ") + local;
        }
        QVERIFY(encoder.end_encoding());
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 wrong, first: ").arg(wrong.size()) +
                                             wrong.mid(0, 3).join(QStringLiteral("; "))));
    }

    // With audio, times are the pictures' milliseconds from the first one, kept moving
    // forward; the audio packets sit between the pictures in time order.
    void audio_mode_times()
    {
        const Aac aac = make_aac(20);
        QVERIFY(aac.parameters && aac.packets.size() >= 16u);
        const QString path = out("audio.mp4");
        ZRStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, "libx264", AVRational{25, 1}, 320, 180, false, "",
                                     AV_PIX_FMT_YUV420P, aac.parameters.get(), 16));
        QVERIFY(encoder.has_audio());
        // With audio, times are in milliseconds rather than frames.
        QCOMPARE(encoder.time_base().num, 1);
        QCOMPARE(encoder.time_base().den, 1000);
        ff::FramePtr grey = solid_picture(320, 180, 126, 128, 128);
        // Two pictures at 0 and one at -40: times that stand still or go back. Each must be pushed
        // just past the one before, giving 0, 1, 2, 80, 120.
        const QList<int> sent = {0, 0, -40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520, 560};
        int next_audio = 0;
        for (int i = 0; i < sent.size(); ++i) {
            QVERIFY(encoder.send_frame(grey.get(), 320, 180, stamp_plus(sent.at(i)), "", i));
            // A sound packet goes in once its time n * frame_ms has been reached by a picture.
            // With 64 ms frames, packet 7 at 448 ms follows the picture at 480; eight packets are
            // written in all.
            while (next_audio < 8 && next_audio * aac.frame_ms <= sent.at(i)) {
                // The encoder gets a clone, so aac.packets stays untouched whatever is done with
                // the packet passed in.
                ff::PacketPtr copy(av_packet_clone(aac.packets.at(next_audio).get()));
                QVERIFY(encoder.write_audio_packet(copy.get(), next_audio * aac.frame_ms));
                ++next_audio;
            }
        }
        QVERIFY(encoder.end_encoding());

        const QList<Packet> all = packets(path);
        QList<double> video = times_of(all, "video");
        // Packets come in decoding order, so the video times are sorted before being compared.
        std::sort(video.begin(), video.end());
        QCOMPARE(video.size(), sent.size());
        const QList<double> expected_ms = {0, 1, 2, 80, 120};
        for (int i = 0; i < expected_ms.size(); ++i)
            QCOMPARE(qRound(video.at(i) * 1000), int(expected_ms.at(i)));
        const QList<double> audio = times_of(all, "audio");
        QCOMPARE(audio.size(), 8);
        QVERIFY(std::is_sorted(audio.begin(), audio.end()));
        QCOMPARE(qRound(audio.first() * 1000), 0);
        QCOMPARE(decode_errors(path), QString());
    }

    // A container that cannot hold the audio is told before the encoder opens: the file is
    // video only and its pictures keep the frame rate (not milliseconds read as frames).
    void refused_audio_keeps_the_rate()
    {
        // WebM takes no AAC, so the audio is refused while the encoder is still being set up.
        const Aac aac = make_aac(4);
        QVERIFY(aac.parameters);
        const QString path = out("refused.webm");
        ZRStreamEncoder encoder;
        QVERIFY(encoder.init_encoder(path, "vp9", kTwelveAndAHalf, 160, 90, false, "", AV_PIX_FMT_YUV420P,
                                     aac.parameters.get(), 16));
        QVERIFY(!encoder.has_audio());
        ff::FramePtr grey = solid_picture(160, 90, 126, 128, 128);
        for (int i = 0; i < 10; ++i)
            QVERIFY(encoder.send_frame(grey.get(), 160, 90, stamp_plus(80 * i), "", i));
        ff::PacketPtr copy(av_packet_clone(aac.packets.front().get()));
        // The refusal also holds afterwards: a sound packet sent to an encoder without audio is
        // rejected.
        QVERIFY(!encoder.write_audio_packet(copy.get(), 0));
        QVERIFY(encoder.end_encoding());
        // 9 / 12.5 = 0.72 s: the frame rate was kept. If the 80 ms steps had been read as frame
        // numbers, the span would be far longer.
        QVERIFY(qAbs(video_span(path) - 9 / 12.5) < 0.002);
        QCOMPARE(times_of(packets(path), "audio").size(), 0);
    }

    void refused_setups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("num");
        // When code is non-zero, it is the one value the error signal must carry.
        QTest::addColumn<int>("code"); // 0: refused without a signal
        // Codec names must match exactly; "H264" in capitals is not accepted.
        QTest::newRow("upper-case codec") << "a.mp4"
                                          << "H264" << 25 << 0;
        QTest::newRow("unknown codec") << "a.mp4"
                                       << "theora" << 25 << 0;
        QTest::newRow("raw without a container") << "a.xyz"
                                                 << "raw" << 25 << -8;
        QTest::newRow("audio-only container") << "a.wav"
                                              << "libx264" << 25 << -8;
        QTest::newRow("missing directory") << "missing/a.mp4"
                                           << "libx264" << 25 << -9;
        // A frame rate of 0/1 is refused.
        QTest::newRow("no frame rate") << "a.mp4"
                                       << "libx264" << 0 << 0;
    }

    void refused_setups()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        QFETCH(int, num);
        QFETCH(int, code);
        QTemporaryDir dir;
        {
            ZRStreamEncoder encoder;
            QSignalSpy errors(&encoder, &ZRStreamEncoder::error);
            QVERIFY(!encoder.init_encoder(dir.filePath(name), codec, AVRational{num, 1}, 320, 180, false, "",
                                          AV_PIX_FMT_YUV420P, nullptr, 16));
            QCOMPARE(errors.size(), code ? 1 : 0);
            if (code)
                QCOMPARE(errors.first().first().toInt(), code);
            ff::FramePtr grey = solid_picture(320, 180, 126, 128, 128);
            // After a failed setup, pictures are refused too.
            QVERIFY(!encoder.send_frame(grey.get(), 320, 180, kStamp, "", 0));
        }
        // The encoder is gone by now, and nothing it created may remain in the directory.
        QCOMPARE(all_files(dir.path()), QStringList());
    }

    void full_disk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::newRow("mp4") << "full.mp4"
                             << "libx264";
        QTest::newRow("avi") << "full.avi"
                             << "mjpeg";
    }

    // A disk that runs full fails the file with the code of a file that could not be
    // written (never the one of a file that did not open), and leaves nothing behind,
    // neither under the final name nor under the temporary one.
    void full_disk()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        // A disk of 192 KiB that these pictures are expected to fill within 300 of them.
        ZR_ON_SMALL_DISK(disk, 192 * 1024);
        const QString path = disk.path() + QLatin1Char('/') + name;
        ZRStreamEncoder encoder;
        QSignalSpy errors(&encoder, &ZRStreamEncoder::error);
        QVERIFY(encoder.init_encoder(path, codec, AVRational{25, 1}, 320, 180, false, "", AV_PIX_FMT_YUV420P,
                                     nullptr, 16));
        bool refused = false;
        // Noise compresses poorly, so the disk fills within a few hundred pictures; the loop stops
        // at the first picture refused.
        for (int i = 0; i < 300 && !refused; ++i) {
            ff::FramePtr noise = noise_picture(320, 180, quint32(i));
            refused = !encoder.send_frame(noise.get(), 320, 180, stamp_plus(40 * i), "", i);
        }
        // end_encoding is called even after a refusal, since the flush may be what hits the full
        // disk.
        const bool ended = encoder.end_encoding();
        QVERIFY(refused || !ended);
        QVERIFY(!ended);
        // -4 is the same code the raw copy gives when the disk runs full.
        QCOMPARE(encoder.failure(), -4);
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().first().toInt(), -4);
        // Neither the final file nor a temporary one may remain after the failure.
        QCOMPARE(all_files(disk.path()), QStringList());
    }

    void given_up_with_pictures_in_flight_data()
    {
        // How many pictures are sent before the encoder is dropped: 1 is the very first, 12 lies
        // inside libx264's look-ahead, and 90 goes past it.
        QTest::addColumn<int>("count");
        QTest::newRow("first picture") << 1;
        QTest::newRow("inside the look-ahead") << 12;
        QTest::newRow("past the look-ahead") << 90;
    }

    // An export given up on (a picture refused for good, a sound packet that could not be
    // written) frees its encoder while libx264's look-ahead and frame threads still hold
    // pictures: nothing is left behind, on disk or, under the sanitizers, in memory.
    void given_up_with_pictures_in_flight()
    {
        QFETCH(int, count);
        QTemporaryDir dir;
        // Four rounds in one directory, each with its own noise seed (round * 1000 + i); a file
        // left by an earlier round would fail the check.
        for (int round = 0; round < 4; ++round) {
            auto encoder = std::make_unique<ZRStreamEncoder>();
            QVERIFY(encoder->init_encoder(dir.filePath("gone.mp4"), "libx264", AVRational{25, 1}, 320, 180,
                                          false, "", AV_PIX_FMT_YUV420P, nullptr, 16));
            for (int i = 0; i < count; ++i) {
                ff::FramePtr noise = noise_picture(320, 180, quint32(round * 1000 + i));
                QVERIFY(encoder->send_frame(noise.get(), 320, 180, stamp_plus(40 * i), "", i));
            }
            // The encoder is destroyed without end_encoding, so its destructor alone must stop the
            // codec and remove the file.
            encoder.reset();
            QCOMPARE(all_files(dir.path()), QStringList());
        }
    }

    // Seek-table output: the packets go to a data file and one line each to a seek table,
    // times moving with the pictures, the encoder's last packets included.
    void seek_table_output()
    {
        QTemporaryDir dir;
        const QString data_path = dir.filePath("1_20240315_100000.zrvideo");
        const QString seek_path = dir.filePath("1_20240315_100000.zrseek");
        // The caller opens and closes the data and seek streams; send_frame only writes into them.
        FILE* data = std::fopen(QFile::encodeName(data_path).constData(), "wb");
        FILE* seek = std::fopen(QFile::encodeName(seek_path).constData(), "wb");
        QVERIFY(data && seek);
        const QDateTime start = QDateTime::fromString(kStamp, QStringLiteral("yyyyMMddHHmmsszzz"));
        QDateTime time = start;
        {
            ZRStreamEncoder encoder;
            // A file path is still required by init_encoder even though the packets go to the
            // streams.
            QVERIFY(encoder.init_encoder(dir.filePath("unused.mp4"), "libx264", kTwelveAndAHalf, 320, 180,
                                         false, "", AV_PIX_FMT_YUV420P, nullptr, 16));
            encoder.set_start_time(start);
            ff::FramePtr grey = solid_picture(320, 180, 126, 128, 128);
            for (int i = 0; i < 10; ++i)
                QVERIFY(
                    encoder.send_frame(grey.get(), 320, 180, stamp_plus(80 * i), "", i, data, seek, &time));
            QVERIFY(encoder.end_encoding());
        }
        // Closed only after the encoder's block, so the last packets written by end_encoding are
        // flushed before sizes are compared.
        std::fclose(data);
        std::fclose(seek);
        QFile table(seek_path);
        QVERIFY(table.open(QIODevice::ReadOnly));
        // One line per packet, with six colon-separated fields: stamp, stream, codec, size, key
        // flag and byte count.
        const QList<QByteArray> lines = table.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 10);
        qint64 bytes = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).split(':');
            QCOMPARE(f.size(), 6);
            QCOMPARE(f.at(0), stamp_plus(80 * i).toUtf8());
            QCOMPARE(f.at(1), QByteArray("video1"));
            QCOMPARE(f.at(2), QByteArray("frame/h264"));
            QCOMPARE(f.at(3), QByteArray("320x180"));
            // Only the first packet is a key frame.
            QCOMPARE(f.at(4), QByteArray(i == 0 ? "1" : "0"));
            bytes += f.at(5).toLongLong();
        }
        // The time ends at the last picture's stamp, 9 * 80 = 720 ms after the start.
        QCOMPARE(time, start.addMSecs(720));
        // The byte counts add up to the data file's size, so every packet written has its line in
        // the table.
        QCOMPARE(QFileInfo(data_path).size(), bytes);
        QCOMPARE(probe_video(data_path, "h264").frames, 10);
    }
};

// The band draws text, and fonts need a GUI application; QTEST_MAIN creates one because
// QApplication is included.
QTEST_MAIN(TestZRStreamEncoder)
#include "tst_zrstreamencoder.moc"
