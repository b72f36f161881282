/*
 * Plays a network audio stream on SDL's default output from its own thread. run picks the address,
 * and do_direct_streaming opens it with FFmpeg, decodes its first audio stream, resamples it to
 * 16-bit stereo and queues it on an SDL device until a stop, a read failure or a 10 s stall; close
 * then frees the device, input and decoder state. m_stop is the shared stop flag, read by FFmpeg's
 * interrupt callback and by the loops. m_bytes feeds the rate the 3 s timer reports.
 * get_stream_with_libcurl probes the reply's headers with libcurl and switches to direct streaming
 * for AAC or MPEG audio.
 */
#include "ff_audio_decoder_sdl_player.h"

#include "http_header_parser.h"
#include "zrlogger.h"

#include <QTimer>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>

namespace {

// Function-local statics, built on first use, so the worker thread and the GUI thread share one
// logger each.
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Audio Streamdecoder"));
    return log;
}

const ZRLogger& thread_logger()
{
    static const ZRLogger log(QStringLiteral("Audio decoder"));
    return log;
}

const QString kRed = QStringLiteral("RED");

constexpr qint64 kStallTicks = qint64(10) * 10000000; // 10 s in 100 ns ticks

// Steady clock, so a change of the wall clock can neither fake nor hide a stall; the unit matches
// kStallTicks.
qint64 now_ticks()
{
    using namespace std::chrono;
    return duration_cast<duration<qint64, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
        .count();
}

// The low-latency input options, shared by the input and its decoder.
void set_input_options(ff::Dict& options, bool mpeg_mode)
{
    options.set("fflags", "nobuffer");
    options.set("flags", "low_delay");
    options.set("analyzeduration", "0");
    options.set("flush_packets", "1");
    options.set("probesize", "10000");
    if (mpeg_mode)
        options.set("reset_timestamps", "1");
    else
        options.set("avioflags", "direct");
}

} // namespace

// This form streams from scheme, host, port and request (run joins them) and reports a rate every
// 3 s.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(QString scheme, QString host, QString request,
                                                         QString port, QString extra)
    : m_scheme(std::move(scheme)), m_host(std::move(host)), m_port(std::move(port)),
      m_request(std::move(request)), m_extra(std::move(extra))
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("url ") + m_request);
#ifdef Q_OS_WIN
    // Set before SDL's audio subsystem is started, since SDL reads the variable at that point.
    qputenv("SDL_AUDIODRIVER", "directsound");
#endif
    // Elsewhere SDL picks the platform's own output (or the one SDL_AUDIODRIVER names).
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        log.info(QStringLiteral("Audio Driver ") + QString::fromUtf8(SDL_GetAudioDriver(i)));
    // Made without a parent and deleted only in stop_and_delete_timer. stop_timer is emitted from
    // the worker thread as well, and the automatic connection then queues the deletion to this
    // object's own thread, where the timer lives.
    m_timer = new QTimer;
    connect(m_timer, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::calculate_bandwidth);
    connect(this, &ff_audio_decoder_sdl_player::stop_timer, this,
            &ff_audio_decoder_sdl_player::stop_and_delete_timer);
    m_timer->start(3000);
}

// This form streams the given address as it is; with m_url set, run takes the MPEG options and no
// rate timer exists.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QUrl& url) : m_url(url.toString()) {}

ff_audio_decoder_sdl_player::~ff_audio_decoder_sdl_player()
{
    const ZRLogger& log = thread_logger();
    log.info(QStringLiteral("destroy"));
    log.info(QStringLiteral("Destroy :: is running %1").arg(isRunning() ? 1 : 0));
    // Stop first: the interrupt callback and the drain loop see it, so the thread ends
    // within one poll. Nothing it reads is freed before it has ended.
    m_stop = true;
    // Waits up to 20 × 500 ms while logging each wait, then without limit: close must not free
    // what the thread still reads.
    for (int i = 0; i < 20 && isRunning(); ++i) {
        log.info(QStringLiteral("Destroy :: wait %1").arg(i));
        wait(500);
    }
    wait();
    close();
    stop_and_delete_timer();
}

