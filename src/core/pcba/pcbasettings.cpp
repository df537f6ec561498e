/*
 * Reads and writes the three PCBA keys through the generic settings helpers. Missing keys load as
 * no items, WriteDB off and an empty filter.
 */
#include "pcba/pcbasettings.h"

#include "common/settings.h"

namespace {
constexpr const char* kSection = "PCBA";
}

PCBA_SETTINGS LoadPcbaSettings(const std::string& file)
{
    PCBA_SETTINGS settings;
    settings.items = PcbaItemsFromText(ReadSettingText(kSection, "ITEMS", "", file));
    // Any nonzero stored value counts as on.
    settings.writeDb = ReadSettingInt(kSection, "WriteDB", 0, file) != 0;
    settings.comFilter = ReadSettingText(kSection, "ComFilter", "", file);
    return settings;
}

bool SavePcbaSettings(const PCBA_SETTINGS& settings, const std::string& file)
{
    // The && chain stops at the first failed write, leaving the later keys as they were.
    return WriteSettingText(kSection, "ITEMS", PcbaItemsText(settings.items), file) &&
           WriteSettingInt(kSection, "WriteDB", settings.writeDb ? 1 : 0, file) &&
           WriteSettingText(kSection, "ComFilter", settings.comFilter, file);
}
