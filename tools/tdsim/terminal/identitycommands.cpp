/*
 * Implements the identity commands over the shared terminal options. A random number handed out by
 * Random (0xFD) or SecurityQuery (0xA0) is kept in random_ or securityRandom_. CardBlock (0xFC)
 * and SignedSettings (0xA1) accept only a request that carries that number, and clear it on
 * success, so each number authorises one write. Accepted values pass through Store and
 * SetTerminalValue into the machine information or the configuration entries. Value reads them
 * back through ConfigEntries, the same merged list the read-back answers use. Every handler
 * records what it decoded in the JSON transcript, including most failures.
 */
#include "identitycommands.h"

#include <cstring>
#include <strings.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "controlcommands.h"
#include "infoanswers.h"
#include "jsontext.h"
#include "terminaloptions.h"
#include "terminalstatus.h"
#include "textcommands.h"
#include "wirebytes.h"

namespace {

constexpr uint8_t kBlockCode = 0xFC;
constexpr uint8_t kQueryCode = 0xA0;
constexpr uint8_t kSettingsCode = 0xA1;
// CardBlock reads a 0xFC request in this order: these 26 bytes, then a 20-byte SHA-1 of the data,
// a 2-byte big-endian data length, and the data itself.
constexpr size_t kCardPrefix = 26;   // the issuer's part in front of the setting block
constexpr size_t kRandomSize = 8;

// Elements of the signed SET text and the configuration keys they change.
struct SET_KEY {
    const char* element;
    const char* key;
};
// Only SignedSettings uses this table, and it writes the keys in this order; an element that is
// absent or empty in SET leaves its key unchanged.
constexpr SET_KEY kSetKeys[] = {
    {"TERM_TYPE", "TYPE"}, {"CUSTOM", "CUSTOM"}, {"SN", "SN"}, {"PN", "PN"}, {"MAC", "MAC"},
    {"MAC2", "MAC2"}, {"BLUE_NAME", "BLUE_NAME"}, {"CID", "CID"}, {"ORDER_ID", "ORDER_ID"},
    {"UMS_CSN", "UMS_CSN"}, {"FID", "FID"}, {"BAR_CODE_SOLUTION", "BAR_CODE_SOLUTION"},
    {"PAY_URL", "PAY_URL"}, {"BARCODE_PROVIDER", "BARCODE_PROVIDER"}, {"IMEI", "IMEI"},
    {"BMAC", "BMAC"},
};

// These are the keys whose values SetTerminalValue lower-cases when lowerCaseMacs is set; the key
// comparison ignores letter case.
bool IsMacKey(const std::string& key)
{
    return strcasecmp(key.c_str(), "MAC") == 0 || strcasecmp(key.c_str(), "MAC2") == 0 ||
           strcasecmp(key.c_str(), "BMAC") == 0 || strcasecmp(key.c_str(), "WMAC") == 0;
}

// Lower-cases ASCII only; bytes outside A..Z, including those of other code pages, are left as
// they are.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// One length-prefixed field of the setting data.
bool ReadField(RequestReader& reader, std::string& text)
{
    // A single length byte limits a field to 255 bytes, and a length larger than what remains
    // fails the read. The text is copied from the current position, and then the same bytes are
    // consumed with ReadBytes into a scratch buffer so the reader moves past them.
    uint8_t length = 0;
    if (!reader.ReadU8(length) || reader.Remaining() < length)
        return false;
    text.assign(reinterpret_cast<const char*>(reader.Current()), length);
    std::vector<uint8_t> skip(length);
    return reader.ReadBytes(skip.data(), length);
}

// Builds "<tag>value</tag>" and does not escape the value.
std::string Element(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">";
}

}  // namespace

// When lowerCaseMacs is set, a MAC-like value is lower-cased first. TYPE, SN, MAC and CID go to
// the machine-information fields. CID is parsed as decimal, so a non-numeric value gives 0.
void SetTerminalValue(TERMINAL_OPTIONS& o, const std::string& key, const std::string& value)
{
    const std::string stored = o.lowerCaseMacs && IsMacKey(key) ? Lower(value) : value;
    if (strcasecmp(key.c_str(), "TYPE") == 0)
        o.model = stored;
    else if (strcasecmp(key.c_str(), "SN") == 0)
        o.serialNumber = stored;
    else if (strcasecmp(key.c_str(), "MAC") == 0)
        o.mac = stored;
    else if (strcasecmp(key.c_str(), "CID") == 0)
        o.cid = uint32_t(std::strtoul(stored.c_str(), nullptr, 10));
    // A configuration entry of the same key would hide the machine-information value.
    for (auto it = o.config.begin(); it != o.config.end();) {
        if (strcasecmp(it->first.c_str(), key.c_str()) == 0)
            it = o.config.erase(it);
        else
            ++it;
    }
    // Other keys are appended after their old entries are removed, so a rewrite moves the key to
    // the end with the letter case of the new call. For example, with config CUSTOM=A, storing
    // ("custom", "B") leaves custom=B as the last entry.
    if (strcasecmp(key.c_str(), "TYPE") != 0 && strcasecmp(key.c_str(), "SN") != 0 &&
        strcasecmp(key.c_str(), "MAC") != 0 && strcasecmp(key.c_str(), "CID") != 0)
        o.config.emplace_back(key, stored);
}

