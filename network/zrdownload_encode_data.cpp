/*
 * Downloads a range of recorded video on its own thread and turns it into a file. A stream client
 * fills a frame queue shared under a mutex, and run() drains it either into a raw file that is
 * then remuxed, or into an encoder. Progress goes out per frame; the end goes out as finished() or
 * as error() with a negative code. After the video is made, a base64 descriptor may be appended to
 * a file, and both files may be zipped into an archive and then removed. set_stop may come from
 * any thread and reaches the client through the parser mutex.
 */
#include "zrdownload_encode_data.h"

#include "frame.h"
#include "http_singleton.h"
#include "zrlogger.h"
#include "zrseektable.h"
#include "zrstreamencoder.h"
#include "zrstreamparser.h"
#include "zrstreamprotocol.h"
#include "zrstreamremux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTextStream>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("Raw data downloader"));
    return log;
}

// The two lines written without a blank after "::".
const ZRLogger& tight_logger()
{
    static const ZRLogger log(QStringLiteral("Raw data downloader"), QStringLiteral(" ::"));
    return log;
}

// Empty-queue waits: 30 waits of 200 ms make about 6 s without a frame in raw mode, and 30 of 500
// ms make about 15 s when encoding, before the job stops.
constexpr int kRawWaitMs = 200;
constexpr int kEncodeWaitMs = 500;
constexpr int kMaxEmptyWaits = 30;
constexpr int kMaxRemuxCalls = 50;
// A frame the output refuses is offered again this many times, a pause apart, before
// the job gives up: a disk that stays full does not come back by itself.
constexpr int kMaxRefusals = 10;
constexpr int kRefusalPauseMs = 100;
// A finished encode with fewer than 50 pictures counts as failed. The two capacities are the queue
// sizes handed to the stream client for each mode.
constexpr int kMinEncodedFrames = 50;
constexpr int kEncodeCapacity = 30;
constexpr int kRawCapacity = 60;
constexpr double kDefaultFps = 25.0;
// A space between two pictures longer than this many usual spaces, and than a second, is
// a gap of the recording (motion recording, a lost stretch), not a slow picture.
constexpr qint64 kGapSteps = 4;
constexpr qint64 kGapMs = 1000;

// Codes sent with error(); write_descriptor and archive return further codes from -22 to -33.
constexpr int kNoFramesRaw = -1;
constexpr int kEncoderFailure = -5;
constexpr int kFileFailure = -9;
constexpr int kNoFramesEncode = -10;
constexpr int kParseError = -11;
constexpr int kTooFewFrames = -14;
constexpr int kRawFileFailure = -20;
constexpr int kArchiveExists = -29;
constexpr int kUserStop = -34;

// fromMSecsSinceEpoch gives local time by default, so the text shows the instant in the local
// zone.
QString time_text(qint64 ms, const char* format)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QLatin1String(format));
}

// zip_discard drops an archive without writing it, so an early return in archive() leaves no
// half-made file.
struct ZipClose
{
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;

} // namespace

ZRDownload_encode_data::ZRDownload_encode_data(QString protocol, QString host, QString port, QString key,
                                               QString start, QString video_path, QString video_format,
                                               QString resolution, QString overlay_text, unsigned int id,
                                               int preroll_seconds, int overlay_flag, int duration_seconds)
    : m_host(std::move(host)), m_port(std::move(port)), m_protocol(std::move(protocol)),
      m_video_path(std::move(video_path)), m_video_format(std::move(video_format)),
      m_overlay_text(std::move(overlay_text)), m_overlay_flag(overlay_flag), m_duration(duration_seconds)
{
    logger().info(QStringLiteral("construct with video format ") + m_video_format);
    // Times are instants: a range across a change of the clocks keeps its length.
    const qint64 start_ms = ZRSeekTable::timestamp_to_ms(start + QStringLiteral("000"));
    QString end_time;
    m_start_time = start;
    // When the start cannot be read, the request carries the start text as given and an empty end
    // time.
    if (start_ms >= 0) {
        // The preroll moves only the requested start; the end still counts from the given start.
        // Example: start 12:00:00, preroll 5, duration 60 asks from 11:59:55 to 12:01:01, and
        // frames after 12:01:00.000 are cut.
        if (preroll_seconds >= 1)
            m_start_time = time_text(start_ms - qint64(preroll_seconds) * 1000, "yyyyMMddHHmmss");
        m_end_ms = start_ms + qint64(duration_seconds) * 1000;
        m_end_limit = time_text(m_end_ms, "yyyy-MM-dd HH:mm:ss.zzz");
        end_time = time_text(m_end_ms + 1000, "yyyyMMddHHmmss");
    }
    m_request = zrstream::playback_request(key, int(id), resolution, m_start_time, end_time);
}

