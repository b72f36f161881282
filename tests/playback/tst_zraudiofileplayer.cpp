#include "logcapture.h"
#include "samplegenerator.h"
#include "testsupport.h"
#include "zraudiofileplayer.h"
#include "zrseektable.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// PCM whose every 4-byte sample names its chunk and place, so that any slice is
// recognisable.
QByteArray pattern(int chunk, qint64 bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    for (qint64 i = 0; i < bytes; ++i)
        out[i] = char((chunk * 37 + i / 4 + i % 4) & 0xff);
    return out;
}

struct Chunk
{
    qint64 ms;
    qint64 bytes;
};

QString audio_file(const QString& root)
{
    QDirIterator it(root, {QStringLiteral("*.zraudio")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths.value(0);
}

// Runs a slot on the player's thread and waits for it.
template <typename F> void on_player(ZRAudioFilePlayer* player, F f)
{
    QMetaObject::invokeMethod(player, f, Qt::BlockingQueuedConnection);
}

} // namespace

Q_DECLARE_METATYPE(QList<Chunk>)

class TestZRAudioFilePlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_audio;

private slots:
    void initTestCase()
    {
        zrtest::isolate_home();
        const QString folder = zrtest::generate_sample(
            m_out.path(), {"--cameras", "1", "--minutes", "1", "--size", "64x36", "--seed", "11"});
        QVERIFY(!folder.isEmpty());
        m_audio = audio_file(folder);
        QVERIFY(!m_audio.isEmpty());
    }

    void pull_data()
    {
        QTest::addColumn<QList<Chunk>>("chunks");
        QTest::addColumn<qint64>("clock");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("left_ms"); // buffered after the pull

        const QByteArray c0_2s = pattern(0, 2000 * 192);
        QTest::newRow("clock inside a chunk plays from the clock")
            << QList<Chunk>{{10000, 2000 * 192}} << qint64(11000) << 1920 << c0_2s.mid(192000, 1920)
            << qint64(2000);
        QTest::newRow("no clock yet: silence")
            << QList<Chunk>{{10000, 2000 * 192}} << qint64(0) << 1920 << QByteArray(1920, 0) << qint64(2000);
        QTest::newRow("three bytes: silence")
            << QList<Chunk>{{10000, 2000 * 192}} << qint64(11000) << 3 << QByteArray(3, 0) << qint64(2000);
        QTest::newRow("more than 200 ms ahead waits")
            << QList<Chunk>{{11300, 1920}} << qint64(11000) << 1920 << QByteArray(1920, 0) << qint64(10);
        QTest::newRow("within 200 ms ahead plays")
            << QList<Chunk>{{11100, 1920}} << qint64(11000) << 1920 << pattern(0, 1920) << qint64(0);
        QTest::newRow("more than 200 ms behind is dropped")
            << QList<Chunk>{{10000, 1920}, {10700, 1920}} << qint64(10650) << 1920 << pattern(1, 1920)
            << qint64(0);
        QByteArray gap = pattern(0, 1920) + QByteArray(1920, 0);
        QTest::newRow("a jump between chunks ends the pull")
            << QList<Chunk>{{10000, 1920}, {11010, 1920}} << qint64(10000) << 3840 << gap << qint64(10);
        QByteArray odd = pattern(0, 1920) + pattern(1, 4096 - 1920) + QByteArray(3, 0);
        QTest::newRow("odd size copies whole samples")
            << QList<Chunk>{{10000, 1920}, {10010, 1920 * 2}} << qint64(10000) << 4099 << odd << qint64(20);
    }

    void pull()
    {
        QFETCH(QList<Chunk>, chunks);
        QFETCH(qint64, clock);
        QFETCH(int, size);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, left_ms);
        ZRAudioFilePlayer player(QStringLiteral("/nonexistent.zraudio"));
        for (int i = 0; i < chunks.size(); ++i) {
            const QByteArray pcm = pattern(i, chunks.at(i).bytes);
            player.append_chunk(chunks.at(i).ms, pcm.constData(), pcm.size());
        }
        player.set_video_clock_ms(clock);
        QByteArray out(size, char(0x55));
        QCOMPARE(player.pull(out.data(), size), qint64(size));
        QCOMPARE(out, expected);
        QCOMPARE(player.buffered_ms(), left_ms);
        QCOMPARE(player.pull(out.data(), 0), qint64(0));
    }

    // Between two pictures of play at rate 1 the clock the sound plays against runs with
    // the wall clock up to the limit the engine gave (the next picture's time); frozen it
    // stands where it was, and run again it goes on from there.
    void soundClockRunsBetweenPictures_data()
    {
        QTest::addColumn<qint64>("limit");      // given after the picture of 10000 ms
        QTest::addColumn<qint64>("run_ms");     // wall time before a pause, or in all
        QTest::addColumn<qint64>("paused_ms");  // -1: no pause
        QTest::addColumn<qint64>("resumed_ms"); // -1: no resume
        QTest::addColumn<qint64>("expected");   // the media time the pull plays from

        QTest::newRow("runs with the wall clock")
            << qint64(11000) << qint64(400) << qint64(-1) << qint64(-1) << qint64(10400);
        QTest::newRow("stops at the next picture's time")
            << qint64(11000) << qint64(1500) << qint64(-1) << qint64(-1) << qint64(11000);
        QTest::newRow("a limit not after the clock holds it")
            << qint64(10000) << qint64(400) << qint64(-1) << qint64(-1) << qint64(10000);
        QTest::newRow("paused, it stands where it was")
            << qint64(11000) << qint64(300) << qint64(500) << qint64(-1) << qint64(10300);
        QTest::newRow("resumed, it goes on from there")
            << qint64(11000) << qint64(300) << qint64(500) << qint64(200) << qint64(10500);
        QTest::newRow("resumed, it still stops at the limit")
            << qint64(11000) << qint64(300) << qint64(500) << qint64(2000) << qint64(11000);
    }

    void soundClockRunsBetweenPictures()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, run_ms);
        QFETCH(qint64, paused_ms);
        QFETCH(qint64, resumed_ms);
        QFETCH(qint64, expected);
        ZRAudioFilePlayer player(QStringLiteral("/nonexistent.zraudio"));
        qint64 now_ms = 5000;
        player.set_wall_clock([&now_ms] { return now_ms * 1000000; });
        const QByteArray pcm = pattern(0, 2000 * 192);
        player.append_chunk(10000, pcm.constData(), pcm.size());
        player.set_video_clock_ms(10000);
        player.set_video_clock_limit_ms(limit);
        now_ms += run_ms;
        if (paused_ms >= 0) {
            player.freeze_sound_clock();
            now_ms += paused_ms;
        }
        if (resumed_ms >= 0) {
            player.run_sound_clock();
            now_ms += resumed_ms;
        }
        QCOMPARE(player.sound_clock(), expected);
        QByteArray out(1920, char(0x55));
        QCOMPARE(player.pull(out.data(), out.size()), qint64(out.size()));
        QCOMPARE(out, pcm.mid((expected - 10000) * 192, 1920));
    }

    void decodesAheadAndSeeks()
    {
        zrtest::LogCapture log;
        ZRAudioFilePlayer* player = new ZRAudioFilePlayer(m_audio);
        zrtest::SignalRecorder finished(player, &ZRAudioFilePlayer::parsing_finished);
        player->start();
        // About one second is kept decoded ahead, no more.
        QTRY_VERIFY(player->buffered_ms() >= 1000);
        QTest::qWait(100);
        QVERIFY2(player->buffered_ms() < 2200, qPrintable(QString::number(player->buffered_ms())));
        int blocks = 0;
        on_player(player, [&] { blocks = player->block_count(); });
        QCOMPARE(blocks, 60);
        QVERIFY(finished.isEmpty());

        const qint64 start = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100000000"));
        QMetaObject::invokeMethod(player, "seek", Qt::QueuedConnection, Q_ARG(qint64, start - 5000));
        QTRY_VERIFY(log.contains(QStringLiteral("seek ") + QString::number(start - 5000) +
                                 QStringLiteral(" ms -> block 0")));
        // A seek to the end decodes the last block and reports the file done, once per seek.
        QMetaObject::invokeMethod(player, "seek", Qt::QueuedConnection, Q_ARG(qint64, start + 59500));
        QTRY_COMPARE(finished.count(), 1);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QMetaObject::invokeMethod(player, "seek", Qt::QueuedConnection, Q_ARG(qint64, start + 59500));
        QTRY_COMPARE(finished.count(), 2);

        QPointer<QThread> thread = player->own_thread();
        QMetaObject::invokeMethod(player, "request_stop", Qt::QueuedConnection);
        QTRY_VERIFY(thread->isFinished());
        delete player;
        QVERIFY(!thread);
    }

    void newFileGetsItsOwnDecoder()
    {
        // An audio file at another sample rate and channel count: the decoder made for
        // the first file must not be reused for it.
        QTemporaryDir dir;
        const QString seg = dir.filePath(QStringLiteral("a%03d.ts"));
        const auto r =
            zrtest::run(QStringLiteral("ffmpeg"),
                        {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2", "-c:a", "aac", "-f",
                         "segment", "-segment_time", "1", "-segment_format", "mpegts", seg});
        QCOMPARE(r.exit_code, 0);
        QByteArray data;
        QByteArray table;
        const qint64 start = ZRSeekTable::timestamp_to_ms(QStringLiteral("20240315100100000"));
        for (int i = 0; QFile::exists(QString::asprintf("%s/a%03d.ts", qPrintable(dir.path()), i)); ++i) {
            QFile f(QString::asprintf("%s/a%03d.ts", qPrintable(dir.path()), i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray chunk = f.readAll();
            data += chunk;
            table += QDateTime::fromMSecsSinceEpoch(start + i * 1000)
                         .toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                         .toUtf8() +
                     ":audio1:aac:" + QByteArray::number(chunk.size()) + '\n';
        }
        const QString other = dir.filePath(QStringLiteral("1_20240315_100100.zraudio"));
        QFile df(other);
        QFile tf(dir.filePath(QStringLiteral("1_20240315_100100.zraudioseek")));
        QVERIFY(df.open(QIODevice::WriteOnly) && tf.open(QIODevice::WriteOnly));
        df.write(data);
        tf.write(table);
        df.close();
        tf.close();

        ZRAudioFilePlayer* player = new ZRAudioFilePlayer(m_audio);
        player->start();
        QTRY_VERIFY(player->buffered_ms() >= 1000);
        // Waited for on the player's thread: read from here while the change runs, the
        // path could be the new one with the old file's blocks still queued.
        on_player(player, [&] { player->change_zraudio_file(other); });
        int blocks = 0;
        on_player(player, [&] { blocks = player->block_count(); });
        QVERIFY(blocks >= 4);
        // The new file decodes (about one second is kept ahead), and its sound is there
        // at its time.
        QTRY_VERIFY2(player->buffered_ms() >= 1000, qPrintable(QString::number(player->buffered_ms())));
        player->set_video_clock_ms(start + 300);
        QByteArray out(1920, 0);
        player->pull(out.data(), out.size());
        QVERIFY(out.count(char(0)) < out.size() / 2);
        ZRAudioFilePlayer::retire(player);
    }

    // A retired player whose thread is held up (as in a sound server that does not
    // answer) is neither waited for nor freed while its thread runs: it goes on its own
    // thread once that thread is free, and its thread after it.
    void retiredPlayerGoesOnItsOwnThread()
    {
        ZRAudioFilePlayer* player = new ZRAudioFilePlayer(m_audio);
        player->start();
        QPointer<ZRAudioFilePlayer> alive(player);
        QThread* const own = player->own_thread();
        QPointer<QThread> thread = own;
        // Written on the player's thread, which may outlive this function when it fails.
        const auto deleted_on = std::make_shared<std::atomic<QThread*>>(nullptr);
        connect(
            player, &QObject::destroyed, player, [deleted_on] { *deleted_on = QThread::currentThread(); },
            Qt::DirectConnection);
        QSemaphore held;
        // Released whatever the outcome, or the thread would never end.
        const auto release = qScopeGuard([&] { held.release(); });
        QMetaObject::invokeMethod(
            player, [&held] { held.acquire(); }, Qt::QueuedConnection);

        ZRAudioFilePlayer::retire(player);
        QVERIFY(!ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer(200)));
        QVERIFY2(alive, "freed while its thread ran");
        QVERIFY(thread && thread->isRunning());

        held.release();
        QTRY_VERIFY(!alive);
        // The QPointer goes null before destroyed() is emitted: the player's thread may
        // not have written yet.
        QTRY_VERIFY(deleted_on->load());
        QVERIFY2(*deleted_on == own, "deleted on its own thread");
        QTRY_VERIFY2(!thread, "the thread is deleted once it has ended");
        QVERIFY(ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer(0)));
    }
};

QTEST_GUILESS_MAIN(TestZRAudioFilePlayer)
#include "tst_zraudiofileplayer.moc"
