// Integration test: the recorded audio of a generated recording plays through a real
// PulseAudio server (a null sink, started by scripts/test.sh) while the engine plays
// the pictures; the sink's monitor is recorded and checked for the recording's tone
// and for its beeps, one per media second, arriving with the pictures of that second
// once the sink has held them for the time it reports. What is heard first after a step
// or a seek while paused and after a change of camera: the second of the picture shown.
// Then what happens to the sound as the engine leaves it (a stop, another camera, a
// minute without sound), with the server answering and with the server stopped as a hung
// one would be; the sound coming back by itself after a server that stopped answering
// for longer than the client library's time-out, or was killed and started again; and a
// program quitting while the server does not answer.

#include "mediaclock.h"
#include "samplegenerator.h"
#include "startup.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrlog.h"
#include "zrseektable.h"
#include "zrstreamreadandcontrol.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <signal.h>
#include <unistd.h>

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
// What is heard of a recording before a second's beep when play starts at that second:
// the recording's delay, and a 5 ms window at either end of it. Sound of the second
// before, or what the output held from before, adds its length to it.
constexpr int kHeardBeforeTheBeepMs = int(kRecordedDelayMs) + 10;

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

// How long a change of camera may keep the test's thread, the window's thread in the
// program. It takes milliseconds; a change that waits on the sound server lasts as long
// as the server does not answer.
constexpr int kChangeBoundMs = 5000;

// How soon a program asked to quit must have ended, whatever its sound threads wait on.
constexpr int kQuitWithinMs = 3000;

// How soon the sound must be heard once a server that failed answers again, with no
// action from the user.
constexpr int kHeardWithinMs = 5000;

// The private server of scripts/test.sh: the pulseaudio process whose command line
// names the socket that PULSE_SERVER points at. 0 when there is none.
pid_t private_server_pid()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    if (!server.startsWith(QLatin1String("unix:")))
        return 0;
    const QByteArray socket = server.mid(5).toLocal8Bit();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray args = cmdline.readAll();
        if (QFileInfo(QString::fromLocal8Bit(args.left(args.indexOf('\0')))).fileName() ==
                QLatin1String("pulseaudio") &&
            args.contains("socket=" + socket))
            return pid;
    }
    return 0;
}

// The process's state letter in /proc (R, S, T for stopped...).
char process_state(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype after_name = text.lastIndexOf(')');
    return after_name < 0 || after_name + 2 >= text.size() ? 0 : text.at(after_name + 2);
}

// Holds the sound server stopped (SIGSTOP) for its life, as a server that no longer
// answers, and continues it whatever the outcome: a server left stopped would hang
// every later sound test.
class HeldServer
{
public:
    explicit HeldServer(pid_t pid) : m_pid(pid) { ::kill(m_pid, SIGSTOP); }
    ~HeldServer() { ::kill(m_pid, SIGCONT); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;

    bool stopped() const { return process_state(m_pid) == 'T'; }

    // Runs f on this thread. When f has not returned after bound_ms, a watchdog continues
    // the server so that f can return at all, and the answer is false.
    template <typename F> bool returns_within(int bound_ms, F f)
    {
        std::mutex mutex;
        std::condition_variable returned_cv;
        bool returned = false;
        bool fired = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!returned_cv.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return returned; })) {
                fired = true;
                ::kill(m_pid, SIGCONT);
            }
        });
        f();
        {
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        returned_cv.notify_one();
        watchdog.join();
        return !fired;
    }

private:
    pid_t m_pid;
};

