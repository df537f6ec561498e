/*
 * Maps the system's serial devices to stable COMn names and watches for ports appearing and
 * disappearing. Devices come from a udev scan of the tty subsystem, each identified by its ID_PATH
 * or its device node. The Ports section of the settings holds number-to-identity aliases, and an
 * unknown identity gets the lowest free number, written back under a mutex. ListSerialPorts joins
 * the scan and the aliases into a list ordered by number, and adds aliased character-device paths
 * that the scan does not show. The name, path and USB helpers all build on that list. PortMonitor
 * runs a thread that rescans on kernel tty events or at a fixed interval and reports the
 * difference to its callback.
 */
#include "link/portdiscovery.h"

#include "common/settings.h"

#include <libudev.h>

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------
// Devices found on the system

struct SERIAL_DEVICE {
    std::string identity;   // ID_PATH, or the device path when udev has no ID_PATH
    std::string devnode;    // /dev/ttyUSB0
    std::string model;      // model or driver name
    std::string usbDevice;  // sysfs path of the USB device, empty when not USB
};

// One deleter for every udev object kind, so UdevPtr releases each object with its matching unref
// call when it goes out of scope.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// True only for an existing character device; stat follows symlinks, so a link to a tty also
// passes.
bool IsCharDevice(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Turns a null C string from udev into an empty std::string, so missing properties compare and
// concatenate as empty.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// udev encodes unsafe characters of ID_MODEL_ENC as \xNN.
std::string DecodeUdevText(const std::string& encoded)
{
    // "USB\x20Serial\x20\x20" becomes "USB Serial" after decoding and trimming trailing spaces. A
    // backslash not followed by x and two hex digits is copied unchanged.
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            char hex[3] = {encoded[i + 2], encoded[i + 3], 0};
            char* end = nullptr;
            long value = std::strtol(hex, &end, 16);
            if (end == hex + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += encoded[i];
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The nearest driver up the device chain, skipping the generic serial core ports ("port",
// "ctrl") that newer kernels put between a UART and its tty.
std::string NearestDriver(udev_device* tty)
{
    // Walks the parents from the tty upward and returns the first driver name found; the result is
    // empty when no ancestor has a driver.
    for (udev_device* p = udev_device_get_parent(tty); p; p = udev_device_get_parent(p)) {
        if (Text(udev_device_get_subsystem(p)) == "serial-base")
            continue;
        if (const char* driver = udev_device_get_driver(p))
            return driver;
    }
    return {};
}

std::string ModelOf(udev_device* tty, udev_device* usb)
{
    // Tries each source in turn: the hardware database model, the decoded encoded model, the plain
    // model, the USB product string, the nearest driver, and finally the tty's own name, such as
    // ttyS0.
    std::string model = Text(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
    if (model.empty())
        model = DecodeUdevText(Text(udev_device_get_property_value(tty, "ID_MODEL_ENC")));
    if (model.empty())
        model = Text(udev_device_get_property_value(tty, "ID_MODEL"));
    if (model.empty() && usb)
        model = Text(udev_device_get_sysattr_value(usb, "product"));
    if (model.empty())
        model = NearestDriver(tty);
    if (model.empty())
        model = Text(udev_device_get_sysname(tty));
    return model;
}

// A tty is a serial port when a device stands behind it (virtual consoles and the other
// kernel ttys have none), its UART type is known (type 0 marks the legacy ports a machine
// does not have), and it is not the system console, which carries the kernel's messages.
bool IsSerialPortTty(udev_device* tty)
{
    std::string syspath = Text(udev_device_get_syspath(tty));
    if (syspath.empty() || !PathExists(syspath + "/device"))
        return false;
    if (Text(udev_device_get_sysattr_value(tty, "type")) == "0")
        return false;
    if (Text(udev_device_get_sysattr_value(tty, "console")) == "Y")
        return false;
    return true;
}

std::optional<SERIAL_DEVICE> DescribeDevice(udev_device* tty)
{
    if (!IsSerialPortTty(tty))
        return std::nullopt;
    // The node must exist as a character device now; a tty that udev lists without a present node
    // is skipped.
    std::string devnode = Text(udev_device_get_devnode(tty));
    if (devnode.empty() || !IsCharDevice(devnode))
        return std::nullopt;
    SERIAL_DEVICE device;
    device.devnode = devnode;
    // Prefers ID_PATH, which names the physical connection, so an alias keyed by it follows the
    // connection rather than the node name.
    device.identity = Text(udev_device_get_property_value(tty, "ID_PATH"));
    if (device.identity.empty())
        device.identity = devnode;
    // Only the USB-device ancestor is looked up, and non-USB ports keep an empty usbDevice. The
    // parent belongs to tty and is not unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb)
        device.usbDevice = Text(udev_device_get_syspath(usb));
    device.model = ModelOf(tty, usb);
    return device;
}

std::vector<SERIAL_DEVICE> ScanSerialDevices()
{
    std::vector<SERIAL_DEVICE> devices;
    // Any udev failure gives an empty list rather than an error.
    UdevPtr<udev> u(udev_new());
    if (!u)
        return devices;
    UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(en.get()) < 0)
        return devices;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get()))
    {
        // Each listed device is wrapped so it is unreferenced once DescribeDevice has copied out
        // its strings.
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        if (auto device = DescribeDevice(tty.get()))
            devices.push_back(std::move(*device));
    }
    return devices;
}

// ---------------------------------------------------------------------------------------
// The alias table

std::mutex g_aliasMutex;

// Number → identity, from the "Ports" section.
std::map<int, std::string> ReadAliases()
{
    std::map<int, std::string> aliases;
    // Only keys that parse as COM1..COMmax with non-empty values count; when two keys such as
    // "COM3" and "com3" give the same number, the first one returned wins.
    for (const auto& [key, value] : ReadSettingSection(kPortsSection)) {
        int number = ParsePortName(key);
        if (number > 0 && !value.empty() && !aliases.count(number))
            aliases[number] = value;
    }
    return aliases;
}

// Linear search by value. If one identity sits under two numbers, the lowest is returned because
// std::map iterates in key order. 0 means none, since numbers start at 1.
int FindAlias(const std::map<int, std::string>& aliases, const std::string& identity)
{
    for (const auto& [number, value] : aliases)
        if (value == identity)
            return number;
    return 0;
}

// Aliases 1, 2 and 4 give 3; the result is 0 when every number up to kMaxPortNumber is taken.
int LowestFreeNumber(const std::map<int, std::string>& aliases)
{
    for (int n = 1; n <= kMaxPortNumber; ++n)
        if (!aliases.count(n))
            return n;
    return 0;
}

// realpath resolves links first, so a symlink to a /dev/pts/ node is also labelled as a pseudo
// terminal; a path that cannot be resolved gets the generic label.
std::string PathModel(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) && std::string(resolved).rfind("/dev/pts/", 0) == 0)
        return "Pseudo terminal";
    return "Serial port";
}

