#include "zraudiofileplayer.h"

#include "audiopulldevice.h"
#include "mediaclock.h"
#include "pulseaudiooutput.h"
#include "zraudioblockdemuxer.h"
#include "zraudiovideofilereader.h"
#include "zrlogger.h"
#include "zrseektable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

const ZRLogger player_log(QStringLiteral("ZRAudioFilePlayer"));

void log_warn_at(const char* text, int index)
{
    player_log.warn(QStringLiteral("decode block :: ") + QLatin1String(text) + QString::number(index));
}

// A thread whose end is being run (its player deleted on it) has ended a moment later.
constexpr int kEndingRecheckMs = 10;

// The threads of retired players, until they have ended and are deleted: a QThread goes
// only once its thread has ended, and from another thread.
struct RetiredThreads
{
    QMutex mutex;
    QList<QThread*> threads;
};

// Never destroyed: a thread still held up at exit (in a read of its file that does not
// return) stays reachable.
RetiredThreads& retired_threads()
{
    static RetiredThreads* const retired = new RetiredThreads;
    return *retired;
}

void delete_ended_threads()
{
    RetiredThreads& retired = retired_threads();
    QMutexLocker lock(&retired.mutex);
    bool ending = false;
    for (auto it = retired.threads.begin(); it != retired.threads.end();) {
        if ((*it)->isFinished()) {
            delete *it;
            it = retired.threads.erase(it);
        } else {
            ending = ending || !(*it)->isRunning();
            ++it;
        }
    }
    if (ending && QCoreApplication::instance())
        QTimer::singleShot(kEndingRecheckMs, QCoreApplication::instance(), &delete_ended_threads);
}

} // namespace

ZRAudioFilePlayer::ZRAudioFilePlayer(const QString& path, QObject* parent) : QObject(parent), m_path(path)
{
    m_format.setSampleRate(48000);
    m_format.setChannelCount(2);
    m_format.setSampleFormat(QAudioFormat::Int16);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("ZRAudioFilePlayer"));
    moveToThread(m_thread);
    connect(m_thread, &QThread::started, this, &ZRAudioFilePlayer::on_thread_started);
}

ZRAudioFilePlayer::~ZRAudioFilePlayer()
{
    // Freeing a player whose thread still runs its code would pull the object from under
    // that thread.
    if (!m_retired && m_thread && m_thread->isRunning())
        qFatal("ZRAudioFilePlayer deleted while its thread runs: retire() ends a running player");
    stop_output();
    free_decoder();
    delete m_reader;
    m_reader = nullptr;
    // A retired player goes on its own thread as that thread ends: the thread is deleted
    // from the retired threads' list once it has ended.
    if (!m_retired)
        delete m_thread;
    QMutexLocker lock(&m_queue_mutex);
    m_queue.clear();
}

void ZRAudioFilePlayer::start()
{
    if (m_thread && !m_thread->isRunning()) {
        m_started = true;
        m_stopping = false;
        m_thread->start(QThread::InheritPriority);
    }
}

