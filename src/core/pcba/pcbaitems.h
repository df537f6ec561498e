#pragma once
// The test items of the PCBA station: each has a check box, a caption and the keyword the
// board knows it by. The board asks for the ticked items ("req") and gets their keywords in
// this order, each followed by a comma (the last comma stays).
#include <array>
#include <bitset>
#include <cstddef>
#include <string>

struct PCBA_TEST_ITEM {
    const char* control;   // check box name, e.g. "chkBattery"
    const char* caption;   // "Battery"
    const char* keyword;   // "battery"
};

constexpr size_t kPcbaItemCount = 23;
using PcbaItemSet = std::bitset<kPcbaItemCount>;

// The items in control order.
const std::array<PCBA_TEST_ITEM, kPcbaItemCount>& PcbaTestItems();

// "battery,printer," for Battery and Printer; empty when nothing is ticked.
std::string PcbaItemsText(const PcbaItemSet& ticked);

// The items whose keywords appear in a comma-separated list (the ITEMS setting); unknown
// keywords and blanks are ignored.
PcbaItemSet PcbaItemsFromText(const std::string& text);

// A list the operator typed: each comma-separated name is an item's keyword or its caption
// (letter case aside); blanks around names and empty names are skipped. False when a name is
// neither; unknown then holds the first such name.
bool ParsePcbaItemList(const std::string& text, PcbaItemSet& items, std::string& unknown);

// "battery, tf, ..." : every keyword, for a message that lists what is accepted.
std::string PcbaItemKeywords();
