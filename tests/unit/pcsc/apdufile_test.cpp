// The APDU file rules of the PC/SC download page: what a line may hold, where the list ends,
// and which message each kind of bad file gives.
#include "common/strings.h"
#include "pcsc/apdufile.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using enum StringId;

// One file case. Its name becomes the test name through the lambda below, so it must be a valid
// test-name identifier.
struct FILE_CASE {
    const char* name;
    std::string text;
    ApduFileResult result;
    std::vector<size_t> sizes; // the byte count of every APDU loaded
};

// Gives count hex digits that cycle through 0 to F. Two digits make a byte, so 522 digits make 261
// bytes.
std::string Digits(size_t count)
{
    std::string hex;
    for (size_t i = 0; i < count; ++i)
        hex += "0123456789ABCDEF"[i % 16];
    return hex;
}

// 261 bytes written as "00 01 02 ..." with a blank after every byte.
std::string SpacedBytes(size_t bytes)
{
    // Each byte is written as two digits and a blank, so 261 bytes make 783 characters, ending
    // with a blank.
    std::string text;
    for (size_t i = 0; i < bytes; ++i)
        text += Digits(2) + " ";
    return text;
}

// Limits shown by the cases: 522 digits (261 bytes) load, but 524 digits (262 bytes) are refused,
// and the APDUs read before the bad line stay loaded. A line of 10 digits and 4085 blanks (4095
// bytes) loads; one more blank is refused. A line starting with '#' ends the list, even before a
// bad line. A tab is not a blank.
const FILE_CASE kFileCases[] = {
    {"FinalLineFeed", "00A4040000\n80CA7F0200\n", ApduFileResult::Loaded, {5, 5}},
    {"NoFinalLineFeed", "00A4040000\n80CA7F0200", ApduFileResult::Loaded, {5, 5}},
    {"CrLfAndBlanks", "00 A4 04 00 00\r\n80CA 7F02 00\r\n", ApduFileResult::Loaded, {5, 5}},
    {"EmptyLinesSkipped", "\n   \r\n00B0000000\n\n", ApduFileResult::Loaded, {5}},
    {"HashEndsTheList", "00B0000000\n# the rest is notes\n00B0000000\n", ApduFileResult::Loaded, {5}},
    {"HashEndsBeforeBadLine", "00B0000000\n#\nnot hex\n", ApduFileResult::Loaded, {5}},
    {"EmptyFile", "", ApduFileResult::Loaded, {}},
    {"Accepts522Digits", Digits(522) + "\n", ApduFileResult::Loaded, {261}},
    {"Refuses524Digits", "00B0000000\n" + Digits(524) + "\n", ApduFileResult::FormatError, {5}},
    {"Accepts261SpacedBytes", SpacedBytes(261) + "\n", ApduFileResult::Loaded, {261}},
    {"OddDigits", "00B0000000\n00B000000\n00B0000000\n", ApduFileResult::FormatError, {5}},
    {"NotHex", "00B0000000\n00G0000000\n", ApduFileResult::FormatError, {5}},
    {"TabIsNoBlank", "00B0\t000000\n", ApduFileResult::FormatError, {}},
    {"LineOf4095Bytes", "00B0000000" + std::string(4085, ' ') + "\n", ApduFileResult::Loaded, {5}},
    // A longer line is refused whole rather than cut into pieces that would each be sent.
    {"LineOver4095Bytes", "00B0000000" + std::string(4086, ' ') + "\n0011\n", ApduFileResult::FormatError, {}},
};

class ApduFileRules : public testing::TestWithParam<FILE_CASE> {};

TEST_P(ApduFileRules, LoadsTheLinesTheRulesAllow)
{
    const FILE_CASE& c = GetParam();
    std::istringstream in(c.text);
    // The list starts with a stale one-byte entry to show that ReadApduList clears it before
    // reading.
    APDU_LIST list = {{0xEE}}; // whatever was loaded before goes
    EXPECT_EQ(ReadApduList(in, list), c.result);
    std::vector<size_t> sizes;
    for (const auto& apdu : list)
        sizes.push_back(apdu.size());
    EXPECT_EQ(sizes, c.sizes);
}

// Names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Lines, ApduFileRules, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FILE_CASE>& info) { return info.param.name; });

TEST(ApduFile, BytesComeFromTheHexDigits)
{
    // Upper- and lower-case hex digits are both read, and blanks between bytes are skipped.
    std::istringstream in("00 a4 04 00 02 3F 00\n");
    APDU_LIST list;
    ASSERT_EQ(ReadApduList(in, list), ApduFileResult::Loaded);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (std::vector<uint8_t>{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}));
}

TEST(ApduFile, FilesGiveTheOperatorsMessages)
{
    TempHome home;
    APDU_LIST list;
    // A missing file gives OpenFailed, and its message comes from the string table.
    EXPECT_EQ(LoadApduFile(home.File("missing.txt"), list), ApduFileResult::OpenFailed);
    EXPECT_EQ(ApduFileErrorText(ApduFileResult::OpenFailed), LoadStr(S_OPEN_FILE_FAILED_NO_FMT));

    // A directory with that name gives ReadFailed rather than OpenFailed.
    std::filesystem::create_directory(home.File("folder.txt"));
    EXPECT_EQ(LoadApduFile(home.File("folder.txt"), list), ApduFileResult::ReadFailed);
    EXPECT_EQ(ApduFileErrorText(ApduFileResult::ReadFailed), LoadStr(S_READ_FILE_DATA_ERR));

    std::ofstream(home.File("odd.txt")) << "00B0000000\n00B000000\n";
    EXPECT_EQ(LoadApduFile(home.File("odd.txt"), list), ApduFileResult::FormatError);
    // On a format error, the good APDU read before the odd line is kept.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(ApduFileErrorText(ApduFileResult::FormatError), "文件格式错误!");

    std::ofstream(home.File("good.txt")) << "00B0000000\r\n80CA7F0200\r\n";
    EXPECT_EQ(LoadApduFile(home.File("good.txt"), list), ApduFileResult::Loaded);
    EXPECT_EQ(list.size(), 2u);
}

} // namespace
