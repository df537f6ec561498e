// The BER-TLV walk of the image-information block of signed firmware.
#include "../package/packagetestkit.h"

#include "package/firmwareid.h"

using namespace testkit;

namespace {

TEST(FirmwareIdentifier, TlvWalk)
{
    struct Case {
        const char* what;
        Bytes block;
        std::string expected;
    };
    // The value of the first tag 1 comes back as uppercase hex, so bytes 0a 1b read "0A1B". Any
    // failure returns an empty string: an over-long tag, a length form beyond 0x84, or a length
    // running past the end. A 0x1F tag start continues while the next byte has its top bit set. In
    // 1F 81 01, the 81 continues and the 01 ends the tag.
    std::vector<Case> cases = {
        {"tag 1 first", {0x01, 0x03, 0xAB, 0xCD, 0xEF}, "ABCDEF"},
        {"other tags skipped", {0x02, 0x01, 0xFF, 0x01, 0x02, 0x0a, 0x1b}, "0A1B"},
        {"multi-byte tag 1F 81 01 is not tag 1", {0x1F, 0x81, 0x01, 0x01, 0x00, 0x01, 0x01, 0x77}, "77"},
        {"four-byte tag", {0x3F, 0x81, 0x82, 0x03, 0x00, 0x01, 0x01, 0x55}, "55"},
        {"five-byte tag ends the walk", {0x3F, 0x81, 0x82, 0x83, 0x04, 0x00, 0x01, 0x01, 0x55}, ""},
        {"length 0x81 n", {0x05, 0x81, 0x02, 0x00, 0x00, 0x01, 0x81, 0x01, 0x42}, "42"},
        {"length 0x84 n", {0x01, 0x84, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34}, "1234"},
        {"length byte above 0x84", {0x05, 0x85, 0, 0, 0, 0, 1, 0x01, 0x01, 0x42}, ""},
        {"value past the end", {0x05, 0x09, 0x00, 0x01, 0x01, 0x01, 0x01}, ""},
        {"length byte missing", {0x02, 0x01, 0x00, 0x01}, ""},
        {"length bytes past the end", {0x05, 0x82, 0x00}, ""},
        {"tag continuation past the end", {0x1F, 0x81}, ""},
        {"no tag 1", {0x02, 0x01, 0x01}, ""},
        {"huge length", {0x05, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x42}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindTlvTagOneHex(c.block), c.expected) << c.what;
}

// payload | TLV block | L (big-endian) | "IMG:0001" | 456-byte signature block
Bytes FirmwareImage(const Bytes& block, uint8_t type = 0x0A, int lengthDelta = 0, const char* marker = "IMG:0001")
{
    // Puts 100 bytes of payload before the block, so a stored length may point back into the
    // image.
    Bytes image = Filled(100, 1);
    image.insert(image.end(), block.begin(), block.end());
    // lengthDelta makes the stored length disagree with the block. With +200 it claims 209 bytes,
    // while only 109 lie before it.
    size_t length = block.size() + static_cast<size_t>(lengthDelta);
    // Big-endian on two bytes: a 9-byte block stores 00 09.
    image.push_back(static_cast<uint8_t>(length >> 8));
    image.push_back(static_cast<uint8_t>(length));
    image.insert(image.end(), marker, marker + 8);
    // The type byte of the signed part decides: only 0x0A yields an identifier.
    Bytes signedPart = SignedFile(0, type, 0, 0);
    image.insert(image.end(), signedPart.begin(), signedPart.end());
    return image;
}

TEST(FirmwareIdentifier, ReadFromSignedFirmwareOnly)
{
    ScratchDir dir;
    // Tag 09 with value 00 is skipped; tag 01 then carries 20 24 01 31, read as "20240131".
    const Bytes block = {0x09, 0x01, 0x00, 0x01, 0x04, 0x20, 0x24, 0x01, 0x31};
    struct Case {
        const char* what;
        Bytes file;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"firmware", FirmwareImage(block), "20240131"},
        {"application type", FirmwareImage(block, 0x06), ""},
        {"length larger than what lies before", FirmwareImage(block, 0x0A, 200), ""},
        {"no image marker", FirmwareImage(block, 0x0A, 0, "IMG:0002"), ""},
        {"not signed", Filled(600, 1), ""},
        {"exactly 456 bytes", SignedFile(0, 0x0A, 0, 0), ""},
    };
    for (const Case& c : cases) {
        std::string path = dir.File("fw.bin");
        WriteBytes(path, c.file);
        EXPECT_EQ(ReadFirmwareIdentifier(path), c.expected) << c.what;
    }
    // A missing file gives an empty identifier rather than a failure.
    EXPECT_EQ(ReadFirmwareIdentifier(dir.File("missing.bin")), "");
}

}  // namespace
