// bootsim: a USB boot device library whose devices are scripted (bootscript.h). It keeps what
// each device was given (flash contents by address, counts of verifies) for the life of the
// process, so Verify really compares what Download wrote, and it writes a transcript line for
// every call when the script names a log file.
#include "boot/usbbootabi.h"
#include "bootscript.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Status codes the simulated entries return to the caller as they are.
constexpr int32_t kUnknownDevice = static_cast<int32_t>(0xE0000002);
constexpr int32_t kBadArgument = static_cast<int32_t>(0xE0000003);
constexpr int32_t kVerifyMismatch = static_cast<int32_t>(0xE0000007);
constexpr int32_t kDeviceGone = static_cast<int32_t>(0xE000000D);
// A block written at this address is an MPU block: it has its own fail key and verify counter and
// is never cut short by vanish.
constexpr uint32_t kMpuAddress = 0x47F000;

// What one device holds across handles: the bytes of each block keyed by its start address, where
// a later Download at an address replaces the earlier one, and how many code and MPU verifies it
// has had.
struct SIM_DEVICE_MEMORY {
    std::map<uint32_t, std::vector<uint8_t>> flash;
    uint32_t codeVerifies = 0;
    uint32_t mpuVerifies = 0;
};

// Guards g_devices and the appends to the log file, so calls on several threads do not interleave
// them.
std::mutex g_mutex;
// Keyed by device name and never cleared, so a device opened again later in the process keeps its
// flash and its verify counts.
std::map<std::string, SIM_DEVICE_MEMORY> g_devices;

// The handle Open gives out; its script is read once at Open, so a later change to the script
// reaches only handles opened afterwards.
struct SIM_HANDLE {
    std::string device;
    SIM_SCRIPT script;
};

SIM_HANDLE* Handle(USB_HANDLE handle)
{
    return static_cast<SIM_HANDLE*>(handle);
}

