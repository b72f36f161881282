/*
 * Checks VideoDecoder by encoding short synthetic streams with the ffmpeg command line, cutting
 * them into one-picture packets with ffprobe, and feeding those packets to the decoder one at a
 * time. make_stream builds each stream and its packet table, pack flattens a decoded AVFrame into
 * one contiguous buffer, and psnr scores BGRA output against a reference decode. The tests cover
 * which codec names open, an exact match with the command-line decode in the decoder's own pixel
 * format, a near match in BGRA, recovery after empty or broken packets, and scaler target sizing.
 * Every stream is written into the shared temporary directory m_dir.
 */
#include "logcapture.h"
#include "testsupport.h"
#include "videodecoder.h"
#include "zrscaler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>

namespace {

// One packet's byte range inside Stream::data, plus whether ffprobe flagged it as a key packet.
struct Packet
{
    // Sum of the sizes of all earlier packets, because a bare elementary stream carries no offsets
    // of its own.
    qint64 offset;
    int size;
    bool key;
};

// demuxer is the ffmpeg -f name for the raw file, passed both to ffprobe and to the reference
// decode, since a bare stream has no container to name its format.
struct Stream
{
    QByteArray data;
    QList<Packet> packets;
    QString path;
    QString demuxer;
};

// A short elementary stream whose every packet is one whole picture, cut into
// packets by ffprobe as the recorder writes them into a data file.
Stream make_stream(const QString& dir, const QString& codec)
{
    QStringList encode;
    QString demuxer;
    // Any codec name other than h264, hevc or mpeg4 falls through to mjpeg; "-bf 0" turns off
    // B-frames so each packet yields its picture at once, and "-g 5" puts a key packet every five
    // pictures.
    if (codec == QLatin1String("h264")) {
        encode = {"-c:v", "libx264", "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p", "-f", "h264"};
        demuxer = "h264";
    } else if (codec == QLatin1String("hevc")) {
        // repeat-headers=1 has x265 repeat its parameter sets before each key picture, not only at
        // the start of the stream.
        encode = {
            "-c:v",     "libx265", "-x265-params", "bframes=0:keyint=5:repeat-headers=1:log-level=error",
            "-pix_fmt", "yuv420p", "-f",           "hevc"};
        demuxer = "hevc";
    } else if (codec == QLatin1String("mpeg4")) {
        encode = {"-c:v", "mpeg4", "-bf", "0", "-g", "5", "-f", "m4v"};
        demuxer = "m4v";
    } else {
        encode = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg"};
        demuxer = "mjpeg";
    }
    Stream s;
    s.path = dir + "/" + codec + ".es";
    s.demuxer = demuxer;
    // testsrc2 at 25 pictures per second for 0.48 s gives 12 pictures, which
    // matchesReferenceDecode asserts.
    QStringList args{"-nostdin", "-v",    "error", "-y",
                     "-f",       "lavfi", "-i",    "testsrc2=size=160x120:rate=25:duration=0.48"};
    args << encode << s.path;
    const zrtest::ProcessResult made = zrtest::run("ffmpeg", args);
    // qFatal stops the whole run, because no test can go on without the encoded file.
    if (made.exit_code != 0)
        qFatal("ffmpeg: %s", made.err.constData());
    QFile file(s.path);
    file.open(QIODevice::ReadOnly);
    s.data = file.readAll();
    // "csv=p=0" prints one "size,flags" line per packet with no section prefix.
    const zrtest::ProcessResult probe =
        zrtest::run("ffprobe", {"-v", "error", "-f", demuxer, "-show_entries", "packet=size,flags", "-of",
                                "csv=p=0", s.path});
    qint64 offset = 0;
    for (const QByteArray& line : probe.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Skips the empty piece after the final newline.
        if (fields.size() < 2)
            continue;
        const int size = fields.at(0).toInt();
        s.packets.append({offset, size, fields.at(1).startsWith('K')});
        offset += size;
    }
    // The sizes must tile the file exactly, or the accumulated offsets would point into the wrong
    // packets; for example, sizes 3000 and 800 give offsets 0 and 3000 and must total 3800.
    if (offset != s.data.size())
        qFatal("packet sizes do not add up for %s", qPrintable(codec));
    return s;
}

// Copies the planes with alignment 1, which drops the decoder's line padding so two frames compare
// byte for byte; a 160x120 yuv420p picture packs into 160*120 + 2*80*60 = 28800 bytes.
QByteArray pack(const AVFrame* picture)
{
    const auto format = AVPixelFormat(picture->format);
    const int size = av_image_get_buffer_size(format, picture->width, picture->height, 1);
    QByteArray out(size, Qt::Uninitialized);
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(out.data()), size, picture->data, picture->linesize,
                            format, picture->width, picture->height, 1);
    return out;
}

