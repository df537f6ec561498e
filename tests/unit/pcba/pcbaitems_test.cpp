/*
 * Checks how a set of ticked PCBA test items turns into comma-separated keyword text and back, and
 * how the PCBA settings are saved and loaded. The Tick helper builds each expected set by looking
 * keywords up in PcbaTestItems, so no expectation depends on item indices. The text always follows
 * table order and ends each keyword with a comma, whatever order the items were ticked in.
 */
#include "pcba/pcbaitems.h"
#include "pcba/pcbasettings.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Sets the bit at the table index of each keyword that matches exactly; a keyword missing from the
// table sets nothing.
PcbaItemSet Tick(std::initializer_list<const char*> keywords)
{
    PcbaItemSet set;
    for (const char* keyword : keywords) {
        for (size_t i = 0; i < kPcbaItemCount; ++i) {
            if (std::string(PcbaTestItems()[i].keyword) == keyword)
                set.set(i);
        }
    }
    return set;
}

}  // namespace

TEST(PcbaItems, TextListsTickedKeywordsInControlOrderWithTrailingComma)
{
    struct Case {
        PcbaItemSet ticked;
        const char* text;
    };
    const Case cases[] = {
        {Tick({"printer", "battery"}), "battery,printer,"},
        {Tick({"battery", "tf"}), "battery,tf,"},
        {Tick({"nfc_led", "2sim", "kbd_backlight"}), "nfc_led,2sim,kbd_backlight,"},
        {PcbaItemSet{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PcbaItemsText(c.ticked), c.text);
    // set() with no argument ticks every item, so this literal is the whole table in its order.
    EXPECT_EQ(PcbaItemsText(PcbaItemSet{}.set()),
              "battery,tf,touchscreen,keyboard,beep,audio,earplug,mic,lcd,nfc_led,msr,ic,sam,nfc,"
              "time,bluetooth,gps,wifi,wireless,2sim,barscanner,printer,kbd_backlight,");
}

TEST(PcbaItems, SettingTextTicksExactKeywordsOnly)
{
    // "led" is not "nfc_led", "sim" not "2sim"; blanks and unknown words are ignored.
    EXPECT_EQ(PcbaItemsFromText("battery,printer,"), Tick({"battery", "printer"}));
    // Each comma-separated piece must equal a whole keyword: "led" and "sim" tick nothing, and the
    // empty piece and "bogus" are skipped.
    EXPECT_EQ(PcbaItemsFromText("led,sim,,nfc_led,bogus"), Tick({"nfc_led"}));
    EXPECT_EQ(PcbaItemsFromText(""), PcbaItemSet{});
    const PcbaItemSet all = PcbaItemSet{}.set();
    // Converting the full set to text and parsing it back gives the full set again.
    EXPECT_EQ(PcbaItemsFromText(PcbaItemsText(all)), all);
    std::set<std::string> keywords;
    for (const PCBA_TEST_ITEM& item : PcbaTestItems())
        keywords.insert(item.keyword);
    // Keywords must be unique; otherwise two items would share one piece of text and parsing could
    // not tell them apart.
    EXPECT_EQ(keywords.size(), kPcbaItemCount);
}

TEST(PcbaSettings, RoundTripThroughSectionPcba)
{
    // TempHome gives the settings a scratch home, so the first load sees no saved values and
    // returns the defaults.
    TempHome home;
    const PCBA_SETTINGS defaults = LoadPcbaSettings();
    EXPECT_TRUE(defaults.items.none());
    EXPECT_FALSE(defaults.writeDb);
    EXPECT_EQ(defaults.comFilter, "");

    PCBA_SETTINGS settings;
    settings.items = Tick({"battery", "printer"});
    settings.writeDb = true;
    settings.comFilter = "USB Serial Port (";
    ASSERT_TRUE(SavePcbaSettings(settings));
    const PCBA_SETTINGS loaded = LoadPcbaSettings();
    EXPECT_EQ(loaded.items, settings.items);
    EXPECT_TRUE(loaded.writeDb);
    EXPECT_EQ(loaded.comFilter, "USB Serial Port (");
}
