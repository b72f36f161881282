#include "filesha256.h"

#include "sha256digest.h"

#include <QFile>

FileSha256::FileSha256() : m_buffer(int(kChunkSize), Qt::Uninitialized) {}

QString FileSha256::hex(QIODevice& device)
{
    Sha256Digest digest;
    for (;;) {
        const qint64 n = device.read(m_buffer.data(), kChunkSize);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (!digest.add(m_buffer.constData(), n))
            return {};
    }
    return digest.hex();
}

QString FileSha256::hexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return hex(file);
}
