/*
 * Checks maintenance requests against the random numbers that IdentityCommands handed out, and
 * records which operation they ask for. kOperations pairs each card index with its signed command
 * code. A success calls ForgetRandoms, which drops both the 0xFD and the 0xA0 number, so one
 * maintenance operation uses up both kinds of number. Apart from that and the transcript, nothing
 * is changed.
 */
#include "maintenancecommands.h"

#include <algorithm>

#include "identitycommands.h"
#include "jsontext.h"
#include "terminalstatus.h"
#include "textcommands.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kBlockCode = 0xFE;
constexpr uint8_t kRandomTag = 0x08;   // the card maintenance data starts with 08 + random

struct OPERATION {
    uint8_t index;       // the card maintenance command's index
    uint8_t code;        // the signed terminal command
    const char* name;
};
constexpr OPERATION kOperations[] = {
    {1, 0xA2, "ped-unlock"},
    {2, 0xA3, "clear-password"},
    {3, 0xA4, "clear-capk"},
    {4, 0xA8, "format"},
};

}  // namespace

// Indexes 1..4 and codes 0xA2..0xA8 do not overlap, so one table serves both lookups.
std::string MaintenanceOperationName(uint8_t indexOrCode)
{
    for (const OPERATION& op : kOperations)
        if (op.index == indexOrCode || op.code == indexOrCode)
            return op.name;
    return {};
}

bool MaintenanceCommands::IsSignedMaintenance(uint8_t code)
{
    // Only command codes match here, never card indexes.
    return std::any_of(std::begin(kOperations), std::end(kOperations),
                       [code](const OPERATION& op) { return op.code == code; });
}

std::vector<uint8_t> MaintenanceCommands::CardBlock(const uint8_t* params, size_t length,
                                                    nlohmann::json& decoded)
{
    decoded["length"] = length;
    decoded["block"] = HexText(params, length);
    if (length == 0)
        return {kBlockCode, TERM_STATUS_BAD_REQUEST};
    const std::vector<uint8_t>& random = identity_.HandedOutRandom();
    std::vector<uint8_t> marker{kRandomTag};
    marker.insert(marker.end(), random.begin(), random.end());
    const uint8_t* end = params + length;
    // Searches the whole block for 0x08 followed by the handed-out random bytes. When no random
    // number was handed out, the search is skipped and the block is refused.
    const uint8_t* found = random.empty() ? end : std::search(params, end, marker.begin(), marker.end());
    if (found == end) {
        decoded["error"] = "block without the random number handed out";
        return {kBlockCode, TERM_STATUS_NO_RIGHTS};
    }
    identity_.ForgetRandoms();
    // The card puts the operation index in front of its maintenance data.
    const std::string name = found > params ? MaintenanceOperationName(found[-1]) : std::string();
    decoded["operation"] = name.empty() ? "unknown" : name;
    decoded["applied"] = true;
    return {kBlockCode, TERM_STATUS_OK};
}

std::vector<uint8_t> MaintenanceCommands::SignedText(uint8_t code, const uint8_t* params,
                                                     size_t length, nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    const std::string text = reader.ReadTextToEnd();
    decoded["text"] = JsonText(text);
    decoded["operation"] = MaintenanceOperationName(code);
    const std::string pos = TagValue(text, "POS");
    // A text without SIG is refused as a bad request before the random number is looked at.
    if (TagValue(text, "SIG").empty())
        return {code, TERM_STATUS_BAD_REQUEST};
    const std::string& random = identity_.HandedOutSecurityRandom();
    // RAND is looked for only inside POS, and a failure leaves the number in force.
    if (random.empty() || TagValue(pos, "RAND") != random) {
        decoded["error"] = "POS text without the terminal's random number";
        return {code, TERM_STATUS_NO_RIGHTS};
    }
    identity_.ForgetRandoms();
    decoded["applied"] = true;
    return {code, TERM_STATUS_OK};
}
