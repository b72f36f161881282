/*
 * Hashes a file's bytes with SHA-256 by reading them in kChunkSize pieces into one buffer
 * allocated once per object and feeding each piece to Sha256Digest, so an object serves one read
 * at a time. hexOfFile opens the path and hands the descriptor on; hexOfDescriptor wraps
 * digestOfDescriptor and writes its 32 bytes as lower-case hex.
 */
#include "filesha256.h"

#include "sha256digest.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

FileSha256::FileSha256() : m_buffer(int(kChunkSize), Qt::Uninitialized) {}

QString FileSha256::hexOfFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const QString hex = hexOfDescriptor(fd);
    ::close(fd);
    return hex;
}

QString FileSha256::hexOfDescriptor(int fd, const std::atomic_bool* cancelled)
{
    unsigned char digest[32];
    if (!digestOfDescriptor(fd, digest, cancelled))
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 32).toHex());
}

bool FileSha256::digestOfDescriptor(int fd, unsigned char* out, const std::atomic_bool* cancelled)
{
    Sha256Digest digest;
    for (;;) {
        if (cancelled && cancelled->load())
            return false;
        const ssize_t n = ::read(fd, m_buffer.data(), std::size_t(kChunkSize));
        if (n < 0) {
            // An interrupted read is tried again rather than taken as a failure.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        if (!digest.add(m_buffer.constData(), n))
            return false;
    }
    return digest.finish(out);
}
