// Live audio from the test recorder into SDL's disk driver: the captured samples carry
// the served tone at its own level (not doubled) and frequency, at the output rate each
// way in chooses; the header parser's rules; the states and their colours; stop and
// destruction while a stream stalls, and a stop right after the start; TLS checked
// against the recorder's own CA.

#include "ff_audio_decoder_sdl_player.h"
#include "http_header_parser.h"
#include "logcapture.h"
#include "testrecorder.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Message = QPair<QString, QString>;

struct Capture
{
    int rate = 0;
    qint64 frames = 0;
    double peak = 0;      // of the steady middle, left channel
    double frequency = 0; // from zero crossings of the middle
    bool channels_equal = true;
};

// Raw 16-bit little-endian stereo as the disk driver writes it. The driver writes
// silence while nothing is queued: the sound is what lies between the first and the
// last sample that is not silent, less the stretches of silence inside it, which a
// loaded machine leaves when the decoder falls behind the device (the tone itself
// never holds a run of exact zeros).
Capture analyse(const QString& path, int rate)
{
    Capture c;
    c.rate = rate;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return c;
    const QByteArray bytes = f.readAll();
    const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
    const qint64 total = bytes.size() / 4;
    auto left = [&](qint64 i) { return qFromLittleEndian(s[2 * i]); };
    qint64 begin = 0, end = total;
    while (begin < end && std::abs(left(begin)) < 200)
        ++begin;
    while (end > begin && std::abs(left(end - 1)) < 200)
        --end;
    constexpr qint64 kGap = 32;
    std::vector<bool> silent(std::size_t(std::max<qint64>(total, 0)), false);
    for (qint64 i = begin; i < end;) {
        qint64 j = i;
        while (j < end && s[2 * j] == 0 && s[2 * j + 1] == 0)
            ++j;
        if (j - i >= kGap)
            std::fill(silent.begin() + i, silent.begin() + j, true);
        i = j > i ? j : i + 1;
    }
    for (qint64 i = begin; i < end; ++i)
        c.frames += silent[std::size_t(i)] ? 0 : 1;
    // The encoder's fade-in and fade-out are left out.
    const qint64 first = begin + rate / 10, last = end - rate / 10;
    int crossings = 0;
    qint64 sound = 0;
    bool have_previous = false;
    qint16 previous = 0;
    for (qint64 i = first; i < last; ++i) {
        if (silent[std::size_t(i)]) {
            have_previous = false; // no crossing is counted across a gap
            continue;
        }
        const qint16 l = left(i), r = qFromLittleEndian(s[2 * i + 1]);
        ++sound;
        c.peak = std::max(c.peak, std::abs(double(l)));
        c.channels_equal = c.channels_equal && l == r;
        if (have_previous && (previous < 0) != (l < 0))
            ++crossings;
        previous = l;
        have_previous = true;
    }
    if (sound > 0)
        c.frequency = crossings / 2.0 / (double(sound) / rate);
    return c;
}

} // namespace

