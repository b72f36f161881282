/*
 * Encodes decoded pictures either into a container file or into a raw data file plus a seek-table
 * file, and can copy an audio stream beside the video. init_encoder picks a codec row, builds the
 * output, adds the streams, opens the encoder and the scalers, and then open_output writes the
 * header into a reserved ".part" name beside the target. send_frame converts each picture, scales
 * it and may draw a time band on it, gives it a rising pts and hands it on. receive_packets then
 * sends each packet to the muxer or to the seek files, while write_audio_packet interleaves copied
 * audio. end_encoding drains the encoder, writes the trailer, and close_output either renames the
 * partial file to the final name or deletes it. The first error code passed to fail stays
 * recorded, and after it send_frame and write_audio_packet refuse all further work.
 */
#include "zrstreamencoder.h"

#include "zrlogger.h"
#include "zrseektable.h"

#include <QFile>
#include <QImage>
#include <QTemporaryFile>

extern "C" {
#include <libavutil/opt.h>
}

#include <filesystem>
#include <system_error>

namespace {

// A function-local static, so the logger is built on first use and shared by every encoder.
const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRStream Encoder"));
    return log;
}

// Codes of the error table: the file could not be opened, or it was opened and then could
// not be written. The table has no sentence of its own for the second; the one about the
// export file itself is the nearest, and the user must not read that the file never opened.
constexpr int kOpenFailure = -9;
constexpr int kWriteFailure = -4;

// One supported codec name with its encoder id, fallback muxer, pixel format and seek-table word.
struct CodecRow
{
    const char* name;
    AVCodecID id;
    const char* format; // raw muxer used when the file name chooses none
    AVPixelFormat pixel_format;
    const char* frame_type; // codec word of a seek-table line
};

// The "raw" row has no fallback muxer. When its file name chooses no container, init_encoder fails
// with code -8.
const CodecRow kCodecs[] = {
    {"mjpeg", AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ420P, "frame/jpeg"},
    {"libx264", AV_CODEC_ID_H264, "h264", AV_PIX_FMT_YUV420P, "frame/h264"},
    {"mpeg4", AV_CODEC_ID_MPEG4, "m4v", AV_PIX_FMT_YUV420P, "frame/mpeg4"},
    {"hevc", AV_CODEC_ID_HEVC, "hevc", AV_PIX_FMT_YUV420P, "frame/h265"},
    {"av1", AV_CODEC_ID_AV1, "av1", AV_PIX_FMT_YUV420P, "frame/av1"},
    {"vp9", AV_CODEC_ID_VP9, "vp9", AV_PIX_FMT_YUV420P, "frame/vp9"},
    {"raw", AV_CODEC_ID_RAWVIDEO, nullptr, AV_PIX_FMT_YUV420P, ""},
};

