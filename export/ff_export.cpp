#include "ff_export.h"

#include "frame.h"
#include "recordingname.h"
#include "zraudiopacketextractor.h"
#include "zraudiovideofilereader.h"
#include "zrlogger.h"
#include "zrseektable.h"
#include "zrstreamencoder.h"

#include <cmath>
#include <limits>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRPlayer Exporter"));
    return log;
}

// Decoded pictures held between reader and encoder: memory stays flat whatever the range.
// The reader decodes several times faster than the encoder takes pictures, so a few keep
// the encoder fed; each one is a whole decoded picture (3 MB at 1080p).
constexpr int kQueueLimit = 6;
// A picture the encoder refuses is offered again after a pause, a bounded number of times.
constexpr int kMaxRefusals = 20;
constexpr unsigned long kRefusalPauseMs = 25;
constexpr int kRateFactor = 16;
// Codes of the error table.
constexpr int kEncoderFailure = -5;
constexpr int kFileFailure = -9;
constexpr int kWriteFailure = -4;
constexpr int kNothingEncoded = -10;
constexpr int kRangeNotWhole = -14;

} // namespace

ff_export::ff_export() : m_queue(kQueueLimit) {}

ff_export::~ff_export()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("destruct "));
    set_stop();
    if (QThread::currentThread() != this) {
        while (isRunning()) {
            log.info(QStringLiteral("is running, waiting... "));
            wait(500);
        }
    }
}

bool ff_export::set_encoding(const QString& output_file, const QString& codec, bool overlay_enabled,
                             const QString& overlay_size)
{
    m_output_file = output_file;
    m_codec = codec;
    m_overlay_enabled = overlay_enabled;
    m_overlay_size = overlay_size;
    return true;
}

qint64 ff_export::timestamp_to_ms(const QString& timestamp)
{
    return ZRSeekTable::timestamp_to_ms(timestamp);
}

AVRational ff_export::frame_rate_of(const QList<ZRFrame>& entries)
{
    qint64 intervals = 0;
    qint64 span_ms = 0;
    for (qsizetype i = 0; i < entries.size();) {
        qsizetype j = i + 1;
        while (j < entries.size() && entries.at(j).data_file() == entries.at(i).data_file())
            ++j;
        const qint64 first = timestamp_to_ms(entries.at(i).timestamp());
        const qint64 last = timestamp_to_ms(entries.at(j - 1).timestamp());
        if (first >= 0 && last > first) {
            intervals += j - 1 - i;
            span_ms += last - first;
        }
        i = j;
    }
    if (intervals < 1 || span_ms < 1)
        return AVRational{0, 1};
    const double hundredths = std::round(double(intervals) * 100000.0 / double(span_ms));
    if (hundredths < 1.0 || hundredths > double(std::numeric_limits<int>::max()))
        return AVRational{0, 1};
    AVRational rate{0, 1};
    av_reduce(&rate.num, &rate.den, qint64(hundredths), 100, std::numeric_limits<int>::max());
    return rate;
}

QList<qint64> ff_export::audio_write_times(const QList<qint64>& times)
{
    QList<qint64> out;
    out.reserve(times.size());
    qint64 last = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < times.size(); ++i) {
        qint64 t = times.at(i);
        if (t <= last) {
            t = last + 1;
            if (i + 1 < times.size() && t >= times.at(i + 1)) {
                out << -1;
                continue;
            }
        }
        out << t;
        last = t;
    }
    return out;
}

void ff_export::set_stop()
{
    m_stop = true;
    m_user_stop = true;
    // Wakes the encoding loop and the reader, whichever waits.
    m_queue.stop();
}

void ff_export::run()
{
    const ZRLogger& log = logger();
    ZRAudioVideoFileReader reader(m_files, m_stream, m_start, m_end);
    reader.set_camera_hash(m_camera_names);
    reader.set_frame_queue(&m_queue);
    reader.start(QThread::InheritPriority);

    int failure = encode_range();
    // Whatever the end, the reader goes before this returns, and every picture still
    // queued with it.
    reader.stop();
    reader.wait();
    m_queue.stop();
    m_read_whole = reader.read_whole();
    logger().info(QStringLiteral("reader finished"));
    // Recordings in the range that could not be read are no range without video.
    if (failure == kNothingEncoded && !m_read_whole)
        failure = kRangeNotWhole;
    if (failure != 0) {
        emit error(failure);
    } else if (!m_read_whole && !m_user_stop) {
        log.error(QStringLiteral("part of the range could not be read"));
        emit error(kRangeNotWhole);
    } else {
        log.info(QStringLiteral("Encodage terminé"));
        emit endingsignal();
    }
}