// friendly is the model followed by the name in parentheses, e.g. "USB Serial (COM3)", which
// TextInLastParentheses and PortNumberInText later take apart.
SERIAL_PORT_INFO MakePort(int number, const std::string& device, const std::string& model,
                          const std::string& usbDevice)
{
    SERIAL_PORT_INFO port;
    port.number = number;
    port.name = PortNameFromNumber(static_cast<unsigned>(number));
    port.device = device;
    port.friendly = model + " (" + port.name + ")";
    port.usbDevice = usbDevice;
    return port;
}

// "USB Serial (COM3)" gives "COM3", "A (B" gives "B", and a name without '(' is returned whole.
std::string TextInLastParentheses(const std::string& name)
{
    size_t open = name.rfind('(');
    if (open == std::string::npos)
        return name;
    size_t close = name.find(')', open + 1);
    if (close == std::string::npos)
        return name.substr(open + 1);
    return name.substr(open + 1, close - open - 1);
}

} // namespace

// -------------------------------------------------------------------------------------------
// Names

int ParsePortName(const std::string& name)
{
    // Accepts "COM" in any letter case followed by one to three digits: "com07" gives 7, while
    // "COM", "COM0" and "COM12a" give -1.
    if (name.size() < 4 || name.size() > 6 || strncasecmp(name.c_str(), "com", 3) != 0)
        return -1;
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return (number >= 1 && number <= kMaxPortNumber) ? number : -1;
}

