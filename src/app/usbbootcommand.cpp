/*
 * Runs the --usb-boot command. It parses the options, prepares the boot station with the
 * configured library, opens the image and reads the card's rights, then offers devices to the
 * station and starts each row the station adds with one download or MPU erase. A polling loop on
 * the main thread drains device events from the monitor's thread, and rows and results that
 * ConsoleBootOwner collects from the station's callbacks; both hand-overs are guarded by mutexes.
 * One JSON line is printed per finished device. The run stops once --count devices have finished
 * and none is pending, or after Ctrl-C or --wait once pending devices end, and then prints a JSON
 * summary.
 */
#include "app/usbbootcommand.h"

#include "app/interruptscope.h"
#include "app/cardcommand.h"
#include "auth/authcard.h"
#include "boot/usbbootdevices.h"
#include "boot/usbbootstation.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using enum StringId;

struct USB_BOOT_ARGS {
    std::string image;
    std::string library;
    std::vector<std::string> devices;
    int count = 1;
    int waitSeconds = 0;   // 0: until --count devices finished or Ctrl-C
    bool eraseMpu = false;
    bool card = false;
    // Passed unchanged to WaitForAuthCard; unlike --wait, ParseArguments accepts 0 for it.
    int cardWaitSeconds = 0;
    bool pinFromStdin = false;
};

// Accepts only a whole decimal number within low..high. An empty text, trailing characters ("12x"
// stops at 'x') or a value out of range return false and leave value untouched. A value too big
// for long comes back clamped by strtol and fails the range check.
bool ParseNumber(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseArguments(int argc, char** argv, USB_BOOT_ARGS& args)
{
    // The image comes first; erasing the MPU writes no image, so there it may be left out.
    int first = 2;
    // argv[1] is the command's own switch. A third word not starting with '-' is taken as the
    // image, so "tdtool --usb-boot --erase-mpu" starts the options at argv[2].
    if (argc > 2 && argv[2][0] != '-')
        args.image = argv[first++];
    for (int i = first; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value but comes last on the line falls through to the final else
        // and refuses the whole command line.
        const bool hasValue = i + 1 < argc;
        if (option == "--erase-mpu") {
            args.eraseMpu = true;
        } else if (option == "--card") {
            args.card = true;
        } else if (option == "--pin-stdin") {
            args.pinFromStdin = true;
        } else if (option == "--library" && hasValue) {
            args.library = argv[++i];
        } else if (option == "--device" && hasValue) {
            args.devices.push_back(argv[++i]);
        } else if (option == "--count" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 10000, args.count))
                return false;
        } else if (option == "--wait" && hasValue) {
            // --wait cannot be 0 here; 0 remains only as the default, which means no time limit.
            if (!ParseNumber(argv[++i], 1, 86400, args.waitSeconds))
                return false;
        } else if (option == "--card-wait" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 3600, args.cardWaitSeconds))
                return false;
        } else {
            return false;
        }
    }
    // Either an image or --erase-mpu must be given: "tdtool --usb-boot --count 2" alone is
    // refused.
    return !args.image.empty() || args.eraseMpu;
}

// One finished device operation as printed on standard output. ok comes from the row's LastResult
// being positive, and status is the row's last status text.
struct DEVICE_RESULT {
    std::string device;
    int number = 0;
    bool ok = false;
    std::string status;
};

// Prints the rows' statuses on standard error and collects the end of every operation.
class ConsoleBootOwner : public UsbBootStationOwner {
public:
    // Called by the station, possibly from another thread. The row is only queued here, and the
    // main loop starts it after taking it through TakeAdded.
    void RowAdded(const std::shared_ptr<BatchBootRow>& row) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        added_.push_back(row);
    }
    void RowRemoved(const std::shared_ptr<BatchBootRow>&) override {}
    void StationLog(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void RowProgress(BatchBootRow& row, int percent) override
    {
        std::fprintf(stderr, "%s: %s\n", row.Device().c_str(), StrPrintf(LoadStr(S_CUR_FINISH_DOWN), percent).c_str());
    }
    void RowStatus(BatchBootRow& row, const BOOT_ROW_STATUS& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s: %s\n", row.Device().c_str(), status.text.c_str());
        // Kept per row so that RowRunning(false) can report the last text together with the
        // result.
        lastStatus_[row.Id()] = status.text;
    }
    void RowRunning(BatchBootRow& row, bool running) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A start counts towards Begun at once, so the main loop keeps waiting until the matching
        // end has been taken, even between the row stopping and its result being collected.
        if (running) {
            ++begun_;
            return;
        }
        // operator[] yields an empty status for a row that never reported one.
        ended_.push_back({row.Device(), row.Number(), row.LastResult() > 0, lastStatus_[row.Id()]});
    }

    std::vector<std::shared_ptr<BatchBootRow>> TakeAdded()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // std::exchange hands out everything queued and leaves an empty vector, so each entry is
        // taken exactly once.
        return std::exchange(added_, {});
    }
    // Operations that have begun so far; each one ends with an entry for TakeEnded.
    int Begun()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return begun_;
    }
    std::vector<DEVICE_RESULT> TakeEnded()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(ended_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<BatchBootRow>> added_;
    std::vector<DEVICE_RESULT> ended_;
    int begun_ = 0;
    std::map<unsigned, std::string> lastStatus_;
};

