/*
 * Reads the terminal model table. ModelNames lists its sections for the model choice, and
 * LoadTerminalModel turns one section into a TERMINAL_MODEL with decoded and cleaned values.
 * SerialLengthLimit derives the serial-number edit's length from that model's SN pattern, and
 * AutoMacAllowed excludes two model names.
 */
#include "identity/modeltable.h"

#include "common/codepage.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <algorithm>

std::string ModelTablePath()
{
    return ToolHomeFile("TermnialType.ini");
}

std::vector<std::string> ModelNames(const std::string& file)
{
    return ReadSettingSectionNames(file);
}

TERMINAL_MODEL LoadTerminalModel(const std::string& name, const std::string& file)
{
    TERMINAL_MODEL model;
    model.name = name;
    if (name.empty())
        return model;
    // The table comes from Chinese systems too: values in GB18030 are read as text. Section
    // names stay bytes, as they are looked up with them.
    auto value = [&](const char* key, const char* def) {
        const std::string bytes = ReadSettingText(name, key, def, file);
        return DecodeFileBytes(bytes).value_or(bytes);
    };
    // Every pattern read through this falls back to "*" and loses its outer blanks; SN_Format is
    // read without it and keeps them.
    auto pattern = [&](const char* key) { return TrimBlanks(value(key, "*")); };
    model.type = RemoveBlanks(value("Type", ""));
    // Tabs are stripped separately from the blanks already removed above.
    model.type.erase(std::remove(model.type.begin(), model.type.end(), '\t'), model.type.end());
    model.snFormat = value("SN_Format", "*");
    model.blueNameFormat = pattern("BlueName_Format");
    model.pnFormat = pattern("PN_Format");
    model.batterySnFormat = pattern("BatterySN_Format");
    model.activationUrlFormat = pattern("BarcodeActiveURL_Format");
    return model;
}

int SerialLengthLimit(const std::string& snFormat, size_t prefixLength)
{
    if (snFormat.empty() || snFormat.back() == '*')
        return 0;
    size_t characters = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so each character counts once: "AB12"
    // counts 4, and a two-byte letter followed by "12" counts 3.
    for (unsigned char c : snFormat)
        if ((c & 0xC0) != 0x80)
            ++characters;
    // Example: a 10-character pattern with a 4-character prefix allows 6; a prefix of 10 or more
    // still allows 1, because 0 would mean no limit.
    if (characters <= prefixLength)
        return 1;
    return static_cast<int>(characters - prefixLength);
}

bool AutoMacAllowed(const std::string& modelName)
{
    return !EqualsNoCase(modelName, "k40") && !EqualsNoCase(modelName, "k40g");
}
