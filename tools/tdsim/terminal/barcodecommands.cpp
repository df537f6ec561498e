/*
 * Simulates the barcode template device. Handle loads the start-up templates on first use, reads
 * the request as text, dispatches by command code, and returns one frame of code, status and
 * answer text; a non-OK status carries no text. A download takes two steps: BeginDownload records
 * a PENDING_CONTENT, then DownloadPack appends packs in strict offset order. On the last pack it
 * checks size and SHA-256 and stores the content in templates_ under its name. An upload likewise:
 * BeginUpload captures a parameter set in upload_, and UploadPack serves slices of it at the asked
 * offsets. Reset drops only the pending download; templates_ keeps every stored template.
 */
#include "barcodecommands.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/sha.h>

#include "devicetext.h"
#include "jsontext.h"
#include "terminaloptions.h"
#include "terminalstatus.h"
#include "textcommands.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kQueryCode = 0xA6;
constexpr uint8_t kBeginDownloadCode = 0xB0;
constexpr uint8_t kDownloadPackCode = 0xB1;
constexpr uint8_t kListCode = 0xB2;
constexpr uint8_t kBeginUploadCode = 0xB3;
constexpr uint8_t kUploadPackCode = 0xB4;
constexpr uint8_t kKeysCode = 0xB5;
constexpr uint8_t kExportCode = 0xB6;
// Bytes per served pack: 4000 characters of Base64 fit the tool's 4096-byte text answers.
constexpr size_t kServedPackBytes = 3000;
// Largest content a download may announce: 1 MiB.
constexpr size_t kMaxContentBytes = 1u << 20;

// The digest in the form the requests carry: 32 SHA-256 bytes give 44 Base64 characters, which is
// why BeginDownload requires a 44-character hash.
std::string Sha256Base64(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Only 1 to 12 decimal digits are accepted, so the value always fits a uint64_t; empty text, signs
// and spaces fail.
bool ParseCount(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The value is inserted without escaping.
std::string Element(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">";
}

// A PEM text with a body made from the words given, so tests can tell whose key it is.
std::string PemText(const std::string& label, const std::string& words)
{
    // The Base64 body is wrapped at 64 characters per line, e.g. a 100-character body gives lines
    // of 64 and 36.
    std::string body = Base64Encode(words);
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (size_t i = 0; i < body.size(); i += 64)
        pem += body.substr(i, 64) + "\n";
    return pem + "-----END " + label + "-----\n";
}

}  // namespace

BarcodeCommands::BarcodeCommands(const TERMINAL_OPTIONS& options) : options_(options) {}

bool BarcodeCommands::Handles(uint8_t code) const
{
    if (!options_.barcodeDevice)
        return false;
    // Accepted codes are 0xA6 and the range 0xB0 to 0xB6.
    if (code != kQueryCode && (code < kBeginDownloadCode || code > kExportCode))
        return false;
    // A configured text answer for the code takes precedence over this device.
    for (const auto& [command, answer] : options_.textAnswers)
        if (command == code)
            return false;
    return true;
}

void BarcodeCommands::Reset()
{
    pending_ = PENDING_CONTENT();
}

std::vector<std::vector<uint8_t>> BarcodeCommands::Handle(uint8_t code, const uint8_t* params,
                                                          size_t length, nlohmann::json& decoded)
{
    if (!loaded_) {
        loaded_ = true;
        // Names are converted to device bytes, so they compare equal to names the tool sends in
        // the device's code page.
        for (const auto& [name, path] : options_.barcodeTemplates) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            templates_[DeviceBytes(name, options_.utf8Device)].params = text.str();
        }
    }
    // The whole parameter block is read as text; both a readable and a hex form go to the
    // transcript.
    const std::string text = RequestReader(params, length).ReadTextToEnd();
    decoded["text"] = DeviceTextForJson(text, options_.utf8Device);
    decoded["textHex"] = HexText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string answer;
    uint8_t status = TERM_STATUS_OK;
    switch (code) {
    case kQueryCode:
        answer = Element("sn", options_.serialNumber);
        break;
    case kBeginDownloadCode:
        status = BeginDownload(text, answer, decoded);
        break;
    case kDownloadPackCode:
        status = DownloadPack(text, decoded);
        break;
    case kListCode:
        answer = Element("temp_names", TemplateNames());
        break;
    case kBeginUploadCode:
        status = BeginUpload(text, answer, decoded);
        break;
    case kUploadPackCode:
        answer = UploadPack(text, decoded);
        break;
    case kKeysCode:
        certId_ = TagValue(text, "cert_id");
        decoded["certId"] = JsonText(certId_);
        decoded["publicKeyLength"] = TagValue(text, "public_key").size();
        decoded["privateKeyLength"] = TagValue(text, "private_key").size();
        break;
    case kExportCode:
        status = ExportKey(text, answer, decoded);
        break;
    default:
        status = TERM_STATUS_UNKNOWN_COMMAND;
        break;
    }
    // Error answers are only code and status.
    if (status != TERM_STATUS_OK)
        return {{code, status}};
    std::vector<uint8_t> frame = {code, status};
    frame.insert(frame.end(), answer.begin(), answer.end());
    return {frame};
}

