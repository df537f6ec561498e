#pragma once
// The model table "TermnialType.ini" in the tool's home: one section per terminal model, giving
// the model name written to the terminal and the format patterns of the identity fields.
#include <string>
#include <vector>

struct TERMINAL_MODEL {
    std::string name;                       // section name, as chosen in the model list
    std::string type;                       // "Type", all blanks removed
    std::string snFormat = "*";             // "SN_Format", as written
    std::string blueNameFormat = "*";       // the other patterns trimmed
    std::string pnFormat = "*";
    std::string batterySnFormat = "*";
    std::string activationUrlFormat = "*";
};

// "TermnialType.ini" in the tool's home.
std::string ModelTablePath();

// The section names of the table in file order.
std::vector<std::string> ModelNames(const std::string& file = ModelTablePath());

// The model's entry; the defaults of TERMINAL_MODEL for missing keys. An empty name gives the
// defaults with an empty type.
TERMINAL_MODEL LoadTerminalModel(const std::string& name, const std::string& file = ModelTablePath());

// Length limit of the serial-number edit: the character count of snFormat (0 = no limit when
// the pattern ends with "*"), less the prefix length when there is a limit (at least 1).
int SerialLengthLimit(const std::string& snFormat, size_t prefixLength);

// Automatic MAC allocation is not offered for the models "k40" and "k40g" (any letter case).
bool AutoMacAllowed(const std::string& modelName);