void ff_audio_decoder_sdl_player::begin_stream()
{
    // Cleared here, before the thread exists: cleared in run(), a stop given between
    // the start and the thread's first step would be lost, and the stream would play
    // on with the destructor waiting for it.
    if (!isRunning())
        m_stop = false;
    start(QThread::InheritPriority);
}

// Only requests the end. The thread sees m_stop at the next interrupt poll, packet or drain step.
void ff_audio_decoder_sdl_player::stop_stream()
{
    emit stop_timer();
    emit send_message(QStringLiteral("WHITE"), QStringLiteral("Audio stream closing."));
    m_stop = true;
}

// Also run by the destructor. The null check makes a second call, such as a queued stop_timer
// arriving after an earlier one, do nothing.
void ff_audio_decoder_sdl_player::stop_and_delete_timer()
{
    logger().info(QStringLiteral("stop_and_delete_timer"));
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
}

// Shifts rather than divides, so values are truncated: 2048 gives "2 kB/s", and 3 000 000 gives
// 3000000 >> 20 = "2 MB/s".
QString ff_audio_decoder_sdl_player::rate_text(qint64 n)
{
    qint64 value = n;
    QString unit;
    if (n <= 1023) {
        unit = tr("bytes");
    } else if (n > 1048575) {
        value = n >> 20;
        unit = tr("MB");
    } else {
        value = n >> 10;
        unit = tr("kB");
    }
    return QStringLiteral("%1 %2/s").arg(value).arg(unit);
}

void ff_audio_decoder_sdl_player::calculate_bandwidth()
{
    m_counting = false;
    // Swaps the counter for zero, so each tick sees only bytes counted since the previous one. For
    // 50 000 bytes, 50000 / 5 × 8 = 80000, shown as 80000 >> 10 = "78 kB/s".
    const int bytes = m_bytes.exchange(0);
    const QString rate = rate_text(qint64(bytes / 5) * 8);
    emit send_message(QStringLiteral("GREEN"), QStringLiteral("Audio playing : ") + rate);
    m_counting = true;
}

// Records the time of the last progress; interrupt_callback measures the stall from it.
void ff_audio_decoder_sdl_player::touch()
{
    m_last_activity = now_ticks();
}

// Always true, so callers can return it as their own failure result. m_stop ends every loop, and
// the timer is stopped so the red message is not overwritten by a rate.
bool ff_audio_decoder_sdl_player::fail(const QString& red_text)
{
    m_stop = true;
    emit send_message(kRed, red_text);
    emit stop_timer();
    return true;
}

void ff_audio_decoder_sdl_player::run()
{
    emit send_message(QStringLiteral("ORANGE"), QStringLiteral("Audio starting..."));
    bool mpeg_mode = true;
    if (m_url.isEmpty()) {
        // An empty m_url means the parts form: the address is built from them and the non-MPEG
        // input options are used.
        m_url = m_scheme + QStringLiteral("://") + m_host + QLatin1Char(':') + m_port + m_request;
        mpeg_mode = false;
    }
    do_direct_streaming(mpeg_mode);
    // Lets the queued audio play out, for at most 200 × 50 ms = 10 s, unless a stop comes first.
    if (m_device_open) {
        for (int i = 0; i < 200 && !m_stop && SDL_GetQueuedAudioSize(m_device) > 0; ++i)
            QThread::msleep(50);
    }
    thread_logger().info(QStringLiteral("thread quit"));
    // Frees everything in this thread, so a stream can begin again without the destructor.
    close();
}

// FFmpeg calls this during blocking input operations; any non-zero return aborts the current one.
int ff_audio_decoder_sdl_player::interrupt_callback(void* user)
{
    auto* self = static_cast<ff_audio_decoder_sdl_player*>(user);
    if (self->m_stop)
        return 1;
    const qint64 idle = now_ticks() - self->m_last_activity;
    if (idle >= kStallTicks) {
        // idle / 10000 turns 100 ns ticks into milliseconds.
        logger().info(QStringLiteral("timeout read frame %1").arg(idle / 10000));
        // Tells decode_and_play_data that the read ended by a stall rather than by the stream.
        self->m_interrupted = true;
        return 1;
    }
    return 0;
}