uint8_t BarcodeCommands::BeginDownload(const std::string& text, std::string& answer,
                                       nlohmann::json& decoded)
{
    PENDING_CONTENT pending;
    const std::string type = TagValue(text, "type");
    pending.name = TagValue(text, "temp_name");
    pending.hash = TagValue(text, "hash");
    // Checks that the type is 0 or 1, the name is non-empty, the size is at most 1 MiB of plain
    // digits and the hash is 44 characters. Any failure also drops an earlier pending download.
    if ((type != "0" && type != "1") || pending.name.empty() ||
        !ParseCount(TagValue(text, "file_size"), pending.size) ||
        pending.size > kMaxContentBytes || pending.hash.size() != 44) {
        decoded["barcodeError"] = "malformed download request";
        pending_ = PENDING_CONTENT();
        return TERM_STATUS_BAD_REQUEST;
    }
    pending.type = type[0];
    pending.active = true;
    pending_ = pending;
    // The pack size is only announced; DownloadPack does not check incoming packs against it.
    const uint32_t packSize = options_.barcodePackSize;
    answer = Element("pack_size", std::to_string(packSize));
    decoded["packSize"] = packSize;
    return TERM_STATUS_OK;
}

uint8_t BarcodeCommands::DownloadPack(const std::string& text, nlohmann::json& decoded)
{
    if (!pending_.active) {
        decoded["barcodeError"] = "pack without a download";
        return TERM_STATUS_NO_DOWNLOAD;
    }
    uint64_t offset = 0;
    std::string bytes;
    const std::string mark = TagValue(text, "pack_mark");
    // A pack must begin exactly where the received data ends and must not pass the announced size.
    // For example, with 3000 bytes received, a pack at offset 3000 is taken, while one at 0 or
    // 6000 drops the whole download.
    if (!ParseCount(TagValue(text, "offset"), offset) || !Base64Decode(TagValue(text, "data"), bytes) ||
        offset != pending_.data.size() || offset + bytes.size() > pending_.size ||
        (mark != "0" && mark != "1")) {
        decoded["barcodeError"] = "pack out of place";
        pending_ = PENDING_CONTENT();
        return TERM_STATUS_BAD_OFFSET;
    }
    decoded["packOffset"] = offset;
    decoded["packLength"] = bytes.size();
    pending_.data += bytes;
    // pack_mark 0 means more packs follow.
    if (mark == "0")
        return TERM_STATUS_OK;
    // The pending record is cleared before the final checks, so a failed check ends the download
    // as well.
    const PENDING_CONTENT done = pending_;
    pending_ = PENDING_CONTENT();
    if (done.data.size() != done.size || Sha256Base64(done.data) != done.hash) {
        decoded["barcodeError"] = "content differs from its announced size or digest";
        return TERM_STATUS_HASH_ERROR;
    }
    // operator[] creates the entry for a new name; storing a layout leaves that name's parameter
    // set in place, and the reverse.
    STORED_TEMPLATE& stored = templates_[done.name];
    (done.type == '0' ? stored.layout : stored.params) = done.data;
    decoded["storedTemplate"] = DeviceTextForJson(done.name, options_.utf8Device);
    decoded["storedTemplateHex"] = HexText(reinterpret_cast<const uint8_t*>(done.name.data()), done.name.size());
    decoded["storedType"] = std::string(1, done.type);
    decoded["storedContent"] = DeviceTextForJson(done.data, options_.utf8Device);
    decoded["storedContentHex"] = HexText(reinterpret_cast<const uint8_t*>(done.data.data()), done.data.size());
    return TERM_STATUS_OK;
}

