#pragma once
// Downloads one node of the download task tree to the terminal: a file node with 0xF4 and its
// 0xF5 blocks, a container node by downloading its children in order.
#include "commands/commandprogress.h"
#include "link/commlink.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Node kinds of the task tree that the download needs to know.
enum : int32_t {
    NODE_KIND_FIRMWARE_FILE = 9,
    NODE_KIND_APPLICATION = 10,
    NODE_KIND_FONT_FILE = 11,
    NODE_KIND_LIBRARY = 12,
    NODE_KIND_OTHER_FILE = 13,
    NODE_KIND_DESKTOP_FILE = 15,
    NODE_KIND_START_LOGO_FILE = 17,
    NODE_KIND_PUK_FILE = 19,
    NODE_KIND_CONFIG_FILE = 21,
    NODE_KIND_USER_DIRECTORY_FIRST = 1000,
    NODE_KIND_USER_DIRECTORY_LAST = 1015,
};

// A task-tree node as the download sees it.
class DownloadNode {
public:
    virtual ~DownloadNode() = default;
    virtual int32_t Kind() const = 0;
    // The stored name: file name, directory name or group text.
    virtual std::string StoredName() const = 0;
    // The local file that holds a file node's data; empty for containers.
    virtual std::string LocalPath() const = 0;
    virtual const DownloadNode* Parent() const = 0;
    virtual std::vector<const DownloadNode*> Children() const = 0;
};

// The job's owner as the download sees it: it opens and closes a node's local file (so the
// owner decides where the data comes from) and receives the progress of each file.
class DownloadFileOwner : public CommandProgress {
public:
    // An open file positioned at its start, or null when it cannot be opened.
    virtual std::FILE* OpenNodeFile(const DownloadNode& node) = 0;
    virtual void CloseNodeFile(std::FILE* file) = 0;
};

// The 0xF4 kind byte of a file node kind and whether the terminal name is the node's path
// (else its stored name). False for kinds that are not files.
bool DownloadKindOf(int32_t nodeKind, uint8_t& kindByte, bool& namedByPath);

// The node's stored name preceded by the stored names of its ancestors, each followed by "/",
// starting at the user directory (user0/demo/app.bin). A node outside any user directory has
// its stored name alone.
std::string TerminalPath(const DownloadNode& node);

// The name under which a file node is announced to the terminal.
std::string TerminalFileName(const DownloadNode& node);

// Block size used when the terminal named none: 32768 on TCP links, 6144 on serial links.
uint32_t DefaultBlockSize(const COMM_LINK* link);

// Downloads node (recursively for containers). Progress per file: ("正在下载\"name\"...", size,
// bytes sent); a file the terminal already holds reports (text, 100, 100) and counts as done.
// A file node without a local path, a file that cannot be opened, is 4 GiB or larger, or
// changes while it is read gives 255; a stop between blocks or between files gives 12.
// blockSize 0 takes DefaultBlockSize.
int32_t DownloadFile(COMM_LINK* link, DownloadFileOwner& owner, const DownloadNode& node,
                     const StopFlag* stop, uint32_t blockSize, bool compressionAllowed);
