/*
 * Builds the card command APDUs as byte vectors in the order CLA INS P1 P2, then Lc and data, or
 * Le. Each Lc is the length of the data that follows. The helpers encode PINs, parse single TLVs
 * and read the PIN tries from status words.
 */
#include "auth/cardapdu.h"

#include <cstring>

namespace {

CardApdu Header(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2)
{
    return {cla, ins, p1, p2};
}

void AppendBytes(CardApdu& apdu, const uint8_t* data, size_t length)
{
    apdu.insert(apdu.end(), data, data + length);
}

void AppendText(CardApdu& apdu, const char* text)
{
    AppendBytes(apdu, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// Writes a two-byte tag (high byte first), a one-byte length of 8, then the eight value bytes.
void AppendTlv(CardApdu& apdu, uint16_t tag, const std::array<uint8_t, 8>& value)
{
    apdu.push_back(static_cast<uint8_t>(tag >> 8));
    apdu.push_back(static_cast<uint8_t>(tag));
    apdu.push_back(static_cast<uint8_t>(value.size()));
    AppendBytes(apdu, value.data(), value.size());
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Every non-digit becomes F, which is how the 'F' padding in PackCardPin turns into a nibble.
    return 0xF;
}

} // namespace

CardApdu ApduSelectFirstGeneration()
{
    CardApdu apdu = Header(0x00, 0xA4, 0x04, 0x00);
    // 0x0B is 11, the length of the selection text.
    apdu.push_back(0x0B);
    AppendText(apdu, "ZEENNA-EGOE");
    return apdu;
}

CardApdu ApduSelectFile(uint16_t file)
{
    // Lc 2 followed by the file identifier, high byte first.
    return {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<uint8_t>(file >> 8),
            static_cast<uint8_t>(file)};
}

CardApdu ApduReadBinary()
{
    // Le 00 asks for the file content without giving a length.
    return {0x00, 0xB0, 0x00, 0x00, 0x00};
}

CardApdu ApduCardWrite(const uint8_t* block, size_t length)
{
    CardApdu apdu = Header(0x80, 0xF0, 0x00, 0x00);
    // Lc is one byte, so the block must be at most 255 bytes.
    apdu.push_back(static_cast<uint8_t>(length));
    AppendBytes(apdu, block, length);
    return apdu;
}

CardApdu ApduCardWriteContinue(uint8_t k)
{
    return {0x80, 0xF0, 0x00, k, 0x00};
}

CardApdu ApduOnlineChallenge()
{
    return {0x00, 0x81, 0x00, 0x00, 0x00};
}

CardApdu ApduOnlineAnswer(const uint8_t hostRand[8], const uint8_t hostAuthCode[8],
                          uint8_t hostAuthRespCode)
{
    CardApdu apdu = Header(0x00, 0x83, 0x00, 0x00);
    // 0x11 is 17: 8 bytes of random, 8 of code and 1 response byte.
    apdu.push_back(0x11);
    AppendBytes(apdu, hostRand, 8);
    AppendBytes(apdu, hostAuthCode, 8);
    apdu.push_back(hostAuthRespCode);
    return apdu;
}

CardApdu ApduSelectSecondGeneration()
{
    CardApdu apdu = Header(0x00, 0xA4, 0x04, 0x00);
    // 0x0E is 14, the length of the selection text.
    apdu.push_back(0x0E);
    AppendText(apdu, "UXUTBD-CF-ZNHW");
    return apdu;
}

CardApdu ApduVerifyPin(const std::array<uint8_t, 8>& pin)
{
    CardApdu apdu = Header(0x80, 0x13, 0x00, 0x00);
    // 0x0B is 11: a TLV of 2 tag bytes, 1 length byte and the 8 PIN bytes.
    apdu.push_back(0x0B);
    AppendTlv(apdu, kTagPin, pin);
    return apdu;
}

CardApdu ApduChangePin(const std::array<uint8_t, 8>& oldPin, const std::array<uint8_t, 8>& newPin)
{
    CardApdu apdu = Header(0x80, 0x13, 0x01, 0x00);
    // 0x16 is 22: two 11-byte PIN TLVs.
    apdu.push_back(0x16);
    AppendTlv(apdu, kTagPin, oldPin);
    AppendTlv(apdu, kTagNewPin, newPin);
    return apdu;
}

CardApdu ApduGetData(uint16_t tag)
{
    // The tag goes in P1 and P2; Le 00 asks for the data.
    return {0x80, 0xCA, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0x00};
}

CardApdu ApduAuthenticateRequest(const uint8_t digest[32])
{
    CardApdu apdu = Header(0x00, 0x11, 0x00, 0x00);
    // 0x20 is 32, the digest length.
    apdu.push_back(0x20);
    AppendBytes(apdu, digest, 32);
    return apdu;
}

CardApdu ApduVerifyServerAnswer(const uint8_t digest[32], const uint8_t hostRand[8],
                                const uint8_t checksum[8])
{
    CardApdu apdu = Header(0x00, 0x12, 0x00, 0x00);
    // 0x30 is 48: a 32-byte digest, 8 bytes of random and an 8-byte checksum.
    apdu.push_back(0x30);
    AppendBytes(apdu, digest, 32);
    AppendBytes(apdu, hostRand, 8);
    AppendBytes(apdu, checksum, 8);
    return apdu;
}

bool PackCardPin(const std::string& digits, std::array<uint8_t, 8>& packed)
{
    // Filled first, so a rejected PIN leaves all FF.
    packed.fill(0xFF);
    if (digits.empty() || digits.size() > 16)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    // Sixteen nibbles fill the eight bytes. For example, "1234" pads to "1234FFFFFFFFFFFF" and
    // packs as 12 34 FF FF FF FF FF FF.
    std::string padded = digits;
    padded.resize(16, 'F');
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<uint8_t>(HexDigit(padded[2 * i]) << 4 | HexDigit(padded[2 * i + 1]));
    return true;
}

bool ParseSingleTlv(const std::vector<uint8_t>& data, uint16_t tag, std::vector<uint8_t>& value)
{
    value.clear();
    if (data.size() < 3)
        return false;
    const uint16_t found = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const size_t length = data[2];
    // The data must be exactly one TLV with the expected tag. For example, 12 34 02 AA BB with tag
    // 0x1234 gives AA BB, while trailing bytes make it false.
    if (found != tag || data.size() != length + 3)
        return false;
    value.assign(data.begin() + 3, data.end());
    return true;
}

int PinTriesFromStatus(uint16_t sw)
{
    // 63Cx carries the remaining tries in its low nibble; for example, 0x63C2 gives 2.
    if (sw >= 0x63C0 && sw <= 0x63CF)
        return sw & 0x0F;
    // "Authentication method blocked": no tries left, whatever the low bits say.
    if (sw == 0x6983)
        return 0;
    // -1 means the status says nothing about tries.
    return -1;
}