// Returns 0 when the file was written (or the user stopped), else the code to report.
int ff_export::encode_range()
{
    const ZRLogger& log = logger();

    // The range as the reader will serve it, read ahead from the seek tables: its length
    // for the progress and its rate for the encoder.
    ZRAudioVideoFileReader survey(m_files, m_stream, m_start, m_end);
    const QList<ZRFrame> range = survey.read_seek_file(m_files, m_stream, m_start, m_end, false);
    const qint64 total = range.size();
    AVRational rate = frame_rate_of(range);
    if (rate.num <= 0)
        rate = AVRational{25, 1}; // a single picture: any rate shows it
    log.info(QStringLiteral("range :: %1 frames at %2/%3 fps").arg(total).arg(rate.num).arg(rate.den));

    ZRAudioPacketExtractor extractor;
    bool audio_ok = false;
    if (m_audio_requested) {
        QStringList audio_files;
        for (const QFileInfo& file : std::as_const(m_files))
            audio_files << RecordingName::audio_data_for(file.absoluteFilePath());
        audio_ok = extractor.extract(audio_files, timestamp_to_ms(m_start), timestamp_to_ms(m_end));
        log.info(audio_ok ? QStringLiteral("audio inclus dans l'export")
                          : QStringLiteral("aucun audio à exporter (absent ou filtré)"));
    }

    QList<qint64> audio_times;
    for (const auto& packet : std::as_const(extractor.packets))
        audio_times << packet.second;
    audio_times = audio_write_times(audio_times);
    int moved = 0;
    int dropped = 0;
    for (qsizetype i = 0; i < audio_times.size(); ++i) {
        dropped += audio_times.at(i) < 0;
        moved += audio_times.at(i) >= 0 && audio_times.at(i) != extractor.packets.at(i).second;
    }
    if (moved + dropped > 0)
        log.info(QStringLiteral("audio :: packets out of time order: %1 moved, %2 dropped")
                     .arg(moved)
                     .arg(dropped));

    std::unique_ptr<ZRStreamEncoder> encoder;
    qint64 encoded = 0;
    qsizetype audio_index = 0;
    qint64 first_frame_ms = -1;
    int first_frame_number = 0;
    int refusals = 0;
    // A picture the encoder refused stays here to be offered again.
    std::unique_ptr<Frame> frame;
    while (!m_stop) {
        if (!frame)
            frame = m_queue.pop();
        if (!frame)
            break; // the reader's end, or a stop
        const QString stamp = QString::fromUtf8(frame->timestamp_text());

        if (!encoder) {
            if (!frame->is_keyframe()) {
                frame.reset(); // the file starts at the range's first key frame
                continue;
            }
            QString codec = m_codec;
            if (codec.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                codec = QStringLiteral("libx264");
            if (codec.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                codec = QStringLiteral("hevc");
            encoder = std::make_unique<ZRStreamEncoder>();
            if (!encoder->init_encoder(m_output_file, codec.toLower(), rate, frame->width(), frame->height(),
                                       m_overlay_enabled, m_overlay_size,
                                       static_cast<AVPixelFormat>(frame->pix_fmt()),
                                       audio_ok ? extractor.codec_parameters : nullptr, kRateFactor)) {
                log.error(QStringLiteral("failed to init encoder"));
                // A file that cannot be written is told as such; anything else is the encoder's.
                return encoder->failure() == kFileFailure ? kFileFailure : kEncoderFailure;
            }
            first_frame_ms = timestamp_to_ms(stamp);
            first_frame_number = frame->frame_number();
        }

        // Numbers from the first encoded picture: in video-only files they are the times.
        if (!encoder->send_frame(frame->av_frame(), frame->width(), frame->height(), stamp,
                                 frame->drawoverlay(), frame->frame_number() - first_frame_number)) {
            if (encoder->failure() != 0)
                return encoder->failure();
            if (++refusals >= kMaxRefusals) {
                log.error(
                    QStringLiteral("frame %1 refused %2 times").arg(frame->frame_number()).arg(refusals));
                return kEncoderFailure;
            }
            QThread::msleep(kRefusalPauseMs);
            continue;
        }
        refusals = 0;
        ++encoded;
        emit frame_downloaded_encoded(stamp, m_end);
        emit valueChanged(total < 1 ? 0 : int(qMin<qint64>(100, encoded * 100 / total)));

        if (audio_ok && encoder->has_audio() && first_frame_ms >= 0) {
            const qint64 current = timestamp_to_ms(stamp);
            while (audio_index < extractor.packets.size()) {
                AVPacket* packet = extractor.packets.at(audio_index).first;
                const qint64 packet_ms = audio_times.at(audio_index);
                if (packet_ms > current)
                    break;
                if (packet && packet_ms >= first_frame_ms &&
                    !encoder->write_audio_packet(packet, packet_ms - first_frame_ms) &&
                    encoder->failure() != 0)
                    return encoder->failure();
                ++audio_index;
            }
        }
        frame.reset();
    }

    if (encoded == 0) {
        // No picture, no file: whatever the encoder opened goes with it.
        if (m_user_stop)
            return 0;
        log.error(QStringLiteral("aucune frame encodée -> export vide"));
        return kNothingEncoded;
    }
    if (!encoder->end_encoding())
        return encoder->failure() != 0 ? encoder->failure() : kWriteFailure;
    return 0;
}
