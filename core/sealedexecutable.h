#pragma once

// A program read once into memory that nothing can change afterwards: a sealed memfd
// (no writes, no growth, no shrinking, no new seals). Its digest is taken from that copy
// and the copy is what gets run (fexecve), so what was checked is what runs: a file on
// disk may be renamed, replaced or rewritten between a check and a start, and the
// owners and modes a USB drive's file system shows say nothing about who wrote it.

#include <QString>

class SealedExecutable
{
public:
    // Reads the file at path, to its end, into a sealed copy. When size is not negative, a
    // file of any other size is refused before a byte of it is read, and one that turns
    // out to hold other than size bytes as it is read. Anything but a regular file is
    // refused (a FIFO without a writer does not hold the caller up).
    static SealedExecutable load(const QString& path, qint64 size = -1);

    SealedExecutable() = default;
    ~SealedExecutable();
    SealedExecutable(SealedExecutable&& other) noexcept;
    SealedExecutable& operator=(SealedExecutable&& other) noexcept;
    SealedExecutable(const SealedExecutable&) = delete;
    SealedExecutable& operator=(const SealedExecutable&) = delete;

    bool is_valid() const { return m_fd >= 0; }
    // The sealed copy, close-on-exec; -1 when the load failed.
    int fd() const { return m_fd; }
    // The path it was loaded from.
    QString path() const { return m_path; }
    // The bytes copied; when the load failed, the file's size as opened, or -1 when it
    // could not be opened.
    qint64 size() const { return m_size; }
    // Lower-case hexadecimal SHA-256 of the sealed copy's bytes; empty when the load failed.
    QString sha256() const { return m_sha256; }
    // Why the load failed, naming the path; empty when it did not.
    QString error() const { return m_error; }

private:
    void reset();

    int m_fd = -1;
    QString m_path;
    qint64 m_size = -1;
    QString m_sha256;
    QString m_error;
};
