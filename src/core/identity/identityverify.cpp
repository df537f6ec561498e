/*
 * Checks a finished identity write against the terminal and completes its record.
 * VerifyIdentityWrite reads the configuration block back, compares it with the request through
 * ComparedIdentityValues and CompareWrittenIdentity, appends the page's own entries with
 * AppendIdentityEntries, then hands the completed block to the MES and the label printer, stopping
 * at the first failure with its text.
 */
#include "identity/identityverify.h"

#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/peertext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/labelprinter.h"
#include "mes/mescheck.h"

#include <utility>
#include <vector>

namespace {

constexpr uint32_t kReadBackTimeoutMs = 30000;

std::string BlockValue(const std::string& block, const std::string& key)
{
    // ConfigValue looks the key up in the block's raw bytes, taken straight from the string.
    return ConfigValue(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), key);
}

} // namespace

std::vector<std::pair<std::string, std::string>> ComparedIdentityValues(const S_SET_TERMINAL& r)
{
    const std::pair<const char*, const std::string*> expected[] = {
        {"TYPE", &r.model}, {"SN", &r.serial}, {"PN", &r.pn}, {"MAC", &r.mac1}, {"MAC2", &r.mac2},
        {"BMAC", &r.bluetoothMac}, {"CID", &r.cid}, {"FID", &r.fid}, {"PAY_URL", &r.payUrl},
        {"BAR_CODE_SOLUTION", &r.barcodeSolution}, {"IMEI", &r.imei},
    };
    std::vector<std::pair<std::string, std::string>> compared;
    for (const auto& [key, value] : expected) {
        // The CID is the card's; the terminal takes it only when the write set it.
        if (value->empty() || (value == &r.cid && !r.setCid))
            continue;
        compared.emplace_back(key, *value);
    }
    return compared;
}

std::string CompareWrittenIdentity(const S_SET_TERMINAL& r, const std::string& block)
{
    std::string lines;
    for (const auto& [key, value] : ComparedIdentityValues(r)) {
        std::string actual = BlockValue(block, key);
        // Case is ignored, so "aa:bb:cc:dd:ee:ff" written matches "AA:BB:CC:DD:EE:FF" read back.
        if (!EqualsNoCase(value, actual))
            lines += StrPrintf("\n%s [%s] %s [%s]", key.c_str(), value.c_str(), LoadStr(StringId::S_NOT_EQUAL),
                               actual.c_str());
    }
    return lines.empty() ? "" : LoadStr(StringId::S_INFO_VERIFY_FAILED) + lines;
}

bool AppendIdentityEntries(const S_SET_TERMINAL& r, std::string& block)
{
    std::vector<std::string> entries = {"UMSCODE=" + r.umsCode, "SIMID=" + r.simId};
    if (!r.mesOrderId.empty())
        entries.push_back("MesOrderId=" + r.mesOrderId);
    entries.push_back("BATTERYSN=" + r.batterySn);
    // CUPKey is added only when the terminal reports it as "N/A"; any other value the terminal
    // gave stays.
    if (BlockValue(block, "CUPKey") == "N/A")
        entries.push_back(std::string("CUPKey=") + (r.cupKey ? "Y" : "N"));
    entries.push_back("CUSTOMER_CARD=" + r.customerName);
    entries.push_back(std::string("BOIS_PARTS=") + (r.boardOnly ? "Y" : "N"));
    if (!r.activationUrl.empty())
        entries.push_back("BARCODE_ACTIVE_URL=" + r.activationUrl);
    // A block whose last entry has no NUL of its own is terminated first, so that the first
    // appended entry does not become part of that entry's value.
    if (!block.empty() && block.back() != '\0') {
        if (block.size() + 1 > kTerminalInfoCapacity)
            return false;
        block += '\0';
    }
    for (const std::string& entry : entries) {
        // Each entry needs its text plus one NUL within the capacity; on overflow the entries
        // already appended stay in block and false is returned.
        if (block.size() + entry.size() + 1 > kTerminalInfoCapacity)
            return false;
        block += entry;
        block += '\0';
    }
    return true;
}

std::string VerifyIdentityWrite(S_SET_TERMINAL& r, IdentityStatus& status)
{
    std::vector<uint8_t> buffer(kTerminalInfoCapacity);
    uint32_t length = kTerminalInfoCapacity;
    if (CmdReadConfig(r.link, buffer.data(), &length, kReadBackTimeoutMs) != CMD_OK)
        return std::string(LoadStr(StringId::S_GET_TERMINAL_INFO)) + LoadStr(StringId::S_FAILED);
    // The terminal keeps its texts in the code page; the block is compared, logged and
    // reported as text.
    std::string block = TextFromPeer(std::string(reinterpret_cast<const char*>(buffer.data()), length));
    // Stored before the comparison so the caller has the read block even when the check fails;
    // replaced by the completed block below.
    r.info = block;
    if (std::string mismatch = CompareWrittenIdentity(r, block); !mismatch.empty())
        return mismatch;
    // Appending comes after the comparison, because the added entries are not the terminal's and
    // are not compared.
    if (!AppendIdentityEntries(r, block))
        return LoadStr(StringId::S_OUT_OF_MEMORY_VAR);
    r.info = block;
    if (r.writeDb) {
        status.Status(LoadStr(StringId::S_WRITE_DB_INFO));
        if (!r.mes)
            return LoadStr(StringId::S_SYNCHRONIZE_DB_FAILED);
        // The MES receives the completed block, not the one read back.
        if (std::string error = r.mes->PosData(block.data(), block.size(), "snDown"); !error.empty())
            return error;
    }
    if (r.printLabel) {
        status.Status(LoadStr(StringId::S_START_PRINT_LABLE));
        if (!PrintIdentityLabel(block))
            return LoadStr(StringId::S_LABEL_PRINT_FAILED);
    }
    return "";
}
