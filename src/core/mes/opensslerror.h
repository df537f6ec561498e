#pragma once
#include <cstddef>
#include <string>

// Longest OpenSSL error text that is reported.
constexpr size_t kOpenSslErrorTextLimit = 4095;

// Takes every entry off this thread's OpenSSL error queue and describes them one after the
// other: "error: code[%lu], file[%s:%d], data[%s]\n" for an entry with a printable data text,
// else "error: code[%lu], file[%s:%d]". Cut to kOpenSslErrorTextLimit bytes.
std::string OpenSslErrorText();
