/*
 * Sends the files of a download tree to the terminal. DownloadFile walks the tree: a node whose
 * kind is in kDownloadKinds is a file and is sent, and any other node's children are visited in
 * order until a failure or a stop. Each file is measured, hashed with SHA-1, announced with
 * CmdBeginFile under its kind byte and terminal name, and then sent with CmdFileBlock while the
 * owner gets progress reports. The owner opens and closes each node's file. The terminal name is
 * either the stored name alone or, for path-named kinds, the path from the nearest enclosing user
 * directory.
 */
#include "commands/downloadfile.h"

#include "commands/commandcore.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "commands/filecommands.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sys/types.h>

namespace {

constexpr uint32_t kHashPieceSize = 32768;
constexpr uint32_t kTcpBlockSize = 32768;
constexpr uint32_t kSerialBlockSize = 6144;

// Maps a node kind to the kind byte sent with CmdBeginFile, and records whether the terminal name
// carries the directory path.
struct DOWNLOAD_KIND {
    int32_t nodeKind;
    uint8_t kindByte;
    bool namedByPath;
};

constexpr DOWNLOAD_KIND kDownloadKinds[] = {
    {NODE_KIND_FIRMWARE_FILE, 0, false}, {NODE_KIND_FONT_FILE, 1, true},
    {NODE_KIND_LIBRARY, 2, true},        {NODE_KIND_DESKTOP_FILE, 3, true},
    {NODE_KIND_APPLICATION, 4, true},    {NODE_KIND_OTHER_FILE, 5, true},
    {NODE_KIND_START_LOGO_FILE, 6, false}, {NODE_KIND_PUK_FILE, 7, false},
    {NODE_KIND_CONFIG_FILE, 8, false},
};

bool IsUserDirectory(int32_t kind)
{
    return kind >= NODE_KIND_USER_DIRECTORY_FIRST && kind <= NODE_KIND_USER_DIRECTORY_LAST;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext NewSha1()
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A context whose initialisation fails is dropped, so callers see null and give up.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        context.reset();
    return context;
}

bool FinishSha1(EVP_MD_CTX* context, uint8_t digest[kSha1Size])
{
    unsigned int length = 0;
    // Fails unless finishing succeeds and yields exactly kSha1Size bytes.
    return EVP_DigestFinal_ex(context, digest, &length) == 1 && length == kSha1Size;
}

// Length of an open file; -1 when it cannot be measured.
int64_t FileLength(std::FILE* file)
{
    // The length is measured by seeking to the end and then back to the start.
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t length = ftello(file);
    if (length < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return -1;
    return length;
}

// SHA-1 of exactly size bytes from the start of the file; the position is back at the start
// afterwards. False when the file holds fewer bytes than size.
bool HashFile(std::FILE* file, uint32_t size, uint8_t digest[kSha1Size])
{
    DigestContext context = NewSha1();
    if (!context)
        return false;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kHashPieceSize]);
    if (!piece)
        return false;
    uint32_t done = 0;
    while (done < size) {
        const uint32_t want = std::min(kHashPieceSize, size - done);
        // A short read fails; bytes beyond size are not read here.
        if (std::fread(piece.get(), 1, want, file) != want)
            return false;
        EVP_DigestUpdate(context.get(), piece.get(), want);
        done += want;
    }
    // The file is rewound so that SendFileBlocks reads from the start.
    return FinishSha1(context.get(), digest) && fseeko(file, 0, SEEK_SET) == 0;
}

std::string DownloadText(const std::string& name)
{
    return StrPrintf(LoadStr(StringId::S_DOWNLOAD_FMT), name.c_str());
}

bool StopRequested(const StopFlag* stop)
{
    return stop && stop->load() != 0;
}

// Sends the file's blocks from its start. The data is hashed again while it is sent and the
// file must end exactly at size, so a file that changed since it was announced fails before its
// last block reaches the terminal.
int32_t SendFileBlocks(COMM_LINK* link, DownloadFileOwner& owner, std::FILE* file, uint32_t size,
                       const uint8_t announced[kSha1Size], const std::string& text,
                       const StopFlag* stop, uint32_t blockSize, bool compressionAllowed)
{
    // The buffer holds min(blockSize, size) bytes and at least 1, so an empty file allocates one
    // byte and sends no blocks. A 10000-byte file with blockSize 6144 goes as 6144 bytes at offset
    // 0 and 3856 bytes at offset 6144.
    const uint32_t capacity = std::max<uint32_t>(1, std::min(blockSize, size));
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
    DigestContext context = NewSha1();
    if (!block || !context)
        return CMD_FAILED;
    uint32_t sent = 0;
    while (sent < size) {
        if (StopRequested(stop))
            return CMD_STOPPED;
        const uint32_t want = std::min(capacity, size - sent);
        if (std::fread(block.get(), 1, want, file) != want)
            return CMD_FAILED;
        EVP_DigestUpdate(context.get(), block.get(), want);
        if (sent + want == size) {
            uint8_t digest[kSha1Size];
            if (!FinishSha1(context.get(), digest) || std::memcmp(digest, announced, kSha1Size) != 0 ||
                std::fgetc(file) != EOF)
                return CMD_FAILED;
        }
        // The offset passed is the count of bytes already sent.
        const int32_t result = CmdFileBlock(link, compressionAllowed, sent, block.get(), want, stop);
        if (result != CMD_OK)
            return result;
        sent += want;
        owner.Report(text, size, sent);
    }
    return CMD_OK;
}

