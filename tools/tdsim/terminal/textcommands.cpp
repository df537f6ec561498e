/*
 * Answers the simulated terminal's text commands and records each request in the decoded JSON.
 * Handle reads 0xA0 as option flags and every other code as text up to its first NUL. 0xB1
 * requests go through UploadPack, which builds a document in upload_ across calls until a pack
 * marked last arrives. 0xB4 requests go through DownloadPack, which serves slices of the
 * configured 0xB4 text. Other codes answer with the last text configured for them, and 0xA9 falls
 * back to AppKeyParams. Reset drops a half-built upload, and TagValue and the OpenSSL Base64
 * helpers parse and build the pack texts.
 */
#include "textcommands.h"

#include <algorithm>
#include <cstdlib>

#include <openssl/evp.h>

#include "jsontext.h"
#include "terminaloptions.h"
#include "terminalstatus.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kAuthDataCode = 0xA0;
constexpr uint8_t kEndOperationCode = 0xA7;
constexpr uint8_t kAppKeyParamsCode = 0xA9;
constexpr uint8_t kUploadTextCode = 0xB1;
constexpr uint8_t kDownloadTextCode = 0xB4;
// The tool reads text answers into 4096 bytes: a served pack of 3000 bytes is 4000 characters
// of Base64, which leaves room for the status and the tags.
constexpr size_t kDownloadPackBytes = 3000;
// Largest document accepted through 0xB1; a pack placed beyond it is refused.
constexpr size_t kMaxUploadBytes = 16u << 20;