std::string PortNameFromNumber(unsigned number)
{
    if (number < 1 || number > static_cast<unsigned>(kMaxPortNumber))
        return {};
    return "COM" + std::to_string(number);
}

int PortNumberInText(const std::string& text)
{
    // Searches backward from the last "COM" for one followed by digits, so "X (COM3) COMx" yields
    // 3. More than three digits gives 0 rather than trying an earlier match.
    size_t pos = text.rfind("COM");
    while (pos != std::string::npos) {
        size_t digits = pos + 3;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > digits) {
            if (end - digits > 3)
                return 0;
            int number = std::atoi(text.substr(digits, end - digits).c_str());
            return (number >= 1 && number <= kMaxPortNumber) ? number : 0;
        }
        // Stops at position 0, where pos - 1 would wrap around.
        if (pos == 0)
            break;
        pos = text.rfind("COM", pos - 1);
    }
    return 0;
}

void FillPortListFrom(std::vector<std::string>& list, const std::vector<std::string>& names,
                      bool friendly, const std::string& prefixFilter)
{
    list.clear();
    for (const auto& name : names) {
        // Friendly names not starting with prefixFilter are dropped. With a filter, each kept
        // entry is cut to the text in its last parentheses, so "USB Serial (COM3)" becomes "COM3".
        // Empty and repeated entries are skipped.
        if (friendly && !prefixFilter.empty() && name.rfind(prefixFilter, 0) != 0)
            continue;
        std::string entry = prefixFilter.empty() ? name : TextInLastParentheses(name);
        if (entry.empty() || std::find(list.begin(), list.end(), entry) != list.end())
            continue;
        list.push_back(entry);
    }
}

// -------------------------------------------------------------------------------------------
// Aliases and enumeration

std::string PortAlias(const std::string& identity)
{
    // An empty identity gets no alias, and nothing is written.
    if (identity.empty())
        return {};
    // The lock covers reading, choosing and writing together, so two threads in this process
    // cannot give the same free number to different identities.
    std::lock_guard lock(g_aliasMutex);
    auto aliases = ReadAliases();
    if (int number = FindAlias(aliases, identity))
        return PortNameFromNumber(static_cast<unsigned>(number));
    int number = LowestFreeNumber(aliases);
    std::string name = PortNameFromNumber(static_cast<unsigned>(number));
    // When no number is free or the write fails, the result is empty, and ListSerialPorts then
    // leaves the device out.
    if (name.empty() || !WriteSettingText(kPortsSection, name, identity))
        return {};
    return name;
}

std::vector<SERIAL_PORT_INFO> ListSerialPorts()
{
    std::map<int, SERIAL_PORT_INFO> ports;
    auto aliases = ReadAliases();
    for (const auto& device : ScanSerialDevices()) {
        // The alias table read at the start is updated with each new number, so later devices in
        // the same scan see it; PortAlias rereads the settings for its own choice.
        int number = FindAlias(aliases, device.identity);
        if (number == 0) {
            number = ParsePortName(PortAlias(device.identity));
            if (number <= 0)
                continue;
            aliases[number] = device.identity;
        }
        // The first device for a number wins, so two devices with the same identity appear only
        // once.
        if (!ports.count(number))
            ports[number] = MakePort(number, device.devnode, device.model, device.usbDevice);
    }
    for (const auto& [number, value] : aliases) {
        // Aliases naming a character-device path that no scanned device took are added as ports,
        // for example a pseudo terminal configured by path.
        if (ports.count(number) || value.empty() || value[0] != '/' || !IsCharDevice(value))
            continue;
        ports[number] = MakePort(number, value, PathModel(value), "");
    }
    // The map keeps the ports in ascending number order.
    std::vector<SERIAL_PORT_INFO> result;
    for (auto& [number, port] : ports)
        result.push_back(std::move(port));
    return result;
}