// Exact, case-sensitive match on the row name. An unknown name yields nullptr, and init_encoder
// rejects it.
const CodecRow* codec_row(const QString& name)
{
    for (const CodecRow& row : kCodecs)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

// Maps the overlay size word to a point size, for example "large" gives 20. Any other word gives
// -1, which is passed to TimeBand unchanged.
int overlay_point_size(const QString& size)
{
    if (size == QLatin1String("small"))
        return 12;
    if (size == QLatin1String("normal"))
        return 16;
    if (size == QLatin1String("large"))
        return 20;
    if (size == QLatin1String("extralarge"))
        return 26;
    return -1;
}

// "yyyy-MM-dd HH:mm:ss:zzz" of a seek-table stamp; the stamp itself when it does not read.
QString band_time(const QString& timestamp)
{
    QDate date;
    QTime time;
    if (!ZRSeekTable::parse_timestamp(timestamp, &date, &time))
        return timestamp;
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           time.toString(QStringLiteral("HH:mm:ss:zzz"));
}

// avcodec_parameters_free takes a pointer to the pointer, so the deleter passes the address of its
// own copy.
struct CodecParametersFree
{
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

// Converts with QFile::encodeName, so std::filesystem receives the same bytes Qt uses for that
// file name.
std::filesystem::path native_path(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

ZRStreamEncoder::ZRStreamEncoder() = default;

// After end_encoding, the pb is already closed and the partial path cleared, so this call removes
// nothing.
ZRStreamEncoder::~ZRStreamEncoder()
{
    logger().info(QStringLiteral("destruct"));
    // Never ended, or ended in failure: nothing may stay behind that looks like an export.
    close_output(false);
}

// Before a context exists the result is {0, 1}, and callers must not divide by it.
AVRational ZRStreamEncoder::time_base() const
{
    return m_context ? m_context->time_base : AVRational{0, 1};
}

// Only the first code is kept, and it makes later sends refuse. The error signal is emitted on
// every call.
void ZRStreamEncoder::fail(int code, const QString& text)
{
    logger().error(text);
    if (m_failure == 0)
        m_failure = code;
    emit error(code);
}

// Only failures that have a code in the error table go through fail and emit error; the others are
// only logged before false is returned. The output path, codec name and overlay flag are stored
// before any check.
bool ZRStreamEncoder::init_encoder(const QString& output_path, const QString& codec_name, AVRational fps,
                                   int width, int height, bool overlay_enabled, const QString& overlay_size,
                                   AVPixelFormat source_format, const AVCodecParameters* audio_parameters,
                                   int rate_factor)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("init encoder :: video codec ") + codec_name);
    m_output_path = output_path;
    m_codec_name = codec_name;
    m_overlay_enabled = overlay_enabled;

    const CodecRow* row = codec_row(codec_name);
    if (!row) {
        log.error(QStringLiteral("init encoder :: Failed to set video codec ") + codec_name);
        return false;
    }
    m_overlay_point_size = overlay_point_size(overlay_size);
    m_width = width;
    m_height = height;
    m_fps = fps;
    log.info(QStringLiteral("init encoder :: fps %1/%2").arg(fps.num).arg(fps.den));
    log.info(QStringLiteral("init encoder :: codec size %1x%2").arg(width).arg(height));
    // Zero or negative values would give a zero time base and a zero-sized frame buffer further
    // down.
    if (fps.num <= 0 || fps.den <= 0 || width <= 0 || height <= 0) {
        log.error(QStringLiteral("init encoder :: invalid frame rate or size"));
        return false;
    }

    const QByteArray path = output_path.toUtf8();
    AVFormatContext* output = nullptr;
    // The file name's extension picks the container first. If it picks none, the codec's raw muxer
    // is tried, so "clip.xyz" with libx264 is written by the h264 muxer.
    avformat_alloc_output_context2(&output, nullptr, nullptr, path.constData());
    if (!output && !codec_name.isEmpty() && row->format)
        avformat_alloc_output_context2(&output, nullptr, row->format, path.constData());
    // Ownership is taken before any check, so the context is freed on every early return below.
    m_output.reset(output);
    // A container without video (an audio-only extension) would take no picture at all.
    if (!output || output->oformat->video_codec == AV_CODEC_ID_NONE) {
        fail(-8, QStringLiteral("init encoder :: Output format allocation error"));
        return false;
    }

    log.info(QStringLiteral("init encoder :: Add video stream"));
    m_encoder = avcodec_find_encoder(row->id);
    if (!m_encoder) {
        fail(-6, QStringLiteral("init encoder :: Could not find encoder"));
        return false;
    }
    m_video_stream = avformat_new_stream(output, nullptr);
    if (!m_video_stream) {
        log.error(QStringLiteral("add video stream :: Could not allocate stream"));
        return false;
    }
    m_video_stream->id = int(output->nb_streams) - 1;
    m_context.reset(avcodec_alloc_context3(m_encoder));
    if (!m_context) {
        log.error(QStringLiteral("add video stream :: Could not alloc an encoding context"));
        return false;
    }

    // The audio stream is settled before the encoder opens: its time base depends on it.
    if (audio_parameters) {
        // avformat_query_codec returns 0 for "not supported" and a negative value for "unknown",
        // and only 0 drops the audio. Every branch that drops it leaves a video-only export.
        CodecParametersPtr copy(avcodec_parameters_alloc());
        if (avformat_query_codec(output->oformat, audio_parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
            log.warn(QStringLiteral("init encoder :: container cannot hold the audio -> video only"));
        } else if (!copy || avcodec_parameters_copy(copy.get(), audio_parameters) < 0) {
            log.warn(QStringLiteral("init encoder :: failed to copy audio codec params -> video only"));
        } else if (!(m_audio_stream = avformat_new_stream(output, nullptr)) ||
                   avcodec_parameters_copy(m_audio_stream->codecpar, copy.get()) < 0) {
            log.warn(QStringLiteral("init encoder :: could not allocate audio stream -> video only"));
            m_audio_stream = nullptr;
        } else {
            // A zero tag lets the muxer choose the tag that fits its container, instead of keeping
            // the source's tag.
            m_audio_stream->codecpar->codec_tag = 0;
            m_audio_stream->id = int(output->nb_streams) - 1;
            // If the source lacks them, the defaults are 8000 Hz and 1024 samples per packet, and
            // the stream counts in samples.
            m_audio_sample_rate = copy->sample_rate > 0 ? copy->sample_rate : 8000;
            m_audio_frame_size = copy->frame_size > 0 ? copy->frame_size : 1024;
            m_audio_stream->time_base = AVRational{1, m_audio_sample_rate};
            log.info(QStringLiteral("init encoder :: audio stream added (stream-copy, %1 Hz)")
                         .arg(m_audio_sample_rate));
        }
    }

    AVCodecContext* context = m_context.get();
    if (m_audio_stream) {
        // With audio, video pts are milliseconds taken from the picture timestamps. No B-frames
        // means packets leave in presentation order. Without audio, one tick is one frame: 25/1
        // fps gives a time base of 1/25.
        context->time_base = AVRational{1, 1000};
        context->max_b_frames = 0;
    } else {
        context->time_base = av_inv_q(fps);
    }
    context->framerate = fps;
    // One key frame per second of pictures: 30000/1001 fps gives 29.97, which rounds to 30. Rates
    // below 0.5 fps still give 1.
    context->gop_size = qMax(1, qRound(av_q2d(fps)));
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->codec_id = row->id;
    context->width = width;
    context->height = height;
    // As many encoder threads as the machine has cores, as the command-line tool does.
    context->thread_count = 0;
    // H.264, HEVC and AV1 keep the encoder's own rate control. The other codecs get quantizers
    // bounded to 2..31, with a step of at most 1 between frames.
    if (row->id == AV_CODEC_ID_H264 || row->id == AV_CODEC_ID_HEVC || row->id == AV_CODEC_ID_AV1) {
        log.info(QStringLiteral("init encoder :: init codec context for ") + codec_name);
        context->pix_fmt = AV_PIX_FMT_YUV420P;
    } else {
        context->pix_fmt = row->pixel_format;
        context->qmin = 2;
        context->qmax = 31;
        context->max_qdiff = 1;
        context->rc_min_rate = 0;
        context->rc_max_rate = 0;
    }
    // CRF is set as a decimal string, and only for the three encoders listed. The result of
    // av_opt_set is not checked.
    if (row->id == AV_CODEC_ID_H264 || row->id == AV_CODEC_ID_HEVC || row->id == AV_CODEC_ID_VP9)
        av_opt_set(context->priv_data, "crf", QByteArray::number(rate_factor).constData(), 0);

    log.info(QStringLiteral("init encoder :: Find for encoder ") + codec_name);
    if (avcodec_open2(context, m_encoder, nullptr) < 0) {
        fail(-6, QStringLiteral("init encoder :: Could not open encoder "));
        return false;
    }
    if (avcodec_parameters_from_context(m_video_stream->codecpar, context) < 0) {
        log.error(QStringLiteral("init encoder :: fail to copy parameters "));
        return false;
    }
    // The muxer may still change the stream's time base when it writes the header, which is why
    // receive_packets rescales each packet from the context's time base.
    m_video_stream->time_base = context->time_base;
    m_video_stream->avg_frame_rate = fps;

    m_encoder_frame = ff::make_frame();
    m_packet = ff::make_packet();
    if (!m_encoder_frame || !m_packet) {
        log.error(QStringLiteral("init encoder :: out of memory"));
        return false;
    }
    // The frame the encoder reads is allocated once, at the encoder's format and output size, and
    // every picture is converted into it.
    m_encoder_frame->format = context->pix_fmt;
    m_encoder_frame->width = width;
    m_encoder_frame->height = height;
    if (av_frame_get_buffer(m_encoder_frame.get(), 0) < 0) {
        log.error(QStringLiteral("init encoder :: out of memory"));
        return false;
    }
    if (m_overlay_enabled)
        m_band = TimeBand(m_overlay_point_size);
    // Must follow the context setup, since the scalers target the context's pix_fmt.
    if (!setup_scalers(width, height, source_format)) {
        log.error(QStringLiteral("init encoder :: no conversion from the source format"));
        return false;
    }
    if (!open_output())
        return false;
    log.info(QStringLiteral("init encoder :: Initialisation DONE"));
    return true;
}

// Writes into a unique "<output>.XXXXXX.part" file, so the final name appears only when
// close_output renames a finished file. QTemporaryFile only reserves the name: it is closed
// without removal and then reopened by avio_open. Formats flagged AVFMT_NOFILE get no file and no
// partial path.
bool ZRStreamEncoder::open_output()
{
    const ZRLogger& log = logger();
    AVFormatContext* output = m_output.get();
    log.info(QStringLiteral("init encoder :: dump format "));
    av_dump_format(output, 0, m_output_path.toUtf8().constData(), 1);
    log.info(QStringLiteral("init encoder :: IO Open"));
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        // A name of its own beside the final file, reserved here and then rewritten.
        QTemporaryFile partial(m_output_path + QStringLiteral(".XXXXXX.part"));
        partial.setAutoRemove(false);
        if (!partial.open()) {
            fail(kOpenFailure, QStringLiteral("Could not open ") + m_output_path);
            return false;
        }
        m_partial_path = partial.fileName();
        partial.close();
        if (avio_open(&output->pb, m_partial_path.toUtf8().constData(), AVIO_FLAG_WRITE) < 0) {
            QFile::remove(m_partial_path);
            m_partial_path.clear();
            fail(kOpenFailure, QStringLiteral("Could not open ") + m_output_path);
            return false;
        }
    }
    const int written = avformat_write_header(output, nullptr);
    if (written < 0) {
        // A set pb error means the file itself could not be written, which reports the
        // open-failure code. Any other header refusal reports -7.
        const bool io = output->pb && output->pb->error < 0;
        fail(io ? kOpenFailure : -7, QStringLiteral("init encoder :: Could not write the header of %1 :: %2")
                                         .arg(m_output_path, ff::error_text(written)));
        // Removes the partial file, since no usable export can follow a failed header.
        close_output(false);
        return false;
    }
    m_header_written = true;
    return true;
}

// keep asks for the partial file to be published under the output name. A failed close or a failed
// rename turns keep into false, and then the partial file is deleted. With no output, no pb or a
// NOFILE format, only the partial name is dealt with.
void ZRStreamEncoder::close_output(bool keep)
{
    AVFormatContext* output = m_output.get();
    if (!output || !output->pb || (output->oformat->flags & AVFMT_NOFILE)) {
        if (!keep && !m_partial_path.isEmpty())
            QFile::remove(m_partial_path);
        m_partial_path.clear();
        return;
    }
    // A close error matters only when keeping, because a discarded file is removed anyway.
    if (avio_closep(&output->pb) < 0 && keep) {
        fail(kWriteFailure, QStringLiteral("Could not close ") + m_output_path);
        keep = false;
    }
    if (m_partial_path.isEmpty())
        return;
    if (keep) {
        // The reserved file is widened to owner read-write and read for group and others before it
        // takes the final name.
        QFile::setPermissions(m_partial_path,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        std::error_code renamed;
        // The error_code overload reports failure through renamed instead of throwing, and an
        // existing file at the output path is replaced.
        std::filesystem::rename(native_path(m_partial_path), native_path(m_output_path), renamed);
        if (renamed) {
            fail(kWriteFailure,
                 QStringLiteral("Could not rename %1 to %2 :: %3")
                     .arg(m_partial_path, m_output_path, QString::fromStdString(renamed.message())));
            keep = false;
        }
    }
    if (!keep)
        QFile::remove(m_partial_path);
    m_partial_path.clear();
}

// All scaler state is cleared first and m_source_width is set to -1. Then a failed setup matches
// no picture's width, so the next picture tries the setup again.
bool ZRStreamEncoder::setup_scalers(int source_width, int source_height, AVPixelFormat source_format)
{
    m_source_width = -1;
    m_direct_scaler.reset();
    m_band_scaler_in.reset();
    m_band_scaler_out.reset();
    m_band_frame.reset();
    const AVPixelFormat target = m_context->pix_fmt;
    if (!m_overlay_enabled) {
        m_direct_scaler.reset(sws_getContext(source_width, source_height, source_format, m_width, m_height,
                                             target, SWS_SPLINE, nullptr, nullptr, nullptr));
        if (!m_direct_scaler)
            return false;
    } else {
        // The band is drawn on a BGRA copy at the source size, then that copy is converted.
        m_band_frame = ff::make_frame();
        if (!m_band_frame)
            return false;
        m_band_frame->format = AV_PIX_FMT_BGRA;
        m_band_frame->width = source_width;
        m_band_frame->height = source_height;
        if (av_frame_get_buffer(m_band_frame.get(), 0) < 0)
            return false;
        // In overlay mode the first scaler only converts to BGRA at the source size, and the
        // second scaler does the resizing to the output size.
        m_band_scaler_in.reset(sws_getContext(source_width, source_height, source_format, source_width,
                                              source_height, AV_PIX_FMT_BGRA, SWS_SPLINE, nullptr, nullptr,
                                              nullptr));
        m_band_scaler_out.reset(sws_getContext(source_width, source_height, AV_PIX_FMT_BGRA, m_width,
                                               m_height, target, SWS_SPLINE, nullptr, nullptr, nullptr));
        if (!m_band_scaler_in || !m_band_scaler_out)
            return false;
    }
    m_source_width = source_width;
    m_source_height = source_height;
    m_source_format = source_format;
    return true;
}

bool ZRStreamEncoder::convert_picture(const AVFrame* picture, const QString& timestamp,
                                      const QString& overlay_text)
{
    const auto format = static_cast<AVPixelFormat>(picture->format);
    // The recording's size may change between two files of a range: the scalers follow
    // the source, the encoder keeps the first picture's size.
    if (picture->width != m_source_width || picture->height != m_source_height || format != m_source_format) {
        logger().info(
            QStringLiteral("send frame :: source now %1x%2").arg(picture->width).arg(picture->height));
        if (!setup_scalers(picture->width, picture->height, format))
            return false;
    }
    AVFrame* target = m_encoder_frame.get();
    // The encoder may still hold the previous picture's buffer.
    if (av_frame_make_writable(target) < 0)
        return false;
    if (!m_overlay_enabled) {
        return sws_scale(m_direct_scaler.get(), picture->data, picture->linesize, 0, picture->height,
                         target->data, target->linesize) > 0;
    }
    AVFrame* band = m_band_frame.get();
    if (sws_scale(m_band_scaler_in.get(), picture->data, picture->linesize, 0, picture->height, band->data,
                  band->linesize) <= 0)
        return false;
    // The QImage wraps the band buffer without a copy, so the drawing lands in the frame itself.
    // On little-endian machines the bytes of BGRA are what RGB32 expects.
    QImage image(band->data[0], band->width, band->height, band->linesize[0], QImage::Format_RGB32);
    if (image.isNull())
        return true;
    m_band_text = band_time(timestamp);
    if (!overlay_text.isEmpty())
        m_band_text = overlay_text + QStringLiteral(" | ") + m_band_text;
    m_band.draw(&image, m_band_text);
    return sws_scale(m_band_scaler_out.get(), band->data, band->linesize, 0, band->height, target->data,
                     target->linesize) > 0;
}

bool ZRStreamEncoder::send_frame(const AVFrame* picture, int width, int height, const QString& timestamp,
                                 const QString& overlay_text, int frame_number, FILE* data_file,
                                 FILE* seek_file, QDateTime* time)
{
    Q_UNUSED(width);
    Q_UNUSED(height);
    // Nothing is encoded after a recorded failure, before the header is written, or after
    // end_encoding.
    if (m_failure != 0 || !m_context || !m_header_written)
        return false;
    // The picture's own size and format describe its memory; they are what is read.
    if (!picture || !picture->data[0] || picture->width <= 0 || picture->height <= 0)
        return false;
    if (!convert_picture(picture, timestamp, overlay_text)) {
        logger().error(QStringLiteral("Error converting a frame for encoding"));
        return false;
    }

    // Without audio the pts is the caller's frame number. With audio it is milliseconds since the
    // first readable timestamp: stamps at 1000 ms and 1040 ms give 0 and 40. An unreadable stamp
    // falls back to the frame number.
    qint64 pts = frame_number;
    if (m_audio_stream) {
        const qint64 ms = ZRSeekTable::timestamp_to_ms(timestamp);
        if (ms >= 0) {
            if (m_first_frame_ms < 0)
                m_first_frame_ms = ms;
            pts = ms - m_first_frame_ms;
        }
    }
    // Encoders refuse a time that does not move forward.
    if (pts <= m_last_pts)
        pts = m_last_pts + 1;
    m_last_pts = pts;
    m_encoder_frame->pts = pts;

    const int sent = avcodec_send_frame(m_context.get(), m_encoder_frame.get());
    // The encoder has already been drained, so the picture is dropped without error.
    if (sent == AVERROR_EOF) {
        logger().info(QStringLiteral("send frame EOF."));
        return true;
    }
    if (sent < 0) {
        logger().error(QStringLiteral("Error sending a frame for encoding"));
        return false;
    }
    return receive_packets(data_file, seek_file, time);
}

bool ZRStreamEncoder::receive_packets(FILE* data_file, FILE* seek_file, QDateTime* time)
{
    AVPacket* packet = m_packet.get();
    if (!packet) {
        logger().error(QStringLiteral("Error on packet alloc"));
        return false;
    }
    // All three seek arguments must be present for seek mode. They are kept so that the drain in
    // end_encoding writes to the same files.
    const bool seek_output = data_file && seek_file && time;
    if (seek_output) {
        m_seek_data_file = data_file;
        m_seek_table_file = seek_file;
        m_seek_time = time;
    }
    int received = 0;
    // Drains every packet the encoder has ready. EAGAIN means it needs more input, and EOF means
    // it is fully drained; both end the loop normally.
    while ((received = avcodec_receive_packet(m_context.get(), packet)) == 0) {
        bool written = false;
        if (seek_output) {
            // Seek-mode packets are not rescaled, because advance_seek_time reads their dts in the
            // context's time base.
            written = write_seek_entry(packet, data_file, seek_file, time);
        } else {
            av_packet_rescale_ts(packet, m_context->time_base, m_video_stream->time_base);
            packet->stream_index = m_video_stream->index;
            written = write_video_packet(packet);
        }
        // The packet is reused for every receive, so it is unreferenced after each write.
        av_packet_unref(packet);
        if (!written)
            return false;
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
        logger().error(QStringLiteral("Error receiving a packet :: ") + ff::error_text(received));
        return false;
    }
    return true;
}

bool ZRStreamEncoder::write_video_packet(AVPacket* packet)
{
    // With audio present the muxer interleaves video and audio by time. Video alone is written
    // straight through.
    const int written = m_audio_stream ? av_interleaved_write_frame(m_output.get(), packet)
                                       : av_write_frame(m_output.get(), packet);
    if (written < 0) {
        fail(kWriteFailure, QStringLiteral("Could not write a video packet to %1 :: %2")
                                .arg(m_output_path, ff::error_text(written)));
        return false;
    }
    return true;
}

bool ZRStreamEncoder::write_audio_packet(AVPacket* packet, qint64 relative_ms)
{
    if (!m_audio_stream || !packet || m_failure != 0 || !m_header_written)
        return false;
    packet->stream_index = m_audio_stream->index;
    // Milliseconds are converted to the audio time base: at 8000 Hz, 250 ms gives 2000. The
    // duration is one frame of samples, so 1024 samples at 1/8000 stays 1024.
    packet->pts = packet->dts = av_rescale_q(relative_ms, AVRational{1, 1000}, m_audio_stream->time_base);
    if (m_audio_sample_rate > 0)
        packet->duration =
            av_rescale_q(m_audio_frame_size, AVRational{1, m_audio_sample_rate}, m_audio_stream->time_base);
    packet->pos = -1;
    const int written = av_interleaved_write_frame(m_output.get(), packet);
    if (written < 0) {
        const QString text = QStringLiteral("Could not write an audio packet to %1 :: %2")
                                 .arg(m_output_path, ff::error_text(written));
        // A packet the muxer refuses leaves the file as it was: only a file that can no
        // longer be written ends the export.
        if (m_output->pb && m_output->pb->error < 0)
            fail(kWriteFailure, text);
        else
            logger().warn(text + QStringLiteral(" -> packet dropped"));
        return false;
    }
    return true;
}

// Returns true only when the drain, the trailer and the rename all succeeded and no failure was
// recorded. In every case the header flag is cleared, so later sends refuse.
bool ZRStreamEncoder::end_encoding()
{
    logger().info(QStringLiteral("end_encoding"));
    if (!m_output)
        return false;
    bool ok = m_failure == 0 && m_header_written;
    // Encoders with look-ahead still hold the last pictures: without this drain the end of
    // every file is lost.
    if (ok && m_context && avcodec_send_frame(m_context.get(), nullptr) >= 0)
        ok = receive_packets(m_seek_data_file, m_seek_table_file, m_seek_time);
    // A failed export gets no trailer, and close_output(false) then deletes its partial file.
    if (ok) {
        const int trailer = av_write_trailer(m_output.get());
        if (trailer < 0) {
            fail(kWriteFailure, QStringLiteral("Could not write the trailer of %1 :: %2")
                                    .arg(m_output_path, ff::error_text(trailer)));
            ok = false;
        }
    }
    m_header_written = false;
    close_output(ok);
    return ok && m_failure == 0;
}

// Appends the packet's bytes to the data file, and to the table a line
// "<yyyyMMddHHmmsszzz>:video1:<frame type>:<W>x<H>:<key 1|0>:<size>". The table lists each
// packet's size in the order its bytes were appended.
bool ZRStreamEncoder::write_seek_entry(const AVPacket* packet, FILE* data_file, FILE* seek_file,
                                       QDateTime* time)
{
    advance_seek_time(packet, time);
    const CodecRow* row = codec_row(m_codec_name);
    const QByteArray line =
        m_seek_base_time.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toUtf8() +
        ":video1:" + QByteArray(row ? row->frame_type : "") + ':' + QByteArray::number(m_context->width) +
        'x' + QByteArray::number(m_context->height) + ':' + ((packet->flags & AV_PKT_FLAG_KEY) ? '1' : '0') +
        ':' + QByteArray::number(packet->size) + '\n';
    if (std::fwrite(packet->data, 1, std::size_t(packet->size), data_file) != std::size_t(packet->size) ||
        std::fwrite(line.constData(), 1, std::size_t(line.size()), seek_file) != std::size_t(line.size())) {
        fail(kWriteFailure, QStringLiteral("Could not write a seek-table entry"));
        return false;
    }
    return true;
}

void ZRStreamEncoder::advance_seek_time(const AVPacket* packet, QDateTime* time)
{
    const double raw =
        packet->dts == AV_NOPTS_VALUE ? 0.0 : double(packet->dts) * av_q2d(m_context->time_base);
    // The dts in seconds is kept to six significant digits through a string round-trip before
    // differences are taken.
    const double seconds = QString::number(raw, 'g', 6).toDouble();
    // The first packet keeps the base time. A packet decoded at 0 s is no first packet:
    // with B-frames decode times start below 0.
    if (m_seek_started)
        m_seek_base_time =
            m_seek_base_time.addMSecs(qRound64((seconds - m_previous_packet_seconds) * 1000.0));
    m_seek_started = true;
    m_previous_packet_seconds = seconds;
    if (time)
        *time = m_seek_base_time;
}
