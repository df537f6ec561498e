// The COMn alias table and the listing of present ports, with ptys as devices. Real serial
// devices of the machine may be listed too, so the checks look only at the test's own ports.
#include "common/settings.h"
#include "link/portdiscovery.h"
#include "link/serialport.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Tells whether item appears anywhere in list.
bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Returns a pointer into ports, valid only while that vector lives unchanged; nullptr if no port
// has that name.
const SERIAL_PORT_INFO* FindPort(const std::vector<SERIAL_PORT_INFO>& ports,
                                 const std::string& name)
{
    for (const auto& port : ports)
        if (port.name == name)
            return &port;
    return nullptr;
}

// /dev/tty0 ... /dev/tty63: the kernel's virtual terminals.
bool IsVirtualTerminal(const std::string& device)
{
    // Matches "/dev/tty" followed by a digit. "/dev/tty" itself (length 8) and "/dev/ttyS0" do not
    // match.
    return device.rfind("/dev/tty", 0) == 0 && device.size() > 8 &&
           std::isdigit(static_cast<unsigned char>(device[8]));
}

// Collects names through the callback; friendly chooses the friendly-name enumeration instead of
// plain names.
std::vector<std::string> EnumeratedNames(bool friendly)
{
    std::vector<std::string> names;
    auto collect = [&](const std::string& name) { names.push_back(name); };
    if (friendly)
        EnumSerialPortsFriendly(collect);
    else
        EnumSerialPorts(collect);
    return names;
}

class PortAliasTest : public ::testing::Test {
protected:
    // TempHome keeps the alias table and tdtool.ini in a scratch home, so every test starts with
    // an empty table.
    TempHome home;
};

TEST_F(PortAliasTest, NewIdentityTakesLowestFreeNumberAndKeepsIt)
{
    // COM1 and COM3 are taken, so the next new identity gets the lowest free number, COM2, and the
    // one after gets COM4. A known identity gets its stored number back.
    ASSERT_TRUE(WriteSettingText(kPortsSection, "COM1", "pci-0000:00:14.0-usb-0:1:1.0"));
    ASSERT_TRUE(WriteSettingText(kPortsSection, "COM3", "pci-0000:00:14.0-usb-0:3:1.0"));

    EXPECT_EQ(PortAlias("pci-0000:00:14.0-usb-0:2:1.0"), "COM2");
    EXPECT_EQ(PortAlias("/dev/pts/77"), "COM4");
    EXPECT_EQ(PortAlias("pci-0000:00:14.0-usb-0:3:1.0"), "COM3");
    EXPECT_EQ(PortAlias("pci-0000:00:14.0-usb-0:2:1.0"), "COM2");
    EXPECT_EQ(PortAlias(""), "");
    // New assignments are stored in the ports section under their COM key.
    EXPECT_EQ(ReadSettingText(kPortsSection, "COM2", ""), "pci-0000:00:14.0-usb-0:2:1.0");
    EXPECT_EQ(ReadSettingText(kPortsSection, "COM4", ""), "/dev/pts/77");
}

TEST_F(PortAliasTest, KeysAreReadIgnoringCaseAndFullTableAssignsNothing)
{
    {
        // Writes lower-case keys com1 to comN, filling every number. The inner scope closes the
        // stream, so the file is complete before PortAlias reads it.
        std::ofstream ini(home.File("tdtool.ini"));
        ini << "[ports]\n";
        for (int n = 1; n <= kMaxPortNumber; ++n)
            ini << "com" << n << "=identity-" << n << "\n";
    }
    EXPECT_EQ(PortAlias("identity-42"), "COM42");
    // With no free number, a new identity gets an empty name and the table keeps exactly
    // kMaxPortNumber entries.
    EXPECT_EQ(PortAlias("identity-new"), "");
    EXPECT_EQ(ReadSettingSection(kPortsSection).size(), static_cast<size_t>(kMaxPortNumber));
}

// A pty entry is a port while its path exists, under the path as given (a link stays a link);
// it keeps its number while away, and a new device does not take that number.
TEST_F(PortAliasTest, PtyEntryListedWhilePathExistsAndKeepsNumber)
{
    PtyPair first;
    PtyPair second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    const std::string firstLink = home.File("sim-a");
    const std::string secondLink = home.File("sim-b");
    ASSERT_TRUE(first.MakeLink(firstLink));
    ASSERT_TRUE(second.MakeLink(secondLink));
    const std::string firstName = PortAlias(firstLink);
    const std::string secondName = PortAlias(secondLink);
    ASSERT_FALSE(firstName.empty());
    ASSERT_FALSE(secondName.empty());
    ASSERT_NE(firstName, secondName);

    auto ports = ListSerialPorts();
    const SERIAL_PORT_INFO* port = FindPort(ports, firstName);
    ASSERT_NE(port, nullptr);
    // The device is the link path as given, not the pty it points to.
    EXPECT_EQ(port->device, firstLink);
    EXPECT_EQ(port->friendly, "Pseudo terminal (" + firstName + ")");
    EXPECT_EQ(port->number, ParsePortName(firstName));
    EXPECT_TRUE(port->usbDevice.empty());
    EXPECT_EQ(PortDevicePath(firstName), firstLink);
    std::string lower = firstName;
    // A lower-case port name resolves to the same device.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(PortDevicePath(lower), firstLink);

    // While the link is gone, the port is not listed, has no device path and cannot be opened; the
    // other pty stays listed.
    first.RemoveLink(); // unplugged
    ports = ListSerialPorts();
    EXPECT_EQ(FindPort(ports, firstName), nullptr);
    EXPECT_NE(FindPort(ports, secondName), nullptr);
    EXPECT_EQ(PortDevicePath(firstName), "");
    EXPECT_EQ(SerialOpenByName(firstName.c_str(), 115200), -1);

    PtyPair third;
    ASSERT_TRUE(third.Ok());
    ASSERT_TRUE(third.MakeLink(home.File("sim-c")));
    const std::string thirdName = PortAlias(home.File("sim-c"));
    // The absent device keeps its number, so the new device must get a different one.
    EXPECT_NE(thirdName, firstName) << "a new device took the number of an absent one";

    // Once the link is made again, the same identity gets its old name back and is listed again.
    ASSERT_TRUE(first.MakeLink(firstLink)); // plugged in again
    EXPECT_EQ(PortAlias(firstLink), firstName);
    EXPECT_NE(FindPort(ListSerialPorts(), firstName), nullptr);
}