int32_t DownloadOpenFile(COMM_LINK* link, DownloadFileOwner& owner, const DownloadNode& node,
                         std::FILE* file, const StopFlag* stop, uint32_t blockSize,
                         bool compressionAllowed)
{
    uint8_t kindByte = 0;
    bool namedByPath = false;
    // The result is not checked here, because DownloadFile only reaches this path for kinds found
    // in the table.
    DownloadKindOf(node.Kind(), kindByte, namedByPath);
    const std::string name = TerminalFileName(node);
    const int64_t length = FileLength(file);
    // Sizes are 32-bit, so a file that cannot be measured or is longer than UINT32_MAX bytes
    // fails.
    if (length < 0 || length > static_cast<int64_t>(UINT32_MAX))
        return CMD_FAILED;
    const uint32_t size = static_cast<uint32_t>(length);
    const std::string text = DownloadText(name);
    // Progress at 0 is reported before hashing, which reads the whole file.
    owner.Report(text, size, 0);

    uint8_t digest[kSha1Size];
    if (!HashFile(file, size, digest))
        return CMD_FAILED;
    int32_t result = CmdBeginFile(link, kindByte, name, size, digest, stop);
    // A file the terminal already holds counts as success. Nothing is sent, and progress is
    // reported as 100 of 100 instead of in bytes.
    if (result == CMD_FILE_PRESENT) {
        owner.Report(text, 100, 100);
        return CMD_OK;
    }
    if (result != CMD_OK)
        return result;
    return SendFileBlocks(link, owner, file, size, digest, text, stop, blockSize, compressionAllowed);
}

int32_t DownloadFileNode(COMM_LINK* link, DownloadFileOwner& owner, const DownloadNode& node,
                         const StopFlag* stop, uint32_t blockSize, bool compressionAllowed)
{
    // A node with no local path fails before any file is opened.
    if (node.LocalPath().empty())
        return CMD_FAILED;
    std::FILE* file = owner.OpenNodeFile(node);
    if (!file)
        return CMD_FAILED;
    const int32_t result =
        DownloadOpenFile(link, owner, node, file, stop, blockSize, compressionAllowed);
    // The file goes back to the owner whatever the result.
    owner.CloseNodeFile(file);
    return result;
}

} // namespace

bool DownloadKindOf(int32_t nodeKind, uint8_t& kindByte, bool& namedByPath)
{
    for (const DOWNLOAD_KIND& entry : kDownloadKinds) {
        if (entry.nodeKind == nodeKind) {
            kindByte = entry.kindByte;
            namedByPath = entry.namedByPath;
            return true;
        }
    }
    return false;
}

std::string TerminalPath(const DownloadNode& node)
{
    std::string path = node.StoredName();
    // Names are prefixed going upward until a user directory has been added. Under user directory
    // "apps", node "demo" and file "main.bin" give "apps/demo/main.bin". With no user directory
    // above, only the stored name is used.
    for (const DownloadNode* up = node.Parent(); up; up = up->Parent()) {
        path = up->StoredName() + "/" + path;
        if (IsUserDirectory(up->Kind()))
            return path;
    }
    return node.StoredName();
}

std::string TerminalFileName(const DownloadNode& node)
{
    uint8_t kindByte = 0;
    bool namedByPath = false;
    if (!DownloadKindOf(node.Kind(), kindByte, namedByPath))
        return node.StoredName();
    return namedByPath ? TerminalPath(node) : node.StoredName();
}

uint32_t DefaultBlockSize(const COMM_LINK* link)
{
    return link->kind == LINK_KIND_TCP ? kTcpBlockSize : kSerialBlockSize;
}

int32_t DownloadFile(COMM_LINK* link, DownloadFileOwner& owner, const DownloadNode& node,
                     const StopFlag* stop, uint32_t blockSize, bool compressionAllowed)
{
    // A block size of 0 chooses 32768 for TCP links and 6144 for any other kind.
    if (blockSize == 0)
        blockSize = DefaultBlockSize(link);
    uint8_t kindByte = 0;
    bool namedByPath = false;
    if (DownloadKindOf(node.Kind(), kindByte, namedByPath))
        return DownloadFileNode(link, owner, node, stop, blockSize, compressionAllowed);

    int32_t result = CMD_OK;
    // A node with no children gives CMD_OK. Otherwise the first failing child's result is returned
    // and later children are skipped.
    for (const DownloadNode* child : node.Children()) {
        if (StopRequested(stop))
            return CMD_STOPPED;
        result = DownloadFile(link, owner, *child, stop, blockSize, compressionAllowed);
        if (result != CMD_OK)
            break;
    }
    return result;
}
