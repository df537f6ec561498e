#pragma once
#include <openssl/evp.h>

#include <memory>
#include <string>

// RSA keys and PKCS #1 v1.5 signatures with SHA-256 for the MES exchange. Every function
// returns an error text that is empty on success.

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using MesRsaKey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// Reads an RSA public key from a PEM file (X.509 SubjectPublicKeyInfo).
// Errors: "File does not exist, path[%s]";
//         "Failed to ssl_rsa_public_load_from_file(%s)\r\n%s" (path, OpenSSL error text).
std::string LoadMesPublicKey(const std::string& path, MesRsaKey& key);

// Reads an unencrypted RSA private key from a PEM file (PKCS #8 or PKCS #1). An encrypted key
// fails instead of asking for a pass phrase.
// Errors: "File does not exist, path[%s]";
//         "Failed to ssl_rsa_private_load_from_file(%s)\r\n%s" (path, OpenSSL error text).
std::string LoadMesPrivateKey(const std::string& path, MesRsaKey& key);

// SHA-256 of text, signed with PKCS #1 v1.5 padding, returned as Base64.
std::string MesSign(EVP_PKEY* privateKey, const std::string& text, std::string& signatureBase64);

// Checks a Base64 signature over text (see MesBase64DecodeSignature for the accepted form).
std::string MesVerify(EVP_PKEY* publicKey, const std::string& text,
                      const std::string& signatureBase64);