void ZRAudioFilePlayer::retire(ZRAudioFilePlayer* player)
{
    if (!player)
        return;
    QThread* thread = player->m_thread;
    if (!player->m_started || thread->isFinished()) {
        delete player;
        return;
    }
    {
        RetiredThreads& retired = retired_threads();
        QMutexLocker lock(&retired.mutex);
        retired.threads.append(thread);
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(thread, &QThread::finished, app, &delete_ended_threads, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        player, [player] { player->retire_on_own_thread(); }, Qt::QueuedConnection);
}

void ZRAudioFilePlayer::retire_on_own_thread()
{
    player_log.info(QStringLiteral("retire :: ") + m_path);
    m_retired = true;
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    request_stop();
}

bool ZRAudioFilePlayer::wait_for_retired(QDeadlineTimer deadline)
{
    RetiredThreads& retired = retired_threads();
    QMutexLocker lock(&retired.mutex);
    for (auto it = retired.threads.begin(); it != retired.threads.end();) {
        if ((*it)->wait(deadline)) {
            delete *it;
            it = retired.threads.erase(it);
        } else {
            ++it;
        }
    }
    if (!retired.threads.isEmpty())
        player_log.error(QStringLiteral("%1 sound thread(s) still held up, most likely in a read of a sound "
                                        "file that does not return, left running")
                             .arg(retired.threads.size()));
    return retired.threads.isEmpty();
}

int ZRAudioFilePlayer::finish_program(int code)
{
    if (wait_for_retired(QDeadlineTimer(0)))
        return code;
    player_log.error(QStringLiteral("ending at once with code %1, before the static destructors that would "
                                    "free what that thread still uses")
                         .arg(code));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void ZRAudioFilePlayer::set_video_clock_ms(qint64 ms)
{
    const qint64 now = now_ns();
    std::lock_guard<std::mutex> lock(m_sound_clock_mutex);
    m_sound_clock.base_ms = ms;
    m_sound_clock.anchor_ns = now;
}

void ZRAudioFilePlayer::set_video_clock_limit_ms(qint64 ms)
{
    std::lock_guard<std::mutex> lock(m_sound_clock_mutex);
    m_sound_clock.limit_ms = ms;
}

void ZRAudioFilePlayer::set_wall_clock(std::function<qint64()> now)
{
    if (m_started) {
        player_log.error(QStringLiteral("wall clock given to a running player, refused"));
        return;
    }
    m_wall_clock = std::move(now);
}

void ZRAudioFilePlayer::freeze_sound_clock()
{
    const qint64 now = now_ns();
    std::lock_guard<std::mutex> lock(m_sound_clock_mutex);
    if (!m_sound_clock.paused) {
        m_sound_clock.base_ms = sound_clock_at(now);
        m_sound_clock.anchor_ns = now;
        m_sound_clock.paused = true;
    }
}

void ZRAudioFilePlayer::run_sound_clock()
{
    const qint64 now = now_ns();
    std::lock_guard<std::mutex> lock(m_sound_clock_mutex);
    if (m_sound_clock.paused) {
        m_sound_clock.anchor_ns = now;
        m_sound_clock.paused = false;
    }
}

qint64 ZRAudioFilePlayer::now_ns() const
{
    return m_wall_clock ? m_wall_clock() : MediaClock::monotonic_ns();
}

qint64 ZRAudioFilePlayer::sound_clock_at(qint64 now) const
{
    const SoundClock& c = m_sound_clock;
    if (c.paused || c.limit_ms <= c.base_ms)
        return c.base_ms;
    return c.base_ms + std::clamp<qint64>((now - c.anchor_ns) / 1000000, 0, c.limit_ms - c.base_ms);
}

qint64 ZRAudioFilePlayer::sound_clock() const
{
    const qint64 now = now_ns();
    std::lock_guard<std::mutex> lock(m_sound_clock_mutex);
    return sound_clock_at(now);
}

void ZRAudioFilePlayer::on_thread_started()
{
    player_log.info(QStringLiteral("thread started :: ") + m_path);
    open_reader();
    start_output();
    m_pump = new QTimer(this);
    connect(m_pump, &QTimer::timeout, this, &ZRAudioFilePlayer::decode_pump);
    m_pump->start(kPumpIntervalMs);
}

void ZRAudioFilePlayer::start_output()
{
    m_device = new AudioPullDevice(this, this);
    m_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // A short output buffer: what the server holds plays late against the picture.
    m_output = new PulseAudioOutput(m_device, m_format, kOutputBufferMs, this);
    connect(m_output, &PulseAudioOutput::started, this, [this](const QString& description) {
        m_output_playing = true;
        player_log.info(QStringLiteral("audio output started (") + description + QStringLiteral(")"));
    });
    connect(m_output, &PulseAudioOutput::failed, this, [this](const QString& reason, bool unreachable) {
        m_output_playing = false;
        if (unreachable)
            player_log.error(QStringLiteral("no default audio output device"));
        player_log.warn(QStringLiteral("audio output unavailable :: ") + reason +
                        QStringLiteral(" :: trying again every second"));
    });
    m_output->start();
}

void ZRAudioFilePlayer::stop_output()
{
    // The output reads the device from its own thread until it is gone.
    m_output_playing = false;
    delete std::exchange(m_output, nullptr);
    if (AudioPullDevice* device = std::exchange(m_device, nullptr)) {
        device->close();
        delete device;
    }
}

void ZRAudioFilePlayer::open_reader()
{
    delete m_reader;
    m_reader = new ZRAudioVideoFileReader({QFileInfo(m_path)}, QStringLiteral("1"));
    m_reader->raw_mode = true;
    m_reader->read_seek_file({QFileInfo(m_path)}, QStringLiteral("1"), QString(), QString(), false);
    m_block_count = qMax(0, m_reader->frame_count());
    m_next_block = 0;
    m_finished = false;
    m_base_ms = -1;
    m_samples_since_base = 0;
    player_log.info(QStringLiteral("open reader :: ") + m_path + QStringLiteral(" :: blocks ") +
                    QString::number(m_block_count));
}

void ZRAudioFilePlayer::reset_buffers()
{
    {
        QMutexLocker lock(&m_queue_mutex);
        m_queue.clear();
        m_read_position = 0;
    }
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
    m_resampler.reset();
    m_base_ms = -1;
    m_samples_since_base = 0;
}

int ZRAudioFilePlayer::block_for_time(qint64 ms) const
{
    int found = 0;
    if (!m_reader)
        return found;
    for (int i = 0; i < m_block_count; ++i) {
        const qint64 t = ZRSeekTable::timestamp_to_ms(m_reader->entry_at(i).timestamp());
        if (t < 0)
            continue;
        if (t > ms)
            break;
        found = i;
    }
    return found;
}

void ZRAudioFilePlayer::seek(qint64 ms)
{
    const bool carried_on = output_carries_on_to(ms);
    reset_buffers();
    m_sound_from_ms = ms;
    m_next_block = block_for_time(ms);
    m_finished = false;
    player_log.info(QStringLiteral("seek ") + QString::number(ms) + QStringLiteral(" ms -> block ") +
                    QString::number(m_next_block));
    if (!carried_on)
        drop_output_sound();
}

void ZRAudioFilePlayer::change_zraudio_file(QString path)
{
    const bool carried_on = output_carries_on_to(sound_clock());
    m_path = path;
    m_sound_from_ms = -1;
    // Another file may carry another codec or sample rate: the decoder and its
    // resampler are made again from the new file's first block.
    free_decoder();
    open_reader();
    reset_buffers();
    if (!carried_on)
        drop_output_sound();
}

bool ZRAudioFilePlayer::output_carries_on_to(qint64 ms) const
{
    // Play going on into the next minute's file seeks to where its sound already stands:
    // dropped, the last of the minute before would be a gap of silence at each minute.
    if (m_output_held)
        return false;
    QMutexLocker lock(&m_queue_mutex);
    return m_handed_end_ms >= 0 && qAbs(ms - m_handed_end_ms) <= kSyncWindowMs;
}

void ZRAudioFilePlayer::drop_output_sound()
{
    // What the output still holds was pulled for the time before: played first, it would
    // be heard under the picture of the new time (after a step, the second before). A
    // held output drops it as it plays again: dropped at once, the server asks for more
    // at once, maybe before the engine has shown the new time's picture, and that pull
    // goes by the clock of the picture before, which after a seek back throws the new
    // time's sound away as lying behind it. Held and full, the output asks for nothing.
    if (m_output_held) {
        m_drop_on_resume = true;
        return;
    }
    if (m_output)
        m_output->drop_buffered();
    QMutexLocker lock(&m_queue_mutex);
    m_handed_end_ms = -1;
}

void ZRAudioFilePlayer::pause()
{
    m_output_held = true;
    if (m_output)
        m_output->suspend();
}

void ZRAudioFilePlayer::resume()
{
    m_output_held = false;
    if (std::exchange(m_drop_on_resume, false))
        drop_output_sound();
    if (m_output)
        m_output->resume();
}

void ZRAudioFilePlayer::request_stop()
{
    m_stopping = true;
    if (m_pump) {
        m_pump->stop();
        delete m_pump;
        m_pump = nullptr;
    }
    stop_output();
    free_decoder();
    delete m_reader;
    m_reader = nullptr;
    if (m_thread)
        m_thread->quit();
}

qint64 ZRAudioFilePlayer::buffered_ms() const
{
    QMutexLocker lock(&m_queue_mutex);
    qint64 total = 0;
    for (const Chunk& chunk : m_queue)
        total += (qint64(chunk.pcm.size()) / 4) * 1000 / 48000;
    return total;
}

void ZRAudioFilePlayer::decode_pump()
{
    if (m_stopping.load() || !m_reader)
        return;
    while (!m_stopping.load() && m_next_block < m_block_count && buffered_ms() < kDecodeAheadMs) {
        decode_block(m_next_block);
        ++m_next_block;
    }
    if (!m_finished && m_block_count > 0 && m_next_block >= m_block_count) {
        m_finished = true;
        emit parsing_finished();
    }
}

void ZRAudioFilePlayer::decode_block(int index)
{
    if (!m_reader->read_frame(false, index, QStringLiteral("1"))) {
        log_warn_at("readFrame failed at ", index);
        return;
    }
    const QByteArray block = m_reader->raw_block;
    if (block.isEmpty()) {
        log_warn_at("empty block ", index);
        return;
    }
    const qint64 block_ms = ZRSeekTable::timestamp_to_ms(m_reader->entry_at(index).timestamp());
    if (block_ms < 0) {
        log_warn_at("invalid timestamp at ", index);
        return;
    }

    ZRAudioBlockDemuxer demuxer(block);
    switch (demuxer.open()) {
    case ZRAudioBlockDemuxer::Status::Ok:
        break;
    case ZRAudioBlockDemuxer::Status::NoMemory:
        return;
    case ZRAudioBlockDemuxer::Status::OpenFailed:
        log_warn_at("open_input failed at ", index);
        return;
    case ZRAudioBlockDemuxer::Status::StreamInfoFailed:
        log_warn_at("find_stream_info failed at ", index);
        return;
    case ZRAudioBlockDemuxer::Status::NoAudioStream:
        log_warn_at("no audio stream / decoder at ", index);
        return;
    }
    AVStream* stream = demuxer.audio_stream();
    if (!ensure_decoder(stream)) {
        log_warn_at("no audio stream / decoder at ", index);
        return;
    }

    // Blocks whose times agree with the samples produced so far continue seamlessly;
    // a jump (a gap in the recording, a seek) starts a new time base.
    const qint64 expected = m_base_ms + m_samples_since_base * 1000 / 48000;
    if (m_base_ms < 0 || qAbs(block_ms - expected) > kResyncMs) {
        m_base_ms = block_ms;
        m_samples_since_base = 0;
    }

    const AVPacket* packet = nullptr;
    while (!m_stopping.load() && (packet = demuxer.next_audio_packet())) {
        if (avcodec_send_packet(m_codec.get(), packet) < 0)
            continue;
        while (avcodec_receive_frame(m_codec.get(), m_decoded.get()) >= 0) {
            if (!m_resampler && !ensure_decoder(stream))
                break;
            av_frame_unref(m_converted.get());
            m_converted->sample_rate = 48000;
            m_converted->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&m_converted->ch_layout, 2);
            const int result = swr_convert_frame(m_resampler.get(), m_converted.get(), m_decoded.get());
            av_frame_unref(m_decoded.get());
            if (result < 0) {
                player_log.warn(QStringLiteral("swr_convert_frame failed :: ") + QString::number(result));
                continue;
            }
            const int n = m_converted->nb_samples;
            if (n > 0) {
                append_chunk(m_base_ms + m_samples_since_base * 1000 / 48000,
                             reinterpret_cast<const char*>(m_converted->data[0]), qint64(n) * 4);
                m_samples_since_base += n;
            }
        }
    }
}

bool ZRAudioFilePlayer::ensure_decoder(AVStream* stream)
{
    if (!m_codec) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            player_log.error(QStringLiteral("decoder not found for codec id ") +
                             QString::number(int(stream->codecpar->codec_id)));
            return false;
        }
        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec)
            return false;
        if (avcodec_parameters_to_context(m_codec.get(), stream->codecpar) < 0 ||
            avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
            free_decoder();
            return false;
        }
        if (m_codec->sample_rate < 1)
            m_codec->sample_rate = 8000;
        if (m_codec->ch_layout.nb_channels < 1)
            av_channel_layout_default(&m_codec->ch_layout, 1);
    }
    if (!m_decoded)
        m_decoded = ff::make_frame();
    if (!m_converted)
        m_converted = ff::make_frame();
    if (!m_decoded || !m_converted) {
        free_decoder();
        return false;
    }
    if (!m_resampler) {
        m_resampler.reset(swr_alloc());
        if (!m_resampler) {
            free_decoder();
            return false;
        }
        AVChannelLayout in_layout;
        if (m_codec->ch_layout.nb_channels > 0)
            av_channel_layout_copy(&in_layout, &m_codec->ch_layout);
        else
            av_channel_layout_default(&in_layout, 1);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, 2);
        SwrContext* resampler = m_resampler.get();
        av_opt_set_chlayout(resampler, "ichl", &in_layout, 0);
        av_opt_set_sample_fmt(resampler, "in_sample_fmt", m_codec->sample_fmt, 0);
        av_opt_set_int(resampler, "in_sample_rate", m_codec->sample_rate, 0);
        av_opt_set_chlayout(resampler, "ochl", &out_layout, 0);
        av_opt_set_sample_fmt(resampler, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
        av_opt_set_int(resampler, "out_sample_rate", 48000, 0);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (swr_init(resampler) < 0) {
            player_log.error(QStringLiteral("swr_init failed"));
            free_decoder();
            return false;
        }
    }
    return m_codec && m_resampler;
}

