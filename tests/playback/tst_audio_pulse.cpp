// Integration test: the recorded audio of a generated recording plays through a real
// PulseAudio server (a null sink, started by scripts/test.sh) while the engine plays
// the pictures; the sink's monitor is recorded and checked for the recording's tone
// and for its beeps, one per media second, arriving with the pictures of that second
// once the sink has held them for the time it reports.

#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRate = 48000;
const char* const kSink = "zrtest";
// The generated recording's sound comes one AAC frame (1024 samples at 16 kHz) after
// its block times: the encoder's priming, which MPEG-TS does not carry. A beep thus
// reaches the monitor that long after its picture plus the latency the server reports
// for the player's stream, less what the monitor gains: it records the sink's sound as
// the sink renders it, ahead of the sink's own delay, and what the player writes waits
// behind the stream's fill before the write, about half a pull below the average fill
// the server reports. Measured here against the latency and the frame: from 60 ms early
// to 20 ms late, mostly 20 ms early, alone as beside busy loops and under the
// sanitizers.
constexpr double kRecordedDelayMs = 64;
constexpr double kMonitorAheadMs = 20;
// Around that, the 20 ms pulls, the 100 ms steps of the video clock, the monitor's
// 10 ms fragments and the beeps' 5 ms detection spread the arrivals. Sound 150 ms early
// or late falls well outside this margin.
constexpr double kMarginMs = 75;

// Power of one frequency over a window of mono samples.
double goertzel(const QList<qint16>& s, qsizetype from, qsizetype count, double freq)
{
    const double w = 2.0 * M_PI * freq / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = from; i < from + count && i < s.size(); ++i) {
        const double s0 = s.at(i) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(count * count);
}

bool in_ci()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace

