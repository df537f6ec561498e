/*
 * Parses the terminal simulator's command-line options into TERMINAL_OPTIONS through one table of
 * definitions, each with a name, value name, help text and apply function. FindOption strips the
 * leading dashes and looks the name up in that table. ApplyTerminalOption runs the apply function,
 * TerminalOptionTakesValue tells whether the next argument is the value, and TerminalOptionsHelp
 * prints the same table as wrapped help. The table is built once on first use and lives until
 * exit, so pointers into it stay valid. The value parsers return false for a text they cannot
 * take, and ApplyTerminalOption turns that into an error message.
 */
#include "terminaloptions.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace {

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    // Signs are rejected here because strtoull would accept "-1" and wrap it to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // errno is reset so that an ERANGE from strtoull can be told apart from a value left by an
    // earlier call.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x" as hexadecimal and a leading 0 as octal, so "0x10" and "020" both give 16;
    // strtoull also skips leading white space.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // end at the start means no digits were read; any character left after the number, as in
    // "12k", fails.
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Decimal, or hexadecimal with 0x.
bool ParseStatusByte(const std::string& text, uint8_t& value)
{
    // ParseUnsigned enforces 0..255, so "256" fails rather than wrapping.
    uint64_t parsed;
    if (!ParseUnsigned(text, 255, parsed))
        return false;
    value = static_cast<uint8_t>(parsed);
    return true;
}

bool ParseU32(const std::string& text, uint32_t& value)
{
    uint64_t parsed;
    if (!ParseUnsigned(text, UINT32_MAX, parsed))
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Splits "left=right" at the first "="; false when there is none or the left side is empty.
bool SplitAssignment(const std::string& text, std::string& left, std::string& right)
{
    // eq == 0 rejects "=x"; the right side may be empty, and only the first "=" splits, so "a==b"
    // gives "a" and "=b".
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    left = text.substr(0, eq);
    right = text.substr(eq + 1);
    return true;
}

// "+8", "8", "-5", "UTC+8" or "none".
bool ParseTimeZone(TERMINAL_OPTIONS& o, std::string text)
{
    if (text == "none") {
        o.timeZoneValid = false;
        return true;
    }
    // Only the "UTC" prefix is stripped: "UTC+8" becomes "+8", and "UTC" alone leaves an empty
    // text that ParseUnsigned rejects.
    if (text.rfind("UTC", 0) == 0)
        text = text.substr(3);
    bool negative = false;
    // At most one sign is taken; "+-3" fails because ParseUnsigned rejects the second sign.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text = text.substr(1);
    }
    uint64_t hours;
    if (!ParseUnsigned(text, 127, hours))
        return false;
    o.timeZoneValid = true;
    // For "-5", hours is 5 with negative set, so -5 is stored; the accepted range is -127..127.
    o.timeZoneHours = negative ? -static_cast<int>(hours) : static_cast<int>(hours);
    return true;
}

// "CMD=S" or "CMD=S@N".
bool ParseStatusInjection(TERMINAL_OPTIONS& o, const std::string& text)
{
    std::string command, rest;
    if (!SplitAssignment(text, command, rest))
        return false;
    STATUS_INJECTION injection;
    std::string status = rest;
    // For "F4=6@2" the status text is "6" and the occurrence is 2; "@0" is rejected.
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        status = rest.substr(0, at);
        if (!ParseU32(rest.substr(at + 1), injection.occurrence) || injection.occurrence == 0)
            return false;
    }
    // The command is always hexadecimal while the status is parsed as a number, so "F4=10" injects
    // status ten; on any failure o.statuses is left unchanged.
    if (!ParseCommandByte(command, injection.command) || !ParseStatusByte(status, injection.status))
        return false;
    o.statuses.push_back(injection);
    return true;
}

bool ParseTextAnswer(TERMINAL_OPTIONS& o, const std::string& text)
{
    std::string command, answer;
    uint8_t code;
    if (!SplitAssignment(text, command, answer) || !ParseCommandByte(command, code))
        return false;
    // The answer may be empty or contain further "=" characters.
    o.textAnswers.emplace_back(code, answer);
    return true;
}

