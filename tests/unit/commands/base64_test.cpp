/*
 * Tests the Base64 encoder and decoder: the standard RFC 4648 vectors, padding that must not turn
 * into zero bytes, refusal of malformed text with the output left empty, and random binary round
 * trips.
 */
#include "commands/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Returns the decoded bytes as a string and reports success through ok.
std::string Decoded(const std::string& text, bool& ok)
{
    std::vector<uint8_t> out;
    ok = Base64Decode(text, out);
    return std::string(out.begin(), out.end());
}

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::string text = plain;
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size()), encoded);
        bool ok = false;
        EXPECT_EQ(Decoded(encoded, ok), plain);
        EXPECT_TRUE(ok) << encoded;
    }
}

TEST(Base64, PaddingBytesAreNotData)
{
    // The block decoder of the library counts padding as zero bytes; the result must not.
    const uint8_t zeros[2] = {0, 0};
    // Two bytes hold 16 bits, which fill three characters, and one "=" pads the group to four.
    // Decoding must give back two bytes, not three.
    const std::string encoded = Base64Encode(zeros, 2);
    EXPECT_EQ(encoded, "AAA=");
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(encoded, out));
    EXPECT_EQ(out, std::vector<uint8_t>(2, 0));
}

TEST(Base64, RefusesMalformedText)
{
    // The cases are: wrong or missing padding, too much padding, data after padding, a newline, a
    // leading space, a character outside the alphabet, and "=" in the middle.
    const char* bad[] = {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm9-", "Zm=v"};
    for (const char* text : bad) {
        // The output starts out filled, so the test shows that a failed decode empties it.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(Base64Decode(text, out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(Base64, RoundTripsBinaryOfEveryRemainder)
{
    std::mt19937 random(7);
    // The lengths cover every remainder modulo 3: 5913 leaves 0, 5914 leaves 1 and 5915 leaves 2,
    // as do 1 to 5.
    for (size_t length : {1u, 2u, 3u, 4u, 5u, 5913u, 5914u, 5915u}) {
        std::vector<uint8_t> data(length);
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(Base64Encode(data.data(), data.size()), back)) << length;
        EXPECT_EQ(back, data) << length;
    }
}

} // namespace
