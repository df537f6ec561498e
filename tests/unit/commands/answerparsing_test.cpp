/*
 * Tests the parsers for terminal answers. InfoAnswer builds a machine-information answer: two code
 * bytes, NUL-ended texts for model, serial and MAC, a little-endian CID, the two version texts,
 * then trailing bytes. The tables set each field one past its limit and check the error code
 * returned. Directory listings are built by Entries as a type byte followed by a NUL-ended name,
 * and tests show a bad listing adds no entries.
 */
#include "commands/commandcore.h"
#include "commands/directory.h"
#include "commands/infocommands.h"

#include <gtest/gtest.h>

namespace {

// A machine-information answer built field by field.
std::vector<uint8_t> InfoAnswer(const std::string& model, const std::string& serial,
                                const std::string& mac, uint32_t cid, const std::string& sboot,
                                const std::string& kernel, size_t trailing = 4)
{
    // The answer code 0xF1 0x00. The "wrong code" case shows that 0xF2 is refused.
    std::vector<uint8_t> a{0xF1, 0x00};
    auto text = [&](const std::string& s) {
        a.insert(a.end(), s.begin(), s.end());
        a.push_back(0);
    };
    auto le32 = [&](uint32_t v) {
        // Least significant byte first, so 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            a.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    text(model);
    text(serial);
    text(mac);
    le32(cid);
    text(sboot);
    text(kernel);
    // With the default of four, the trailing bytes 10 11 12 13 are read as the little-endian free
    // space 0x13121110.
    for (size_t i = 0; i < trailing; ++i)
        a.push_back(static_cast<uint8_t>(0x10 + i));
    return a;
}

TEST(ParseMachineInfo, ReadsEveryField)
{
    const auto answer = InfoAnswer("Q7", "SN0001", "00:11:22:33:44:55", 0x01020304, "SB1.0", "K2.3");
    MACHINE_INFO info;
    ASSERT_EQ(ParseMachineInfo(answer.data(), uint32_t(answer.size()), info), CMD_OK);
    EXPECT_EQ(info.model, "Q7");
    EXPECT_EQ(info.serialNumber, "SN0001");
    EXPECT_EQ(info.mac, "00:11:22:33:44:55");
    EXPECT_EQ(info.cid, 0x01020304u);
    EXPECT_EQ(info.sbootVersion, "SB1.0");
    EXPECT_EQ(info.kernelVersion, "K2.3");
    EXPECT_EQ(info.freeSpaceKiB, 0x13121110u);
}

TEST(ParseMachineInfo, BadAnswers)
{
    // Each length sits at its limit and one past it. Model and MAC accept 19 characters, the
    // serial 50, and both versions 254. One more character gives CMD_BAD_ANSWER.
    const std::string s19(19, 'm'), s20(20, 'm'), s50(50, 's'), s51(51, 's'), s254(254, 'v'),
        s255(255, 'v');
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        int32_t expected;
    };
    // The trailer must be exactly four bytes, so three or five are refused. The 9-byte answer is
    // the one case that gives CMD_FAILED rather than CMD_BAD_ANSWER.
    std::vector<Case> cases = {
        {"longest fields", InfoAnswer(s19, s50, s19, 1, s254, s254), CMD_OK},
        {"model of 20", InfoAnswer(s20, "S", "M", 1, "B", "K"), CMD_BAD_ANSWER},
        {"serial of 51", InfoAnswer("Q", s51, "M", 1, "B", "K"), CMD_BAD_ANSWER},
        {"mac of 20", InfoAnswer("Q", "S", s20, 1, "B", "K"), CMD_BAD_ANSWER},
        {"s-boot of 255", InfoAnswer("Q", "S", "M", 1, s255, "K"), CMD_BAD_ANSWER},
        {"kernel of 255", InfoAnswer("Q", "S", "M", 1, "B", s255), CMD_BAD_ANSWER},
        {"5 bytes after the kernel", InfoAnswer("Q", "S", "M", 1, "B", "K", 5), CMD_BAD_ANSWER},
        {"3 bytes after the kernel", InfoAnswer("Q", "S", "M", 1, "B", "K", 3), CMD_BAD_ANSWER},
        {"9 bytes", {0xF1, 0, 'Q', 0, 'S', 0, 'M', 0, 1}, CMD_FAILED},
        {"wrong code", {0xF2, 0, 'Q', 0, 'S', 0, 'M', 0, 1, 2, 3, 4}, CMD_BAD_ANSWER},
        {"text without NUL", {0xF1, 0, 'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'}, CMD_BAD_ANSWER},
        {"cid cut short", {0xF1, 0, 'Q', 0, 'S', 0, 'M', 0, 1, 2}, CMD_BAD_ANSWER},
    };
    for (const Case& c : cases) {
        MACHINE_INFO info;
        EXPECT_EQ(ParseMachineInfo(c.answer.data(), uint32_t(c.answer.size()), info), c.expected)
            << c.what;
    }
}

// Builds a directory listing: each entry is its type byte, then its name and a NUL.
std::vector<uint8_t> Entries(std::initializer_list<std::pair<uint8_t, std::string>> items)
{
    std::vector<uint8_t> data;
    for (const auto& [type, name] : items) {
        data.push_back(type);
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
    }
    return data;
}

TEST(ParseDirectoryEntries, TypesNamesAndLimits)
{
    std::vector<FILE_ITEM> entries;
    auto data = Entries({{1, "user0"}, {4, "app.bin"}, {1, std::string(254, 'd')}});
    data.push_back(7);   // a single trailing byte is no entry
    ASSERT_EQ(ParseDirectoryEntries(data.data(), uint32_t(data.size()), entries), CMD_OK);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].isDirectory, 1);
    EXPECT_EQ(entries[0].name, "user0");
    EXPECT_EQ(entries[1].isDirectory, 0);
    EXPECT_EQ(entries[1].type, 4);
    EXPECT_EQ(entries[1].name, "app.bin");
    EXPECT_EQ(entries[2].name, std::string(254, 'd'));

    // A 255-character name is refused, while 254 characters pass above.
    const auto tooLong = Entries({{4, std::string(255, 'x')}});
    EXPECT_EQ(ParseDirectoryEntries(tooLong.data(), uint32_t(tooLong.size()), entries), CMD_BAD_ANSWER);

    const std::vector<uint8_t> noNul = {4, 'a', 'b', 'c'};
    EXPECT_EQ(ParseDirectoryEntries(noNul.data(), uint32_t(noNul.size()), entries), CMD_BAD_ANSWER);
    EXPECT_EQ(entries.size(), 3u);   // nothing appended by the bad answers
}

} // namespace
