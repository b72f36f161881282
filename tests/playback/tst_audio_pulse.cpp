// Integration test: the recorded audio of a generated recording plays through a real
// PulseAudio server (a null sink, started by scripts/test.sh) while the engine plays
// the pictures; the sink's monitor is recorded and checked for the recording's tone
// and for its beeps, one per media second, arriving with the pictures of that second.

#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kRate = 48000;
const char* const kSink = "zrtest";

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
        engine.set_read_timestamp(QStringLiteral("20240315100010"));
        engine.read_forward();
        QTest::qWait(4500);
        engine.toggle_pause();
        QTest::qWait(300);
        parec.terminate();
        parec.waitForFinished(3000);
        captured += parec.readAllStandardOutput();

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

        // The sound starts with the pictures.
        qsizetype onset = -1;
        for (qsizetype at = 0; at + 480 < samples.size() && onset < 0; at += 240)
            if (goertzel(samples, at, 480, 330) > 1000)
                onset = at;
        QVERIFY(onset >= 0);
        const double start_offset = capture_ms(onset) - first_shown;
        qInfo("sound start minus first picture: %.0f ms", start_offset);
        QVERIFY2(start_offset >= -200 && start_offset <= 200, qPrintable(QString::number(start_offset)));

        // Beeps (four times the tone) mark each media second: each must sound within
        // 200 ms of the picture of that second.
        const qsizetype step = kRate / 200; // 5 ms
        QList<double> beeps;
        bool in_beep = false;
        for (qsizetype at = 0; at + step * 2 < samples.size(); at += step) {
            const double beep = goertzel(samples, at, step * 2, 1320);
            const double tone = goertzel(samples, at, step * 2, 330);
            const bool on = beep > 1000 && beep > tone;
            if (on && !in_beep)
                beeps.append(capture_ms(at));
            in_beep = on;
        }
        QVERIFY2(beeps.size() >= 3, qPrintable(QStringLiteral("%1 beeps").arg(beeps.size())));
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
        int matched = 0;
        int starved = 0;
        QStringList offsets;
        // The first second is left out: its beep may fall before the sound has started.
        shown_at.remove(shown_at.firstKey());
        for (auto it = shown_at.cbegin(); it != shown_at.cend(); ++it) {
            double nearest = 1e9;
            for (double b : beeps)
                if (qAbs(b - it.value()) < qAbs(nearest))
                    nearest = b - it.value();
            offsets << QString::number(nearest, 'f', 0);
            if (qAbs(nearest) <= 200)
                ++matched;
            // A picture late after its sound is the machine's doing only where this
            // thread waited for a processor for about as long as the picture is late.
            else if (nearest < 0 && waited_within(it.value() + nearest, it.value()) >= -nearest - 200)
                ++starved;
        }
        qInfo("beep minus picture, ms: %s; pictures late while this thread waited for a processor: %d",
              qPrintable(offsets.join(u' ')), starved);
        QVERIFY2(shown_at.size() >= 3, "pictures of at least three whole seconds were shown");
        QVERIFY2(matched >= 2, "the pictures of at least two seconds were in step with their sound");
        QCOMPARE(matched + starved, int(shown_at.size()));
    }
};

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
