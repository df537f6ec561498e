/*
 * Declares a SHA-256 hasher that owns one OpenSSL context and so cannot be copied, plus a one-call
 * helper.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Incremental SHA-256 (OpenSSL).
using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    Sha256Digest Final();

private:
    struct evp_md_ctx_st* ctx_;
};

Sha256Digest Sha256Of(const void* data, size_t size);