// Threads of this process whose name starts so.
int threads_named(const char* prefix)
{
    int count = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

// Threads of sound players in this process, by the name they run under.
int sound_threads()
{
    return threads_named("ZRAudioFilePlay");
}

// Threads that speak to the sound server, one for each output connected or connecting.
int output_threads()
{
    return threads_named("zr-sound-out");
}

// This process's streams at the sound server, open or corked, by their index there; none
// when the server did not answer.
std::optional<QList<int>> streams_of_this_process()
{
    const auto list = zrtest::run(QStringLiteral("pactl"), {"-f", "json", "list", "sink-inputs"}, 10000);
    if (!list.started || list.exit_code != 0)
        return std::nullopt;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QList<int> ours;
    for (const QJsonValue& value : QJsonDocument::fromJson(list.out).array()) {
        const QJsonObject input = value.toObject();
        if (input.value(QLatin1String("properties"))
                .toObject()
                .value(QLatin1String("application.process.id"))
                .toString() == pid)
            ours.append(input.value(QLatin1String("index")).toInt());
    }
    return ours;
}

// How many streams this process has at the sound server: -1 when the server did not
// answer.
int streams_at_server()
{
    const auto ours = streams_of_this_process();
    return ours ? int(ours->size()) : -1;
}

// What the sink plays for a while, as mono samples from its monitor; given a stream's
// index, what that stream alone gives the sink.
QList<qint16> record_monitor(int ms, int stream = -1)
{
    QStringList args{QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                     QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")};
    if (stream >= 0)
        args << QStringLiteral("--monitor-stream=%1").arg(stream);
    else
        args << QStringLiteral("-d") << QStringLiteral("zrtest.monitor");
    QProcess parec;
    parec.start(QStringLiteral("parec"), args);
    if (!parec.waitForStarted())
        return {};
    QTest::qWait(ms);
    parec.terminate();
    parec.waitForFinished(3000);
    const QByteArray captured = parec.readAllStandardOutput();
    QList<qint16> samples(captured.size() / 2);
    memcpy(samples.data(), captured.constData(), size_t(samples.size()) * 2);
    return samples;
}

// What this process's one stream at the server plays for a while: whether another camera
// is heard is a question about this process's sound alone, and the run's server is shared
// with every program the suite starts. Fails the test when the process has not exactly
// one stream, or when the stream was made again while it was recorded.
QList<qint16> record_own_stream(int ms)
{
    const std::optional<QList<int>> before = streams_of_this_process();
    if (!before || before->size() != 1) {
        QTest::qFail(
            qPrintable(
                QStringLiteral("%1 streams of this process at the server").arg(before ? before->size() : -1)),
            __FILE__, __LINE__);
        return {};
    }
    const QList<qint16> heard = record_monitor(ms, before->first());
    const std::optional<QList<int>> after = streams_of_this_process();
    if (after != before)
        QTest::qFail("the stream at the server was made again while it was recorded", __FILE__, __LINE__);
    return heard;
}

// The sink's monitor recorded raw from the moment it gives sound on: each arrival of bytes
// is stamped on the clock, which bounds when each sample was captured. The sink may hold
// the first bytes back for a second or two while nothing else plays.
struct MonitorRecording
{
    QElapsedTimer clock;
    QProcess parec;
    QByteArray captured;
    QList<QPair<qint64, qint64>> arrivals; // (bytes so far, ms since start)

    bool start()
    {
        clock.start();
        QObject::connect(&parec, &QProcess::readyReadStandardOutput, &parec, [this] {
            captured += parec.readAllStandardOutput();
            arrivals.append({captured.size(), clock.elapsed()});
        });
        parec.start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), QStringLiteral("zrtest.monitor"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                     QStringLiteral("--latency-msec=10")});
        return parec.waitForStarted() && QTest::qWaitFor([this] { return !captured.isEmpty(); }, 10000);
    }

    void stop()
    {
        parec.terminate();
        parec.waitForFinished(3000);
        captured += parec.readAllStandardOutput();
    }

    // The samples that came in from a time on (ms since start), as mono samples.
    QList<qint16> samples_from(qint64 ms) const
    {
        qsizetype from = captured.size();
        qsizetype before = 0;
        for (const auto& arrival : arrivals) {
            if (arrival.second >= ms) {
                from = before;
                break;
            }
            before = arrival.first;
        }
        QList<qint16> samples((captured.size() - from) / 2);
        memcpy(samples.data(), captured.constData() + from, size_t(samples.size()) * 2);
        return samples;
    }
};

// Tenths of a second of the recording whose tone dominates what the monitor heard: the
// camera's (330 Hz for camera 1, 110 Hz more for each next camera) well above another
// camera's.
int windows_of_tone(const QList<qint16>& samples, int camera)
{
    const double freq = 330 + 110 * (camera - 1);
    const qsizetype window = kRate / 10;
    int toned = 0;
    for (qsizetype at = 0; at + window < samples.size(); at += window) {
        const double tone = goertzel(samples, at, window, freq);
        if (tone > 1000 && tone > 20 * goertzel(samples, at, window, freq + 110) &&
            tone > 20 * goertzel(samples, at, window, freq - 110))
            ++toned;
    }
    return toned;
}

// How many 50 ms windows of what the monitor heard hold the camera's sound (its tone, or
// the beep that marks each second), out of how many; with pattern, which ones ('#') and
// which not ('.'), in order.
QPair<int, int> windows_of_sound(const QList<qint16>& samples, int camera, QString* pattern = nullptr)
{
    const double freq = 330 + 110 * (camera - 1);
    const qsizetype window = kRate / 20;
    int sounding = 0;
    int all = 0;
    for (qsizetype at = 0; at + window <= samples.size(); at += window, ++all) {
        const double tone = goertzel(samples, at, window, freq);
        const double beep = goertzel(samples, at, window, freq * 4);
        const bool heard = (tone > 1000 && tone > 20 * goertzel(samples, at, window, freq + 110) &&
                            tone > 20 * goertzel(samples, at, window, freq - 110)) ||
                           beep > 1000;
        sounding += heard ? 1 : 0;
        if (pattern)
            *pattern += heard ? QLatin1Char('#') : QLatin1Char('.');
    }
    return {sounding, all};
}

