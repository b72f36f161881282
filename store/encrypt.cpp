/*
 * Deciphers and enciphers whole side files with AES-256-CBC through OpenSSL's EVP interface, with
 * key material read from the user settings on each call. decipher_file is the shared reading path.
 * read_whole_file reads the file into a LargeBuffer that a callback sizes, and decrypt_buffer then
 * works in place with the primary key pair. If the result fails the padding check or the judge,
 * the file is read again and deciphered with the hex-decoded fallback pair. Key bytes, and any
 * buffer not handed back to the caller, are wiped with OPENSSL_cleanse; writes go through
 * QSaveFile.
 */
#include "encrypt.h"

#include "largebuffer.h"
#include "zrlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const ZRLogger logger(QStringLiteral("Encrypt"));

// Opens a fresh QSettings under fixed organisation and application names on every call, so a
// changed setting takes effect on the next read; an absent key yields the fallback.
QString user_setting(const QString& key, const QString& fallback)
{
    const QSettings settings(QStringLiteral("ZRCore"), QStringLiteral("ZRPlayer"));
    return settings.value(key, fallback).toString();
}

// A wrong key still yields "valid" PKCS#7 padding about once in 256 tries, so the
// padding check alone cannot tell the right key. Every side file is JSON: a result
// that does not parse is taken as a wrong key.
bool plausible_plain_text(QByteArrayView plain, QJsonDocument* parsed)
{
    // fromRawData wraps the plain bytes without copying them, so a megabyte list is not duplicated
    // just to be parsed.
    QJsonParseError error;
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(plain.data(), plain.size()), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // Only a successful parse replaces *parsed; a failed one leaves it as the caller passed it.
    if (parsed)
        *parsed = std::move(document);
    return true;
}

// Owns one EVP context for a single cipher call and frees it on every return path; get() is null
// when allocation failed, which both buffer functions check first.
class CipherContext
{
public:
    CipherContext() : m_ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(m_ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* get() const { return m_ctx; }

private:
    EVP_CIPHER_CTX* m_ctx;
};

} // namespace

QString Encrypt::default_key_text()
{
    return QStringLiteral("2d5fd8a1d9576bd3c7ef0b5b45abd2c9bfee18427fee0e1cea210849b0ac246e");
}

QString Encrypt::default_iv_text()
{
    return QStringLiteral("114941e62739bb4bd8c7441e4ec2fe62");
}

QString Encrypt::default_scramble_alphabet()
{
    return QStringLiteral("3AW7GZCoRt5abnxihFwz4q2NXcJUgPeY1QsOIS6MlLkfEj0p9vyrTDmHdB8VKu");
}

QString Encrypt::key_text()
{
    return user_setting(key_text_setting(), default_key_text());
}

QString Encrypt::iv_text()
{
    return user_setting(iv_text_setting(), default_iv_text());
}

QString Encrypt::scramble_alphabet()
{
    const QString alphabet = user_setting(scramble_alphabet_setting(), default_scramble_alphabet());
    // A substitution table with a missing or repeated character would map two letters
    // onto one and garble every name: keep the build's table instead.
    bool usable = alphabet.size() == 62;
    // Each character is looked up after its own position, so any repeat is found at its first
    // occurrence: in "AAB…", indexOf('A', 1) returns 1 and the table is rejected at i = 0.
    for (int i = 0; usable && i < alphabet.size(); ++i)
        usable = alphabet.indexOf(alphabet.at(i), i + 1) < 0;
    if (!usable) {
        logger.error(QStringLiteral("scramble alphabet :: setting is not 62 distinct characters, "
                                    "using the default"));
        return default_scramble_alphabet();
    }
    return alphabet;
}

int Encrypt::decrypt_buffer(const unsigned char* in, int len, const unsigned char* key,
                            const unsigned char* iv, unsigned char* out)
{
    CipherContext ctx;
    if (!ctx.get())
        return -1;
    // decipher_file passes the same buffer as in and out, so the ciphertext is overwritten as it
    // is deciphered.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        return -1;
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &written, in, len) != 1)
        return -1;
    int tail = 0;
    // The padding is checked here, so most wrong keys fail at this step. For a 48-byte ciphertext
    // of 40 plain bytes, Update writes 32 bytes and holds the last block back, and Final writes
    // the remaining 8.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1)
        return -1;
    return written + tail;
}

