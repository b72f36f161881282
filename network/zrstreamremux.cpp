/*
 * Copies the video, audio and subtitle streams of a recorder stream or file into a temporary
 * output without re-encoding. Every packet gets a time stamp from a running count at the given
 * frame rate. When the whole input has been read, the temporary file is moved to the final name,
 * with blanks in the file name turned into underscores. A given input file is then removed. The
 * result is 0 on success, 1 for a bad rate or a failure while copying or moving, and -15 to -21
 * for the step that failed while opening.
 */
#include "zrstreamremux.h"

#include "ffmpegptr.h"
#include "zrlogger.h"
#include "zrstreamprotocol.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

const ZRLogger& logger()
{
    // A function-local static, built on first use and shared by every instance.
    static const ZRLogger log(QStringLiteral("ZRStream Remux"));
    return log;
}

// The output's I/O context, closed before the context itself is freed.
struct OutputFile
{
    AVFormatContext* context = nullptr;
    bool open = false;
    ~OutputFile()
    {
        if (open)
            avio_closep(&context->pb);
    }
};

} // namespace

ZRStreamRemux::ZRStreamRemux()
{
    logger().info(QStringLiteral("create instance"));
}

ZRStreamRemux::~ZRStreamRemux()
{
    logger().info(QStringLiteral("create destroy"));
}

