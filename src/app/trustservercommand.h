#pragma once
// "tdtool --trust-auth-server [--yes]": trust on first use of the second-generation
// authorisation server (section "Online2 Auth"). Connects, prints the certificate's subject,
// issuer, validity and SHA-256 fingerprint on standard output, and after confirmation (a
// question on a terminal, --yes otherwise) stores it as the pinned certificate file that CAFile
// names (authserver.pem beside the settings file when CAFile is empty, which then names it).
// Exit 0 when the certificate is trusted afterwards, 1 when not, 2 on a usage error.
int RunTrustServerCommand(int argc, char** argv);
