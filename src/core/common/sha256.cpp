/*
 * Wraps an OpenSSL EVP context for SHA-256: the constructor starts the digest, Update adds bytes
 * in any number of pieces, and Final writes the 32-byte result.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(ctx_);
}

void Sha256::Update(const void* data, size_t size)
{
    EVP_DigestUpdate(ctx_, data, size);
}

Sha256Digest Sha256::Final()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest.data(), &length);
    return digest;
}

Sha256Digest Sha256Of(const void* data, size_t size)
{
    Sha256 sha;
    sha.Update(data, size);
    return sha.Final();
}
