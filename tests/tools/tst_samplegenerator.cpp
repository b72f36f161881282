// The sample generator's folders are checked against outside tools only (ffprobe,
// openssl, sha256sum) and against the formats read here by hand, never against the
// player's own readers: a fault shared by both sides would otherwise go unseen.

#include "samplecheck.h"
#include "samplegenerator.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace samplecheck;

// initTestCase builds two shared folders; the other tests read them or generate their own, either
// under m_out or in a temporary directory of their own.
class TestSampleGenerator : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_default; // 2 cameras, 2 minutes, H.264 with audio, hour directories
    QString m_minutes; // 1 camera, 2 minutes without audio, one directory per minute

    // The directory that holds what a recorder wrote at "HHmmss".
    static QString directory_of(bool minutes, const QString& hhmmss)
    {
        // In the hour layout "013045" gives "010000"; in the minute layout the name stays as it
        // is.
        return minutes ? hhmmss : hhmmss.left(2) + QStringLiteral("0000");
    }

private slots:
    void initTestCase()
    {
        // HOME is redirected before any generation, so no real settings file can change the
        // cipher.
        zrtest::isolate_home(); // no cipher settings: the defaults apply
        QVERIFY(m_out.isValid());
        m_default =
            zrtest::generate_sample(m_out.path(), {QStringLiteral("--minutes"), QStringLiteral("2"),
                                                   QStringLiteral("--size"), QStringLiteral("320x180")});
        QVERIFY(!m_default.isEmpty());
        m_minutes = zrtest::generate_sample(
            m_out.path(),
            {QStringLiteral("--cameras"), QStringLiteral("1"), QStringLiteral("--minutes"),
             QStringLiteral("2"), QStringLiteral("--size"), QStringLiteral("160x90"),
             QStringLiteral("--no-audio"), QStringLiteral("--layout"), QStringLiteral("minute")});
        QVERIFY(!m_minutes.isEmpty());
        // The folder name is "zrcore_" followed by four groups of four lower-case hex digits
        // joined by '-'.
        QVERIFY(QRegularExpression(QStringLiteral("^zrcore_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}$"))
                    .match(QFileInfo(m_default).fileName())
                    .hasMatch());
    }

    void video_files_match_their_seek_tables_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("probed");
        QTest::addColumn<QString>("token");
        // The columns are the generator's codec, ffprobe's input format, the codec name ffprobe
        // reports and the token in the table; mpeg4 is read through the m4v format.
        QTest::newRow("h264") << "h264"
                              << "h264"
                              << "h264"
                              << "H264";
        QTest::newRow("hevc") << "hevc"
                              << "hevc"
                              << "hevc"
                              << "H265";
        QTest::newRow("mpeg4") << "mpeg4"
                               << "m4v"
                               << "mpeg4"
                               << "MPEG4";
        QTest::newRow("mjpeg") << "mjpeg"
                               << "mjpeg"
                               << "mjpeg"
                               << "MJPEG";
    }

    // Every minute file decodes on its own, with exactly the pictures its table lists,
    // cut where the codec's parser cuts them, and opens on a key frame.
    void video_files_match_their_seek_tables()
    {
        QFETCH(QString, codec);
        QFETCH(QString, format);
        QFETCH(QString, probed);
        QFETCH(QString, token);
        // The h264 row reuses m_default; the other rows generate a one-camera folder without
        // audio.
        const QString folder =
            codec == QLatin1String("h264")
                ? m_default
                : zrtest::generate_sample(m_out.path(),
                                          {QStringLiteral("--cameras"), QStringLiteral("1"),
                                           QStringLiteral("--minutes"), QStringLiteral("2"),
                                           QStringLiteral("--size"), QStringLiteral("320x180"),
                                           QStringLiteral("--no-audio"), QStringLiteral("--codec"), codec});
        QVERIFY(!folder.isEmpty());
        const QStringList videos = files_under(folder, QStringLiteral("*.zrvideo"));
        // m_default holds 2 cameras × 2 minutes, giving 4 files; the other folders hold 1 camera ×
        // 2 minutes, giving 2.
        QCOMPARE(videos.size(), codec == QLatin1String("h264") ? 4 : 2); // cameras x 2 minutes
        for (const QString& video : videos) {
            const QString seek = QString(video).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"));
            const QList<SeekLine> lines = read_seek(seek);
            // One line per 40 ms over a minute: 60 × 25 = 1500.
            QCOMPARE(lines.size(), 60 * 25);
            QVERIFY2(lines.first().key, qPrintable(seek));
            for (const SeekLine& l : lines) {
                QVERIFY(l.valid_date);
                QCOMPARE(l.stream, QStringLiteral("video1"));
                QCOMPARE(l.codec, token);
            }
            // The file size equals the table's sum, so there are no gaps and no trailing bytes.
            QCOMPARE(QFileInfo(video).size(), sum(sizes_of(lines)));
            const Probe p = ffprobe(video, format);
            QCOMPARE(p.codec, probed);
            QCOMPARE(p.width, 320);
            QCOMPARE(p.frames, lines.size());
            // Equal packet sizes show that the codec's parser cuts the stream exactly where the
            // table does.
            QCOMPARE(p.packet_sizes, sizes_of(lines));
        }
    }

    // Seek-table times follow the file name and the frame rate; a recording lies in the
    // directory of its hour, or of its minute.
    void seek_times_follow_the_file_name_data()
    {
        QTest::addColumn<bool>("minutes");
        QTest::newRow("hour directories") << false;
        QTest::newRow("minute directories") << true;
    }
    void seek_times_follow_the_file_name()
    {
        QFETCH(bool, minutes);
        const QStringList seeks = files_under(minutes ? m_minutes : m_default, QStringLiteral("*.zrseek"));
        QCOMPARE(seeks.size(), minutes ? 2 : 4);
        for (const QString& seek : seeks) {
            // The base name splits as camera_date_time; "1_20240315_120100" goes in "120000" for
            // the hour layout and in "120100" for the minute layout.
            const QStringList parts = QFileInfo(seek).completeBaseName().split(QLatin1Char('_'));
            QCOMPARE(parts.size(), 3);
            QCOMPARE(QFileInfo(seek).dir().dirName(), directory_of(minutes, parts.at(2)));
            const QList<SeekLine> lines = read_seek(seek);
            const QDateTime start =
                QDateTime::fromString(parts.at(1) + parts.at(2), QStringLiteral("yyyyMMddHHmmss"));
            for (int i = 0; i < lines.size(); ++i)
                QCOMPARE(QDateTime::fromString(lines.at(i).stamp, QStringLiteral("yyyyMMddHHmmsszzz")),
                         start.addMSecs(i * 40));
        }
    }

    // Chunks of about a second, each a small transport stream of AAC frames, each minute's
    // first one at the minute's start. A minute that another follows ends, as recorders
    // write it, with a chunk of one frame stamped at the next minute's start.
    void audio_is_aac_in_transport_stream_chunks()
    {
        const QStringList tables = files_under(m_default, QStringLiteral("*.zraudioseek"));
        // Two cameras × two minutes.
        QCOMPARE(tables.size(), 4);
        QTemporaryDir tmp;
        for (const QString& table : tables) {
            const QString data_path =
                QString(table).replace(QLatin1String(".zraudioseek"), QLatin1String(".zraudio"));
            const QByteArray data = read_all(data_path);
            const QList<SeekLine> lines = read_seek(table);
            // Chunks of about a second each, plus the closing one-frame chunk when another minute
            // follows.
            QVERIFY(lines.size() >= 55 && lines.size() <= 61);
            QCOMPARE(data.size(), sum(sizes_of(lines)));
            const QDateTime start = QDateTime::fromString(
                QFileInfo(table).completeBaseName().section(QLatin1Char('_'), 1, 2).remove(QLatin1Char('_')),
                QStringLiteral("yyyyMMddHHmmss"));
            // The next minute's table keeps the camera and date prefix and takes the start plus 60
            // s as its time: "1_20240315_120000" leads to "1_20240315_120100".
            const QString next_table = QFileInfo(table).dir().filePath(
                QFileInfo(table).fileName().section(QLatin1Char('_'), 0, 1) + QLatin1Char('_') +
                start.addSecs(60).toString(QStringLiteral("HHmmss")) + QStringLiteral(".zraudioseek"));
            // The last minute has no successor, so its table has no closing chunk.
            const bool followed = QFileInfo::exists(next_table);
            QCOMPARE(lines.first().stamp, start.toString(QStringLiteral("yyyyMMddHHmmsszzz")));
            qint64 offset = 0;
            QDateTime previous;
            for (int i = 0; i < lines.size(); ++i) {
                const SeekLine& l = lines.at(i);
                QCOMPARE(l.stream, QStringLiteral("audio1"));
                QCOMPARE(l.codec, QStringLiteral("aac"));
                const QDateTime t = QDateTime::fromString(l.stamp, QStringLiteral("yyyyMMddHHmmsszzz"));
                const bool closing = followed && i == lines.size() - 1;
                if (closing)
                    QCOMPARE(t, start.addSecs(60));
                else
                    QVERIFY(t >= start && t < start.addSecs(60));
                // Stamps rise strictly from chunk to chunk.
                QVERIFY(!previous.isValid() || t > previous);
                previous = t;
                // Each chunk is whole transport-stream packets.
                QCOMPARE(l.size % 188, 0);
                // Each chunk holds whole 188-byte packets, and its first byte is the
                // transport-stream sync byte 0x47.
                QCOMPARE(data.at(offset), char(0x47));
                // Only the first and the last chunk of each table are written out and probed.
                if (i == 0 || i == lines.size() - 1) {
                    const QString chunk = tmp.filePath(QStringLiteral("chunk.ts"));
                    QFile f(chunk);
                    QVERIFY(f.open(QIODevice::WriteOnly));
                    f.write(data.mid(offset, l.size));
                    f.close();
                    const auto r =
                        zrtest::run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                     QStringLiteral("mpegts"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                     QStringLiteral("csv=p=0"), chunk});
                    const QStringList codecs =
                        QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                    QVERIFY(!codecs.isEmpty());
                    // Every stream that ffprobe reports in the chunk must be AAC.
                    QCOMPARE(codecs.filter(QStringLiteral("aac")).size(), codecs.size());
                    const auto frames =
                        zrtest::run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                     QStringLiteral("mpegts"), QStringLiteral("-show_entries"),
                                     QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                     QStringLiteral("csv=p=0"), chunk});
                    // Lines without any digit are dropped, so only packets with a numeric time
                    // count.
                    const int count = int(QString::fromUtf8(frames.out)
                                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              .filter(QRegularExpression(QStringLiteral("\\d")))
                                              .size());
                    // The closing chunk holds exactly one frame; any other probed chunk holds at
                    // least ten.
                    if (closing)
                        QCOMPARE(count, 1);
                    else
                        QVERIFY(count >= 10);
                }
                // offset moves past this chunk only after the checks, so data.at(offset) above
                // always points at the current chunk's start.
                offset += l.size;
            }
        }
    }

    void hash_list_matches_sha256sum()
    {
        const QString day = day_of(m_default);
        const QJsonDocument doc =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/hash.json")));
        // A wrong key or a damaged file would give empty output, and so no array.
        QVERIFY(doc.isArray());
        QStringList listed;
        QHash<QString, QString> digests;
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject o = v.toObject();
            const QString rel = o.value(QStringLiteral("path")).toString();
            listed << rel;
            digests.insert(rel, o.value(QStringLiteral("sha256")).toString());
            // "file" is the base name of "path", and "absolutepath" is the day directory joined
            // with "path".
            QCOMPARE(o.value(QStringLiteral("file")).toString(), QFileInfo(rel).fileName());
            QCOMPARE(o.value(QStringLiteral("absolutepath")).toString(), day + QLatin1Char('/') + rel);
        }
        listed.sort();
        const QStringList counted = counted_files(day);
        // Both lists are sorted, so equality means that the hash list names exactly the counted
        // files, with none missing and none extra.
        QCOMPARE(listed, counted);
        QVERIFY(counted.contains(QStringLiteral("1_camera.zrnfo")));
        QVERIFY(!counted.filter(QStringLiteral(".zrtag")).isEmpty());
        QVERIFY(!counted.filter(QStringLiteral("-thumb.jpg")).isEmpty());
        QVERIFY(!counted.filter(QStringLiteral("_preview.jpg")).isEmpty());

        QStringList absolute;
        for (const QString& rel : counted)
            absolute << day + QLatin1Char('/') + rel;
        const auto sums = zrtest::run(QStringLiteral("sha256sum"), absolute);
        QCOMPARE(sums.exit_code, 0);
        int checked = 0;
        for (const QByteArray& line : sums.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString digest = QString::fromLatin1(line.left(64));
            // A sha256sum line is 64 hex digits, two separator characters and then the path, so
            // the path starts at index 66 and is turned back into a day-relative path.
            const QString rel = QDir(day).relativeFilePath(QString::fromUtf8(line.mid(66)));
            QCOMPARE(digests.value(rel), digest);
            ++checked;
        }
        // Every counted file got exactly one digest line.
        QCOMPARE(checked, counted.size());
    }

    // index.zrnfo, the per-camera lists and the old scrambled lists name the same cameras.
    void camera_lists_agree_in_every_form()
    {
        const QString day = day_of(m_default);
        const QJsonObject index =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/index.zrnfo"))).object();
        const QJsonArray cameras = index.value(QStringLiteral("cameras")).toArray();
        QCOMPARE(cameras.size(), 2);
        QSet<QString> names;
        for (const QJsonValue& v : cameras) {
            const QJsonObject cam = v.toObject();
            // The -1 default makes a missing id fail the check below.
            const int id = cam.value(QStringLiteral("cam_id")).toInt(-1);
            const QString name = cam.value(QStringLiteral("cam_name")).toString();
            QVERIFY(id >= 1 && !name.isEmpty());
            names.insert(name);
            const QJsonObject flat =
                QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/%1_camera.zrnfo").arg(id)))
                    .object();
            QCOMPARE(flat.value(QStringLiteral("cam_id")).toInt(), id);
            QCOMPARE(flat.value(QStringLiteral("cam_name")).toString(), name);
            // Each hour directory lists the cameras that recorded in it.
            for (const QString& hour : QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QJsonObject listed =
                    QJsonDocument::fromJson(openssl_decipher(day + QLatin1Char('/') + hour +
                                                             QStringLiteral("/%1_camera.zrnfo").arg(id)))
                        .object();
                QCOMPARE(listed, flat);
            }
            // Exactly one old-form file per camera anywhere under the day.
            const QStringList old = files_under(day, QStringLiteral("%1_camera_old.zrnfo").arg(id));
            QCOMPARE(old.size(), 1);
            const QString decoded = unscramble_line(QString::fromUtf8(read_all(old.first())));
            QCOMPARE(field(decoded, QStringLiteral("id")), QString::number(id));
            QCOMPARE(field(decoded, QStringLiteral("name")), name);
        }
        QCOMPARE(names.size(), 2);
    }

    void tags_decipher_in_both_forms()
    {
        const QStringList tags = files_under(m_default, QStringLiteral("*.zrtag"));
        int current = 0;
        bool outside_alphabet = false;
        for (const QString& tag : tags) {
            // The camera number is the file name's text before the first '_'.
            const int cam = QFileInfo(tag).fileName().section(QLatin1Char('_'), 0, 0).toInt();
            if (tag.endsWith(QLatin1String("_old.zrtag"))) {
                const QString line = QString::fromUtf8(read_all(tag)).trimmed();
                // A line with both '+' and '/' uses characters that unscramble_line passes through
                // unmapped.
                outside_alphabet |= line.contains(QLatin1Char('+')) && line.contains(QLatin1Char('/'));
                const QString decoded = unscramble_line(line);
                QCOMPARE(field(decoded, QStringLiteral("cam_id")), QString::number(cam));
                QVERIFY(!field(decoded, QStringLiteral("description")).isEmpty());
                // Fourteen characters, as in yyyyMMddHHmmss.
                QCOMPARE(field(decoded, QStringLiteral("datetime")).size(), 14);
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(openssl_decipher(tag)).object();
            // tag_cam_id must be a JSON number, not a string; the tag's path is printed on
            // failure.
            QVERIFY2(o.value(QStringLiteral("tag_cam_id")).isDouble(), qPrintable(tag));
            QCOMPARE(o.value(QStringLiteral("tag_cam_id")).toInt(), cam);
            const QString when = o.value(QStringLiteral("tag_datetime")).toString();
            QVERIFY(QDateTime::fromString(when, QStringLiteral("yyyyMMddHHmmss")).isValid());
            // Stored in the hour directory that covers the tagged moment.
            QCOMPARE(QFileInfo(tag).dir().dirName(), directory_of(false, when.mid(8)));
            for (const char* key : {"tag_id", "tag_user_id", "tag_name", "tag_created_at", "tag_description",
                                    "file_encoded_at"})
                QVERIFY(o.value(QLatin1String(key)).isString());
            ++current;
        }
        QVERIFY(current >= 2);
        // The old form's Base64 carries characters that the alphabet lacks.
        QVERIFY(outside_alphabet);
    }

    // A site with its own key material: the generator takes it from the user's settings.
    void cipher_follows_the_user_settings()
    {
        const QString key =
            QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        const QString iv = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The reversed default alphabet makes a correct decode possible only when the setting was
        // read.
        QString alphabet = kAlphabet;
        std::reverse(alphabet.begin(), alphabet.end());
        // Under the isolated HOME, the path QSettings uses in its native format on Linux for
        // organisation ZRCore and application ZRPlayer.
        const QString conf_dir = QDir::homePath() + QStringLiteral("/.config/ZRCore");
        QVERIFY(QDir().mkpath(conf_dir));
        QFile conf(conf_dir + QStringLiteral("/ZRPlayer.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("[cipher]\nkeyText=%1\nivText=%2\nscrambleAlphabet=%3\n")
                       .arg(key, iv, alphabet)
                       .toUtf8());
        conf.close();
        QTemporaryDir out;
        const QString folder = zrtest::generate_sample(
            out.path(), {QStringLiteral("--cameras"), QStringLiteral("1"), QStringLiteral("--minutes"),
                         QStringLiteral("1"), QStringLiteral("--size"), QStringLiteral("64x36"),
                         QStringLiteral("--no-audio")});
        // The file is removed right after generation, so later tests run with the defaults again.
        conf.remove();
        QVERIFY(!folder.isEmpty());
        const QString day = day_of(folder);
        // The default key must fail on this folder, which shows that the configured key was used.
        QVERIFY(openssl_decipher(day + QStringLiteral("/index.zrnfo")).isEmpty());
        const QJsonObject index =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/index.zrnfo"), key, iv)).object();
        const QString name = index.value(QStringLiteral("cameras"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("cam_name"))
                                 .toString();
        QVERIFY(!name.isEmpty());
        const QString old = files_under(day, QStringLiteral("1_camera_old.zrnfo")).value(0);
        QCOMPARE(field(unscramble_line(QString::fromUtf8(read_all(old)), alphabet), QStringLiteral("name")),
                 name);
        QVERIFY(
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/hash.json"), key, iv)).isArray());
    }

    void same_options_give_identical_folders_data()
    {
        QTest::addColumn<QString>("codec");
        // The encoders that run threads are the ones that could vary from run to run.
        for (const char* codec : {"h264", "hevc"})
            QTest::newRow(codec) << QString::fromLatin1(codec);
    }

    void same_options_give_identical_folders()
    {
        QFETCH(QString, codec);
        QTemporaryDir out;
        // The generator runs directly, twice, with the same seed; its output folder name comes
        // from its last stdout line.
        const QStringList args{zrtest::source_dir() + QStringLiteral("/tools/zrsample.py"),
                               QStringLiteral("--out"),
                               out.path(),
                               QStringLiteral("--codec"),
                               codec,
                               QStringLiteral("--minutes"),
                               QStringLiteral("1"),
                               QStringLiteral("--size"),
                               QStringLiteral("160x90"),
                               QStringLiteral("--cameras"),
                               QStringLiteral("1"),
                               QStringLiteral("--seed"),
                               QStringLiteral("5")};
        const auto first = zrtest::run(QStringLiteral("python3"), args);
        QCOMPARE(first.exit_code, 0);
        const QString folder = QString::fromUtf8(first.out).trimmed().section(QLatin1Char('\n'), -1);
        // The first folder is renamed, so the second run can write to the same path, which it must
        // report again.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".first")));
        const auto second = zrtest::run(QStringLiteral("python3"), args);
        QCOMPARE(second.exit_code, 0);
        QCOMPARE(QString::fromUtf8(second.out).trimmed().section(QLatin1Char('\n'), -1), folder);

        const QStringList a = all_files(folder + QStringLiteral(".first"));
        // Both runs give the same relative file list, more than ten files, each byte-equal to its
        // twin; a differing file is named on failure.
        QCOMPARE(all_files(folder), a);
        QVERIFY(a.size() > 10);
        for (const QString& rel : a)
            QVERIFY2(read_all(folder + QStringLiteral(".first/") + rel) ==
                         read_all(folder + QLatin1Char('/') + rel),
                     qPrintable(rel));
    }
};

QTEST_GUILESS_MAIN(TestSampleGenerator)
#include "tst_samplegenerator.moc"
