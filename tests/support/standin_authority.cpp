/*
 * Answers the identity write's card and server calls without hardware. CardWriteCommand signs a
 * setting block built from the random and the card fields. OnlineRequestV2 answers with a fixed
 * CARD, the request's POS, the request's SET with its empty elements filled, and a fixed SIG. The
 * uses field counts successful calls of both, and serverDown and serverSn affect only
 * OnlineRequestV2.
 */
#include "support/standin_authority.h"

#include "commands/xmltext.h"

#include <openssl/sha.h>

namespace {

// Empty elements of the SET text get the values the server would allocate.
std::string FillSet(std::string set, const std::string& serverSn)
{
    // Only the first exact empty form <TAG></TAG> of each tag is filled, so a tag that already has
    // content keeps it.
    const std::pair<const char*, const char*> allocated[] = {
        {"MAC", "02:00:00:00:00:01"}, {"MAC2", "02:00:00:00:00:02"}, {"BMAC", "02:00:00:00:00:03"},
        {"CID", "4660"}, {"CUP_KEY", "C0FFEE"}, {"UMS_KEY_MASTER", "01"}, {"UMS_KEY_APP", "02"},
        {"UMS_KEY_AUTH", "03"},
    };
    for (const auto& [tag, value] : allocated) {
        const std::string empty = std::string("<") + tag + "></" + tag + ">";
        size_t at = set.find(empty);
        if (at != std::string::npos)
            set.replace(at, empty.size(), std::string("<") + tag + ">" + value + "</" + tag + ">");
    }
    // Runs after the filling, so with the wrong-SN fault set the answer's SET carries serverSn.
    if (!serverSn.empty())
        XmlSetValue(set, "SN", serverSn);
    return set;
}

} // namespace

bool StandInAuthority::OnlineCheckV1(std::string&)
{
    return true;   // an offline card
}

bool StandInAuthority::CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& f,
                                        std::vector<uint8_t>& command, std::string&)
{
    // The data is the 8 random bytes, then each text as one length byte followed by its bytes. The
    // setCid flag sits between bmac and custom as a bare byte with no length.
    std::vector<uint8_t> data(random, random + 8);
    auto field = [&](const std::string& text) {
        data.push_back(static_cast<uint8_t>(text.size()));
        data.insert(data.end(), text.begin(), text.end());
    };
    field(f.model);
    field(f.serial);
    field(f.mac1);
    field(f.bmac);
    data.push_back(f.setCid ? 1 : 0);
    field(f.custom);
    field(f.mac2);
    // The block is 26 bytes of 0xC5, the 20-byte SHA-1 of the data, the data length high byte
    // first, then the data. With every text empty the data is 8 + 6 + 1 = 15 bytes, so the block
    // is 63 bytes with length bytes 00 0F.
    command.assign(26, 0xC5);
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    command.insert(command.end(), digest, digest + sizeof digest);
    command.push_back(static_cast<uint8_t>(data.size() >> 8));
    command.push_back(static_cast<uint8_t>(data.size()));
    command.insert(command.end(), data.begin(), data.end());
    ++uses;
    return true;
}

bool StandInAuthority::OnlineRequestV2(const std::string& command, const std::string& extraXml,
                                       std::string& answer, std::string& error)
{
    // Both failures return before lastSet or uses change.
    if (serverDown) {
        error = "连接服务器失败";
        return false;
    }
    if (command != "0000") {
        error = "unexpected command " + command;
        return false;
    }
    lastSet = XmlGetValue(extraXml, "SET");
    answer = XmlElement("", "CARD", "<SN>C1</SN><CUSTOM_NAME>Bank Two</CUSTOM_NAME>") +
             XmlElement("", "POS", XmlGetValue(extraXml, "POS")) +
             XmlElement("", "SET", FillSet(lastSet, serverSn)) + XmlElement("", "SIG", "5349474E");
    ++uses;
    return true;
}
