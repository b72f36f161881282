#pragma once

// What the targets of file readers share: a private folder for the files they write
// and a private settings store, so that the cipher's key settings are the build's
// whatever the user running the fuzzer has set.

#include "encrypt.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace fuzzfiles {

inline void quiet_messages(QtMsgType, const QMessageLogContext&, const QString&) {}

// The folder, created on first use and removed at exit. In memory where the system
// offers it: the side files' writer syncs every file it writes.
inline const QString& folder()
{
    static const QTemporaryDir dir(
        (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/zrfuzz-XXXXXX"));
    static const QString path = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           dir.path() + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           dir.path() + QStringLiteral("/config"));
        qInstallMessageHandler(quiet_messages);
        return dir.path();
    }();
    return path;
}

// Writes the bytes as they stand (sub-folders made).
inline void write_at(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Writes the bytes as they stand to a file of the folder and returns its path.
inline QString write_raw(const QString& relative, const QByteArray& bytes)
{
    const QString path = folder() + QLatin1Char('/') + relative;
    write_at(path, bytes);
    return path;
}

// Writes the bytes enciphered the way the recorder writes its side files.
inline QString write_enciphered(const QString& relative, const QByteArray& plain)
{
    const QString path = folder() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    Encrypt().encrypt_to_file(plain, QFile::encodeName(path).constData());
    return path;
}

inline QByteArray bytes_of(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace fuzzfiles
