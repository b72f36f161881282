/*
 * Turns recorded data files, each read through its seek table, into a list of entries and reads
 * them in order. read_seek_file fills m_entries from the next unread tables, keeping the wanted
 * stream and, when a window is given, the entries inside it. init_displayer_for_stream loads the
 * first file that yields entries and opens a video decoder, and read_all_frames walks the entries,
 * loading later files as each list runs out. read_frame either keeps a block's raw bytes or
 * decodes a picture into a Frame pushed on the queue; m_files_read carries progress between calls,
 * and m_stop ends each loop.
 */
#include "zraudiovideofilereader.h"

#include "frame.h"
#include "framequeue.h"
#include "videodecoder.h"
#include "zrlogger.h"
#include "zrseektable.h"

#include <QFile>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const ZRLogger reader_log(QStringLiteral("ZRAudioVideo file reader"));

// "HHmmss" of a time stamp as written, or empty when it does not parse.
QString hms_of(const QString& timestamp)
{
    // The parse only checks the stamp; the time it fills is dropped, and the six characters from
    // index 8 are returned as written. Being fixed-width digits, they compare as text in the same
    // order as the times, which the window test in read_seek_file relies on.
    QTime time;
    if (!ZRSeekTable::parse_timestamp(timestamp, nullptr, &time))
        return QString();
    return timestamp.mid(8, 6);
}

} // namespace

ZRAudioVideoFileReader::ZRAudioVideoFileReader() = default;

ZRAudioVideoFileReader::ZRAudioVideoFileReader(const QList<QFileInfo>& files, const QString& stream_id)
    : m_files(files), m_stream_id(stream_id)
{
}

ZRAudioVideoFileReader::ZRAudioVideoFileReader(const QList<QFileInfo>& files, const QString& stream_id,
                                               const QString& window_start, const QString& window_end)
    : m_files(files), m_stream_id(stream_id), m_window_start(window_start), m_window_end(window_end)
{
}

ZRAudioVideoFileReader::~ZRAudioVideoFileReader()
{
    reader_log.info(QStringLiteral("destruct"));
    delete m_decoder;
}

void ZRAudioVideoFileReader::run()
{
    // m_result is -1 when no file gave a readable start, otherwise the result of read_all_frames.
    m_result = read_range();
    // The consumer learns of the end, whichever it is, from the queue itself.
    if (m_queue)
        m_queue->close();
}

int ZRAudioVideoFileReader::read_range()
{
    // A file whose pictures cannot be read (an empty or cut data file) does not end the
    // range: the start is tried again from the files after it.
    while (!init_displayer_for_stream(m_stream_id)) {
        if (!m_entries.isEmpty())
            m_incomplete = true;
        if (m_entries.isEmpty() || all_files_read() || m_stop.load())
            return -1;
    }
    return read_all_frames();
}

void ZRAudioVideoFileReader::stop()
{
    reader_log.info(QStringLiteral("stop"));
    m_stop = true;
    if (m_queue)
        m_queue->close();
}

bool ZRAudioVideoFileReader::all_files_read() const
{
    for (const QFileInfo& file : m_files)
        if (!m_files_read.contains(file))
            return false;
    return true;
}

