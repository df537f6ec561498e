/*
 * Simulates a Q7 barcode device reached through terminal commands. Command-line options are
 * handled in three steps: IsQ7Option recognises a name, Q7OptionTakesValue says whether it needs a
 * value, and ApplyQ7Option stores it into Q7_DEVICE_OPTIONS. Handle reads the request text,
 * records it, and sends 0xA5 to Settings and any other code to Query. Settings splits the text
 * into elements and, for a merchant number without a user id, answers with a Base64 certificate
 * text built from the serial number and merchant number.
 */
#include "q7device.h"

#include <cstdlib>

#include "devicetext.h"
#include "jsontext.h"
#include "terminaloptions.h"
#include "terminalstatus.h"
#include "textcommands.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kSettingCode = 0xA5;

std::string Bare(const std::string& name)
{
    size_t start = 0;
    // At most two leading dashes are removed: "--q7" and "-q7" give "q7", while "---q7" gives
    // "-q7".
    while (start < name.size() && start < 2 && name[start] == '-')
        ++start;
    return name.substr(start);
}

bool ParseFont(const std::string& text, Q7_DEVICE_OPTIONS& options)
{
    const size_t x = text.find('x');
    // The 'x' needs at least one character on each side.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size())
        return false;
    char* end = nullptr;
    const long width = std::strtol(text.c_str(), &end, 10);
    // The width must end exactly at the 'x': "128x16" passes, "12ax16" fails.
    if (end != text.c_str() + x)
        return false;
    const long height = std::strtol(text.c_str() + x + 1, &end, 10);
    // For example, "128x16" sets 128 by 16. Trailing characters, zero, negative values or values
    // over 100000 fail and leave the options unchanged.
    if (*end != '\0' || width <= 0 || height <= 0 || width > 100000 || height > 100000)
        return false;
    options.fontWidth = int32_t(width);
    options.fontHeight = int32_t(height);
    return true;
}

// Splits "<a>1</a><b/>..." into its elements, in order; stops at the first malformed one.
std::vector<std::pair<std::string, std::string>> Elements(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> elements;
    size_t pos = 0;
    while (pos < text.size()) {
        // Text between elements is skipped, because each search starts at the next '<'.
        const size_t open = text.find('<', pos);
        const size_t close = open == std::string::npos ? open : text.find('>', open);
        if (close == std::string::npos)
            break;
        std::string name = text.substr(open + 1, close - open - 1);
        // "<b/>" gives b with an empty value.
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
            elements.emplace_back(name, "");
            pos = close + 1;
            continue;
        }
        const std::string end = "</" + name + ">";
        // The value ends at the first matching end tag, so a nested element of the same name cuts
        // it short. For example, "<a>1</a><b/>" gives a="1" and b="".
        const size_t endPos = text.find(end, close + 1);
        if (endPos == std::string::npos)
            break;
        elements.emplace_back(name, text.substr(close + 1, endPos - close - 1));
        pos = endPos + end.size();
    }
    return elements;
}

} // namespace

bool IsQ7Option(const std::string& name)
{
    const std::string bare = Bare(name);
    return bare == "q7" || bare == "q7-font" || bare == "q7-no-cert" || bare == "q7-cert-lines";
}

bool Q7OptionTakesValue(const std::string& name)
{
    return Bare(name) == "q7-font";
}

bool ApplyQ7Option(Q7_DEVICE_OPTIONS& options, const std::string& name, const std::string& value,
                   std::string& error)
{
    // An unknown name returns false with an empty error; only a bad font value sets an error.
    error.clear();
    const std::string bare = Bare(name);
    if (bare == "q7") {
        options.enabled = true;
    } else if (bare == "q7-no-cert") {
        options.certificate = false;
    } else if (bare == "q7-cert-lines") {
        options.certificateLines = true;
    } else if (bare == "q7-font") {
        if (!ParseFont(value, options)) {
            error = "invalid value for --q7-font: \"" + value + "\"";
            return false;
        }
    } else {
        return false;
    }
    return true;
}

std::string Q7OptionsHelp()
{
    return "  --q7                        act as a Q7 barcode device: 0xA6 answers the serial number\n"
           "                              and font size, 0xA5 takes element texts and answers a\n"
           "                              merchant number without keys with a certificate\n"
           "  --q7-font WxH               font size the Q7 device reports (default 128x16)\n"
           "  --q7-no-cert                the Q7 device returns no certificate\n"
           "  --q7-cert-lines             the certificate's Base64 is broken into MIME lines (76\n"
           "                              characters and CR LF)\n";
}

std::string Q7SimCertificate(const std::string& serialNumber, const std::string& merchantId)
{
    return "TDSIM Q7 CERTIFICATE\nsn=" + serialNumber + "\nmerchant=" + merchantId + "\n";
}

std::vector<uint8_t> Q7Device::Handle(uint8_t code, const uint8_t* params, size_t length, nlohmann::json& decoded)
{
    const std::string text = RequestReader(params, length).ReadTextToEnd();
    decoded["text"] = DeviceTextForJson(text, terminal_.utf8Device);
    // The same text is also recorded as hex, byte for byte.
    decoded["textHex"] = HexText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Only 0xA5 goes to Settings; every other code is answered as a query.
    return code == kSettingCode ? Settings(text, decoded) : Query(text, decoded);
}

std::vector<uint8_t> Q7Device::Query(const std::string&, nlohmann::json& decoded) const
{
    // The request text is ignored. The answer is always the serial number and font size, sent with
    // code 0xA6 whatever code asked.
    const std::string answer = "<sn>" + terminal_.serialNumber + "</sn><font-width>" +
                               std::to_string(options_.fontWidth) + "</font-width><font-height>" +
                               std::to_string(options_.fontHeight) + "</font-height>";
    decoded["q7"] = "query";
    std::vector<uint8_t> frame = {0xA6, TERM_STATUS_OK};
    AppendText(frame, answer, false);
    return frame;
}

std::vector<uint8_t> Q7Device::Settings(const std::string& text, nlohmann::json& decoded)
{
    nlohmann::json elements = nlohmann::json::object();
    bool merchant = false, keys = false;
    std::string merchantId;
    // A repeated element keeps its last value, both in the transcript and as the merchant number.
    for (const auto& [name, value] : Elements(text)) {
        elements[JsonText(name)] = DeviceTextForJson(value, terminal_.utf8Device);

        if (name == "merchant-id") {
            merchant = true;
            merchantId = value;
        }
        keys = keys || name == "user-id";
    }
    decoded["elements"] = elements;
    std::string answer;
    // A certificate is sent only for a merchant-id with no user-id, and only when certificates are
    // enabled. Otherwise the answer is status OK with an empty text.
    if (merchant && !keys && options_.certificate) {
        std::string base64 = Base64Encode(Q7SimCertificate(terminal_.serialNumber, merchantId));
        // Each insert adds 2 bytes, so the next break is 78 further on. For example, 200 Base64
        // characters get CR LF after characters 76 and 152, giving 204 bytes.
        if (options_.certificateLines)
            for (size_t at = 76; at < base64.size(); at += 78)
                base64.insert(at, "\r\n");
        answer = "<export-public-cert>" + base64 + "</export-public-cert>";
    }
    std::vector<uint8_t> frame = {kSettingCode, TERM_STATUS_OK};
    AppendText(frame, answer, false);
    return frame;
}
