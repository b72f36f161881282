#include "rawexport.h"

#include "recordingname.h"
#include "zraudiovideofilereader.h"
#include "zrlogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ZRPlayer Raw Exporter"));
    return log;
}

// Every path is cut at this marker; what follows it keeps its place under the output.
const QString kMarker = QStringLiteral("/zrcore_");

// Where the marker starts, whatever its case; -1 without one.
qsizetype marker_at(const QString& path)
{
    return path.indexOf(kMarker, 0, Qt::CaseInsensitive);
}

bool same_content(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray x = first.read(kChunk);
        if (x.isEmpty() || x != second.read(kChunk))
            return false;
    }
    return true;
}

// What one copy_file_range call is asked for: few calls per recording, and a file larger
// than this is copied by several of them.
constexpr size_t kKernelStep = size_t(8) << 20;

// Copies from the start of from to the start of to inside the kernel, without passing the
// bytes through this process; returns how many were copied. Stops at the end, or at the
// first call that copies nothing or fails: a file system pair that refuses (EXDEV, EINVAL,
// ENOSYS, EOPNOTSUPP), a file whose size says nothing of its content, or a real error,
// which only a read or a write can lay on the source or on the destination. The caller
// goes on from there with its own reads and writes.
qint64 copy_in_kernel(int from, int to)
{
    qint64 done = 0;
    for (;;) {
        loff_t in_at = done;
        loff_t out_at = done;
        const ssize_t n = ::copy_file_range(from, &in_at, to, &out_at, kKernelStep, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done;
        done += n;
    }
}

// Codes of the error table: what could not be read, a copy that could not be made, and
// one that was made and could not be written whole.
constexpr int kSourceFailure = -14;
constexpr int kDestinationFailure = -9;
constexpr int kWriteFailure = -4;
constexpr int kNothingInRange = -10;

} // namespace

RawExport::RawExport() = default;

RawExport::~RawExport() = default;

void RawExport::setRange(const QString& begin, const QString& end, const QString& stream)
{
    m_begin = begin;
    m_end = end;
    m_stream = stream;
}

bool RawExport::holds_part_of_range() const
{
    if (m_begin.isEmpty() || m_end.isEmpty())
        return true;
    // The re-encoding export's own reading of the range. A recording whose table cannot
    // tell (missing, unreadable or empty) is kept: the copy keeps what the recorder wrote.
    for (const QFileInfo& file : m_files) {
        ZRAudioVideoFileReader table({file}, m_stream, m_begin, m_end);
        if (!table.read_seek_file({file}, m_stream, m_begin, m_end, false).isEmpty() || !table.read_whole())
            return true;
    }
    return false;
}

void RawExport::note_failure(int code)
{
    if (m_failure == 0)
        m_failure = code;
}

