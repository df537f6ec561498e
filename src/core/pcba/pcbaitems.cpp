/*
 * Holds the fixed table of PCBA test items and converts between a set of ticked items, one bit per
 * table index, and text. PcbaItemsText and PcbaItemsFromText round-trip exact keywords.
 * ParsePcbaItemList takes operator input by keyword or caption in any case and reports the first
 * unknown name.
 */
#include "pcba/pcbaitems.h"

#include <strings.h>

namespace {

// Strips only spaces and tabs at both ends; an all-blank text becomes empty.
std::string TrimmedName(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

const std::array<PCBA_TEST_ITEM, kPcbaItemCount>& PcbaTestItems()
{
    // Built once on first call; an item's bit in PcbaItemSet is its position here, so reordering
    // changes both the bits and the order of the keyword text.
    static const std::array<PCBA_TEST_ITEM, kPcbaItemCount> items = {{
        {"chkBattery", "Battery", "battery"},
        {"chkTf", "TF", "tf"},
        {"chkTouchscreen", "Touchscreen", "touchscreen"},
        {"chkKeyboard", "Keyboard", "keyboard"},
        {"chkBeep", "Beep", "beep"},
        {"chkAudio", "Audio", "audio"},
        {"chkEarplug", "Earplug", "earplug"},
        {"chkMic", "Mic", "mic"},
        {"chkLcd", "LCD", "lcd"},
        {"chkLed", "LED", "nfc_led"},
        {"chkMsr", "Msr", "msr"},
        {"chkIc", "IC", "ic"},
        {"chkSam", "SAM", "sam"},
        {"chkNfc", "NFC", "nfc"},
        {"chkTime", "Time", "time"},
        {"chkBluetooth", "Bluetooth", "bluetooth"},
        {"chkGps", "GPS", "gps"},
        {"chkWifi", "WIFI", "wifi"},
        {"chkSim", "Wireless", "wireless"},
        {"chkSim2", "SIM2", "2sim"},
        {"chkBarscanner", "Barscanner", "barscanner"},
        {"chkPrinter", "Printer", "printer"},
        {"chkBacklight", "kbd_backlight", "kbd_backlight"},
    }};
    return items;
}

std::string PcbaItemsText(const PcbaItemSet& ticked)
{
    std::string text;
    for (size_t i = 0; i < kPcbaItemCount; ++i) {
        if (ticked.test(i)) {
            text += PcbaTestItems()[i].keyword;
            text += ',';
        }
    }
    return text;
}

PcbaItemSet PcbaItemsFromText(const std::string& text)
{
    PcbaItemSet set;
    size_t start = 0;
    // The <= lets the piece after the last comma be read, and a trailing comma gives an empty word
    // that matches nothing. Matching is exact, so "battery,printer," sets bits 0 and 21 but
    // "Battery" sets none.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string word = text.substr(start, comma - start);
        for (size_t i = 0; i < kPcbaItemCount; ++i) {
            if (word == PcbaTestItems()[i].keyword)
                set.set(i);
        }
        start = comma + 1;
    }
    return set;
}

bool ParsePcbaItemList(const std::string& text, PcbaItemSet& items, std::string& unknown)
{
    items.reset();
    unknown.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string name = TrimmedName(text.substr(start, comma - start));
        start = comma + 1;
        // Empty pieces, as from ",," or a trailing comma, are skipped rather than reported.
        if (name.empty())
            continue;
        bool known = false;
        for (size_t i = 0; i < kPcbaItemCount; ++i) {
            const PCBA_TEST_ITEM& item = PcbaTestItems()[i];
            if (strcasecmp(name.c_str(), item.keyword) == 0 || strcasecmp(name.c_str(), item.caption) == 0) {
                items.set(i);
                known = true;
            }
        }
        if (!known) {
            // Bits set for names before the unknown one stay set in items.
            unknown = name;
            return false;
        }
    }
    return true;
}

std::string PcbaItemKeywords()
{
    std::string text;
    for (const PCBA_TEST_ITEM& item : PcbaTestItems())
        text += (text.empty() ? "" : ", ") + std::string(item.keyword);
    return text;
}
