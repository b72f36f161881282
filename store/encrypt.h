#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class LargeBuffer;
class QJsonDocument;

#include <cstddef>
#include <functional>

// Whole-file AES-256-CBC cipher of the recording folder's side files (camera lists,
// tag files, day hash lists). A file holds nothing but the PKCS#7-padded ciphertext.
// Stateless: construct one on the spot and call it from any thread.
//
// Paths are NUL-terminated strings in the local 8-bit encoding (QFile::encodeName).
class Encrypt
{
public:
    static constexpr int kKeySize = 32;
    static constexpr int kIvSize = 16;
    static constexpr int kBlockSize = 16;

    // The plain bytes of the whole file; empty on any failure. parsed, when given,
    // receives the JSON document that the right key's plain text holds, which the
    // key check parses anyway: a large list is then parsed once.
    QByteArray decrypt_file(const char* path, QJsonDocument* parsed = nullptr);
    // Tells each key's non-empty plain text from a wrong key's; a reader with a parser of
    // its own keeps what it parsed, and no JSON document or copy of the text is made.
    using PlainTextJudge = std::function<bool(QByteArrayView plain)>;
    // The plain text's size (0 for an empty one, which is never judged), or -1 on any
    // failure, logged as decrypt_file logs it unless quiet (a read made ahead of its
    // turn, made again in its turn when it fails).
    qsizetype decrypt_file_judged(const char* path, const PlainTextJudge& judge, bool quiet = false);
    // The same, the plain text then left in *kept (its first bytes, the size returned), as
    // the judge saw it: a reader can keep views into it instead of copies. The caller wipes
    // it (OPENSSL_cleanse over its whole size) before letting it go.
    qsizetype decrypt_file_kept(const char* path, const PlainTextJudge& judge, LargeBuffer* kept,
                                bool quiet = false);
    // 1 when the file was written (atomically), -1 on any failure.
    int encrypt_to_file(QByteArray plain, const char* path);

    // The output must have room for len + kBlockSize bytes. Return the byte count
    // written, or -1.
    int decrypt_buffer(const unsigned char* in, int len, const unsigned char* key, const unsigned char* iv,
                       unsigned char* out);
    int encrypt_buffer(const unsigned char* in, int len, const unsigned char* key, const unsigned char* iv,
                       unsigned char* out);

    // The file's size with *out set to a malloc'ed copy (the caller frees it); 0 with
    // *out null for an empty file; -1 on failure.
    int read_file(const char* path, unsigned char** out);
    // 1 on success, -1 on failure; a failure leaves the former file in place.
    int write_to_file(const char* path, const unsigned char* data, int len);

    // Primary pair: the first 32 and 16 characters of the key and IV texts as raw bytes.
    void load_primary_key(unsigned char* key, unsigned char* iv);
    // Fallback pair: the key and IV texts hex-decoded; false when either does not decode.
    bool load_fallback_key(unsigned char* key, unsigned char* iv);
    bool hex_decode(const char* text, size_t len, unsigned char* out, size_t out_len);

    // Key material. Each is a user setting whose default is the build's value, so that
    // a site whose recorders use other material can set its own; read on every call.
    static QString key_text();
    static QString iv_text();
    // The 62-character substitution alphabet of the old scrambled text forms,
    // position for position the counterpart of A-Z, a-z, 0-9.
    static QString scramble_alphabet();

    static QString key_text_setting() { return QStringLiteral("cipher/keyText"); }
    static QString iv_text_setting() { return QStringLiteral("cipher/ivText"); }
    static QString scramble_alphabet_setting() { return QStringLiteral("cipher/scrambleAlphabet"); }
    static QString default_key_text();
    static QString default_iv_text();
    static QString default_scramble_alphabet();

private:
    // Both keys in turn; plain, when given, receives a copy of the accepted plain text,
    // kept the buffer that holds it.
    qsizetype decipher_file(const char* path, const PlainTextJudge& judge, QByteArray* plain,
                            LargeBuffer* kept, bool quiet);
    // The file's size, read into what allocate gives for that many bytes; 0 for an empty
    // file (nothing allocated), -1 on failure, logged unless quiet.
    int read_whole_file(const char* path, bool quiet, const std::function<unsigned char*(size_t)>& allocate);
};