// Which of the cameras' sounds the 5 ms window of what the monitor heard at a sample
// holds: the one whose tone, or beep, carries ten times the power of any other camera's;
// 0 for silence or a mix. beep tells whether it was that camera's beep.
int camera_heard(const QList<qint16>& samples, qsizetype at, const QList<int>& cameras, bool* beep)
{
    const qsizetype window = kRate / 200;
    int loudest = 0;
    double best = 0;
    double second = 0;
    for (const int camera : cameras) {
        const double freq = 330 + 110 * (camera - 1);
        const double tone = goertzel(samples, at, window, freq);
        const double its_beep = goertzel(samples, at, window, freq * 4);
        const double power = qMax(tone, its_beep);
        if (power > best) {
            second = best;
            best = power;
            loudest = camera;
            *beep = its_beep > tone;
        } else {
            second = qMax(second, power);
        }
    }
    return best > 1000 && best > 10 * second ? loudest : 0;
}

// How much of a camera's sound, in ms, the monitor heard before the beep that starts a
// second (20 ms of it on end, not a glimpse of it in a window): from the first 5 ms window
// that holds the camera's sound, the windows that do. -1 when no beep came. The cameras
// are those that may be heard; pattern shows the camera's sound ('-'), its beep ('B'),
// another's or a mix ('x') and silence ('.').
int heard_before_beep(const QList<qint16>& samples, int camera, const QList<int>& cameras, QString* pattern)
{
    constexpr int kWindowMs = 5;
    constexpr int kWholeBeep = 4;
    const qsizetype window = kRate * kWindowMs / 1000;
    int heard = 0;
    int beep_run = 0;
    for (qsizetype at = 0; at + window <= samples.size(); at += window) {
        bool beep = false;
        const int which = camera_heard(samples, at, cameras, &beep);
        const bool own = which == camera;
        *pattern += own     ? (beep ? QLatin1Char('B') : QLatin1Char('-'))
                    : which ? QLatin1Char('x')
                            : QLatin1Char('.');
        beep_run = own && beep ? beep_run + 1 : 0;
        if (beep_run == kWholeBeep)
            return (heard - (kWholeBeep - 1)) * kWindowMs;
        heard += own ? 1 : 0;
    }
    return -1;
}

// The wall clock of an engine and its sound players: the steady clock until the test stops
// it. From then on the sound's clock stands at the picture shown, and the output pulls
// the first 200 ms of that picture's sound whenever it asks.
class StoppableClock
{
public:
    // Shared with the players, which may outlive the test's scope on their threads.
    std::function<qint64()> now() const
    {
        return [stopped_at = m_stopped_at] {
            const qint64 at = stopped_at->load();
            return at >= 0 ? at : MediaClock::monotonic_ns();
        };
    }
    void stop() { m_stopped_at->store(MediaClock::monotonic_ns()); }

private:
    std::shared_ptr<std::atomic<qint64>> m_stopped_at = std::make_shared<std::atomic<qint64>>(-1);
};

// A recording's file of the generated folder: camera, the minute's start (hhmmss) and the
// extension.
QString recording(const QString& folder, int camera, const QString& minute, const char* extension)
{
    return QStringLiteral("%1/2024-03-15/100000/%2_20240315_%3%4")
        .arg(folder)
        .arg(camera)
        .arg(minute, QLatin1String(extension));
}

// What the controller does on a change of camera: the engine stops, opens the camera's
// recording of the time with the camera's day and plays from the time.
bool play(ZRStreamReadAndControl& engine, const QString& folder, int camera, const QString& at)
{
    engine.stop();
    const QString minute = at.left(4) + QStringLiteral("00");
    const QList<QFileInfo> day{QFileInfo(recording(folder, camera, QStringLiteral("100000"), ".zrvideo")),
                               QFileInfo(recording(folder, camera, QStringLiteral("100100"), ".zrvideo"))};
    if (!engine.init_displayer_for_stream(QFileInfo(recording(folder, camera, minute, ".zrseek")),
                                          QStringLiteral("1"), day))
        return false;
    engine.read_forward();
    return engine.set_read_timestamp(QStringLiteral("20240315") + at);
}

// The server's command line, to start it again as it was.
QStringList command_line(pid_t pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& arg : cmdline.readAll().split('\0'))
        if (!arg.isEmpty())
            args << QString::fromLocal8Bit(arg);
    return args;
}

constexpr const char* kChildArgument = "--play-then-quit";

// Set in a program playing as ZRPlayer once its sound thread is held up for good. A static
// destructor that then runs is one that frees the program's state under that thread: it
// says so and ends the program with status 3.
std::atomic<bool> g_sound_thread_held{false};
struct StaticStateWatch
{
    ~StaticStateWatch()
    {
        if (!g_sound_thread_held.load())
            return;
        const char line[] = "static destructors ran under a sound thread still running\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(3);
    }
} g_static_state_watch;