// Drops both random numbers, so any request built on an earlier number gets the no-rights status
// until new numbers are handed out.
void IdentityCommands::Reset()
{
    random_.clear();
    securityRandom_.clear();
}

void IdentityCommands::Store(const std::string& key, const std::string& value)
{
    SetTerminalValue(options_, key, value);
}

// Looks in both the machine information and the configuration entries through ConfigEntries,
// ignoring letter case. An unknown key gives an empty text, which SecurityQuery then sends as an
// empty element.
std::string IdentityCommands::Value(const std::string& key) const
{
    for (const auto& [k, v] : ConfigEntries(options_))
        if (strcasecmp(k.c_str(), key.c_str()) == 0)
            return v;
    return {};
}

// Only an answer made of code, status and exactly kRandomSize bytes replaces random_; any other
// answer leaves the earlier number in force.
std::vector<uint8_t> IdentityCommands::Random(nlohmann::json& decoded)
{
    std::vector<uint8_t> answer = RandomAnswer(decoded);
    if (answer.size() == 2 + kRandomSize)
        random_.assign(answer.begin() + 2, answer.end());
    return answer;
}

std::vector<uint8_t> IdentityCommands::CardBlock(const uint8_t* params, size_t length,
                                                 nlohmann::json& decoded)
{
    decoded["length"] = length;
    decoded["block"] = HexText(params, length);
    // The 20-byte digest plus the 2-byte data length.
    constexpr size_t kHeader = SHA_DIGEST_LENGTH + 2;
    if (length == 0)
        return {kBlockCode, TERM_STATUS_BAD_REQUEST};
    // A request of 1 to 47 bytes cannot hold a setting block; it ends here with status OK and
    // nothing changed.
    if (length < kCardPrefix + kHeader) {
        decoded["applied"] = false;
        return {kBlockCode, TERM_STATUS_OK};
    }
    const uint8_t* block = params + kCardPrefix;
    // The length is big-endian: bytes 0x00 0x31 give 49, so the whole request must then be 26 + 22
    // + 49 = 97 bytes long.
    const size_t dataLength = size_t(block[SHA_DIGEST_LENGTH]) << 8 | block[SHA_DIGEST_LENGTH + 1];
    const uint8_t* data = block + kHeader;
    uint8_t digest[SHA_DIGEST_LENGTH];
    // The length is checked first, so SHA1 never reads past the end of the request.
    if (length != kCardPrefix + kHeader + dataLength ||
        std::memcmp(SHA1(data, dataLength, digest), block, SHA_DIGEST_LENGTH) != 0) {
        decoded["error"] = "setting block length or SHA-1 wrong";
        return {kBlockCode, TERM_STATUS_BAD_REQUEST};
    }
    RequestReader reader(data, dataLength);
    std::vector<uint8_t> random(kRandomSize);
    std::string model, serial, mac1, bmac, custom, mac2;
    uint8_t setCid = 0;
    // The data holds, in order: 8 random bytes, model, serial, MAC, BMAC, one CID byte, custom and
    // MAC2. Trailing bytes fail the request just as missing ones do.
    if (!reader.ReadBytes(random.data(), kRandomSize) || !ReadField(reader, model) ||
        !ReadField(reader, serial) || !ReadField(reader, mac1) || !ReadField(reader, bmac) ||
        !reader.ReadU8(setCid) || !ReadField(reader, custom) || !ReadField(reader, mac2) ||
        reader.Remaining() != 0)
        return {kBlockCode, TERM_STATUS_BAD_REQUEST};
    // setCid is only recorded; none of the writes below uses it.
    decoded["fields"] = {{"model", JsonText(model)}, {"serial", JsonText(serial)},
                         {"mac1", JsonText(mac1)}, {"bmac", JsonText(bmac)},
                         {"setCid", setCid}, {"custom", JsonText(custom)}, {"mac2", JsonText(mac2)}};
    // The texts as the terminal keeps them (in its code page), byte for byte.
    decoded["fieldsHex"] = {{"model", HexText(reinterpret_cast<const uint8_t*>(model.data()), model.size())},
                            {"custom", HexText(reinterpret_cast<const uint8_t*>(custom.data()), custom.size())}};
    // The digest and fields are checked and recorded before the random number, so a block with a
    // wrong number still shows its decoded fields in the transcript.
    if (random_.empty() || random != random_) {
        decoded["error"] = "random number not the one handed out";
        return {kBlockCode, TERM_STATUS_NO_RIGHTS};
    }
    random_.clear();   // one block per random number
    decoded["applied"] = true;
    // Empty fields leave the stored value as it is, so one block can change single values.
    const std::pair<const char*, const std::string*> writes[] = {
        {"TYPE", &model}, {"SN", &serial}, {"MAC", &mac1}, {"BMAC", &bmac}, {"CUSTOM", &custom}, {"MAC2", &mac2}};
    for (const auto& [key, value] : writes)
        if (!value->empty())
            Store(key, *value);
    return {kBlockCode, TERM_STATUS_OK};
}

