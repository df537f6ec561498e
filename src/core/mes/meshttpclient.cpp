/*
 * Wraps one libcurl easy handle that sends POST requests and gathers each answer into a
 * fixed-size, NUL-terminated buffer. Open does the process-wide library setup, sizes the buffer,
 * creates the handle and sets the options that never change. Post sets the URL, header and body
 * for each call and runs the transfer, while Receive appends the incoming chunks to answer_. Close
 * frees the handle and the buffer, and both Open and the destructor call it, so a client can be
 * opened again. Post needs a successful Open first, and it resets answer_ and received_ each time
 * it starts.
 */
#include "mes/meshttpclient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Frees the whole header list when the unique_ptr in Post leaves scope, whichever way Post
// returns.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// handle_ is kept as void* in the class, and this gives back the libcurl type for each curl call.
CURL* Curl(void* handle)
{
    return static_cast<CURL*>(handle);
}

} // namespace

std::string MesHttpLoadLibrary()
{
    // curl_global_init is not safe to run concurrently; it runs once and stays until exit.
    static std::once_flag once;
    // Because error is static, a failed first initialisation is returned to every later caller and
    // is not tried again.
    static std::string error;
    std::call_once(once, [] {
        CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK)
            error = std::string("Failed to curl_global_init(), Error: ") + curl_easy_strerror(code);
    });
    return error;
}

std::string MesHttpClient::Open(uint32_t capacity, const std::string& baseUrl,
                                long connectTimeoutSec, long totalTimeoutSec, bool post)
{
    Close();
    if (std::string error = MesHttpLoadLibrary(); !error.empty())
        return error;
    // For example, a capacity of 100 becomes 1024; the zero-filled buffer makes Answer() an empty
    // string before any data arrives.
    capacity_ = capacity < kMinCapacity ? kMinCapacity : capacity;
    answer_.assign(capacity_, '\0');
    handle_ = curl_easy_init();
    // Close releases the buffer sized above, so a failed open leaves the same state as a closed
    // client.
    if (!handle_) {
        Close();
        return "Failed to curl_easy_init()";
    }
    baseUrl_ = baseUrl;
    CURL* curl = Curl(handle_);
    // Receive is static, so WRITEDATA hands it this client to reach answer_, received_ and
    // capacity_.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &MesHttpClient::Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_POST, post ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects may lead to HTTP(S) only; TLS peers stay verified (libcurl's default).
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Time-outs must not use signals: several threads may run requests at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Called only after handle_ is set, because SetTimeouts does nothing while handle_ is null.
    SetTimeouts(connectTimeoutSec, totalTimeoutSec);
    return {};
}

void MesHttpClient::SetTimeouts(long connectTimeoutSec, long totalTimeoutSec)
{
    if (!handle_)
        return;
    // Zero or negative values skip the call, so libcurl keeps its current value (its default on a
    // new handle).
    if (connectTimeoutSec > 0) {
        connectTimeoutSec_ = connectTimeoutSec;
        curl_easy_setopt(Curl(handle_), CURLOPT_CONNECTTIMEOUT, connectTimeoutSec);
    }
    if (totalTimeoutSec >= 1) {
        totalTimeoutSec_ = totalTimeoutSec;
        curl_easy_setopt(Curl(handle_), CURLOPT_TIMEOUT, totalTimeoutSec);
    }
}

size_t MesHttpClient::Receive(char* chunk, size_t size, size_t count, void* self)
{
    auto* client = static_cast<MesHttpClient*>(self);
    const size_t length = size * count;
    // Returning less than offered makes libcurl abort the transfer with a write error.
    if (client->received_ + length + 1 > client->capacity_)
        return 0;
    // The +1 in the check keeps room for the NUL written below: with capacity 1024 and 1000 bytes
    // held, a 23-byte chunk fits (1000+23+1=1024) but a 24-byte chunk aborts the transfer.
    std::memcpy(client->answer_.data() + client->received_, chunk, length);
    client->received_ += static_cast<uint32_t>(length);
    client->answer_[client->received_] = '\0';
    return length;
}

bool MesHttpClient::Post(const std::string& path, const char* contentType,
                         const std::string& body, std::string& error)
{
    error.clear();
    // Each answer starts at the front of the buffer, so Answer() never shows text from an earlier
    // Post.
    received_ = 0;
    if (!answer_.empty())
        answer_[0] = '\0';
    // An empty path posts to the base URL itself.
    const std::string url = baseUrl_ + path;
    if (!handle_) {
        error = "Failed to curl_easy_perform(), reqUrl: " + url + ", Error: not open";
        return false;
    }
    CURL* curl = Curl(handle_);
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, contentType ? contentType : "Content-Type: text/html"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // libcurl keeps only this pointer and does not copy the data, so body must stay alive until
    // curl_easy_perform returns below.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());

    // The steady clock keeps the reported milliseconds unaffected by changes to the wall clock.
    const auto start = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    // The header option is cleared before the unique_ptr frees the list, so the handle never keeps
    // a pointer to freed memory for the next Post.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        char text[64];
        std::snprintf(text, sizeof text, ", timeout:%ums, Error: ",
                      static_cast<unsigned>(elapsedMs));
        error = "Failed to curl_easy_perform(), reqUrl: " + url + text + curl_easy_strerror(code);
        return false;
    }
    return true;
}

void MesHttpClient::Close()
{
    // After cleanup the client holds no handle and can be opened again.
    if (handle_)
        curl_easy_cleanup(Curl(handle_));
    handle_ = nullptr;
    answer_.clear();
    // clear alone would keep the allocation; this gives the buffer memory back.
    answer_.shrink_to_fit();
    capacity_ = 0;
    received_ = 0;
}
