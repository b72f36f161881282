#pragma once

// Writes decoded pictures into one video file: the container follows the file name, one
// encoded video stream, and optionally one audio stream whose packets are copied as they
// come. Each picture is converted to the encoder's format, with a black band carrying its
// time and camera name when asked. Used by one worker thread at a time, the one that
// created it; only error() leaves that thread.
//
// The file is written under a temporary name beside the final one and takes the final
// name only once its trailer is written and it is closed, so a failed or abandoned file
// never looks whole.

#include "ffmpegptr.h"
#include "timeband.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdio>

class ZRStreamEncoder : public QObject
{
    Q_OBJECT

public:
    ZRStreamEncoder();
    ~ZRStreamEncoder() override;

    // Once, with the first picture's size and format. codec_name is lower case
    // ("libx264", "hevc", "mjpeg", "vp9", "mpeg4", "av1", "raw"). With audio parameters the
    // file is written with millisecond times; they are taken only when the container can
    // hold that audio, decided before the encoder opens so that the video's timing
    // follows the mode actually used.
    bool init_encoder(const QString& output_path, const QString& codec_name, AVRational fps, int width,
                      int height, bool overlay_enabled, const QString& overlay_size,
                      AVPixelFormat source_format, const AVCodecParameters* audio_parameters,
                      int rate_factor);

    // false: the picture was not accepted (failure() tells whether for good). With the
    // three seek-table arguments the packets go to data_file and seek_file instead of the
    // container, and *time becomes the time of the line last written; those three must
    // stay valid until end_encoding, which writes the encoder's last packets there too.
    bool send_frame(const AVFrame* picture, int width, int height, const QString& timestamp,
                    const QString& overlay_text, int frame_number, FILE* data_file = nullptr,
                    FILE* seek_file = nullptr, QDateTime* time = nullptr);

    // Mode with audio only; relative_ms counts from the first video picture. The muxer
    // takes the packet's data and leaves the packet blank. false when the packet was not
    // written: failure() tells whether the file is spoilt or only that packet refused.
    bool write_audio_packet(AVPacket* packet, qint64 relative_ms);

    // Writes what the encoder still holds, the trailer, closes the file and gives it its
    // final name. false when any of it failed; the file is then removed.
    bool end_encoding();

    void set_start_time(const QDateTime& time) { m_seek_base_time = time; }

    bool has_audio() const { return m_audio_stream != nullptr; }
    // The text burnt into the last picture sent, as handed to the band; empty without a
    // band. A time an hour off changes only a few pixels of a picture: read it here.
    const QString& band_text() const { return m_band_text; }
    AVRational time_base() const;
    // 0 while all went well, else the error-table code of the failure that spoilt the file:
    // -9 when it could not be opened, -4 when it could not be written afterwards.
    int failure() const { return m_failure; }

signals:
    void error(int code);

private:
    bool setup_scalers(int source_width, int source_height, AVPixelFormat source_format);
    bool convert_picture(const AVFrame* picture, const QString& timestamp, const QString& overlay_text);
    bool receive_packets(FILE* data_file, FILE* seek_file, QDateTime* time);
    bool write_video_packet(AVPacket* packet);
    bool write_seek_entry(const AVPacket* packet, FILE* data_file, FILE* seek_file, QDateTime* time);
    void advance_seek_time(const AVPacket* packet, QDateTime* time);
    bool open_output();
    void close_output(bool keep);
    void fail(int code, const QString& text);

    const AVCodec* m_encoder = nullptr;
    ff::CodecContextPtr m_context;
    ff::OutputFormatPtr m_output;
    AVStream* m_video_stream = nullptr;
    AVStream* m_audio_stream = nullptr;
    int m_audio_sample_rate = 0;
    int m_audio_frame_size = 1024;
    qint64 m_first_frame_ms = -1;
    qint64 m_last_pts = -1;
    QDateTime m_seek_base_time;
    double m_previous_packet_seconds = 0.0;
    bool m_seek_started = false;
    FILE* m_seek_data_file = nullptr;
    FILE* m_seek_table_file = nullptr;
    QDateTime* m_seek_time = nullptr;

    ff::SwsPtr m_direct_scaler;
    ff::SwsPtr m_band_scaler_in;
    ff::SwsPtr m_band_scaler_out;
    ff::FramePtr m_encoder_frame;
    ff::FramePtr m_band_frame;
    ff::PacketPtr m_packet;
    // What the source-side scalers were built for; a picture of another size or format
    // rebuilds them.
    int m_source_width = -1;
    int m_source_height = -1;
    AVPixelFormat m_source_format = AV_PIX_FMT_NONE;

    QString m_codec_name;
    QString m_output_path;
    QString m_partial_path;
    bool m_header_written = false;
    bool m_overlay_enabled = true;
    int m_overlay_point_size = -1;
    TimeBand m_band;
    QString m_band_text;
    int m_width = -1;
    int m_height = -1;
    AVRational m_fps{0, 1};
    int m_failure = 0;
};