bool ff_audio_decoder_sdl_player::do_direct_streaming(bool mpeg_mode)
{
    const ZRLogger& log = logger();
    // Makes write_callback refuse further libcurl data once FFmpeg owns the stream.
    m_direct_streaming = true;
    m_decode_pending = true;
    log.info(QStringLiteral("DO DIRECT STREAMING ::  ") + m_url);
    m_state = std::make_unique<DecoderState>();
    // Starts the stall clock before opening, so a slow open is bounded too.
    touch();

    ff::Dict options;
    set_input_options(options, mpeg_mode);
    // Only for an address beginning with "https", in any case.
    if (m_url.startsWith(QLatin1String("https"), Qt::CaseInsensitive)) {
        // FFmpeg's TLS accepts any certificate unless told otherwise.
        options.set("tls_verify", "1");
        if (!m_ca_file.isEmpty())
            options.set("ca_file", m_ca_file.toLocal8Bit().constData());
    }
    // Allocated here, not by avformat_open_input, so that the interrupt callback is set before the
    // open can block.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        log.error(QStringLiteral("Could not open ") + m_url +
                  QStringLiteral(" // error %1").arg(AVERROR(ENOMEM)));
        return fail(QStringLiteral("Audio stream error : Could not open stream."));
    }
    raw->interrupt_callback.callback = &ff_audio_decoder_sdl_player::interrupt_callback;
    raw->interrupt_callback.opaque = this;
    log.info(QStringLiteral("open input ") + m_url);
    const int opened = avformat_open_input(&raw, m_url.toUtf8().constData(), nullptr, options.out());
    if (opened < 0) {
        // avformat_open_input has freed the context.
        log.error(QStringLiteral("Could not open ") + m_url + QStringLiteral(" // error %1").arg(opened));
        return fail(QStringLiteral("Audio stream error : Could not open stream."));
    }
    m_input.reset(raw);
    log.info(QStringLiteral("find stream info"));
    if (avformat_find_stream_info(m_input.get(), nullptr) < 0) {
        log.error(QStringLiteral("Could not retrieve stream info from ") + m_url);
        return fail(QStringLiteral("Audio stream error : Could not retrieve stream info."));
    }
    av_dump_format(m_input.get(), 0, m_url.toUtf8().constData(), 0);
    log.info(QStringLiteral("streams %1").arg(m_input->nb_streams));
    // Only the first audio stream is played; any other streams are ignored.
    int index = -1;
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            index = int(i);
            break;
        }
    }
    log.info(QStringLiteral("stream index %1").arg(index));
    if (index < 0) {
        log.error(QStringLiteral("Could not retrieve audio stream from ") + m_url);
        return fail(QStringLiteral("Audio stream error : Could not retrieve audio stream."));
    }
    const AVCodecParameters* parameters = m_input->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
        log.error(QStringLiteral("Failed to open codec id %1 in ").arg(int(parameters->codec_id)) + m_url);
        return fail(QStringLiteral("Audio stream error : Failed to open codec."));
    }
    m_state->codec.reset(avcodec_alloc_context3(decoder));
    if (!m_state->codec) {
        log.error(QStringLiteral("Failed to allocate context in ") + m_url);
        return fail(QStringLiteral("Audio stream error : Failed to allocate context."));
    }
    if (avcodec_parameters_to_context(m_state->codec.get(), parameters) < 0) {
        log.error(QStringLiteral("Failed to set parameters in ") + m_url);
        return fail(QStringLiteral("Audio stream error : Failed to to set parameters."));
    }
    ff::Dict codec_options;
    set_input_options(codec_options, mpeg_mode);
    if (avcodec_open2(m_state->codec.get(), decoder, codec_options.out()) < 0) {
        log.error(QStringLiteral("Failed to open decoder for stream %1 in ").arg(index) + m_url);
        return fail(QStringLiteral("Audio stream error : Failed to open decoder for stream."));
    }
    m_state->decoded = ff::make_frame();
    if (!m_state->decoded) {
        log.error(QStringLiteral("Error allocating the decode frame"));
        return fail(QStringLiteral("Audio stream error :  Error allocating the decode frame."));
    }
    m_state->converted = ff::make_frame();
    if (!m_state->converted) {
        log.error(QStringLiteral("Error allocating the transcode frame"));
        return fail(QStringLiteral("Audio stream error :  Error allocating the transcode frame."));
    }

    AVCodecContext* codec = m_state->codec.get();
    // An unknown rate is taken as 8000 Hz and an unknown layout as mono, so the resampler can
    // still be set up.
    const int in_rate = codec->sample_rate > 0 ? codec->sample_rate : 8000;
    AVChannelLayout in_layout{};
    if (codec->ch_layout.nb_channels < 1)
        av_channel_layout_default(&in_layout, 1);
    else
        av_channel_layout_copy(&in_layout, &codec->ch_layout);
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, 2);
    // 48000 Hz for the parts form; in MPEG mode the input's rate is kept and only format and
    // layout change.
    int out_rate = 48000;
    if (mpeg_mode) {
        log.info(QStringLiteral("Define specific out formats for MPEG"));
        out_rate = in_rate;
    }
    log.info(QStringLiteral("in sample rate %1").arg(in_rate));
    log.info(QStringLiteral("in_channels %1").arg(in_layout.nb_channels));
    SwrContext* swr = nullptr;
    const int set = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, out_rate, &in_layout,
                                        codec->sample_fmt, in_rate, 0, nullptr);
    // Handed to its owner before the check, so a context that was allocated but failed to start is
    // still freed.
    m_state->resampler.reset(swr);
    av_channel_layout_uninit(&in_layout);
    if (set < 0 || swr_init(swr) < 0) {
        av_channel_layout_uninit(&out_layout);
        log.error(QStringLiteral("ERROR OPEN RESAMPLE"));
        return fail(QStringLiteral("Audio stream error :  Error open resampler."));
    }
    av_channel_layout_uninit(&out_layout);
    m_state->out_rate = out_rate;

    // Started once and paired with SDL_QuitSubSystem in close.
    if (!m_sdl_audio) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            log.error(QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()));
            return fail(QStringLiteral("Audio stream error :  Open device"));
        }
        m_sdl_audio = true;
    }
    // Matches the resampler's output, 16-bit little-endian stereo at out_rate. With no callback,
    // the device plays what SDL_QueueAudio hands it.
    SDL_AudioSpec wanted{};
    wanted.freq = out_rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = nullptr; // queue mode
    log.info(QStringLiteral("List audio devices"));
    for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i)
        log.info(QStringLiteral("Audio device %1 : ").arg(i) +
                 QString::fromUtf8(SDL_GetAudioDeviceName(i, 0)));
    SDL_AudioSpec obtained{};
    // No changes allowed, so SDL converts to the wanted format itself and the queued bytes are
    // always read as wanted.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (m_device == 0) {
        log.error(QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()));
        return fail(QStringLiteral("Audio stream error :  Open device"));
    }
    log.info(QStringLiteral("Device open :: %1").arg(m_device));
    m_device_open = true;
    // Devices open paused; this starts playback of the queue.
    SDL_PauseAudioDevice(m_device, 0);
    touch();
    bool result = false;
    // decode_and_play_data runs once per stream (it clears m_decode_pending). It returns false
    // only once m_stop is set, so the loop ends after the first pass plus 100 ms.
    for (;;) {
        if (m_decode_pending)
            result = decode_and_play_data();
        QThread::msleep(100);
        if (m_stop || result)
            break;
    }
    return result;
}