// The request is sent as given; no end time is derived from it.
ZRDownload_encode_data::ZRDownload_encode_data(QString protocol, QString host, QString port, QString request)
    : m_host(std::move(host)), m_port(std::move(port)), m_request(std::move(request)),
      m_protocol(std::move(protocol))
{
}

ZRDownload_encode_data::ZRDownload_encode_data() = default;

ZRDownload_encode_data::~ZRDownload_encode_data()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("destruct"));
    // A running job is stopped and joined first, because run() still uses the client and the
    // queue.
    const bool running = isRunning();
    if (running) {
        set_stop();
        wait();
    }
    stop_stream_client();
    clear_queue();
    log.info(QStringLiteral("destruct :: %1").arg(running ? 1 : 0));
}

// The queue owns each Frame until pop_front or this method deletes it.
void ZRDownload_encode_data::clear_queue()
{
    QMutexLocker lock(&m_queue_mutex);
    while (!m_queue.empty()) {
        delete m_queue.front();
        m_queue.pop_front();
    }
}

void ZRDownload_encode_data::set_descriptor(QString data_base64, QString path)
{
    m_descriptor_data = std::move(data_base64);
    m_descriptor_path = std::move(path);
}

// Takes the median of the positive spaces between stamps, treats spaces above max(1 s, 4 × median)
// as gaps, and averages the rest. Example: stamps 0, 33, 66, 100, 5100, 5133, 5166, 5200 give
// spaces 33, 33, 34, 5000, 33, 33, 34. The median is 33 and the limit is 1000, so 5000 is dropped,
// and 6 spaces over 200 ms give 30.00.
double ZRDownload_encode_data::raw_frame_rate(const QList<qint64>& times_ms, int frames, int duration_seconds,
                                              double announced_fps)
{
    // The range asked for says nothing of the pictures' rate: a reply that ends early or
    // a recording with gaps holds fewer pictures than the range at the same speed.
    std::vector<qint64> steps;
    for (qsizetype i = 1; i < times_ms.size(); ++i) {
        const qint64 step = times_ms[i] - times_ms[i - 1];
        if (step > 0)
            steps.push_back(step);
    }
    if (!steps.empty()) {
        std::vector<qint64> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
        // The median never exceeds this limit, so at least one space is kept and total is above
        // zero.
        const qint64 gap = std::max<qint64>(kGapMs, kGapSteps * sorted[sorted.size() / 2]);
        qint64 total = 0;
        qint64 count = 0;
        for (const qint64 step : steps) {
            if (step <= gap) {
                total += step;
                ++count;
            }
        }
        // Whole milliseconds make 30 frames a second 33, 33, 34: the mean over many
        // spaces, rounded to the hundredth, gives the rate back.
        const double rate = std::round(count * 1000.0 * 100.0 / double(total)) / 100.0;
        if (rate >= 1.0)
            return rate;
    }
    // Fallbacks in order: the rate the frames announce, then frames over the requested duration,
    // then 1.
    if (announced_fps >= 1.0)
        return announced_fps;
    if (duration_seconds >= 1 && double(frames) / duration_seconds >= 1.0)
        return double(frames) / duration_seconds;
    return 1.0;
}

void ZRDownload_encode_data::start(QThread::Priority priority)
{
    // A start while the job runs changes nothing, and must not undo its stop either.
    if (!isRunning()) {
        m_stop = false;
        m_stopped_by_user = false;
    }
    // QThread::start returns at once when the thread is already running.
    QThread::start(priority);
}

