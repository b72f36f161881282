#pragma once

// SHA-256 of a file's content through OpenSSL's EVP digest, read in fixed
// chunks: memory stays flat whatever the file size, and EVP runs several times
// faster than QCryptographicHash on this kind of machine.

#include <QByteArray>
#include <QString>

#include <atomic>

class FileSha256
{
public:
    static constexpr qint64 kChunkSize = 1 << 20;

    FileSha256();

    // Opens the file read-only; empty when it cannot be opened or read.
    QString hexOfFile(const QString& path);
    // Everything left to read on an open file descriptor, which stays open; empty
    // when a read fails or when cancelled is set before the end.
    QString hexOfDescriptor(int fd, const std::atomic_bool* cancelled = nullptr);
    // The same as the digest's 32 bytes in out; false, out undefined, where hexOfDescriptor
    // is empty.
    bool digestOfDescriptor(int fd, unsigned char* out, const std::atomic_bool* cancelled = nullptr);

private:
    QByteArray m_buffer; // reused from file to file
};