bool ff_audio_decoder_sdl_player::decode_and_play_data()
{
    const ZRLogger& log = logger();
    // Cleared so a stall seen in an earlier pass does not end this one at once.
    m_interrupted = false;
    ff::PacketPtr packet = ff::make_packet();
    if (!packet) {
        log.error(QStringLiteral("decode and play data :: av_packet_alloc failed"));
        return true;
    }
    AVCodecContext* codec = m_state->codec.get();
    AVFrame* decoded = m_state->decoded.get();
    AVFrame* converted = m_state->converted.get();
    int read = av_read_frame(m_input.get(), packet.get());
    while (read >= 0 && !m_stop && !m_interrupted) {
        touch();
        // Counts compressed bytes for the rate shown by calculate_bandwidth.
        m_bytes += packet->size;
        if (avcodec_send_packet(codec, packet.get()) < 0) {
            av_packet_unref(packet.get());
            log.error(QStringLiteral("decode and play data :: Error submitting the packet to the decoder"));
            return fail(QStringLiteral("Audio stream error :  Error decode frame."));
        }
        av_packet_unref(packet.get());
        // At most one frame is taken per packet. EAGAIN, meaning the decoder wants more input, and
        // EOF are only logged, and reading goes on.
        const int received = avcodec_receive_frame(codec, decoded);
        if (received == AVERROR(EAGAIN)) {
            log.error(QStringLiteral("decode and play data :: ret == AVERROR(EAGAIN)"));
        } else if (received == AVERROR_EOF) {
            log.error(QStringLiteral("decode and play data :: ret == AVERROR(AVERROR_EOF)"));
        } else if (received < 0) {
            log.error(QStringLiteral("decode and play data :: Error during decoding"));
            return fail(QStringLiteral("Audio stream error :  Error decode frame."));
        } else {
            // The resampler sizes the converted frame's buffer anew for every frame.
            av_frame_unref(converted);
            converted->sample_rate = m_state->out_rate;
            converted->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&converted->ch_layout, 2);
            if (swr_convert_frame(m_state->resampler.get(), converted, decoded) >= 0) {
                // Samples × 2 channels × 2 bytes: 1024 samples queue 4096 bytes.
                const Uint32 bytes = Uint32(converted->nb_samples) * 2 * 2;
                // SDL copies what it queues: the samples go out once, at their own level.
                if (SDL_QueueAudio(m_device, converted->data[0], bytes) != 0) {
                    log.error(QStringLiteral("decode and play data :: SDL_QueueAudio ") +
                              QString::fromUtf8(SDL_GetError()));
                    std::printf(" %s\n", SDL_GetError());
                }
            }
            av_frame_unref(decoded);
        }
        read = av_read_frame(m_input.get(), packet.get());
    }
    // Cleared in every case, so do_direct_streaming does not read again.
    m_decode_pending = false;
    // False only when a stop ended a stream that could still be read. End of stream, a read error
    // and a stall all give true.
    if (m_stop && read >= 0 && !m_interrupted)
        return false;
    log.info(QStringLiteral("audio interrupted return true"));
    return true;
}