// A program that plays sound the way ZRPlayer does and ends the way it does: camera 3
// plays ("playing" on standard output once its sound has gone to the server), a line on
// standard input changes to camera 1 ("changed"), or with "hold" holds up the sound
// thread for good ("held"), as a read of its file on a drive that stopped answering
// would; SIGTERM quits it.
int play_then_quit(int argc, char* argv[])
{
    set_log_level(log_level(), 1);
    QCoreApplication app(argc, argv);
    install_message_handler();
    install_quit_on_signal();
    const QString folder = QString::fromLocal8Bit(argv[2]);
    int code = 0;
    {
        ZRStreamReadAndControl engine;
        if (!play(engine, folder, 3, QStringLiteral("100001")))
            return 2;
        QTimer heard;
        QObject::connect(&heard, &QTimer::timeout, &heard, [&] {
            const ZRAudioFilePlayer* player = engine.get_audio_player();
            if (player && player->played_bytes() > 300 * ZRAudioFilePlayer::kBytesPerMs) {
                heard.stop();
                std::fputs("playing\n", stdout);
                std::fflush(stdout);
            }
        });
        heard.start(20);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
            char line[64];
            const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
            if (got <= 0) {
                input.setEnabled(false);
                return;
            }
            if (QByteArray(line, int(got)).startsWith("hold")) {
                ZRAudioFilePlayer* player = engine.get_audio_player();
                QMetaObject::invokeMethod(
                    player,
                    [] {
                        g_sound_thread_held = true;
                        std::fputs("held\n", stdout);
                        std::fflush(stdout);
                        for (;;)
                            ::pause();
                    },
                    Qt::QueuedConnection);
                return;
            }
            const bool changed = play(engine, folder, 1, QStringLiteral("100001"));
            std::fputs(changed ? "changed\n" : "not changed\n", stdout);
            std::fflush(stdout);
        });
        code = app.exec();
    }
    return ZRAudioFilePlayer::finish_program(code);
}

} // namespace

