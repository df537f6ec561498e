/*
 * Carries second-generation requests through the card and the authorisation server.
 * OnlineRequestV2 reads the card's serial and holder name and builds the REQUEST. ExchangeV2 adds
 * the check value, has the card authenticate the request, exchanges it with the server and has the
 * card verify the answer. Server codes 65, 66 and 67 ask the owner for a check value and rerun the
 * exchange. Once ExchangeV2 reaches the server, its request argument holds the server's answer,
 * which OnlineRequestV2 reads on success and on refusal.
 */
#include "auth/onlinev2.h"

#include "auth/authserver.h"
#include "auth/cardapdu.h"
#include "commands/base64.h"
#include "commands/xmltext.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"

#include <algorithm>
#include <cstring>

namespace {

using enum StringId;

std::string Element(const std::string& tag, const std::string& value)
{
    return XmlElement("", tag, value);
}

std::string StatusWithDots(StringId id)
{
    return std::string(LoadStr(id)) + ".....";
}

// A data object of the card as text; false unless the card answers 90 00 with that one TLV.
bool ReadCardText(READER_HANDLE& reader, uint16_t tag, std::string& text)
{
    CARD_ANSWER answer;
    std::vector<uint8_t> value;
    if (CardTransmit(reader, ApduGetData(tag), answer) != SCARD_S_SUCCESS ||
        answer.sw != kSwSuccess || !ParseSingleTlv(answer.data, tag, value))
        return false;
    // The TLV value's bytes become the text unchanged, with no character conversion.
    text.assign(value.begin(), value.end());
    return true;
}

std::string WithoutLineBreaks(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

// Step 1: the entered check value goes into the request's CARD element.
bool PutCheckValue(const AuthCard& card, std::string& request, std::string& error)
{
    // An empty check value leaves the request untouched, even without a CARD element.
    if (card.checkValue.empty())
        return true;
    if (request.find("<CARD>") == std::string::npos && request.find("<CARD/>") == std::string::npos) {
        error = LoadStr(S_CARD_NO_CARD_NODE);
        return false;
    }
    std::string cardElement = XmlGetValue(request, "CARD");
    XmlSetValue(cardElement, "CARD_CHECK_VALUE", card.checkValue);
    // A self-closing <CARD/> (7 characters) is replaced by a full CARD element holding the check
    // value; an open <CARD> element is updated in place.
    if (request.find("<CARD>") == std::string::npos) {
        const size_t at = request.find("<CARD/>");
        request.replace(at, 7, Element("CARD", cardElement));
    } else {
        XmlSetValue(request, "CARD", cardElement);
    }
    return true;
}

// Step 2: the card authenticates the request's content; AUTH carries its answer.
bool AuthenticateRequest(AuthCard& card, std::string& request)
{
    // The digest covers the REQUEST content with line breaks removed and any AUTH element dropped.
    const std::string content =
        XmlRemoveElement(XmlGetValue(WithoutLineBreaks(request), "REQUEST"), "AUTH");
    const Sha256Digest digest = Sha256Of(content.data(), content.size());
    CARD_ANSWER answer;
    if (CardTransmit(card.reader, ApduAuthenticateRequest(digest.data()), answer) != SCARD_S_SUCCESS ||
        answer.sw != kSwSuccess || answer.data.size() != 16)
        return false;
    // The card's 16 bytes split into checksum (first 8) and card random (last 8). 8 bytes encode
    // to 12 Base64 characters, the length VerifyAnswer also requires of the server.
    const std::string checksum = Base64Encode(answer.data.data(), 8);
    const std::string cardRand = Base64Encode(answer.data.data() + 8, 8);
    // The request is rebuilt from the stripped content, so the text sent is the text the card
    // hashed plus the new AUTH.
    request = Element("REQUEST", content + Element("AUTH", Element("CARD_RAND", cardRand) +
                                                               Element("CHECKSUM", checksum)));
    return true;
}

// Step 5: the card verifies the server's answer.
bool VerifyAnswer(AuthCard& card, const std::string& answer)
{
    const std::string response = XmlGetValue(answer, "RESPONSE");
    const std::string auth = XmlGetValue(response, "AUTH");
    // The server's part is hashed as its RESPONSE content without AUTH; unlike the request side,
    // line breaks are not removed.
    const std::string content = XmlRemoveElement(response, "AUTH");
    std::vector<uint8_t> hostRand, checksum;
    const std::string hostRandText = XmlGetValue(auth, "HOST_RAND");
    const std::string checksumText = XmlGetValue(auth, "CHECKSUM");
    if (hostRandText.size() != 12 || checksumText.size() != 12 ||
        !Base64Decode(hostRandText, hostRand) || !Base64Decode(checksumText, checksum) ||
        hostRand.size() != 8 || checksum.size() != 8)
        return false;
    const Sha256Digest digest = Sha256Of(content.data(), content.size());
    CARD_ANSWER verdict;
    return CardTransmit(card.reader,
                        ApduVerifyServerAnswer(digest.data(), hostRand.data(), checksum.data()),
                        verdict) == SCARD_S_SUCCESS &&
           verdict.sw == kSwSuccess;
}

std::string ServerErrorText(const std::string& response, const std::string& code)
{
    // Only English picks RESP_MSG_EN; every other language uses RESP_MSG_CN.
    const bool english = ActiveLanguage() == kLanguageEnglish;
    const std::string message = XmlGetValue(response, english ? "RESP_MSG_EN" : "RESP_MSG_CN");
    return StrPrintf(LoadStr(S_ONLINE_ERROR_FMT), LoadStr(S_ONLINE_ERROR), code.c_str(),
                     LoadStr(S_ONLINE_ERROR_INFO), message.c_str());
}

} // namespace

bool ExchangeV2(AuthCard& card, AuthOwner& owner, std::string& request, std::string& error)
{
    error.clear();
    // Kept so that each round, including one after a newly entered check value, starts again from
    // the caller's request.
    const std::string original = request;
    for (;;) {
        request = original;
        if (!PutCheckValue(card, request, error))
            return false;
        owner.ShowAuthStatus(StatusWithDots(S_STATUS_AUTH_INIT));
        if (!AuthenticateRequest(card, request)) {
            error = LoadStr(S_CARD_AUTH_INIT_FAILED);
            return false;
        }
        owner.ShowAuthStatus(LoadStr(S_STATUS_ONLINE_AUTHING));
        std::string answer;
        if (!ExchangeAuthMessageV2(ReadAuthServerV2(), request, answer, error))
            return false;
        // From here request holds the server's answer; OnlineRequestV2 reads RESPONSE from it on
        // either outcome.
        request = answer;

        const std::string response = XmlGetValue(answer, "RESPONSE");
        const std::string code = XmlGetValue(response, "RESP_CODE");
        if (code == "65" || code == "66" || code == "67") {
            std::string value;
            // Cancelling the prompt returns false without setting error here.
            if (!owner.AskCardCheckValue(value))
                return false;
            card.checkValue = value;
            // The local copy is overwritten with zero bytes once it is stored in the card record.
            value.assign(value.size(), '\0');
            continue;
        }
        if (code != "00") {
            error = ServerErrorText(response, code);
            return false;
        }
        owner.ShowAuthStatus(StatusWithDots(S_STATUS_CARD_AUTH));
        if (!VerifyAnswer(card, answer)) {
            error = LoadStr(S_CARD_AUTH_FAILED);
            return false;
        }
        return true;
    }
}

bool OnlineRequestV2(AuthCard& card, AuthOwner& owner, const std::string& command,
                     const std::string& extraXml, std::string& answer, std::string& error)
{
    answer.clear();
    error.clear();
    const std::string body =
        Element("COMMAND", command) + Element("TIME_BIAS", std::to_string(LocalTimeBiasMinutes()));

    owner.ShowAuthStatus(StatusWithDots(S_STATUS_READ_CARD));
    // For command 0004 only the serial is read; the holder name is neither read nor sent.
    const bool cardInformation = command == "0004";
    std::string serial, name;
    if (!ReadCardText(card.reader, kTagCardSn, serial) ||
        (!cardInformation && !ReadCardText(card.reader, kTagHolderName, name))) {
        error = LoadStr(S_CARD_READ_INFO_FAILED);
        return false;
    }
    // The kind is checked only after the reads succeed; any kind but the two second-generation
    // ones fails with the same read-failure text.
    if (card.info.kind != kCardV2Production && card.info.kind != kCardV2Maintenance) {
        error = LoadStr(S_CARD_READ_INFO_FAILED);
        return false;
    }
    std::string cardContent = Element("SN", serial);
    if (!cardInformation && !name.empty())
        cardContent += Element("NAME", name);
    // A maintenance-kind card always sends CARD_CHECK_VALUE, empty until a value has been entered.
    if (card.info.kind == kCardV2Maintenance)
        cardContent += Element("CARD_CHECK_VALUE", card.checkValue);

    // extraXml is appended verbatim after CARD inside REQUEST.
    std::string request = Element("REQUEST", body + Element("CARD", cardContent) + extraXml);
    if (!ExchangeV2(card, owner, request, error)) {
        // A refusal carries the server's code and messages, which some callers pass on.
        const std::string response = XmlGetValue(request, "RESPONSE");
        const std::string code = XmlGetValue(response, "RESP_CODE");
        // A missing <REQUEST> shows that request was replaced by the server's answer. With a
        // non-empty code other than 00, the whole RESPONSE then goes back in answer. Failures
        // before the server leave answer empty.
        if (request.find("<REQUEST>") == std::string::npos && !code.empty() && code != "00")
            answer = response;
        return false;
    }
    answer = XmlGetValue(request, "RESPONSE");
    const std::string cardElement = XmlGetValue(answer, "CARD");
    // A CARD element in the answer replaces the record's answerCard, and the owner is notified.
    if (!cardElement.empty()) {
        card.answerCard = cardElement;
        owner.AnswerCardChanged(card);
    }
    return true;
}
