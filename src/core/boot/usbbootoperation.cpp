/*
 * Runs one download or MPU erase against a device through the library's function table. A
 * BootSequence lives for a single operation: Download or EraseMpu walks the steps in order, and
 * each Step records the step name and reports it. The first failing step stores either a code
 * (Fail) or a ready message (FailWith). Finish turns that stored failure into the final red status
 * and pauses, and the destructor then closes the device handle if it was opened.
 */
#include "boot/usbbootoperation.h"

#include "boot/usbbootlibrary.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using enum StringId;

// One run of an operation: the handle, the step being run and how it failed.
class BootSequence {
public:
    BootSequence(const BOOT_OPERATION_INPUT& input, BootOperationReporter& reporter)
        : in_(input), reporter_(reporter), table_(input.table)
    {
        // The library calls back with row as its first argument; it points at this sequence so
        // that progress reaches OnProgress.
        context_.row = this;
        context_.idle = [](void*) {};
        context_.progress = [](void* row, int32_t percent) {
            static_cast<BootSequence*>(row)->OnProgress(percent);
        };
    }

    ~BootSequence()
    {
        // opened_ is set only after Open succeeded, so a handle that was never opened is never
        // closed, on success and failure alike.
        if (opened_)
            Call<USB_CLOSE>(USB_SLOT_CLOSE)(handle_);
    }

    bool Download();
    bool EraseMpu();
    // Reports the end of the operation; returns ok.
    bool Finish(bool ok);

private:
    template <typename F>
    F Call(int slot) const { return UsbSlot<F>(table_, slot); }

    void OnProgress(int32_t percent)
    {
        // Values at or below the last reported one are dropped, including those of a later block,
        // because lastPercent_ is never reset. For example, 10, 5, 20 reports 10 and 20, and 0 is
        // never reported.
        if (percent < 0 || percent > 100 || percent <= lastPercent_)
            return;
        lastPercent_ = percent;
        reporter_.Progress(percent);
    }

    void Step(StringId name)
    {
        // step_ is kept for Finish, which names it in the failure message; the status itself is
        // neither a failure nor final.
        step_ = LoadStr(name);
        reporter_.Status({StrPrintf("%s: %s", LoadStr(S_TIP_CUR_STATUS), step_.c_str()), true, false});
    }
    bool Fail(uint32_t code)
    {
        // step_ stays as the last Step set it, so the failure reads as that step with this code.
        code_ = code;
        return false;
    }
    // A failure shown by its message alone, without step name and code.
    bool FailWith(const std::string& message)
    {
        // An empty step_ is what makes Finish show message_ instead of the step-and-code text.
        step_.clear();
        message_ = message;
        return false;
    }

    bool Preconditions(bool erase);
    bool OpenAndCheckKey();
    bool RefuseRedownload(bool mpuInEffect);
    bool SampleAndTrim(bool mpuInEffect);
    bool DownloadCode();
    bool DownloadMpu();
    bool StartUserMode();

    const BOOT_OPERATION_INPUT& in_;
    BootOperationReporter& reporter_;
    const USB_FUN_LIST* table_;
    USB_PROGRESS_CONTEXT context_{};
    USB_HANDLE handle_ = nullptr;
    bool opened_ = false;
    int lastPercent_ = 0;
    std::string step_;
    std::string message_;
    uint32_t code_ = 0;
};

bool BootSequence::Preconditions(bool erase)
{
    // Erasing needs no image. A download checks the image first, then the library, then the MPU
    // right when the image carries an MPU block.
    if (erase) {
        if (!table_)
            return FailWith(LoadStr(S_LOAD_DLL_FAILED));
        if (!in_.rights.mpuErase)
            return FailWith(LoadStr(S_NO_PERMISSION_ERASE_MPU));
    } else {
        if (!in_.image || !in_.image->Loaded())
            return FailWith(LoadStr(S_PLS_CHECK_FILE_LOAD_SUC));
        if (!table_)
            return FailWith(LoadStr(S_LOAD_DLL_FAILED));
        if (in_.image->mpuLength > 0 && !in_.rights.mpuDownload)
            return FailWith(LoadStr(S_NO_PERMISSION_DOWNLOAD_MPU));
    }
    // Checked last for both operations; keyError carries the message from loading the keys.
    if (!in_.keys)
        return FailWith(in_.keyError);
    return true;
}

