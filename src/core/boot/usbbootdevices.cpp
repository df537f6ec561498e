/*
 * Follows USB boot devices: the removable disks udev lists plus the entries of an optional device
 * folder. The constructor takes the present set as a baseline, opens a kernel netlink monitor when
 * it can, and starts a thread. The thread polls an eventfd for stop, the monitor for events, and a
 * timeout for the periodic rescan. A kernel event or an elapsed interval triggers Rescan, which
 * compares a fresh set with the stored one and reports the differences through the callback on
 * that thread. The destructor signals the eventfd and joins the thread before closing the
 * descriptor.
 */
#include "boot/usbbootdevices.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// One deleter is overloaded per udev type, so each UdevPtr drops its reference when it leaves
// scope, including on every early return.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::set<std::string> PresentDevices(const std::string& folder)
{
    // set::merge moves the folder entries in; a path present in both lists appears once.
    std::set<std::string> devices = ListRemovableDisks();
    devices.merge(ListDeviceFolder(folder));
    return devices;
}

} // namespace

std::set<std::string> ListRemovableDisks()
{
    std::set<std::string> disks;
    UdevPtr<udev> context(udev_new());
    if (!context)
        return disks;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        return disks;
    udev_enumerate_add_match_subsystem(enumerate.get(), "block");
    udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "disk");
    // Only whole removable disks match; partitions and fixed disks are left out.
    udev_enumerate_add_match_sysattr(enumerate.get(), "removable", "1");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0)
        return disks;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevPtr<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        // A card reader without a card reports size 0: nothing there to flash.
        const char* size = udev_device_get_sysattr_value(device.get(), "size");
        const char* node = udev_device_get_devnode(device.get());
        // A device that reports no node or no size attribute is skipped as well.
        if (node && size && std::strcmp(size, "0") != 0)
            disks.insert(node);
    }
    return disks;
}

std::set<std::string> ListDeviceFolder(const std::string& folder)
{
    std::set<std::string> entries;
    if (folder.empty())
        return entries;
    std::error_code ec;
    // An error while opening or advancing ends the listing quietly, so a missing folder yields an
    // empty set instead of an exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.insert(it->path().string());
    return entries;
}

struct BootDeviceMonitor::Impl {
    Callback callback;
    std::string folder;
    int rescanIntervalMs = 500;
    int stopFd = -1;
    UdevPtr<udev> udevContext;
    UdevPtr<udev_monitor> monitor;
    std::set<std::string> present;
    std::thread thread;

    void OpenKernelEvents()
    {
        udevContext.reset(udev_new());
        if (!udevContext)
            return;
        monitor.reset(udev_monitor_new_from_netlink(udevContext.get(), "kernel"));
        if (!monitor)
            return;
        // A monitor that cannot be filtered or enabled is dropped. Without a monitor, Run relies
        // on the periodic rescan alone.
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", "disk") < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0)
            monitor.reset();
    }

    void Rescan()
    {
        std::set<std::string> now = PresentDevices(folder);
        // Removals are reported before arrivals. Each change is reported once, because present is
        // replaced by the new set afterward.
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
        // The first timed rescan comes one interval after start, since the constructor has already
        // taken the baseline.
        auto nextRescan = Clock::now() + std::chrono::milliseconds(rescanIntervalMs);
        for (;;) {
            // This value is negative when a rescan is overdue; the poll timeout below clamps it to
            // 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan - Clock::now());
            pollfd fds[2] = {{stopFd, POLLIN, 0},
                             {monitor ? udev_monitor_get_fd(monitor.get()) : -1, POLLIN, 0}};
            const int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
            // A poll error other than an interrupt ends the thread. After EINTR the loop
            // recomputes the wait.
            if (ready < 0 && errno != EINTR)
                break;
            // Any event on the stop descriptor ends the loop. The eventfd is never read, so it
            // stays signalled.
            if (fds[0].revents)
                break;
            const bool kernelEvent = fds[1].revents != 0;
            // Queued events are drained until receive returns null, without being inspected. The
            // event only says that something changed; Rescan finds out what.
            if (kernelEvent)
                while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor.get())}) {
                }
            if (kernelEvent || Clock::now() >= nextRescan) {
                Rescan();
                // The next rescan counts from this one, so a kernel event also restarts the timer.
                nextRescan = Clock::now() + std::chrono::milliseconds(rescanIntervalMs);
            }
        }
    }
};

BootDeviceMonitor::BootDeviceMonitor(Callback callback, std::string deviceFolder, int rescanIntervalMs)
    : impl_(std::make_unique<Impl>())
{
    impl_->callback = std::move(callback);
    impl_->folder = std::move(deviceFolder);
    // The interval has a floor of 10 ms; for example, 0 becomes 10, which keeps the loop from
    // spinning.
    impl_->rescanIntervalMs = std::max(rescanIntervalMs, 10);
    // Without this descriptor the thread could not be stopped, so none is started and no changes
    // are ever reported.
    impl_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->OpenKernelEvents();
    // The baseline is taken before the thread exists, so after that only the thread touches
    // present.
    impl_->present = PresentDevices(impl_->folder);
    if (impl_->stopFd >= 0)
        impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

BootDeviceMonitor::~BootDeviceMonitor()
{
    if (impl_->stopFd >= 0) {
        uint64_t one = 1;
        // The write makes the stop descriptor readable and wakes the poll in Run. Its result is
        // not needed.
        ssize_t ignored = write(impl_->stopFd, &one, sizeof(one));
        (void)ignored;
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
    if (impl_->stopFd >= 0)
        close(impl_->stopFd);
}

bool BootDeviceMonitor::ReceivesKernelEvents() const
{
    return impl_->monitor != nullptr;
}
