/*
 * Finds, opens and checks the device library. Resolve turns a setting into a path, and Load
 * refuses a path without a slash or one that fails the private-file check. Load then opens the
 * file with dlopen, fetches the function table through the exported getter and keeps it only when
 * UsbFunListComplete finds every used slot filled. Unload and the destructor drop the table and
 * close the handle together, so Table() is non-null only while a checked library is open.
 */
#include "boot/usbbootlibrary.h"

#include "common/privatedir.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Every slot the tool calls; UsbFunListComplete rejects a table in which any one of these is null.
constexpr int kUsedSlots[] = {
    USB_SLOT_LIST_DEVICES, USB_SLOT_OPEN,          USB_SLOT_CHECK_KEY,      USB_SLOT_DOWNLOAD,
    USB_SLOT_VERIFY,       USB_SLOT_ENTER_USER_MODE, USB_SLOT_CLOSE,        USB_SLOT_FINISH_MPU_MODE,
    USB_SLOT_GET_MPU_STATUS, USB_SLOT_ERASE_MPU,   USB_SLOT_TRIM_VREF,      USB_SLOT_GET_DEVICE_MODE,
    USB_SLOT_OUTPUT_PWM,   USB_SLOT_CHECK_ADC,
};

std::string ExecutableDirectory()
{
    std::error_code ec;
    // Without /proc, or when the link cannot be read, the empty result makes Resolve skip the
    // executable's directory.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace

bool UsbFunListComplete(const USB_FUN_LIST* table)
{
    if (!table)
        return false;
    for (int slot : kUsedSlots)
        if (!table->entries[slot])
            return false;
    return true;
}

std::string UsbBootLibrary::Resolve(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    std::error_code ec;
    const std::string inHome = ToolHomeFile(name);
    if (!inHome.empty() && std::filesystem::exists(inHome, ec))
        return inHome;
    const std::string dir = ExecutableDirectory();
    std::string why;
    // The directory beside the executable is searched only when it passes the private-directory
    // check.
    if (!dir.empty() && IsPrivateDirectory(dir, why)) {
        std::string beside = dir + "/" + name;
        if (std::filesystem::exists(beside, ec))
            return beside;
    }
    // When neither file exists, the home path is still returned so that the later error names it.
    // The bare name comes back only when the home yields nothing, and Load rejects it when it has
    // no slash.
    return inHome.empty() ? name : inHome;
}

UsbBootLibrary::~UsbBootLibrary()
{
    Unload();
}

bool UsbBootLibrary::Load(const std::string& name)
{
    Unload();
    error_.clear();
    path_ = Resolve(name);
    // dlopen runs the library's code at once: a file others could have replaced is not opened.
    std::string unsafe;
    // A name without a slash would make dlopen search the library path, so it is refused here.
    if (path_.find('/') == std::string::npos || !IsPrivateFile(path_, unsafe)) {
        error_ = path_.find('/') == std::string::npos ? name + ": not found in the tool's folder"
                                                      : "refusing to load " + path_ + ": " + unsafe;
        return false;
    }
    // RTLD_NOW resolves every undefined symbol before dlopen returns, so a library with unresolved
    // symbols fails here and not at a later call.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return false;
    }
    auto getFunList = reinterpret_cast<USB_GET_FUN_LIST>(dlsym(handle_, USB_GET_FUN_LIST_NAME));
    const USB_FUN_LIST* table = nullptr;
    if (!getFunList) {
        error_ = std::string(USB_GET_FUN_LIST_NAME) + " not found in " + path_;
    } else if (const int32_t status = getFunList(&table); !UsbFunListComplete(table)) {
        // The table decides, not the status: libraries differ in what they return beside a
        // good table, and a missing entry would be called later all the same.
        error_ = StrPrintf("%s gave no complete table in %s (status 0X%08X)", USB_GET_FUN_LIST_NAME,
                           path_.c_str(), static_cast<unsigned>(status));
    } else {
        table_ = table;
        return true;
    }
    // Both failure branches above end here, so a rejected library never stays open.
    dlclose(handle_);
    handle_ = nullptr;
    return false;
}

void UsbBootLibrary::Unload()
{
    table_ = nullptr;
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}
