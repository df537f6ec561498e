// The element texts the Q7 device receives: order, ticked boxes only, amounts in fen, the
// name bitmaps sized by the device's font, logos, key material and the clock.
#include "barcode/q7elements.h"
#include "barcode/q7logo.h"
#include "commands/base64.h"
#include "commands/xmltext.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

// Names of the elements of a text, in order.
std::vector<std::string> ElementNames(std::string text)
{
    // Each call consumes the first element of text; the loop ends when the text is used up or
    // nothing more can be taken, so a malformed tail cuts the list short.
    std::vector<std::string> names;
    std::string name, value;
    while (!text.empty() && !XmlTakeFirstElement(text, name, value).empty())
        names.push_back(name);
    return names;
}

// A 24-bit bitmap file of the given size (rows padded to 4 bytes, all white).
void WriteBitmap(const std::string& path, int32_t width, int32_t height)
{
    // Three bytes per pixel, rounded up to a multiple of 4: width 25 gives 75, padded to 76.
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t pixels = rowBytes * uint32_t(std::abs(height));  // negative: top-down rows
    // Everything starts as 0xFF, so every pixel is white; the header fields are overwritten below.
    std::vector<uint8_t> file(54 + pixels, 0xFF);
    // Writes value little-endian into 2 or 4 bytes at the given offset.
    auto put = [&file](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    // The total file size, 54 header bytes plus pixels.
    put(2, uint32_t(file.size()), 4);
    put(6, 0, 4);
    // Pixels follow the 14-byte file header and the 40-byte info header directly, since a 24-bit
    // image has no color table.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, uint32_t(width), 4);
    put(22, uint32_t(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(30, 0, 4);
    put(34, pixels, 4);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

TEST(Q7Elements, DynamicGroupInOrderWithTickedBoxesOnly)
{
    Q7_PAGE_VALUES v;
    // Spaces around the merchant number are trimmed in the output.
    v.merchantId = {true, " 898100012345678 "};
    v.content = {true, "https://qr.example/1"};
    // An unticked box is left out even though it holds a value.
    v.acquireId = {false, "ignored"};
    // 12.5 yuan goes out as 1250 fen.
    v.tradeAmount = {true, "12.5"};
    v.terminalId = {true, "T0000001"};
    // A ticked empty box still yields an empty element.
    v.storesNo = {true, ""};
    Q7ElementBuilder builder(Q7_DEVICE_INFO{});
    std::string text;
    bool exported = false;
    ASSERT_TRUE(builder.DynamicGroup(v, text, exported)) << builder.Error();
    EXPECT_TRUE(exported);
    // Elements follow a fixed order. The timeout with 60 comes from defaults, since this test
    // never sets it; the other tests untick it to keep it out.
    EXPECT_EQ(text,
              "<merchant-id>898100012345678</merchant-id><union-content>https://qr.example/1</union-content>"
              "<trade-amount>1250</trade-amount><pay-timeout>60</pay-timeout><terminal-id>T0000001</terminal-id>"
              "<stores-id></stores-id>");
}

TEST(Q7Elements, MerchantNumberBlankOrUntickedExportsNothing)
{
    // A blank or unticked merchant number reports nothing exported, and with the timeout unticked
    // the text stays empty.
    for (const Q7_BOX& box : {Q7_BOX{true, "   "}, Q7_BOX{false, "898100012345678"}}) {
        Q7_PAGE_VALUES v;
        v.merchantId = box;
        v.payTimeout.checked = false;
        Q7ElementBuilder builder(Q7_DEVICE_INFO{});
        std::string text;
        bool exported = false;
        ASSERT_TRUE(builder.DynamicGroup(v, text, exported));
        EXPECT_FALSE(exported);
        EXPECT_EQ(text, "");
    }
}

TEST(Q7Elements, NameBitmapsFollowTheDeviceFont)
{
    Q7_PAGE_VALUES v;
    v.payTimeout.checked = false;
    v.acquirerName0 = {true, " 银联商务 "};
    // A name of only spaces counts as empty.
    v.merchantName0 = {true, "  "};
    Q7_DEVICE_INFO device;
    device.fontWidth = 96;
    device.fontHeight = 24;
    Q7ElementBuilder builder(device);
    std::string text;
    bool exported = false;
    ASSERT_TRUE(builder.DynamicGroup(v, text, exported)) << builder.Error();
    // Each name gives four elements in order: width, height, the trimmed text, then the base64
    // bitmap.
    EXPECT_EQ(ElementNames(text), (std::vector<std::string>{"union-acquirer-w", "union-acquirer-h", "union-acquirer-t",
                                                            "union-acquirer", "union-merchant-w", "union-merchant-h",
                                                            "union-merchant-t", "union-merchant"}));
    const int width = std::stoi(XmlGetValue(text, "union-acquirer-w"));
    const int height = std::stoi(XmlGetValue(text, "union-acquirer-h"));
    EXPECT_GT(width, 0);
    EXPECT_LE(width, 96);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, 24);
    EXPECT_EQ(XmlGetValue(text, "union-acquirer-t"), "银联商务");
    std::vector<uint8_t> rows;
    ASSERT_TRUE(Base64Decode(XmlGetValue(text, "union-acquirer"), rows));
    // Rows only, no size header: (width + 7) / 8 bytes per row, some of them black.
    EXPECT_EQ(rows.size(), size_t((width + 7) / 8 * height));
    // At least one byte is non-zero, so the name drew some black pixels.
    EXPECT_NE(std::count(rows.begin(), rows.end(), 0), std::ptrdiff_t(rows.size()));
    // An empty name: the font size and empty values.
    EXPECT_NE(text.find("<union-merchant-w>96</union-merchant-w><union-merchant-h>24</union-merchant-h>"
                        "<union-merchant-t></union-merchant-t><union-merchant></union-merchant>"),
              std::string::npos);
}

TEST(Q7Elements, BitmapBeyondTheBufferIsRefused)
{
    // The page limits names to 20 characters, which stay far below the buffer; a long name
    // from the command line on a device with a huge font would not fit.
    std::string name;
    // 20 repetitions of 10 characters give 200 characters.
    for (int i = 0; i < 20; ++i)
        name += "一二三四五六七八九十";
    Q7_STATIC_GROUP group;
    group.acquirerName = {true, name};
    Q7_DEVICE_INFO device;
    device.fontWidth = 20000;
    device.fontHeight = 400;
    Q7ElementBuilder builder(device);
    std::string text;
    // The group index is zero-based: index 1 writes static2- names, just as index 2 writes
    // static3- in the next test.
    EXPECT_FALSE(builder.StaticGroup(group, 1, text));
    EXPECT_FALSE(builder.Error().empty());
    // Nothing of the refused bitmap reaches the text.
    EXPECT_EQ(text.find("static2-acquirer>"), std::string::npos);
}

TEST(Q7Elements, StaticGroupAndLogos)
{
    TempHome home;
    const std::string logo = home.File("logo.bmp");
    WriteBitmap(logo, 25, 25);
    Q7_STATIC_GROUP group;
    // The address is trimmed in the output.
    group.payAddress = {true, " https://pay/3 "};
    group.payLogo = {true, logo};
    Q7ElementBuilder builder(Q7_DEVICE_INFO{});
    std::string text;
    ASSERT_TRUE(builder.StaticGroup(group, 2, text));
    EXPECT_EQ(ElementNames(text), (std::vector<std::string>{"static3-pay-address", "static3-pay-icon"}));
    EXPECT_EQ(XmlGetValue(text, "static3-pay-address"), "https://pay/3");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(XmlGetValue(text, "static3-pay-icon"), bytes));
    EXPECT_EQ(bytes.size(), 54u + 76u * 25u);  // the file unchanged
    EXPECT_TRUE(builder.Notices().empty());

    // A logo that cannot be read goes out empty, with a notice; an empty path quietly.
    Q7_STATIC_GROUP missing;
    // A path to a file that does not exist.
    missing.payLogo = {true, home.File("none.bmp")};
    Q7ElementBuilder second(Q7_DEVICE_INFO{});
    text.clear();
    ASSERT_TRUE(second.StaticGroup(missing, 0, text));
    // The element is still written, with an empty value.
    EXPECT_EQ(text, "<static1-pay-icon></static1-pay-icon>");
    ASSERT_EQ(second.Notices().size(), 1u);
    EXPECT_EQ(second.Notices()[0], "打开文件\"" + home.File("none.bmp") + "\"失败!");
}

TEST(Q7Logo, SizeLimit)
{
    TempHome home;
    const struct {
        int32_t width, height;
        bool fits;
    } cases[] = {{25, 25, true}, {1, 1, true}, {26, 25, false}, {25, 26, false}, {25, -25, true}};
    for (const auto& c : cases) {
        const std::string path = home.File("logo.bmp");
        WriteBitmap(path, c.width, c.height);
        // An empty string means the logo is acceptable; otherwise the message names the limit and
        // the path.
        const std::string problem = Q7LogoProblem(path);
        if (c.fits)
            EXPECT_EQ(problem, "") << c.width << "x" << c.height;
        else
            EXPECT_EQ(problem, "大于[25*25]的位图文件[" + path + "]!") << c.width << "x" << c.height;
    }
    // A file that is not a bitmap gets the open-failure message, not the size message.
    std::ofstream(home.File("text.bmp")) << "not a bitmap at all, just text";
    EXPECT_EQ(Q7LogoProblem(home.File("text.bmp")), "打开文件\"" + home.File("text.bmp") + "\"失败!");
}

TEST(Q7Elements, RowKeysAndClock)
{
    Q7_PARAM_DATA row;
    row.certificateId = "CERT01";
    // 64 and 128 characters are accepted; shortening the private key to 63 below shows that a
    // wrong length refuses the row.
    row.privateKey = std::string(64, 'a');
    row.publicKey = std::string(128, 'b');
    std::string text = "<merchant-id>1</merchant-id>";
    ASSERT_TRUE(AppendQ7RowKeys(text, row));
    EXPECT_EQ(ElementNames(text), (std::vector<std::string>{"merchant-id", "user-id", "key-private", "key-public"}));
    row.privateKey.pop_back();
    std::string none;
    // On refusal nothing is appended, so the text stays empty.
    EXPECT_FALSE(AppendQ7RowKeys(none, row));
    EXPECT_EQ(none, "");

    Q7_PAGE_VALUES v;
    v.systemTime = false;
    v.date = "20261213";
    v.time = "235959";
    // With systemTime off, the value is the date followed by the time.
    EXPECT_EQ(Q7ClockValue(v, 0), "20261213235959");
    v.systemTime = true;
    // With systemTime on, the value comes from the clock adjusted by the offset argument; only its
    // 14-digit shape is checked.
    EXPECT_TRUE(std::regex_match(Q7ClockValue(v, -480), std::regex("20[0-9]{12}")));
}

} // namespace