TEST_F(PortAliasTest, PathEntryThatIsNotADeviceIsNotListed)
{
    // A plain file gets an alias but is not listed as a port, and neither is a path that does not
    // exist.
    std::ofstream(home.File("plain")) << "x";
    const std::string plainName = PortAlias(home.File("plain"));
    const std::string goneName = PortAlias(home.File("gone"));
    ASSERT_FALSE(plainName.empty());
    auto ports = ListSerialPorts();
    EXPECT_EQ(FindPort(ports, plainName), nullptr);
    EXPECT_EQ(FindPort(ports, goneName), nullptr);
}

TEST_F(PortAliasTest, EnumerationsAndListsShowPresentPtyPorts)
{
    PtyPair a;
    PtyPair b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    const std::string aName = PortAlias(a.SlavePath());
    const std::string bName = PortAlias(b.SlavePath());

    auto names = EnumeratedNames(false);
    EXPECT_TRUE(Contains(names, aName));
    EXPECT_TRUE(Contains(names, bName));
    auto friendly = EnumeratedNames(true);
    EXPECT_TRUE(Contains(friendly, "Pseudo terminal (" + aName + ")"));
    // Both enumerations list the same number of ports.
    EXPECT_EQ(names.size(), friendly.size());

    // With a limit of 255, the names and their order match the plain enumeration; a limit of 1
    // gives at most one name.
    auto slots = ListSerialPortNames(255);
    EXPECT_EQ(slots, names);
    EXPECT_EQ(ListSerialPortNames(1).size(), std::min<size_t>(1, names.size()));

    std::vector<std::string> list;
    // With the filter on, only ports whose friendly name matches are kept. The list is refilled,
    // not appended to, so a filter that matches nothing leaves it empty. With the filter off,
    // every name is listed.
    FillPortList(list, true, "Pseudo terminal");
    EXPECT_TRUE(Contains(list, aName));
    EXPECT_TRUE(Contains(list, bName));
    FillPortList(list, true, "No such model");
    EXPECT_TRUE(list.empty());
    FillPortList(list, false, "");
    EXPECT_EQ(list, names);
}

TEST_F(PortAliasTest, NonUsbAndOutOfRangePortsHaveNoUsbIdentity)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string name = PortAlias(pty.SlavePath());
    // A pty has no USB instance id, and COM0 and COM300 give empty text.
    EXPECT_EQ(PortToUsbInstanceId(name), "") << "a pty is no USB device";
    EXPECT_EQ(PortToUsbInstanceId("COM0"), "");
    EXPECT_EQ(PortToUsbInstanceId("COM300"), "");
    EXPECT_EQ(UsbInterfaceToPort(pty.SlavePath()), "");
    EXPECT_EQ(UsbInterfaceToPort(""), "");
}

// The machine's own ttys: the system console and the kernel's virtual terminals are never
// ports; whatever is listed carries its own COM number in its friendly name.
TEST_F(PortAliasTest, ListsNoConsolesAndConsistentEntries)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // Giving the pty an alias makes sure at least one port is listed, so the loop below checks
    // something.
    PortAlias(pty.SlavePath());
    std::string console;
    // Reads the first name of the active console. If the file cannot be read, console stays empty
    // and that check is skipped.
    std::ifstream("/sys/class/tty/console/active") >> console;

    auto ports = ListSerialPorts();
    ASSERT_FALSE(ports.empty());
    for (const auto& port : ports) {
        SCOPED_TRACE(port.friendly + " " + port.device);
        // Each entry's name, number and friendly-name number must agree.
        EXPECT_EQ(PortNameFromNumber(static_cast<unsigned>(port.number)), port.name);
        EXPECT_EQ(PortNumberInText(port.friendly), port.number);
        if (!console.empty()) {
            EXPECT_NE(port.device, "/dev/" + console);
        }
        EXPECT_NE(port.device, "/dev/console");
        EXPECT_NE(port.device, "/dev/tty");
        EXPECT_NE(port.device, "/dev/ptmx");
        EXPECT_FALSE(IsVirtualTerminal(port.device));
        if (!port.usbDevice.empty()) {
            // A path below the port's USB interface maps back to that port's name.
            EXPECT_EQ(UsbInterfaceToPort(port.usbDevice + "/x"), port.name);
        }
    }
}

} // namespace
