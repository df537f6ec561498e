#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Serial port names. Settings, logs, the command line and the lists all speak "COMn": every
// serial device gets an alias in the settings section "Ports" (key "COMn", value the device's
// physical identity: its udev ID_PATH, or its device path when it has none, as for
// pseudo-terminals). A device keeps its number across unplugging and restarts; a new device
// takes the lowest free number. Numbers run from 1 to kMaxPortNumber.
//
// Devices are found through libudev's sysfs scan, so no udev daemon is needed. A tty is a
// serial port when it has a device behind it (virtual consoles have none), its UART type is
// known, and it is not the system console. Entries of "Ports" whose value is a path (ptys, or
// links to them such as the simulator makes) are listed while the path names a character
// device.

constexpr int kMaxPortNumber = 255;
constexpr const char* kPortsSection = "Ports";

struct SERIAL_PORT_INFO {
    int number = 0;         // the n of COMn
    std::string name;       // "COMn"
    std::string device;     // the path to open
    std::string friendly;   // "<model or driver> (COMn)"
    std::string usbDevice;  // sysfs path of the USB device it belongs to, empty when not USB
};

// The ports present now, in number order. Devices seen for the first time get their alias.
std::vector<SERIAL_PORT_INFO> ListSerialPorts();

using PortNameCallback = std::function<void(const std::string& name)>;
// Calls back with each present port's name ("COM3").
void EnumSerialPorts(const PortNameCallback& callback);
// Calls back with each present port's friendly name ("FT232R USB UART (COM3)").
void EnumSerialPortsFriendly(const PortNameCallback& callback);
// Up to maximum port names, in enumeration order.
std::vector<std::string> ListSerialPortNames(size_t maximum);

// Clears list and fills it with the present ports (friendly names or plain names), never
// listing a name twice. With a prefix filter the text inside the last parentheses of each name
// is what is added, and with friendly names a port whose friendly name does not begin with the
// filter is skipped.
void FillPortList(std::vector<std::string>& list, bool friendly, const std::string& prefixFilter);
// The same rules applied to the given names.
void FillPortListFrom(std::vector<std::string>& list, const std::vector<std::string>& names,
                      bool friendly, const std::string& prefixFilter);

// "COMn" in any letter case, n decimal in 1..kMaxPortNumber → n; anything else → -1.
int ParsePortName(const std::string& name);
// "COMn" for n in 1..kMaxPortNumber, else empty.
std::string PortNameFromNumber(unsigned number);
// The number of the last "COMn" in a text such as a friendly name, 0 when there is none or its
// number is outside 1..kMaxPortNumber (COM0, COM300).
int PortNumberInText(const std::string& text);

// The alias of a device identity, assigning the lowest free number when it has none yet.
// Empty when all numbers are taken or the settings cannot be written. Registering a pty path
// (or a link to one) makes it a port.
std::string PortAlias(const std::string& identity);

// The device path to open for "COMn" (any letter case) or for a path (returned as given).
// Empty when the port is not present.
std::string PortDevicePath(const std::string& nameOrPath);

// The identity of the USB device behind a port (its sysfs path), empty when the port is not
// present, not a USB device, or its number is outside 1..kMaxPortNumber.
std::string PortToUsbInstanceId(const std::string& portName);
// The port ("COMn") of the present USB device that a device name refers to: the name is the
// device's sysfs path or a path below it (an interface or the tty). Empty when none.
std::string UsbInterfaceToPort(const std::string& interfaceName);
// True when name is device or a path below it ("/x/1-2" refers to "/x/1-2/1-2:1.0" but not to
// "/x/1-2.1").
bool NameRefersToDevice(const std::string& name, const std::string& device);

// Reports ports that arrive and ports that go away, on its own thread. Kernel device events
// (netlink, no udev daemon needed) trigger a rescan at once when the system allows listening
// to them; a periodic rescan covers everything else, pty entries included. The set present
// when the monitor starts is the baseline and is not reported. Callbacks run on the monitor's
// thread and must not destroy the monitor.
class PortMonitor {
public:
    using Callback = std::function<void(const std::string& port, bool arrived)>;

    explicit PortMonitor(Callback callback, int rescanIntervalMs = 500);
    ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

    // True when kernel device events are being received (else only the rescan runs).
    bool ReceivesKernelEvents() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