bool RawExport::copyFile(const QString& source, const QString& destination)
{
    const ZRLogger& log = logger();
    log.info(QStringLiteral("copy File ") + source + QStringLiteral(" to ") + destination);
    QFile in(source);
    if (!in.exists()) {
        log.error(QStringLiteral("copy File :: ") + source + QStringLiteral(" missing."));
        note_failure(kSourceFailure);
        return false;
    }
    const QString directory = QFileInfo(destination).absolutePath();
    if (!QDir(directory).exists()) {
        log.info(QStringLiteral("copy File :: create dir ") + directory);
        if (!QDir().mkpath(directory)) {
            log.error(QStringLiteral("copy File :: failed to create ") + directory);
            note_failure(kDestinationFailure);
            return false;
        }
    }
    const QString failed =
        QStringLiteral("copy File :: failed to copy ") + source + QStringLiteral(" to ") + destination;
    if (QFileInfo::exists(destination)) {
        // An earlier export into the same directory: the same file is already there.
        if (same_content(source, destination))
            return true;
        log.error(failed + QStringLiteral(" :: a different file is there"));
        note_failure(kDestinationFailure);
        return false;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        log.error(failed + QStringLiteral(" :: ") + in.errorString());
        note_failure(kSourceFailure);
        return false;
    }
    // Written beside the destination and renamed when whole: a full disk leaves no
    // truncated file under the final name. Unbuffered, so that every failed write is
    // seen here (a buffered one fails later, in a flush that commit() does not check).
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log.error(failed + QStringLiteral(" :: ") + out.errorString());
        note_failure(kDestinationFailure);
        return false;
    }
    // The rest, if the kernel left any, is read and written here, so that a failure is
    // told apart as the source's or the destination's.
    const qint64 copied = copy_in_kernel(in.handle(), out.handle());
    if (copied > 0 && !in.seek(copied)) {
        log.error(failed + QStringLiteral(" :: ") + in.errorString());
        out.cancelWriting();
        note_failure(kSourceFailure);
        return false;
    }
    if (copied > 0 && !out.seek(copied)) {
        log.error(failed + QStringLiteral(" :: ") + out.errorString());
        out.cancelWriting();
        note_failure(kWriteFailure);
        return false;
    }
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            log.error(failed + QStringLiteral(" :: ") + in.errorString());
            out.cancelWriting();
            note_failure(kSourceFailure);
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            log.error(failed + QStringLiteral(" :: ") + out.errorString());
            out.cancelWriting();
            note_failure(kWriteFailure);
            return false;
        }
    }
    if (!out.commit()) {
        log.error(failed + QStringLiteral(" :: ") + out.errorString());
        note_failure(kWriteFailure);
        return false;
    }
    return true;
}

bool RawExport::has_marker(const QString& path)
{
    if (marker_at(path) >= 0)
        return true;
    logger().error(QStringLiteral("'/zrcore_' introuvable dans ") + path +
                   QStringLiteral(" -> fichier ignoré"));
    note_failure(kSourceFailure);
    return false;
}

void RawExport::copy_from_marker(const QString& source)
{
    if (has_marker(source))
        copyFile(source, m_output.path() + source.mid(marker_at(source)));
}

void RawExport::run()
{
    const ZRLogger& log = logger();
    m_failure = 0;
    const QString out = m_output.path();
    log.info(QStringLiteral("export path ") + out);
    if (m_files.isEmpty()) {
        log.error(QStringLiteral("liste de fichiers vide, rien à exporter"));
        emit error(kNothingInRange);
        return;
    }
    if (!holds_part_of_range()) {
        log.error(QStringLiteral("aucune image entre %1 et %2, rien à exporter").arg(m_begin, m_end));
        emit error(kNothingInRange);
        return;
    }
    const int n = int(m_files.size());
    int t = 200;
    for (const QFileInfo& file : std::as_const(m_files)) {
        const QString src = file.absoluteFilePath();
        if (!has_marker(src))
            continue;
        copy_from_marker(src);
        emit valueChanged((t - 100) / (2 * n));
        copy_from_marker(RecordingName::seek_table_for(src));
        emit valueChanged(t / (2 * n));
        const QString audio = RecordingName::audio_data_for(src);
        if (QFileInfo::exists(audio)) {
            copy_from_marker(audio);
            const QString audio_seek = RecordingName::seek_table_for(audio);
            if (QFileInfo::exists(audio_seek))
                copy_from_marker(audio_seek);
        }
        t += 200;
    }
    copy_camera_lists();

    if (m_failure != 0) {
        log.error(QStringLiteral("export incomplete :: code %1").arg(m_failure));
        emit error(m_failure);
    } else {
        emit endingsignal();
    }
}

void RawExport::copy_camera_lists()
{
    const QString p = m_files.first().absoluteFilePath();
    const qsizetype k = marker_at(p);
    if (k < 0) {
        logger().error(QStringLiteral("'/zrcore_' introuvable -> .zrnfo non copiés"));
        note_failure(kSourceFailure);
        return;
    }
    // The export folder as written: on a file system that tells case apart, a lower-cased
    // root would not exist and no camera list would be found.
    const qsizetype slash = p.indexOf(QLatin1Char('/'), k + 1);
    const QString root = slash < 0 ? p : p.left(slash);
    QDirIterator it(root, {QStringLiteral("*.zrnfo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        copy_from_marker(it.next());
}