std::vector<uint8_t> IdentityCommands::SecurityQuery(const uint8_t* params, size_t length,
                                                     nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    uint8_t flags = 0, option3 = 0, option4 = 0, keys = 0, authKey = 0;
    // Exactly five option bytes are needed and any further bytes are ignored. The options are only
    // recorded, except keys and authKey, which add TRANS_KEY and AUTH_PK unless noTransportKey is
    // set.
    if (!reader.ReadU8(flags) || !reader.ReadU8(option3) || !reader.ReadU8(option4) ||
        !reader.ReadU8(keys) || !reader.ReadU8(authKey))
        return {kQueryCode, TERM_STATUS_BAD_REQUEST};
    decoded["options"] = {bool(flags & 1), bool(flags & 2), option3 != 0, option4 != 0, keys != 0, authKey != 0};
    uint8_t random[kRandomSize];
    if (RAND_bytes(random, sizeof random) != 1)
        return {kQueryCode, TERM_STATUS_INTERNAL_ERROR};
    // The number is kept as 16 lower-case hex digits and later compared as text with RAND. A new
    // query replaces the earlier number, so only the last answer's number counts.
    securityRandom_ = HexText(random, sizeof random);
    // The element order is fixed: SN, DOWN_VSIM, FID, RAND, the optional key elements, then IMEI,
    // WMAC, MAC and MAC2.
    std::string text = Element("SN", Value("SN")) + Element("DOWN_VSIM", Value("DOWN_VSIM")) +
                       Element("FID", Value("FID")) + Element("RAND", securityRandom_);
    if (keys && !options_.noTransportKey)
        text += Element("TRANS_KEY", "5452414E534B4559");
    if (authKey && !options_.noTransportKey)
        text += Element("AUTH_PK", "415554484B4559");
    text += Element("IMEI", Value("IMEI")) + Element("WMAC", Value("WMAC")) +
            Element("MAC", Value("MAC")) + Element("MAC2", Value("MAC2"));
    if (!options_.bareSecurityText)
        text = Element("POS", text);
    decoded["text"] = JsonText(text);
    std::vector<uint8_t> answer = {kQueryCode, TERM_STATUS_OK};
    AppendText(answer, text, true);
    return answer;
}

std::vector<uint8_t> IdentityCommands::SignedSettings(const uint8_t* params, size_t length,
                                                      nlohmann::json& decoded)
{
    RequestReader reader(params, length);
    const std::string text = reader.ReadTextToEnd();
    decoded["text"] = JsonText(text);
    const std::string pos = TagValue(text, "POS");
    const std::string set = TagValue(text, "SET");
    const std::string sig = TagValue(text, "SIG");
    // SIG only has to be non-empty; its content is never checked.
    if (set.empty() || sig.empty())
        return {kSettingsCode, TERM_STATUS_BAD_REQUEST};
    // RAND counts only inside POS. A failed check leaves the number in force, so a corrected
    // request can still use it.
    if (securityRandom_.empty() || TagValue(pos, "RAND") != securityRandom_) {
        decoded["error"] = "POS text without the terminal's random number";
        return {kSettingsCode, TERM_STATUS_NO_RIGHTS};
    }
    securityRandom_.clear();
    for (const SET_KEY& entry : kSetKeys) {
        const std::string value = TagValue(set, entry.element);
        if (!value.empty())
            Store(entry.key, value);
    }
    // The CUP_KEY value is not copied; its presence only sets CUPKey to Y.
    if (!TagValue(set, "CUP_KEY").empty())
        Store("CUPKey", "Y");
    return {kSettingsCode, TERM_STATUS_OK};
}
