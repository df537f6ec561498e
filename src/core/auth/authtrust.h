#pragma once
// Trust on first use of the second-generation authorisation server, as SSH does with host
// keys: look at the certificate the server of section "Online2 Auth" presents, show it, and
// after the operator confirmed it store it as the pinned certificate file that CAFile names.
// The connection keeps verifying: system store, CAFile, or exactly the pinned certificate.
#include "auth/authserver.h"
#include "auth/servercertificate.h"

#include <string>

struct AUTH_SERVER_CERTIFICATE {
    AUTH_SERVER server;
    CERTIFICATE_TEXT text;
    std::string pem;
    // The connection would accept it as it is; otherwise refusal says why, as a connection
    // would say it.
    bool trusted = false;
    std::string refusal;
};

// Connects to the server (handshake only, nothing sent) and describes its certificate.
// False with error when no certificate could be had.
bool LookAtAuthServerCertificate(AUTH_SERVER_CERTIFICATE& certificate, std::string& error);

// Where the pinned certificate goes: the file CAFile names, or "authserver.pem" beside the
// settings file when CAFile is empty.
std::string PinnedCertificatePath(const AUTH_SERVER& server);

// Stores the certificate as the whole content of that file (replacing what it held, so that an
// earlier pin is trusted no more) and sets CAFile to it when it was empty. A certificate outside
// its validity is refused: trusting it would not make the connection work.
bool PinAuthServerCertificate(const AUTH_SERVER_CERTIFICATE& certificate, std::string& path,
                              std::string& error);