QList<ZRFrame> ZRAudioVideoFileReader::read_seek_file(const QList<QFileInfo>& files, const QString& wanted,
                                                      const QString& window_start, const QString& window_end,
                                                      bool stop_after_first)
{
    // Each call replaces the entries rather than adding to them, which is why read_all_frames
    // starts its index again at 0 after a reload.
    m_entries.clear();
    QString stream = wanted;
    bool inside = false;
    const bool windowed = !window_start.isEmpty() && !window_end.isEmpty();
    const QString video_word = QStringLiteral("video");
    const QString audio_word = QStringLiteral("audio");
    bool aborted = false;

    for (const QFileInfo& file : files) {
        // Files read by an earlier call are skipped, so repeated calls with the same list move on
        // file by file.
        if (m_files_read.contains(file))
            continue;
        const QString path = file.filePath();
        reader_log.info(QStringLiteral("Read Seek File :: file :: ") + path);
        const ZRSeekTable::Pair pair = ZRSeekTable::pair_for(path);
        reader_log.info(QStringLiteral("Read Seek File :: seek :: ") + pair.seek_table);
        const bool audio = pair.kind == QLatin1String("audio");
        const QString prefix = ZRSeekTable::camera_prefix(QFileInfo(pair.seek_table).fileName());
        const QString camera_name = ZRSeekTable::camera_name(prefix, m_camera_names);

        QFile table(pair.seek_table);
        if (pair.seek_table.isEmpty() || !table.open(QIODevice::ReadOnly)) {
            reader_log.info(QStringLiteral("Read Seek File :: Error Opening Seek File ") + pair.seek_table);
            // The files after this one are not read in this call: the range is cut short.
            // The file counts as read, so that the next call goes on with the later ones.
            m_incomplete = true;
            m_files_read.append(file);
            aborted = true;
            break;
        }

        QList<ZRFrame> file_entries;
        QStringList seen;
        qint64 running_offset = 0;
        // The stop is checked on each line; a table cut short by it still counts its file as read
        // below.
        while (!table.atEnd() && !m_stop.load()) {
            const QByteArray line = table.readLine(ZRSeekTable::kMaxLineRead);
            const QStringList tokens = QString::fromUtf8(line).split(u':');
            // Lines with an empty first field, too few fields for the table's kind, or an invalid
            // stamp are skipped and add nothing to the offsets.
            if (tokens.isEmpty() || tokens.at(0).isEmpty() ||
                tokens.size() < ZRSeekTable::field_count(audio) ||
                !ZRSeekTable::is_valid_timestamp(tokens.at(0)))
                continue;
            ZRFrame entry;
            entry.set_camera_name(camera_name);
            entry.set_timestamp(tokens.at(0));
            entry.set_kind(audio ? audio_word : video_word);
            qint64 size = 0;
            ZRSeekTable::read_fields(tokens, audio, &entry, &size);
            entry.set_size(ZRSeekTable::entry_size(size));
            if (!entry.stream_id().isEmpty() && !seen.contains(entry.stream_id()))
                seen.append(entry.stream_id());
            // Offsets are the running sum of offset_step over the kept lines of this table, from
            // 0: steps of 100 and 250 give the first three entries offsets 0, 100 and 350.
            entry.set_offset(running_offset);
            running_offset += ZRSeekTable::offset_step(size);
            entry.set_data_file(path);

            if (!windowed) {
                entry.set_selected(1);
            } else {
                const QString t = hms_of(entry.timestamp());
                // Once an entry falls inside the window, entries stay selected up to the first one
                // at or after window_end, which is still selected. With the window 120000 to
                // 120100, 115959 is left out, 120000 starts the run, 120100 is kept and ends it,
                // and 120101 is left out. A stamp that does not parse gives an empty t, which
                // sorts before any bound.
                if (inside) {
                    entry.set_selected(1);
                    if (t >= window_end)
                        inside = false;
                } else if (t < window_start || t >= window_end) {
                    entry.set_selected(0);
                } else {
                    entry.set_selected(1);
                    inside = true;
                }
            }
            file_entries.append(entry);
        }

        if (file_entries.isEmpty() && !m_stop.load()) {
            // A recording whose table lists nothing (an empty table) has lost what it held.
            reader_log.warn(QStringLiteral("Read Seek File :: no entry in ") + pair.seek_table);
            m_incomplete = true;
        }
        // When the wanted stream is not among this table's ids, the first id seen is taken
        // instead, with the words video and audio removed, and it becomes m_stream_id for later
        // calls too.
        if (!seen.isEmpty() && !seen.contains(stream)) {
            stream = QString(seen.first()).remove(video_word).remove(audio_word);
            m_stream_id = stream;
            reader_log.info(QStringLiteral("Read Seek File :: ID STREAM NOT FOUND set it to ") + stream);
        }
        // An entry is kept when its id contains the stream as a substring.
        for (const ZRFrame& entry : std::as_const(file_entries))
            if (entry.selected() == 1 && entry.stream_id().contains(stream))
                m_entries.append(entry);
        reader_log.info(QStringLiteral("Read Seek File :: readed file ") + path);
        m_files_read.append(file);
        // With stop_after_first the call ends at the first file that yields entries; a file
        // yielding none leads on to the next.
        if (stop_after_first && !m_entries.isEmpty()) {
            reader_log.info(QStringLiteral("Read Seek File :: used for init & framelist size ") +
                            QString::number(m_entries.size()));
            break;
        }
    }

    // A cut-short call returns what it gathered, with no error signal and no frame-rate update,
    // even when that is nothing.
    if (aborted)
        return m_entries;
    if (m_entries.isEmpty())
        emit error(-10);
    else
        get_fps();
    return m_entries;
}

