/*
 * Turns an OpenSSL X509 certificate into texts for display: its names in one line, its validity in
 * UTC, its SHA-256 fingerprint and its PEM form. It also reads every certificate of a PEM file to
 * compare fingerprints. Output goes to memory BIOs held by BioPtr, which frees them on every
 * return path.
 */
#include "auth/servercertificate.h"

#include "common/textutil.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // Memory BIO data is not NUL-terminated, so the string is built from the returned size.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// One line, RFC 2253 order ("CN=server,O=Plant"), UTF-8.
std::string NameText(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing ASN1_STRFLGS_ESC_MSB keeps bytes above 0x7F unescaped, so UTF-8 names appear as
    // text rather than as escape sequences.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::string();
    return BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time)
{
    // ASN1_TIME_to_tm gives the time in UTC, which is why the format names UTC and no local
    // conversion is done.
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::string();
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

} // namespace

std::string CertificateFingerprint(X509* x509)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!x509 || X509_digest(x509, EVP_sha256(), digest, &size) != 1)
        return std::string();
    std::string text;
    for (unsigned int i = 0; i < size; ++i)
        text += StrPrintf(i ? ":%02X" : "%02X", digest[i]);
    return text;
}

bool DescribeCertificate(X509* x509, CERTIFICATE_TEXT& text)
{
    if (!x509)
        return false;
    text.subject = NameText(X509_get_subject_name(x509));
    text.issuer = NameText(X509_get_issuer_name(x509));
    text.notBefore = TimeText(X509_get0_notBefore(x509));
    text.notAfter = TimeText(X509_get0_notAfter(x509));
    text.sha256 = CertificateFingerprint(x509);
    // The certificate counts as valid only when notBefore lies before the present moment and
    // notAfter lies after it.
    text.validNow = X509_cmp_current_time(X509_get0_notBefore(x509)) < 0 &&
                    X509_cmp_current_time(X509_get0_notAfter(x509)) > 0;
    return true;
}

std::string CertificatePem(X509* x509)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!x509 || !bio || PEM_write_bio_X509(bio.get(), x509) != 1)
        return std::string();
    return BioText(bio.get());
}

std::vector<std::string> FileCertificateFingerprints(const std::string& path)
{
    std::vector<std::string> fingerprints;
    if (path.empty())
        return fingerprints;
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio)
        return fingerprints;
    // Reading stops at the first failure, whether that is the end of the file or an unreadable
    // block. Each certificate is freed once its fingerprint is taken.
    while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        fingerprints.push_back(CertificateFingerprint(x509));
        X509_free(x509);
    }
    ERR_clear_error();  // the end of the file is reported as an error
    return fingerprints;
}
