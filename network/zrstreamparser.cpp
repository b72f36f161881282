/*
 * Runs one recorder stream on its own QThread. run prepares a decoder, and get_stream then makes
 * libcurl requests one after another while a replay is pending. Each chunk passes from
 * write_callback to read_stream_data and into the ZRStreamCutter. Each complete part comes back
 * through part, is copied, and goes to process_part, which either queues a Frame for a consumer or
 * decodes straight into a PictureSink. After each transfer, stream_finished chooses between
 * replay, pause cleanup, deletion and a delayed restart. Other threads steer it through atomic
 * flags that the libcurl callbacks poll; m_end_mutex orders Destroy against the end of a transfer,
 * and m_consumer_mutex guards the queue and the sink.
 */
#include "zrstreamparser.h"

#include "frame.h"
#include "http_singleton.h"
#include "videodecoder.h"
#include "zrstreamprotocol.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace {

// Compared with the Timestamp slot. A frame carrying this value before the first delivery triggers
// the scaler setup.
const QString kZeroTimestamp = QStringLiteral("00000000000000000");
// 40 steps of 50 ms: a frame waits at most 2 s for queue room before it is dropped.
constexpr int kBackPressureStepMs = 50;
constexpr int kBackPressureSteps = 40;
// Enough of a recorder's error text to tell what it said.
constexpr size_t kTextReplyLogBytes = 512;

} // namespace

// The codec is normalised through zrstream::codec_name before it is stored.
ZRStreamParser::ZRStreamParser(QString scheme, QString host, QString port, QString videoport2,
                               QString request, bool only_object_frames, QString codec, bool loop,
                               QObject* owner)
    : m_scheme(std::move(scheme)), m_host(std::move(host)), m_port(std::move(port)),
      m_videoport2(std::move(videoport2)), m_request(std::move(request)),
      m_codec(zrstream::codec_name(std::move(codec))), m_only_object_frames(only_object_frames), m_loop(loop),
      m_owner(owner)
{
    // Self-deletion waits for the thread's end: finished() is emitted on the parser
    // thread and handled in the thread that owns this object.
    connect(this, &QThread::finished, this, [this] {
        // m_delete_on_finish is set only by run or stream_finished, under m_end_mutex, when the
        // parser deletes itself.
        if (m_delete_on_finish.load())
            deleteLater();
    });
}

// The connection is left empty; set_connection fills it in before a request is made.
ZRStreamParser::ZRStreamParser(QObject* owner)
    : ZRStreamParser(QString(), QString(), QString(), QString(), QString(), false, QString(), false, owner)
{
}

ZRStreamParser::~ZRStreamParser()
{
    if (isRunning()) {
        log().error(QStringLiteral("destruction :: still running"));
        // Deleting a running QThread aborts the program: end the transfer and wait.
        m_owner.store(nullptr);
        m_wait.store(false);
        threadStop(false);
        force_libcurl_stop();
        wait();
    }
    // Prints a summary only if back-pressure ever waited or dropped a frame.
    if (m_bp_events.load() > 0 || m_bp_drops.load() > 0)
        log().warn(
            QStringLiteral("back-pressure : %1 × 50ms waits sur %2 events, %3 frames droppées (timeout 2s)")
                .arg(m_bp_waits.load())
                .arg(m_bp_events.load())
                .arg(m_bp_drops.load()));
    m_decoder.reset();
    std::free(m_frame_buffer);
    log().info(QStringLiteral("destruction done"));
}

// Each call builds a fresh logger tagged with log_id.
ZRLogger ZRStreamParser::log() const
{
    return ZRLogger(QStringLiteral("Stream parser [") + QString::fromStdString(log_id) + QLatin1Char(']'));
}

QStringList ZRStreamParser::secrets() const
{
    // These values are masked out of every logged URL and trace.
    return {m_token, zrstream::access_key(m_request)};
}

void ZRStreamParser::set_proxy(QString host, QString port, bool enabled)
{
    // Read by the next request_once.
    m_proxy_host = std::move(host);
    m_proxy_port = std::move(port);
    m_proxy_enabled = enabled;
}

void ZRStreamParser::set_picture_sink(PictureSink* sink)
{
    // Locked because process_part reads m_sink on the parser thread.
    QMutexLocker lock(&m_consumer_mutex);
    m_sink = sink;
}

