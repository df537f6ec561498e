#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One HTTP POST conversation with the MES over libcurl: opened per operation, used for the
// token request and the data request, closed when it goes out of scope.
//
// The answer is collected into a buffer of fixed capacity; an answer that does not fit with its
// terminating NUL aborts the transfer (libcurl reports a write error). Answers are kept as the
// UTF-8 bytes received: the tool's texts are UTF-8 already, so no code page conversion applies.

// Prepares libcurl for the whole process. Runs its work once, even when several threads make
// their first request at the same moment; later calls return the first result. Empty on success.
std::string MesHttpLoadLibrary();

class MesHttpClient {
public:
    static constexpr uint32_t kMinCapacity = 1024;

    MesHttpClient() = default;
    ~MesHttpClient() { Close(); }
    MesHttpClient(const MesHttpClient&) = delete;
    MesHttpClient& operator=(const MesHttpClient&) = delete;

    // capacity: answer buffer size (raised to kMinCapacity); baseUrl: prefix of every request
    // URL; timeouts in seconds as for SetTimeouts. Errors: "Failed to curl_easy_init()" and
    // those of MesHttpLoadLibrary. A failed open leaves the client closed.
    std::string Open(uint32_t capacity, const std::string& baseUrl, long connectTimeoutSec,
                     long totalTimeoutSec, bool post);

    // A connect time-out above 0 and a total time-out of 1 or more replace the current ones;
    // other values leave them as they are.
    void SetTimeouts(long connectTimeoutSec, long totalTimeoutSec);

    // Sends body to base URL + path (base URL alone for an empty path) with the one header line
    // contentType ("Content-Type: text/html" when null). False with error set to
    // "Failed to curl_easy_perform(), reqUrl: %s, timeout:%ums, Error: %s" (URL, milliseconds
    // spent, libcurl's text) when the transfer fails.
    bool Post(const std::string& path, const char* contentType, const std::string& body,
              std::string& error);

    void Close();

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& BaseUrl() const { return baseUrl_; }
    // The answer of the last Post, NUL-terminated.
    const char* Answer() const { return answer_.empty() ? "" : answer_.data(); }
    uint32_t ReceivedLength() const { return received_; }
    uint32_t Capacity() const { return capacity_; }

private:
    static size_t Receive(char* chunk, size_t size, size_t count, void* self);

    void* handle_ = nullptr;  // CURL*
    std::string baseUrl_;
    std::vector<char> answer_;
    uint32_t capacity_ = 0;
    uint32_t received_ = 0;
    long connectTimeoutSec_ = 0;
    long totalTimeoutSec_ = 0;
};
