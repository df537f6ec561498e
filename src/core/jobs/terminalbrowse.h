#pragma once
// The main window's short conversations with a connected terminal: reading its information
// with its user file system (listed directory by directory), and deleting one path on it.
// Each call runs a whole conversation on a link the caller has opened: handshake, the work,
// and the end of the conversation. Progress texts go to a status receiver, which may be
// called on the thread that runs the conversation.
#include "commands/infocommands.h"
#include "link/commlink.h"

#include <cstdint>
#include <string>
#include <vector>

// One entry of the terminal's file system, with the entries below it for a directory.
struct TERMINAL_ENTRY {
    std::string name;       // as the terminal sent it
    bool isDirectory = false;
    uint8_t type = 0;       // the listing's type byte
    std::vector<TERMINAL_ENTRY> children;
};

// What a refresh found. On a failure it holds whatever was read before the failure.
struct TERMINAL_CONTENT {
    bool haveInfo = false;  // the information answer arrived
    MACHINE_INFO info;
    std::vector<TERMINAL_ENTRY> userSpace;   // the root listing and everything below it
};

class TerminalStatusReceiver {
public:
    virtual ~TerminalStatusReceiver() = default;
    virtual void Status(const std::string& text) = 0;
};

enum class TerminalQueryResult { HandshakeFailed, QueryFailed, Succeeded };

// Handshakes, reads the machine information and lists the file system from its root down,
// every directory in turn ("正在查询根目录...." for the root, "正在查询 <path>" for the others,
// the path being the directory names each followed by "/"). After a successful handshake the
// conversation is ended (action 0) whatever happened next. Directories deeper than
// kMaxListingDepth are not listed, so a terminal cannot make the listing run forever.
TerminalQueryResult QueryTerminalContent(COMM_LINK* link, TerminalStatusReceiver& status,
                                         TERMINAL_CONTENT& content);

constexpr int kMaxListingDepth = 32;

enum class TerminalDeleteResult { HandshakeFailed, DeleteFailed, Deleted };

// Handshakes ("握手成功！" on success) and deletes path, without one trailing "/", then ends the
// conversation (action 0).
TerminalDeleteResult DeleteTerminalPath(COMM_LINK* link, const std::string& path,
                                        TerminalStatusReceiver& status);

// The six information lines of the terminal-information view, in display order: serial
// number, MAC, CID, S-Boot version, kernel version, free space in MBytes.
std::vector<std::string> TerminalInfoLines(const MACHINE_INFO& info);