void EnumSerialPorts(const PortNameCallback& callback)
{
    for (const auto& port : ListSerialPorts())
        callback(port.name);
}

void EnumSerialPortsFriendly(const PortNameCallback& callback)
{
    for (const auto& port : ListSerialPorts())
        callback(port.friendly);
}

std::vector<std::string> ListSerialPortNames(size_t maximum)
{
    std::vector<std::string> names;
    for (const auto& port : ListSerialPorts()) {
        // A maximum of 0 gives an empty list, although the full scan still runs.
        if (names.size() >= maximum)
            break;
        names.push_back(port.name);
    }
    return names;
}

void FillPortList(std::vector<std::string>& list, bool friendly, const std::string& prefixFilter)
{
    std::vector<std::string> names;
    for (const auto& port : ListSerialPorts())
        names.push_back(friendly ? port.friendly : port.name);
    FillPortListFrom(list, names, friendly, prefixFilter);
}

// A path is returned unchanged and is not checked for existence. A COMn name resolves first to a
// configured character-device path, otherwise to the scanned device with that number; anything
// else gives an empty string.
std::string PortDevicePath(const std::string& nameOrPath)
{
    if (!nameOrPath.empty() && nameOrPath[0] == '/')
        return nameOrPath;
    int number = ParsePortName(nameOrPath);
    if (number <= 0)
        return {};
    // Pseudo-terminal entries need no device scan.
    std::string value = ReadSettingText(kPortsSection, PortNameFromNumber(number), "");
    if (!value.empty() && value[0] == '/' && IsCharDevice(value))
        return value;
    for (const auto& port : ListSerialPorts())
        if (port.number == number)
            return port.device;
    return {};
}

// -------------------------------------------------------------------------------------------
// USB identities

bool NameRefersToDevice(const std::string& name, const std::string& device)
{
    // Matches the device path only where it ends the name or is followed by '/': ".../usb1/1-1"
    // matches ".../usb1/1-1/1-1:1.0" but not ".../usb1/1-10/1-10:1.0".
    if (device.empty())
        return false;
    for (size_t pos = name.find(device); pos != std::string::npos;
         pos = name.find(device, pos + 1)) {
        size_t end = pos + device.size();
        if (end == name.size() || name[end] == '/')
            return true;
    }
    return false;
}

// Returns the sysfs path of the USB device behind the named port, found through the COM number in
// each port's friendly text; a non-USB or unknown port gives an empty string.
std::string PortToUsbInstanceId(const std::string& portName)
{
    int number = ParsePortName(portName);
    if (number <= 0)
        return {};
    for (const auto& port : ListSerialPorts())
        if (!port.usbDevice.empty() && PortNumberInText(port.friendly) == number)
            return port.usbDevice;
    return {};
}

// Returns the COM name of the first USB port whose device path appears in interfaceName as a whole
// path prefix, such as an interface directory below that device.
std::string UsbInterfaceToPort(const std::string& interfaceName)
{
    for (const auto& port : ListSerialPorts()) {
        if (port.usbDevice.empty() || !NameRefersToDevice(interfaceName, port.usbDevice))
            continue;
        if (int number = PortNumberInText(port.friendly))
            return PortNameFromNumber(static_cast<unsigned>(number));
    }
    return {};
}

// -------------------------------------------------------------------------------------------
// PortMonitor