// Callable from any thread. The flag ends run()'s loops, and under the parser mutex a running
// client is told to stop and its libcurl transfer is cut.
void ZRDownload_encode_data::set_stop()
{
    logger().info(QStringLiteral("set stop"));
    m_stop = true;
    QMutexLocker lock(&m_parser_mutex);
    if (m_parser) {
        m_parser->threadStop(false);
        m_parser->force_libcurl_stop();
    }
}

// Marking the stop as the user's turns the encode result into kUserStop.
void ZRDownload_encode_data::set_stop_from_user()
{
    tight_logger().info(QStringLiteral("set stop from user"));
    m_stopped_by_user = true;
    set_stop();
}

// Every error the stream client signals is passed on as kParseError, whatever it was.
void ZRDownload_encode_data::get_error()
{
    tight_logger().info(QStringLiteral("get error"));
    emit error(kParseError);
}

// In raw mode the client is set for raw frames. In both modes it pushes into m_queue under
// m_queue_mutex, with the given capacity, and its errors reach get_error.
void ZRDownload_encode_data::start_stream_client(bool raw_mode, int capacity)
{
    auto* parser = new ZRStreamParser(m_protocol, m_host, m_port, QStringLiteral("-1"), m_request, false,
                                      QString(), false, nullptr);
    parser->log_id = "RAW DATA";
    parser->set_ca_file(m_ca_file);
    parser->set_queue_frames(true);
    if (raw_mode)
        parser->set_raw_frames(true);
    parser->set_frame_queue(&m_queue);
    parser->queue_mutex = &m_queue_mutex;
    parser->set_queue_capacity(capacity);
    connect(parser, &ZRStreamParser::error, this, &ZRDownload_encode_data::get_error);
    // Started under the lock that set_stop() takes: a stop comes either before (and
    // is passed on here) or after (and finds the running client).
    QMutexLocker lock(&m_parser_mutex);
    m_parser = parser;
    parser->start(QThread::InheritPriority);
    if (m_stop)
        parser->threadStop(false);
}

// The client is taken out under the lock, then stopped, joined and deleted outside it. A set_stop
// arriving meanwhile therefore finds no client and does not wait on the join.
void ZRDownload_encode_data::stop_stream_client()
{
    ZRStreamParser* parser = nullptr;
    {
        QMutexLocker lock(&m_parser_mutex);
        parser = m_parser;
        m_parser = nullptr;
    }
    if (!parser)
        return;
    if (parser->isRunning()) {
        parser->threadStop(false);
        parser->force_libcurl_stop();
        parser->wait();
    }
    delete parser;
}

// On Frame, the pointer stays owned by the queue until pop_front. Ended is reported only when the
// queue is also empty.
ZRDownload_encode_data::Wait ZRDownload_encode_data::front(Frame** frame)
{
    // Read before the queue: a client that has ended has pushed its last frame.
    bool ended = false;
    {
        QMutexLocker lock(&m_parser_mutex);
        ended = m_parser && m_parser->isFinished();
    }
    QMutexLocker lock(&m_queue_mutex);
    if (!m_queue.empty()) {
        *frame = m_queue.front();
        return Wait::Frame;
    }
    return ended ? Wait::Ended : Wait::Empty;
}

// The front frame, if any, is unlinked under the lock and deleted after the lock is released.
void ZRDownload_encode_data::pop_front()
{
    Frame* frame = nullptr;
    {
        QMutexLocker lock(&m_queue_mutex);
        if (m_queue.empty())
            return;
        frame = m_queue.front();
        m_queue.pop_front();
    }
    delete frame;
}

bool ZRDownload_encode_data::beyond_end(const Frame* frame) const
{
    // The frame's time is an instant (the recorder sends UTC); so is the limit.
    return m_end_ms >= 0 && frame->timestamp_ms() > m_end_ms;
}

// Progress text: the frame's local time, or the frame's own stamp text when it has no time.
QString ZRDownload_encode_data::local_time_text(const Frame* frame) const
{
    if (frame->timestamp_ms() < 0)
        return QString::fromUtf8(frame->timestamp_text());
    return time_text(frame->timestamp_ms(), "yyyy-MM-dd HH:mm:ss.zzz");
}

