#pragma once

// Keyed byte chaining for the short values the favourites store keeps enciphered:
// a versioned two-byte header, a random first byte, an integrity prefix and optional
// compression, written as Base64 text. Each caller builds one on the stack.

#include <QByteArray>
#include <QString>

class SettingsPasswordCipher
{
public:
    enum CompressionMode
    {
        WhenSmaller = 0,
        Always = 1,
        Never = 2
    };
    enum IntegrityMode
    {
        NoIntegrity = 0,
        Checksum = 1,
        Hash = 2
    };
    enum Error
    {
        NoError = 0,
        NoKey = 1,
        BadVersion = 2,
        IntegrityFailed = 3
    };

    // Flags of the header's second byte.
    static constexpr char kCompressed = 0x01;
    static constexpr char kChecksumPrefix = 0x02;
    static constexpr char kHashPrefix = 0x04;
    static constexpr char kVersion = 3;
    // A deciphered value never grows past this: the values are logins, labels and
    // addresses, and a crafted length header must not make us allocate gigabytes.
    static constexpr qsizetype kMaxPlainSize = 1 << 20;

    explicit SettingsPasswordCipher(quint64 key, CompressionMode compression = WhenSmaller,
                                    IntegrityMode integrity = Checksum);

    void setKey(quint64 key);
    Error lastError() const { return m_last_error; }

    QByteArray encrypt(const QByteArray& plain);
    QByteArray decrypt(const QByteArray& data);

    QString encryptText(const QString& plain);
    QString decryptText(const QString& text);
    QByteArray encryptTextToBytes(const QString& plain);
    QString encryptBytesToText(const QByteArray& plain);
    QByteArray decryptTextToBytes(const QString& text);
    QString decryptBytesToText(const QByteArray& data);

private:
    quint64 m_key = 0;
    QByteArray m_key_bytes;
    CompressionMode m_compression_mode;
    IntegrityMode m_integrity_mode;
    Error m_last_error = NoError;
};

// The qCompress form (32-bit big-endian length, then a zlib stream) inflated with a
// bound: empty when the data is damaged or would pass max_size.
QByteArray bounded_uncompress(const QByteArray& data, qsizetype max_size);