struct PortMonitor::Impl {
    Callback callback;
    // At least 10 ms, as set by the constructor.
    int rescanIntervalMs;
    // eventfd that the destructor writes to, which wakes Run and makes it exit.
    int stopFd = -1;
    UdevPtr<udev> udevContext;
    UdevPtr<udev_monitor> monitor;
    // The names present at the last rescan; after construction only the worker thread uses this
    // set.
    std::set<std::string> present;
    std::thread thread;

    static std::set<std::string> PresentNames()
    {
        std::set<std::string> names;
        for (const auto& port : ListSerialPorts())
            names.insert(port.name);
        return names;
    }

    // Kernel uevents come straight from the kernel, so they work without a udev daemon; in
    // containers the socket may be refused, and then the periodic rescan does all the work.
    void OpenKernelEvents()
    {
        udevContext.reset(udev_new());
        if (!udevContext)
            return;
        // Subscribes to raw kernel events. On any failure monitor stays null, and Run then polls
        // an fd of -1, which poll ignores.
        monitor.reset(udev_monitor_new_from_netlink(udevContext.get(), "kernel"));
        if (!monitor)
            return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0)
            monitor.reset();
    }

    void DrainKernelEvents()
    {
        // Empties the event queue; the events' content is not used, since any tty event only
        // triggers a full rescan.
        while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor.get())}) {
        }
    }

    void Rescan()
    {
        // Removals are reported before additions, each by COM name. A port whose device changed
        // but kept its name reports nothing.
        std::set<std::string> now = PresentNames();
        for (const auto& name : present)
            if (!now.count(name))
                callback(name, false);
        for (const auto& name : now)
            if (!present.count(name))
                callback(name, true);
        present = std::move(now);
    }

    void Run()
    {
        using Clock = std::chrono::steady_clock;
        // The first periodic rescan comes one interval after the thread starts; the constructor's
        // snapshot covers the time before it.
        auto nextRescan = Clock::now() + std::chrono::milliseconds(rescanIntervalMs);
        for (;;) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan -
                                                                              Clock::now());
            pollfd fds[2] = {{stopFd, POLLIN, 0},
                             {monitor ? udev_monitor_get_fd(monitor.get()) : -1, POLLIN, 0}};
            // A negative remaining wait is clamped to 0, so an overdue rescan runs after a poll
            // that does not block.
            int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
            // An interrupted poll loops again; any other poll error ends the thread.
            if (ready < 0 && errno != EINTR)
                break;
            // A stop request takes precedence over a kernel event arriving in the same poll.
            if (fds[0].revents)
                break;
            bool kernelEvent = fds[1].revents != 0;
            if (kernelEvent)
                DrainKernelEvents();
            // A kernel event triggers an immediate rescan and restarts the interval.
            if (kernelEvent || Clock::now() >= nextRescan) {
                Rescan();
                nextRescan = Clock::now() + std::chrono::milliseconds(rescanIntervalMs);
            }
        }
    }
};

// The starting set is taken here, so ports already present are never reported as added, and the
// callback is only called from the worker thread. Without an eventfd no thread starts and no
// changes are reported.
PortMonitor::PortMonitor(Callback callback, int rescanIntervalMs) : impl_(std::make_unique<Impl>())
{
    impl_->callback = std::move(callback);
    impl_->rescanIntervalMs = std::max(rescanIntervalMs, 10);
    impl_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->OpenKernelEvents();
    impl_->present = Impl::PresentNames();
    // The thread holds a raw Impl pointer; impl_ outlives it because the destructor joins the
    // thread first.
    if (impl_->stopFd >= 0)
        impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

// Writes 1 to the eventfd to wake the poll, then joins before closing the fd, so Run never polls a
// closed descriptor.
PortMonitor::~PortMonitor()
{
    if (impl_->stopFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(impl_->stopFd, &one, sizeof(one));
        (void)ignored;
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
    if (impl_->stopFd >= 0)
        close(impl_->stopFd);
}

// True when the kernel event socket was set up; when false, changes are seen only through the
// periodic rescan.
bool PortMonitor::ReceivesKernelEvents() const
{
    return impl_->monitor != nullptr;
}