void ZRStreamParser::set_connection(QString scheme, QString host, QString port, QString videoport2,
                                    QString request)
{
    // Not locked; the values take effect at the next request_once.
    m_scheme = std::move(scheme);
    m_host = std::move(host);
    m_port = std::move(port);
    m_videoport2 = std::move(videoport2);
    m_request = std::move(request);
}

void ZRStreamParser::threadStop(bool delete_after_reply)
{
    m_stop.store(true);
    m_delete_after_reply.store(delete_after_reply);
    // Clearing the pause lets stream_finished take the stop branch, which needs stop without
    // pause.
    if (m_pause.load())
        m_pause.store(false);
}

void ZRStreamParser::threadPause()
{
    // The next write_callback returns 0, which aborts the transfer; stream_finished then frees the
    // buffers.
    m_pause.store(true);
}

void ZRStreamParser::self_delete()
{
    // Has an effect only together with delete_after_reply, which Destroy sets.
    m_self_delete.store(true);
}

void ZRStreamParser::force_libcurl_stop()
{
    // Locked so that request_once cannot free the multi handle while it is being woken.
    QMutexLocker lock(&m_handle_mutex);
    if (m_multi) {
        log().info(QStringLiteral("force libcurl stop :: wakeup"));
        curl_multi_wakeup(m_multi.get());
    }
}

QString ZRStreamParser::status_text() const
{
    return QStringLiteral("byte_cap=%1 img_cap=%2 firstframe=%3 stop=%4 pause=%5 err_count=%6")
        .arg(qulonglong(m_part_capacity.load()))
        .arg(qulonglong(m_frame_capacity.load()))
        .arg(m_first_frame_delivered.load() ? 1 : 0)
        .arg(m_stop.load() ? 1 : 0)
        .arg(m_pause.load() ? 1 : 0)
        .arg(m_corrupted.load());
}

QString ZRStreamParser::bitrate_text(double bytes)
{
    // Example: 1,500,000 bytes is 12,000,000 bits, which is at least 1048576, so the result is
    // "11.4 Mb".
    double value = bytes * 8;
    QString unit = QStringLiteral("b");
    if (value >= 1073741824.0) {
        value /= 1073741824.0;
        unit = QStringLiteral("Gb");
    } else if (value >= 1048576.0) {
        value /= 1048576.0;
        unit = QStringLiteral("Mb");
    } else if (value >= 1024.0) {
        value /= 1024.0;
        unit = QStringLiteral("kb");
    }
    // Four digits keep a value between 1000 and 1024 from printing as 1.01e+03.
    const int digits = value > 1000 && value < 1024 ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', digits), unit);
}

void ZRStreamParser::emit_can_delete()
{
    // Destroy and the end of the transfer may both come to it: the owner hears once.
    if (!m_can_delete_emitted.exchange(true))
        emit can_delete();
}

void ZRStreamParser::new_decoder()
{
    m_decoder = std::make_unique<VideoDecoder>();
    m_decoder->name = QByteArray::fromStdString(log_id);
    m_decoder->set_scaler_flags(m_video_quality);
    // With the decoder closed, process_part opens it from the next part's Content-Type.
    m_decoder_open = false;
}

void ZRStreamParser::start(QThread::Priority priority)
{
    // A start while the thread runs changes nothing, and must not undo a stop either.
    if (!isRunning())
        m_stop.store(false);
    QThread::start(priority);
}

void ZRStreamParser::run()
{
    log().info(QStringLiteral("start "));
    // The decoder survives across starts, so a restart keeps its state.
    if (m_decoder) {
        log().info(QStringLiteral("start :: decoder already created"));
    } else {
        new_decoder();
        if (!m_codec.isEmpty())
            m_decoder_open = m_decoder->open_codec(m_codec.toUtf8());
    }
    m_can_delete_emitted.store(false);
    m_stream_error.store(false);
    m_pause.store(false);
    // Only a failure before the transfer gives a negative result. A transfer that ran ends through
    // stream_finished, which handles deletion itself.
    if (get_stream() < 0) {
        log().error(QStringLiteral("start :: failed to get stream"));
        // Destroyed before its first transfer began: a parser that deletes itself must
        // still do so, since its owner has let go of it and waits for no signal.
        QMutexLocker end(&m_end_mutex);
        if (m_delete_after_reply.load() && m_self_delete.load()) {
            log().info(QStringLiteral("start :: self delete"));
            m_delete_on_finish.store(true);
        } else if (!m_can_delete_emitted.load()) {
            log().info(QStringLiteral("start :: emit can delete"));
            emit_can_delete();
        }
    }
}