bool BootSequence::OpenAndCheckKey()
{
    Step(S_OPEN_DEVICE);
    if (int32_t st = Call<USB_OPEN>(USB_SLOT_OPEN)(in_.device.c_str(), &handle_, USB_OPEN_WORK))
        return Fail(static_cast<uint32_t>(st));
    opened_ = true;
    Step(S_CHECK_PUB_PRI_KEY);
    if (int32_t st = Call<USB_CHECK_KEY>(USB_SLOT_CHECK_KEY)(handle_, in_.keys))
        return Fail(static_cast<uint32_t>(st));
    return true;
}

// A boot image is not written over a device whose MPU is in effect, nor (unless the card may
// erase the MPU or the settings allow it) over a device that already runs in master mode.
bool BootSequence::RefuseRedownload(bool mpuInEffect)
{
    if (!in_.image->IsBoot())
        return true;
    uint32_t mode = 0;
    if (mpuInEffect) {
        Call<USB_GET_DEVICE_MODE>(USB_SLOT_GET_DEVICE_MODE)(handle_, &mode);
        // The device-mode status is not checked here, and a nonzero mode picks the first message.
        // step_ is set without Step, so no status is reported and the failure shows code 0.
        step_ = LoadStr(mode ? S_HAVE_MPU_NO_DOWN_BOOT : S_MPU_NOBOOT_MODE_REDOWN);
        return Fail(0);
    }
    if (in_.rights.mpuErase || in_.allowReDown)
        return true;
    Step(S_DEVICE_MODE);
    if (int32_t st = Call<USB_GET_DEVICE_MODE>(USB_SLOT_GET_DEVICE_MODE)(handle_, &mode))
        return Fail(static_cast<uint32_t>(st));
    // Only mode 1 is refused; any other mode goes on to the download.
    if (mode == 1)
        return FailWith(LoadStr(S_BOOT_MODE_NOT_SPT_REDOWN));
    return true;
}

bool BootSequence::SampleAndTrim(bool mpuInEffect)
{
    if (mpuInEffect)
        return true;
    uint32_t result = 0;
    if (in_.image->adcCheck) {
        Step(S_ADC_CHECK);
        if (int32_t st = Call<USB_CHECK_ADC>(USB_SLOT_CHECK_ADC)(handle_, 0, &result))
            return Fail(static_cast<uint32_t>(st));
        // The call can succeed and still report kCheckAdcFailed; that value then becomes the
        // failure code.
        if (result == kCheckAdcFailed)
            return Fail(result);
    }
    if (!in_.rights.skipVrefTrim) {
        Step(S_VREF_TRIM);
        // Reset so that a value left by the ADC check cannot pass as a trim result.
        result = 0;
        if (int32_t st = Call<USB_TRIM_VREF>(USB_SLOT_TRIM_VREF)(handle_, 1, &result))
            return Fail(static_cast<uint32_t>(st));
        // Any result outside kTrimVrefGood fails, with the result itself as the code.
        if (std::find(std::begin(kTrimVrefGood), std::end(kTrimVrefGood), result) == std::end(kTrimVrefGood))
            return Fail(result);
    }
    return true;
}

bool BootSequence::DownloadCode()
{
    const BootImage& image = *in_.image;
    const BootCodeBlock block{image.loadAddress, image.data.data(), image.CodeLength(), &context_};
    // A failed write ends at once, but a failed verify writes again. With kBootAttempts at 2, the
    // code is written at most twice, and the second verify status is the code reported.
    for (int attempt = 1;; ++attempt) {
        Step(S_DOWN_CODE);
        if (int32_t st = Call<USB_DOWNLOAD>(USB_SLOT_DOWNLOAD)(handle_, &block))
            return Fail(static_cast<uint32_t>(st));
        Step(S_CHECK_CODE);
        int32_t st = Call<USB_VERIFY>(USB_SLOT_VERIFY)(handle_, &block);
        if (st == 0)
            return true;
        if (attempt == kBootAttempts)
            return Fail(static_cast<uint32_t>(st));
    }
}

// The MPU block is written whole; only its first 3584 bytes are compared afterwards. A failed
// write or compare leaves the device with its MPU erased (mode 0) before the next attempt.
bool BootSequence::DownloadMpu()
{
    const BootImage& image = *in_.image;
    if (image.mpuLength == 0)
        return true;
    const BootCodeBlock block{kMpuFlashAddress, image.MpuBlock(), image.mpuLength, &context_};
    BootCodeBlock compared = block;
    // A 1000-byte block is compared whole; a longer one only up to kMpuVerifyLength.
    compared.length = std::min(kMpuVerifyLength, image.mpuLength);
    auto eraseMpu = Call<USB_ERASE_MPU>(USB_SLOT_ERASE_MPU);
    for (int attempt = 1;; ++attempt) {
        Step(S_DOWN_MPU_CODE);
        if (int32_t st = Call<USB_DOWNLOAD>(USB_SLOT_DOWNLOAD)(handle_, &block)) {
            eraseMpu(handle_, 0);
            return Fail(static_cast<uint32_t>(st));
        }
        Step(S_CHECK_MPU_CODE);
        int32_t st = Call<USB_VERIFY>(USB_SLOT_VERIFY)(handle_, &compared);
        if (st == 0)
            return true;
        eraseMpu(handle_, 0);
        if (attempt == kBootAttempts)
            return Fail(static_cast<uint32_t>(st));
    }
}

