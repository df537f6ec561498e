/*
 * Shows the authorisation server's certificate and pins it once the operator agrees.
 * RunTrustServerCommand fetches the certificate with LookAtAuthServerCertificate, prints it, and
 * stops at once when it is already trusted. Otherwise it prints the refusal reason and gets
 * confirmation from --yes or a terminal question before PinAuthServerCertificate stores it.
 */
#include "app/trustservercommand.h"

#include "auth/authtrust.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

bool ParseArguments(int argc, char** argv, bool& confirmed)
{
    confirmed = false;
    for (int i = 2; i < argc; ++i) {
        // Only --yes is accepted, any number of times; any other argument is a usage error.
        if (std::strcmp(argv[i], "--yes") != 0)
            return false;
        confirmed = true;
    }
    return true;
}

void PrintCertificate(const AUTH_SERVER_CERTIFICATE& c)
{
    std::printf("Server:   %s:%d (settings section \"Online2 Auth\")\n", c.server.address.c_str(), c.server.port);
    std::printf("Subject:  %s\n", c.text.subject.c_str());
    std::printf("Issuer:   %s\n", c.text.issuer.c_str());
    std::printf("Valid:    %s to %s%s\n", c.text.notBefore.c_str(), c.text.notAfter.c_str(),
                c.text.validNow ? "" : " (not valid now)");
    std::printf("SHA-256:  %s\n", c.text.sha256.c_str());
    std::fflush(stdout);
}

// The operator's answer on a terminal; anything but y or yes is no.
bool AskOperator(const AUTH_SERVER_CERTIFICATE& c)
{
    std::fprintf(stderr, "Trust this certificate for %s:%d? [y/N] ", c.server.address.c_str(), c.server.port);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    // End of input counts as no. Answers are compared exactly, so " yes" with a space or "yEs" is
    // no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

} // namespace

int RunTrustServerCommand(int argc, char** argv)
{
    bool confirmed = false;
    if (!ParseArguments(argc, argv, confirmed)) {
        std::fprintf(stderr, "usage: tdtool --trust-auth-server [--yes]\n");
        return 2;
    }
    AUTH_SERVER_CERTIFICATE certificate;
    std::string error;
    if (!LookAtAuthServerCertificate(certificate, error)) {
        std::fprintf(stderr, "tdtool: no certificate from the authorisation server: %s\n", error.c_str());
        return 1;
    }
    PrintCertificate(certificate);
    if (certificate.trusted) {
        std::printf("This certificate is trusted already; nothing was changed.\n");
        return 0;
    }
    std::fprintf(stderr, "%s\n", certificate.refusal.c_str());
    if (!confirmed) {
        // Without --yes and without a terminal no one can be asked, so the certificate is not
        // trusted.
        if (!isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "tdtool: not trusted: compare the fingerprint with the server's, then run "
                                 "again with --yes (or on a terminal to be asked)\n");
            return 1;
        }
        if (!AskOperator(certificate)) {
            std::fprintf(stderr, "tdtool: not trusted; nothing was changed\n");
            return 1;
        }
    }
    std::string path;
    // Reached either with --yes or after a yes on the terminal.
    if (!PinAuthServerCertificate(certificate, path, error)) {
        std::fprintf(stderr, "tdtool: not trusted: %s\n", error.c_str());
        return 1;
    }
    std::printf("Trusted: the certificate is stored in %s (CAFile of section \"Online2 Auth\").\n", path.c_str());
    return 0;
}
