// Port name rules: COMn parsing, COM numbers in friendly names, the port list rules and the
// matching of USB device names.
#include "link/portdiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ParsePortName takes "COM" in any case plus digits worth 1 to 255, and leading zeros are allowed
// ("COM007" gives 7); anything else gives -1: zero, 256, no digits, trailing text, a leading
// space, other prefixes, paths, empty text and a digit run too long to fit.
TEST(ParsePortName, AcceptsComAnyCaseWithNumberInRange)
{
    const std::pair<std::string, int> cases[] = {
        {"COM1", 1},   {"com7", 7},    {"cOm12", 12}, {"COM255", 255}, {"COM007", 7},
        {"COM0", -1},  {"COM256", -1}, {"COM", -1},   {"COMx", -1},    {"COM1x", -1},
        {"COM-1", -1}, {" COM1", -1},  {"CON1", -1},  {"ttyS0", -1},   {"/dev/ttyS0", -1},
        {"", -1},      {"COM99999999999", -1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(ParsePortName(name), number) << "'" << name << "'";
}

TEST(PortNameFromNumber, OnlyNumbersOneTo255)
{
    EXPECT_EQ(PortNameFromNumber(1), "COM1");
    EXPECT_EQ(PortNameFromNumber(255), "COM255");
    // Outside 1 to 255 the result is empty text, not a name.
    EXPECT_EQ(PortNameFromNumber(0), "");
    EXPECT_EQ(PortNameFromNumber(256), "");
}

// Unlike ParsePortName, 0 means no number here. The last well-formed COMn wins ("Bridge COM9
// adapter (COM3)" gives 3), a later "(COMx)" does not cancel an earlier COM3, and an out-of-range
// number gives 0 rather than being clamped.
TEST(PortNumberInText, FindsLastComNumberInRange)
{
    const std::pair<std::string, int> cases[] = {
        {"USB Serial Port (COM12)", 12},
        {"COM5", 5},
        {"FT232R USB UART (COM255)", 255},
        {"Prolific (COM0)", 0},
        {"Prolific (COM300)", 0},
        {"Prolific (COM1234)", 0},
        {"Bridge COM9 adapter (COM3)", 3},
        {"Port (COM3) (COMx)", 3},
        {"Communications Port", 0},
        {"", 0},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(PortNumberInText(text), number) << "'" << text << "'";
}

TEST(FillPortListFrom, AppliesDedupeAndFilterRules)
{
    // Duplicates and an unclosed parenthesis are placed on purpose; "Odd (name)..." holds the
    // filter text but does not start with it.
    const std::vector<std::string> friendlyNames = {
        "USB Serial Port (COM12)", "Prolific USB-to-Serial (COM3)", "USB Serial Port (COM12)",
        "USB Serial Port (COM4)",  "Odd (name) USB Serial Port (COM7)", "USB Serial (broken",
    };
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool friendly;
        std::string filter;
        std::vector<std::string> expected;
    };
    // A filter keeps only friendly names that begin with it and reduces them to the text after the
    // last "(": "USB Serial (broken" becomes "broken". For plain names the filter skips nothing,
    // but the part in parentheses is still taken, so "X (COM9)" becomes "COM9" and then counts as
    // a duplicate of the next entry.
    const Case cases[] = {
        {"plain names, no filter", {"COM3", "COM1", "COM3"}, false, "", {"COM3", "COM1"}},
        {"friendly, no filter: whole names, once each", friendlyNames, true, "",
         {"USB Serial Port (COM12)", "Prolific USB-to-Serial (COM3)", "USB Serial Port (COM4)",
          "Odd (name) USB Serial Port (COM7)", "USB Serial (broken"}},
        {"friendly with filter: port inside the last parentheses, others skipped",
         friendlyNames, true, "USB Serial", {"COM12", "COM4", "broken"}},
        {"filter matching nothing", friendlyNames, true, "Silicon Labs", {}},
        {"plain names with filter: no skipping, names kept", {"COM1", "COM2", "COM1"}, false,
         "USB", {"COM1", "COM2"}},
        {"plain names with filter and parentheses", {"X (COM9)", "COM9"}, false, "Y",
         {"COM9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Pre-filled so each case also shows that the list is replaced, not appended to.
        std::vector<std::string> list = {"left over"};
        FillPortListFrom(list, c.names, c.friendly, c.filter);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(NameRefersToDevice, MatchesDeviceAndPathsBelowItOnly)
{
    const std::string device = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    struct Case {
        std::string name;
        bool refers;
    };
    // "1-2.1" and "1-20" share the device's text as a prefix but are other devices; only the
    // device itself or a path continuing after a "/" counts, and the parent does not.
    const Case cases[] = {
        {device, true},
        {device + "/1-2:1.0", true},
        {device + "/1-2:1.0/ttyUSB0/tty/ttyUSB0", true},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2.1", false},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2.1/1-2.1:1.0", false},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-20/1-20:1.0", false},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameRefersToDevice(c.name, device), c.refers) << c.name;
    // An empty device matches nothing, not even its own path.
    EXPECT_FALSE(NameRefersToDevice(device, ""));
}

} // namespace
