/*
 * Backs the trust-on-first-use command. It looks at the server's certificate over a look-only
 * handshake, then writes the chosen certificate as the only content of the pinned file. CAFile is
 * pointed at that file when the setting is empty.
 */
#include "auth/authtrust.h"

#include "auth/authtls.h"
#include "common/fileio.h"
#include "common/settings.h"
#include "common/toolhome.h"

namespace {

constexpr const char* kPinnedFileName = "authserver.pem";

} // namespace

bool LookAtAuthServerCertificate(AUTH_SERVER_CERTIFICATE& certificate, std::string& error)
{
    certificate.server = ReadAuthServerV2();
    AuthTlsConnection connection;
    if (!connection.Open(certificate.server, TlsPeerCheck::LookOnly, error))
        return false;
    X509* peer = connection.PeerCertificate();
    if (!DescribeCertificate(peer, certificate.text)) {
        error = "the server presented no certificate";
        return false;
    }
    certificate.pem = CertificatePem(peer);
    // 0 is X509_V_OK: the connection would accept the certificate without a pin.
    certificate.trusted = connection.VerifyResult() == 0;
    if (!certificate.trusted)
        certificate.refusal = connection.RefusalText();
    return true;
}

std::string PinnedCertificatePath(const AUTH_SERVER& server)
{
    return server.caFile.empty() ? ToolHomeFile(kPinnedFileName) : server.caFile;
}

bool PinAuthServerCertificate(const AUTH_SERVER_CERTIFICATE& certificate, std::string& path,
                              std::string& error)
{
    // Validity is checked before anything is written, so a refused certificate leaves the pinned
    // file as it was.
    if (!certificate.text.validNow) {
        error = "the certificate is not valid now (" + certificate.text.notBefore + " to " +
                certificate.text.notAfter + "); the server needs a new certificate";
        return false;
    }
    if (certificate.pem.empty()) {
        error = "no certificate to store";
        return false;
    }
    path = PinnedCertificatePath(certificate.server);
    if (!ReplaceFileAtomically(path, certificate.pem, error))
        return false;
    // When CAFile already names a file, that file has just been replaced, so the setting stays
    // unchanged.
    if (certificate.server.caFile.empty() && !WriteSettingText("Online2 Auth", "CAFile", path)) {
        error = "cannot write CAFile into the settings file " + SettingsFilePath();
        return false;
    }
    return true;
}