std::string BarcodeCommands::TemplateNames() const
{
    // Map order gives names sorted bytewise, each followed by "|"; no templates gives an empty
    // string.
    std::string names;
    for (const auto& [name, stored] : templates_)
        names += name + "|";
    return names;
}

uint8_t BarcodeCommands::BeginUpload(const std::string& text, std::string& answer,
                                     nlohmann::json& decoded)
{
    const std::string name = TagValue(text, "temp_name");
    if (TagValue(text, "type") != "1") {
        decoded["barcodeError"] = "only parameter sets are sent back";
        return TERM_STATUS_BAD_REQUEST;
    }
    const auto found = templates_.find(name);
    // An unknown name is answered as an empty parameter set, with size 0 and the digest of empty
    // text, not as an error.
    upload_ = found == templates_.end() ? std::string() : found->second.params;
    answer = Element("file_size", std::to_string(upload_.size())) + Element("hash", Sha256Base64(upload_));
    decoded["uploadName"] = DeviceTextForJson(name, options_.utf8Device);
    decoded["uploadSize"] = upload_.size();
    return TERM_STATUS_OK;
}

std::string BarcodeCommands::UploadPack(const std::string& text, nlohmann::json& decoded) const
{
    // A missing or malformed offset or pack_size counts as 0.
    uint64_t offset = 0, packSize = 0;
    ParseCount(TagValue(text, "offset"), offset);
    ParseCount(TagValue(text, "pack_size"), packSize);
    decoded["packOffset"] = offset;
    size_t chunk = kServedPackBytes;
    if (packSize != 0)
        chunk = std::min<size_t>(chunk, packSize);
    // Example: for a 7000-byte set, offset 6000 and no pack_size, start is 6000 and count is
    // min(3000, 1000) = 1000, so the last mark is 1. An offset past the end is clamped to the end
    // and served as an empty last pack.
    const size_t start = std::min<size_t>(offset, upload_.size());
    const size_t count = std::min(chunk, upload_.size() - start);
    const bool last = start + count >= upload_.size();
    return Element("pack_mark", last ? "1" : "0") + Element("offset", std::to_string(start)) +
           Element("data", Base64Encode(upload_.substr(start, count)));
}

uint8_t BarcodeCommands::ExportKey(const std::string& text, std::string& answer,
                                   nlohmann::json& decoded) const
{
    const std::string type = TagValue(text, "type");
    const std::string certId = TagValue(text, "cert_id");
    if ((type != "0" && type != "1") || TagValue(text, "newkey") != "0") {
        decoded["barcodeError"] = "malformed export request";
        return TERM_STATUS_BAD_REQUEST;
    }
    // The body only describes the device serial number and the request's cert_id, not the one kept
    // by 0xB5; the PEM text is Base64-encoded once more for the answer.
    const std::string words = "tdsim merchant key sn=" + options_.serialNumber + " cert_id=" + certId;
    const std::string pem = type == "0" ? PemText("PUBLIC KEY", words) : PemText("CERTIFICATE", words);
    answer = Element("pub_data", Base64Encode(pem));
    decoded["exportType"] = type;
    decoded["certId"] = JsonText(certId);
    return TERM_STATUS_OK;
}
