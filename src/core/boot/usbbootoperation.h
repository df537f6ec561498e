#pragma once
// The two operations of a USB boot device row, run on the row's worker thread through the
// device library's function table:
//
//   download  open, check the keys, look at the MPU state and device mode, sample and
//             calibrate voltages, download and verify the code (two attempts) and the MPU
//             block (two attempts), then switch to user mode and start the PWM output (or,
//             with the MPU in effect, finish the MPU mode);
//   MPU erase open, check the keys, erase the MPU (effective after the device restarts).
//
// Every step first reports "当前状态: <step>"; a failure reports "操作失败[<step>]:0X<code>"
// or, before the first step, the reason alone. An opened handle is always closed.
#include "auth/cardinfo.h"
#include "boot/usbbootabi.h"
#include "boot/usbbootimage.h"

#include <cstdint>
#include <memory>
#include <string>

enum BOOT_OPERATION : int {
    kBootOpDownload = 1,
    kBootOpEraseMpu = 2,
};

// TrimVref results that mean success; CheckAdc's result that means failure.
inline constexpr uint32_t kTrimVrefGood[] = {0xCC000001, 0xDD000000, 0xDD000001};
inline constexpr uint32_t kCheckAdcFailed = 0x05050505;
inline constexpr int kBootAttempts = 2;
inline constexpr int kBootFailurePauseMs = 500;

struct BOOT_ROW_STATUS {
    std::string text;
    bool ok = true;
    bool final = false;
};

// The rights the authorisation card grants to this page.
struct USB_BOOT_RIGHTS {
    bool mpuDownload = false;   // images that carry an MPU block
    bool mpuErase = false;
    bool skipVrefTrim = false;
};

// The card's rights for this page: positions 9 (images with an MPU block), 22 and 23.
USB_BOOT_RIGHTS UsbBootRightsOf(const CARD_INFO& card);

// What one operation works with, taken when the operation starts.
struct BOOT_OPERATION_INPUT {
    std::shared_ptr<const BootImage> image;
    const USB_FUN_LIST* table = nullptr;
    const BootKeyRecord* keys = nullptr;
    std::string keyError;       // why keys is null
    USB_BOOT_RIGHTS rights;
    bool allowReDown = false;
    std::string device;
    int failurePauseMs = kBootFailurePauseMs;
};

class BootOperationReporter {
public:
    virtual ~BootOperationReporter() = default;
    // A percent of the block being written, only ever growing within one operation.
    virtual void Progress(int percent) = 0;
    virtual void Status(const BOOT_ROW_STATUS& status) = 0;
};

// Each returns true on success, after the final status has been reported.
bool RunBootDownload(const BOOT_OPERATION_INPUT& input, BootOperationReporter& reporter);
bool RunMpuErase(const BOOT_OPERATION_INPUT& input, BootOperationReporter& reporter);