class TestAudioPulse : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_table;

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const auto info = zrtest::run(QStringLiteral("pactl"), {"get-default-sink"}, 10000);
        if (!info.started || info.exit_code != 0 || info.out.trimmed() != kSink) {
            const QByteArray why =
                "no PulseAudio server with the null sink \"zrtest\" as default (scripts/test.sh starts one)";
            if (in_ci())
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
        const QString folder = zrtest::generate_sample(
            m_out.path(), {"--cameras", "1", "--minutes", "1", "--size", "160x90", "--seed", "13"});
        QVERIFY(!folder.isEmpty());
        QDirIterator it(folder, {QStringLiteral("*.zrseek")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        m_table = it.next();
    }

    void recordedToneInStepWithPictures()
    {
        // The monitor is recorded raw; each arrival of bytes is stamped, which bounds
        // when each sample was captured.
        QElapsedTimer clock;
        clock.start();
        QProcess parec;
        QByteArray captured;
        QList<QPair<qint64, qint64>> arrivals; // (bytes so far, ms since start)
        connect(&parec, &QProcess::readyReadStandardOutput, &parec, [&] {
            captured += parec.readAllStandardOutput();
            arrivals.append({captured.size(), clock.elapsed()});
        });
        parec.start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), QStringLiteral("zrtest.monitor"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=10")});
        QVERIFY(parec.waitForStarted());
        QTRY_VERIFY(!captured.isEmpty());

        ZRStreamReadAndControl engine;
        qint64 first_shown = -1;
        QMap<qint64, qint64> shown_at; // media ms of a whole second -> wall ms of its picture
        connect(&engine, &ZRStreamReadAndControl::set_display_frame, &engine, [&](const DisplayPicture& p) {
            const QString& ts = p.timestamp;
            if (first_shown < 0)
                first_shown = clock.elapsed();
            if (ts.endsWith(QLatin1String(".000")) &&
                !shown_at.contains(
                    QDateTime::fromString(ts, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch()))
                shown_at.insert(
                    QDateTime::fromString(ts, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch(),
                    clock.elapsed());
        });
        // The pictures are paced by this thread's timers: a busy machine that leaves it
        // waiting for a processor makes a picture late however right the engine is. The
        // thread's own account of that wait (its schedstat) is sampled as it goes, so
        // that an engine blocking this thread is never mistaken for the machine.
        QList<QPair<qint64, double>> waited; // (wall ms, ms waited for a processor so far)
        QFile sched(QStringLiteral("/proc/thread-self/schedstat"));
        const bool have_sched = sched.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        connect(&beat, &QTimer::timeout, &beat, [&] {
            sched.seek(0);
            const QList<QByteArray> fields = sched.readAll().split(' ');
            if (fields.size() >= 2)
                waited.append({clock.elapsed(), fields.at(1).toLongLong() / 1e6});
        });
        if (have_sched)
            beat.start(5);
        QVERIFY(
            engine.init_displayer_for_stream(QFileInfo(m_table), QStringLiteral("1"), {QFileInfo(m_table)}));
        QVERIFY(engine.get_audio_player());
        QTRY_VERIFY(engine.get_audio_player()->has_output());

        // The server's own account of how long what the player hands over waits before
        // it is played: what the player's stream holds plus the sink's delay. It is asked
        // again as soon as it answers, for as long as the sound plays.
        QList<QPair<qint64, double>> latencies; // (wall ms of the answer, ms)
        QProcess pactl;
        bool asking = true;
        const QString pid = QString::number(QCoreApplication::applicationPid());
        const auto ask = [&] {
            pactl.start(QStringLiteral("pactl"), {QStringLiteral("-f"), QStringLiteral("json"),
                                                  QStringLiteral("list"), QStringLiteral("sink-inputs")});
        };
        connect(&pactl, &QProcess::finished, &pactl, [&] {
            const QJsonArray inputs = QJsonDocument::fromJson(pactl.readAllStandardOutput()).array();
            for (const QJsonValue& input : inputs) {
                const QJsonObject o = input.toObject();
                if (o.value(QLatin1String("properties"))
                        .toObject()
                        .value(QLatin1String("application.process.id"))
                        .toString() == pid)
                    latencies.append(
                        {clock.elapsed(), (o.value(QLatin1String("buffer_latency_usec")).toDouble() +
                                           o.value(QLatin1String("sink_latency_usec")).toDouble()) /
                                              1000.0});
            }
            if (asking)
                ask();
        });
        ask();

        engine.set_read_timestamp(QStringLiteral("20240315100010"));
        engine.read_forward();
        QTest::qWait(4500);
        engine.toggle_pause();
        asking = false;
        QTest::qWait(300);
        parec.terminate();
        parec.waitForFinished(3000);
        captured += parec.readAllStandardOutput();
        pactl.waitForFinished(10000);
        QVERIFY2(!latencies.isEmpty(), "the server reported the latency of the player's stream");
        // The latency around a wall time: what the stream holds rises with each period
        // the output writes and falls as the sink plays it, so a single answer may fall
        // anywhere in that swing. The median of the answers within a second of the time
        // stands for it, or the nearest answer when none is that close.
        const auto latency_at = [&](double ms) {
            QList<double> near;
            auto nearest = latencies.constFirst();
            for (const auto& l : latencies) {
                if (qAbs(l.first - ms) <= 1000)
                    near.append(l.second);
                if (qAbs(l.first - ms) < qAbs(nearest.first - ms))
                    nearest = l;
            }
            if (near.isEmpty())
                return nearest.second;
            std::sort(near.begin(), near.end());
            return near.at(near.size() / 2);
        };

        QList<qint16> samples(captured.size() / 2);
        memcpy(samples.data(), captured.constData(), size_t(samples.size()) * 2);
        // Capture time of sample i: no later than any arrival that held it, minus the
        // samples that came after it in that arrival.
        auto capture_ms = [&](qsizetype i) {
            double best = 1e18;
            for (const auto& a : arrivals)
                if (a.first / 2 > i)
                    best = qMin(best, a.second - double(a.first / 2 - i) * 1000.0 / kRate);
            return best;
        };

        // The recording's tone (330 Hz for camera 1) dominates what was played.
        const qsizetype window = kRate / 10;
        int toned = 0;
        for (qsizetype at = 0; at + window < samples.size(); at += window) {
            const double tone = goertzel(samples, at, window, 330);
            if (tone > 1000 && tone > 20 * goertzel(samples, at, window, 440) &&
                tone > 20 * goertzel(samples, at, window, 250))
                ++toned;
        }
        QVERIFY2(toned >= 25, qPrintable(QStringLiteral("%1 windows of tone").arg(toned)));

        // Beeps (four times the tone) mark each media second; between them the tone
        // plays on, and a stretch of silence is the sink running dry: the machine kept
        // the sound from the sink for that long.
        const qsizetype step = kRate / 200; // 5 ms
        QList<double> beeps;                // capture ms of each beep's start
        QList<double> silent;               // capture ms of each 5 ms of silence
        qsizetype onset = -1;
        bool in_beep = false;
        for (qsizetype at = 0; at + step * 2 < samples.size(); at += step) {
            const double beep = goertzel(samples, at, step * 2, 1320);
            const double tone = goertzel(samples, at, step * 2, 330);
            const bool on = beep > 1000 && beep > tone;
            if (on && !in_beep)
                beeps.append(capture_ms(at));
            in_beep = on;
            if (onset < 0 && tone > 1000)
                onset = at;
            else if (onset >= 0 && tone <= 1000 && beep <= 1000)
                silent.append(capture_ms(at));
        }
        QVERIFY(onset >= 0);
        QVERIFY2(beeps.size() >= 3, qPrintable(QStringLiteral("%1 beeps").arg(beeps.size())));
        // How long the sink ran dry between two wall times.
        const auto silent_within = [&](double from, double to) {
            return 5.0 * double(std::count_if(silent.cbegin(), silent.cend(),
                                              [&](double at) { return at >= from && at < to; }));
        };
        // How long this thread waited for a processor between two wall times.
        const auto waited_within = [&](double from, double to) {
            double first = -1, last = -1;
            for (const auto& w : waited) {
                if (w.first <= from || first < 0)
                    first = w.second;
                if (w.first <= to + 5)
                    last = w.second;
            }
            return first < 0 ? 0.0 : last - first;
        };

        // The sound starts with the pictures: not before the first one (the tone has no
        // priming to wait for), and by the second whole second's. How soon in between
        // depends on how fast the player decodes its first block after the seek, which
        // the machine's load decides, so the first second is left out of the beeps.
        QVERIFY2(shown_at.size() >= 4, "pictures of at least four whole seconds were shown");
        shown_at.remove(shown_at.firstKey());
        const double start_offset = capture_ms(onset) - first_shown;
        const double start_early = latency_at(first_shown) - start_offset;
        qInfo("sound start minus first picture: %.0f ms (reported latency %.0f ms)", start_offset,
              latency_at(first_shown));
        QVERIFY2(start_early <= kMarginMs ||
                     waited_within(first_shown + start_offset, first_shown) >= start_early - kMarginMs,
                 qPrintable(QString::number(start_offset)));
        QVERIFY2(capture_ms(onset) < shown_at.first(), qPrintable(QString::number(start_offset)));

        // A beep is due the reported latency and the recording's delay after its picture;
        // off by more than the margin either way it is out of step, unless the machine
        // accounts for it. A picture late after its sound is the machine's doing only
        // where this thread waited for a processor for about as long as the picture is
        // late; a sound late after its picture only where the sink ran dry, since the
        // beep before, for about as long as the sound is late. A beep of its own may be
        // missing (none within half a second) only where the sink ran dry around when
        // it was due: the player skips sound that fell behind the pictures.
        int matched = 0;
        int starved = 0;
        QStringList offsets;
        for (auto it = shown_at.cbegin(); it != shown_at.cend(); ++it) {
            const double picture = it.value();
            const double due = picture + latency_at(picture) + kRecordedDelayMs - kMonitorAheadMs;
            double nearest = beeps.constFirst();
            double before = capture_ms(onset);
            for (double b : beeps) {
                if (qAbs(b - due) < qAbs(nearest - due))
                    nearest = b;
            }
            for (double b : beeps) {
                if (b < nearest)
                    before = qMax(before, b);
            }
            const double late = nearest - due;
            offsets
                << QStringLiteral("%1 (%2)").arg(nearest - picture, 0, 'f', 0).arg(due - picture, 0, 'f', 0);
            // No beep of its own, a picture held up, a sound held up.
            const bool held_up = qAbs(late) > 500 ? silent_within(due - kMarginMs, due + kMarginMs) > 0
                                 : late < 0 ? waited_within(picture + late, picture) >= -late - kMarginMs
                                            : silent_within(before, nearest) >= late - kMarginMs;
            if (qAbs(late) <= kMarginMs)
                ++matched;
            else if (held_up)
                ++starved;
        }
        qInfo("beep minus picture (due), ms: %s; out of step while the machine held up the picture or the "
              "sound: %d",
              qPrintable(offsets.join(u' ')), starved);
        QVERIFY2(matched >= 2, "the pictures of at least two seconds were in step with their sound");
        QCOMPARE(matched + starved, int(shown_at.size()));
    }
};

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