// Only decimal digits are accepted, at most 10 of them, and then the range is checked:
// "4294967296" passes the length test but is refused. An empty text is refused, so a missing tag
// fails, and value is left untouched on failure.
bool ParseUnsigned(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return false;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (parsed > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Bits 0 and 1 of the first byte give the first two flags, and each later byte adds true only when
// it equals 1. For example, 03 01 00 gives [true, true, true, false]. Empty parameters leave
// decoded without "options".
void DecodeAuthDataOptions(const uint8_t* params, size_t length, nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    uint8_t first = 0;
    if (!reader.ReadU8(first))
        return;
    nlohmann::json options = nlohmann::json::array({(first & 1) != 0, (first & 2) != 0});
    uint8_t flag = 0;
    while (reader.ReadU8(flag))
        options.push_back(flag == 1);
    decoded["options"] = options;
}

}  // namespace

std::string TagValue(const std::string& text, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    // The close tag is searched only after the open tag, so "</a><a>x</a>" yields "x".
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const size_t valueStart = start + open.size();
    const size_t end = text.find(close, valueStart);
    if (end == std::string::npos)
        return {};
    return text.substr(valueStart, end - valueStart);
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    // Unpadded Base64 whose length is not a multiple of 4 is refused, while an empty text decodes
    // to no bytes.
    if (text.size() % 4 != 0)
        return false;
    if (text.empty())
        return true;
    bytes.resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts the padding as data bytes.
    size_t padding = 0;
    // At most two trailing '=' are counted. For example, "QQ==" makes EVP_DecodeBlock return 3,
    // the padding is 2, and 1 byte is kept.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
        ++padding;
    bytes.resize(static_cast<size_t>(n) - padding);
    return true;
}

std::string Base64Encode(const std::string& bytes)
{
    // The extra byte holds the NUL that EVP_EncodeBlock writes, and the resize to n drops it. For
    // example, 3000 bytes need 4000 characters plus 1.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

TextCommands::TextCommands(const TERMINAL_OPTIONS& options) : options_(options) {}

bool TextCommands::IsTextCommand(uint8_t code)
{
    return (code >= 0xA0 && code <= 0xAB) || (code >= 0xB0 && code <= 0xB6) || code == 0xC0;
}

bool TextCommands::IsSendOnly(uint8_t code)
{
    return code == kEndOperationCode;
}

void TextCommands::Reset()
{
    upload_.clear();
}

// The pointer refers into options_.textAnswers and stays valid only while that vector is not
// changed.
const std::string* TextCommands::ConfiguredAnswer(uint8_t code) const
{
    const std::string* answer = nullptr;
    for (const auto& [command, text] : options_.textAnswers) {
        if (command == code)
            answer = &text;  // the last one given wins
    }
    return answer;
}

std::vector<std::vector<uint8_t>> TextCommands::Handle(uint8_t code, const uint8_t* params,
                                                       size_t length, nlohmann::json& decoded)
{
    std::string answerText;
    uint8_t status = TERM_STATUS_OK;
    // The 0xA0 request is recorded as flags only, never as text.
    if (code == kAuthDataCode) {
        DecodeAuthDataOptions(params, length, decoded);
    } else {
        const std::string text = RequestReader(params, length).ReadTextToEnd();
        decoded["text"] = JsonText(text);
        if (code == kUploadTextCode && !UploadPack(text, decoded))
            status = TERM_STATUS_BAD_REQUEST;
        else if (code == kDownloadTextCode)
            answerText = DownloadPack(text, decoded);
    }
    // A send-only command gets no frame, even when its request was malformed.
    if (IsSendOnly(code))
        return {};
    // Only a refused 0xB1 pack reaches this, and its answer carries the status with no text.
    if (status != TERM_STATUS_OK)
        return {{code, status}};
    // For 0xB4 the configured text is the document DownloadPack slices, so it is never sent whole
    // here.
    if (code != kDownloadTextCode) {
        if (const std::string* configured = ConfiguredAnswer(code))
            answerText = *configured;
        else if (code == kAppKeyParamsCode)
            answerText = AppKeyParams();
    }
    std::vector<uint8_t> answer = {code, status};
    AppendText(answer, answerText, false);
    return {answer};
}

// Packs may arrive in any order. A gap is filled with NULs, and a later pack overwrites any bytes
// it overlaps. Any malformed pack discards everything collected so far. A pack marked "1" records
// the whole buffer as it stands and starts a new one.
bool TextCommands::UploadPack(const std::string& text, nlohmann::json& decoded)
{
    const std::string mark = TagValue(text, "pack_mark");
    uint32_t offset = 0;
    std::string bytes;
    if (!ParseUnsigned(TagValue(text, "offset"), offset) ||
        !Base64Decode(TagValue(text, "data"), bytes) ||
        uint64_t(offset) + bytes.size() > kMaxUploadBytes) {
        decoded["uploadError"] = "malformed pack";
        upload_.clear();
        return false;
    }
    decoded["packOffset"] = offset;
    decoded["packLength"] = bytes.size();
    if (upload_.size() < offset + bytes.size())
        upload_.resize(offset + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), upload_.begin() + offset);
    if (mark == "1") {
        decoded["uploadedText"] = JsonText(upload_);
        upload_.clear();
    }
    return true;
}

std::string TextCommands::AppKeyParams() const
{
    return "<TERM_TYPE>" + options_.model + "</TERM_TYPE><SN>" + options_.serialNumber +
           "</SN><PN></PN><TERM_ID></TERM_ID><APP_ID>" + options_.appId + "</APP_ID>";
}

// A missing or invalid offset or pack_size counts as 0, because ParseUnsigned leaves the zero in
// place. For example, with a 7000-byte document, offset 6000 and pack_size 0, the chunk is 3000,
// the count is 1000 and the pack is last. An offset past the end is clamped to the end and gives
// empty data marked last, and so does a missing configured text.
std::string TextCommands::DownloadPack(const std::string& text, nlohmann::json& decoded) const
{
    uint32_t offset = 0, packSize = 0;
    ParseUnsigned(TagValue(text, "offset"), offset);
    ParseUnsigned(TagValue(text, "pack_size"), packSize);
    decoded["packOffset"] = offset;
    const std::string* configured = ConfiguredAnswer(kDownloadTextCode);
    const std::string document = configured ? *configured : std::string();
    size_t chunk = kDownloadPackBytes;
    if (packSize != 0)
        chunk = std::min<size_t>(chunk, packSize);
    const size_t start = std::min<size_t>(offset, document.size());
    const size_t count = std::min(chunk, document.size() - start);
    const bool last = start + count >= document.size();
    return "<pack_mark>" + std::string(last ? "1" : "0") + "</pack_mark><offset>" +
           std::to_string(start) + "</offset><data>" +
           Base64Encode(document.substr(start, count)) + "</data>";
}