void ZRAudioFilePlayer::free_decoder()
{
    m_resampler.reset();
    m_decoded.reset();
    m_converted.reset();
    m_codec.reset();
}

void ZRAudioFilePlayer::append_chunk(qint64 ms, const char* data, qint64 length)
{
    if (!data || length <= 0)
        return;
    // The block a seek starts from holds up to a second before the time sought. Queued,
    // the pull played what of it lay within its window behind the picture's time, a chunk
    // at a time from each one's start until it caught up: a change of camera, a seek or
    // a step began with the second before.
    if (ms + length / kBytesPerMs <= m_sound_from_ms)
        return;
    Chunk chunk{ms, QByteArray(data, length)};
    QMutexLocker lock(&m_queue_mutex);
    m_queue.push_back(std::move(chunk));
}

qint64 ZRAudioFilePlayer::pull(char* data, qint64 n)
{
    if (!data || n < 1)
        return 0;
    std::memset(data, 0, size_t(n));
    const qint64 clock = sound_clock();
    if (clock < 1 || n < 4)
        return n;

    QMutexLocker lock(&m_queue_mutex);
    const qint64 limit = n - n % 4;
    auto end_ms = [](const Chunk& c) { return c.ms + c.pcm.size() / kBytesPerMs; };

    // Audio that lies too far behind the picture is never played.
    while (!m_queue.empty()) {
        const Chunk& front = m_queue.front();
        if (m_read_position < front.pcm.size() && end_ms(front) >= clock - kSyncWindowMs)
            break;
        m_queue.pop_front();
        m_read_position = 0;
    }
    if (m_queue.empty())
        return n;

    const Chunk& front = m_queue.front();
    const qint64 now = front.ms + m_read_position / kBytesPerMs;
    if (now < clock)
        m_read_position += qMin((clock - now) * kBytesPerMs, qint64(front.pcm.size()) - m_read_position);

    qint64 copied = 0;
    if (m_queue.front().ms + m_read_position / kBytesPerMs <= clock + kSyncWindowMs) {
        bool finished_one = false;
        qint64 previous_end = 0;
        qint64 handed_end = -1;
        while (!m_queue.empty() && copied < limit) {
            const Chunk& chunk = m_queue.front();
            // A jump in the recording ends this pull: what follows waits for its time.
            if (finished_one && m_read_position == 0 && qAbs(chunk.ms - previous_end) > kSyncWindowMs)
                break;
            const qint64 left = chunk.pcm.size() - m_read_position;
            const qint64 count = qMin(limit - copied, left);
            if (count > 0) {
                std::memcpy(data + copied, chunk.pcm.constData() + m_read_position, size_t(count));
                copied += count;
                m_read_position += count;
                handed_end = chunk.ms + m_read_position / kBytesPerMs;
            }
            if (m_read_position >= chunk.pcm.size()) {
                previous_end = end_ms(chunk);
                finished_one = true;
                m_queue.pop_front();
                m_read_position = 0;
            }
        }
        if (handed_end >= 0)
            m_handed_end_ms = handed_end;
    }
    m_played_bytes += copied;
    return n;
}