// Device arrivals and removals from the monitor's thread, handed to the main thread.
class DeviceEvents {
public:
    // Keeps arrival order, so the main loop applies arrivals and removals in the order they
    // happened.
    void Push(const std::string& device, bool arrived)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(device, arrived);
    }
    std::deque<std::pair<std::string, bool>> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<std::string, bool>> events_;
};

// Prints one line and flushes at once, so a reader of standard output sees each device's line as
// soon as it ends. Takes ownership of object and deletes it.
void PrintJson(cJSON* object)
{
    if (char* text = cJSON_PrintUnformatted(object)) {
        std::printf("%s\n", text);
        cJSON_free(text);
    }
    std::fflush(stdout);
    cJSON_Delete(object);
}

void PrintDevice(const DEVICE_RESULT& result)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "device", result.device.c_str());
    cJSON_AddNumberToObject(object, "number", result.number);
    cJSON_AddStringToObject(object, "result", result.ok ? "success" : "failure");
    cJSON_AddStringToObject(object, "status", result.status.c_str());
    PrintJson(object);
}

void PrintSummary(const USB_BOOT_ARGS& args, bool ok, const std::string& message, int succeeded, int failed)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "result", ok ? "success" : "failure");
    // Empty when only --erase-mpu was given without an image.
    cJSON_AddStringToObject(object, "image", args.image.c_str());
    cJSON_AddStringToObject(object, "operation", args.eraseMpu ? "erase-mpu" : "download");
    cJSON_AddStringToObject(object, "message", message.c_str());
    cJSON_AddNumberToObject(object, "succeeded", succeeded);
    cJSON_AddNumberToObject(object, "failed", failed);
    PrintJson(object);
}

// The card's rights, or none. False (with the reason) when --card was given and the card was
// refused.
bool ReadRights(const USB_BOOT_ARGS& args, USB_BOOT_RIGHTS& rights, std::string& refusal)
{
    // Reset first, so a run without --card, or a card wait that ends without a failure, goes on
    // with no rights.
    rights = {};
    if (!args.card)
        return true;
    AuthCard card;
    ConsoleCardOwner owner(args.pinFromStdin);
    if (!WaitForAuthCard(card, owner, args.cardWaitSeconds)) {
        refusal = owner.LastMessage();
        // The refusal text is filled in either way, but only a failure reported by the owner stops
        // the run; otherwise the run continues with the default rights.
        return !owner.Failed();
    }
    rights = UsbBootRightsOf(card.info);
    return true;
}

} // namespace

