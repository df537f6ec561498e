// Discovery answer forms, list texts and the interface setting, without sockets.
#include "link/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Returns an all-zero buffer, so a name shorter than its field is followed by zero bytes, as in
// the "P1" and empty-name cases.
std::vector<uint8_t> Bytes(size_t n)
{
    return std::vector<uint8_t>(n, 0);
}

// Writes x least significant byte first: 5000 = 0x1388 becomes 88 13 00 00 at v[at..at+3]. There
// is no bounds check, so at + 4 must not exceed v.size().
void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void PutText(std::vector<uint8_t>& v, size_t at, const char* text)
{
    // Copies the text without its terminating zero. The caller must make it fit: the 20-character
    // name fills bytes 4..23 exactly, with no zero after it.
    std::memcpy(v.data() + at, text, std::strlen(text));
}

// Short form: name in bytes 0..8, field in 9..28, port at 29.
std::vector<uint8_t> ShortAnswer(const char* name, uint32_t port)
{
    // 33 bytes: 9 for the name, 20 for the field and 4 for the port.
    auto v = Bytes(33);
    PutText(v, 0, name);
    // The filler is 'I', not zero, so a 9-character name such as "TERM12345" has no zero after it.
    // An accepted parse must therefore stop the name at byte 8 by position.
    std::memset(v.data() + 9, 'I', 20);
    PutLE32(v, 29, port);
    return v;
}

// Long form: marker at 0, name in 4..23, field in 24..43, port at 44.
std::vector<uint8_t> LongAnswer(uint32_t marker, const char* name, uint32_t port)
{
    // 48 bytes: 4 for the marker, 20 for the name, 20 for the field and 4 for the port.
    auto v = Bytes(48);
    PutLE32(v, 0, marker);
    PutText(v, 4, name);
    std::memset(v.data() + 24, 'I', 20);
    PutLE32(v, 44, port);
    return v;
}

TEST(DiscoveryAnswer, AcceptedAndIgnoredForms)
{
    // This name runs straight into the 'I' field with no zero, so the parse must bound it at 20
    // bytes. The port 0x01020304 has four distinct bytes, so their order is checked as well.
    auto longTwentyChars = LongAnswer(48, "ABCDEFGHIJKLMNOPQRST", 0x01020304);
    // The what text names the row in failure output through SCOPED_TRACE. Name and port are only
    // compared for rows that are accepted.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        std::string name;
        int32_t port;
    } cases[] = {
        {"short, 9-character name fills its field", ShortAnswer("TERM12345", 5000), true,
         "TERM12345", 5000},
        {"short, shorter name", ShortAnswer("P1", 8000), true, "P1", 8000},
        {"short, empty name", ShortAnswer("", 65535), true, "", 65535},
        {"long with marker 48", LongAnswer(48, "Counter-3", 5001), true, "Counter-3", 5001},
        {"long, name fills all 20 bytes", longTwentyChars, true, "ABCDEFGHIJKLMNOPQRST",
         0x01020304},
        {"long with marker 33", LongAnswer(33, "X", 5000), false, "", 0},
        {"long with marker 48 in the wrong byte order", LongAnswer(0x30000000, "X", 5000),
         false, "", 0},
        {"40 bytes", Bytes(40), false, "", 0},
        {"47 bytes", Bytes(47), false, "", 0},
        {"49 bytes", Bytes(49), false, "", 0},
        {"32 bytes", Bytes(32), false, "", 0},
        {"the 50-byte request itself", Bytes(50), false, "", 0},
        {"empty", Bytes(0), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parse gets only a pointer and a length. In this table only the 33- and 48-byte
        // buffers are accepted, and a 48-byte one also needs the marker 48 read little-endian.
        std::optional<POS> pos = ParseDiscoveryAnswer(c.bytes.data(), c.bytes.size());
        // ASSERT leaves the whole test body on a mismatch, so the rows after a failing one are not
        // checked.
        ASSERT_EQ(pos.has_value(), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(pos->name, c.name);
        EXPECT_EQ(pos->port, c.port);
        // The address is never filled from the answer bytes; only the name and port come from
        // them.
        EXPECT_TRUE(pos->address.empty());
    }
}

TEST(DiscoveryAnswer, BuiltAnswersHaveTheWireLayout)
{
    const uint8_t ident[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // A name longer than the 9-byte short field is cut to its first nine characters, "TERMINAL-",
    // and no zero follows it.
    auto shortForm = BuildDiscoveryShortAnswer("TERMINAL-LONG-NAME", 5000, ident);
    EXPECT_EQ(shortForm, [&] {
        auto v = Bytes(33);
        PutText(v, 0, "TERMINAL-");
        std::memcpy(v.data() + 9, ident, 20);
        PutLE32(v, 29, 5000);
        return v;
    }());
    auto longForm = BuildDiscoveryLongAnswer("POS-7", 6000, ident);
    EXPECT_EQ(longForm, [&] {
        // The expected long form reuses LongAnswer, so the marker and port layout match the parse
        // cases. Only bytes 24..43 are then replaced by the identifier.
        auto v = LongAnswer(48, "POS-7", 6000);
        std::memcpy(v.data() + 24, ident, 20);
        return v;
    }());
}

TEST(DiscoveryList, DisplayText)
{
    // With an empty name only the address is shown, and the port never appears in the text.
    EXPECT_EQ(PosDisplayText({"10.1.2.3", 5000, ""}), "10.1.2.3");
    EXPECT_EQ(PosDisplayText({"10.1.2.3", 5000, "TERM12345"}), "TERM12345 [10.1.2.3]");
    EXPECT_EQ(PosDisplayText({"192.0.2.77", 1, "A B"}), "A B [192.0.2.77]");
}

TEST(DiscoveryList, InterfaceSettingIsSplitAtCommas)
{
    using V = std::vector<std::string>;
    // Empty input gives an empty list, not one empty name.
    EXPECT_EQ(ParseInterfaceList(""), V{});
    EXPECT_EQ(ParseInterfaceList(" , ,"), V{});
    EXPECT_EQ(ParseInterfaceList("eth0"), V{"eth0"});
    // Each item is trimmed of spaces and tabs, empty items between commas are dropped, and the
    // order is kept.
    EXPECT_EQ(ParseInterfaceList(" eth0 ,wlan0,, enp3s0\t"), (V{"eth0", "wlan0", "enp3s0"}));
}

} // namespace
