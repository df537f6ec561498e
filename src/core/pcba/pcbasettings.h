#pragma once
// Settings of the PCBA station, section "PCBA" of the settings file: ITEMS (the items text;
// every keyword in it ticks its item), WriteDB (0/1) and ComFilter (the port filter text).
#include "pcba/pcbaitems.h"

#include <string>

struct PCBA_SETTINGS {
    PcbaItemSet items;
    bool writeDb = false;
    std::string comFilter;
};

PCBA_SETTINGS LoadPcbaSettings(const std::string& file = "");
bool SavePcbaSettings(const PCBA_SETTINGS& settings, const std::string& file = "");
