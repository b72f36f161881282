// The sample generator's folders are checked against outside tools only (ffprobe,
// openssl, sha256sum) and against the formats read here by hand, never against the
// player's own readers: a fault shared by both sides would otherwise go unseen.

#include "samplegenerator.h"
#include "testsupport.h"

#include <QCryptographicHash>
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
#include <QTimeZone>
#include <QtTest>

namespace {

const QString kKeyText = QStringLiteral("2d5fd8a1d9576bd3c7ef0b5b45abd2c9bfee18427fee0e1cea210849b0ac246e");
const QString kIvText = QStringLiteral("114941e62739bb4bd8c7441e4ec2fe62");
const QString kAlphabet = QStringLiteral("3AW7GZCoRt5abnxihFwz4q2NXcJUgPeY1QsOIS6MlLkfEj0p9vyrTDmHdB8VKu");
const QString kStandard = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

struct SeekLine
{
    QString stamp;
    QString stream;
    QString codec;
    bool key = false;
    int size = 0;
    bool valid_date = false;
};

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<SeekLine> read_seek(const QString& path)
{
    QList<SeekLine> out;
    const QList<QByteArray> lines = read_all(path).split('\n');
    const bool audio = path.endsWith(QLatin1String(".zraudioseek"));
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList t = line.split(QLatin1Char(':'));
        SeekLine s;
        s.stamp = t.value(0);
        s.valid_date = QDateTime::fromString(s.stamp, QStringLiteral("yyyyMMddHHmmsszzz")).isValid();
        s.stream = t.value(1);
        s.codec = t.value(2);
        s.key = !audio && t.value(4) == QLatin1String("1");
        s.size = t.value(audio ? 3 : 5).toInt();
        out.append(s);
    }
    return out;
}

QStringList files_under(const QString& dir, const QString& pattern)
{
    QStringList out;
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QString day_of(const QString& folder)
{
    const QStringList days = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return days.isEmpty() ? QString() : folder + QLatin1Char('/') + days.first();
}

QByteArray openssl_decipher(const QString& path, const QString& key_text = kKeyText,
                            const QString& iv_text = kIvText)
{
    const auto r = zrtest::run(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
         QString::fromLatin1(key_text.left(32).toLatin1().toHex()), QStringLiteral("-iv"),
         QString::fromLatin1(iv_text.left(16).toLatin1().toHex()), QStringLiteral("-in"), path});
    return r.exit_code == 0 ? r.out : QByteArray();
}

// Old scrambled line: the payload between the first and second "_", mapped back through
// the alphabet (characters outside it kept), reversed, Base64, UTF-8.
QString unscramble_line(const QString& line, const QString& alphabet = kAlphabet)
{
    const QString payload = line.section(QLatin1Char('_'), 1, 1).trimmed();
    QString mapped;
    for (const QChar c : payload) {
        const int i = alphabet.indexOf(c);
        mapped += i >= 0 ? kStandard.at(i) : c;
    }
    std::reverse(mapped.begin(), mapped.end());
    return QString::fromUtf8(QByteArray::fromBase64(mapped.toLatin1()));
}

QString field(const QString& decoded, const QString& name)
{
    for (const QString& piece : decoded.split(QLatin1Char('|')))
        if (piece.startsWith(name + QLatin1Char('=')))
            return piece.mid(name.size() + 1);
    return {};
}

struct Probe
{
    QString codec;
    int width = 0;
    int frames = -1;
    QList<int> packet_sizes;
};

