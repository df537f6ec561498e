#pragma once
// The devices a USB boot row can stand for. A terminal in USB boot mode shows up as a
// removable disk ("/dev/sdb"); its arrival and removal are followed like those of the serial
// ports: kernel device events (no udev daemon needed) trigger a rescan at once when the system
// allows listening to them, and a periodic rescan covers everything else.
//
// A device folder ([USB] DeviceDir) may stand in for hardware when rehearsing with a simulated
// library: every entry in it is a device, named by its full path, present while it exists.
#include <functional>
#include <memory>
#include <set>
#include <string>

// The device nodes of the removable disks present now.
std::set<std::string> ListRemovableDisks();
// The entries of the device folder (full paths); empty for an empty folder name.
std::set<std::string> ListDeviceFolder(const std::string& folder);

class BootDeviceMonitor {
public:
    using Callback = std::function<void(const std::string& device, bool arrived)>;

    // The devices present when the monitor starts are its baseline and are not reported.
    // Callbacks run on the monitor's thread and must not destroy the monitor.
    BootDeviceMonitor(Callback callback, std::string deviceFolder, int rescanIntervalMs = 500);
    ~BootDeviceMonitor();
    BootDeviceMonitor(const BootDeviceMonitor&) = delete;
    BootDeviceMonitor& operator=(const BootDeviceMonitor&) = delete;

    bool ReceivesKernelEvents() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
