/*
 * Exercises the reader that turns a recording's text seek table into frames, each pointing at a
 * byte offset and size in a companion data file. A table line is colon-separated: a 17-digit local
 * time stamp, the kind word joined to a stream number, and a codec token; a video line then has an
 * extra field, a keyframe flag and a size, while an audio line has only the size.
 * ZRStreamReadAndControl::parse_seek_file reads a whole table and read_first_seek_entry reads one
 * entry. Static helpers of ZRSeekTable pair file names, map codec tokens, convert time stamps and
 * cut packets from the data file. ZRAudioVideoFileReader::first_entry is checked against the
 * engine, and every fixture is written into one temporary folder that lasts as long as the test
 * object.
 */
#include "zraudiovideofilereader.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Offsets = QList<qint64>;
using Sizes = QList<int>;

// Data-driven tests reuse one relative fixture path per test, so each row's write replaces the
// file the previous row left in the shared temporary folder.
class TestSeekTable : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes content under the temporary folder and returns the absolute path. Missing parent
    // folders are created first, so fixtures can sit in subfolders such as "parse/" or
    // "keep.zrvideo/".
    QString write(const QString& relative, const QByteArray& content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A short write also counts as failure, and qFatal ends the whole run rather than letting
        // a later comparison fail against a truncated fixture.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

private slots:
    // Each row gives a table's text, the stream asked for, the expected offset and size of each
    // kept entry in order, the stream list sent by send_available_videostream, and the expected
    // first_stream. An empty expected first means the out-parameter keeps the empty value it
    // starts with.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<Offsets>("offsets");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QString>("first");

        // Two video lines of six fields, then an audio-shaped line of four fields, too short for a
        // video table.
        const QByteArray mixed = "20240101120000000:video1:H264:0:1:5000\n"
                                 "20240101120000040:video1:H264:0:0:1200\n"
                                 "20240101120000080:audio1:aac:300\n";
        // With no wanted stream the short line still becomes an entry of size 0 at 5000 + 1200 =
        // 6200, and its audio1 stream does not appear in the sent list.
        QTest::newRow("short line keeps an entry, adds no size")
            << mixed << "" << Offsets{0, 5000, 6200} << Sizes{5000, 1200, 0} << QStringList{"1"} << "1";
        // Asking for stream 1 drops the short line, and first_stream stays empty because the
        // wanted stream was found.
        QTest::newRow("wanted stream drops the short line")
            << mixed << "1" << Offsets{0, 5000} << Sizes{5000, 1200} << QStringList{"1"} << "";
        QTest::newRow("crlf reads like lf")
            << QByteArray(mixed).replace("\n", "\r\n") << "1" << Offsets{0, 5000} << Sizes{5000, 1200}
            << QStringList{"1"} << "";
        QTest::newRow("blank lines and blanks around are skipped")
            << QByteArray(
                   "\n  20240101120000000:video1:H264:0:1:10  \n\n\t\n20240101120000040:video1:H264:0:0:20\n")
            << "1" << Offsets{0, 10} << Sizes{10, 20} << QStringList{"1"} << "";
        // The month-13 line is dropped without advancing the running offset: the third entry
        // starts at 100, right after the first line's 100 bytes, not at 200.
        QTest::newRow("month 13 takes no offset")
            << QByteArray("20240101120000000:video1:H264:0:1:100\n"
                          "20241301120000000:video1:H264:0:1:100\n"
                          "20240101120000080:video1:H264:0:0:50\n")
            << "1" << Offsets{0, 100} << Sizes{100, 50} << QStringList{"1"} << "";
        // Sixteen digits, a letter in place of the seventeenth digit and an empty stamp are each
        // rejected; their 7-byte sizes are never counted, so the one kept line sits at offset 0.
        QTest::newRow("bad time stamps: short, letters, empty")
            << QByteArray("2024010112000000:video1:H264:0:1:7\n"
                          "2024010112000000x:video1:H264:0:1:7\n"
                          ":video1:H264:0:1:7\n"
                          "20240101120000000:video1:H264:0:1:9\n")
            << "1" << Offsets{0} << Sizes{9} << QStringList{"1"} << "";
        // The hour from 02:00 to 03:00 does not exist in Paris that night; the recorder
        // wrote it all the same and its bytes are in the data file.
        QTest::newRow("skipped summer-time hour keeps its offset")
            << QByteArray("20240331015959960:video1:H264:0:1:10\n"
                          "20240331020000000:video1:H264:0:0:20\n"
                          "20240331023000000:video1:H264:0:0:30\n"
                          "20240331030000040:video1:H264:0:0:40\n")
            << "1" << Offsets{0, 10, 30, 60} << Sizes{10, 20, 30, 40} << QStringList{"1"} << "";
        // A stamp earlier than the line before is kept in file order; entries are neither sorted
        // nor checked for going backwards.
        QTest::newRow("repeated autumn hour")
            << QByteArray("20241027025959960:video1:H264:0:1:10\n"
                          "20241027020000000:video1:H264:0:0:20\n")
            << "1" << Offsets{0, 10} << Sizes{10, 20} << QStringList{"1"} << "";
        // A negative size is stored as -1 and adds nothing to the running offset, so the next
        // entry also starts at 0.
        QTest::newRow("negative size is refused and adds nothing")
            << QByteArray("20240101120000000:video1:H264:0:1:-5\n"
                          "20240101120000040:video1:H264:0:0:20\n")
            << "1" << Offsets{0, 0} << Sizes{-1, 20} << QStringList{"1"} << "";
        // Two sizes of 2147483647 sum to 4294967294, past the int range, so offsets need 64 bits.
        // 9999999999 does not fit an int and its size reads -1, yet it is still added: 4294967294
        // + 9999999999 = 14294967293.
        QTest::newRow("huge sizes keep 64-bit offsets")
            << QByteArray("20240101120000000:video1:H264:0:1:2147483647\n"
                          "20240101120000040:video1:H264:0:0:2147483647\n"
                          "20240101120000080:video1:H264:0:0:9999999999\n"
                          "20240101120000120:video1:H264:0:0:5\n")
            << "1" << Offsets{0, 2147483647LL, 4294967294LL, 14294967293LL}
            << Sizes{2147483647, 2147483647, -1, 5} << QStringList{"1"} << "";
        // A size that is not a number reads 0 and moves the next entry by nothing.
        QTest::newRow("size that is no number reads 0")
            << QByteArray("20240101120000000:video1:H264:0:1:abc\n"
                          "20240101120000040:video1:H264:0:0:20\n")
            << "1" << Offsets{0, 0} << Sizes{0, 20} << QStringList{"1"} << "";
        const QByteArray interleaved = "20240101120000000:video1:H264:0:1:100\n"
                                       "20240101120000000:video2:H264:0:1:10\n"
                                       "20240101120000040:video1:H264:1:0:200\n"
                                       "20240101120000040:video2:H264:1:0:20\n";
        // The offset runs over every line of the table, whatever its stream: stream 2's entries
        // start at 100, after stream 1's first 100 bytes, and at 100 + 10 + 200 = 310.
        QTest::newRow("interleaved streams share the data file")
            << interleaved << "2" << Offsets{100, 310} << Sizes{10, 20} << QStringList{"1", "2"} << "";
        // The wanted "1" is not matched exactly: the stream 11 line is kept too, and both numbers
        // appear in the sent list.
        QTest::newRow("stream 1 also keeps stream 11")
            << QByteArray("20240101120000000:video1:H264:0:1:1\n"
                          "20240101120000000:video11:H264:0:1:2\n")
            << "1" << Offsets{0, 1} << Sizes{1, 2} << QStringList{"1", "11"} << "";
        // When the wanted stream is absent no entry is returned and first_stream receives the
        // table's first stream, here 2.
        QTest::newRow("missing stream: first stream of the table")
            << QByteArray("20240101120000000:video2:H264:0:1:5\n") << "1" << Offsets{} << Sizes{}
            << QStringList{"2"} << "2";
        // An empty wanted stream keeps all four lines with their running offsets and reports
        // stream 1, the table's first, through first_stream.
        QTest::newRow("empty wanted stream gives every entry")
            << interleaved << "" << Offsets{0, 100, 110, 310} << Sizes{100, 10, 200, 20}
            << QStringList{"1", "2"} << "1";
    }

    // Every kept entry takes its kind, selected flag, data file and camera name from the table's
    // file, not its line: even the audio-shaped line comes back as video, with a .zrvideo data
    // file and "CAMERA 3" from the "3_" prefix.
    void parse()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, wanted);
        QFETCH(Offsets, offsets);
        QFETCH(Sizes, sizes);
        QFETCH(QStringList, streams);
        QFETCH(QString, first);

        const QString table = write(QStringLiteral("parse/3_20240101_120000.zrseek"), content);
        ZRStreamReadAndControl engine;
        // The stream list is emitted once for each table read, even when no entry matches the
        // wanted stream.
        QSignalSpy spy(&engine, &ZRStreamReadAndControl::send_available_videostream);
        QString first_stream;
        const QList<ZRFrame> entries = engine.parse_seek_file(QFileInfo(table), wanted, first_stream);

        Offsets got_offsets;
        Sizes got_sizes;
        for (const ZRFrame& e : entries) {
            got_offsets << e.offset();
            got_sizes << e.size();
            QCOMPARE(e.kind(), QStringLiteral("video"));
            QCOMPARE(e.selected(), 1);
            QVERIFY(e.data_file().endsWith(QLatin1String("3_20240101_120000.zrvideo")));
            QCOMPARE(e.camera_name(), QStringLiteral("CAMERA 3"));
        }
        QCOMPARE(got_offsets, offsets);
        QCOMPARE(got_sizes, sizes);
        QCOMPARE(first_stream, first);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), streams);
    }

    // Pins the position of each video field: the codec token is third and comes back mapped (H264
    // to libx264), the extra field is fourth and the keyframe flag fifth.
    void videoFields()
    {
        const QString table = write(QStringLiteral("fields/1_20240101_120000.zrseek"),
                                    "20240101120000000:video1:H264:extra:1:5000\n");
        ZRStreamReadAndControl engine;
        QString first;
        const QList<ZRFrame> entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
        QCOMPARE(entries.size(), 1);
        const ZRFrame e = entries.first();
        QCOMPARE(e.timestamp(), QStringLiteral("20240101120000000"));
        QCOMPARE(e.stream_id(), QStringLiteral("1"));
        QCOMPARE(e.codec(), QStringLiteral("libx264"));
        QCOMPARE(e.extra(), QStringLiteral("extra"));
        QCOMPARE(e.keyframe(), QStringLiteral("1"));
    }

    // Audio lines have four fields: the codec comes back unmapped, the second entry starts at the
    // first's size of 320, and kind and data file follow the .zraudio pair.
    void audioTable()
    {
        // Only the table is written; the parser is handed the data file's name, which does not
        // exist, and finds the table through the name pair.
        write(QStringLiteral("audio/2_20240101_120000.zraudioseek"), "20240101120000000:audio1:aac:320\n"
                                                                     "20240101120001000:audio1:aac:330\n");
        ZRStreamReadAndControl engine;
        QString first;
        // Any of the pair's names leads to the same table.
        const QList<ZRFrame> entries = engine.parse_seek_file(
            QFileInfo(m_dir.filePath(QStringLiteral("audio/2_20240101_120000.zraudio"))), QStringLiteral("1"),
            first);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).stream_id(), QStringLiteral("1"));
        QCOMPARE(entries.at(0).codec(), QStringLiteral("aac"));
        QCOMPARE(entries.at(0).size(), 320);
        QCOMPARE(entries.at(1).offset(), 320);
        QCOMPARE(entries.at(0).kind(), QStringLiteral("audio"));
        QVERIFY(entries.at(0).data_file().endsWith(QLatin1String("2_20240101_120000.zraudio")));
    }

    // A missing table and a file that is no recording both give an empty list, leave first_stream
    // at its prior value and emit no stream list.
    void unreadableTable()
    {
        ZRStreamReadAndControl engine;
        QSignalSpy spy(&engine, &ZRStreamReadAndControl::send_available_videostream);
        QString first = QStringLiteral("kept");
        QVERIFY(
            engine.parse_seek_file(QFileInfo(m_dir.filePath(QStringLiteral("none/1_x.zrseek"))), "1", first)
                .isEmpty());
        QVERIFY(
            engine.parse_seek_file(QFileInfo(m_dir.filePath(QStringLiteral("none/readme.txt"))), "1", first)
                .isEmpty());
        QCOMPARE(first, QStringLiteral("kept"));
        QCOMPARE(spy.count(), 0);
    }

    // Rows give the entry's offset and size, whether reading may stop at the end of the file, and
    // the expected byte count, where -1 means read_packet returns false.
    void readPacket_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("upToEnd");
        QTest::addColumn<int>("bytes"); // -1: refused
        // In a data file of 100 bytes.
        QTest::newRow("inside the file") << qint64(10) << 30 << false << 30;
        // 60 + 60 = 120 passes the 100-byte end; without upToEnd the whole packet is refused
        // rather than shortened.
        QTest::newRow("cut by the end of the file") << qint64(60) << 60 << false << -1;
        QTest::newRow("cut by the end, read up to it") << qint64(60) << 60 << true << 40;
        QTest::newRow("only block, cut inside it") << qint64(0) << 150 << true << 100;
        // A size near the int limit is cut to the 40 bytes from 60 to the end.
        QTest::newRow("claims more than any file holds") << qint64(60) << 2000000000 << true << 40;
        // An offset at the end leaves nothing to read, which is refused even with upToEnd.
        QTest::newRow("starts at the end") << qint64(100) << 10 << true << -1;
        QTest::newRow("negative size") << qint64(0) << -1 << true << -1;
        QTest::newRow("negative offset") << qint64(-10) << 20 << true << -1;
    }

    // Read up to the end of the file, a packet gives what the file holds of it, however
    // large the size its entry claims.
    void readPacket()
    {
        QFETCH(qint64, offset);
        QFETCH(int, size);
        QFETCH(bool, upToEnd);
        QFETCH(int, bytes);
        QByteArray content;
        for (int i = 0; i < 100; ++i)
            content.append(char(i));
        ZRFrame entry;
        entry.set_data_file(write(QStringLiteral("packets/2_20240101_120000.zraudio"), content));
        entry.set_offset(offset);
        entry.set_size(size);
        QByteArray packet;
        // The content bytes run 0 to 99, so comparing with content.mid checks that the bytes come
        // from the right place, not just their count.
        QCOMPARE(ZRSeekTable::read_packet(entry, &packet, QStringLiteral("test"), upToEnd), bytes >= 0);
        if (bytes >= 0)
            QCOMPARE(packet, content.mid(offset, bytes));
    }

    // Rows pair a codec token as written in a table with the name video_codec_name returns for it.
    void codecName_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("codec");
        QTest::newRow("H264") << "H264"
                              << "libx264";
        QTest::newRow("h264") << "h264"
                              << "libx264";
        QTest::newRow("H265") << "H265"
                              << "hevc";
        QTest::newRow("MPEG4-ASP") << "MPEG4-ASP"
                                   << "mpeg4";
        // MPEG4 matching depends on case: only "MPEG4-ASP" gives mpeg4, while "mpeg4" gives mjpeg,
        // the same as "jpeg" and the empty token.
        QTest::newRow("mpeg4 lower case") << "mpeg4"
                                          << "mjpeg";
        QTest::newRow("jpeg") << "jpeg"
                              << "mjpeg";
        // A token holding both 264 and 265 resolves to libx264.
        QTest::newRow("264 before 265") << "264-265"
                                        << "libx264";
        QTest::newRow("aac") << "aac"
                             << "aac";
        QTest::newRow("empty") << ""
                               << "mjpeg";
    }

    void codecName()
    {
        QFETCH(QString, token);
        QFETCH(QString, codec);
        QCOMPARE(ZRSeekTable::video_codec_name(token), codec);
    }

    // pair_for maps either file of a pair, video table .zrseek with data .zrvideo or audio table
    // .zraudioseek with data .zraudio, to both paths and the kind.
    void pair_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("kind");
        QTest::newRow("video data") << "/r/1_a.zrvideo"
                                    << "/r/1_a.zrseek"
                                    << "/r/1_a.zrvideo"
                                    << "video";
        QTest::newRow("video table") << "/r/1_a.zrseek"
                                     << "/r/1_a.zrseek"
                                     << "/r/1_a.zrvideo"
                                     << "video";
        QTest::newRow("audio table") << "/r/1_a.zraudioseek"
                                     << "/r/1_a.zraudioseek"
                                     << "/r/1_a.zraudio"
                                     << "audio";
        QTest::newRow("audio data") << "/r/1_a.zraudio"
                                    << "/r/1_a.zraudioseek"
                                    << "/r/1_a.zraudio"
                                    << "audio";
        // A folder named after a type word must keep its name.
        QTest::newRow("folder named .zrvideo") << "/r/old.zrvideo/1_a.zrseek"
                                               << "/r/old.zrvideo/1_a.zrseek"
                                               << "/r/old.zrvideo/1_a.zrvideo"
                                               << "video";
        // Only the file's own suffix decides the kind; a folder ending in ".zraudio" does not make
        // a .zrvideo file audio.
        QTest::newRow("folder named .zraudio") << "/r/x.zraudio/1_a.zrvideo"
                                               << "/r/x.zraudio/1_a.zrseek"
                                               << "/r/x.zraudio/1_a.zrvideo"
                                               << "video";
        // A path with none of the four suffixes gives three empty strings.
        QTest::newRow("no recording") << "/r/1_a.jpg"
                                      << ""
                                      << ""
                                      << "";
    }

    void pair()
    {
        QFETCH(QString, path);
        QFETCH(QString, table);
        QFETCH(QString, data);
        QFETCH(QString, kind);
        const ZRSeekTable::Pair p = ZRSeekTable::pair_for(path);
        QCOMPARE(p.seek_table, table);
        QCOMPARE(p.data_file, data);
        QCOMPARE(p.kind, kind);
    }

    // The same rule through the parser: the data file path changes only the table's suffix, so the
    // folder "keep.zrvideo" stays intact.
    void tableInFolderNamedAfterTypeWord()
    {
        const QString table = write(QStringLiteral("keep.zrvideo/5_20240101_120000.zrseek"),
                                    "20240101120000000:video1:H264:0:1:4\n");
        ZRStreamReadAndControl engine;
        QString first;
        const QList<ZRFrame> entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().data_file(),
                 m_dir.filePath(QStringLiteral("keep.zrvideo/5_20240101_120000.zrvideo")));
    }

    // The name comes from the prefix before the underscore: looked up in the names set on the
    // engine, else "CAMERA " followed by the prefix text.
    void cameraName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        // "07" keeps its zero, so the prefix is used as text, not as a number.
        QTest::newRow("leading zeros kept") << "07_20240101_120000.zrseek"
                                            << "CAMERA 07";
        // Prefix 4 matches key 4 in the names this test sets, giving "Hall".
        QTest::newRow("named by the table") << "4_20240101_120000.zrseek"
                                            << "Hall";
        QTest::newRow("no number") << "cam_20240101_120000.zrseek"
                                   << "CAMERA cam";
        // An empty prefix gives an empty name, not "CAMERA ".
        QTest::newRow("empty prefix") << "_20240101_120000.zrseek"
                                      << "";
    }

    void cameraName()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        const QString table = write(QStringLiteral("names/") + file, "20240101120000000:video1:H264:0:1:4\n");
        ZRStreamReadAndControl engine;
        engine.set_camera_names(CameraNameHash{{4, QStringLiteral("Hall")}});
        QString first;
        const QList<ZRFrame> entries = engine.parse_seek_file(QFileInfo(table), QStringLiteral("1"), first);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().camera_name(), name);
        // read_first_seek_entry has to give the same name as the full parse.
        QCOMPARE(engine.read_first_seek_entry(table, QStringLiteral("1")).camera_name(), name);
    }

    // read_first_seek_entry differs from parse_seek_file: it skips unreadable lines, returns the
    // first line of the wanted stream with its codec unmapped, leaves the offset at -1 and names
    // the table itself as the data file.
    void firstEntry()
    {
        // The first video2 line is the table's third, size 20, though a later video2 line is the
        // keyframe.
        const QString table = write(QStringLiteral("first/2_20240101_120000.zrseek"),
                                    "junk\r\n"
                                    "20240101120000000:video1:H265:0:1:10\r\n"
                                    "20240101120000000:video2:H265:0:0:20\r\n"
                                    "20240101120000040:video2:H265:0:1:30\r\n");
        ZRStreamReadAndControl engine;
        const ZRFrame e = engine.read_first_seek_entry(table, QStringLiteral("2"));
        QCOMPARE(e.stream_id(), QStringLiteral("2"));
        QCOMPARE(e.codec(), QStringLiteral("H265")); // as written, not mapped
        QCOMPARE(e.size(), 20);
        QCOMPARE(e.offset(), -1);
        QCOMPARE(e.data_file(), table);

        // For an absent stream the frame keeps the values of the last line read, size 30 and the
        // stamp ending 040, so a non-empty stamp does not mean the stream was found.
        const ZRFrame none = engine.read_first_seek_entry(table, QStringLiteral("9"));
        QCOMPARE(none.timestamp(), QStringLiteral("20240101120000040")); // the last line's values stay
        QCOMPARE(none.size(), 30);

        // A missing table gives size -1 and an empty stamp, yet the kind is still video although
        // nothing was read.
        const ZRFrame missing =
            engine.read_first_seek_entry(m_dir.filePath(QStringLiteral("first/x.zrseek")), "1");
        QCOMPARE(missing.size(), -1);
        QVERIFY(missing.timestamp().isEmpty());
        QCOMPARE(missing.kind(), QStringLiteral("video"));

        // The export's reader looks for first entries by the same rules.
        ZRAudioVideoFileReader reader;
        // Both readers get the same name for camera 2, which the table's "2_" prefix selects, so
        // their results can be compared field by field.
        reader.set_camera_hash(CameraNameHash{{2, QStringLiteral("Gate")}});
        engine.set_camera_names(CameraNameHash{{2, QStringLiteral("Gate")}});
        for (const QString& wanted : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("9")}) {
            const ZRFrame by_engine = engine.read_first_seek_entry(table, wanted);
            const ZRFrame by_reader = reader.first_entry(table, wanted);
            QCOMPARE(by_reader.timestamp(), by_engine.timestamp());
            QCOMPARE(by_reader.stream_id(), by_engine.stream_id());
            QCOMPARE(by_reader.size(), by_engine.size());
            // The reader, like the engine, leaves the offset at -1 and names the table as the data
            // file.
            QCOMPARE(by_reader.offset(), -1);
            QCOMPARE(by_reader.camera_name(), QStringLiteral("Gate"));
            QCOMPARE(by_reader.data_file(), table);
        }
        QCOMPARE(reader.first_entry(m_dir.filePath(QStringLiteral("first/x.zrseek")), "1").size(), -1);
    }

    // Rows give a stamp, a reference stamp and the expected difference in milliseconds.
    void timestampToMs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<qint64>("difference");
        // Differences hold in every zone: in Paris the skipped hour is read with the
        // winter offset, so 02:30 lies 30 minutes after 02:00 of winter time.
        QTest::newRow("in the skipped hour") << "20240331023000000"
                                             << "20240331015959000" << qint64(30 * 60000 + 1000);
        // 40 ms apart within the same second.
        QTest::newRow("ordinary") << "20240101120000040"
                                  << "20240101120000000" << qint64(40);
        // Midnight to 23:59:59.999 on 29 February is 86400000 - 1 = 86399999 ms, so the leap day
        // is accepted.
        QTest::newRow("leap day") << "20240229235959999"
                                  << "20240229000000000" << qint64(86399999);
    }

    // Both values are positive, ruling out the -1 error return, and the reference must equal Qt's
    // own local-time reading of the same text.
    void timestampToMs()
    {
        QFETCH(QString, text);
        QFETCH(QString, reference);
        QFETCH(qint64, difference);
        const qint64 t = ZRSeekTable::timestamp_to_ms(text);
        const qint64 r = ZRSeekTable::timestamp_to_ms(reference);
        QVERIFY(t > 0 && r > 0);
        QCOMPARE(t - r, difference);
        QCOMPARE(r,
                 QDateTime::fromString(reference, QStringLiteral("yyyyMMddHHmmsszzz")).toMSecsSinceEpoch());
    }

    // Each stamp has to fail is_valid_timestamp and convert to -1: month 13, 30 February of a leap
    // year and hour 24 fail the calendar, and eighteen digits fail the length.
    void invalidTimestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("month 13") << "20241301120000000";
        QTest::newRow("feb 30") << "20240230120000000";
        QTest::newRow("hour 24") << "20240101240000000";
        QTest::newRow("18 digits") << "202401011200000000";
        // A sign plus sixteen digits makes seventeen characters, so the right length alone does
        // not make a stamp valid.
        QTest::newRow("sign") << "+2024010112000000";
    }

    void invalidTimestamps()
    {
        QFETCH(QString, text);
        QVERIFY(!ZRSeekTable::is_valid_timestamp(text));
        QCOMPARE(ZRSeekTable::timestamp_to_ms(text), -1);
    }
};

QTEST_GUILESS_MAIN(TestSeekTable)
#include "tst_seektable.moc"