bool ParseConfigEntry(TERMINAL_OPTIONS& o, const std::string& text)
{
    std::string key, value;
    // A key containing a NUL is refused; each valid entry is appended in the order given, a
    // repeated key included.
    if (!SplitAssignment(text, key, value) || key.find('\0') != std::string::npos)
        return false;
    o.config.emplace_back(key, value);
    return true;
}

// "PATH" (an empty file) or "PATH=SIZE".
bool ParseFsFile(TERMINAL_OPTIONS& o, const std::string& text)
{
    // Without "=" the whole text is the path and the size stays 0.
    std::string path = text;
    uint32_t size = 0;
    // rfind splits at the last "=", so "a=b=12" is path "a=b" with 12 bytes; "x=" fails because an
    // empty size does not parse.
    const size_t eq = text.rfind('=');
    if (eq != std::string::npos) {
        path = text.substr(0, eq);
        if (!ParseU32(text.substr(eq + 1), size))
            return false;
    }
    if (path.empty())
        return false;
    o.fsFiles.emplace_back(path, size);
    return true;
}

bool ParseDeleteProgress(TERMINAL_OPTIONS& o, const std::string& text)
{
    // Any other text returns false and leaves deleteProgress as it was.
    if (text == "all")
        o.deleteProgress = DELETE_PROGRESS::ALL_ONLY;
    else if (text == "always")
        o.deleteProgress = DELETE_PROGRESS::ALWAYS;
    else if (text == "never")
        o.deleteProgress = DELETE_PROGRESS::NEVER;
    else
        return false;
    return true;
}

struct OPTION_DEF {
    const char* name;
    const char* valueName;  // nullptr: a flag without value
    const char* help;
    // Takes the options and the value text; true when the value was accepted.
    std::function<bool(TERMINAL_OPTIONS&, const std::string&)> apply;
};

