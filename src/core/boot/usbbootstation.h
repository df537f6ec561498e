#pragma once
// The USB boot station: what the page "USB下载" and the command "tdtool --usb-boot" share. It
// holds the device library, the boot image, the keys, the card's rights and the rows (one per
// boot device), adds and removes rows as devices arrive and go, and runs the automatic mode:
// once at least StartDownNum rows are present every row is started.
//
// All methods are called from one thread (the window's, or the command's main thread); the
// rows' workers report through the BootRowOwner given here, from their own threads. The
// station waits for every row worker when it is destroyed.
#include "boot/usbbootimage.h"
#include "boot/usbbootkeys.h"
#include "boot/usbbootlibrary.h"
#include "boot/usbbootoperation.h"
#include "boot/usbbootrow.h"
#include "boot/usbbootsettings.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class UsbBootStationOwner : public BootRowOwner {
public:
    // A row was appended (number = position, from 1) or removed (the rows after it were
    // renumbered). Called on the station's thread.
    virtual void RowAdded(const std::shared_ptr<BatchBootRow>& row) = 0;
    virtual void RowRemoved(const std::shared_ptr<BatchBootRow>& row) = 0;
    // A line for the page's log (the main window's status panel).
    virtual void StationLog(const std::string& text) = 0;
};

class UsbBootStation {
public:
    UsbBootStation(UsbBootStationOwner& owner, USB_BOOT_SETTINGS settings);
    ~UsbBootStation();
    UsbBootStation(const UsbBootStation&) = delete;
    UsbBootStation& operator=(const UsbBootStation&) = delete;

    const USB_BOOT_SETTINGS& Settings() const { return settings_; }

    // Loads the library named in the settings; false (rows then report the library message)
    // when it is missing or incomplete. Also reads the two key files (rows report bad ones).
    bool Prepare();
    const UsbBootLibrary& Library() const { return library_; }

    // Analyses the image and, on success, makes it the one every row downloads and writes
    // [SaveData] BootPath. On failure no image is held.
    BOOT_IMAGE_ANALYSIS OpenImage(const std::string& path);
    std::shared_ptr<const BootImage> Image() const;
    bool ImageHasMpu() const;

    void SetRights(const USB_BOOT_RIGHTS& rights);
    USB_BOOT_RIGHTS Rights() const;
    void SetAllowReDown(bool allow);

    // Devices: the library's list at start-up; arrival probes the device (Open mode 0) and
    // adds a row when it is a boot device (true when the device has a row, false when the
    // library refused the probe); removal drops the device's row.
    void AddListedDevices();
    bool DeviceArrived(const std::string& device);
    void DeviceRemoved(const std::string& device);
    std::vector<std::shared_ptr<BatchBootRow>> Rows() const { return rows_; }
    std::shared_ptr<BatchBootRow> FindRow(const std::string& device) const;

    // btnStart / btnEraseMpu of a row.
    bool StartRow(BatchBootRow& row, BOOT_OPERATION op, int delaySeconds = 0);

    // The automatic mode. Switching on checks the image, another running job and the MPU
    // right; it returns the refusal text (empty when switched). Switching off always works.
    std::string SetAutomatic(bool on, bool otherJobRunning = false);
    bool Automatic() const { return automatic_; }
    bool AnyRowRunning() const;

    // Pause after a failed operation (tests shorten it).
    void SetFailurePause(int ms) { failurePauseMs_ = ms; }

private:
    std::shared_ptr<BatchBootRow> AddRow(const std::string& device);
    void CheckAutomaticStart();
    BOOT_OPERATION_INPUT InputFor(const std::string& device) const;
    void ForgetEndedRetiredRows();

    UsbBootStationOwner& owner_;
    USB_BOOT_SETTINGS settings_;
    UsbBootLibrary library_;
    BootKeys keys_;
    std::string keyError_;
    mutable std::mutex mutex_;   // image and rights, read by the workers
    std::shared_ptr<const BootImage> image_;
    USB_BOOT_RIGHTS rights_;
    bool allowReDown_ = false;
    int failurePauseMs_ = kBootFailurePauseMs;
    std::vector<std::shared_ptr<BatchBootRow>> rows_;
    std::vector<std::shared_ptr<BatchBootRow>> retired_;
    unsigned nextRowId_ = 0;
    bool automatic_ = false;
    bool registryNoteShown_ = false;
};