// Reads b at a's indices, so callers pass slices of equal size; identical inputs give 99 dB
// instead of an infinite value, and a mean squared error of 6.5 gives 10*log10(65025/6.5), about
// 40 dB.
double psnr(const QByteArray& a, const QByteArray& b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

class TestVideoDecoder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { zrtest::isolate_home(); }

    // Only exact, lower-case names open; there is no trimming or case folding, and an empty name
    // fails.
    void openByName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("opens");
        for (const char* name :
             {"libx264", "h264", "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg", "mjpeg"})
            QTest::newRow(name) << QByteArray(name) << true;
        QTest::newRow("upper case") << QByteArray("H264") << false;
        QTest::newRow("leading blank") << QByteArray(" h264") << false;
        QTest::newRow("unknown") << QByteArray("vp9") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void openByName()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, opens);
        VideoDecoder decoder;
        QCOMPARE(decoder.open_codec(name), opens);
        // codec_name echoes the requested name even when opening fails.
        QCOMPARE(decoder.codec_name(), name);
        // A decoder that failed to open must refuse to decode, returning null.
        if (!opens) {
            const uint8_t byte = 0;
            QVERIFY(!decoder.decode_frame(&byte, 1, true));
        }
    }

    // Our decode of each packet against the command-line tool's decode of the same
    // stream: identical pictures in the decoder's format, BGRA within 40 dB.
    void matchesReferenceDecode_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QByteArray>("decoder_name");
        // h264 is opened by the name "libx264", which openByName shows the decoder accepts.
        QTest::newRow("h264") << "h264" << QByteArray("libx264");
        QTest::newRow("hevc") << "hevc" << QByteArray("hevc");
        QTest::newRow("mpeg4") << "mpeg4" << QByteArray("mpeg4");
        QTest::newRow("mjpeg") << "mjpeg" << QByteArray("mjpeg");
    }

    void matchesReferenceDecode()
    {
        QFETCH(QString, codec);
        QFETCH(QByteArray, decoder_name);
        const Stream s = make_stream(m_dir.path(), codec);
        QCOMPARE(s.packets.size(), 12);

        // Two decoders are used because each decode moves a decoder's state forward, so one
        // decoder per output mode lets each see every packet exactly once.
        VideoDecoder native;
        VideoDecoder bgra;
        QVERIFY(native.open_codec(decoder_name));
        QVERIFY(bgra.open_codec(decoder_name));
        QList<QByteArray> ours;
        QList<QByteArray> ours_bgra;
        QString format;
        for (const Packet& p : s.packets) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(s.data.constData() + p.offset);
            // false keeps the decoder's own pixel format; the last picture's format names the
            // reference decode's -pix_fmt.
            AVFrame* picture = native.decode_frame(bytes, p.size, false);
            QVERIFY(picture);
            // is_keyframe describes the packet just decoded and must agree with ffprobe's flag.
            QCOMPARE(native.is_keyframe(), p.key);
            format = QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(picture->format)));
            ours << pack(picture);
            AVFrame* converted = bgra.decode_frame(bytes, p.size, true);
            QVERIFY(converted);
            QCOMPARE(converted->format, int(AV_PIX_FMT_BGRA));
            QCOMPARE(converted->width, 160);
            ours_bgra << pack(converted);
        }
        QCOMPARE(native.codec_width(), 160);
        QCOMPARE(native.codec_height(), 120);

        // Decodes the whole file single-threaded into concatenated raw pictures on standard
        // output.
        const auto reference = [&](const QString& pix_fmt) {
            return zrtest::run("ffmpeg", {"-nostdin", "-v", "error", "-threads", "1", "-f", s.demuxer, "-i",
                                          s.path, "-pix_fmt", pix_fmt, "-f", "rawvideo", "-"})
                .out;
        };
        const QByteArray native_ref = reference(format);
        const QByteArray bgra_ref = reference(QStringLiteral("bgra"));
        const qsizetype native_size = ours.first().size();
        const qsizetype bgra_size = ours_bgra.first().size();
        // Equal totals mean the reference decode produced the same number of pictures, all of one
        // size.
        QCOMPARE(native_ref.size(), native_size * ours.size());
        QCOMPARE(bgra_ref.size(), bgra_size * ours_bgra.size());
        for (int i = 0; i < ours.size(); ++i) {
            // The native format must match exactly; BGRA is only required to stay at or above 40
            // dB.
            QVERIFY2(ours.at(i) == native_ref.mid(i * native_size, native_size),
                     qPrintable(QString::number(i)));
            const double db = psnr(ours_bgra.at(i), bgra_ref.mid(i * bgra_size, bgra_size));
            QVERIFY2(db >= 40.0, qPrintable(QStringLiteral("frame %1: %2 dB").arg(i).arg(db)));
        }
    }

    void emptyOrBrokenPacketDoesNotStopDecoding()
    {
        const Stream s = make_stream(m_dir.path(), QStringLiteral("h264"));
        VideoDecoder decoder;
        QVERIFY(decoder.open_codec("h264"));
        const auto* data = reinterpret_cast<const uint8_t*>(s.data.constData());
        // The first packet is a key packet, so this decode must succeed.
        QVERIFY(decoder.decode_frame(data, s.packets.at(0).size, true));
        // An entry of size 0 must not drain the decoder for the rest of the file.
        QVERIFY(!decoder.decode_frame(data, 0, true));
        // A negative size and a null pointer are both refused without ending the decoder's use.
        QVERIFY(!decoder.decode_frame(data, -4, true));
        QVERIFY(!decoder.decode_frame(nullptr, 10, true));
        const QByteArray junk(64, '\x17');
        // The result is not checked, because junk may or may not yield a picture; what matters is
        // that the decoder still works afterwards.
        decoder.decode_frame(reinterpret_cast<const uint8_t*>(junk.constData()), int(junk.size()), true);
        const Packet& key = s.packets.at(5);
        QVERIFY(key.key);
        // Packet 5 is the next key packet under "-g 5", and it must decode again after the bad
        // input.
        QVERIFY(decoder.decode_frame(data + key.offset, key.size, true));
        QVERIFY(decoder.is_keyframe());
    }

    void scalerTarget()
    {
        const Stream s = make_stream(m_dir.path(), QStringLiteral("mjpeg"));
        VideoDecoder decoder;
        QVERIFY(decoder.open_codec("mjpeg"));
        const auto* data = reinterpret_cast<const uint8_t*>(s.data.constData());
        // With aspect kept, 80x80 from 160x120 scales by min(80/160, 80/120) = 0.5, giving 80x60.
        decoder.set_scaler_target(80, 80, true);
        // The capture starts after the target is set and before the decode, so the expected line
        // has to come from the decode.
        zrtest::LogCapture log;
        AVFrame* out = decoder.decode_frame(data, s.packets.at(0).size, true);
        QVERIFY(out);
        QCOMPARE(out->width, 80);
        QCOMPARE(out->height, 60);
        // Its readers know this line by its second blank after the tag.
        QVERIFY(log.contains(
            QStringLiteral("[INFO]  Video Decoder :: setup_scaler :: 160x120 -> 80x80 (aspect)")));
        decoder.set_scaler_target(-1, 50, false); // ignored
        decoder.set_scaler_target(80, 80, false); // only the aspect flag changes
        // A changed aspect flag at the same size takes effect on the next decode: 80x80,
        // stretched.
        out = decoder.decode_frame(data + s.packets.at(1).offset, s.packets.at(1).size, true);
        QCOMPARE(out->width, 80);
        QCOMPARE(out->height, 80);
        // A zero target turns scaling off, and the next picture comes back at its coded size.
        decoder.set_scaler_target(0, 0, false);
        out = decoder.decode_frame(data + s.packets.at(2).offset, s.packets.at(2).size, true);
        QCOMPARE(out->width, 160);
        QCOMPARE(out->height, 120);
    }
};

QTEST_GUILESS_MAIN(TestVideoDecoder)
#include "tst_videodecoder.moc"