const std::vector<OPTION_DEF>& OptionTable()
{
    using O = TERMINAL_OPTIONS;
    // A function-local static, built once on the first call; FindOption returns pointers into it.
    static const std::vector<OPTION_DEF> table = {
        {"model", "NAME", "model name in the machine information (default TDSIM-1)",
         [](O& o, const std::string& v) { o.model = v; return true; }},
        {"sn", "TEXT", "serial number (default SIM00000001)",
         [](O& o, const std::string& v) { o.serialNumber = v; return true; }},
        {"mac", "TEXT", "network (MAC) address (default 00:1A:2B:3C:4D:5E)",
         [](O& o, const std::string& v) { o.mac = v; return true; }},
        {"cid", "N", "customer identifier, 32-bit (default 0)",
         [](O& o, const std::string& v) { return ParseU32(v, o.cid); }},
        {"sboot-version", "TEXT", "S-Boot version (default \"SBOOT 1.0.0\")",
         [](O& o, const std::string& v) { o.sbootVersion = v; return true; }},
        {"kernel-version", "TEXT", "kernel (firmware) version (default \"KERNEL 1.0.0\")",
         [](O& o, const std::string& v) { o.kernelVersion = v; return true; }},
        {"free-space", "KIB",
         "free space in KiB at start (default 65536); received files use it up, deletes free it",
         [](O& o, const std::string& v) { return ParseU32(v, o.freeSpaceKiB); }},
        {"config", "KEY=VALUE",
         "configuration entry of the 0xFB answer, after TYPE, SN, MAC and CID; a key given "
         "again replaces its value (repeatable)",
         ParseConfigEntry},
        {"lowercase-macs", nullptr,
         "keep written MAC addresses in lower case, as some terminals report them",
         [](O& o, const std::string&) { o.lowerCaseMacs = true; return true; }},
        {"no-transport-key", nullptr,
         "answer the security query (0xA0) without TRANS_KEY and AUTH_PK",
         [](O& o, const std::string&) { o.noTransportKey = true; return true; }},
        {"bare-security-text", nullptr,
         "answer the security query (0xA0) with its elements alone, without the enclosing POS "
         "element",
         [](O& o, const std::string&) { o.bareSecurityText = true; return true; }},
        {"status", "CMD=S[@N]",
         "answer command CMD (hex, such as 0xF4) with status S instead of handling it; with @N "
         "only the N-th such request of each conversation; the first matching one applies "
         "(repeatable)",
         ParseStatusInjection},
        {"text-answer", "CMD=TEXT",
         "text answered after the status by text command CMD (0xA0, 0xA5, 0xA6, 0xA9, "
         "0xB0..0xB6); for 0xB4 the text is served in Base64 packs at the asked offsets",
         ParseTextAnswer},
        {"app-id", "ID",
         "APPID the payment application already holds, reported by the key-parameter query "
         "(0xA9) when no --text-answer is given for it (default: none)",
         [](O& o, const std::string& v) { o.appId = v; return true; }},
        {"store", "DIR",
         "write every completely received file under DIR with its announced name (names are "
         "kept inside DIR: \"..\" and absolute parts are dropped)",
         [](O& o, const std::string& v) { o.storeDirectory = v; return !v.empty(); }},
        {"block-size", "N", "maximum data block size announced in the handshake (default 8192)",
         [](O& o, const std::string& v) { return ParseU32(v, o.blockSize); }},
        {"timezone", "UTC+H|none",
         "time zone announced in the handshake, as an offset from UTC in hours (default +8); "
         "none marks it as not given",
         ParseTimeZone},
        {"no-compression", nullptr, "announce in the handshake that blocks must not be compressed",
         [](O& o, const std::string&) { o.compression = false; return true; }},
        {"handshake-length", "N",
         "length of the handshake answer, 2..11 bytes (default 10; 11 appends a stray byte)",
         [](O& o, const std::string& v) {
             // Accepts 2 through 11 inclusive.
             return ParseU32(v, o.handshakeLength) && o.handshakeLength >= 2 &&
                    o.handshakeLength <= 11;
         }},
        {"max-baud", "N",
         "highest bit rate the terminal accepts with 0xF7 (default 921600); a higher or "
         "non-standard rate is answered with 115200",
         [](O& o, const std::string& v) { return ParseU32(v, o.maxBaud); }},
        {"fs-preset", "standard|empty",
         "initial user file system: standard (user0..user15, user0 and user1 with lib, fonts, "
         "Desktop and an application) or empty (user0..user15 only)",
         [](O& o, const std::string& v) {
             o.fsPreset = v;
             // Only these two exact, case-sensitive names are accepted.
             return v == "standard" || v == "empty";
         }},
        {"fs-file", "PATH[=SIZE]",
         "add a file of SIZE bytes (default 0), creating its directories (repeatable)",
         ParseFsFile},
        {"list-frame-size", "N",
         "most entry bytes in one directory listing frame; bigger listings go in several "
         "frames (default 1024)",
         [](O& o, const std::string& v) { return ParseU32(v, o.listFrameSize) && o.listFrameSize >= 2; }},
        {"delete-progress", "all|always|never",
         "when 0xF3 answers with progress frames: only for deleting all user files (default), "
         "always, or never",
         ParseDeleteProgress},
        {"delete-steps", "N",
         "progress frames after 0%: N gives 0%, 100/N %, ... 100% (default 2)",
         [](O& o, const std::string& v) {
             // Accepts 1..100 inclusive; with N=4 the frames are at 0, 25, 50, 75 and 100 percent.
             return ParseU32(v, o.deleteSteps) && o.deleteSteps >= 1 && o.deleteSteps <= 100;
         }},
        {"delete-step-ms", "MS", "pause between delete progress frames (default 100)",
         [](O& o, const std::string& v) { return ParseU32(v, o.deleteStepMs); }},
        {"barcode-device", nullptr,
         "act as a barcode template device: 0xA6 answers the serial number, 0xB0..0xB6 store "
         "templates, serve parameter sets back and return merchant keys",
         [](O& o, const std::string&) { o.barcodeDevice = true; return true; }},
        {"barcode-pack-size", "N", "pack size the barcode device answers to 0xB0 (default 7985)",
         [](O& o, const std::string& v) { return ParseU32(v, o.barcodePackSize); }},
        {"barcode-template", "NAME=FILE",
         "a template the barcode device holds at start, with the parameter set read from FILE "
         "(repeatable)",
         [](O& o, const std::string& v) {
             std::string name, path;
             // Both sides must be non-empty; the path is only recorded here, not read.
             if (!SplitAssignment(v, name, path) || name.empty() || path.empty())
                 return false;
             o.barcodeTemplates.emplace_back(name, path);
             return true;
         }},
        {"code-page", "GB18030|UTF-8",
         "the code page of the device's texts (default GB18030, as the devices keep them); names "
         "given on the command line are held in it",
         [](O& o, const std::string& v) {
             if (v != "GB18030" && v != "UTF-8")
                 return false;
             // The match is exact and case-sensitive, so "utf-8" is refused.
             o.utf8Device = v == "UTF-8";
             return true;
         }},
    };
    return table;
}

