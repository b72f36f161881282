/*
 * Wraps an OpenSSL EVP context set up for SHA-256. The constructor initialises it, add feeds it
 * and finish or hex ends it, and m_ok carries the first failure through every later call.
 */
#include "sha256digest.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <cstring>

void Sha256Digest::Free::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

Sha256Digest::Sha256Digest() : m_ctx(EVP_MD_CTX_new())
{
    m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest() = default;

bool Sha256Digest::add(const char* data, qint64 size)
{
    if (m_ok && size > 0)
        m_ok = EVP_DigestUpdate(m_ctx.get(), data, size_t(size)) == 1;
    return m_ok;
}

bool Sha256Digest::finish(unsigned char* out)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A length other than 32 also counts as failure, so out is written only with a full SHA-256.
    const bool ok = m_ok && EVP_DigestFinal_ex(m_ctx.get(), digest, &length) == 1 && length == 32;
    m_ok = false; // finalised: a second call must not pass for a digest
    if (ok)
        std::memcpy(out, digest, 32);
    return ok;
}

QString Sha256Digest::hex()
{
    unsigned char digest[32];
    if (!finish(digest))
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 32).toHex());
}