int ZRStreamRemux::remux(const QString& input_text, const QString& temporary_output,
                         const QString& final_text, double fps, QString* written_path)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("remux url ") + input_text + QStringLiteral(" to file ") + final_text);
    // Blanks leave the file's name only: the folders are the caller's and exist.
    QString name = QFileInfo(final_text).fileName();
    // The folder is cut off before the name is changed. "/v/my clip.mp4" gives the folder "/v/"
    // and the output "/v/my_clip.mp4".
    const QString folder = final_text.left(final_text.size() - name.size());
    const QString final_output = folder + name.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString input = zrstream::without_multipart_word(input_text);
    log.info(QStringLiteral("remux url after convert ") + input + QStringLiteral(" to file ") +
             temporary_output);

    // Time stamps count frames in 1/fps; below one frame a second there is no time base.
    const int rate = int(fps);
    // For 29.97 fps, rate is 29 and rate_hundredths is 2997. Anything below 1 fps fails here.
    const int rate_hundredths = int(fps * 100);
    if (rate < 1 || rate_hundredths < 1) {
        log.error(QStringLiteral("invalid frame rate %1").arg(fps));
        return 1;
    }

    ff::PacketPtr packet = ff::make_packet();
    if (!packet) {
        log.error(QStringLiteral("Could not allocate AVPacket"));
        return 1;
    }

    AVFormatContext* raw_input = nullptr;
    ff::Dict options;
    int rc = avformat_open_input(&raw_input, input.toUtf8().constData(), nullptr, options.out());
    if (rc < 0) {
        log.error(QStringLiteral("Could not open input :: %1").arg(rc));
        return -15;
    }
    // From here on, the input context is freed by its owner on every return.
    ff::InputFormatPtr in(raw_input);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) {
        log.error(QStringLiteral("Failed to retrieve input stream information"));
        return -16;
    }
    av_dump_format(in.get(), 0, input.toUtf8().constData(), 0);

    const QByteArray temporary = temporary_output.toUtf8();
    AVFormatContext* raw_output = nullptr;
    avformat_alloc_output_context2(&raw_output, nullptr, nullptr, temporary.constData());
    if (!raw_output) {
        log.error(QStringLiteral("Could not create output context for ") + temporary_output);
        return -17;
    }
    ff::OutputFormatPtr out(raw_output);
    // Declared after out, so it is destroyed first and closes pb before the output context is
    // freed on an early return.
    OutputFile file;
    file.context = out.get();

    // Dropped streams map to -1, and kept streams get dense output indices in input order, so
    // input streams 0, 2, 3 become 0, 1, 2 when stream 1 is data.
    std::vector<int> stream_map(in->nb_streams, -1);
    int next_index = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* in_stream = in->streams[i];
        const AVMediaType type = in_stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        stream_map[i] = next_index++;
        AVStream* out_stream = avformat_new_stream(out.get(), nullptr);
        if (!out_stream) {
            log.error(QStringLiteral("Failed allocating output stream"));
            return -18;
        }
        if (avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar) < 0) {
            log.error(QStringLiteral("Failed to copy codec parameters"));
            return -19;
        }
        // A zero tag lets the muxer pick the tag that fits its container.
        out_stream->codecpar->codec_tag = 0;
        out_stream->time_base = in_stream->time_base;
        // The rate fields get the whole-number rate, 29 for 29.97, while the time stamps below use
        // the hundredths.
        out_stream->r_frame_rate = AVRational{rate, 1};
        out_stream->avg_frame_rate = AVRational{rate, 1};
    }
    av_dump_format(out.get(), 0, temporary.constData(), 1);

    // Formats with AVFMT_NOFILE do their own I/O and get no pb.
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&out->pb, temporary.constData(), AVIO_FLAG_WRITE) < 0) {
            log.error(QStringLiteral("Could not open output file"));
            return -20;
        }
        file.open = true;
    }
    if (avformat_write_header(out.get(), nullptr) < 0) {
        log.error(QStringLiteral("Error occurred when opening output file"));
        return -21;
    }

    // One frame lasts 100/2997 s at 29.97 fps. With an output base of 1/90000, packet n = 1 gets
    // pts of about 3003.
    const AVRational frame_base{100, rate_hundredths};
    const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    int64_t n = 0;
    bool mux_error = false;
    for (;;) {
        rc = av_read_frame(in.get(), packet.get());
        if (rc < 0)
            break;
        const int index = packet->stream_index;
        // Packets of dropped or unknown streams are released so that the packet can be reused.
        if (index < 0 || unsigned(index) >= in->nb_streams || stream_map[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        packet->stream_index = stream_map[index];
        const AVRational out_base = out->streams[packet->stream_index]->time_base;
        // n counts every packet written, of any stream. dts equals pts, and pos -1 leaves the byte
        // position to the muxer.
        packet->pts = av_rescale_q_rnd(n, frame_base, out_base, rounding);
        packet->dts = packet->pts;
        packet->duration = av_rescale_q_rnd(1, frame_base, out_base, rounding);
        packet->pos = -1;
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0) {
            mux_error = true;
            break;
        }
        ++n;
    }
    if (mux_error)
        log.error(QStringLiteral("Error muxing packet"));
    else
        log.warn(QStringLiteral("failed to read frame"));
    // The trailer is written on every path that got here. Then everything is closed, so the file
    // is complete and released before it is moved.
    av_write_trailer(out.get());
    packet.reset();
    in.reset();
    if (file.open) {
        avio_closep(&out->pb);
        file.open = false;
    }
    out.reset();

    // Only AVERROR_EOF counts as a full read. Any other read error, or a mux error, leaves the
    // temporary file in place and returns 1.
    if (mux_error || rc != AVERROR_EOF) {
        log.error(QStringLiteral("Error occurred "));
        return 1;
    }
    log.info(QStringLiteral("Completed"));

    // Each step is checked: a result of 0 means the video is at final_output.
    if (QFileInfo::exists(final_output) && !QFile::remove(final_output)) {
        log.error(QStringLiteral("Could not replace ") + final_output);
        return 1;
    }
    // QFile::rename does not overwrite an existing file, which is why an old final file is removed
    // first.
    if (!QFile::rename(temporary_output, final_output)) {
        log.error(QStringLiteral("Could not rename ") + temporary_output + QStringLiteral(" to ") +
                  final_output);
        return 1;
    }
    // Set only on success, after the rename.
    if (written_path)
        *written_path = final_output;
    // The input may be a stream address rather than a file: only a file is removed.
    if (QFileInfo(input).isFile() && !QFile::remove(input))
        log.error(QStringLiteral("Could not delete input ") + input);
    return 0;
}