std::string StripDashes(const std::string& name)
{
    size_t start = 0;
    // At most two dashes are removed: "--sn" and "-sn" both become "sn", a bare "sn" also matches,
    // and "---sn" leaves "-sn", which matches nothing.
    while (start < name.size() && start < 2 && name[start] == '-')
        ++start;
    return name.substr(start);
}

const OPTION_DEF* FindOption(const std::string& name)
{
    const std::string bare = StripDashes(name);
    for (const OPTION_DEF& def : OptionTable()) {
        if (bare == def.name)
            return &def;
    }
    return nullptr;
}

}  // namespace

bool ParseCommandByte(const std::string& text, uint8_t& value)
{
    std::string digits = text;
    // The prefix is stripped only when digits follow it; a bare "0x" then fails the hex check.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // One or two hex digits, always read as hexadecimal: "F4", "0xf4" and "4" work, "10" is 0x10,
    // and "100" fails.
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    // The digits are already checked, so strtoul cannot fail here and the value fits in a byte.
    value = static_cast<uint8_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

bool ApplyTerminalOption(TERMINAL_OPTIONS& options, const std::string& name,
                         const std::string& value, std::string& error)
{
    // Cleared first, so a false result with an empty error means the name is not a terminal option
    // and the caller can try other option sets.
    error.clear();
    const OPTION_DEF* def = FindOption(name);
    if (def == nullptr)
        return false;
    // Flags receive the value too but ignore it.
    if (!def->apply(options, value)) {
        error = "invalid value for --" + std::string(def->name) + ": \"" + value + "\"";
        return false;
    }
    return true;
}

bool TerminalOptionTakesValue(const std::string& name)
{
    const OPTION_DEF* def = FindOption(name);
    // False both for flags and for unknown names.
    return def != nullptr && def->valueName != nullptr;
}

std::string TerminalOptionsHelp()
{
    constexpr size_t kIndent = 30;
    constexpr size_t kWidth = 100;
    std::string help;
    // One entry per table row, in table order.
    for (const OPTION_DEF& def : OptionTable()) {
        std::string line = "  --" + std::string(def.name);
        if (def.valueName != nullptr)
            line += " " + std::string(def.valueName);
        // A name column of 30 or more characters goes on its own line: "  --barcode-template
        // NAME=FILE" is exactly 30, so its help starts on the next line.
        if (line.size() >= kIndent) {
            help += line + "\n";
            line.clear();
        }
        // Pads the column to 30 characters; after a flush the line is empty and becomes 30 spaces.
        line.resize(kIndent, ' ');
        // Word-wrap the description into the column.
        const std::string text = def.help;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t next = text.find(' ', pos);
            if (next == std::string::npos)
                next = text.size();
            const std::string word = text.substr(pos, next - pos);
            // Breaks only when the line already holds a word, so a word longer than 70 characters
            // still goes on the line and runs past 100.
            if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
                help += line + "\n";
                line.assign(kIndent, ' ');
            }
            if (line.size() > kIndent)
                line += ' ';
            line += word;
            // Skips the space; consecutive spaces give empty words that add only a separating
            // space.
            pos = next + 1;
        }
        // Flushes the last, partly filled line of each description.
        help += line + "\n";
    }
    // The status list is fixed text and does not come from the table.
    help += "\nTerminal statuses (answer byte 1): 0 done, 1 file already present (same name and\n"
            "SHA-1), 2 malformed request or corrupt block, 3 block without a file download,\n"
            "4 more listing frames follow, 5 block not at the next offset or past the end (the\n"
            "download is dropped), 6 no space or the store directory cannot be written, 7 SHA-1\n"
            "mismatch (the file is dropped), 10 no such file or directory, 0xFE unknown command,\n"
            "0xFF delete progress follows.\n";
    return help;
}