Probe ffprobe(const QString& path, const QString& format)
{
    Probe p;
    const auto info = zrtest::run(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                   format, QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=codec_name,width,nb_read_frames"),
                                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    const QStringList parts = QString::fromUtf8(info.out).trimmed().split(QLatin1Char(','));
    if (info.exit_code != 0 || parts.size() < 3)
        return p;
    p.codec = parts.at(0);
    p.width = parts.at(1).toInt();
    p.frames = parts.at(2).toInt();
    const auto pk = zrtest::run(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), format,
                                 QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    for (const QByteArray& line : pk.out.split('\n'))
        if (!line.trimmed().isEmpty())
            p.packet_sizes << line.trimmed().toInt();
    return p;
}

QList<int> sizes_of(const QList<SeekLine>& lines, const QString& stream = QString())
{
    QList<int> out;
    for (const SeekLine& l : lines)
        if (l.valid_date && (stream.isEmpty() || l.stream == stream))
            out << l.size;
    return out;
}

qint64 sum(const QList<int>& v)
{
    return std::accumulate(v.begin(), v.end(), qint64(0));
}

QStringList all_files(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Files a day's hash list names: all but the day list, the hash list, the day index and
// its cache, and hidden entries.
QStringList counted_files(const QString& day)
{
    QStringList out;
    QDirIterator it(day, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name == QLatin1String("index.zrnfo") || name == QLatin1String("hash.json") ||
            name == QLatin1String("zrvideoindex.json") || name.startsWith(QLatin1String("zrindex_cache")) ||
            QDir(day).relativeFilePath(path).contains(QLatin1String("/.")) ||
            name.startsWith(QLatin1Char('.')))
            continue;
        out << QDir(day).relativeFilePath(path);
    }
    out.sort();
    return out;
}

} // namespace

class TestSampleGenerator : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_default; // 2 cameras, 2 minutes, H.264 with audio

