/*
 * Drains this thread's OpenSSL error queue into one text with one entry per queued error, cut to
 * kOpenSslErrorTextLimit bytes.
 */
#include "mes/opensslerror.h"

#include <openssl/err.h>

#include <cstdio>

std::string OpenSslErrorText()
{
    std::string text;
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    // The loop ends when the queue is empty (code 0), and it removes every entry even when the
    // text is later cut.
    while (unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) {
        // A data text too long for 1024 bytes is cut within its own entry.
        char entry[1024];
        if ((flags & ERR_TXT_STRING) && data && *data)
            std::snprintf(entry, sizeof entry, "error: code[%lu], file[%s:%d], data[%s]\n", code,
                          file ? file : "", line, data);
        else
            std::snprintf(entry, sizeof entry, "error: code[%lu], file[%s:%d]", code,
                          file ? file : "", line);
        text += entry;
    }
    if (text.size() > kOpenSslErrorTextLimit)
        text.resize(kOpenSslErrorTextLimit);
    return text;
}
