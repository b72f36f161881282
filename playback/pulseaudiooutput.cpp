#include "pulseaudiooutput.h"

#include "faultsignals.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

namespace {

// The main loop thread's name: apart from the player's own thread, which tests count.
const char* const kLoopThreadName = "zr-sound-out";

QString context_error(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// No server behind the address, or a server without an output to play on.
bool unreachable_error(int error)
{
    return error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER || error == PA_ERR_NOENTITY;
}

} // namespace

PulseAudioOutput::PulseAudioOutput(QIODevice* source, const QAudioFormat& format, int buffer_ms,
                                   QObject* parent)
    : QObject(parent), m_source(source), m_format(format), m_buffer_ms(buffer_ms), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &PulseAudioOutput::connect_to_server);
}

PulseAudioOutput::~PulseAudioOutput()
{
    close_connection();
}

void PulseAudioOutput::start()
{
    m_failing = false;
    connect_to_server();
}

void PulseAudioOutput::suspend()
{
    hold(true);
}

void PulseAudioOutput::resume()
{
    hold(false);
}

void PulseAudioOutput::drop_buffered()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    // Asked only of a ready stream: in another state the request sets the connection's
    // error, which a failure of the connection would then report.
    if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        if (pa_operation* operation = pa_stream_flush(m_stream, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioOutput::hold(bool held)
{
    m_corked = held;
    if (m_loop) {
        pa_threaded_mainloop_lock(m_loop);
        apply_cork();
        pa_threaded_mainloop_unlock(m_loop);
    }
}

void PulseAudioOutput::connect_to_server()
{
    close_connection();
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        on_broken(m_connection, QStringLiteral("no main loop"), false);
        return;
    }
    pa_threaded_mainloop_set_name(m_loop, kLoopThreadName);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    m_context =
        pa_context_new(pa_threaded_mainloop_get_api(m_loop), name.isEmpty() ? "ZRPlayer" : name.constData());
    if (!m_context) {
        on_broken(m_connection, QStringLiteral("no client context"), false);
        return;
    }
    ++m_connection;
    pa_context_set_state_callback(m_context, &PulseAudioOutput::on_context_state, this);
    // Never a server of our own: the user's session has one or has none.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int error = pa_context_errno(m_context);
        on_broken(m_connection, context_error(m_context), unreachable_error(error));
        return;
    }
    if (pa_threaded_mainloop_start(m_loop) < 0)
        on_broken(m_connection, QStringLiteral("main loop thread did not start"), false);
}

void PulseAudioOutput::close_connection()
{
    if (!m_loop)
        return;
    // Under the lock no callback runs, and once they are cleared and the connection hung
    // up, none will: what the loop still holds for this connection is dropped with it.
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    // The loop thread only polls its sockets: it ends as soon as it is told to.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    // What the loop posted before it ended still waits in the owner's queue: a stream
    // that started just before it broke would otherwise be taken as playing once its
    // connection is gone.
    ++m_connection;
}

void PulseAudioOutput::on_broken(int connection, const QString& reason, bool unreachable)
{
    if (connection != m_connection)
        return;
    close_connection();
    if (!m_failing) {
        m_failing = true;
        emit failed(reason, unreachable);
    }
    m_retry->start();
}

void PulseAudioOutput::on_playing(int connection, const QString& description)
{
    if (connection != m_connection)
        return;
    m_failing = false;
    emit started(description);
}

void PulseAudioOutput::post_broken()
{
    const int connection = m_connection;
    const int error = pa_context_errno(m_context);
    const QString reason = context_error(m_context);
    QMetaObject::invokeMethod(
        this, [this, connection, reason, error] { on_broken(connection, reason, unreachable_error(error)); },
        Qt::QueuedConnection);
}

void PulseAudioOutput::post_playing(const QString& description)
{
    const int connection = m_connection;
    QMetaObject::invokeMethod(
        this, [this, connection, description] { on_playing(connection, description); }, Qt::QueuedConnection);
}

void PulseAudioOutput::on_context_state(pa_context* context, void* data)
{
    unblock_fault_signals_on_this_thread();
    auto* self = static_cast<PulseAudioOutput*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        self->open_stream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->post_broken();
        break;
    default:
        break;
    }
}

void PulseAudioOutput::open_stream()
{
    pa_sample_spec sample_format;
    sample_format.format = PA_SAMPLE_S16NE;
    sample_format.rate = uint32_t(m_format.sampleRate());
    sample_format.channels = uint8_t(m_format.channelCount());
    pa_channel_map map;
    pa_channel_map_init_auto(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, "recorded sound", &sample_format, &map);
    if (!m_stream) {
        post_broken();
        return;
    }
    pa_stream_set_state_callback(m_stream, &PulseAudioOutput::on_stream_state, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioOutput::on_stream_write, this);
    // A short buffer: what the server holds plays late against the picture.
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(m_buffer_ms) * 1000, &sample_format));
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    m_stream_corked = m_corked.load();
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE;
    if (m_stream_corked)
        flags |= PA_STREAM_START_CORKED;
    if (pa_stream_connect_playback(m_stream, nullptr, &buffer, pa_stream_flags_t(flags), nullptr, nullptr) <
        0)
        post_broken();
}

void PulseAudioOutput::apply_cork()
{
    const bool corked = m_corked.load();
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY || corked == m_stream_corked)
        return;
    if (pa_operation* operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
        m_stream_corked = corked;
    }
}

void PulseAudioOutput::on_stream_state(pa_stream* stream, void* data)
{
    unblock_fault_signals_on_this_thread();
    auto* self = static_cast<PulseAudioOutput*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
        // A hold asked for while the stream was being made.
        self->apply_cork();
        const pa_sink_info_cb_t described = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            unblock_fault_signals_on_this_thread();
            if (eol <= 0) // not the end of a list already answered
                static_cast<PulseAudioOutput*>(data)->post_playing(info ? QString::fromUtf8(info->description)
                                                                        : QString());
        };
        if (pa_operation* operation = pa_context_get_sink_info_by_index(
                self->m_context, pa_stream_get_device_index(stream), described, self))
            pa_operation_unref(operation);
        else
            self->post_playing(QString());
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        self->post_broken();
        break;
    default:
        break;
    }
}

void PulseAudioOutput::on_stream_write(pa_stream* stream, size_t bytes, void* data)
{
    unblock_fault_signals_on_this_thread();
    auto* self = static_cast<PulseAudioOutput*>(data);
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(stream));
    while (bytes >= frame) {
        void* buffer = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer)
            return;
        size = std::min(size, bytes);
        size -= size % frame;
        const qint64 read = size > 0 ? self->m_source->read(static_cast<char*>(buffer), qint64(size)) : 0;
        if (read <= 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        pa_stream_write(stream, buffer, size_t(read), nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= size_t(read);
    }
}