void ZRDownload_encode_data::run()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("start stream parser :: video format ") + m_video_format);
    // Frames an earlier job left in the queue are not this one's.
    clear_queue();
    // ZIP_EXCL in archive() would refuse an existing file anyway; checking here fails before
    // anything is downloaded.
    if (!m_archive_path.isEmpty() && QFileInfo::exists(m_archive_path)) {
        log.error(QStringLiteral("archive file already exist"));
        emit error(kArchiveExists);
        return;
    }
    // Any format name containing "raw", in any case, takes the raw path, working under
    // ~/.<application name>/ZRDOWNLOAD/.
    if (m_video_format.toLower().contains(QLatin1String("raw"))) {
        const QString work = QDir::homePath() + QStringLiteral("/.") +
                             Http_singleton::instance()->app_name() + QStringLiteral("/ZRDOWNLOAD/");
        run_raw(work);
    } else {
        run_encode();
    }
    // run_raw has already removed its client. run_encode only flags a stop, so its client is
    // joined and deleted here.
    stop_stream_client();
}

void ZRDownload_encode_data::finish_with(int code)
{
    emit error(code);
}

void ZRDownload_encode_data::run_raw(const QString& work_folder)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("start zrstream remuxer :: register filepath :: absolute path ") +
             QFileInfo(m_video_path).absolutePath());
    // QTemporaryDir removes its folder, with tmp.raw and tmp.mp4 inside, when it goes out of scope
    // at the end of this method.
    QDir().mkpath(work_folder);
    // A folder of its own per download: two rows never share their temporary files.
    QTemporaryDir work(work_folder + QStringLiteral("download-XXXXXX"));
    const QString raw_path = work.path() + QStringLiteral("/tmp.raw");
    QFile raw(raw_path);
    // Unbuffered: a write that fails says so at once, not at a later flush.
    if (!work.isValid() || !raw.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        log.error(QStringLiteral("zrstream remuxer :: failed to open temporary file"));
        finish_with(kRawFileFailure);
        return;
    }
    log.info(QStringLiteral("start zrstream remuxer"));
    start_stream_client(true, kRawCapacity);

    int written = 0;
    int empty_waits = 0;
    int refusals = 0;
    bool timed_out = false;
    bool write_failed = false;
    double announced_fps = 0;
    QList<qint64> times; // of the frames written, for their rate
    // Each pass looks at the front frame. Ended leaves the loop, and Empty sleeps and counts
    // toward the timeout. A frame past the end limit sets stop and stays queued, and a written
    // frame is popped.
    while (!m_stop) {
        Frame* frame = nullptr;
        const Wait state = front(&frame);
        if (state == Wait::Ended)
            break; // the reply ended: what came is the download
        if (state == Wait::Empty) {
            QThread::msleep(kRawWaitMs);
            if (++empty_waits > kMaxEmptyWaits) {
                log.error(
                    QStringLiteral("zrstream remuxer :: frame waited %1 stop encoding.").arg(empty_waits));
                m_stop = true;
                timed_out = true;
            }
            continue;
        }
        empty_waits = 0;
        if (beyond_end(frame)) {
            set_stop();
            continue;
        }
        // A frame with no raw bytes still counts as written. A refused write keeps the frame at
        // the front and retries it after 100 ms, up to 10 refusals in a row.
        if (frame->raw_size() > 0 &&
            raw.write(reinterpret_cast<const char*>(frame->raw_data()), frame->raw_size()) <= 0) {
            if (++refusals >= kMaxRefusals) {
                log.error(QStringLiteral("zrstream remuxer :: write failed %1 times :: ").arg(refusals) +
                          raw.errorString());
                write_failed = true;
                break;
            }
            QThread::msleep(kRefusalPauseMs);
            continue;
        }
        refusals = 0;
        ++written;
        if (frame->timestamp_ms() >= 0)
            times.append(frame->timestamp_ms());
        // The first frame that gives a rate above zero sets the announced rate.
        if (announced_fps <= 0)
            announced_fps = frame->fps();
        emit frame_downloaded_encoded(local_time_text(frame), m_end_limit);
        pop_front();
    }
    log.info(QStringLiteral("zrstream remuxer :: outfile close"));
    raw.close();
    stop_stream_client();

    // A timeout, a failed write or no frame at all discards the raw file: -9 for the write, -1
    // otherwise.
    if (write_failed || timed_out || written == 0) {
        QFile::remove(raw_path);
        finish_with(write_failed ? kFileFailure : kNoFramesRaw);
        return;
    }
    const double fps = raw_frame_rate(times, written, m_duration, announced_fps);
    log.info(QStringLiteral("zrstream remuxer :: %1 frames at %2 fps").arg(written).arg(fps));
    int result = 1;
    QString video = m_video_path;
    ZRStreamRemux remux;
    // remux returns 0 on success, unlike this class's 1, and gets video's address; the path left
    // there is the one post-processed. It is tried up to 50 times.
    for (int call = 0; call < kMaxRemuxCalls; ++call) {
        if (call > 0)
            log.warn(QStringLiteral("zrstream remuxer :: retry to remux file"));
        result = remux.remux(QFileInfo(raw_path).absoluteFilePath(), work.path() + QStringLiteral("/tmp.mp4"),
                             m_video_path, fps, &video);
        if (result == 0)
            break;
    }
    if (result != 0) {
        QFile::remove(raw_path);
        finish_with(result);
        return;
    }
    const int code = post_process(video);
    if (code == 1)
        emit finished();
    else
        finish_with(code);
}