double ZRAudioVideoFileReader::get_fps()
{
    int changes = 0;
    QString run_second;
    QString previous_second;
    // The second of an entry is its stamp without the last three characters. A change is counted
    // only once the entry after it is reached, so a change at the last entry is not: seconds A, A,
    // B, B, C give one change and a rate of 5 / 1 = 5.0. With no change the rate is the entry
    // count.
    for (int i = 0; i < m_entries.size(); ++i) {
        const QString second =
            m_entries.at(i).timestamp().chopped(qMin(3, m_entries.at(i).timestamp().size()));
        if (i == 0) {
            run_second = second;
        } else if (previous_second != run_second) {
            ++changes;
            run_second = previous_second;
        }
        previous_second = second;
    }
    m_fps = changes > 0 ? double(m_entries.size()) / changes : double(m_entries.size());
    reader_log.info(QStringLiteral("Get FPS :: ") + QString::number(m_fps, 'f', 2));
    return m_fps;
}

bool ZRAudioVideoFileReader::init_decoder_for_stream(const QString& stream_id)
{
    reader_log.info(QStringLiteral("init decoder for stream ") + stream_id);
    delete m_decoder;
    m_decoder = new VideoDecoder;
    // The old decoder is replaced before any check, so a failed call still leaves a new, unopened
    // one.
    if (m_stop.load() || m_entries.isEmpty())
        return false;
    // Only the first entry is checked against the stream, and its codec field names the codec to
    // open.
    if (!m_entries.first().stream_id().contains(stream_id))
        return false;
    const QByteArray codec = ZRSeekTable::video_codec_name(m_entries.first().codec()).toUtf8();
    // The opening is tried a second time only when the first attempt fails.
    return m_decoder->open_codec(codec) || m_decoder->open_codec(codec);
}