int ZRStreamParser::get_stream()
{
    // A looping stream replays pass after pass on this thread: a loop here rather
    // than a request nested in the previous one's end, whose stack would grow with
    // every pass.
    int result = request_once();
    while (result >= 0 && m_replay_pending) {
        m_replay_pending = false;
        result = request_once();
    }
    return result;
}

int ZRStreamParser::request_once()
{
    const QStringList hidden = secrets();
    log().info(QStringLiteral("get stream :: ") + zrcurl::mask_secrets(m_request, hidden));
    // Once Destroy has asked for deletion, no new request is made.
    if (m_delete_after_reply.load()) {
        log().warn(QStringLiteral("get stream :: could not get new stream, will be deleted"));
        return -1;
    }
    // Once set by a request, only_object_frames stays true.
    if (zrstream::asks_only_object_frames(m_request))
        m_only_object_frames = true;
    m_connected = false;
    m_last_tag.clear();
    m_tag_repeats = 0;
    m_request_start = QDateTime::currentMSecsSinceEpoch();
    m_stream_error.store(false);
    m_headers.clear();
    m_headers_checked = 0;
    m_text_reply.clear();
    m_server_text.store(false);
    m_cutter.reset(true);

    const QByteArray url = zrstream::stream_url(m_scheme, m_host, m_port, m_request);
    log().info(QStringLiteral("get stream :: create url full :: ") +
               zrcurl::mask_secrets(QString::fromUtf8(url), hidden));
    if (m_host.isEmpty() || m_request.isEmpty()) {
        log().error(QStringLiteral("get stream :: url is empty"));
        return -1;
    }

    // m_running is set under m_end_mutex before the transfer, so a concurrent Destroy sees it
    // running and leaves the deletion to stream_finished.
    zrcurl::global_init();
    {
        QMutexLocker end(&m_end_mutex);
        m_running.store(1);
    }
    zrcurl::EasyPtr easy(curl_easy_init());
    if (!easy) {
        log().error(QStringLiteral("get stream :: curl init failed"));
        QMutexLocker end(&m_end_mutex);
        m_running.store(0);
        return -1;
    }
    CURL* curl = easy.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    if (m_scheme.contains(QLatin1String("https")))
        zrcurl::apply_tls(curl, m_ca_file);
    zrcurl::SlistPtr header_list;
    if (!m_token.isEmpty()) {
        // header_list lives until the function ends, so the header list outlives the transfer.
        header_list.reset(curl_slist_append(nullptr, ("x-auth-token: " + m_token.toUtf8()).constData()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    }
    QByteArray proxy;
    if (m_proxy_enabled) {
        // The proxy uses the same scheme as the stream.
        proxy = m_scheme.toLatin1() + "://" + m_proxy_host.toLatin1() + ':' + m_proxy_port.toLatin1();
        log().info(QStringLiteral("get stream :: create proxy url :: ") + QString::fromLatin1(proxy));
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ZRStreamParser::write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ZRStreamParser::header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ZRStreamParser::progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Enables the progress callback, which is how a stop is noticed while data is idle.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // 60 s to connect and no total limit, since the stream has no end. The transfer aborts after
    // 15 s below 1 byte per second.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 15L);
    m_trace = std::make_unique<zrcurl::Trace>(log().component());
    m_trace->secrets = hidden;
    zrcurl::apply_trace(curl, m_verbose, m_trace.get());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));

    CURLM* multi = nullptr;
    {
        // Created under m_handle_mutex, so force_libcurl_stop sees either a valid handle or null.
        QMutexLocker lock(&m_handle_mutex);
        m_multi.reset(curl_multi_init());
        multi = m_multi.get();
        if (multi)
            curl_multi_add_handle(multi, curl);
    }
    int running = multi ? 1 : 0;
    if (multi) {
        log().info(QStringLiteral("get stream :: get data"));
        while (running != 0) {
            CURLMcode mc = curl_multi_perform(multi, &running);
            m_running.store(running);
            // Polls for at most 1 s and only while the transfer runs; curl_multi_wakeup cuts the
            // poll short.
            if (mc == CURLM_OK && running != 0)
                mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (mc != CURLM_OK) {
                log().info(QStringLiteral("get stream :: break after mc"));
                break;
            }
            int left = 0;
            // Finished messages are only logged here; the outcome is judged later in
            // stream_finished.
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE)
                    log().info(QStringLiteral("get stream :: transfer completed :: %1 (%2)")
                                   .arg(int(message->data.result))
                                   .arg(QString::fromUtf8(curl_easy_strerror(message->data.result))));
            }
        }
    }

    if (m_connected)
        emit send_status_message(QStringLiteral("disconnecting"));
    if (!m_text_reply.empty())
        log().warn(
            QStringLiteral("get stream :: server text reply :: ") +
            zrcurl::mask_secrets(
                QString::fromUtf8(m_text_reply.data(), qsizetype(m_text_reply.size())).simplified(), hidden));
    log().info(QStringLiteral("get stream :: curl handle cleanup :: %1").arg(running));
    {
        // Torn down under the same lock that force_libcurl_stop takes.
        QMutexLocker lock(&m_handle_mutex);
        if (m_multi)
            curl_multi_remove_handle(m_multi.get(), curl);
        m_multi.reset();
        easy.reset();
    }
    m_trace.reset();
    {
        // Cleared under m_end_mutex: this pairs with Destroy, which decides under that lock
        // whether to answer now or defer to stream_finished.
        QMutexLocker end(&m_end_mutex);
        m_running.store(0);
    }
    // Returns 1 whatever the outcome, so get_stream goes on to a pending replay.
    stream_finished();
    return 1;
}