int Encrypt::encrypt_buffer(const unsigned char* in, int len, const unsigned char* key,
                            const unsigned char* iv, unsigned char* out)
{
    CipherContext ctx;
    if (!ctx.get())
        return -1;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        return -1;
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &written, in, len) != 1)
        return -1;
    int tail = 0;
    // Final always adds padding. A 40-byte plain text gives 32 + 16 = 48 bytes, and a 32-byte one
    // gets a whole padding block, also 48. Hence the extra block of room.
    if (EVP_EncryptFinal_ex(ctx.get(), out + written, &tail) != 1)
        return -1;
    return written + tail;
}

QByteArray Encrypt::decrypt_file(const char* path, QJsonDocument* parsed)
{
    QByteArray result;
    // Neither kept nor quiet is passed, so failures are logged. A failure returns an empty array,
    // as an empty plain text does.
    decipher_file(
        path, [parsed](QByteArrayView plain) { return plausible_plain_text(plain, parsed); }, &result,
        nullptr, false);
    return result;
}

qsizetype Encrypt::decrypt_file_judged(const char* path, const PlainTextJudge& judge, bool quiet)
{
    return decipher_file(path, judge, nullptr, nullptr, quiet);
}

qsizetype Encrypt::decrypt_file_kept(const char* path, const PlainTextJudge& judge, LargeBuffer* kept,
                                     bool quiet)
{
    return decipher_file(path, judge, nullptr, kept, quiet);
}

qsizetype Encrypt::decipher_file(const char* path, const PlainTextJudge& judge, QByteArray* plain,
                                 LargeBuffer* kept, bool quiet)
{
    const auto fail = [quiet](const QString& text) {
        if (!quiet)
            logger.error(text);
    };
    // A day's hash list runs to megabytes: it is deciphered where it was read, in memory
    // asked for in one piece (see LargeBuffer), and read again for the second key. The
    // cipher's output may take one block more than its input.
    LargeBuffer buffer;
    // The buffer only grows. On the second read the size is unchanged, so the same memory is
    // reused.
    const auto into_buffer = [&buffer](std::size_t bytes) {
        if (buffer.size() < bytes + kBlockSize)
            buffer = LargeBuffer(bytes + kBlockSize);
        return reinterpret_cast<unsigned char*>(buffer.data());
    };
    // An empty file returns 0 and is reported here as a failed read, like a missing one.
    const int size = read_whole_file(path, quiet, into_buffer);
    if (size <= 0) {
        fail(QStringLiteral("Decrypt file :: read failed"));
        return -1;
    }
    // buffer.data() is looked up on each use because into_buffer may have replaced the buffer.
    const auto data = [&buffer] { return reinterpret_cast<unsigned char*>(buffer.data()); };

    // An empty result needs a whole block of padding to come out right, which a wrong
    // key practically never gives: it is taken without a judgement.
    const auto plausible = [&judge, &data](int count) {
        return count == 0 || judge(QByteArrayView(reinterpret_cast<const char*>(data()), count));
    };
    unsigned char key[kKeySize];
    unsigned char iv[kIvSize];
    load_primary_key(key, iv);
    // Deciphering in place destroys the ciphertext, which is why the fallback key needs the file
    // read a second time.
    int count = decrypt_buffer(data(), size, key, iv, data());
    bool ok = count >= 0 && plausible(count);
    // reread stays true when no fallback was tried, so a wrong primary key is logged as a decrypt
    // failure rather than a read failure.
    bool reread = true;
    if (!ok && load_fallback_key(key, iv)) {
        // A file that changed meanwhile is a failed read.
        reread = read_whole_file(path, quiet, into_buffer) == size;
        if (reread) {
            count = decrypt_buffer(data(), size, key, iv, data());
            ok = count >= 0 && plausible(count);
        }
    }
    // The key pair is wiped before any result is handed out or logged, on success and failure
    // alike.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);

    if (ok && plain)
        *plain = QByteArray(reinterpret_cast<const char*>(data()), count);
    if (!ok)
        fail(reread ? QStringLiteral("Decrypt file :: decrypt failed")
                    : QStringLiteral("Decrypt file :: read failed"));
    // Only an accepted result moves the buffer to the caller. Otherwise its whole size is wiped,
    // including leftover ciphertext and padding beyond count.
    if (ok && kept)
        *kept = std::move(buffer);
    else if (buffer.data())
        OPENSSL_cleanse(buffer.data(), buffer.size());
    return ok ? count : -1;
}