bool BootSequence::StartUserMode()
{
    Step(S_MOVE_TO_USER_MODE);
    if (int32_t st = Call<USB_ENTER_USER_MODE>(USB_SLOT_ENTER_USER_MODE)(handle_)) {
        // A failed switch to user mode also erases the MPU with argument 0 before the failure is
        // reported.
        Call<USB_ERASE_MPU>(USB_SLOT_ERASE_MPU)(handle_, 0);
        return Fail(static_cast<uint32_t>(st));
    }
    Step(S_OUTPUT_PWM);
    if (int32_t st = Call<USB_OUTPUT_PWM>(USB_SLOT_OUTPUT_PWM)(handle_, 249, 3, 4999, 2499, 0))
        return Fail(static_cast<uint32_t>(st));
    return true;
}

bool BootSequence::Download()
{
    if (!Preconditions(false) || !OpenAndCheckKey())
        return false;
    Step(S_MPU_STATUS);
    uint32_t mpuStatus = 0;
    if (int32_t st = Call<USB_GET_MPU_STATUS>(USB_SLOT_GET_MPU_STATUS)(handle_, &mpuStatus))
        return Fail(static_cast<uint32_t>(st));
    // Only status 1 counts as in effect. RefuseRedownload then fails every boot image, so only a
    // non-boot image gets past it with the MPU in effect, and that case finishes the MPU mode
    // instead of entering user mode.
    const bool mpuInEffect = mpuStatus == 1;
    if (!RefuseRedownload(mpuInEffect) || !SampleAndTrim(mpuInEffect) || !DownloadCode() ||
        !DownloadMpu())
        return false;
    if (mpuInEffect) {
        Call<USB_FINISH_MPU_MODE>(USB_SLOT_FINISH_MPU_MODE)(handle_);
        return true;
    }
    return StartUserMode();
}

bool BootSequence::EraseMpu()
{
    // Preconditions(true) needs the library, the erase right and the keys, but no image.
    if (!Preconditions(true) || !OpenAndCheckKey())
        return false;
    Step(S_MPU_ERASE);
    if (int32_t st = Call<USB_ERASE_MPU>(USB_SLOT_ERASE_MPU)(handle_, 1))
        return Fail(static_cast<uint32_t>(st));
    return true;
}

bool BootSequence::Finish(bool ok)
{
    // Success is reported by the caller, so nothing is shown here.
    if (ok)
        return true;
    const std::string text = step_.empty()
        ? message_
        : StrPrintf(LoadStr(S_COMM_ERR_FAILED), step_.c_str(), code_);
    reporter_.Status({text, false, true});
    // The pause runs on the worker thread after the final status and before the destructor closes
    // the handle.
    std::this_thread::sleep_for(std::chrono::milliseconds(in_.failurePauseMs));
    return false;
}

} // namespace

USB_BOOT_RIGHTS UsbBootRightsOf(const CARD_INFO& card)
{
    return {HasCardRight(card, kRightFirmwareId), HasCardRight(card, kRightEraseMpu),
            HasCardRight(card, kRightSkipVoltageTrim)};
}

bool RunBootDownload(const BOOT_OPERATION_INPUT& input, BootOperationReporter& reporter)
{
    BootSequence sequence(input, reporter);
    const bool ok = sequence.Finish(sequence.Download());
    // The success status comes after Finish; the handle closes only when sequence goes out of
    // scope on return.
    if (ok)
        reporter.Status({LoadStr(S_DOWN_SUCCESS), true, true});
    return ok;
}

bool RunMpuErase(const BOOT_OPERATION_INPUT& input, BootOperationReporter& reporter)
{
    BootSequence sequence(input, reporter);
    const bool ok = sequence.Finish(sequence.EraseMpu());
    if (ok)
        reporter.Status({LoadStr(S_ERASE_MPU_SUCCESS), true, true});
    return ok;
}
