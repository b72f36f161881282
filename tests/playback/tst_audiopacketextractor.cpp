/*
 * Tests ZRAudioPacketExtractor against a one-minute, single-camera sample that initTestCase
 * generates, using the first .zraudio file found in it and the seek table paired with that file.
 * block_times turns that table into block start times in ms, which the tests use as boundaries.
 * Whole-file extraction is checked against ffprobe. A time range must select whole blocks and pass
 * over a missing file. A copy cut mid-block must yield only complete, decodable frames. A file
 * with no audio stream must fail and leave nothing behind. Each test builds its own extractors;
 * only m_dir and m_audio, set once, are shared.
 */
#include "ffmpegptr.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiopacketextractor.h"
#include "zrseektable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>

class TestAudioPacketExtractor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_audio;

    // Each nonblank seek-table line gives one block, and the field before its first colon is that
    // block's start timestamp, converted to ms, so the list holds block starts in table order.
    QList<qint64> block_times() const
    {
        QFile table(ZRSeekTable::pair_for(m_audio).seek_table);
        table.open(QIODevice::ReadOnly);
        QList<qint64> times;
        for (const QByteArray& line : table.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                times << ZRSeekTable::timestamp_to_ms(QString::fromLatin1(line.split(':').first()));
        return times;
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString root = zrtest::generate_sample(m_dir.filePath(QStringLiteral("samples")),
                                                     {"--cameras", "1", "--minutes", "1", "--size", "64x48"});
        QVERIFY(!root.isEmpty());
        // Searches the sample tree recursively and keeps the first .zraudio file; the test case
        // fails if there is none.
        QDirIterator it(root, {QStringLiteral("*.zraudio")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        m_audio = it.next();
    }

    // Packet count and times against ffprobe's reading of the same audio file.
    void wholeFileMatchesProbe()
    {
        // Reads the file as MPEG-TS and prints one pts_time in seconds per packet of the first
        // audio stream, without a section prefix.
        const zrtest::ProcessResult probe =
            zrtest::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "packet=pts_time", "-of", "csv=p=0", "-f", "mpegts", m_audio});
        QCOMPARE(probe.exit_code, 0);
        QList<double> probe_times;
        for (const QByteArray& line : probe.out.split('\n')) {
            // Only the first comma field is kept, and blank lines such as the one after the final
            // newline are skipped.
            const QByteArray field = line.split(',').first().trimmed();
            if (!field.isEmpty())
                probe_times << field.toDouble();
        }

        ZRAudioPacketExtractor extractor;
        QVERIFY(extractor.extract({m_audio}, -1, -1));
        QCOMPARE(extractor.packets.size(), probe_times.size());
        QVERIFY(extractor.codec_parameters);
        QCOMPARE(extractor.codec_parameters->codec_id, AV_CODEC_ID_AAC);
        QCOMPARE(extractor.sample_rate, 16000);
        QCOMPARE(extractor.frame_size, 1024);

        // Extractor times are absolute ms, starting at the first block's table time, while probe
        // times are in seconds. Both sides are made relative to their first packet: a probe time
        // 0.064 s after the first expects 64 ms.
        const qint64 first = extractor.packets.first().second;
        QCOMPARE(first, block_times().first());
        for (int i = 0; i < probe_times.size(); ++i) {
            const double expected = (probe_times.at(i) - probe_times.first()) * 1000.0;
            const double got = double(extractor.packets.at(i).second - first);
            // Blocks restart from their table time, which the recorder writes in whole ms.
            QVERIFY2(
                std::fabs(got - expected) <= 3.0,
                qPrintable(QStringLiteral("packet %1: %2 ms, probe %3 ms").arg(i).arg(got).arg(expected)));
            QVERIFY(extractor.packets.at(i).first->size > 0);
        }
    }

    void rangeSelectsBlocks()
    {
        const QList<qint64> blocks = block_times();
        QVERIFY(blocks.size() > 5);
        ZRAudioPacketExtractor all;
        QVERIFY(all.extract({m_audio}, -1, -1));
        // The whole-file extraction gives the reference count: every packet from block 1's start
        // up to, but not including, block 3's start.
        int expected = 0;
        for (const auto& p : all.packets)
            if (p.second >= blocks.at(1) && p.second < blocks.at(3))
                ++expected;

        ZRAudioPacketExtractor extractor;
        // Block 0 ends before the start and is skipped; block 1 overlaps it and is read
        // whole; block 3 starts at the end and stops the file.
        QVERIFY(extractor.extract({m_dir.filePath(QStringLiteral("none.zraudio")), m_audio},
                                  blocks.at(1) + 500, blocks.at(3)));
        QCOMPARE(extractor.packets.size(), expected);
        QCOMPARE(extractor.packets.first().second, blocks.at(1));
        // Media times within a block step by one AAC frame: 1024 samples at 16 kHz.
        QCOMPARE(extractor.packets.at(1).second - extractor.packets.at(0).second, 64);
    }

    void cutFileKeepsTheWholeFramesItHolds_data()
    {
        QTest::addColumn<int>("block");      // the block the file is cut inside
        QTest::addColumn<bool>("onlyBlock"); // the table lists that block alone
        QTest::newRow("inside block 10 of the minute") << 10 << false;
        QTest::newRow("inside the only block of the file") << 0 << true;
    }

    // An audio file cut short in the middle of a block: its last block gives the whole
    // frames it still holds, each of which decodes, and nothing comes after.
    void cutFileKeepsTheWholeFramesItHolds()
    {
        QFETCH(int, block);
        QFETCH(bool, onlyBlock);
        const QList<qint64> blocks = block_times();
        QVERIFY(blocks.size() > 12);
        ZRAudioPacketExtractor whole;
        QVERIFY(whole.extract({m_audio}, -1, -1));
        // before counts packets ahead of the cut block and inside counts the cut block's own
        // packets. More than four inside lets half a block both keep and lose whole frames.
        int before = 0;
        int inside = 0;
        for (const auto& p : std::as_const(whole.packets)) {
            before += p.second < blocks.at(block);
            inside += p.second >= blocks.at(block) && p.second < blocks.at(block + 1);
        }
        QVERIFY(inside > 4);

        QTemporaryDir dir;
        const QString copy = dir.filePath(QFileInfo(m_audio).fileName());
        const QString table = ZRSeekTable::pair_for(m_audio).seek_table;
        QVERIFY(QFile::copy(m_audio, copy));
        qint64 offset = 0;
        qint64 size = 0;
        QFile lines(table);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QByteArray listed;
        // Walks the table up to the cut block, reading each line's last field as its byte size.
        // Offset is the sum of earlier sizes: with sizes 100, 120, 90 and block 2, offset is 220
        // and size 90.
        for (int i = 0; i <= block; ++i) {
            offset += size;
            listed = lines.readLine();
            size = listed.trimmed().split(':').last().toLongLong();
        }
        QFile copied_table(ZRSeekTable::pair_for(copy).seek_table);
        QVERIFY(copied_table.open(QIODevice::WriteOnly));
        QVERIFY(lines.seek(0));
        // With onlyBlock the copied table holds just the cut block's line, newline included;
        // otherwise it holds every line.
        copied_table.write(onlyBlock ? listed : lines.readAll());
        copied_table.close();
        // Truncates the copy halfway through the cut block's bytes.
        QVERIFY(QFile(copy).resize(offset + size / 2));

        ZRAudioPacketExtractor cut;
        QVERIFY(cut.extract({copy}, -1, -1));
        // Strict bounds: at least one frame of the cut block survives, and at least one is lost.
        QVERIFY2(cut.packets.size() > before && cut.packets.size() < before + inside,
                 qPrintable(QStringLiteral("%1 of %2 + %3").arg(cut.packets.size()).arg(before).arg(inside)));
        // The surviving packets must carry the same times as the matching leading packets of the
        // uncut file.
        for (int i = 0; i < cut.packets.size(); ++i)
            QCOMPARE(cut.packets.at(i).second, whole.packets.at(i).second);

        const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
        ff::CodecContextPtr context(avcodec_alloc_context3(aac));
        QVERIFY(avcodec_parameters_to_context(context.get(), cut.codec_parameters) >= 0);
        QVERIFY(avcodec_open2(context.get(), aac, nullptr) >= 0);
        ff::FramePtr frame = ff::make_frame();
        int decoded = 0;
        for (const auto& p : std::as_const(cut.packets)) {
            QCOMPARE(avcodec_send_packet(context.get(), p.first), 0);
            while (avcodec_receive_frame(context.get(), frame.get()) == 0)
                ++decoded;
        }
        // A null packet flushes the decoder so delayed frames are counted; every packet must yield
        // exactly one frame.
        avcodec_send_packet(context.get(), nullptr);
        while (avcodec_receive_frame(context.get(), frame.get()) == 0)
            ++decoded;
        QCOMPARE(decoded, cut.packets.size());
    }

    void noAudioStream()
    {
        const QString path = m_dir.filePath(QStringLiteral("noaudio/1_20240101_120000.zraudio"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile data(path);
        QVERIFY(data.open(QIODevice::WriteOnly));
        // 4000 bytes of one repeated value, containing no audio stream.
        data.write(QByteArray(4000, '\x47'));
        data.close();
        QFile table(ZRSeekTable::pair_for(path).seek_table);
        QVERIFY(table.open(QIODevice::WriteOnly));
        // A single table line covering all 4000 bytes, so the extractor reaches the data and finds
        // no stream in it.
        table.write("20240101120000000:audio1:aac:4000\n");
        table.close();
        ZRAudioPacketExtractor extractor;
        // A failed extraction leaves no packets and no codec parameters.
        QVERIFY(!extractor.extract({path}, -1, -1));
        QVERIFY(extractor.packets.isEmpty());
        QVERIFY(!extractor.codec_parameters);
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestAudioPacketExtractor)
#include "tst_audiopacketextractor.moc"