private slots:
    void initTestCase()
    {
        zrtest::isolate_home(); // no cipher settings: the defaults apply
        QVERIFY(m_out.isValid());
        m_default =
            zrtest::generate_sample(m_out.path(), {QStringLiteral("--minutes"), QStringLiteral("2"),
                                                   QStringLiteral("--size"), QStringLiteral("320x180")});
        QVERIFY(!m_default.isEmpty());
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
        QCOMPARE(videos.size(), codec == QLatin1String("h264") ? 4 : 2); // cameras x 2 minutes
        for (const QString& video : videos) {
            const QString seek = QString(video).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"));
            const QList<SeekLine> lines = read_seek(seek);
            QCOMPARE(lines.size(), 60 * 25);
            QVERIFY2(lines.first().key, qPrintable(seek));
            for (const SeekLine& l : lines) {
                QVERIFY(l.valid_date);
                QCOMPARE(l.stream, QStringLiteral("video1"));
                QCOMPARE(l.codec, token);
            }
            QCOMPARE(QFileInfo(video).size(), sum(sizes_of(lines)));
            const Probe p = ffprobe(video, format);
            QCOMPARE(p.codec, probed);
            QCOMPARE(p.width, 320);
            QCOMPARE(p.frames, lines.size());
            QCOMPARE(p.packet_sizes, sizes_of(lines));
        }
    }

    // Seek-table times follow the file name and the frame rate.
    void seek_times_follow_the_file_name()
    {
        const QStringList seeks = files_under(m_default, QStringLiteral("*.zrseek"));
        QVERIFY(!seeks.isEmpty());
        for (const QString& seek : seeks) {
            const QStringList parts = QFileInfo(seek).completeBaseName().split(QLatin1Char('_'));
            QCOMPARE(parts.size(), 3);
            QCOMPARE(QFileInfo(seek).dir().dirName(), parts.at(2)); // one directory per minute
            const QList<SeekLine> lines = read_seek(seek);
            const QDateTime start =
                QDateTime::fromString(parts.at(1) + parts.at(2), QStringLiteral("yyyyMMddHHmmss"));
            for (int i = 0; i < lines.size(); ++i)
                QCOMPARE(QDateTime::fromString(lines.at(i).stamp, QStringLiteral("yyyyMMddHHmmsszzz")),
                         start.addMSecs(i * 40));
        }
    }

    void audio_is_aac_in_transport_stream_chunks()
    {
        const QStringList tables = files_under(m_default, QStringLiteral("*.zraudioseek"));
        QCOMPARE(tables.size(), 4);
        QTemporaryDir tmp;
        for (const QString& table : tables) {
            const QString data_path =
                QString(table).replace(QLatin1String(".zraudioseek"), QLatin1String(".zraudio"));
            const QByteArray data = read_all(data_path);
            const QList<SeekLine> lines = read_seek(table);
            QVERIFY(lines.size() >= 55 && lines.size() <= 61);
            QCOMPARE(data.size(), sum(sizes_of(lines)));
            const QDateTime start = QDateTime::fromString(
                QFileInfo(table).completeBaseName().section(QLatin1Char('_'), 1, 2).remove(QLatin1Char('_')),
                QStringLiteral("yyyyMMddHHmmss"));
            qint64 offset = 0;
            QDateTime previous;
            for (int i = 0; i < lines.size(); ++i) {
                const SeekLine& l = lines.at(i);
                QCOMPARE(l.stream, QStringLiteral("audio1"));
                QCOMPARE(l.codec, QStringLiteral("aac"));
                const QDateTime t = QDateTime::fromString(l.stamp, QStringLiteral("yyyyMMddHHmmsszzz"));
                QVERIFY(t >= start && t < start.addSecs(60));
                QVERIFY(!previous.isValid() || t > previous);
                previous = t;
                // Each chunk is whole transport-stream packets.
                QCOMPARE(l.size % 188, 0);
                QCOMPARE(data.at(offset), char(0x47));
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
                    QCOMPARE(codecs.filter(QStringLiteral("aac")).size(), codecs.size());
                }
                offset += l.size;
            }
        }
    }

    void hash_list_matches_sha256sum()
    {
        const QString day = day_of(m_default);
        const QJsonDocument doc =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/hash.json")));
        QVERIFY(doc.isArray());
        QStringList listed;
        QHash<QString, QString> digests;
        for (const QJsonValue& v : doc.array()) {
            const QJsonObject o = v.toObject();
            const QString rel = o.value(QStringLiteral("path")).toString();
            listed << rel;
            digests.insert(rel, o.value(QStringLiteral("sha256")).toString());
            QCOMPARE(o.value(QStringLiteral("file")).toString(), QFileInfo(rel).fileName());
            QCOMPARE(o.value(QStringLiteral("absolutepath")).toString(), day + QLatin1Char('/') + rel);
        }
        listed.sort();
        const QStringList counted = counted_files(day);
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
            const QString rel = QDir(day).relativeFilePath(QString::fromUtf8(line.mid(66)));
            QCOMPARE(digests.value(rel), digest);
            ++checked;
        }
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
            const int id = cam.value(QStringLiteral("cam_id")).toInt(-1);
            const QString name = cam.value(QStringLiteral("cam_name")).toString();
            QVERIFY(id >= 1 && !name.isEmpty());
            names.insert(name);
            const QJsonObject flat =
                QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/%1_camera.zrnfo").arg(id)))
                    .object();
            QCOMPARE(flat.value(QStringLiteral("cam_id")).toInt(), id);
            QCOMPARE(flat.value(QStringLiteral("cam_name")).toString(), name);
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
            const int cam = QFileInfo(tag).fileName().section(QLatin1Char('_'), 0, 0).toInt();
            if (tag.endsWith(QLatin1String("_old.zrtag"))) {
                const QString line = QString::fromUtf8(read_all(tag)).trimmed();
                outside_alphabet |= line.contains(QLatin1Char('+')) && line.contains(QLatin1Char('/'));
                const QString decoded = unscramble_line(line);
                QCOMPARE(field(decoded, QStringLiteral("cam_id")), QString::number(cam));
                QVERIFY(!field(decoded, QStringLiteral("description")).isEmpty());
                QCOMPARE(field(decoded, QStringLiteral("datetime")).size(), 14);
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(openssl_decipher(tag)).object();
            QVERIFY2(o.value(QStringLiteral("tag_cam_id")).isDouble(), qPrintable(tag));
            QCOMPARE(o.value(QStringLiteral("tag_cam_id")).toInt(), cam);
            const QString when = o.value(QStringLiteral("tag_datetime")).toString();
            QVERIFY(QDateTime::fromString(when, QStringLiteral("yyyyMMddHHmmss")).isValid());
            // Stored in the minute directory that covers the tagged moment.
            const QString minute = QFileInfo(tag).dir().dirName();
            QVERIFY(when.mid(8) >= minute && when.mid(8, 4) == minute.left(4));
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
        QString alphabet = kAlphabet;
        std::reverse(alphabet.begin(), alphabet.end());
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
        conf.remove();
        QVERIFY(!folder.isEmpty());
        const QString day = day_of(folder);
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
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".first")));
        const auto second = zrtest::run(QStringLiteral("python3"), args);
        QCOMPARE(second.exit_code, 0);
        QCOMPARE(QString::fromUtf8(second.out).trimmed().section(QLatin1Char('\n'), -1), folder);

        const QStringList a = all_files(folder + QStringLiteral(".first"));
        QCOMPARE(all_files(folder), a);
        QVERIFY(a.size() > 10);
        for (const QString& rel : a)
            QVERIFY2(read_all(folder + QStringLiteral(".first/") + rel) ==
                         read_all(folder + QLatin1Char('/') + rel),
                     qPrintable(rel));
    }

    void edge_folders_carry_their_defect_data()
    {
        QTest::addColumn<QString>("edge");
        for (const char* edge : {"crlf", "bad-date", "truncated-data", "missing-seek", "interleaved", "dst"})
            QTest::newRow(edge) << QString::fromLatin1(edge);
    }

    void edge_folders_carry_their_defect()
    {
        QFETCH(QString, edge);
        const QString folder =
            zrtest::generate_sample(m_out.path(), {QStringLiteral("--edge"), edge, QStringLiteral("--size"),
                                                   QStringLiteral("160x90")});
        QVERIFY(!folder.isEmpty());
        const QStringList seeks = files_under(folder, QStringLiteral("*.zrseek"));
        const QStringList videos = files_under(folder, QStringLiteral("*.zrvideo"));
        QVERIFY(!videos.isEmpty());

        if (edge == QLatin1String("crlf")) {
            const QStringList tables = seeks + files_under(folder, QStringLiteral("*.zraudioseek"));
            for (const QString& t : tables) {
                const QByteArray data = read_all(t);
                QCOMPARE(data.count('\n'), data.count("\r\n"));
                QVERIFY(data.endsWith("\r\n"));
            }
            return;
        }
        if (edge == QLatin1String("bad-date")) {
            int bad = 0;
            for (const QString& t : seeks) {
                const QList<SeekLine> lines = read_seek(t);
                for (const SeekLine& l : lines)
                    bad += l.valid_date ? 0 : 1;
                // The impossible line takes no bytes of the data file.
                QCOMPARE(
                    QFileInfo(QString(t).replace(QLatin1String(".zrseek"), QLatin1String(".zrvideo"))).size(),
                    sum(sizes_of(lines)));
            }
            QCOMPARE(bad, 1);
            return;
        }
        if (edge == QLatin1String("truncated-data")) {
            int short_files = 0;
            for (const QString& v : videos) {
                const qint64 listed = sum(sizes_of(
                    read_seek(QString(v).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")))));
                QVERIFY(QFileInfo(v).size() <= listed);
                short_files += QFileInfo(v).size() < listed ? 1 : 0;
            }
            QCOMPARE(short_files, 1);
            return;
        }
        if (edge == QLatin1String("missing-seek")) {
            QStringList orphans;
            for (int i = 0; i < videos.size(); ++i)
                if (!QFileInfo::exists(
                        QString(videos.at(i)).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek"))))
                    orphans << QString::number(i);
            // Neither the first nor the last recording of the day.
            QCOMPARE(orphans.size(), 1);
            QVERIFY(orphans.first().toInt() > 0 && orphans.first().toInt() < videos.size() - 1);
            return;
        }
        if (edge == QLatin1String("interleaved")) {
            QTemporaryDir tmp;
            for (const QString& v : videos) {
                const QList<SeekLine> lines =
                    read_seek(QString(v).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")));
                QCOMPARE(QFileInfo(v).size(), sum(sizes_of(lines)));
                for (int i = 0; i < lines.size(); ++i)
                    QCOMPARE(lines.at(i).stream, i % 2 ? QStringLiteral("video2") : QStringLiteral("video1"));
                // Each stream, taken out of the shared data file, is a whole stream of its own.
                const QByteArray data = read_all(v);
                for (const QString stream : {QStringLiteral("video1"), QStringLiteral("video2")}) {
                    QByteArray picked;
                    qint64 offset = 0;
                    for (const SeekLine& l : lines) {
                        if (l.stream == stream)
                            picked += data.mid(offset, l.size);
                        offset += l.size;
                    }
                    QFile f(tmp.filePath(stream + QStringLiteral(".h264")));
                    QVERIFY(f.open(QIODevice::WriteOnly));
                    f.write(picked);
                    f.close();
                    const Probe p = ffprobe(f.fileName(), QStringLiteral("h264"));
                    QCOMPARE(p.frames, int(lines.size() / 2));
                    QCOMPARE(p.width, stream == QLatin1String("video1") ? 160 : 80);
                }
            }
            return;
        }
        if (edge == QLatin1String("dst")) {
            // 2024-03-31 in Paris: 01:59:59.960 is followed 40 ms later by 03:00:00.000.
            const QStringList minutes =
                QDir(day_of(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            QCOMPARE(minutes, QStringList({"015800", "015900", "030000", "030100"}));
            const QTimeZone paris("Europe/Paris");
            qint64 previous = -1;
            for (const QString& t : seeks) {
                for (const SeekLine& l : read_seek(t)) {
                    QDateTime when = QDateTime::fromString(l.stamp, QStringLiteral("yyyyMMddHHmmsszzz"));
                    when = QDateTime(when.date(), when.time(), paris);
                    QVERIFY(when.isValid());
                    if (previous >= 0)
                        QCOMPARE(when.toMSecsSinceEpoch() - previous, qint64(40));
                    previous = when.toMSecsSinceEpoch();
                }
            }
            return;
        }
        QFAIL("unknown edge case");
    }

    void large_day_has_tens_of_thousands_of_small_files()
    {
        QTemporaryDir out;
        const QString folder = zrtest::generate_sample(out.path(), {QStringLiteral("--large-day")});
        QVERIFY(!folder.isEmpty());
        const QString day = day_of(folder);
        QCOMPARE(QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1440);
        const QStringList counted = counted_files(day);
        QVERIFY2(counted.size() >= 20000, qPrintable(QString::number(counted.size())));
        const QJsonDocument doc =
            QJsonDocument::fromJson(openssl_decipher(day + QStringLiteral("/hash.json")));
        QCOMPARE(doc.array().size(), counted.size());
        // The formats hold at the small size too: a late recording decodes whole.
        const QString video = day + QStringLiteral("/235900/4_20240315_235900.zrvideo");
        const QList<SeekLine> lines =
            read_seek(QString(video).replace(QLatin1String(".zrvideo"), QLatin1String(".zrseek")));
        QCOMPARE(lines.size(), 60);
        QVERIFY(lines.first().key);
        QCOMPARE(lines.last().stamp, QStringLiteral("20240315235959000"));
        const Probe p = ffprobe(video, QStringLiteral("h264"));
        QCOMPARE(p.frames, 60);
        QCOMPARE(p.packet_sizes, sizes_of(lines));
    }
};

QTEST_GUILESS_MAIN(TestSampleGenerator)
#include "tst_samplegenerator.moc"
