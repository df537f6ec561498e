#include "pcba/pcbaitems.h"

const std::array<PCBA_TEST_ITEM, kPcbaItemCount>& PcbaTestItems()
{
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
