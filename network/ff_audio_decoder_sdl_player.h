#pragma once

// Plays a recorder's live audio (an AAC or MPEG audio stream over HTTP) on the default
// output: FFmpeg opens and decodes the first audio stream, the resampler makes 16-bit
// stereo, and the samples are queued to an SDL2 device. Its state goes out as short
// texts with a colour name for a status label.
//
// Two ways in: begin_stream plays on the player's own thread; get_stream_with_libcurl
// first reads the reply's headers with libcurl on the caller's thread and plays there
// (blocking it) when the content type is an audio one.
//
// Threads: the stop flag, the byte counter and the last activity are atomic; the
// FFmpeg, SDL and libcurl objects belong to whichever thread plays (the player's, or the
// prober's), and the destructor frees them only after that thread has ended. The
// bandwidth timer lives in the creating thread.

#include "ffmpegptr.h"
#include "zrcurl.h"

#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>

class QTimer;
class Http_header_parser;

class ff_audio_decoder_sdl_player : public QThread
{
    Q_OBJECT

public:
    ff_audio_decoder_sdl_player(QString scheme, QString host, QString request, QString port, QString extra);
    explicit ff_audio_decoder_sdl_player(const QUrl& url);
    ~ff_audio_decoder_sdl_player() override;

    // PEM file of the CA that signed the recorder's certificate; empty: the system's.
    // Before begin_stream or the probe.
    void set_ca_file(QString path) { m_ca_file = std::move(path); }

    // Probes, then plays on this thread when the reply is audio. 1 once the probe's
    // transfer has ended.
    int get_stream_with_libcurl(QString scheme, QString host, QString request, QString port);

    static QString rate_text(qint64 bytes_per_second);

public slots:
    void begin_stream();
    void stop_stream();
    void read_stream(char* buffer_curl, int array_size);

signals:
    void send_message(QString colour, QString text);
    void stop_timer();

protected:
    void run() override;

private slots:
    void calculate_bandwidth();
    void stop_and_delete_timer();

private:
    struct DecoderState
    {
        ff::SwrPtr resampler;
        ff::CodecContextPtr codec;
        ff::FramePtr decoded;
        ff::FramePtr converted;
        int out_rate = 48000;
    };

    bool do_direct_streaming(bool mpeg_mode);
    bool decode_and_play_data();
    void close();
    // Sets stop, sends the RED text and stops the timer; true, as the failures return.
    bool fail(const QString& red_text);
    void touch();
    static int interrupt_callback(void* user);
    static size_t write_callback(char* data, size_t size, size_t count, void* user);
    static size_t header_callback(char* data, size_t size, size_t count, void* user);

    // Connection (before start).
    QString m_scheme, m_host, m_port, m_request, m_extra, m_url, m_ca_file;

    // Probe (prober's thread).
    std::unique_ptr<Http_header_parser> m_header_parser;
    zrcurl::EasyPtr m_easy;
    zrcurl::MultiPtr m_multi;

    // Playback (playing thread).
    std::unique_ptr<DecoderState> m_state;
    ff::InputFormatPtr m_input;
    quint32 m_device = 0;
    bool m_device_open = false;
    bool m_sdl_audio = false;
    std::atomic<bool> m_direct_streaming{false};
    bool m_decode_pending = false;
    bool m_interrupted = false;

    // Control, any thread.
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_last_activity{0}; // steady clock, 100 ns ticks

    // Statistics: the counter is added to by the playing thread, taken by the timer's.
    std::atomic<int> m_bytes{0};
    std::atomic<bool> m_counting{false};
    QTimer* m_timer = nullptr;
};