// Returns 1, or the first failing code. The descriptor is written only when both data and path are
// set, and the archive is made only when an archive path is set.
int ZRDownload_encode_data::post_process(const QString& video)
{
    if (!m_descriptor_data.isEmpty() && !m_descriptor_path.isEmpty()) {
        const int code = write_descriptor();
        if (code != 1)
            return code;
    }
    if (!m_archive_path.isEmpty())
        return archive(video);
    return 1;
}

// Encodes decoded pictures as they arrive. The encoder is built from the first frame that has a
// size and a picture, taking its width, height, pixel format and rate.
void ZRDownload_encode_data::run_encode()
{
    const ZRLogger& log = logger();
    start_stream_client(false, kEncodeCapacity);
    int result = 1;
    int empty_waits = 0;
    int refusals = 0;
    int encoded = 0;
    int first_number = 0;
    bool encoder_failed = false;
    bool reply_ended = false;
    std::unique_ptr<ZRStreamEncoder> encoder;
    while (!m_stop) {
        Frame* frame = nullptr;
        const Wait state = front(&frame);
        if (state == Wait::Ended) {
            reply_ended = true;
            break;
        }
        if (state == Wait::Empty) {
            QThread::msleep(kEncodeWaitMs);
            if (++empty_waits > kMaxEmptyWaits) {
                log.error(QStringLiteral("raw zrstream :: frame waited %1 stop encoding.").arg(empty_waits));
                m_stop = true;
                result = kNoFramesEncode;
            }
            continue;
        }
        empty_waits = 0;
        if (!encoder) {
            // Maps the short codec names to the FFmpeg encoder names before the encoder is built.
            if (m_video_format.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                m_video_format = QStringLiteral("libx264");
            else if (m_video_format.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                m_video_format = QStringLiteral("hevc");
            // Frames without a size are dropped only while no encoder exists.
            if (frame->width() == -1 || frame->height() == -1) {
                log.warn(QStringLiteral("raw zrstream :: remove frame %1 / invalid size")
                             .arg(frame->frame_number()));
                pop_front();
                continue;
            }
        }
        if (!frame->av_frame()) {
            // A pause part, or a part that does not decode, brings no picture, which no
            // encoder ever takes: it is passed over. The pictures after it keep their
            // times, which count in frame numbers, so the video keeps its length.
            log.warn(QStringLiteral("raw zrstream :: skip frame %1 / no picture").arg(frame->frame_number()));
            pop_front();
            continue;
        }
        if (!encoder) {
            // The rate as the recorder gives it (12.5 stays 25/2); one it does not give
            // is taken as the recorders' usual 25.
            double fps = frame->fps();
            if (!(fps > 0)) {
                log.warn(QStringLiteral("raw zrstream :: no frame rate, %1 used").arg(kDefaultFps));
                fps = kDefaultFps;
            }
            encoder = std::make_unique<ZRStreamEncoder>();
            // av_d2q turns the rate into a fraction whose numerator and denominator stay within
            // 100000.
            if (!encoder->init_encoder(m_video_path, m_video_format.toLower(), av_d2q(fps, 100000),
                                       frame->width(), frame->height(), m_overlay_flag != 0,
                                       QStringLiteral("large"), static_cast<AVPixelFormat>(frame->pix_fmt()),
                                       nullptr, 10)) {
                log.error(QStringLiteral("raw zrstream :: failed to init encoder"));
                // The error goes out here, and encoder_failed keeps the end of the method from
                // sending a second one.
                emit error(kEncoderFailure);
                set_stop();
                encoder.reset();
                encoder_failed = true;
                break;
            }
            // Frame numbers are passed relative to this first frame.
            first_number = frame->frame_number();
        }
        // This is checked after the encoder is built. A first frame past the end therefore leaves
        // an encoder with nothing encoded, and the result comes from its close and the 50-frame
        // minimum.
        if (beyond_end(frame)) {
            set_stop();
            continue;
        }
        const QString stamp = local_time_text(frame);
        if (!encoder->send_frame(frame->av_frame(), frame->width(), frame->height(), stamp, m_overlay_text,
                                 frame->frame_number() - first_number)) {
            // An encoder failure code ends the loop at once. A plain refusal keeps the frame and
            // retries after 100 ms, up to 10 times in a row.
            if (encoder->failure() != 0 || ++refusals >= kMaxRefusals) {
                log.error(QStringLiteral("raw zrstream :: frame %1 refused").arg(frame->frame_number()));
                result = encoder->failure() != 0 ? encoder->failure() : kEncoderFailure;
                break;
            }
            QThread::msleep(kRefusalPauseMs);
            continue;
        }
        refusals = 0;
        emit frame_downloaded_encoded(stamp, m_end_limit);
        pop_front();
        ++encoded;
    }

    // Result rules in order: a close that fails gives the encoder's code or -9, and fewer than 50
    // frames gives -14. A user stop then overrides any result with -34, and any failure removes
    // the partial video.
    if (encoder) {
        const bool ended = encoder->end_encoding();
        const int failure = encoder->failure();
        encoder.reset();
        if (result == 1 && !ended)
            result = failure != 0 ? failure : kFileFailure;
        if (result == 1 && encoded < kMinEncodedFrames)
            result = kTooFewFrames;
        if (m_stopped_by_user)
            result = kUserStop;
        if (result != 1 && QFileInfo::exists(m_video_path) && !QFile::remove(m_video_path))
            log.warn(QStringLiteral("raw zrstream :: archive :: Failed to remove file ") + m_video_path);
        if (result == 1) {
            result = post_process(m_video_path);
            if (result == 1)
                emit finished();
            else
                emit error(result);
        } else {
            emit error(result);
        }
    } else if (m_stopped_by_user) {
        emit error(kUserStop);
    } else if (result == kNoFramesEncode || (reply_ended && encoded == 0)) {
        emit error(kNoFramesEncode);
    } else if (!encoder_failed) {
        // The end of the range came before any usable frame.
        emit finished();
    }
    // Flags the client to stop; run() then joins and deletes it.
    set_stop();
}

// Decodes the base64 text and appends it, with a line end, to the descriptor file. Returns -30
// when the decoded text is empty, and -31 when the file will not open or reports an error after
// closing.
int ZRDownload_encode_data::write_descriptor()
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("descriptor"));
    emit generic_message(QStringLiteral("Création du descripteur [") + m_descriptor_path + QLatin1Char(']'));
    const QString text = QString::fromUtf8(QByteArray::fromBase64(m_descriptor_data.toLatin1()));
    if (text.isEmpty()) {
        log.error(QStringLiteral("descriptor :: failed to decode data"));
        return -30;
    }
    QFile file(m_descriptor_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.error(QStringLiteral("descriptor :: failed to open file"));
        return -31;
    }
    QTextStream out(&file);
    out << text << Qt::endl;
    out.flush();
    file.close();
    return file.error() == QFileDevice::NoError ? 1 : -31;
}

