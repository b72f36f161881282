#include "sealedexecutable.h"

#include "sha256digest.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Linux 6.3 asks a memfd that is to be run to say so; the C library of this system is
// older than the name.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace {

constexpr size_t kChunk = size_t(1) << 16;

QString reason(int error)
{
    return qt_error_string(error);
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

ssize_t read_some(int fd, char* data, size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Kernels before 6.3 do not know MFD_EXEC and refuse it, and make every memfd executable.
// With vm.memfd_noexec at 2 the kernel refuses it with EACCES: nothing may run from memory.
int create_memfd(const QString& path)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName()).left(200);
    int fd = ::memfd_create(name.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL)
        fd = ::memfd_create(name.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

// Read back from the sealed copy rather than from what was written into it: the digest
// is then of the bytes that will run.
QString sha256_of(int fd)
{
    Sha256Digest digest;
    std::vector<char> buffer(kChunk);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QString();
        if (n == 0)
            return digest.hex();
        if (!digest.add(buffer.data(), n))
            return QString();
        at += n;
    }
}

} // namespace

SealedExecutable SealedExecutable::load(const QString& path, qint64 size)
{
    SealedExecutable result;
    result.m_path = path;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        result.m_error = path + QStringLiteral(" cannot be opened: ") + reason(errno);
        return result;
    }
    const auto close_file = qScopeGuard([file] { ::close(file); });
    struct stat st = {};
    if (::fstat(file, &st) != 0) {
        result.m_error = path + QStringLiteral(" cannot be read: ") + reason(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.m_error = path + QStringLiteral(" is not a regular file");
        return result;
    }
    result.m_size = qint64(st.st_size);
    if (size >= 0 && result.m_size != size) {
        result.m_error = path + QStringLiteral(" is %1 bytes, not %2").arg(result.m_size).arg(size);
        return result;
    }

    const int copy = create_memfd(path);
    if (copy < 0) {
        const int error = errno;
        result.m_error = path + QStringLiteral(" cannot be copied into memory to run: ") +
                         (error == EACCES ? QStringLiteral("the system forbids running programs from "
                                                           "memory (vm.memfd_noexec is 2)")
                                          : reason(error));
        return result;
    }
    auto close_copy = qScopeGuard([copy] { ::close(copy); });
    // Only the end of the file ends the copy: the size found may be out of date by the
    // time the bytes are read, and procfs files say 0. With a size asked, one byte more
    // than it is enough to refuse the file, however much it holds.
    std::vector<char> buffer(kChunk);
    qint64 copied = 0;
    for (;;) {
        const size_t want =
            size < 0 ? buffer.size() : size_t(qMin<qint64>(qint64(buffer.size()), size + 1 - copied));
        const ssize_t n = read_some(file, buffer.data(), want);
        if (n < 0) {
            result.m_error = path + QStringLiteral(" cannot be read: ") + reason(errno);
            return result;
        }
        if (n == 0)
            break;
        if (size >= 0 && copied + n > size) {
            result.m_error = path + QStringLiteral(" changed while it was read");
            return result;
        }
        if (!write_all(copy, buffer.data(), size_t(n))) {
            result.m_error = path + QStringLiteral(" cannot be copied into memory: ") + reason(errno);
            return result;
        }
        copied += n;
    }
    if (size >= 0 && copied != size) {
        result.m_error = path + QStringLiteral(" changed while it was read");
        return result;
    }
    result.m_size = copied;
    if (::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        result.m_error = path + QStringLiteral(" cannot be sealed in memory: ") + reason(errno);
        return result;
    }
    result.m_sha256 = sha256_of(copy);
    if (result.m_sha256.isEmpty()) {
        result.m_error = path + QStringLiteral(": the digest of its copy could not be taken");
        return result;
    }
    close_copy.dismiss();
    result.m_fd = copy;
    return result;
}

SealedExecutable::~SealedExecutable()
{
    reset();
}

SealedExecutable::SealedExecutable(SealedExecutable&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_size(std::exchange(other.m_size, -1)), m_sha256(std::move(other.m_sha256)),
      m_error(std::move(other.m_error))
{
}

SealedExecutable& SealedExecutable::operator=(SealedExecutable&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_size = std::exchange(other.m_size, -1);
        m_sha256 = std::move(other.m_sha256);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void SealedExecutable::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
