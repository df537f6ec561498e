/*
 * Runs the template commands over a link and turns their result codes into the page's error texts.
 * A download sends the begin command, then the blocks. An upload takes the announced size and
 * digest, checks them, fetches the blocks and compares the digest. The refresh lists the device's
 * names, optionally narrows them to the workbook's sheets, then uploads and parses each parameter
 * set. Each step logs a line through owner before its command, and the first failure ends the
 * sequence with error set.
 */
#include "barcode/barcodetransfer.h"

#include "commands/barcodecommands.h"
#include "commands/peertext.h"
#include "commands/texttransfer.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The announced file size: 0 when the text is not a decimal number, UINT64_MAX when the
// number does not fit 64 bits.
uint64_t AnnouncedSize(const std::string& text)
{
    // Digits only, checked before strtoull, which would otherwise accept a leading sign or space.
    // "4096" gives 4096, while "4k", "-1" and "" give 0.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // An overflow gives UINT64_MAX rather than 0, so an oversized number is told apart from a
    // non-number.
    return errno != 0 ? UINT64_MAX : value;
}

} // namespace

std::string BarcodeCommandFailure(uint8_t code, int32_t result)
{
    // The command code is widened to unsigned for the format's integer conversion.
    return StrPrintf(LoadStr(StringId::S_SCAN_TRADE_CMD_FAILED), static_cast<unsigned>(code), result);
}

bool DownloadBarcodeContent(COMM_LINK* link, char type, const std::string& name,
                            const std::string& content, BarcodeDeviceOwner& owner, std::string& error)
{
    owner.Log(LoadStr(StringId::S_Q7_CMD_DOWN_REQ));
    uint32_t packSize = 0;
    // The begin command fills packSize, and the block transfer below then uses it.
    int32_t result = CmdBarcodeBeginDownload(link, type, name, content, packSize);
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBarcodeBeginDownload, result);
        return false;
    }
    owner.Log(LoadStr(StringId::S_Q7_CMD_DOWN));
    result = CmdBarcodeDownloadBlocks(link, content, packSize);
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBarcodeDownloadBlock, result);
        return false;
    }
    return true;
}

bool UploadBarcodeParams(COMM_LINK* link, const std::string& name, std::string& content,
                         BarcodeDeviceOwner& owner, std::string& error)
{
    owner.Log(LoadStr(StringId::S_Q7_CMD_UPLOAD_REQ));
    std::string sizeText, hash;
    int32_t result = CmdBarcodeBeginUpload(link, kBarcodeParamType, name, sizeText, hash);
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBarcodeBeginUpload, result);
        return false;
    }
    // Either value missing counts as invalid data. This is checked before the size, so an empty
    // size is not reported as a missing parameter set.
    if (sizeText.empty() || hash.empty()) {
        error = LoadStr(StringId::S_SCAN_INVALID_XML_DATA);
        return false;
    }
    const uint64_t size = AnnouncedSize(sizeText);
    // 0 covers both an announced "0" and text that is not a number.
    if (size == 0) {
        error = LoadStr(StringId::S_SCAN_NO_TEMP_PARAM);
        return false;
    }
    // An oversized announcement is refused before any block is read. The message quotes the name,
    // the announced text and the limit.
    if (size > kMaxAnnouncedTextSize) {
        error = StrPrintf("%s [%s: file_size %s > %u]", LoadStr(StringId::S_SCAN_INVALID_XML_DATA), name.c_str(),
                          sizeText.c_str(), static_cast<unsigned>(kMaxAnnouncedTextSize));
        return false;
    }
    owner.Log(LoadStr(StringId::S_Q7_CMD_UPLOAD));
    result = CmdBarcodeUploadBlocks(link, static_cast<uint32_t>(size), content);
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBarcodeUploadBlock, result);
        return false;
    }
    // The buffer holds file_size bytes; the set ends at its first NUL, as the device's text does.
    if (BarcodeContentHash(content) != hash) {
        error = LoadStr(StringId::S_SCAN_INVALID_XML_DATA);
        return false;
    }
    return true;
}

bool RefreshBarcodeTemplates(COMM_LINK* link, const std::vector<std::string>* workbookSheets,
                             std::vector<BARCODE_DATA>& templates, BarcodeDeviceOwner& owner,
                             std::string& error)
{
    owner.Log(LoadStr(StringId::S_Q7_CMD_GET_TEMP_LIST));
    std::vector<std::string> wireNames;
    const int32_t result = CmdBarcodeListTemplates(link, wireNames);
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBarcodeListTemplates, result);
        return false;
    }
    if (wireNames.empty()) {
        error = LoadStr(StringId::S_SCAN_NO_TEMP_LIST);
        return false;
    }
    // The device holds its names in the code page; they are compared and shown as text, and
    // asked for again with the bytes the device gave.
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& wire : wireNames)
        names.emplace_back(TextFromPeer(wire), wire);
    // With sheets given, the list follows the sheets' order and keeps only names the terminal also
    // lists. Each sheet takes the first name with equal text, and a sheet the terminal lacks fails
    // the whole refresh.
    if (workbookSheets != nullptr) {
        std::vector<std::pair<std::string, std::string>> wanted;
        for (const std::string& sheet : *workbookSheets) {
            const auto held = std::find_if(names.begin(), names.end(),
                                           [&sheet](const auto& name) { return name.first == sheet; });
            if (held == names.end()) {
                error = StrPrintf(LoadStr(StringId::S_ERR_NO_DOWN_TEMPLATE), sheet.c_str());
                return false;
            }
            wanted.push_back(*held);
        }
        names = wanted;
    }
    std::vector<BARCODE_DATA> refreshed;
    for (const auto& [name, wire] : names) {
        std::string content;
        // UploadBarcodeParams sets its own error text, which is passed on unchanged.
        if (!UploadBarcodeParams(link, wire, content, owner, error))
            return false;
        BARCODE_DATA data;
        // The set is converted from the code page and wrapped so ParseBarcodeData, which requires
        // a data root, reads its param_info and param children. Any parse error is replaced by the
        // generic invalid-data text.
        if (!ParseBarcodeData(name, "<data>" + TextFromPeer(content) + "</data>", data, error)) {
            error = LoadStr(StringId::S_SCAN_INVALID_XML_DATA);
            return false;
        }
        refreshed.push_back(data);
    }
    // Assigned only after every set has parsed, so a failure part way leaves templates untouched.
    templates = refreshed;
    return true;
}
