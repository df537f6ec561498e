#pragma once
// The second-generation server's certificate as the operator is shown it and as it is pinned:
// subject, validity and SHA-256 fingerprint of a certificate, and the certificates of the file
// that settings key CAFile names.
#include <string>
#include <vector>

typedef struct x509_st X509;

struct CERTIFICATE_TEXT {
    std::string subject;
    std::string issuer;
    std::string notBefore;     // "2026-12-14 03:00:00 UTC"
    std::string notAfter;
    std::string sha256;        // "AB:CD:...", 32 bytes
    bool validNow = false;     // the present time lies within the validity
};

// The certificate's texts; false when x509 is null.
bool DescribeCertificate(X509* x509, CERTIFICATE_TEXT& text);

// The SHA-256 fingerprint of the certificate's DER encoding, as "AB:CD:...".
std::string CertificateFingerprint(X509* x509);

// The certificate in PEM form.
std::string CertificatePem(X509* x509);

// Fingerprints of every certificate in a PEM file (empty when the file is missing or holds none).
std::vector<std::string> FileCertificateFingerprints(const std::string& path);