int Encrypt::encrypt_to_file(QByteArray plain, const char* path)
{
    // Plain length plus one block must still fit the cipher's int lengths.
    unsigned char* out = nullptr;
    // With kBlockSize 16, a plain size above INT_MAX - 16 leaves out null and is reported as an
    // allocation failure, just as a failed malloc is.
    if (plain.size() <= INT_MAX - kBlockSize)
        out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(plain.size()) + kBlockSize));
    if (!out) {
        logger.error(QStringLiteral("Encrypt to file :: alloc failed"));
        return -1;
    }
    // The full allocated size is kept so that the wipe also covers the padding block.
    const size_t out_size = static_cast<size_t>(plain.size()) + kBlockSize;

    unsigned char key[kKeySize];
    unsigned char iv[kIvSize];
    load_primary_key(key, iv);
    const int count = encrypt_buffer(reinterpret_cast<const unsigned char*>(plain.constData()),
                                     static_cast<int>(plain.size()), key, iv, out);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (count < 0) {
        logger.error(QStringLiteral("Encrypt to file :: encrypt failed"));
        OPENSSL_cleanse(out, out_size);
        std::free(out);
        return -1;
    }
    // write_to_file's 1 or -1 is returned unchanged.
    const int result = write_to_file(path, out, count);
    OPENSSL_cleanse(out, out_size);
    std::free(out);
    return result;
}

int Encrypt::read_file(const char* path, unsigned char** out)
{
    if (!out) {
        logger.error(QStringLiteral("read file :: invalid args"));
        return -1;
    }
    *out = nullptr;
    unsigned char* buffer = nullptr;
    // The callback allocates exactly the file's size; the cipher's extra block is not needed for a
    // plain copy.
    const int size = read_whole_file(path, false, [&buffer](std::size_t bytes) {
        buffer = static_cast<unsigned char*>(std::malloc(bytes));
        return buffer;
    });
    // When size is 0, nothing was allocated and buffer is still null. When size is -1, buffer may
    // hold an allocation whose read failed, so it is freed here.
    if (size <= 0)
        std::free(buffer);
    else
        *out = buffer;
    return size;
}

int Encrypt::read_whole_file(const char* path, bool quiet,
                             const std::function<unsigned char*(size_t)>& allocate)
{
    const auto fail = [quiet](const QString& text) {
        if (!quiet)
            logger.error(text);
    };
    if (!path) {
        fail(QStringLiteral("read file :: invalid args"));
        return -1;
    }
    // decodeName turns the local 8-bit path back into a QString, the counterpart of
    // QFile::encodeName.
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("read file :: open failed: ") + file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    // An empty file returns 0 without calling allocate or logging.
    if (size <= 0)
        return 0;
    // The decipher buffer is the file size plus one block, in int arithmetic.
    if (size > INT_MAX - kBlockSize) {
        fail(QStringLiteral("read file :: memory allocation failed"));
        return -1;
    }
    unsigned char* buffer = allocate(static_cast<size_t>(size));
    if (!buffer) {
        fail(QStringLiteral("read file :: memory allocation failed"));
        return -1;
    }
    // Read straight into the buffer (a day's hash list runs to megabytes); a file that
    // changed size meanwhile is an incomplete read, whichever way it changed.
    char probe;
    // If the file shrank, the first read comes up short. If it grew, the one-byte probe reads
    // something instead of 0 at end of file.
    if (file.read(reinterpret_cast<char*>(buffer), size) != size || file.read(&probe, 1) != 0) {
        fail(QStringLiteral("read file :: incomplete read"));
        return -1;
    }
    return static_cast<int>(size);
}

