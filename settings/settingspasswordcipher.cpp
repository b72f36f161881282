/*
 * Turns short values into a two-byte header (version, then flags) followed by a keyed, chained
 * block, and back again. encrypt may compress with qCompress, then prepends a CRC-16 or SHA-1 of
 * the payload and one random byte, and chains every byte with a key byte and the previous output
 * byte. decrypt undoes the chain, drops the random byte, checks whichever prefix the flags name,
 * and inflates through bounded_uncompress. The text variants wrap these calls in UTF-8 and Base64,
 * and lastError carries the error kind that the two calls set.
 */
#include "settingspasswordcipher.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

SettingsPasswordCipher::SettingsPasswordCipher(quint64 key, CompressionMode compression,
                                               IntegrityMode integrity)
    : m_compression_mode(compression), m_integrity_mode(integrity)
{
    setKey(key);
}

void SettingsPasswordCipher::setKey(quint64 key)
{
    m_key = key;
    // Key bytes run least significant first, so key 0x0102 gives 0x02, 0x01 and then six zeros;
    // encrypt and decrypt treat a non-empty array as a set key.
    m_key_bytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_key_bytes[i] = char((key >> (8 * i)) & 0xFF);
}

QByteArray SettingsPasswordCipher::encrypt(const QByteArray& plain)
{
    if (m_key_bytes.isEmpty()) {
        qWarning("No key set.");
        m_last_error = NoKey;
        return QByteArray();
    }

    QByteArray payload = plain;
    // The flags record in the header which of compression and prefix were applied, so decrypt
    // needs only the key and never the modes.
    char flags = 0;
    // Above the bound the reader refuses to inflate, so such a value is kept as it is.
    const bool compressible = plain.size() <= kMaxPlainSize;
    if (compressible && m_compression_mode == Always) {
        payload = qCompress(payload, 9);
        flags |= kCompressed;
    } else if (compressible && m_compression_mode == WhenSmaller) {
        const QByteArray compressed = qCompress(payload, 9);
        // WhenSmaller keeps the compressed form only when it is strictly shorter; qCompress adds a
        // four-byte length header, so short values often grow.
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= kCompressed;
        }
    }

    QByteArray prefix;
    if (m_integrity_mode == Checksum) {
        const quint16 sum = qChecksum(QByteArrayView(payload), Qt::ChecksumIso3309);
        prefix.resize(2);
        qToBigEndian(sum, prefix.data());
        flags |= kChecksumPrefix;
    } else if (m_integrity_mode == Hash) {
        prefix = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
        flags |= kHashPrefix;
    }

    QByteArray block;
    block.reserve(1 + prefix.size() + payload.size());
    // This random first byte is chained into every later byte, so the same value enciphers
    // differently each time; decrypt discards it.
    block.append(char(QRandomGenerator::global()->generate() & 0xFF));
    block.append(prefix);
    block.append(payload);

    char previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Each output byte mixes the key byte for its position with the previous output byte:
        // input 0x41, key byte 0x02 and previous 0x10 give 0x53.
        block[i] = char(block[i] ^ m_key_bytes[i % 8] ^ previous);
        previous = block[i];
    }

    QByteArray out;
    out.reserve(2 + block.size());
    out.append(kVersion);
    out.append(flags);
    out.append(block);
    m_last_error = NoError;
    return out;
}

QByteArray SettingsPasswordCipher::decrypt(const QByteArray& data)
{
    if (m_key_bytes.isEmpty()) {
        qWarning("No key set.");
        m_last_error = NoKey;
        return QByteArray();
    }
    // Fewer than three bytes cannot hold the header and the random byte.
    if (data.size() < 3)
        return QByteArray();
    if (data.at(0) != kVersion) {
        m_last_error = BadVersion;
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }

    const char flags = data.at(1);
    QByteArray block = data.mid(2);
    char previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        const char received = block[i];
        block[i] = char(received ^ m_key_bytes[i % 8] ^ previous);
        // The chain runs on the received cipher byte, mirroring encrypt, where previous held the
        // output byte.
        previous = received;
    }
    // The random first byte goes before the prefix is read.
    block.remove(0, 1);

    if (flags & kChecksumPrefix) {
        if (block.size() < 2) {
            m_last_error = IntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = qFromBigEndian<quint16>(block.constData());
        block.remove(0, 2);
        // The checksum covers the payload as stored, still compressed, so it is checked before
        // inflating.
        if (stored != qChecksum(QByteArrayView(block), Qt::ChecksumIso3309)) {
            m_last_error = IntegrityFailed;
            return QByteArray();
        }
    } else if (flags & kHashPrefix) {
        if (block.size() < 20) {
            m_last_error = IntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(20);
        block.remove(0, 20);
        if (stored != QCryptographicHash::hash(block, QCryptographicHash::Sha1)) {
            m_last_error = IntegrityFailed;
            return QByteArray();
        }
    }

    if (flags & kCompressed)
        block = bounded_uncompress(block, kMaxPlainSize);

    m_last_error = NoError;
    return block;
}

QString SettingsPasswordCipher::encryptText(const QString& plain)
{
    return QString::fromLatin1(encrypt(plain.toUtf8()).toBase64());
}

QString SettingsPasswordCipher::decryptText(const QString& text)
{
    return QString::fromUtf8(decrypt(QByteArray::fromBase64(text.toLatin1())));
}

QByteArray SettingsPasswordCipher::encryptTextToBytes(const QString& plain)
{
    return encrypt(plain.toUtf8());
}

QString SettingsPasswordCipher::encryptBytesToText(const QByteArray& plain)
{
    return QString::fromLatin1(encrypt(plain).toBase64());
}

QByteArray SettingsPasswordCipher::decryptTextToBytes(const QString& text)
{
    return decrypt(QByteArray::fromBase64(text.toLatin1()));
}

QString SettingsPasswordCipher::decryptBytesToText(const QByteArray& data)
{
    return QString::fromUtf8(decrypt(data));
}

QByteArray bounded_uncompress(const QByteArray& data, qsizetype max_size)
{
    // Four header bytes alone are what qCompress makes of an empty input.
    if (data.size() <= 4)
        return QByteArray();
    // The first four bytes are qCompress's big-endian length of the plain data; a declared length
    // above the bound is refused before anything is allocated.
    const quint32 declared = qFromBigEndian<quint32>(data.constData());
    if (qint64(declared) > qint64(max_size))
        return QByteArray();

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + 4));
    stream.avail_in = uInt(data.size() - 4);

    // The declared length is only the first guess, as qUncompress takes it; the
    // output may grow past it, but never past the bound.
    QByteArray out(qMax<qsizetype>(declared, 64), Qt::Uninitialized);
    int result = Z_OK;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = uInt(out.size() - qsizetype(stream.total_out));
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK)
            break;
        if (stream.avail_out == 0) {
            if (out.size() >= max_size)
                break;
            // The buffer doubles up to max_size, 64 to 128 to 256 and so on; a stream still
            // unfinished at the bound leaves the loop with Z_OK and yields empty.
            out.resize(qMin(out.size() * 2, max_size));
        } else if (stream.avail_in == 0) {
            // Input used up before the stream's end also leaves result at Z_OK, so truncated data
            // comes back empty.
            break;
        }
    }
    const qsizetype produced = qsizetype(stream.total_out);
    inflateEnd(&stream);
    // Only a stream that reached its end counts; anything else returns empty rather than partial
    // output.
    if (result != Z_STREAM_END)
        return QByteArray();
    out.truncate(produced);
    return out;
}