bool ZRAudioVideoFileReader::init_displayer_for_stream(const QString& stream_id)
{
    reader_log.info(QStringLiteral("init displayer for stream %1 :: list size %2 :: interval %3 - %4")
                        .arg(stream_id)
                        .arg(m_files.size())
                        .arg(m_window_start, m_window_end));
    m_stream_id = stream_id;
    read_seek_file(m_files, m_stream_id, m_window_start, m_window_end, true);
    if (m_entries.isEmpty()) {
        reader_log.error(QStringLiteral("init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    if (!init_decoder_for_stream(m_stream_id)) {
        reader_log.error(QStringLiteral("init displayer for stream :: failed to init decoder"));
        return false;
    }
    // Probe reads queue nothing; the first entry that reads is enough.
    for (int i = 0; i < m_entries.size(); ++i)
        if (read_frame(true, i, m_stream_id))
            return true;
    reader_log.error(QStringLiteral("init displayer for stream :: failed to read first frame"));
    return false;
}

bool ZRAudioVideoFileReader::init_displayer_for_file(const QFileInfo& file, const QString& stream_id)
{
    reader_log.info(QStringLiteral("init displayer for stream ") + stream_id + QStringLiteral(" with ") +
                    file.fileName());
    // The list becomes this one file, but m_files_read is kept: a file already read is skipped,
    // and the call then fails with no entries.
    m_files = {file};
    return init_displayer_for_stream(stream_id);
}

bool ZRAudioVideoFileReader::read_frame(bool probe, int index, const QString& wanted)
{
    if (index < 0) {
        reader_log.warn(QStringLiteral("read frame :: invalid index"));
        return false;
    }
    if (m_entries.isEmpty()) {
        reader_log.warn(QStringLiteral("read frame :: framelist empty"));
        return false;
    }
    if (index >= m_entries.size()) {
        reader_log.warn(QStringLiteral("read frame :: index out of bounds"));
        return false;
    }
    const ZRFrame& entry = m_entries.at(index);
    if (!entry.stream_id().contains(wanted))
        return false;

    // A block of sound cut by the end of its data file still holds whole frames; a picture
    // cut short would decode into a wrong one, so it is not read.
    QByteArray bytes;
    if (!ZRSeekTable::read_packet(entry, &bytes, reader_log.component(), raw_mode))
        return false;
    // In raw mode the bytes are only kept in raw_block for the caller; no decoder or queue is
    // needed.
    if (raw_mode) {
        raw_block = bytes;
        return true;
    }
    if (!m_decoder)
        return false;
    AVFrame* picture = m_decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                               int(bytes.size()), false);
    // A null picture still counts as read, so read_all_frames does not mark its data file damaged.
    if (!picture)
        return true;
    if (probe) {
        reader_log.info(QStringLiteral("read frame :: codecsize :%1x%2")
                            .arg(m_decoder->codec_width())
                            .arg(m_decoder->codec_height()));
        return true;
    }
    if (!m_queue)
        return false;
    auto frame = std::make_unique<Frame>();
    // m_frames_read counts every entry tried, failed ones too, so numbers follow the entries
    // rather than the pictures queued.
    frame->set_frame_number(m_frames_read);
    frame->set_from_avframe(picture);
    frame->set_height(m_decoder->codec_height());
    frame->set_width(m_decoder->codec_width());
    frame->set_pix_fmt(m_decoder->pix_fmt());
    frame->set_keyframe(m_decoder->is_keyframe());
    frame->set_timestamp_text(entry.timestamp().toUtf8().constData());
    frame->set_drawoverlay(entry.camera_name());
    frame->set_fps(-1.0);
    frame->set_frame_tag(QString());
    // A queue that takes no more (the consumer stopped it) ends the reading.
    if (!m_queue->push(std::move(frame)))
        m_stop = true;
    return true;
}

int ZRAudioVideoFileReader::read_all_frames()
{
    reader_log.info(QStringLiteral("read all frames"));
    if (!raw_mode && !m_queue) {
        reader_log.error(QStringLiteral("read all frames :: buffer is null"));
        return 0;
    }
    // A stop before any reading counts as a whole read.
    if (m_stop.load())
        return 1;
    int index = 0;
    do {
        if (index < m_entries.size()) {
            // A damaged data file loses only the entries it lacks: the rest of the range
            // is read, and the range is reported as not read whole.
            const QString data_file = m_entries.at(index).data_file();
            if (!read_frame(false, index, m_stream_id)) {
                // Only the first failure in each data file is logged; every failure marks the
                // range incomplete.
                if (!m_damaged_files.contains(data_file))
                    reader_log.error(QStringLiteral("read all frames :: failed to read frame ") +
                                     QString::number(index));
                m_damaged_files.insert(data_file);
                m_incomplete = true;
            }
            ++m_frames_read;
            ++index;
        }
        // A table that cannot be read ends one search; the next one starts after it.
        while (index >= m_entries.size() && !all_files_read() && !m_stop.load()) {
            // Each reload replaces the entries with those of the next file that yields any; when
            // one yields none the index stays past the end and the search goes on until all files
            // are read or a stop comes.
            read_seek_file(m_files, m_stream_id, m_window_start, m_window_end, true);
            if (!m_entries.isEmpty())
                index = 0;
            else
                reader_log.warn(QStringLiteral("read all frames :: failed to read seek & get frames"));
        }
    } while (index < m_entries.size() && !m_stop.load());
    // 1 when no data file failed, also after a stop partway; -1 when any did.
    return m_damaged_files.isEmpty() ? 1 : -1;
}

ZRFrame ZRAudioVideoFileReader::entry_at(int index) const
{
    if (index < 0 || index >= m_entries.size())
        return ZRFrame();
    return m_entries.at(index);
}

int ZRAudioVideoFileReader::frame_count() const
{
    // An empty list gives -1, never 0.
    return m_entries.isEmpty() ? -1 : int(m_entries.size());
}

int ZRAudioVideoFileReader::frame_index_for_timestamp(const QString& timestamp, const QString& second) const
{
    Q_UNUSED(second);
    if (m_entries.isEmpty()) {
        reader_log.warn(QStringLiteral("get frame index for timestamp :: frame list is empty "));
        return -1;
    }
    QString key;
    // A 14-character key is accepted when it is valid with "000" appended; a full valid stamp is
    // cut to its first 14 characters. The first entry whose stamp contains the key is returned.
    if (timestamp.size() == 14 && ZRSeekTable::is_valid_timestamp(timestamp + QStringLiteral("000")))
        key = timestamp;
    else if (ZRSeekTable::is_valid_timestamp(timestamp))
        key = timestamp.left(14);
    else
        return -1;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).timestamp().contains(key))
            return i;
    return -1;
}

double ZRAudioVideoFileReader::count_frames_in_second(const QString& timestamp, int first_index) const
{
    int count = 0;
    // Counts consecutive entries from first_index whose first 14 characters equal timestamp;
    // invalid stamps are passed over, and the first valid one that differs ends the count.
    for (int i = qMax(0, first_index); i < m_entries.size(); ++i) {
        const QString ts = m_entries.at(i).timestamp();
        if (!ZRSeekTable::is_valid_timestamp(ts))
            continue;
        if (ts.left(14) != timestamp)
            break;
        ++count;
    }
    return count;
}

ZRFrame ZRAudioVideoFileReader::first_entry(const QString& path, const QString& wanted)
{
    // The scan names the table and keeps the entry found; when the table does not open, its entry
    // is returned as it stands.
    ZRSeekTable::FirstEntryScan scan(path);
    QFile table(scan.table());
    if (!table.open(QIODevice::ReadOnly)) {
        reader_log.error(QStringLiteral("seek reader first frame :: Error Opening Seek File ") + path);
        return scan.entry();
    }
    while (!table.atEnd() && !m_stop.load()) {
        if (scan.take(table.readLine(ZRSeekTable::kMaxLineRead), wanted, m_camera_names, path))
            break;
    }
    return scan.entry();
}
