// The model table, FID.ini, the identifier and barcode-solution lists, customer.txt,
// MsrException.txt and the page's settings keys and counters.
#include "common/settings.h"
#include "common/strings.h"
#include "common/toolhome.h"
#include "identity/identitysettings.h"
#include "identity/modeltable.h"
#include "identity/sidelists.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Binary mode writes the text byte for byte, with no newline translation. The temporary stream
// flushes and closes at the end of the statement, so the file is complete before the next line
// reads it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ModelTable, SectionsKeysAndDefaults)
{
    TempHome home;
    // Section names come back in file order, and lookup ignores case, so "trm5000" finds TRM5000.
    // The type is the section's name, not its "TRM 5000" Type value. Values are trimmed. A missing
    // format key defaults to "*", an empty one stays empty, and an empty model name gives an empty
    // type.
    WriteFile(ModelTablePath(),
              "[TRM5000]\nType = TRM 5000 \nSN_Format=N???????\nBlueName_Format= BT* \n"
              "[K40G]\nType=K40\n"
              "[Open]\nSN_Format=TX*\nPN_Format=\n");
    EXPECT_EQ(ModelNames(), (std::vector<std::string>{"TRM5000", "K40G", "Open"}));
    TERMINAL_MODEL trm = LoadTerminalModel("trm5000");
    EXPECT_EQ(trm.type, "TRM5000");
    EXPECT_EQ(trm.snFormat, "N???????");
    EXPECT_EQ(trm.blueNameFormat, "BT*");
    EXPECT_EQ(trm.pnFormat, "*");
    EXPECT_EQ(trm.activationUrlFormat, "*");
    EXPECT_EQ(LoadTerminalModel("K40G").snFormat, "*");
    EXPECT_EQ(LoadTerminalModel("Open").pnFormat, "");
    EXPECT_EQ(LoadTerminalModel("").type, "");
}

TEST(ModelTable, SerialLengthLimitAndAutoMac)
{
    EXPECT_EQ(SerialLengthLimit("N????????", 0), 9);
    EXPECT_EQ(SerialLengthLimit("N????????", 3), 6);
    EXPECT_EQ(SerialLengthLimit("N???????*", 3), 0);
    EXPECT_EQ(SerialLengthLimit("*", 0), 0);
    // K40 and K40G are refused in any letter case. "k400" is allowed, so the name must match
    // whole, and an empty name is allowed too.
    for (const char* name : {"k40", "K40", "k40g", "K40G", "k40G"})
        EXPECT_FALSE(AutoMacAllowed(name)) << name;
    for (const char* name : {"k400", "TRM5000", ""})
        EXPECT_TRUE(AutoMacAllowed(name)) << name;
}

// A table as large as the ones factories keep: about 64 KB in 9,521 sections, a few of them with
// entries (a key written twice keeps its first value, as in every side file).
TEST(SideLists, LargeFidTableIsReadWhole)
{
    TempHome home;
    std::string text = "[ALL]\nany=fid-all\n";
    // Together with ALL, sections M1 to M9520 make 9521 sections. Every thousandth one gets
    // entries, where "A" repeats "a" in another case to show that keys compare without case.
    for (int i = 1; i < 9521; ++i) {
        text += "[M" + std::to_string(i) + "]\n";
        if (i % 1000 == 0)
            text += "a=fid-" + std::to_string(i) + "\nA=shadowed\nb=fid-" + std::to_string(i) + "b\n";
    }
    // Comment lines only pad the file past 64 KB; they add no section and no entry.
    while (text.size() < 64 * 1024)
        text += "; padding\n";
    WriteFile(FidTablePath(), text);
    const FID_TABLE table = LoadFidTable();
    ASSERT_EQ(table.size(), 9521u);
    EXPECT_EQ(table.front().first, "ALL");
    EXPECT_EQ(table[4711].first, "M4711");
    EXPECT_EQ(table.back().first, "M9520");
    // A section with no entries still takes its place in the table.
    EXPECT_TRUE(table[4711].second.empty());
    // The choices are the model's values in file order, then the ALL section's values. The model
    // is matched without case, and the shadowed "A" value never appears.
    EXPECT_EQ(FidChoices(table, "m9000"), (std::vector<std::string>{"fid-9000", "fid-9000b", "fid-all"}));
    EXPECT_EQ(FidChoices(table, "M4711"), (std::vector<std::string>{"fid-all"}));
}