int RunUsbBootCommand(int argc, char** argv)
{
    USB_BOOT_ARGS args;
    if (!ParseArguments(argc, argv, args)) {
        std::fprintf(stderr, "usage: tdtool --usb-boot IMAGE [--library PATH] [--device NAME]... [--count N] "
                             "[--wait SECONDS] [--card] [--card-wait SECONDS] [--pin-stdin]\n"
                             "       tdtool --usb-boot [IMAGE] --erase-mpu [--library PATH] [--device NAME]... "
                             "[--count N] [--wait SECONDS] [--card] [--card-wait SECONDS] [--pin-stdin]\n");
        return 2;
    }
    InterruptScope signals;
    USB_BOOT_SETTINGS settings = LoadUsbBootSettings();
    // --library replaces only the library path of the loaded settings.
    if (!args.library.empty())
        settings.library = args.library;
    ConsoleBootOwner owner;
    UsbBootStation station(owner, settings);
    if (!station.Prepare()) {
        std::fprintf(stderr, "%s: %s\n", LoadStr(S_LOAD_DLL_FAILED), station.Library().Error().c_str());
        PrintSummary(args, false, LoadStr(S_LOAD_DLL_FAILED), 0, 0);
        return 1;
    }
    if (!args.image.empty()) {
        const BOOT_IMAGE_ANALYSIS image = station.OpenImage(args.image);
        std::fprintf(stderr, "%s\n", image.text.c_str());
        if (!image.ok) {
            PrintSummary(args, false, image.text, 0, 0);
            return 1;
        }
    }
    USB_BOOT_RIGHTS rights;
    std::string refusal;
    if (!ReadRights(args, rights, refusal)) {
        PrintSummary(args, false, refusal, 0, 0);
        return 1;
    }
    station.SetRights(rights);

    DeviceEvents events;
    std::unique_ptr<BootDeviceMonitor> monitor;
    // Devices are watched only when none were named. Named devices are offered once below, and no
    // arrivals are collected for them.
    if (args.devices.empty()) {
        monitor = std::make_unique<BootDeviceMonitor>(
            [&events](const std::string& device, bool arrived) { events.Push(device, arrived); },
            settings.deviceDir);
        station.AddListedDevices();
    }
    int succeeded = 0, failed = 0;
    // A named device the library refuses now will not be offered again: it fails at once.
    for (const auto& device : args.devices) {
        // Each refused name counts as a failure, so with --count 1 a single refused --device makes
        // the loop end at once with exit 1.
        if (station.DeviceArrived(device))
            continue;
        const std::string text = StrPrintf(LoadStr(S_NOT_BOOT_DEVICE), device.c_str());
        std::fprintf(stderr, "%s\n", text.c_str());
        PrintDevice({device, 0, false, text});
        ++failed;
    }

    const BOOT_OPERATION op = args.eraseMpu ? kBootOpEraseMpu : kBootOpDownload;
    // Computed even without --wait, but only consulted when waitSeconds is above 0.
    const auto giveUp = Clock::now() + std::chrono::seconds(args.waitSeconds);
    std::string message;
    // A device that was started is always waited for and reported, even past --count: its
    // result must not be lost, and a failure must reach the exit status.
    const auto devicesPending = [&] {
        // Pending means a row still runs, or a begun operation's end has not been counted yet. For
        // example, Begun 3 with 2 counted keeps the loop alive.
        return station.AnyRowRunning() || succeeded + failed < owner.Begun();
    };
    // Example with --count 2: after one success the loop goes on; after the second it ends, unless
    // a third device has begun meanwhile, which is then waited for and counted too.
    while (succeeded + failed < args.count || devicesPending()) {
        if (message.empty() && Interrupted())
            message = LoadStr(S_STOPPED_BY_OPERATOR);
        // The time limit only ends the run when nothing is pending; a device still in progress at
        // the deadline is carried to its end.
        if (message.empty() && args.waitSeconds > 0 && Clock::now() >= giveUp && !devicesPending())
            message = "no device finished within the wait";
        // Once stopping, the loop keeps running until every begun device has ended and been
        // reported.
        if (!message.empty() && !devicesPending())
            break;
        for (auto& [device, arrived] : events.Take()) {
            if (arrived)
                station.DeviceArrived(device);
            else
                station.DeviceRemoved(device);
        }
        // Every device is worked on once, as soon as it is there, until the run is ending.
        for (auto& row : owner.TakeAdded())
            if (message.empty())
                station.StartRow(*row, op);
        // Results are counted only here, on the main thread; devicesPending compares these counts
        // with Begun.
        for (const auto& result : owner.TakeEnded()) {
            PrintDevice(result);
            (result.ok ? succeeded : failed) += 1;
        }
        // Polling interval for events, new rows and results; Ctrl-C is noticed within roughly this
        // time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The monitor's callback refers to events. The monitor is released here, before the summary,
    // rather than at scope exit.
    monitor.reset();
    // Extra successes beyond --count are fine, but any failure fails the run: --count 1 with one
    // success and one failure exits 1.
    const bool ok = failed == 0 && succeeded >= args.count;
    PrintSummary(args, ok, message, succeeded, failed);
    return ok ? 0 : 1;
}