// Runs at the end of run and again in the destructor; the flags and resets make the second call do
// nothing.
void ff_audio_decoder_sdl_player::close()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("close"));
    // The device's own thread reads the queue until it is closed: close it first.
    if (m_device_open) {
        log.info(QStringLiteral("SDL close audio device :: %1").arg(m_device));
        SDL_CloseAudioDevice(m_device);
        m_device_open = false;
    }
    // Input and decoder state are freed after the device, which no longer reads samples made from
    // them.
    m_input.reset();
    m_state.reset();
    if (m_sdl_audio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_sdl_audio = false;
    }
}

// -- probe ------------------------------------------------------------------------

size_t ff_audio_decoder_sdl_player::header_callback(char* data, size_t size, size_t count, void* user)
{
    // libcurl header callback. Headers feed the parser until it reports that the header is found;
    // returning the full length accepts the data.
    auto* self = static_cast<ff_audio_decoder_sdl_player*>(user);
    const size_t length = size * count;
    if (self->m_header_parser && !self->m_header_parser->header_found())
        self->m_header_parser->parse(QString::fromLatin1(data, int(length)));
    return length;
}

// libcurl write callback. Returning 0 makes libcurl end the transfer as a write error, which
// happens once a stop is set or FFmpeg streams the address itself.
size_t ff_audio_decoder_sdl_player::write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ff_audio_decoder_sdl_player*>(user);
    const size_t length = size * count;
    logger().info(QStringLiteral("WriteMemoryCallback :: realsize : %1").arg(length));
    // Called before the check, so the chunk that ends the transfer is still counted and can still
    // switch to direct streaming.
    self->read_stream(data, int(length));
    if (self->m_stop || self->m_direct_streaming) {
        logger().info(QStringLiteral("WriteMemoryCallback :: stop thread detected"));
        return 0;
    }
    return length;
}

