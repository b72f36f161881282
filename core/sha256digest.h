#pragma once

// Running SHA-256 through OpenSSL's EVP digest, fed piece by piece: a download is
// hashed as its bytes arrive and a file as its chunks are read. EVP runs several
// times faster than QCryptographicHash on this kind of machine.

#include <QString>

#include <memory>

struct evp_md_ctx_st;

class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // False once any step failed; the result is then empty.
    bool add(const char* data, qint64 size);
    // Lower-case hexadecimal digest of everything added; ends the digest.
    QString hex();
    // The 32 bytes of the digest of everything added; ends the digest. False, with out
    // left as it was, once any step failed.
    bool finish(unsigned char* out);

private:
    struct Free
    {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_ctx;
    bool m_ok = false;
};