int ZRDownload_encode_data::archive(const QString& video)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("archive data :: ") + m_archive_path);
    log.info(QStringLiteral("archive data :: descriptor :: ") + m_descriptor_path);
    log.info(QStringLiteral("archive data :: video      :: ") + video);
    emit generic_message(QStringLiteral("Archivage des fichiers en cours ... [") + m_archive_path +
                         QLatin1Char(']'));
    if (!QFileInfo::exists(m_descriptor_path)) {
        log.error(QStringLiteral("archive :: descriptor file missing"));
        return -26;
    }
    if (!QFileInfo::exists(video)) {
        log.error(QStringLiteral("archive :: video file missing"));
        return -27;
    }

    // Codes: -26 or -27 for a missing input, and -28 when the archive cannot be made or written.
    // -22 or -23 when adding the descriptor or the video fails, and -33 or -32 when the check
    // cannot open or read the archive back.
    zip_error_t zerror;
    zip_error_init(&zerror);
    const QByteArray archive_name = QFile::encodeName(m_archive_path);
    zip_source_t* target = zip_source_file_create(archive_name.constData(), 0, -1, &zerror);
    // ZIP_EXCL fails when the file exists. If opening fails, the source still belongs to the
    // caller, hence the free below.
    ZipPtr zip(target ? zip_open_from_source(target, ZIP_CREATE | ZIP_EXCL, &zerror) : nullptr);
    zip_error_fini(&zerror);
    if (!zip) {
        if (target)
            zip_source_free(target);
        log.error(QStringLiteral("archive :: Failed to create archive"));
        return -28;
    }
    // Descriptor first, then the video: readers find them in that order.
    const struct
    {
        QString path;
        int code;
    } entries[] = {{m_descriptor_path, -22}, {video, -23}};
    for (const auto& entry : entries) {
        const QByteArray path = QFile::encodeName(entry.path);
        // The file's data is read when zip_close writes the archive, not here.
        zip_source_t* source = zip_source_file(zip.get(), path.constData(), 0, -1);
        if (!source) {
            log.error(QStringLiteral("archive :: Failed to add file to zip : ") + entry.path);
            return entry.code;
        }
        const QByteArray name = QFileInfo(entry.path).fileName().toUtf8();
        if (zip_file_add(zip.get(), name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that zip_file_add refuses must be freed by the caller; an accepted one
            // belongs to the archive.
            zip_source_free(source);
            log.error(QStringLiteral("archive :: Failed to add file to zip : ") +
                      QFileInfo(entry.path).fileName());
            return entry.code;
        }
    }
    // Writing happens here; a failure leaves no archive behind.
    if (zip_close(zip.get()) != 0) {
        log.error(QStringLiteral("archive :: Failed to create archive"));
        return -28;
    }
    // A successful zip_close has freed the handle, so ownership is given up. After a failed close,
    // the owner still discards the handle.
    zip.release();

    int open_error = 0;
    ZipPtr check(zip_open(archive_name.constData(), ZIP_RDONLY, &open_error));
    if (!check) {
        log.error(QStringLiteral("archive :: Failed to open archive : ") + m_archive_path);
        return -33;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Index 1 is the video, the second entry added; reading it to the end checks its stored
    // checksum.
    zip_file_t* file =
        zip_stat_index(check.get(), 1, 0, &stat) == 0 ? zip_fopen_index(check.get(), 1, 0) : nullptr;
    bool whole = file != nullptr;
    if (file) {
        // Read to its end: the checksum is compared there.
        char buffer[1 << 16];
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
        }
        // zip_fread gives 0 at a clean end and -1 on any error, a checksum mismatch included.
        whole = n == 0;
        zip_fclose(file);
    }
    if (!whole) {
        log.error(QStringLiteral("archive :: Failed to read archive : ") + m_archive_path);
        return -32;
    }
    check.reset();

    // The inputs are removed only after the check. A failed removal is logged, but the archive
    // still counts as made.
    for (const QString& path : {m_descriptor_path, video}) {
        if (!QFile::remove(path))
            log.warn(QStringLiteral("archive :: Failed to remove file ") +
                     QFileInfo(path).absoluteFilePath());
    }
    return 1;
}
