/*
 * Runs the first-generation online check as a card, server, card round trip. The card issues a
 * challenge, and the server's XML response is checked. The server's random, auth code and response
 * code then go back to the card, whose status word gives the verdict. Progress shows through the
 * owner, and each failure leaves its text in error.
 */
#include "auth/onlinev1.h"

#include "auth/authserver.h"
#include "auth/cardapdu.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

namespace {

using enum StringId;

std::string Element(const std::string& tag, const std::string& value)
{
    return XmlElement("", tag, value);
}

bool HexField(const std::string& text, size_t bytes, std::vector<uint8_t>& out)
{
    // True only for exactly two hex digits per byte that decode to that many bytes: "0A1B" fits 2
    // bytes, "0A1" does not.
    return text.size() == bytes * 2 && HexToBytes(text, out) && out.size() == bytes;
}

// The server's verdict before the card sees it: STATUS and HOST_AUTH_RESP_CODE.
bool ServerAccepted(const std::string& response, std::string& error)
{
    const std::string status = XmlGetValue(response, "STATUS");
    if (status != "0000") {
        error = StrPrintf(LoadStr(S_ONLINE_STATUS_FMT), LoadStr(S_ONLINE_FAILED), status.c_str());
        return false;
    }
    const std::string code = XmlGetValue(response, "HOST_AUTH_RESP_CODE");
    // Codes 00 and 01 both count as accepted. 02 gets the blacklist text and any other code the
    // generic refusal, each shown with the code.
    if (code == "00" || code == "01")
        return true;
    const StringId reason = code == "02" ? S_ONLINE_BLACKLIST : S_ONLINE_SERVER_AUTH_FAILED;
    error = StrPrintf(LoadStr(S_ONLINE_RESP_FMT), LoadStr(reason), code.c_str());
    return false;
}

} // namespace

bool OnlineCheckV1(AuthCard& card, AuthOwner& owner, std::string& error)
{
    error.clear();
    CARD_ANSWER answer;
    if (CardTransmit(card.reader, ApduOnlineChallenge(), answer) != SCARD_S_SUCCESS) {
        error = LoadStr(S_CARD_ABNORMAL);
        return false;
    }
    // A 6D00 status ends the check successfully with no server exchange.
    if (answer.sw == 0x6D00)
        return true;
    if (answer.sw == 0x6802) {
        error = LoadStr(S_CARD_LOCKED);
        return false;
    }
    if (answer.sw != kSwSuccess || answer.data.size() != 16) {
        error = LoadStr(S_CARD_ABNORMAL);
        return false;
    }
    // The 16 data bytes split into the card random (first 8) and the card auth code (last 8), each
    // sent as 16 hex characters.
    const std::string cardRand = BytesToHex(answer.data.data(), 8);
    const std::string cardAuthCode = BytesToHex(answer.data.data() + 8, 8);

    owner.ShowAuthStatus(LoadStr(S_STATUS_ONLINE_AUTHING));
    const std::string request =
        Element("REQUEST", Element("COMMAND", "8001") + Element("CARD_SN", card.info.cardSn) +
                               Element("CARD_RAND", cardRand) +
                               Element("CARD_AUTH_CODE", cardAuthCode));
    std::string message;
    if (!ExchangeAuthMessageV1(ReadAuthServerV1(), request, message, error))
        return false;
    const std::string response = XmlGetValue(message, "RESPONSE");
    if (!ServerAccepted(response, error))
        return false;

    std::vector<uint8_t> hostRand, hostAuthCode, respCode;
    // The already accepted response code must also parse as one hex byte, so "01" reaches the card
    // as 0x01.
    if (!HexField(XmlGetValue(response, "HOST_RAND"), 8, hostRand) ||
        !HexField(XmlGetValue(response, "HOST_AUTH_CODE"), 8, hostAuthCode) ||
        !HexField(XmlGetValue(response, "HOST_AUTH_RESP_CODE"), 1, respCode)) {
        error = LoadStr(S_ONLINE_FAILED);
        return false;
    }
    owner.ShowAuthStatus(LoadStr(S_STATUS_CARD_AUTHING));
    if (CardTransmit(card.reader,
                     ApduOnlineAnswer(hostRand.data(), hostAuthCode.data(), respCode[0]),
                     answer) != SCARD_S_SUCCESS) {
        error = LoadStr(S_ONLINE_FAILED);
        return false;
    }
    if (answer.sw == kSwSuccess)
        return true;
    // Any status other than kSwSuccess fails: 6802 gets the locked-card text, every other one the
    // online failure.
    error = LoadStr(answer.sw == 0x6802 ? S_CARD_LOCKED : S_ONLINE_FAILED);
    return false;
}
