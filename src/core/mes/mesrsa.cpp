/*
 * Loads RSA keys from PEM files and makes and checks SHA-256 signatures that are carried as Base64
 * text. Both loaders share LoadKey and pass it the PEM reader to use. Each operation first clears
 * OpenSSL's error queue so that OpenSslErrorText reports only what that call queued. Loaded keys
 * are owned by MesRsaKey, and the sign and verify functions only borrow a raw pointer.
 */
#include "mes/mesrsa.h"

#include "mes/mesbase64.h"
#include "mes/opensslerror.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <vector>

namespace {

// Lets a BioPtr close the file on every return path of LoadKey.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Refuses pass phrases: keys are read unattended, never from the terminal.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

std::string KeyLoadError(const char* what, const std::string& path)
{
    // When OpenSSL queued nothing, as for a readable PEM key of another type that the
    // EVP_PKEY_is_a check refuses, the text falls back to "not an RSA key".
    std::string detail = OpenSslErrorText();
    if (detail.empty())
        detail = "not an RSA key";
    return std::string("Failed to ") + what + "(" + path + ")\r\n" + detail;
}

using PemReader = EVP_PKEY* (*)(BIO*);

std::string LoadKey(const std::string& path, const char* what, PemReader read, MesRsaKey& key)
{
    // Resetting first means a failed load never leaves an earlier key in place.
    key.reset();
    ERR_clear_error();
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        // Drops the error the failed open queued, so it cannot show up in a later report.
        ERR_clear_error();
        return "File does not exist, path[" + path + "]";
    }
    MesRsaKey loaded(read(bio.get()));
    // Both a parse failure and a key that is not RSA end here; loaded frees the key in the second
    // case.
    if (!loaded || !EVP_PKEY_is_a(loaded.get(), "RSA"))
        return KeyLoadError(what, path);
    key = std::move(loaded);
    return {};
}

EVP_PKEY* ReadPublic(BIO* bio)
{
    return PEM_read_bio_PUBKEY(bio, nullptr, NoPassphrase, nullptr);
}

EVP_PKEY* ReadPrivate(BIO* bio)
{
    return PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
}

} // namespace

std::string LoadMesPublicKey(const std::string& path, MesRsaKey& key)
{
    return LoadKey(path, "ssl_rsa_public_load_from_file", ReadPublic, key);
}

std::string LoadMesPrivateKey(const std::string& path, MesRsaKey& key)
{
    return LoadKey(path, "ssl_rsa_private_load_from_file", ReadPrivate, key);
}

std::string MesSign(EVP_PKEY* privateKey, const std::string& text, std::string& signatureBase64)
{
    signatureBase64.clear();
    if (!privateKey)
        return "Not load private key";
    ERR_clear_error();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Signing takes two passes: the first call with a null buffer puts the maximum size in length
    // (for example 256 for a 2048-bit key), and the second fills the buffer and sets the actual
    // length.
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, privateKey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data, text.size()) != 1)
        return "Failed to ssl_rsa_sign()\r\n" + OpenSslErrorText();
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, text.size()) != 1)
        return "Failed to ssl_rsa_sign()\r\n" + OpenSslErrorText();
    signatureBase64 = MesBase64Encode(signature.data(), length);
    return {};
}

std::string MesVerify(EVP_PKEY* publicKey, const std::string& text,
                      const std::string& signatureBase64)
{
    if (!publicKey)
        return "Not load public key";
    std::vector<unsigned char> signature;
    // A signature that will not decode is refused before OpenSSL is used, so no OpenSSL text is
    // attached.
    if (!MesBase64DecodeSignature(signatureBase64, signature))
        return "Failed to base64 decode sign";
    ERR_clear_error();
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // EVP_DigestVerify returns 1 only for a matching signature, so a mismatch (0) and other
    // failures take the same error path.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, publicKey) != 1 ||
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, text.size()) != 1)
        return "Failed to ssl_rsa_verify()\r\n" + OpenSslErrorText();
    return {};
}
