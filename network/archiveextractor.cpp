/*
 * Unpacks an archive with libarchive: each regular-file entry that passes the checks gets its
 * pathname rewritten to a checked absolute target under the destination and goes through a disk
 * writer. startExtraction runs extract first. Only after a full success does it optionally remove
 * the archive and hash the destination, and in every case it emits extractionFinished exactly
 * once. Going over the entry count or the byte budget aborts the whole extraction. Every failure
 * leaves a message in m_error for errorString, and extract clears that message before it starts.
 */
#include "archiveextractor.h"

#include "filesha256.h"
#include "zrlogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

const ZRLogger& logger()
{
    static const ZRLogger log(QStringLiteral("ArchiveExtractor"));
    return log;
}

// Closing before freeing, in the deleter, releases the reader on every one of extract's many
// return paths.
struct ReadFree
{
    void operator()(archive* a) const
    {
        archive_read_close(a);
        archive_read_free(a);
    }
};
struct WriteFree
{
    void operator()(archive* a) const
    {
        archive_write_close(a);
        archive_write_free(a);
    }
};
using ReaderPtr = std::unique_ptr<archive, ReadFree>;
using WriterPtr = std::unique_ptr<archive, WriteFree>;

// The result is empty when libarchive has no text, and callers then put in their own message.
QString error_of(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

// The UTF-8 form of the name comes first, then the local 8-bit form, then an empty text, which
// target_path rejects.
QString entry_name(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char* plain = archive_entry_pathname(entry);
    return plain ? QString::fromLocal8Bit(plain) : QString();
}

} // namespace

ArchiveExtractor::ArchiveExtractor(QString archive_path, QString destination, QObject* parent)
    : QObject(parent), m_archive_path(std::move(archive_path)), m_destination(std::move(destination))
{
}

// The limits apply to the next extract. With max_entries 0 the first entry is refused, and with
// max_total_bytes 0 any entry with content is refused, while empty files still pass.
void ArchiveExtractor::setLimits(qint64 max_total_bytes, int max_entries)
{
    m_max_total_bytes = max_total_bytes;
    m_max_entries = max_entries;
}

