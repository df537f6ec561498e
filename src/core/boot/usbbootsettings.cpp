/*
 * Reads and writes the USB boot page's settings through the common setting functions.
 * ClearUSBRegTime is converted between seconds in the file and milliseconds in memory.
 */
#include "boot/usbbootsettings.h"

#include "common/settings.h"
#include "common/toolhome.h"

namespace {

constexpr const char* kUsb = "USB";
constexpr const char* kSaveData = "SaveData";

} // namespace

USB_BOOT_SETTINGS LoadUsbBootSettings()
{
    USB_BOOT_SETTINGS s;
    s.bootPath = ReadSettingText(kSaveData, "BootPath", "");
    s.allowReDownBoot = ReadSettingBool(kUsb, "AllowReDownBoot", false);
    s.clearUsbRegInfo = ReadSettingBool(kUsb, "ClearUSBRegInfo", true);
    const int seconds = ReadSettingInt(kUsb, "ClearUSBRegTime", 60);
    // Only 1 to 86399 seconds are taken: 120 gives 120000 ms, while 0, a negative value or 86400
    // falls back to 60000.
    s.clearUsbRegTimeMs = seconds > 0 && seconds < 86400 ? seconds * 1000 : 60000;
    s.startDownNum = ReadSettingInt(kUsb, "StartDownNum", 0);
    // The struct's defaults serve as the fallbacks for the library and key file names.
    s.library = ReadSettingText(kUsb, "Library", s.library);
    s.keyFile1 = ReadSettingText(kUsb, "KeyFile1", s.keyFile1);
    s.keyFile2 = ReadSettingText(kUsb, "KeyFile2", s.keyFile2);
    s.deviceDir = ReadSettingText(kUsb, "DeviceDir", "");
    return s;
}

bool SaveUsbBootSettings(const USB_BOOT_SETTINGS& s)
{
    bool ok = SaveBootPath(s.bootPath);
    // The write comes before && ok, so every key is written even after an earlier write failed.
    ok = WriteSettingBool(kUsb, "AllowReDownBoot", s.allowReDownBoot) && ok;
    ok = WriteSettingBool(kUsb, "ClearUSBRegInfo", s.clearUsbRegInfo) && ok;
    // Whole seconds only: 1500 ms is written as 1.
    ok = WriteSettingInt(kUsb, "ClearUSBRegTime", s.clearUsbRegTimeMs / 1000) && ok;
    ok = WriteSettingInt(kUsb, "StartDownNum", s.startDownNum) && ok;
    ok = WriteSettingText(kUsb, "Library", s.library) && ok;
    ok = WriteSettingText(kUsb, "KeyFile1", s.keyFile1) && ok;
    ok = WriteSettingText(kUsb, "KeyFile2", s.keyFile2) && ok;
    ok = WriteSettingText(kUsb, "DeviceDir", s.deviceDir) && ok;
    return ok;
}

bool SaveBootPath(const std::string& path)
{
    return WriteSettingText(kSaveData, "BootPath", path);
}

std::string UsbBootHomeFile(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    return ToolHomeFile(name);
}
