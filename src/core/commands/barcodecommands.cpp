/*
 * Each operation clears its outputs, builds its request text by chaining XmlElement calls (each
 * call takes the text so far and returns it with one more element), sends it with CmdTextCommand
 * under kBarcodeCommandTimeoutMs, and reads named answer values with XmlGetValue only when the
 * result is 0. Block transfers are handed to CmdUploadText and CmdDownloadText. A download is
 * announced first with CmdBarcodeBeginDownload, whose packSize feeds CmdBarcodeDownloadBlocks. An
 * upload is announced with CmdBarcodeBeginUpload, whose file_size text must be turned into a
 * number for CmdBarcodeUploadBlocks. No state is kept between calls beyond the link.
 */
#include "commands/barcodecommands.h"

#include "commands/base64.h"
#include "commands/commandcore.h"
#include "commands/textcommands.h"
#include "commands/texttransfer.h"
#include "commands/xmltext.h"
#include "common/sha256.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A decimal value of an answer; 0 when it is not a number that fits 32 bits.
uint32_t DecimalOrZero(const std::string& text)
{
    // Only plain digits go on to strtoull, which would otherwise accept a leading sign or white
    // space; "-1" therefore gives 0 instead of a wrapped value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // errno is cleared so that only an ERANGE from this call is seen; "4294967296" fits strtoull
    // but exceeds UINT32_MAX, so it also gives 0.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno != 0 || value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

} // namespace

std::string BarcodeContentHash(const std::string& content)
{
    const Sha256Digest digest = Sha256Of(content.data(), content.size());
    return Base64Encode(digest.data(), digest.size());
}

int32_t CmdBarcodeBeginDownload(COMM_LINK* link, char type, const std::string& name,
                                const std::string& content, uint32_t& packSize)
{
    // Reset first so that any failed command leaves packSize at 0.
    packSize = 0;
    std::string request = XmlElement("", "type", std::string(1, type));
    request = XmlElement(request, "temp_name", name);
    // file_size is the byte count of the raw content, not of its Base64 form.
    request = XmlElement(request, "file_size", std::to_string(content.size()));
    request = XmlElement(request, "hash", BarcodeContentHash(content));
    std::string answer;
    const int32_t result =
        CmdTextCommand(link, kCodeBarcodeBeginDownload, request, answer, kBarcodeCommandTimeoutMs);
    if (result == 0)
        packSize = DecimalOrZero(XmlGetValue(answer, "pack_size"));
    return result;
}

int32_t CmdBarcodeDownloadBlocks(COMM_LINK* link, const std::string& content, uint32_t packSize)
{
    return CmdUploadText(link, content, packSize, kBarcodeCommandTimeoutMs);
}

std::vector<std::string> SplitTemplateNames(const std::string& value)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The test is "<=" so that a last part with no "|" after it is still taken. For "a||b|", the
    // loop takes a at 0..1, skips the empty part at 2, takes b at 3..4, and stops at start 6. An
    // empty value gives no names.
    while (start <= value.size()) {
        size_t end = value.find('|', start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

int32_t CmdBarcodeListTemplates(COMM_LINK* link, std::vector<std::string>& names)
{
    names.clear();
    std::string answer;
    const int32_t result =
        CmdTextCommand(link, kCodeBarcodeListTemplates, "", answer, kBarcodeCommandTimeoutMs);
    if (result == 0)
        names = SplitTemplateNames(XmlGetValue(answer, "temp_names"));
    return result;
}

int32_t CmdBarcodeBeginUpload(COMM_LINK* link, char type, const std::string& name,
                              std::string& fileSize, std::string& hash)
{
    // Both outputs are cleared so that a failure or an absent value leaves "".
    fileSize.clear();
    hash.clear();
    std::string request = XmlElement("", "type", std::string(1, type));
    request = XmlElement(request, "temp_name", name);
    std::string answer;
    const int32_t result =
        CmdTextCommand(link, kCodeBarcodeBeginUpload, request, answer, kBarcodeCommandTimeoutMs);
    if (result == 0) {
        fileSize = XmlGetValue(answer, "file_size");
        hash = XmlGetValue(answer, "hash");
    }
    return result;
}

int32_t CmdBarcodeUploadBlocks(COMM_LINK* link, uint32_t fileSize, std::string& content)
{
    return CmdDownloadText(link, fileSize, content, kBarcodeCommandTimeoutMs);
}

int32_t CmdBarcodeDownloadKeys(COMM_LINK* link, const std::string& certId,
                               const std::string& publicKey, const std::string& privateKey)
{
    std::string request = XmlElement("", "cert_id", certId);
    request = XmlElement(request, "public_key", publicKey);
    request = XmlElement(request, "private_key", privateKey);
    std::string answer;
    return CmdTextCommand(link, kCodeBarcodeDownloadKeys, request, answer, kBarcodeCommandTimeoutMs);
}

int32_t CmdBarcodeExportKey(COMM_LINK* link, int kind, const std::string& certId,
                            std::string& pubData)
{
    pubData.clear();
    std::string request = XmlElement("", "type", std::to_string(kind));
    // newkey is always sent as "0"; only the export kind and cert_id vary.
    request = XmlElement(request, "newkey", "0");
    request = XmlElement(request, "cert_id", certId);
    std::string answer;
    const int32_t result =
        CmdTextCommand(link, kCodeBarcodeExportKey, request, answer, kBarcodeCommandTimeoutMs);
    if (result == 0)
        pubData = XmlGetValue(answer, "pub_data");
    return result;
}