class TestAudioPulse : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_folder;
    QString m_table;
    // A recorder's slow form: one picture a second, three cameras.
    QString m_slow;

    QString recording(int camera, const QString& minute, const char* extension) const
    {
        return ::recording(m_folder, camera, minute, extension);
    }

    bool play(ZRStreamReadAndControl& engine, int camera, const QString& at)
    {
        return ::play(engine, m_folder, camera, at);
    }

    // The private server's pid, or the test's failure (in CI) or skip without one.
    pid_t server_or_skip()
    {
        const pid_t server = private_server_pid();
        if (server == 0) {
            const QByteArray why =
                "no private PulseAudio server behind PULSE_SERVER (scripts/test.sh starts one)";
            if (in_ci())
                QTest::qFail(why.constData(), __FILE__, __LINE__);
            else
                QTest::qSkip(why.constData(), __FILE__, __LINE__);
        }
        return server;
    }

    // A copy of this test program playing and quitting as the program does.
    void start_child(QProcess& child)
    {
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildArgument), m_folder});
    }

    // Waits for the engine's sound to be heard: its player hands the server 300 ms of
    // recorded sound from now on.
    static bool sound_plays(const ZRStreamReadAndControl& engine)
    {
        const ZRAudioFilePlayer* player = engine.get_audio_player();
        if (!player)
            return false;
        const qint64 until = player->played_bytes() + 300 * ZRAudioFilePlayer::kBytesPerMs;
        return QTest::qWaitFor([&] { return player->played_bytes() >= until; }, 10000);
    }

    // Whether the sound that sound_plays() waited for (300 ms handed over) came within the
    // bound of the moment the server answered again; says how long it took.
    static bool heard_within(const QElapsedTimer& since, const char* moment)
    {
        const qint64 took = since.elapsed();
        qInfo("300 ms of sound handed over %lld ms after %s", took, moment);
        return took <= kHeardWithinMs + 300;
    }

    // Whether a child asked to quit ended in time, cleanly; what it wrote to standard
    // error goes to err.
    static void quits_in_time(QProcess& child, QByteArray* err = nullptr)
    {
        QElapsedTimer took;
        took.start();
        ::kill(pid_t(child.processId()), SIGTERM);
        const bool ended = QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 30000);
        const QByteArray said = child.readAllStandardError();
        if (err)
            *err = said;
        qInfo("a program asked to quit ended after %lld ms", took.elapsed());
        QVERIFY2(ended && took.elapsed() <= kQuitWithinMs,
                 qPrintable(QStringLiteral("ended after %1 ms").arg(took.elapsed())));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("status %1, code %2: %3")
                                .arg(child.exitStatus())
                                .arg(child.exitCode())
                                .arg(QString::fromLocal8Bit(said.right(2000)))));
    }

    // Waits, with this thread's events running, for the child to print the line.
    static bool child_says(QProcess& child, const QByteArray& line, int timeout_ms)
    {
        const QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            while (child.canReadLine())
                if (child.readLine().trimmed() == line)
                    return true;
            if (child.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            QTest::qWait(20);
        }
    }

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
        m_folder = zrtest::generate_sample(
            m_out.path(), {"--cameras", "3", "--minutes", "2", "--size", "160x90", "--seed", "13"});
        QVERIFY(!m_folder.isEmpty());
        m_table = recording(1, QStringLiteral("100000"), ".zrseek");
        QVERIFY(QFileInfo::exists(m_table));
        m_slow = zrtest::generate_sample(
            m_out.filePath(QStringLiteral("slow")),
            {"--cameras", "3", "--minutes", "2", "--fps", "1", "--size", "160x90", "--seed", "13"});
        QVERIFY(!m_slow.isEmpty());
        // Camera 2 records its first minute without sound and camera 1 its second: a
        // change of camera and a change of minute into a recording without sound.
        for (const auto& [camera, minute] : {std::pair{2, "100000"}, std::pair{1, "100100"}})
            for (const char* extension : {".zraudio", ".zraudioseek"})
                QVERIFY(QFile::remove(recording(camera, QLatin1String(minute), extension)));
    }

    void recordedToneInStepWithPictures()
    {
        // The monitor is recorded raw; each arrival of bytes is stamped, which bounds
        // when each sample was captured.
        MonitorRecording monitor;
        QVERIFY(monitor.start());
        const QElapsedTimer& clock = monitor.clock;
        const QByteArray& captured = monitor.captured;
        const auto& arrivals = monitor.arrivals;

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
        monitor.stop();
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

    // A recording of one picture a second plays its sound between its pictures too, not
    // only for the 200 ms of leeway around each picture's time. Over the end of a minute,
    // the sound of its last second plays out with its picture before the next minute's
    // takes over.
    void soundOfASlowRecordingPlaysBetweenItsPictures_data()
    {
        QTest::addColumn<QString>("at");
        QTest::newRow("inside a minute") << QStringLiteral("100010");
        QTest::newRow("over the end of a minute") << QStringLiteral("100057");
    }

    void soundOfASlowRecordingPlaysBetweenItsPictures()
    {
        QFETCH(QString, at);
        MonitorRecording monitor;
        QVERIFY(monitor.start());
        ZRStreamReadAndControl engine;
        QVERIFY(::play(engine, m_slow, 1, at));
        QVERIFY(engine.get_audio_player());
        QTRY_VERIFY(engine.get_audio_player()->has_output());
        // Judged from the second second on: the first holds the first block decoded after
        // the seek and the server's buffer.
        const qint64 from = monitor.clock.elapsed() + 1000;
        QTest::qWait(5000);
        monitor.stop();
        const auto [sounding, all] = windows_of_sound(monitor.samples_from(from), 1);
        qInfo("%d of %d windows of 50 ms held the recording's sound", sounding, all);
        QVERIFY2(all >= 70, qPrintable(QString::number(all)));
        QVERIFY2(sounding * 100 >= all * 95, qPrintable(QStringLiteral("%1 of %2").arg(sounding).arg(all)));
    }

    // Paused, one picture on by a step, and played again: the second of that picture is
    // heard from the moment play starts, not only its 200 ms of leeway until the next
    // picture comes.
    void soundPlaysAtOnceAfterAStep()
    {
        MonitorRecording monitor;
        QVERIFY(monitor.start());
        ZRStreamReadAndControl engine;
        QVERIFY(::play(engine, m_slow, 1, QStringLiteral("100010")));
        QTRY_VERIFY(engine.get_audio_player() && engine.get_audio_player()->has_output());
        QVERIFY(sound_plays(engine));
        engine.toggle_pause();
        QTest::qWait(300);
        const int shown = engine.get_last_index();
        engine.read_and_display_next_frame(true);
        QTRY_COMPARE(engine.get_last_index(), shown + 1);
        QTest::qWait(300);
        // Judged from when the output plays again, whatever its thread's delay in taking
        // the resume; what the player hands the server reaches the monitor that much later.
        const ZRAudioFilePlayer* player = engine.get_audio_player();
        const qint64 handed = player->played_bytes();
        engine.toggle_pause();
        QVERIFY(QTest::qWaitFor([&] { return player->played_bytes() > handed; }, 10000));
        const qint64 from = monitor.clock.elapsed() + qint64(kRecordedDelayMs);
        QTest::qWait(1500);
        monitor.stop();
        QString heard;
        const auto [sounding, all] = windows_of_sound(monitor.samples_from(from).mid(0, kRate), 1, &heard);
        qInfo("%d of %d windows of 50 ms of the first second after play held the recording's sound: %s",
              sounding, all, qPrintable(heard));
        QCOMPARE(all, 20);
        QVERIFY2(sounding * 100 >= all * 90, qPrintable(heard));
    }

    // Paused, moved on by a step or a seek, or back by a seek, and played again: the first
    // sound heard is the picture's own second, nothing before it, neither what the output
    // held from before the move nor the second before. The wall clock stops as play goes
    // on: the sound's clock stands at the picture, and the output pulls its first 200 ms
    // however late it takes the resume. At 25 fps play pauses on the last picture of a
    // second and the step goes 40 ms on, into the next: a move that short would pass for
    // play going on into the next minute's file, yet what the output held is the end of
    // the second before.
    void firstSoundAfterAMoveWhilePausedIsThePictures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("pause_on");    // the milliseconds of the picture paused on; -1: any
        QTest::addColumn<QString>("seek_to"); // empty: a step on
        QTest::newRow("a step") << m_slow << -1 << QString();
        QTest::newRow("a seek on") << m_slow << -1 << QStringLiteral("20240315100013");
        QTest::newRow("a seek back") << m_slow << -1 << QStringLiteral("20240315100005");
        QTest::newRow("a step at 25 fps") << m_folder << 960 << QString();
    }

    void firstSoundAfterAMoveWhilePausedIsThePictures()
    {
        QFETCH(QString, folder);
        QFETCH(int, pause_on);
        QFETCH(QString, seek_to);
        MonitorRecording monitor;
        QVERIFY(monitor.start());
        StoppableClock clock;
        ZRStreamReadAndControl engine;
        engine.set_wall_clock(clock.now());
        QVERIFY(::play(engine, folder, 1, QStringLiteral("100010")));
        QTRY_VERIFY(engine.get_audio_player() && engine.get_audio_player()->has_output());
        QVERIFY(sound_plays(engine));
        if (pause_on < 0) {
            engine.toggle_pause();
        } else {
            // Queued, out of the tick that shows the picture: posted, it comes before the
            // timer of the next tick, however late this thread runs.
            const QString ending = QStringLiteral(".%1").arg(pause_on, 3, 10, QLatin1Char('0'));
            bool pausing = false;
            const QMetaObject::Connection on_picture = connect(
                &engine, &ZRStreamReadAndControl::set_display_frame, &engine, [&](const DisplayPicture& p) {
                    if (pausing || !p.timestamp.endsWith(ending))
                        return;
                    pausing = true;
                    QMetaObject::invokeMethod(
                        &engine, [&engine] { engine.toggle_pause(); }, Qt::QueuedConnection);
                });
            QTRY_VERIFY(pausing && engine.is_paused());
            disconnect(on_picture);
            QCOMPARE(engine.shown_time_ms() % 1000, qint64(pause_on));
        }
        QTest::qWait(300);
        // Either sample's step lands on the first picture of the next second.
        const qint64 shown = seek_to.isEmpty()
                                 ? (engine.shown_time_ms() / 1000 + 1) * 1000
                                 : ZRSeekTable::timestamp_to_ms(seek_to + QStringLiteral("000"));
        if (seek_to.isEmpty())
            engine.read_and_display_next_frame(true);
        else
            QVERIFY(engine.set_read_timestamp(seek_to));
        QTRY_COMPARE(engine.shown_time_ms(), shown);
        QTest::qWait(300);
        clock.stop();
        const qint64 resumed = monitor.clock.elapsed();
        engine.toggle_pause();
        QTest::qWait(1000);
        monitor.stop();
        QString first;
        const int before = heard_before_beep(monitor.samples_from(resumed), 1, {1}, &first);
        qInfo("heard before the beep of the picture's second: %d ms: %s", before, qPrintable(first.left(60)));
        QVERIFY2(before >= 0 && before <= kHeardBeforeTheBeepMs, qPrintable(first.left(60)));
    }

    // While camera 3 plays, the controller changes to camera 1: it stops the engine, which
    // lets camera 3's sound player go, and opens camera 1 at the time on screen, with a
    // sound player of its own. The first sound heard of camera 1 is its picture's second,
    // not the second before. The wall clock stops before the change, so that the new
    // player's sound stands at its picture however long its output takes to start.
    void changeOfCameraSoundsThePicturesSecond()
    {
        MonitorRecording monitor;
        QVERIFY(monitor.start());
        StoppableClock clock;
        ZRStreamReadAndControl engine;
        engine.set_wall_clock(clock.now());
        QVERIFY(::play(engine, m_slow, 3, QStringLiteral("100005")));
        QTRY_VERIFY(engine.get_audio_player() && engine.get_audio_player()->has_output());
        QVERIFY(sound_plays(engine));
        clock.stop();
        const qint64 changed = monitor.clock.elapsed();
        QVERIFY(::play(engine, m_slow, 1, QStringLiteral("100010")));
        const ZRAudioFilePlayer* player = engine.get_audio_player();
        QVERIFY(player);
        // All that may play of it with the clock stopped: from the picture to 200 ms on.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return player->played_bytes() >=
                       ZRAudioFilePlayer::kSyncWindowMs * ZRAudioFilePlayer::kBytesPerMs;
            },
            10000));
        QTest::qWait(500);
        monitor.stop();
        QString first;
        const int before = heard_before_beep(monitor.samples_from(changed), 1, {1, 3}, &first);
        qInfo("heard of camera 1 before the beep of its picture's second: %d ms: %s", before,
              qPrintable(first.left(80)));
        QVERIFY2(before >= 0 && before <= kHeardBeforeTheBeepMs, qPrintable(first.left(80)));
    }

    // Camera 3's sound plays and the engine leaves it: a stop (the controller's, for a
    // time with nothing to play), a camera without sound and a minute without sound leave
    // no stream of this process at the server and no sound thread; a camera with sound
    // plays its own sound, alone.
    void leavingSound_data()
    {
        QTest::addColumn<int>("camera"); // where the engine goes; 0: it is stopped
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("sound"); // whether sound plays there
        QTest::newRow("stop") << 0 << QString() << false;
        QTest::newRow("camera without sound") << 2 << QStringLiteral("100001") << false;
        QTest::newRow("camera with sound") << 1 << QStringLiteral("100001") << true;
        QTest::newRow("on into a minute without sound") << 1 << QStringLiteral("100058") << false;
    }

    void leavingSound()
    {
        QFETCH(int, camera);
        QFETCH(QString, at);
        QFETCH(bool, sound);
        ZRStreamReadAndControl engine;
        QVERIFY(play(engine, 3, QStringLiteral("100001")));
        QVERIFY(sound_plays(engine));
        QTRY_COMPARE(streams_at_server(), 1);

        if (camera == 0)
            engine.stop();
        else
            QVERIFY(play(engine, camera, at));
        if (!sound) {
            // A stream left open, even corked or fed silence, is sound the next change of
            // rate or seek resumes under pictures it does not belong to.
            QTRY_COMPARE_WITH_TIMEOUT(streams_at_server(), 0, 10000);
            QTRY_COMPARE(sound_threads(), 0);
            return;
        }
        QVERIFY(sound_plays(engine));
        QTRY_COMPARE(streams_at_server(), 1);
        QTRY_COMPARE(sound_threads(), 1);
        const QList<qint16> heard = record_own_stream(1500);
        if (QTest::currentTestFailed())
            return;
        const int own = windows_of_tone(heard, camera);
        QVERIFY2(
            own >= 8,
            qPrintable(QStringLiteral("%1 tenths of a second of camera %2's tone").arg(own).arg(camera)));
        QCOMPARE(windows_of_tone(heard, 3), 0);
    }

    // The sound server stops answering (stopped by SIGSTOP) while camera 3's sound plays:
    // each change of camera still returns at once, and once the server answers again the
    // sound of the camera gone to plays, alone. The sanitizer pass checks that no sound
    // thread was freed while it ran.
    void changeWhileServerHangs_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }

    void changeWhileServerHangs()
    {
        QFETCH(bool, paused);
        const pid_t server = server_or_skip();
        if (server == 0)
            return;
        ZRStreamReadAndControl engine;
        QVERIFY(play(engine, 3, QStringLiteral("100001")));
        QVERIFY(sound_plays(engine));
        {
            HeldServer held(server);
            QTRY_VERIFY(held.stopped());
            if (paused)
                engine.toggle_pause();
            // A camera with sound, whose stream cannot open, then one without sound, then
            // one with sound again.
            const QList<QPair<int, QString>> changes{
                {1, QStringLiteral("100001")}, {2, QStringLiteral("100001")}, {1, QStringLiteral("100002")}};
            for (const auto& [camera, at] : changes) {
                QElapsedTimer took;
                took.start();
                bool opened = false;
                const bool returned = held.returns_within(
                    kChangeBoundMs, [&, camera = camera, at = at] { opened = play(engine, camera, at); });
                QVERIFY2(returned,
                         qPrintable(QStringLiteral("the change to camera %1 waited on the sound server "
                                                   "until it was continued after %2 ms")
                                        .arg(camera)
                                        .arg(took.elapsed())));
                QVERIFY(opened);
            }
            QVERIFY2(held.stopped(), "the server stayed stopped through the changes");
        }
        QVERIFY(sound_plays(engine));
        QTRY_COMPARE_WITH_TIMEOUT(streams_at_server(), 1, 10000);
        QTRY_COMPARE(sound_threads(), 1);
        const QList<qint16> heard = record_monitor(1500);
        const int own = windows_of_tone(heard, 1);
        QVERIFY2(own >= 8, qPrintable(QStringLiteral("%1 tenths of a second of camera 1's tone").arg(own)));
    }

    // The server stops answering over a change of camera for longer than the client
    // library waits for an answer (30 s), the case in which a stream that never opened
    // was waited on for ever: the sound thread of the camera left and its connection go
    // at once, only one connection at a time waits on the server, and once the server
    // answers again the new camera's sound is heard within 5 s. Programs asked to quit
    // while the server does not answer, soon after their own change of camera and past
    // the time-out, end within 3 s with status 0: a thread waiting on the server at exit
    // made the exit abort (and left a crash report) or wait for the server.
    void soundComesBackAfterTheServerStoppedPastItsTimeOut()
    {
        const pid_t server = server_or_skip();
        if (server == 0)
            return;
        constexpr int kClientTimeOutMs = 30000;
        ZRStreamReadAndControl engine;
        QVERIFY(play(engine, 3, QStringLiteral("100001")));
        QVERIFY(sound_plays(engine));
        QProcess soon, late;
        for (QProcess* child : {&soon, &late}) {
            start_child(*child);
            QVERIFY(child_says(*child, "playing", 60000));
        }

        QElapsedTimer since_continued;
        {
            HeldServer held(server);
            QTRY_VERIFY(held.stopped());
            QElapsedTimer stopped;
            stopped.start();
            QVERIFY(held.returns_within(kChangeBoundMs, [&] { play(engine, 1, QStringLiteral("100001")); }));
            for (QProcess* child : {&soon, &late}) {
                child->write("change\n");
                QVERIFY(child_says(*child, "changed", 60000));
            }
            // The camera left lets go of the server without waiting for it.
            QTRY_COMPARE(sound_threads(), 1);
            quits_in_time(soon);
            if (QTest::currentTestFailed())
                return;
            // Past the client library's time-out: the new camera's connection has failed
            // and is being made again, one at a time.
            while (stopped.elapsed() < kClientTimeOutMs + 3000) {
                QVERIFY2(output_threads() <= 1, qPrintable(QString::number(output_threads())));
                QTest::qWait(100);
            }
            QVERIFY2(held.stopped(), "the server stayed stopped");
            QCOMPARE(sound_threads(), 1);
            quits_in_time(late);
            if (QTest::currentTestFailed())
                return;
            since_continued.start();
        }
        QVERIFY(sound_plays(engine));
        QVERIFY(heard_within(since_continued, "the server was continued"));
        QTRY_COMPARE_WITH_TIMEOUT(streams_at_server(), 1, 10000);
        const QList<qint16> heard = record_own_stream(1500);
        if (QTest::currentTestFailed())
            return;
        const int own = windows_of_tone(heard, 1);
        QVERIFY2(own >= 8, qPrintable(QStringLiteral("%1 tenths of a second of camera 1's tone").arg(own)));
        QCOMPARE(windows_of_tone(heard, 3), 0);
    }

    // A sound thread held up past the engines' bounded wait at exit, as in a read of its
    // file on a drive that stopped answering: the program asked to quit ends within 3 s
    // with status 0, saying why, before any static destructor could free what that thread
    // still uses.
    void quitsWithASoundThreadHeldUp()
    {
        if (server_or_skip() == 0)
            return;
        QProcess child;
        start_child(child);
        QVERIFY(child_says(child, "playing", 60000));
        child.write("hold\n");
        QVERIFY(child_says(child, "held", 60000));
        QByteArray err;
        quits_in_time(child, &err);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(err.contains("[ERROR] ZRAudioFilePlayer :: ending at once with code 0"),
                 qPrintable(QString::fromLocal8Bit(err.right(2000))));
    }

    // The server is killed and a new one starts on the same socket 5 s later: the sound
    // of the camera that played, and of one opened while there was no server, is heard
    // within 5 s of the new server, with no change of camera.
    void soundComesBackFromANewServer()
    {
        const pid_t server = server_or_skip();
        if (server == 0)
            return;
        const QStringList command = command_line(server);
        QVERIFY(command.size() > 1);
        ZRStreamReadAndControl playing;
        QVERIFY(play(playing, 1, QStringLiteral("100001")));
        QVERIFY(sound_plays(playing));

        QCOMPARE(::kill(server, SIGKILL), 0);
        // Whatever comes next, later tests find a server again.
        const auto restart = [&] {
            return private_server_pid() != 0 || QProcess::execute(command.first(), command.mid(1)) == 0;
        };
        auto guard = qScopeGuard([&] { restart(); });
        // Gone, or a zombie where nothing reaps the daemons of this machine.
        QTRY_VERIFY(process_state(server) == 0 || process_state(server) == 'Z');
        ZRStreamReadAndControl opened;
        QVERIFY(play(opened, 3, QStringLiteral("100001")));
        QTest::qWait(5000);
        QVERIFY(!playing.get_audio_player()->has_output());
        QVERIFY(!opened.get_audio_player()->has_output());

        QVERIFY(restart());
        QElapsedTimer since_started;
        since_started.start();
        QVERIFY(sound_plays(playing));
        QVERIFY(sound_plays(opened));
        QVERIFY(heard_within(since_started, "the new server started"));
        QTRY_COMPARE_WITH_TIMEOUT(streams_at_server(), 2, 10000);
        const QList<qint16> heard = record_monitor(1500);
        for (const int camera : {1, 3}) {
            const int own = windows_of_tone(heard, camera);
            QVERIFY2(
                own >= 8,
                qPrintable(QStringLiteral("%1 tenths of a second of camera %2's tone").arg(own).arg(camera)));
        }
    }
};

int main(int argc, char* argv[])
{
    if (argc > 2 && qstrcmp(argv[1], kChildArgument) == 0)
        return play_then_quit(argc, argv);
    QCoreApplication app(argc, argv);
    TestAudioPulse test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audio_pulse.moc"