void ff_audio_decoder_sdl_player::read_stream(char* buffer_curl, int array_size)
{
    m_counting = true;
    if (!buffer_curl) {
        static const ZRLogger short_log(QStringLiteral("Audio Streamdecode"));
        short_log.error(QStringLiteral("get stream :: buffer curl is null"));
    }
    // Counted even without a parsed header, so the rate shows traffic from the first chunk.
    m_bytes += array_size;
    if (!m_header_parser || !m_header_parser->header_found())
        return;
    const QString type = m_header_parser->content_type();
    if (type == QLatin1String("audio/aac") || type == QLatin1String("audio/mpeg")) {
        // Runs inside the libcurl callback, so the transfer blocks until streaming ends. FFmpeg
        // opens m_url again; the received bytes are not handed to it.
        do_direct_streaming(true);
        return;
    }
    logger().info(QStringLiteral("DO MULTIPART STREAMING + ") + m_url);
    // Any other content type ends the stream as unsupported.
    fail(QStringLiteral("Audio stream error : Format too old."));
}

int ff_audio_decoder_sdl_player::get_stream_with_libcurl(QString scheme, QString host, QString request,
                                                         QString port)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("get_stream_with_libcurl :: ") + request);
    m_url = scheme + QStringLiteral("://") + host + QLatin1Char(':') + port + request;
    log.info(QStringLiteral("get_stream_with_libcurl :: create url :: ") + m_url);
    // Kept across calls, so a parser that has found its header is not fed again.
    if (!m_header_parser)
        m_header_parser = std::make_unique<Http_header_parser>();

    zrcurl::global_init();
    m_easy.reset(curl_easy_init());
    m_multi.reset(curl_multi_init());
    // Returns 1 here as on every other path, so the result tells nothing about success.
    if (!m_easy || !m_multi)
        return 1;
    CURL* easy = m_easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, m_url.toUtf8().constData());
    // TLS settings only for a scheme containing "https".
    if (scheme.contains(QLatin1String("https")))
        zrcurl::apply_tls(easy, m_ca_file);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ff_audio_decoder_sdl_player::write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ff_audio_decoder_sdl_player::header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(m_multi.get(), easy);

    int running = 1;
    // Runs until no transfer is left or the multi interface reports an error. Each poll waits up
    // to 1000 ms for activity.
    while (running) {
        CURLMcode mc = curl_multi_perform(m_multi.get(), &running);
        if (mc == CURLM_OK && running)
            mc = curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            log.info(QStringLiteral("get_stream_with_libcurl :: break after mc"));
            break;
        }
        int left = 0;
        // Finished transfers are only logged; their result codes are not read.
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE)
                log.info(QStringLiteral("get_stream_with_libcurl :: transfer completed"));
        }
    }
    log.info(QStringLiteral("get_stream_with_libcurl :: curl handle cleanup"));
    // The handle is removed from the multi handle before either is freed.
    curl_multi_remove_handle(m_multi.get(), easy);
    m_multi.reset();
    m_easy.reset();
    return 1;
}
