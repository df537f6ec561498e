/*
 * Keeps the list of device rows for the USB boot page and the state that every operation starts
 * from. Prepare loads keys and library, and OpenImage swaps the current image. Rows are added by
 * DeviceArrived, AddListedDevices or AddRow, and DeviceRemoved moves them to retired_, where they
 * stay until their worker has ended. Each row asks InputFor for a snapshot, taken under mutex_,
 * when its operation starts, and automatic mode starts the rows once enough devices are present.
 */
#include "boot/usbbootstation.h"

#include "common/strings.h"
#include "common/textutil.h"

#include <algorithm>
#include <atomic>

namespace {

using enum StringId;

// Component names of rows are unique across the whole process.
std::atomic<unsigned> g_rowCounter{0};

// The names of a ListDevices buffer: NUL-terminated, ended by an empty name.
std::vector<std::string> SplitDeviceList(const std::vector<char>& buffer)
{
    // For example, "a\0bc\0\0x" gives a and bc, because the empty name stops the scan; a last name
    // without its NUL runs to the end of the buffer.
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < buffer.size() && buffer[pos] != '\0') {
        const size_t end = std::find(buffer.begin() + pos, buffer.end(), '\0') - buffer.begin();
        names.emplace_back(buffer.data() + pos, end - pos);
        pos = end + 1;
    }
    return names;
}

} // namespace

UsbBootStation::UsbBootStation(UsbBootStationOwner& owner, USB_BOOT_SETTINGS settings)
    : owner_(owner), settings_(std::move(settings)), allowReDown_(settings_.allowReDownBoot)
{
}

UsbBootStation::~UsbBootStation()
{
    // Retired rows are joined too, as their workers may still be running.
    for (auto& row : rows_)
        row->Join();
    for (auto& row : retired_)
        row->Join();
}

bool UsbBootStation::Prepare()
{
    // Missing keys are reported by the rows when they start, like a missing library.
    keys_.Load(settings_.keyFile1, settings_.keyFile2, keyError_);
    return library_.Load(settings_.library);
}

BOOT_IMAGE_ANALYSIS UsbBootStation::OpenImage(const std::string& path)
{
    auto image = std::make_shared<BootImage>();
    // The image is parsed before the lock is taken, and a failed load also drops the image
    // accepted before it.
    BOOT_IMAGE_ANALYSIS result = LoadBootImage(path, *image);
    std::lock_guard<std::mutex> lock(mutex_);
    if (result.ok) {
        image_ = std::move(image);
        settings_.bootPath = path;
        SaveBootPath(path);
    } else {
        image_.reset();
    }
    return result;
}

std::shared_ptr<const BootImage> UsbBootStation::Image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows hold their own shared_ptr, so an image replaced meanwhile stays alive for an operation
    // already started.
    return image_;
}

bool UsbBootStation::ImageHasMpu() const
{
    auto image = Image();
    return image && image->mpuLength > 0;
}

void UsbBootStation::SetRights(const USB_BOOT_RIGHTS& rights)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rights_ = rights;
}

USB_BOOT_RIGHTS UsbBootStation::Rights() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rights_;
}

void UsbBootStation::SetAllowReDown(bool allow)
{
    std::lock_guard<std::mutex> lock(mutex_);
    allowReDown_ = allow;
}

BOOT_OPERATION_INPUT UsbBootStation::InputFor(const std::string& device) const
{
    BOOT_OPERATION_INPUT input;
    std::lock_guard<std::mutex> lock(mutex_);
    input.image = image_;
    input.table = library_.Table();
    input.keys = keys_.Record();
    input.keyError = keyError_;
    input.rights = rights_;
    input.allowReDown = allowReDown_;
    input.device = device;
    input.failurePauseMs = failurePauseMs_;
    return input;
}

std::shared_ptr<BatchBootRow> UsbBootStation::FindRow(const std::string& device) const
{
    for (const auto& row : rows_)
        if (row->Device() == device)
            return row;
    return nullptr;
}

std::shared_ptr<BatchBootRow> UsbBootStation::AddRow(const std::string& device)
{
    if (auto existing = FindRow(device))
        return existing;
    ForgetEndedRetiredRows();
    auto row = std::make_shared<BatchBootRow>(
        ++g_rowCounter, static_cast<int>(rows_.size()) + 1, device, owner_,
        [this, device](BOOT_OPERATION) { return InputFor(device); });
    rows_.push_back(row);
    owner_.RowAdded(row);
    owner_.RowStatus(*row, {StrPrintf(LoadStr(S_HAVE_READY_DEVICE), device.c_str()), true, false});
    if (automatic_)
        CheckAutomaticStart();
    return row;
}