class TestLiveAudio : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_files;
    zrtest::TestRecorder m_recorder;

    // A 440 Hz tone at FFmpeg's sine level (1/8 of full scale).
    bool make_tone(const QString& name, int rate, const QStringList& codec, double seconds)
    {
        QStringList args{
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
            "-ac",
            "1"};
        args << codec << (m_files + QLatin1Char('/') + name);
        return zrtest::run(QStringLiteral("ffmpeg"), args).exit_code == 0;
    }

    QString audio_file()
    {
        static int n = 0;
        const QString path = m_dir.filePath(QStringLiteral("played-%1.raw").arg(++n));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(path));
        return path;
    }

    static void collect(ff_audio_decoder_sdl_player& p, QList<Message>& messages)
    {
        QObject::connect(
            &p, &ff_audio_decoder_sdl_player::send_message,
            [&messages](const QString& colour, const QString& text) { messages << Message(colour, text); });
    }

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        QVERIFY(m_dir.isValid());
        m_files = m_dir.filePath(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(m_files));
        // The low-latency open reads 10000 bytes to learn the stream and drops them (2.5 s
        // at 32 kbit/s): what plays is the rest, about 1.5 s.
        QVERIFY(make_tone(QStringLiteral("tone.aac"), 8000, {"-c:a", "aac", "-b:a", "32k", "-f", "adts"}, 4));
        QVERIFY(make_tone(QStringLiteral("tone.mp3"), 16000, {"-c:a", "libmp3lame", "-b:a", "32k"}, 4));
        QVERIFY(
            make_tone(QStringLiteral("long.aac"), 8000, {"-c:a", "aac", "-b:a", "32k", "-f", "adts"}, 30));
        zrtest::TestRecorder::Options options;
        options.files = m_files;
        QVERIFY2(m_recorder.start(options), qPrintable(m_recorder.error()));
        // SDL's disk driver writes what a device plays into SDL_DISKAUDIOFILE, in real time.
        qputenv("SDL_AUDIODRIVER", "disk");
    }

    void header_parser_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("content_type");
        const QString status = QStringLiteral("HTTP/1.0 200 OK\r\n");
        const QString date = QStringLiteral("Date: Mon, 01 Jan 2024 10:00:00 GMT\r\n");
        QTest::newRow("audio reply") << QStringList{status, "Content-Type: audio/aac\r\n", date} << true
                                     << "audio/aac";
        QTest::newRow("capitals lowered")
            << QStringList{status, "CONTENT-TYPE: AUDIO/AAC\r\n", date} << true << "audio/aac";
        QTest::newRow("parameter kept") << QStringList{status, "Content-Type: audio/aac; rate=8000\r\n", date}
                                        << true << "audio/aac; rate=8000";
        QTest::newRow("no date never found")
            << QStringList{status, "Content-Type: audio/mpeg\r\n"} << false << "audio/mpeg";
        QTest::newRow("200 in any line") << QStringList{"HTTP/1.0 404 Not Found\r\n", "X-Length: 1200\r\n",
                                                        "Content-Type: audio/aac\r\n", date}
                                         << true << "audio/aac";
        QTest::newRow("no 200 anywhere")
            << QStringList{"HTTP/1.0 404 Not Found\r\n", "Content-Type: text/html\r\n", date} << false
            << "text/html";
    }
    void header_parser()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, found);
        QFETCH(QString, content_type);
        Http_header_parser parser;
        for (const QString& line : lines)
            parser.parse(line);
        QCOMPARE(parser.header_found(), found);
        QCOMPARE(parser.content_type(), content_type);
    }

    void rate_text_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 bytes/s";
        QTest::newRow("kilobytes") << qint64(1024) << "1 kB/s";
        QTest::newRow("upper kilobytes") << qint64(1048575) << "1023 kB/s";
        QTest::newRow("megabytes") << qint64(1048576) << "1 MB/s";
    }
    void rate_text()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ff_audio_decoder_sdl_player::rate_text(bytes), text);
    }

    void bandwidth_counts_the_received_bytes()
    {
        ff_audio_decoder_sdl_player p(QStringLiteral("http"), m_recorder.host(), QStringLiteral("/x"),
                                      m_recorder.port(), QString());
        QList<Message> messages;
        collect(p, messages);
        QByteArray bytes(15000, 'x');
        p.read_stream(bytes.data(), bytes.size());
        QVERIFY(QMetaObject::invokeMethod(&p, "calculate_bandwidth"));
        QVERIFY(QMetaObject::invokeMethod(&p, "calculate_bandwidth"));
        QCOMPARE(messages, (QList<Message>{{"GREEN", "Audio playing : 23 kB/s"},
                                           {"GREEN", "Audio playing : 0 bytes/s"}}));
    }

    // Each way in plays the whole tone once, at the level it was served: copied to the
    // device, never mixed onto itself.
    void plays_the_served_tone_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        QTest::newRow("aac from url parts, 48 kHz") << "parts"
                                                    << "tone.aac" << 48000;
        QTest::newRow("aac from a whole url, its own rate") << "url"
                                                            << "tone.aac" << 8000;
        QTest::newRow("mpeg from a whole url") << "url"
                                               << "tone.mp3" << 16000;
        QTest::newRow("aac through the probe") << "probe"
                                               << "tone.aac" << 8000;
        QTest::newRow("mpeg through the probe") << "probe"
                                                << "tone.mp3" << 16000;
    }
    void plays_the_served_tone()
    {
        QFETCH(QString, way);
        QFETCH(QString, file);
        QFETCH(int, rate);
        const QString played = audio_file();
        const QString request = QStringLiteral("/audio/") + file;
        QList<Message> messages;
        std::unique_ptr<ff_audio_decoder_sdl_player> p;
        if (way == QLatin1String("probe")) {
            p = std::make_unique<ff_audio_decoder_sdl_player>(QStringLiteral("http"), m_recorder.host(),
                                                              request, m_recorder.port(), QString());
            collect(*p, messages);
            QCOMPARE(p->get_stream_with_libcurl(QStringLiteral("http"), m_recorder.host(), request,
                                                m_recorder.port()),
                     1);
            // The probe leaves the device open with the tone queued; it plays in real time.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(played).size() >= qint64(2.0 * rate) * 4, 10000);
        } else {
            if (way == QLatin1String("parts"))
                p = std::make_unique<ff_audio_decoder_sdl_player>(QStringLiteral("http"), m_recorder.host(),
                                                                  request, m_recorder.port(), QString());
            else
                p = std::make_unique<ff_audio_decoder_sdl_player>(QUrl(m_recorder.url() + request));
            collect(*p, messages);
            p->begin_stream();
            QVERIFY(zrtest::wait_for_thread_end(*p, 20000));
            QCOMPARE(messages.value(0), Message("ORANGE", "Audio starting..."));
        }
        p.reset();
        for (const Message& m : messages)
            QVERIFY2(m.first != QLatin1String("RED"), qPrintable(m.second));
        const Capture c = analyse(played, rate);
        QVERIFY2(c.frames >= qint64(0.8 * rate) && c.frames <= qint64(2.5 * rate),
                 qPrintable(QString::number(c.frames)));
        QVERIFY(c.channels_equal);
        QVERIFY2(std::abs(c.frequency - 440) < 15, qPrintable(QString::number(c.frequency)));
        // The level the ffmpeg tool decodes from the same file, in stereo at the same
        // rate; mixed onto itself ours would be twice as loud.
        const QString reference = m_dir.filePath(QStringLiteral("reference.raw"));
        QCOMPARE(zrtest::run(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-i", m_files + QLatin1Char('/') + file, "-ac", "2", "-ar",
                              QString::number(rate), "-f", "s16le", reference})
                     .exit_code,
                 0);
        const double expected = analyse(reference, rate).peak;
        QVERIFY2(expected > 1000 && std::abs(c.peak - expected) < 0.1 * expected,
                 qPrintable(QStringLiteral("%1 against %2").arg(c.peak).arg(expected)));
    }

    void the_probe_plays_only_audio_replies_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("red");
        QTest::newRow("type with a parameter") << "ctype=audio/aac;%20rate=8000"
                                               << "Audio stream error : Format too old.";
        QTest::newRow("multipart") << "ctype=multipart/x-mixed-replace"
                                   << "Audio stream error : Format too old.";
        QTest::newRow("no date") << "nodate=1" << QString();
    }
    void the_probe_plays_only_audio_replies()
    {
        QFETCH(QString, query);
        QFETCH(QString, red);
        zrtest::LogCapture log;
        const QString request = QStringLiteral("/audio/tone.aac?") + query;
        ff_audio_decoder_sdl_player p(QStringLiteral("http"), m_recorder.host(), request, m_recorder.port(),
                                      QString());
        QList<Message> messages;
        collect(p, messages);
        QCOMPARE(
            p.get_stream_with_libcurl(QStringLiteral("http"), m_recorder.host(), request, m_recorder.port()),
            1);
        QVERIFY(!log.contains(QStringLiteral("DO DIRECT STREAMING")));
        QCOMPARE(messages, (red.isEmpty() ? QList<Message>{} : QList<Message>{{"RED", red}}));
    }

    // A stream that stalls: stop ends the thread at once, and so does destruction; the
    // device is closed before what it reads is freed. "At once" is well before the
    // stream would end by itself (a 30 s stall, some 24 s of sound at the rate sent): a
    // busy machine may take seconds.
    void stop_and_destruction_end_a_stalled_stream()
    {
        audio_file();
        const QString request = QStringLiteral("/audio/tone.aac?stall=30");
        zrtest::LogCapture log;
        {
            ff_audio_decoder_sdl_player p(QStringLiteral("http"), m_recorder.host(), request,
                                          m_recorder.port(), QString());
            QList<Message> messages;
            collect(p, messages);
            p.begin_stream();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Device open :: ")), 10000);
            QTest::qWait(300);
            p.stop_stream();
            QVERIFY(zrtest::wait_for_thread_end(p, 10000));
            QVERIFY(messages.contains(Message("WHITE", "Audio stream closing.")));
        }
        log.clear();
        QElapsedTimer timer;
        {
            auto* p = new ff_audio_decoder_sdl_player(
                QUrl(m_recorder.url() + QStringLiteral("/audio/long.aac?bitrate=40000")));
            p->begin_stream();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Device open :: ")), 10000);
            QTest::qWait(300);
            timer.start();
            delete p;
        }
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        const QStringList lines = log.all();
        int closed = -1;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("SDL close audio device")))
                closed = i;
        QVERIFY(closed >= 0);

        // A stop that comes before the thread's first step is kept, or the stream would
        // play on for its 30 s. Repeated: the thread may or may not have started.
        for (int i = 0; i < 10; ++i) {
            ff_audio_decoder_sdl_player p(
                QUrl(m_recorder.url() + QStringLiteral("/audio/long.aac?bitrate=40000")));
            p.begin_stream();
            p.stop_stream();
            QVERIFY(zrtest::wait_for_thread_end(p, 10000));
        }
    }

    void tls_is_checked_against_the_recorders_ca()
    {
        zrtest::TestRecorder secure;
        zrtest::TestRecorder::Options options;
        options.files = m_files;
        options.tls = true;
        QVERIFY2(secure.start(options), qPrintable(secure.error()));
        const QString request = QStringLiteral("/audio/tone.aac");
        for (const bool with_ca : {true, false}) {
            audio_file();
            zrtest::LogCapture log;
            ff_audio_decoder_sdl_player p(secure.scheme(), secure.host(), request, secure.port(), QString());
            if (with_ca)
                p.set_ca_file(secure.ca_file());
            QList<Message> messages;
            collect(p, messages);
            p.begin_stream();
            QVERIFY(zrtest::wait_for_thread_end(p, 20000));
            QCOMPARE(messages.contains(Message("RED", "Audio stream error : Could not open stream.")),
                     !with_ca);
            QCOMPARE(log.contains(QStringLiteral("Device open :: ")), with_ca);

            // The probe too: without the CA its transfer fails before any header.
            log.clear();
            ff_audio_decoder_sdl_player probe(secure.scheme(), secure.host(), request, secure.port(),
                                              QString());
            if (with_ca)
                probe.set_ca_file(secure.ca_file());
            QCOMPARE(probe.get_stream_with_libcurl(secure.scheme(), secure.host(), request, secure.port()),
                     1);
            QCOMPARE(log.contains(QStringLiteral("DO DIRECT STREAMING")), with_ca);
        }
    }
};

QTEST_GUILESS_MAIN(TestLiveAudio)
#include "tst_ff_audio_decoder_sdl_player.moc"
