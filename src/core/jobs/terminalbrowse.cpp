/*
 * Runs short terminal conversations. One kind is a handshake followed by a machine-information
 * read and a depth-limited recursive directory listing; the other is a handshake followed by one
 * deletion. After a successful handshake each is closed with an end-of-conversation command, and a
 * status text precedes each step. Also formats the terminal's information lines for display.
 */
#include "jobs/terminalbrowse.h"

#include "commands/commandcore.h"
#include "commands/directory.h"
#include "commands/filecommands.h"
#include "commands/handshake.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"

using enum StringId;

namespace {

// Only the return code counts; whatever the command leaves in the block size, compression and bias
// locals is discarded.
bool Handshake(COMM_LINK* link)
{
    uint32_t blockSize = 0;
    uint8_t compression = 1;
    int32_t bias = LocalTimeBiasMinutes();
    return CmdHandshake(link, &blockSize, &compression, &bias, nullptr) == CMD_OK;
}

// Lists the directory at path into entries and, depth first, every directory below it.
bool ListRecursively(COMM_LINK* link, const std::string& path, int depth,
                     TerminalStatusReceiver& status, std::vector<TERMINAL_ENTRY>& entries)
{
    status.Status(path.empty() ? LoadStr(S_QUERING_ROOT_PATH)
                               : std::string(LoadStr(S_QUERING)) + path);
    std::vector<FILE_ITEM> items;
    // A failed listing aborts the whole walk, and entries appended before the failure stay in the
    // output.
    if (CmdListDirectory(link, path, items) != CMD_OK)
        return false;
    for (const FILE_ITEM& item : items) {
        TERMINAL_ENTRY entry;
        entry.name = item.name;
        entry.isDirectory = item.isDirectory != 0;
        entry.type = item.type;
        entries.push_back(std::move(entry));
    }
    // The root is depth 0, so directories found at depth 32 are listed as entries but never
    // descended into.
    if (depth >= kMaxListingDepth)
        return true;
    // The whole level is listed before any descent. Child paths append the name and "/", for
    // example "apps/" and then "apps/lib/".
    for (TERMINAL_ENTRY& entry : entries) {
        if (!entry.isDirectory)
            continue;
        if (!ListRecursively(link, path + entry.name + "/", depth + 1, status, entry.children))
            return false;
    }
    return true;
}

} // namespace

TerminalQueryResult QueryTerminalContent(COMM_LINK* link, TerminalStatusReceiver& status,
                                         TERMINAL_CONTENT& content)
{
    // Reset first, so after a failure content holds only what this call read.
    content = TERMINAL_CONTENT{};
    if (!Handshake(link))
        return TerminalQueryResult::HandshakeFailed;
    status.Status(LoadStr(S_QUERING_POS_INFO));
    bool ok = CmdReadMachineInfo(link, content.info) == CMD_OK;
    if (ok) {
        content.haveInfo = true;
        ok = ListRecursively(link, "", 0, status, content.userSpace);
    }
    // Runs after any successful handshake, whether or not the reads worked; its return code is not
    // checked.
    CmdEndConversation(link, 0);
    return ok ? TerminalQueryResult::Succeeded : TerminalQueryResult::QueryFailed;
}

TerminalDeleteResult DeleteTerminalPath(COMM_LINK* link, const std::string& path,
                                        TerminalStatusReceiver& status)
{
    if (!Handshake(link))
        return TerminalDeleteResult::HandshakeFailed;
    status.Status(LoadStr(S_HAND_SHAKE_SUCCESS));
    std::string target = path;
    // Only one trailing slash is removed, so "a/b//" becomes "a/b/".
    if (!target.empty() && target.back() == '/')
        target.pop_back();
    bool deleted = CmdDelete(link, target, nullptr, "", nullptr) == CMD_OK;
    CmdEndConversation(link, 0);
    return deleted ? TerminalDeleteResult::Deleted : TerminalDeleteResult::DeleteFailed;
}

std::vector<std::string> TerminalInfoLines(const MACHINE_INFO& info)
{
    // Free space is divided by 1024.0, so 2048 KiB is shown as 2 MBytes.
    return {
        StrPrintf(LoadStr(S_SERIAL_NUMBER_DSP_FMT), info.serialNumber.c_str()),
        StrPrintf(LoadStr(S_MAC_DISP_FMT), info.mac.c_str()),
        StrPrintf(LoadStr(S_CID_FMT), static_cast<long>(info.cid)),
        StrPrintf(LoadStr(S_SBOOT_VERSION_DISP_FMT), info.sbootVersion.c_str()),
        StrPrintf(LoadStr(S_FIRMWARE_VERSION_DISP_FMT), info.kernelVersion.c_str()),
        StrPrintf(LoadStr(S_FREE_SPACE_DISP_FMT), info.freeSpaceKiB / 1024.0),
    };
}