void UsbBootStation::AddListedDevices()
{
    const USB_FUN_LIST* table = library_.Table();
    if (!table)
        return;
    auto list = UsbSlot<USB_LIST_DEVICES>(table, USB_SLOT_LIST_DEVICES);
    uint32_t size = 0;
    // The first call asks for the size; nothing is listed when it fails, reports 0 or exceeds 1
    // MiB.
    if (list(nullptr, &size) != 0 || size == 0 || size > (1u << 20))
        return;
    std::vector<char> buffer(size + 1, '\0');
    if (list(buffer.data(), &size) != 0)
        return;
    // The second call may report a different size. At most the allocated bytes are kept, and a NUL
    // is appended so the split always ends.
    buffer.resize(std::min<size_t>(size, buffer.size() - 1));
    buffer.push_back('\0');
    for (const auto& name : SplitDeviceList(buffer))
        AddRow(name);
}

bool UsbBootStation::DeviceArrived(const std::string& device)
{
    if (device.empty())
        return false;
    if (FindRow(device))
        return true;
    if (const USB_FUN_LIST* table = library_.Table()) {
        USB_HANDLE handle = nullptr;
        // A device that cannot be opened in probe mode gets no row; without a library the row is
        // added unprobed.
        if (UsbSlot<USB_OPEN>(table, USB_SLOT_OPEN)(device.c_str(), &handle, USB_OPEN_PROBE) != 0)
            return false;
        UsbSlot<USB_CLOSE>(table, USB_SLOT_CLOSE)(handle);
    }
    AddRow(device);
    return true;
}

void UsbBootStation::DeviceRemoved(const std::string& device)
{
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const auto& row) { return row->Device() == device; });
    if (it == rows_.end())
        return;
    auto row = *it;
    rows_.erase(it);
    // The rows behind the removed one move up, so numbers stay 1 to n in list order.
    int number = 1;
    for (auto& other : rows_)
        other->SetNumber(number++);
    // A row whose worker still runs is kept here and joined once it has ended.
    retired_.push_back(row);
    owner_.RowRemoved(row);
    ForgetEndedRetiredRows();
}

void UsbBootStation::ForgetEndedRetiredRows()
{
    std::erase_if(retired_, [](const auto& row) {
        if (row->Running())
            return false;
        // A row that is not running may still be in its last callback; Join waits for the thread
        // itself.
        row->Join();
        return true;
    });
}

bool UsbBootStation::StartRow(BatchBootRow& row, BOOT_OPERATION op, int delaySeconds)
{
    return row.Start(op, delaySeconds);
}

void UsbBootStation::CheckAutomaticStart()
{
    // StartDownNum 3 waits for three rows, then starts them all with a 1 s delay; 0 or 1 starts at
    // once with no delay. Each time this runs, every row not running is started, and running rows
    // ignore the start.
    const size_t needed = settings_.startDownNum > 0 ? static_cast<size_t>(settings_.startDownNum) : 0;
    if (rows_.size() < needed)
        return;
    const int delay = settings_.startDownNum > 1 ? 1 : 0;
    for (auto& row : rows_)
        row->Start(kBootOpDownload, delay);
}

std::string UsbBootStation::SetAutomatic(bool on, bool otherJobRunning)
{
    if (!on) {
        automatic_ = false;
        return {};
    }
    auto image = Image();
    // The checks run in this order and return the first refusal's text; an empty string means
    // automatic mode is on.
    if (settings_.bootPath.empty() || !image)
        return LoadStr(S_PLS_SEL_BIN_PATH);
    if (otherJobRunning)
        return LoadStr(S_EXIST_RUNNING_THREAD);
    if (image->mpuLength > 0 && !Rights().mpuDownload)
        return LoadStr(S_NO_PERMISSION_DOWNLOAD_MPU);
    automatic_ = true;
    CheckAutomaticStart();
    // The registry cleaner removes stale USB storage entries from the Windows registry; this
    // system keeps none, so it only says so, once.
    if (settings_.clearUsbRegInfo && !registryNoteShown_) {
        registryNoteShown_ = true;
        owner_.StationLog(LoadStr(S_CLEAR_REG_NOT_APPLICABLE));
    }
    return {};
}

bool UsbBootStation::AnyRowRunning() const
{
    for (const auto& row : rows_)
        if (row->Running())
            return true;
    // Workers of removed rows count as running until they end.
    for (const auto& row : retired_)
        if (row->Running())
            return true;
    return false;
}
