/*
 * Reads an authorisation card that has just been powered on in card.reader. A first-generation
 * card is read from three fixed-length files with no operator involved. A second-generation card
 * is selected and its tries count is taken from the select answer. The PIN loop then runs through
 * the owner, the serial number is fetched and the server is asked for the card information. The
 * CARD element of that answer fills card.info and is kept in card.answerCard.
 */
#include "auth/cardread.h"

#include "auth/authserver.h"
#include "auth/cardapdu.h"
#include "auth/onlinev2.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

namespace {

using enum StringId;

// Sends a command and accepts only 90 00.
bool Command(READER_HANDLE& reader, const CardApdu& apdu, CARD_ANSWER& answer)
{
    return CardTransmit(reader, apdu, answer) == SCARD_S_SUCCESS && answer.sw == kSwSuccess;
}

// Selects a file of the first-generation application and reads it whole; its length must be
// exactly expected.
bool ReadFile(READER_HANDLE& reader, uint16_t file, size_t expected, std::vector<uint8_t>& data)
{
    CARD_ANSWER answer;
    if (!Command(reader, ApduSelectFile(file), answer) ||
        !Command(reader, ApduReadBinary(), answer) || answer.data.size() != expected)
        return false;
    data = answer.data;
    return true;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Ends a read whose PIN was wrong when the owner reads once per run: the tries left in
// the message, nothing more sent to the card.
bool EndAfterOneAttempt(AuthCard& card, AuthOwner& owner, StringId reason)
{
    // False lets the loop show its own message and ask again.
    if (!owner.OneReadPerRun())
        return false;
    // A blocked card is reported before the reason, even for a badly formed PIN.
    if (card.pinTries <= 0)
        owner.ShowAuthMessage(LoadStr(S_CARD_PIN_BLOCKED), true);
    else if (reason == S_CARD_PIN_FORMAT)
        owner.ShowAuthMessage(LoadStr(S_CARD_PIN_FORMAT), true);
    else
        owner.ShowAuthMessage(StrPrintf(LoadStr(S_CARD_PIN_WRONG_TRIES_FMT), card.pinTries), true);
    return true;
}

// The PIN loop: asks until the card accepts a PIN, the operator cancels or no try is left
// (or after the first wrong PIN when the owner reads once per run).
bool VerifyPinLoop(AuthCard& card, AuthOwner& owner)
{
    int& tries = card.pinTries;
    while (tries > 0) {
        card.pinAsked = true;
        std::string pin, unused;
        if (!owner.AskCardPin(CardPinMode::Verify, tries, pin, unused)) {
            // -2 marks a cancelled PIN; with no tries left, CardPinChangeAvailable gives false.
            tries = -2;
            owner.ShowAuthMessage(LoadStr(S_CARD_PIN_CANCELLED), true);
            return false;
        }
        std::array<uint8_t, 8> packed;
        const bool packedOk = PackCardPin(pin, packed);
        // The entered PIN is overwritten as soon as it is packed, and the packed bytes are cleared
        // right after sending.
        pin.assign(pin.size(), '\0');
        if (!packedOk) {
            if (EndAfterOneAttempt(card, owner, S_CARD_PIN_FORMAT))
                return false;
            owner.ShowAuthMessage(LoadStr(S_CARD_PIN_WRONG), true);
            continue;
        }
        CARD_ANSWER answer;
        const LONG rc = CardTransmit(card.reader, ApduVerifyPin(packed), answer);
        packed.fill(0);
        // A failed transmission ends the read without a message.
        if (rc != SCARD_S_SUCCESS)
            return false;
        if (answer.sw == kSwSuccess) {
            tries = 3;
            return true;
        }
        const int reported = PinTriesFromStatus(answer.sw);
        // 63 C1 leaves one try; 69 83 sets 0 and ends the loop; a status without a count takes one
        // try off.
        tries = reported >= 0 ? reported : tries - 1;
        if (EndAfterOneAttempt(card, owner, S_CARD_PIN_WRONG))
            return false;
        owner.ShowAuthMessage(LoadStr(S_CARD_PIN_WRONG), true);
    }
    // Also reached when the select answer already reports 0 tries, so the reader is rejected
    // without a prompt.
    card.pinAsked = true;
    owner.ShowAuthMessage(LoadStr(S_CARD_PIN_BLOCKED), true);
    return false;
}

} // namespace

bool ReadFirstGenerationCard(AuthCard& card)
{
    READER_HANDLE& reader = card.reader;
    CARD_ANSWER answer;
    if (!Command(reader, ApduSelectFirstGeneration(), answer))
        return false;
    std::vector<uint8_t> file1, file2, file3;
    // File 0001 must be 15 bytes with byte 7 zero; otherwise the card is not taken as first
    // generation.
    if (!ReadFile(reader, 0x0001, 15, file1) || file1[7] != 0)
        return false;
    if (!ReadFile(reader, 0x0002, 214, file2) || !ReadFile(reader, 0x0003, 6, file3))
        return false;

    CARD_INFO& info = card.info;
    ResetCardInfo(info);
    // Bytes 3 to 6 in hex: 12 34 56 78 gives "12345678".
    info.cardSn = StrPrintf("%02X%02X%02X%02X", file1[3], file1[4], file1[5], file1[6]);
    info.typeText = LoadStr((file1[0] & 0x80) ? S_CARD_ONLINE : S_CARD_OFFLINE);
    // Bytes 0 and 1 are read big-endian and written in decimal: 00 2A gives "42", FF FF gives
    // "65535".
    info.cid = StrPrintf("%u", static_cast<unsigned>(file2[0] << 8 | file2[1]));
    size_t end = 2;
    // The name runs from byte 2 to the first zero byte, or to the end of the 214 bytes.
    while (end < file2.size() && file2[end] != 0)
        ++end;
    info.customerName.assign(file2.begin() + 2, file2.begin() + static_cast<long>(end));
    info.counted = (file3[0] & 0x80) ? 1 : 0;
    // The top bit of file 0003's first byte marks a counted card and the other 31 bits hold the
    // remaining uses: 80 00 00 0A gives counted 1 and remaining 10.
    info.remaining = static_cast<int32_t>(BigEndian32(file3.data()) & 0x7FFFFFFFu);
    RightsFromFirstGeneration(file3[4], file3[5], info);
    info.kind = kCardFirstGeneration;
    return true;
}

bool ApplyCardInformation(const std::string& cardElement, CARD_INFO& info)
{
    const std::string cardType = XmlGetValue(cardElement, "CARD_TYPE");
    // Any other CARD_TYPE leaves info untouched and fails.
    if (cardType == "0000") {
        info.kind = kCardV2Production;
        info.typeText = LoadStr(S_CARD_V2_PRODUCTION);
    } else if (cardType == "0001") {
        info.kind = kCardV2Maintenance;
        info.typeText = LoadStr(S_CARD_V2_MAINTENANCE);
    } else {
        return false;
    }
    info.cid = XmlGetValue(cardElement, "CID");
    info.name = XmlGetValue(cardElement, "NAME");
    info.customerName = XmlGetValue(cardElement, "CUSTOM_NAME");
    info.validTime = XmlGetValue(cardElement, "VALID_TIME");
    info.appId = XmlGetValue(cardElement, "CARD_APPID");
    info.factoryName = XmlGetValue(cardElement, "FACTORY_NAME");
    info.cardFno = XmlGetValue(cardElement, "CARD_FNO");
    RightsFromRightsSet(XmlGetValue(cardElement, "RIGHTS_SET"), info);
    return true;
}

bool ReadSecondGenerationCard(AuthCard& card, AuthOwner& owner)
{
    CARD_ANSWER answer;
    std::vector<uint8_t> value;
    // The select answer must be exactly one 7F06 TLV of one byte, which holds the tries left.
    if (!Command(card.reader, ApduSelectSecondGeneration(), answer) ||
        !ParseSingleTlv(answer.data, kTagPinTries, value) || value.size() != 1)
        return false;
    card.pinTries = value[0];
    if (!VerifyPinLoop(card, owner))
        return false;

    if (!Command(card.reader, ApduGetData(kTagCardSn), answer) ||
        !ParseSingleTlv(answer.data, kTagCardSn, value))
        return false;
    CARD_INFO& info = card.info;
    ResetCardInfo(info);
    info.cardSn.assign(value.begin(), value.end());
    // The request is built for a second-generation card; the server's CARD_TYPE decides which.
    info.kind = kCardV2Production;

    std::string response, error;
    const bool answered = OnlineRequestV2(card, owner, "0004", "", response, error);
    const std::string cardElement = XmlGetValue(response, "CARD");
    if (!answered || !ApplyCardInformation(cardElement, info)) {
        // Only a request that got no answer, with an error that AuthServerUnreachable accepts,
        // marks the server as unreachable; a refusal or an unknown CARD_TYPE does not.
        card.serverUnreachable = !answered && AuthServerUnreachable(error);
        // With one read per run, only the error is shown, without the server-wait note.
        if (card.serverUnreachable && !owner.OneReadPerRun())
            owner.ShowAuthMessage(error + "\n" + LoadStr(S_CARD_SERVER_WAIT), true);
        else if (!error.empty())
            owner.ShowAuthMessage(error, true);
        ResetCardInfo(info);
        return false;
    }
    card.answerCard = cardElement;
    // Example: name "A" and customer "B" give "[A] B".
    info.customerName = "[" + info.name + "] " + info.customerName;
    return true;
}