TEST(SideLists, FidTableModelThenAll)
{
    TempHome home;
    WriteFile(FidTablePath(), "[ALL]\nany=fid-all\n[TRM5000]\nv1=fid-b\nv2=fid-a\n");
    FID_TABLE table = LoadFidTable();
    // File order is kept, so fid-b comes before fid-a, and an unknown model gets only the ALL
    // values.
    EXPECT_EQ(FidChoices(table, "trm5000"), (std::vector<std::string>{"fid-b", "fid-a", "fid-all"}));
    EXPECT_EQ(FidChoices(table, "other"), (std::vector<std::string>{"fid-all"}));
}

TEST(SideLists, IdentifierListsAndBarcodeSolutions)
{
    TempHome home;
    // "A001 , Bank one" splits at the comma into an identifier and a display name, both trimmed. A
    // value without a comma, or with nothing after it, serves as both. The empty value under 004
    // ends the list, so 005 is never read. Of the three solutions, the one with an empty name is
    // dropped, and the one with no value gets 0.
    WriteFile(SettingsFilePath(),
              "[APPID]\n001= A001 , Bank one \n002=PLAIN\n003=B002,\n004=\n005=AFTER_GAP\n"
              "[BARCODE_SOLUTIONS]\nCOUNT=3\nITEM_NAME_1=Alipay\nITEM_VALUE_1=7\nITEM_NAME_2=\n"
              "ITEM_VALUE_2=8\nITEM_NAME_3=Wechat\n");
    std::vector<ID_ITEM> ids = ReadIdentifierList("APPID");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].display, "Bank one");
    EXPECT_EQ(ids[0].identifier, "A001");
    EXPECT_EQ(ids[1].display, "PLAIN");
    EXPECT_EQ(ids[1].identifier, "PLAIN");
    EXPECT_EQ(ids[2].display, "B002,");
    EXPECT_EQ(ids[2].identifier, "B002,");
    std::vector<BARCODE_SOLUTION> solutions = ReadBarcodeSolutions();
    ASSERT_EQ(solutions.size(), 2u);
    EXPECT_EQ(solutions[0].name, "Alipay");
    EXPECT_EQ(solutions[0].value, 7);
    EXPECT_EQ(solutions[1].name, "Wechat");
    EXPECT_EQ(solutions[1].value, 0);
}

TEST(SideLists, CustomersAndMsrExceptions)
{
    TempHome home;
    // CRLF endings are stripped and blank lines are dropped.
    WriteFile(home.File("customer.txt"), "Bank A\r\n\r\nBank B\n");
    EXPECT_EQ(LoadCustomerList(home.File("customer.txt")), (std::vector<std::string>{"Bank A", "Bank B"}));
    // Only lines that start with a blank or tab count. Each range is inclusive at both ends, and
    // FROM=500 TO=500 matches exactly one serial.
    WriteFile(MsrExceptionPath(),
              " FROM=100\tTO=200\n"
              "FROM=300 TO=400\n"          // no leading blank: skipped
              "\tFROM=500 TO=500\n"
              "garbage\n");
    std::vector<MSR_RANGE> ranges = LoadMsrExceptions();
    ASSERT_EQ(ranges.size(), 2u);
    struct Case {
        const char* serial;
        bool exception;
    };
    // A serial's leading digits are compared, so "150ABC" falls in 100–200. A serial with no
    // leading digit, or an empty one, is never an exception.
    for (Case c : {Case{"100", true}, Case{"200", true}, Case{"201", false}, Case{"150ABC", true},
                   Case{"350", false}, Case{"500", true}, Case{"ABC", false}, Case{"", false}})
        EXPECT_EQ(IsMsrException(c.serial), c.exception) << c.serial;
    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(LoadMsrExceptions(home.File("missing.txt")).empty());
}