void Log(const SIM_SCRIPT& script, const std::string& line)
{
    const std::string path = script.Text("log");
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The file is opened and closed for each line, so every line is written out by the time the
    // call returns.
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

void Log(SIM_HANDLE* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(SIM_HANDLE* h, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts off lines longer than 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log(h->script, h->device + " " + text);
}

// A scripted failure status of an entry, 0 when none.
int32_t Failure(SIM_HANDLE* h, const char* entry)
{
    // fail_<entry> is read through Number, so a hex status works; a missing key or a value of 0
    // means no failure.
    return static_cast<int32_t>(h->script.Number(std::string("fail_") + entry, 0));
}

std::vector<std::string> DeviceNames()
{
    // The script is reloaded on every call, without a device file, so names added to the
    // environment show at once.
    const SIM_SCRIPT script = LoadSimScript("");
    std::vector<std::string> names = script.List("devices");
    const std::string dir = script.Text("dir");
    if (!dir.empty()) {
        std::set<std::string> files;
        std::error_code ec;
        // An error opening or walking dir ends the scan quietly; the set sorts the files by full
        // path, and they follow the listed names, so a name that is both listed and in dir appears
        // twice.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                files.insert(it->path().string());
        names.insert(names.end(), files.begin(), files.end());
    }
    return names;
}

bool KnownDevice(const std::string& device, const SIM_SCRIPT& script)
{
    // A device that is a regular file is known without being listed; once vanish has removed the
    // file, it stays unknown unless it is listed.
    if (IsRegularFile(device))
        return true;
    const auto listed = script.List("devices");
    return std::find(listed.begin(), listed.end(), device) != listed.end();
}

// Fills buffer with each name followed by a NUL, then one more NUL, so names a and b give
// "a\0b\0\0", 5 bytes, and no devices give a single NUL; a null buffer only reports the size
// needed.
int32_t ListDevices(char* buffer, uint32_t* size)
{
    if (!size)
        return kBadArgument;
    std::string list;
    for (const auto& name : DeviceNames())
        list += name + '\0';
    list += '\0';
    if (!buffer) {
        *size = static_cast<uint32_t>(list.size());
        return 0;
    }
    // A buffer that is too small is refused, and *size keeps the caller's value.
    if (*size < list.size())
        return kBadArgument;
    std::memcpy(buffer, list.data(), list.size());
    *size = static_cast<uint32_t>(list.size());
    return 0;
}

int32_t Open(const char* device, USB_HANDLE* handle, int32_t mode)
{
    if (!device || !handle)
        return kBadArgument;
    // The handle owns its copy of the script; it is deleted here on any failure and by Close
    // otherwise, and *handle is set only on success.
    auto h = new SIM_HANDLE{device, LoadSimScript(device)};
    Log(h, "Open %d", mode);
    int32_t status = KnownDevice(h->device, h->script) ? 0 : kUnknownDevice;
    // probe defaults to 1, so a probe finds the device unless the script sets probe=0.
    if (status == 0 && mode == USB_OPEN_PROBE && h->script.Number("probe", 1) == 0)
        status = kUnknownDevice;
    // fail_open applies only to work mode, so a probe can succeed on a device whose work open is
    // scripted to fail.
    if (status == 0 && mode == USB_OPEN_WORK)
        status = Failure(h, "open");
    if (status != 0) {
        delete h;
        return status;
    }
    *handle = h;
    return 0;
}

int32_t CheckKey(USB_HANDLE handle, const BootKeyRecord* keys)
{
    SIM_HANDLE* h = Handle(handle);
    if (!keys || keys->keyLength != 256 || !keys->key1 || !keys->key2)
        return kBadArgument;
    // The transcript shows CRC-32s of the two 256-byte keys instead of their bytes.
    Log(h, "CheckKey %u %08lx %08lx", keys->keyLength, crc32(0, keys->key1, 256), crc32(0, keys->key2, 256));
    return Failure(h, "checkkey");
}

// Writes the block in tenths, reporting progress; the scripted unplug happens on the way.
int32_t Download(USB_HANDLE handle, const BootCodeBlock* block)
{
    SIM_HANDLE* h = Handle(handle);
    if (!block || (!block->data && block->length))
        return kBadArgument;
    const bool mpu = block->address == kMpuAddress;
    Log(h, "Download 0x%08X %u %08lx", block->address, block->length, crc32(0, block->data, block->length));
    // A scripted failure returns before any progress is reported or anything is stored.
    if (int32_t failure = Failure(h, mpu ? "mpu_download" : "download"))
        return failure;
    const uint32_t vanishAt = mpu ? 0 : h->script.Number("vanish", 0);
    const uint32_t stepMs = h->script.Number("step_ms", 0);
    // Ten steps of step_ms each: with vanish=35, progress 10, 20 and 30 is reported, and at 40,
    // the first step above 35, the device file is removed and nothing is stored; vanish of 0 or of
    // 100 and above never unplugs.
    for (int percent = 10; percent <= 100; percent += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        if (vanishAt && static_cast<uint32_t>(percent) > vanishAt) {
            std::error_code ec;
            std::filesystem::remove(h->device, ec);
            Log(h, "Vanished at %u%%", vanishAt);
            return kDeviceGone;
        }
        if (block->context && block->context->progress)
            block->context->progress(block->context->row, percent);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stored only after all ten steps, replacing any earlier block at the same address.
    g_devices[h->device].flash[block->address].assign(block->data, block->data + block->length);
    return 0;
}

int32_t Verify(USB_HANDLE handle, const BootCodeBlock* block)
{
    SIM_HANDLE* h = Handle(handle);
    if (!block)
        return kBadArgument;
    const bool mpu = block->address == kMpuAddress;
    Log(h, "Verify 0x%08X %u", block->address, block->length);
    std::lock_guard<std::mutex> lock(g_mutex);
    SIM_DEVICE_MEMORY& memory = g_devices[h->device];
    uint32_t& count = mpu ? memory.mpuVerifies : memory.codeVerifies;
    // The counter advances on every verify, so with verify_failures=2 the first two fail whatever
    // the data and the third compares it.
    if (count++ < h->script.Number(mpu ? "mpu_verify_failures" : "verify_failures", 0))
        return kVerifyMismatch;
    auto it = memory.flash.find(block->address);
    // Fails when nothing was written at the block's address or fewer bytes were; stored bytes
    // beyond block->length are not compared.
    if (it == memory.flash.end() || it->second.size() < block->length ||
        std::memcmp(it->second.data(), block->data, block->length) != 0)
        return kVerifyMismatch;
    return 0;
}

int32_t EnterUserMode(USB_HANDLE handle)
{
    Log(Handle(handle), "EnterUserMode");
    return Failure(Handle(handle), "usermode");
}

int32_t Close(USB_HANDLE handle)
{
    SIM_HANDLE* h = Handle(handle);
    if (!h)
        return kBadArgument;
    Log(h, "Close");
    delete h;
    return 0;
}

int32_t FinishMpuMode(USB_HANDLE handle)
{
    Log(Handle(handle), "FinishMpuMode");
    return 0;
}

int32_t GetMpuStatus(USB_HANDLE handle, uint32_t* status)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "GetMpuStatus");
    if (int32_t failure = Failure(h, "mpustatus"))
        return failure;
    *status = h->script.Number("mpu", 0);
    return 0;
}

int32_t EraseMpu(USB_HANDLE handle, uint32_t mode)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "EraseMpu %u", mode);
    // Only mode 1 consults fail_erase; any other mode succeeds.
    return mode == 1 ? Failure(h, "erase") : 0;
}