int Encrypt::write_to_file(const char* path, const unsigned char* data, int len)
{
    if (!path || !data || len <= 0) {
        logger.error(QStringLiteral("write to file :: invalid args"));
        return -1;
    }
    const QString target = QFile::decodeName(path);
    const QString directory = QFileInfo(target).absolutePath();
    // mkpath creates any missing parent directories as well.
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        logger.error(QStringLiteral("write to file :: cannot create directory: ") + directory);
        return -1;
    }
    // The bytes go to a temporary file that replaces the target only on commit, so a
    // reader sees the old file or the whole new one, never a part.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        logger.error(QStringLiteral("write to file :: open failed: ") + file.errorString());
        return -1;
    }
    qint64 done = 0;
    // QFile::write may accept fewer bytes than asked, so the loop continues from done until all
    // len bytes are written.
    while (done < len) {
        const qint64 n = file.write(reinterpret_cast<const char*>(data) + done, len - done);
        if (n <= 0) {
            logger.error(QStringLiteral("write to file :: write failed: ") + file.errorString());
            // Cancelling discards the temporary file, so the existing target stays untouched.
            file.cancelWriting();
            return -1;
        }
        done += n;
    }
    if (!file.commit()) {
        logger.error(QStringLiteral("write to file :: commit failed: ") + file.errorString());
        return -1;
    }
    return 1;
}

void Encrypt::load_primary_key(unsigned char* key, unsigned char* iv)
{
    // Zeroing first means a text shorter than 32 or 16 characters leaves zero bytes at the end. A
    // longer text, such as a 64-character key text, contributes only its first 32 characters.
    std::memset(key, 0, kKeySize);
    std::memset(iv, 0, kIvSize);
    // The characters themselves are the key bytes, not their hex value.
    QByteArray key_chars = key_text().toLatin1();
    QByteArray iv_chars = iv_text().toLatin1();
    std::memcpy(key, key_chars.constData(), static_cast<size_t>(qMin<qsizetype>(key_chars.size(), kKeySize)));
    std::memcpy(iv, iv_chars.constData(), static_cast<size_t>(qMin<qsizetype>(iv_chars.size(), kIvSize)));
    // Only these Latin-1 copies are wiped here; the fixed-size arrays are wiped by the caller.
    OPENSSL_cleanse(key_chars.data(), static_cast<size_t>(key_chars.size()));
    OPENSSL_cleanse(iv_chars.data(), static_cast<size_t>(iv_chars.size()));
}

bool Encrypt::load_fallback_key(unsigned char* key, unsigned char* iv)
{
    QByteArray key_chars = key_text().toLatin1();
    QByteArray iv_chars = iv_text().toLatin1();
    // Decoding succeeds only for exactly 64 hex characters of key text and 32 of IV text. On
    // failure key may already be partly overwritten, but decipher_file then skips the second
    // attempt.
    const bool ok = hex_decode(key_chars.constData(), static_cast<size_t>(key_chars.size()), key, kKeySize) &&
                    hex_decode(iv_chars.constData(), static_cast<size_t>(iv_chars.size()), iv, kIvSize);
    OPENSSL_cleanse(key_chars.data(), static_cast<size_t>(key_chars.size()));
    OPENSSL_cleanse(iv_chars.data(), static_cast<size_t>(iv_chars.size()));
    return ok;
}

bool Encrypt::hex_decode(const char* text, size_t len, unsigned char* out, size_t out_len)
{
    // The text must be exactly twice out_len characters. A 62-character text for a 32-byte output
    // fails here without reading any characters.
    if (!text || len % 2 != 0 || out_len != len / 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < out_len; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Two digits make one byte, high nibble first: "a7" gives (10 << 4) | 7 = 167.
        out[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return true;
}