TEST(IdentitySettings, BoxesRoundTripAndDefaults)
{
    TempHome home;
    IDENTITY_FORM form;
    IDENTITY_PAGE_SETTINGS page;
    form.pn.checked = true;   // a missing key keeps the box's state
    LoadIdentitySettings(form, page);
    // With no settings file, the POS type defaults to TRM5000.
    EXPECT_EQ(page.posType, "TRM5000");
    EXPECT_TRUE(form.pn.checked);
    form.serial.checked = true;
    form.imei.checked = true;
    form.autoMac = true;
    form.type.checked = true;
    form.payUrl.text = "https://pay";
    page.posType = "K40";
    page.barcodeSolution = "Alipay";
    SaveIdentitySettings(form, page);
    // Boxes are stored as "1" or "0" under SetSN. "Set MAC" follows the unchecked mac1 box, not
    // autoMac, which is kept on its own.
    EXPECT_EQ(ReadSettingText("SetSN", "Set SN", ""), "1");
    EXPECT_EQ(ReadSettingText("SetSN", "SetImei", ""), "1");
    EXPECT_EQ(ReadSettingText("SetSN", "Set MAC", ""), "0");
    IDENTITY_FORM loaded;
    IDENTITY_PAGE_SETTINGS loadedPage;
    LoadIdentitySettings(loaded, loadedPage);
    EXPECT_TRUE(loaded.serial.checked && loaded.imei.checked && loaded.autoMac && loaded.type.checked);
    EXPECT_FALSE(loaded.mac1.checked);
    EXPECT_EQ(loadedPage.posType, "K40");
    EXPECT_EQ(loadedPage.barcodeSolution, "Alipay");
    EXPECT_EQ(loaded.payUrl.text, "https://pay");
}

TEST(IdentitySettings, CountersAdvanceWithinTheirLimits)
{
    TempHome home;
    // The end limit is stored with colons but compared in compact form. Each advance saves the
    // value it returns.
    WriteSettingText("SetSN", "EndBluetoothMac", "00:11:22:00:00:10");
    COUNTER_STEP mac = AdvanceBluetoothMac("00:11:22:00:00:0F");
    EXPECT_EQ(mac.next, "00:11:22:00:00:10");
    EXPECT_EQ(SavedBluetoothMac(), "00:11:22:00:00:10");
    mac = AdvanceBluetoothMac(mac.next);
    // Stepping past the limit returns nothing and clears the saved value. The message names the
    // limit in its compact form.
    EXPECT_EQ(mac.next, "");
    EXPECT_EQ(SavedBluetoothMac(), "");
    EXPECT_NE(mac.message.find("001122000010"), std::string::npos) << mac.message;

    std::string invalid;
    // A missing EndImei key gives no limit and leaves the error text empty.
    EXPECT_EQ(ImeiLimit(invalid), "");
    EXPECT_EQ(invalid, "");
    WriteSettingText("Limits", "EndImei", "490154203237519");
    // A limit with a wrong check digit is refused, and the error text quotes it.
    EXPECT_EQ(ImeiLimit(invalid), "");
    EXPECT_NE(invalid.find("490154203237519"), std::string::npos);
    WriteSettingText("Limits", "EndImei", "490154203237526");
    std::string limit = ImeiLimit(invalid);
    EXPECT_EQ(limit, "490154203237526");
    // The inclusive limit lets the step reach 490154203237526 exactly. The next step returns empty
    // and its message quotes the limit.
    COUNTER_STEP imei = AdvanceImei("490154203237518", limit);
    EXPECT_EQ(imei.next, "490154203237526");
    EXPECT_EQ(SavedImei(), "490154203237526");   // written as Imei, read as IMEI
    imei = AdvanceImei(imei.next, limit);
    EXPECT_EQ(imei.next, "");
    EXPECT_NE(imei.message.find("490154203237526"), std::string::npos);
}

} // namespace