// The trailing slash in prefix keeps sibling folders out. With destination "/dest" and entry
// "../destination2/x", cleaning gives "/destination2/x", which does not start with "/dest/", so
// the result is empty. An empty entry name cleans to "/dest" and fails the same test. With
// destination "/" and entry ".", the target equals the prefix and is refused by the size test.
QString ArchiveExtractor::target_path(const QString& destination, const QString& entry_name)
{
    const QString prefix =
        destination.endsWith(QLatin1Char('/')) ? destination : destination + QLatin1Char('/');
    const QString target = QDir::cleanPath(prefix + entry_name);
    // The destination itself is a folder, never a file of the archive. Above the root,
    // cleaning keeps the ".." (a destination of "/" would take "/../x").
    if (!target.startsWith(prefix) || target.size() == prefix.size() ||
        target.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    return target;
}

// The result reflects the archive removal alone. Hashing still runs after a failed removal, and in
// that case m_error holds the removal message.
void ArchiveExtractor::startExtraction()
{
    m_error.clear();
    if (!extract()) {
        emit extractionFinished(false);
        return;
    }
    bool result = true;
    if (m_delete_archive)
        result = remove_archive();
    if (m_hash_files)
        hash_destination();
    emit extractionFinished(result);
}

// Entries are streamed one at a time: header, checks, then data blocks copied to the disk writer.
// Skipped entries are simply not written. Reaching the end of the archive counts as success even
// when every entry was skipped.
bool ArchiveExtractor::extract()
{
    const ZRLogger& log = logger();
    ReaderPtr reader(archive_read_new());
    WriterPtr writer(archive_write_disk_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    // No owner, permission or time is restored; links and ".." are refused by libarchive
    // too, besides our own check of every path below.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    // 10240 is the read block size in bytes.
    if (archive_read_open_filename(reader.get(), QFile::encodeName(m_archive_path).constData(), 10240) !=
        ARCHIVE_OK) {
        m_error = error_of(reader.get());
        return false;
    }

    // target_path requires an absolute, clean destination, so this form is computed once here
    // rather than using m_destination directly.
    const QString destination = QDir::cleanPath(QFileInfo(m_destination).absoluteFilePath());
    qint64 total_bytes = 0;
    int entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            return true;
        if (r != ARCHIVE_OK) {
            m_error = error_of(reader.get());
            if (m_error.isEmpty())
                m_error = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
            return false;
        }
        const QString name = entry_name(entry);
        // The counter rises before the type and path checks, so skipped entries count toward the
        // limit too.
        if (++entries > m_max_entries) {
            log.warn(QStringLiteral("nombre d'entrees maximal atteint, reste de l'archive refuse :: %1 :: ")
                         .arg(m_max_entries) +
                     name);
            m_error = QStringLiteral("Archive refusée : plus de %1 entrées.").arg(m_max_entries);
            return false;
        }
        // A hard link is a regular file to libarchive, linked to a path it resolves
        // from the process's folder, not ours.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
            log.warn(QStringLiteral("entree ignoree (type non regulier) :: ") + name);
            continue;
        }
        const QString target = target_path(destination, name);
        if (target.isEmpty()) {
            log.warn(QStringLiteral("entree hors du dossier de destination, ignoree :: ") + name);
            continue;
        }
        auto refuse_size = [&] {
            log.warn(QStringLiteral("taille maximale atteinte, reste de l'archive refuse :: %1 :: ")
                         .arg(m_max_total_bytes) +
                     name);
            m_error =
                QStringLiteral("Archive refusée : plus de %1 octets à extraire.").arg(m_max_total_bytes);
        };
        // The announced size is compared against the remaining budget instead of adding it to
        // total_bytes, so a huge declared size cannot overflow. Example: limit 100, total 90, size
        // 20; since 20 > 10, the extraction is refused before anything is written.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > m_max_total_bytes - total_bytes) {
            refuse_size();
            return false;
        }
        // Folder entries are skipped, so each file's parent folders are created here.
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The disk writer writes wherever the entry's pathname says, so the pathname is replaced
        // with the checked absolute target.
        archive_entry_set_pathname_utf8(entry, target.toUtf8().constData());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            m_error = error_of(writer.get());
            return false;
        }
        // entry_end is the highest offset + size reached, which counts holes left by sparse blocks
        // toward the budget as well.
        qint64 entry_end = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int rr = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (rr == ARCHIVE_EOF)
                break;
            if (rr != ARCHIVE_OK) {
                // A damaged entry (a bad checksum, a short read) is not a whole file,
                // even when the next header can still be read.
                m_error = error_of(reader.get());
                if (m_error.isEmpty())
                    m_error = QStringLiteral("Lecture de l'archive interrompue avant la fin.");
                archive_write_finish_entry(writer.get());
                return false;
            }
            entry_end = qMax(entry_end, qint64(offset) + qint64(size));
            // The check runs before the block is written. A file that crosses the budget is closed
            // and then deleted, so no truncated copy is left.
            if (entry_end > m_max_total_bytes - total_bytes) {
                refuse_size();
                archive_write_finish_entry(writer.get());
                QFile::remove(target);
                return false;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                m_error = error_of(writer.get());
                archive_write_finish_entry(writer.get());
                return false;
            }
        }
        // The budget is shared by the whole archive, not set per entry.
        total_bytes += entry_end;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            m_error = error_of(writer.get());
            return false;
        }
    }
}

// Two removal attempts are made 500 ms apart, and the sleep blocks the caller's thread. If both
// fail, the archive is renamed to a dot-prefixed name in the same folder. Either way the result is
// false and m_error explains what happened.
bool ArchiveExtractor::remove_archive()
{
    if (QFile::remove(m_archive_path))
        return true;
    QThread::msleep(500);
    if (QFile::remove(m_archive_path))
        return true;
    const QFileInfo info(m_archive_path);
    const QString hidden = QStringLiteral(".") + info.fileName();
    if (QFile::rename(m_archive_path, info.dir().filePath(hidden)))
        m_error =
            QStringLiteral("Extraction réussie. Archive non supprimable (verrouillée ?), neutralisée en « ") +
            hidden + QStringLiteral(" ».");
    else
        m_error = QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
    return false;
}

// Every file under the destination is hashed, including files that were there before this
// extraction. ".zrtar" files are skipped whatever their letter case, and files whose digest comes
// back empty are not reported.
void ArchiveExtractor::hash_destination()
{
    FileSha256 sha;
    QDirIterator it(m_destination, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().suffix().compare(QLatin1String("zrtar"), Qt::CaseInsensitive) == 0)
            continue;
        const QString digest = sha.hexOfFile(path);
        if (!digest.isEmpty())
            emit fileHashed(path, digest);
    }
}
