#pragma once
// Settings of the USB boot page. Section "USB": AllowReDownBoot, ClearUSBRegInfo,
// ClearUSBRegTime (seconds in the file, kept in milliseconds), StartDownNum, and the files
// this system adds: Library (the device library, beside the tool), KeyFile1 and KeyFile2 (the
// two 256-byte key values, beside the settings file) and DeviceDir (a folder whose entries
// stand for devices, for rehearsal with a simulated library). Section "SaveData": BootPath.
#include <string>

struct USB_BOOT_SETTINGS {
    std::string bootPath;
    bool allowReDownBoot = false;
    bool clearUsbRegInfo = true;
    int clearUsbRegTimeMs = 60000;
    int startDownNum = 0;
    std::string library = "libUsb.so";
    std::string keyFile1 = "usbboot_key1.bin";
    std::string keyFile2 = "usbboot_key2.bin";
    std::string deviceDir;
};

USB_BOOT_SETTINGS LoadUsbBootSettings();
// Writes every key back (ClearUSBRegTime in seconds).
bool SaveUsbBootSettings(const USB_BOOT_SETTINGS& settings);
// [SaveData] BootPath alone: the last accepted image.
bool SaveBootPath(const std::string& path);

// A file named in the settings: an absolute path as given, a relative one inside the tool's
// home.
std::string UsbBootHomeFile(const std::string& name);
