/*
 * Maps the keys of the board's text lines to PcbaKey values and builds the text of the replies
 * sent back.
 */
#include "pcba/pcbaprotocol.h"

#include "common/strings.h"

#include <strings.h>

PcbaKey ClassifyPcbaKey(const std::string& key)
{
    struct Entry {
        const char* key;
        PcbaKey kind;
    };
    // The comparison is exact and case-sensitive, so "Handshake" or "qstn " classify as Unknown.
    static const Entry kKeys[] = {
        {"handshake", PcbaKey::Handshake}, {"prompt", PcbaKey::Prompt},
        {"qstn", PcbaKey::Question},       {"language", PcbaKey::Language},
        {"prod_num", PcbaKey::ProdNum},    {"req", PcbaKey::Req},
        {"success", PcbaKey::Success},     {"fail", PcbaKey::Fail},
    };
    for (const Entry& entry : kKeys) {
        if (key == entry.key)
            return entry.kind;
    }
    return PcbaKey::Unknown;
}

bool IsPcbaFrameKey(const std::string& key)
{
    // The prefix test ignores letter case, so "pcba_f0" qualifies, and so does the bare
    // five-character key "PCBA_".
    return key.size() >= 5 && strncasecmp(key.c_str(), "PCBA_", 5) == 0;
}

std::string PcbaLine(const std::string& key, const std::string& value)
{
    return key + ":" + value + "\r\n";
}

std::string PcbaLanguageReply(int language)
{
    // Every language value other than kLanguageEnglish gets "chinese".
    return language == kLanguageEnglish ? "english" : "chinese";
}

std::string PcbaProdNumReply(const std::string& value)
{
    return value + " OK";
}

const char* PcbaAnswerText(PcbaAnswer answer)
{
    switch (answer) {
    case PcbaAnswer::Pass:
        return "PASS";
    case PcbaAnswer::Retry:
        return "RETRY";
    case PcbaAnswer::Error:
        // Error, and any value outside the enum, both end at "ERROR" after the switch.
        break;
    }
    return "ERROR";
}
