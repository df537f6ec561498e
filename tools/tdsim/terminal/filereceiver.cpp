/*
 * Receives file downloads into the simulated terminal. Begin validates the announcement (kind,
 * path, size, SHA-1), answers early for an identical file or too little space, and opens a SHA-1
 * context and an optional store file in a DOWNLOAD. Block appends blocks in offset order,
 * inflating zlib blocks and hashing and writing each. Finish verifies the digest and registers the
 * file with TerminalFileSystem. Only one download exists at a time, and lastBlock_ keeps the last
 * block with its status so a resent block is answered the same without being applied twice.
 */
#include "filereceiver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/evp.h>
#include <zlib.h>

#include "jsontext.h"
#include "terminalfilesystem.h"
#include "terminalstatus.h"
#include "wirebytes.h"

namespace {

constexpr size_t kSha1Length = 20;
// Highest download kind accepted.
constexpr uint8_t kLastKind = 8;
// Most bytes one compressed block may inflate to; far above any block size a terminal offers.
constexpr uLongf kMaxInflatedBlock = 4u << 20;

// Only user-space kinds reach this mapping; kinds 1 to 4 get their own entry types and kind 5
// becomes a plain file.
uint8_t EntryTypeForKind(uint8_t kind)
{
    switch (kind) {
    case 1: return ENTRY_TYPE_FONT;
    case 2: return ENTRY_TYPE_LIBRARY;
    case 3: return ENTRY_TYPE_DESKTOP;
    case 4: return ENTRY_TYPE_APPLICATION;
    default: return ENTRY_TYPE_FILE;
    }
}

std::string Hex(const std::string& bytes)
{
    return HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Kinds 1 to 5 go to user space, checked against user limits and added as user files; kinds 0 and
// 6 to 8 are system files.
bool IsUserSpaceKind(uint8_t kind)
{
    return kind >= 1 && kind <= 5;
}

struct FileReceiver::DOWNLOAD {
    uint8_t kind = 0;
    std::string name;
    uint32_t size = 0;
    std::string announcedSha1;
    uint32_t received = 0;
    EVP_MD_CTX* sha1 = nullptr;
    StoredFile stored;

    // OpenSSL treats freeing a null context as a no-op, so a DOWNLOAD dropped before its context
    // was created needs nothing more.
    ~DOWNLOAD() { EVP_MD_CTX_free(sha1); }
};

FileReceiver::FileReceiver(TerminalFileSystem& fileSystem, std::string storeDirectory)
    : fileSystem_(fileSystem), storeDirectory_(std::move(storeDirectory))
{
}

FileReceiver::~FileReceiver() = default;

void FileReceiver::Abandon()
{
    download_.reset();  // the stored part file is removed with it
    lastBlock_ = {};
}

uint8_t FileReceiver::Begin(const uint8_t* params, size_t length, uint64_t freeBytes,
                            nlohmann::json& decoded)
{
    // Any earlier download is dropped first, even when this request is then rejected.
    Abandon();
    RequestReader reader(params, length);
    auto d = std::make_unique<DOWNLOAD>();
    uint8_t digest[kSha1Length];
    const bool complete = reader.ReadU8(d->kind) && reader.ReadCString(d->name) &&
                          reader.ReadU32(d->size) && reader.ReadBytes(digest, kSha1Length);
    if (!complete)
        return TERM_STATUS_BAD_REQUEST;
    d->announcedSha1.assign(reinterpret_cast<char*>(digest), kSha1Length);
    decoded["kind"] = d->kind;
    decoded["name"] = JsonText(d->name);
    decoded["size"] = d->size;
    decoded["sha1"] = Hex(d->announcedSha1);

    std::vector<std::string> names;
    if (d->kind > kLastKind || reader.Remaining() != 0 ||
        !TerminalFileSystem::SplitPath(d->name, names) || names.empty())
        return TERM_STATUS_BAD_REQUEST;
    if (IsUserSpaceKind(d->kind) && !fileSystem_.CanAddUserFile(d->name))
        return TERM_STATUS_BAD_REQUEST;

    const FS_NODE* existing = IsUserSpaceKind(d->kind) ? fileSystem_.FindUserFile(d->name)
                                                       : fileSystem_.FindSystemFile(d->name);
    // A file with the same size and SHA-1 already present is answered as present, so no blocks
    // need to be sent.
    if (existing != nullptr && existing->size == d->size && existing->sha1 == d->announcedSha1)
        return TERM_STATUS_FILE_PRESENT;
    if (d->size > freeBytes)
        return TERM_STATUS_NO_SPACE;

    d->sha1 = EVP_MD_CTX_new();
    if (d->sha1 == nullptr || EVP_DigestInit_ex(d->sha1, EVP_sha1(), nullptr) != 1)
        return TERM_STATUS_NO_SPACE;
    if (!storeDirectory_.empty()) {
        std::string error;
        if (!d->stored.Open(storeDirectory_, d->name, error)) {
            decoded["storeError"] = JsonText(error);
            return TERM_STATUS_NO_SPACE;
        }
    }
    download_ = std::move(d);
    // An empty file has no blocks, so it is finished at once; its SHA-1 must still match the
    // announced digest.
    if (download_->size == 0)
        return Finish(decoded);
    return TERM_STATUS_OK;
}

bool FileReceiver::IsRepeatOfLastBlock(uint32_t offset, const std::vector<uint8_t>& data) const
{
    return lastBlock_.valid && lastBlock_.offset == offset && lastBlock_.data == data;
}

uint8_t FileReceiver::Block(const uint8_t* params, size_t length, nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    uint8_t marker = 0, compressed = 0;
    uint32_t offset = 0;
    if (!reader.ReadU8(marker) || !reader.ReadU8(compressed) || !reader.ReadU32(offset))
        return TERM_STATUS_BAD_REQUEST;
    decoded["offset"] = offset;
    decoded["length"] = reader.Remaining();
    decoded["compressed"] = compressed;
    if (marker != 1 || compressed > 1)
        return TERM_STATUS_BAD_REQUEST;

    std::vector<uint8_t> data;
    if (compressed == 1) {
        // What is left of the file (or the last block again) bounds the inflated size.
        uint64_t bound = kMaxInflatedBlock;
        if (download_)
            bound = download_->size - download_->received + lastBlock_.data.size();
        const uLongf limit = static_cast<uLongf>(std::min<uint64_t>(bound, kMaxInflatedBlock));
        std::unique_ptr<uint8_t[]> inflated(new (std::nothrow) uint8_t[limit + 1]);
        if (!inflated)
            return TERM_STATUS_NO_SPACE;
        uLongf size = limit;
        const int z = uncompress(inflated.get(), &size, reader.Current(), reader.Remaining());
        if (z != Z_OK) {
            decoded["inflateError"] = z;
            // Z_BUF_ERROR under a limit taken from the file's remainder means the block inflates
            // past the file end, answered as bad offset; other failures mean bad data.
            return z == Z_BUF_ERROR && limit == bound ? TERM_STATUS_BAD_OFFSET
                                                      : TERM_STATUS_BAD_REQUEST;
        }
        data.assign(inflated.get(), inflated.get() + size);
        decoded["inflated"] = data.size();
    } else {
        data.assign(reader.Current(), reader.Current() + reader.Remaining());
    }

    // A block sent again because its answer was lost gets the same answer again.
    if (IsRepeatOfLastBlock(offset, data)) {
        // This check comes before the no-download test, so a resend of the final block after
        // Finish has cleared download_ still gets its original status.
        decoded["repeated"] = true;
        return lastBlock_.status;
    }
    if (!download_)
        return TERM_STATUS_NO_DOWNLOAD;
    DOWNLOAD& d = *download_;
    // Comparing against d.size - d.received avoids overflowing a sum. A misplaced or overrunning
    // block drops the whole download.
    if (offset != d.received || data.size() > d.size - d.received) {
        decoded["expectedOffset"] = d.received;
        Abandon();
        return TERM_STATUS_BAD_OFFSET;
    }
    EVP_DigestUpdate(d.sha1, data.data(), data.size());
    if (d.stored.IsOpen() && !d.stored.Write(data.data(), data.size())) {
        decoded["storeError"] = "write failed";
        Abandon();
        return TERM_STATUS_NO_SPACE;
    }
    d.received += static_cast<uint32_t>(data.size());

    uint8_t status = TERM_STATUS_OK;
    if (d.received == d.size)
        status = Finish(decoded);
    // The final block is recorded too, with the status Finish gave it.
    lastBlock_.valid = true;
    lastBlock_.offset = offset;
    lastBlock_.data = std::move(data);
    lastBlock_.status = status;
    return status;
}

uint8_t FileReceiver::Finish(nlohmann::json& decoded)
{
    // Moving download_ out ends the download whatever the outcome.
    std::unique_ptr<DOWNLOAD> d = std::move(download_);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(d->sha1, digest, &digestLength);
    const std::string sha1(reinterpret_cast<char*>(digest), digestLength);

    nlohmann::json file = {{"name", JsonText(d->name)}, {"size", d->size}, {"sha1", Hex(sha1)}};
    if (sha1 != d->announcedSha1) {
        file["hashMismatch"] = true;
        decoded["file"] = file;
        return TERM_STATUS_HASH_ERROR;  // the part file is removed with d
    }
    if (d->stored.IsOpen()) {
        std::string error;
        if (!d->stored.Commit(error)) {
            file["storeError"] = JsonText(error);
            decoded["file"] = file;
            return TERM_STATUS_NO_SPACE;
        }
        file["stored"] = JsonText(d->stored.FinalPath());
    }
    // User-space files can still be refused by the file system here, which is answered as bad
    // request.
    if (IsUserSpaceKind(d->kind)) {
        if (!fileSystem_.AddUserFile(d->name, EntryTypeForKind(d->kind), d->size, sha1)) {
            decoded["file"] = file;
            return TERM_STATUS_BAD_REQUEST;
        }
    } else {
        fileSystem_.AddSystemFile(d->name, d->size, sha1);
    }
    decoded["file"] = file;
    return TERM_STATUS_OK;
}