int32_t TrimVref(USB_HANDLE handle, uint32_t arg, uint32_t* result)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "TrimVref %u", arg);
    *result = h->script.Number("trim", 0xCC000001);
    return 0;
}

int32_t GetDeviceMode(USB_HANDLE handle, uint32_t* mode)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "GetDeviceMode");
    if (int32_t failure = Failure(h, "devicemode"))
        return failure;
    *mode = h->script.Number("mode", 0);
    return 0;
}

int32_t OutputPwm(USB_HANDLE handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "OutputPwm %u %u %u %u %u", a, b, c, d, e);
    return Failure(h, "pwm");
}

int32_t CheckAdc(USB_HANDLE handle, uint32_t arg, uint32_t* result)
{
    SIM_HANDLE* h = Handle(handle);
    Log(h, "CheckAdc %u", arg);
    *result = h->script.Number("adc", 0);
    return 0;
}

USB_FUN_LIST MakeTable()
{
    // Slots not set below stay null from the value initialisation.
    USB_FUN_LIST table{};
    table.entries[USB_SLOT_LIST_DEVICES] = reinterpret_cast<void*>(&ListDevices);
    table.entries[USB_SLOT_OPEN] = reinterpret_cast<void*>(&Open);
    table.entries[USB_SLOT_CHECK_KEY] = reinterpret_cast<void*>(&CheckKey);
    table.entries[USB_SLOT_DOWNLOAD] = reinterpret_cast<void*>(&Download);
    table.entries[USB_SLOT_VERIFY] = reinterpret_cast<void*>(&Verify);
    table.entries[USB_SLOT_ENTER_USER_MODE] = reinterpret_cast<void*>(&EnterUserMode);
    table.entries[USB_SLOT_CLOSE] = reinterpret_cast<void*>(&Close);
    table.entries[USB_SLOT_FINISH_MPU_MODE] = reinterpret_cast<void*>(&FinishMpuMode);
    table.entries[USB_SLOT_GET_MPU_STATUS] = reinterpret_cast<void*>(&GetMpuStatus);
    table.entries[USB_SLOT_ERASE_MPU] = reinterpret_cast<void*>(&EraseMpu);
    table.entries[USB_SLOT_TRIM_VREF] = reinterpret_cast<void*>(&TrimVref);
    table.entries[USB_SLOT_GET_DEVICE_MODE] = reinterpret_cast<void*>(&GetDeviceMode);
    table.entries[USB_SLOT_OUTPUT_PWM] = reinterpret_cast<void*>(&OutputPwm);
    table.entries[USB_SLOT_CHECK_ADC] = reinterpret_cast<void*>(&CheckAdc);
    return table;
}

// Built once at static initialisation and handed out by address.
const USB_FUN_LIST g_table = MakeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t USB_GetFunList(const USB_FUN_LIST** table)
{
    if (!table)
        return kBadArgument;
    // funlist_status=N (script or BOOTSIM_STATE) is returned beside the table, as libraries
    // that report something other than 0 with a good table do.
    const int32_t status = static_cast<int32_t>(LoadSimScript("").Number("funlist_status", 0));
    // BOOTSIM_MISSING_SLOT=N hands out a table whose slot N is empty, as an incomplete
    // library would.
    static USB_FUN_LIST incomplete;
    // The static copy is rewritten on every call that has the variable set; a slot outside 0 to
    // USB_SLOT_COUNT-1 leaves the copy complete, and text that is no number empties slot 0, since
    // strtol gives 0.
    if (const char* missing = std::getenv("BOOTSIM_MISSING_SLOT"); missing && *missing) {
        const long slot = std::strtol(missing, nullptr, 10);
        incomplete = g_table;
        if (slot >= 0 && slot < USB_SLOT_COUNT)
            incomplete.entries[slot] = nullptr;
        *table = &incomplete;
        return status;
    }
    *table = &g_table;
    return status;
}