size_t ZRStreamParser::write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ZRStreamParser*>(user);
    const size_t bytes = size * count;
    // Data is handed over before the flags are checked, but read_stream_data itself skips cutting
    // while stopping or pausing. Returning less than bytes makes libcurl abort the transfer.
    self->read_stream_data(data, bytes);
    if (self->m_pause.load()) {
        self->log().info(QStringLiteral("WriteMemoryCallback :: pause thread detected"));
        return 0;
    }
    if (self->m_stream_error.load()) {
        self->log().info(QStringLiteral("WriteMemoryCallback :: stream error detected"));
        return 0;
    }
    return bytes;
}

size_t ZRStreamParser::header_callback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<ZRStreamParser*>(user);
    // Headers accumulate over the whole request; read_stream_data re-examines them when they grow.
    self->m_headers.append(data, size * count);
    return size * count;
}

int ZRStreamParser::progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* self = static_cast<ZRStreamParser*>(user);
    // A nonzero return aborts the transfer.
    if (self->m_stop.load()) {
        self->log().info(QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    if (self->m_stream_error.load()) {
        self->log().info(QStringLiteral("progress_callback :: stream error detected"));
        return 1;
    }
    return 0;
}

void ZRStreamParser::read_stream_data(const char* data, size_t size)
{
    if (!data) {
        log().error(QStringLiteral("get stream :: buffer curl is null"));
        return;
    }
    // The text-reply test runs again only when new header bytes have arrived.
    if (m_headers.size() != m_headers_checked) {
        m_headers_checked = m_headers.size();
        m_server_text.store(zrstream::is_server_text_reply(m_headers));
    }
    // At most kTextReplyLogBytes of a text reply are kept, for the log after the transfer.
    if (m_server_text.load() && m_text_reply.size() < kTextReplyLogBytes)
        m_text_reply.append(data, std::min(size, kTextReplyLogBytes - m_text_reply.size()));
    if (m_running.load() <= 0)
        return;
    if (m_stop.load() || m_pause.load())
        return;
    const ZRStreamCutter::Result result = m_cutter.feed(data, size, *this);
    m_part_capacity.store(m_cutter.buffer_capacity());
    // The cutter refused the part, so the stream error aborts the transfer at the next callback.
    if (result == ZRStreamCutter::Result::PartTooLarge) {
        log().error(QStringLiteral("read stream :: part of %1 bytes refused (limit %2), stream error")
                        .arg(m_cutter.refused_length())
                        .arg(ZRStreamCutter::kMaxPartBytes));
        m_stream_error.store(true);
    }
    // An empty chunk sleeps 100 ms unless a stop has been asked.
    if (size == 0 && !m_stop.load())
        QThread::msleep(100);
}

void ZRStreamParser::body_starts(int size)
{
    if (!m_first_frame_delivered.load())
        log().info(QStringLiteral("read stream :: start to get data for first frame :: %1").arg(size));
}

void ZRStreamParser::part_dropped(int size)
{
    log().error(QStringLiteral("read stream :: realloc m_byte_array failed for size %1").arg(size));
}

bool ZRStreamParser::part(const uint8_t* data, int size)
{
    if (!m_first_frame_delivered.load())
        log().info(QStringLiteral("read stream :: get data for first frame finished :: %1 / %2")
                       .arg(size)
                       .arg(size));
    // The copy is needed because the cutter reuses its buffer. The frame buffer grows and never
    // shrinks.
    if (size_t(size) > m_frame_capacity.load()) {
        auto* grown = static_cast<uint8_t*>(std::realloc(m_frame_buffer, size_t(size)));
        if (!grown) {
            log().error(QStringLiteral("read stream :: realloc m_buffer_image failed for size %1").arg(size));
            // On allocation failure the part is skipped, and cutting goes on unless stopping or
            // pausing.
            return !m_stop.load() && !m_pause.load();
        }
        m_frame_buffer = grown;
        m_frame_capacity.store(size_t(size));
    }
    std::memcpy(m_frame_buffer, data, size_t(size));
    process_part(m_frame_buffer, size);
    // Reaching the limit only logs and resets the counter.
    if (!m_stop.load() && m_corrupted.load() >= m_corrupted_limit) {
        log().info(QStringLiteral("read stream :: Too Much errors"));
        if (!m_owner.load())
            log().error(QStringLiteral("failed to send error"));
        m_corrupted.store(0);
    }
    // Returning false stops the cutter, and the rest of the chunk is dropped.
    return !m_stop.load() && !m_pause.load();
}

bool ZRStreamParser::process_part(const uint8_t* data, int size)
{
    using S = ZRStreamCutter;
    QObject* owner = m_owner.load();

    // A Datetime stays like any header and replaces the Timestamp of the later parts too,
    // zeros included: once a recorder dates its parts by Datetime, the stream keeps that
    // one clock rather than mixing it with the clock of the Timestamps.
    const QString datetime = m_cutter.slot(S::Datetime);
    if (!datetime.isEmpty()) {
        const QString stamp = zrstream::timestamp_from_datetime(datetime);
        if (!stamp.isEmpty())
            m_cutter.set_slot(S::Timestamp, stamp);
    }
    // size-1 leaves out the leading line feed, which gives the Content-Length.
    if (zrstream::is_pause_part(size - 1, m_cutter.slot(S::Framesize), m_cutter.slot(S::Frametag)))
        m_cutter.set_slot(S::Frametag, QStringLiteral("PAUSE"));

    const QString tag = m_cutter.slot(S::Frametag);
    if (!tag.isEmpty() && !tag.contains(QLatin1String("PAUSE"))) {
        const QString shown = zrstream::shown_tag(tag);
        if (shown == m_last_tag) {
            ++m_tag_repeats;
            // A repeated tag is logged only every 100th time.
            if (m_tag_repeats % 100 == 0)
                log().info(QStringLiteral("frametag '%1' :: idem x%2").arg(shown).arg(m_tag_repeats));
        } else {
            m_last_tag = shown;
            m_tag_repeats = 0;
            log().info(QStringLiteral("frametag '%1' → affichage '%2' :: ts %3")
                           .arg(tag, shown, m_cutter.slot(S::Timestamp)));
        }
        if (!owner)
            log().error(QStringLiteral("failed to send error"));
    }

    // With no frame rate before the first frame, buffering is turned off, so later parts take the
    // direct decode path.
    if (m_buffering && !m_first_frame_delivered.load() && !zrstream::has_frame_rate(m_cutter.slot(S::Fps))) {
        log().info(QStringLiteral("send stop display thread ") + m_cutter.slot(S::Fps));
        if (!owner)
            log().error(QStringLiteral("failed to stop display thread"));
        m_buffering = false;
    }

    if (!m_connected) {
        m_connected = true;
        emit send_status_message(QStringLiteral("connected"));
    }

    const QString timestamp = m_cutter.slot(S::Timestamp);
    const zrstream::FrameTime time = zrstream::frame_time(timestamp);

    // A Content-Type naming another codec replaces the decoder. The new one is closed, so the next
    // block opens it with that codec.
    if (m_decoder_open && !m_cutter.slot(S::ContentType).isEmpty()) {
        const QString content = zrstream::codec_from_content_type(m_cutter.slot(S::ContentType));
        m_cutter.set_slot(S::ContentType, content);
        const QString current = QString::fromUtf8(m_decoder->codec_name());
        if (current != content) {
            log().info(QStringLiteral("current decoder codec %1 different from content type %2")
                           .arg(current, content));
            new_decoder();
        }
    }
    if (!m_decoder_open) {
        log().info(QStringLiteral("decoder not open, try with content type ") +
                   m_cutter.slot(S::ContentType));
        const QString content = zrstream::codec_from_content_type(m_cutter.slot(S::ContentType));
        m_cutter.set_slot(S::ContentType, content);
        m_decoder_open = m_decoder->open_codec(content.toUtf8());
        if (!m_decoder_open) {
            log().error(QStringLiteral("decoder failed to open"));
            if (!owner)
                log().error(QStringLiteral("failed to send error"));
            // A codec that cannot be opened stops the thread, and this part is dropped.
            threadStop(false);
            return false;
        }
    }

    if (m_buffering || m_queue_frames) {
        // The wait comes before decoding, so a frame dropped for lack of room is never decoded.
        // Key frames skip the wait.
        const bool keep = wait_for_room();
        auto* frame = new Frame;
        // In raw queue mode the part is queued undecoded.
        if (m_queue_frames && m_raw_frames) {
            frame->set_raw_data(data, size);
        } else {
            AVFrame* picture = m_decoder->decode_frame(data, size, false);
            frame->set_codec_width(m_decoder->codec_width());
            frame->set_codec_height(m_decoder->codec_height());
            frame->set_width(m_decoder->codec_width());
            frame->set_height(m_decoder->codec_height());
            frame->set_keyframe(m_decoder->is_keyframe());
            if (picture)
                frame->set_from_avframe(picture);
            frame->set_pix_fmt(m_decoder->pix_fmt());
            if (!m_first_frame_delivered.load() && timestamp == kZeroTimestamp) {
                // A frame without time still sets the scaler up for the display.
                if (owner)
                    m_decoder->decode_frame(data, size, true);
                else
                    log().error(QStringLiteral("failed to setup codec size"));
            }
        }
        frame->set_frame_number(m_frame_number);
        frame->set_timestamp_text(time.text.toUtf8().constData());
        frame->set_timestamp_ms(time.ms);
        frame->set_drawoverlay(m_cutter.slot(S::ZrDrawoverlay));
        frame->set_fps(m_cutter.slot(S::Fps).toDouble());
        frame->set_frame_tag(m_cutter.slot(S::Frametag));
        // The first frame counts as delivered only once it is actually queued.
        if (keep && append_to_queue(frame)) {
            m_first_frame_delivered.store(true);
        } else {
            // Dropped by the back-pressure, or nobody to hand it to.
            delete frame;
        }
    } else {
        bool has_sink = false;
        {
            QMutexLocker consumer(&m_consumer_mutex);
            has_sink = m_sink != nullptr;
        }
        // A sink converts the picture to its own size: the decoder's full-size
        // conversion would be wasted.
        AVFrame* picture = m_decoder->decode_frame(data, size, !has_sink);
        // The lock is held through take_picture, so Destroy cannot clear m_sink during the call.
        QMutexLocker consumer(&m_consumer_mutex);
        if (picture && m_sink) {
            Frame info;
            info.set_codec_width(m_decoder->codec_width());
            info.set_codec_height(m_decoder->codec_height());
            info.set_width(picture->width);
            info.set_height(picture->height);
            info.set_keyframe(m_decoder->is_keyframe());
            info.set_pix_fmt(picture->format);
            info.set_frame_number(m_frame_number);
            info.set_timestamp_text(time.text.toUtf8().constData());
            info.set_timestamp_ms(time.ms);
            info.set_drawoverlay(m_cutter.slot(S::ZrDrawoverlay));
            info.set_fps(m_cutter.slot(S::Fps).toDouble());
            info.set_frame_tag(m_cutter.slot(S::Frametag));
            m_sink->take_picture(picture, info);
        }
        if (picture) {
            const int width = m_decoder->codec_width();
            const int height = m_decoder->codec_height();
            const bool new_size =
                width > 0 && height > 0 && (width != m_last_width || height != m_last_height);
            if (!m_first_frame_delivered.load())
                log().info(QStringLiteral("read stream :: send frame to display :: ") + timestamp);
            if (!owner || !m_sink) {
                log().error(QStringLiteral("failed to send decoded frame"));
                if (!m_first_frame_delivered.load() || new_size)
                    log().error(QStringLiteral("failed to setup codec size"));
            }
            m_last_width = width;
            m_last_height = height;
            m_first_frame_delivered.store(true);
            m_corrupted.store(0);
        } else if (m_cutter.slot(S::Frametag).isEmpty()) {
            m_corrupted.fetch_add(1);
        } else {
            m_corrupted.store(0);
        }
    }

    // The frame tag applies only to the part that carried it.
    m_cutter.clear_slot(S::Frametag);
    m_frame_number = zrstream::next_frame_number(m_frame_number);
    return true;
}

bool ZRStreamParser::wait_for_room()
{
    const int capacity = m_queue_capacity.load();
    // Returns false only after all 40 waits with the queue still over capacity. For example, at
    // capacity 10 with the queue held at 12, it returns false after 2 s. A capacity of 0 or below
    // disables the wait.
    if (capacity <= 0 || m_cutter.slot(ZRStreamCutter::Keyframe) == QLatin1String("1"))
        return true;
    // Counted afresh at every step: the consumer may detach during the waits.
    auto queued = [this]() -> size_t {
        QMutexLocker consumer(&m_consumer_mutex);
        if (!m_queue)
            return 0;
        if (!queue_mutex)
            return m_queue->size();
        QMutexLocker lock(queue_mutex);
        return m_queue->size();
    };
    int waits = 0;
    while (queued() > size_t(capacity) && !m_stop.load() && !m_pause.load() && !m_stream_error.load() &&
           waits < kBackPressureSteps) {
        QThread::msleep(kBackPressureStepMs);
        ++waits;
        m_bp_waits.fetch_add(1);
    }
    if (waits > 0)
        m_bp_events.fetch_add(1);
    if (waits == kBackPressureSteps && queued() > size_t(capacity)) {
        m_bp_drops.fetch_add(1);
        return false;
    }
    return true;
}

bool ZRStreamParser::append_to_queue(Frame* frame)
{
    // Returns false once Destroy has detached the queue; the caller then deletes the frame. The
    // queue's own mutex is taken inside m_consumer_mutex.
    QMutexLocker consumer(&m_consumer_mutex);
    if (!m_queue)
        return false;
    if (queue_mutex) {
        QMutexLocker lock(queue_mutex);
        m_queue->push_back(frame);
    } else {
        m_queue->push_back(frame);
    }
    return true;
}

void ZRStreamParser::stream_finished()
{
    log().info(QStringLiteral("stream parsing finished"));

    // While looping, the buffering path queues a REPLAY marker (frame number -99, fps -1) and
    // waits until another thread clears m_wait. The direct path waits 1 s.
    if (m_loop && !m_stop.load()) {
        if (m_buffering) {
            auto* marker = new Frame;
            marker->set_frame_number(-99);
            marker->set_timestamp_text("REPLAY");
            marker->set_fps(-1.0);
            if (!append_to_queue(marker))
                delete marker;
            m_wait.store(true);
            while (m_wait.load())
                QThread::msleep(100);
        } else {
            if (!m_owner.load())
                log().error(QStringLiteral("failed to send error"));
            QThread::msleep(1000);
        }
        // A stop that came during the wait (Destroy releases it) ends the stream here.
        if (!m_stop.load()) {
            // The pause that ended this pass has done its work: left set, it would
            // abort every pass that follows at its first bytes.
            m_pause.store(false);
            m_replay_pending = true;
            return;
        }
    }

    // Stop without pause handles deletion. Pause without stop frees the buffers. Neither set is a
    // stream error and leads to a restart. With both set, only the disconnected status goes out.
    const bool stop = m_stop.load();
    const bool pause = m_pause.load();
    if (stop && !pause) {
        log().info(
            QStringLiteral("stream parsing finished :: quit :: running handles :: %1").arg(m_running.load()));
        QMutexLocker end(&m_end_mutex);
        // Without delete_after_reply, a stop ends the thread and no deletion follows.
        if (m_delete_after_reply.load()) {
            if (m_self_delete.load()) {
                log().info(QStringLiteral("stream parsing finished :: self delete"));
                m_delete_on_finish.store(true);
            } else {
                log().info(QStringLiteral("stream parsing finished :: emit can delete"));
                emit_can_delete();
            }
        }
    } else if (pause && !stop) {
        log().info(QStringLiteral("stream parsing finished :: pause active :: running handles :: %1")
                       .arg(m_running.load()));
        // A paused stream restarts from scratch: buffers freed, Content-Type dropped, frame
        // numbering back to 1, corrupt limit set to 100.
        m_cutter.release_buffer();
        std::free(m_frame_buffer);
        m_frame_buffer = nullptr;
        m_frame_capacity.store(0);
        m_part_capacity.store(0);
        m_cutter.reset(false);
        m_frame_number = 1;
        m_corrupted.store(0);
        m_corrupted_limit = 100;
    } else if (!stop && !pause) {
        log().info(QStringLiteral("stream parsing finished :: Stream Error"));
        log().info(QStringLiteral("stream parsing finished :: set restart parser :: running handles :: %1")
                       .arg(m_running.load()));
        // How long the request lived, together with whether it connected and whether the server
        // answered with text, drives the backoff delay.
        const qint64 lived = m_request_start > 0 ? QDateTime::currentMSecsSinceEpoch() - m_request_start : 0;
        const int delay = m_backoff.next_delay_ms(m_connected, lived, m_server_text.load());
        if (m_owner.load() && delay > 0) {
            log().info(QStringLiteral("stream parsing finished :: restart differe de %1ms :: tentative %2")
                           .arg(delay)
                           .arg(m_backoff.attempts()));
            // The timer lives in the thread that owns this object, which has an event
            // loop; this thread is about to end.
            QMetaObject::invokeMethod(
                this,
                [this, delay] {
                    QTimer::singleShot(delay, Qt::PreciseTimer, this, &ZRStreamParser::set_restart);
                },
                Qt::QueuedConnection);
        } else {
            // With no owner or no delay, the restart is requested at once.
            emit set_restart();
        }
    }
    emit send_status_message(QStringLiteral("disconnected"));
}

void ZRStreamParser::Destroy()
{
    log().info(QStringLiteral("Destroy :: running handles :: %1").arg(m_running.load()));
    m_owner.store(nullptr);
    {
        // The queue and sink are detached under the lock the parser thread takes to deliver, so no
        // frame reaches them afterwards.
        QMutexLocker consumer(&m_consumer_mutex);
        m_queue = nullptr;
        queue_mutex = nullptr;
        m_sink = nullptr;
    }
    // Releases a replay wait in stream_finished.
    if (m_wait.load())
        m_wait.store(false);
    // The stop is given under the lock that the end of the transfer takes to mark it
    // finished: a transfer found running here cannot end before it has been told to
    // delete after its reply, so it neither self-deletes half-told nor is also
    // answered here.
    QMutexLocker end(&m_end_mutex);
    // A parser that is already stopped is not given a new threadStop. A running transfer still
    // gets delete_after_reply set below.
    if (!m_stop.load())
        threadStop(true);
    // While a transfer runs, stream_finished answers with can_delete or self-deletion; otherwise
    // the answer comes from here.
    if (m_running.load() != 0) {
        log().warn(QStringLiteral("Destroy :: reply not finished yet"));
        m_delete_after_reply.store(true);
    } else {
        log().info(QStringLiteral("Destroy :: emit can delete"));
        emit_can_delete();
    }
}
