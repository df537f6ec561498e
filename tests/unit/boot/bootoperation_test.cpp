// The download sequence and the MPU erase against the simulated device library, loaded with
// dlopen as the tool loads any device library: every step, code, retry and refusal.
#include "bootrig.h"

#include "boot/usbbootkeys.h"
#include "boot/usbbootlibrary.h"
#include "boot/usbbootoperation.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <link.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace bootrig;

// Each test gets a fresh temporary home holding the two key files, with the keys and the simulated
// library already loaded. Run fills in the rest of input, so tests that set rights or allowReDown
// must do it before calling Run.
class BootOperation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keys are then loaded by bare file name, which works only if those names resolve
        // inside this temporary home, where the files have just been written.
        WriteKeyFiles(home.Path());
        std::string error;
        ASSERT_TRUE(keys.Load("usbboot_key1.bin", "usbboot_key2.bin", error)) << error;
        // BOOTSIM_PATH locates the simulated device library. A load failure stops the test here,
        // since every later call goes through its function table.
        ASSERT_TRUE(library.Load(BOOTSIM_PATH)) << library.Error();
    }

    // Runs op on device "sim0" scripted by state; the transcript is read afterwards.
    bool Run(const IMAGE_LAYOUT& layout, const std::string& state, BOOT_OPERATION op = kBootOpDownload)
    {
        // The simulator's state is set in the environment only while sim lives, so the whole
        // operation below runs under it. The device list and the log path come first, then the
        // case's own settings, e.g. "devices=sim0;log=<home>/calls.log;mode=1".
        SimState sim("devices=sim0;log=" + home.File("calls.log") + ";" + state);
        auto image = std::make_shared<BootImage>();
        // The image file is rewritten and reloaded on every Run, so one test can run several
        // layouts in turn.
        WriteBytes(home.File("image.bin"), MakeImage(layout));
        const BOOT_IMAGE_ANALYSIS analysis = LoadBootImage(home.File("image.bin"), *image);
        // This is EXPECT rather than ASSERT because fatal gtest assertions only compile in
        // functions returning void, and this one returns bool.
        EXPECT_TRUE(analysis.ok) << analysis.text;
        input.image = image;
        input.table = library.Table();
        input.keys = keys.Record();
        input.device = "sim0";
        input.failurePauseMs = 0;
        const bool ok = op == kBootOpDownload ? RunBootDownload(input, reporter) : RunMpuErase(input, reporter);
        // The transcript is read after the operation has returned. Each line holds the device
        // name, a space, then the call.
        calls = ReadLines(home.File("calls.log"));
        for (auto& line : calls)
            line = line.substr(line.find(' ') + 1);   // drop the device name
        return ok;
    }

    // Counts the transcript lines that start with prefix, because rfind from position 0 acts as a
    // starts-with test. So "Download 0x00400000" matches a download of any length and CRC at that
    // address.
    int Count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
    }

    TempHome home;
    BootKeys keys;
    UsbBootLibrary library;
    BOOT_OPERATION_INPUT input;
    RecordingReporter reporter;
    std::vector<std::string> calls;
};

// Computes zlib's CRC-32 over bytes[offset, offset + length) and writes it as eight lower-case hex
// digits, the form the transcript uses for CheckKey and Download.
std::string Crc(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", crc32(0, bytes.data() + offset, static_cast<uInt>(length)));
    return text;
}

TEST_F(BootOperation, BootImageRunsEveryStepInOrder)
{
    ASSERT_TRUE(Run({}, ""));
    const std::vector<uint8_t> bytes = MakeImage({});
    // The key check carries each key's length and CRC. A plain boot image has no MPU block, so the
    // single download and the verify both cover the whole file at 0x00400000.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "Open 1", "CheckKey 256 " + Crc(std::vector<uint8_t>(256, 0x11), 0, 256) + " " +
                                       Crc(std::vector<uint8_t>(256, 0x22), 0, 256),
                         "GetMpuStatus", "GetDeviceMode", "TrimVref 1",
                         "Download 0x00400000 " + std::to_string(bytes.size()) + " " + Crc(bytes, 0, bytes.size()),
                         "Verify 0x00400000 " + std::to_string(bytes.size()), "EnterUserMode",
                         "OutputPwm 249 3 4999 2499 0", "Close"}));
    // One status per step, in the same order as the calls, then the final success text.
    EXPECT_EQ(reporter.Texts(), (std::vector<std::string>{
                                    "当前状态: 打开设备", "当前状态: 验证密钥", "当前状态: MPU状态",
                                    "当前状态: 获取设备模式", "当前状态: 电压校准", "当前状态: 下载代码",
                                    "当前状态: 校验代码", "当前状态: 切至用户模式", "当前状态: 输出PWM",
                                    "下载成功，请插入下一个机器"}));
    EXPECT_TRUE(reporter.statuses.back().ok);
    EXPECT_TRUE(reporter.statuses.back().final);
    // Progress rises by 10 with each of the ten statuses and ends at 100.
    EXPECT_EQ(reporter.percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// Final text and whether the named call happened, for scripted device states and rights.
struct SEQUENCE_CASE {
    const char* name;
    IMAGE_LAYOUT layout;
    const char* state;
    USB_BOOT_RIGHTS rights;
    // Whether a boot image may be downloaded again onto a device in Master mode, as the setting
    // allows.
    bool allowReDown;
    bool ok;
    const char* finalText;
    const char* mustCall;      // a transcript line that must appear (or null)
    const char* mustNotCall;   // a transcript prefix that must not appear (or null)
};

// Each state scripts the simulator. mpu and mode set what the device reports, trim and adc set the
// values it returns, fail_<step> sets that call's error code, and verify_failures sets how many
// compares fail first. Failures read "操作失败[step]:0X" plus the code in eight upper-case hex digits.
// When re-download is allowed, by the setting or by the erase right, the device mode is never
// queried. Failing after user mode or during the MPU write erases the MPU.
const SEQUENCE_CASE kSequences[] = {
    {"MpuInEffectMasterMode", {}, "mpu=1;mode=1", {}, false, false,
     "操作失败[MPU已生效，当前是Master模式，禁止下载BOOT程序]:0X00000000", "Close", "Download"},
    {"MpuInEffectBootMode", {}, "mpu=1;mode=0", {}, false, false,
     "操作失败[MPU已生效，当前是Boot模式，建议清除MPU后重新下载]:0X00000000", nullptr, "Download"},
    {"MasterModeRefusesBootAgain", {}, "mode=1", {}, false, false, "禁止重复下载带BOOT的文件", nullptr, "Download"},
    {"MasterModeAllowedBySetting", {}, "mode=1", {}, true, true, "下载成功，请插入下一个机器", nullptr, "GetDeviceMode"},
    {"MasterModeAllowedByEraseRight", {}, "mode=1", {.mpuErase = true}, false, true, "下载成功，请插入下一个机器", nullptr, "GetDeviceMode"},
    {"TrimDD000001IsGood", {}, "trim=0xDD000001", {}, false, true, "下载成功，请插入下一个机器", "TrimVref 1", nullptr},
    {"TrimDD000002Fails", {}, "trim=0xDD000002", {}, false, false, "操作失败[电压校准]:0XDD000002", nullptr, "Download"},
    {"SkipTrimRight", {}, "trim=0xDD000002", {.skipVrefTrim = true}, false, true, "下载成功，请插入下一个机器", nullptr, "TrimVref"},
    {"AdcFailure", {.tag = ":CCORE-SP-BIN-CONF-INFO"}, "adc=0x05050505", {}, false, false, "操作失败[电压采样]:0X05050505", "CheckAdc 0", "TrimVref"},
    {"AdcGood", {.tag = ":CCORE-SP-BIN-CONF-INFO"}, "adc=0x01020304", {}, false, true, "下载成功，请插入下一个机器", "CheckAdc 0", nullptr},
    {"VerifyFailsTwice", {}, "verify_failures=2", {}, false, false, "操作失败[校验代码]:0XE0000007", nullptr, "EnterUserMode"},
    {"DownloadFailsAtOnce", {}, "fail_download=0xE0000009", {}, false, false, "操作失败[下载代码]:0XE0000009", nullptr, "Verify"},
    {"OpenFails", {}, "fail_open=0x80000001", {}, false, false, "操作失败[打开设备]:0X80000001", nullptr, "Close"},
    {"KeyRefused", {}, "fail_checkkey=0xE0000011", {}, false, false, "操作失败[验证密钥]:0XE0000011", "Close", "GetMpuStatus"},
    {"MpuStatusFails", {}, "fail_mpustatus=0xE0000012", {}, false, false, "操作失败[MPU状态]:0XE0000012", nullptr, "GetDeviceMode"},
    {"UserModeFailsErasesMpu", {}, "fail_usermode=0xE0000020", {}, false, false, "操作失败[切至用户模式]:0XE0000020", "EraseMpu 0", "OutputPwm"},
    {"PwmFails", {}, "fail_pwm=0xE0000021", {}, false, false, "操作失败[输出PWM]:0XE0000021", "Close", "EraseMpu"},
    {"MpuImageWithoutRight", {.mpu = true}, "", {}, false, false, "没有下载MPU文件的权限，请插卡后重试", nullptr, "Open"},
    {"MpuImageWithRight", {.mpu = true}, "", {.mpuDownload = true}, false, true, "下载成功，请插入下一个机器", "Verify 0x0047F000 3584", "EraseMpu"},
    {"MpuDownloadFails", {.mpu = true}, "fail_mpu_download=0xE0000030", {.mpuDownload = true}, false, false,
     "操作失败[下载MPU代码]:0XE0000030", "EraseMpu 0", "EnterUserMode"},
    {"MpuVerifyFailsTwice", {.mpu = true}, "mpu_verify_failures=2", {.mpuDownload = true}, false, false,
     "操作失败[校验MPU代码]:0XE0000007", "EraseMpu 0", "EnterUserMode"},
    {"KernelWithMpuInEffectFinishes", {.address = 0x500000}, "mpu=1", {}, false, true, "下载成功，请插入下一个机器", "FinishMpuMode", "EnterUserMode"},
};

class BootSequence : public BootOperation, public ::testing::WithParamInterface<SEQUENCE_CASE> {};

TEST_P(BootSequence, EndsAsScripted)
{
    const SEQUENCE_CASE& c = GetParam();
    // Run leaves rights and allowReDown alone, so they are set here first.
    input.rights = c.rights;
    input.allowReDown = c.allowReDown;
    EXPECT_EQ(Run(c.layout, c.state), c.ok);
    EXPECT_EQ(reporter.Final(), c.finalText);
    EXPECT_EQ(reporter.statuses.back().ok, c.ok);
    if (c.mustCall) {
        EXPECT_GE(Count(c.mustCall), 1) << ::testing::PrintToString(calls);
    }
    if (c.mustNotCall) {
        EXPECT_EQ(Count(c.mustNotCall), 0) << ::testing::PrintToString(calls);
    }
    // A handle that was opened is closed once; a failed open leaves nothing to close.
    EXPECT_EQ(Count("Close"), Count("Open 1") && std::string(c.state).find("fail_open") == std::string::npos ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootOperation, VerifyFailsOnceThenSucceeds)
{
    ASSERT_TRUE(Run({}, "verify_failures=1"));
    // With verify_failures=1 the first compare fails, so the code is written again before the
    // second compare, which passes.
    EXPECT_EQ(Count("Download 0x00400000"), 2);
    EXPECT_EQ(Count("Verify 0x00400000"), 2);
    EXPECT_EQ(reporter.Final(), "下载成功，请插入下一个机器");
    // Progress runs once to 100 and is not repeated for the second attempt.
    EXPECT_EQ(reporter.percents.back(), 100);
    EXPECT_EQ(reporter.percents.size(), 10u);
}

TEST_F(BootOperation, MpuBlockWrittenWholeComparedInPartAndRetried)
{
    input.rights.mpuDownload = true;
    ASSERT_TRUE(Run({.signature = "SIG:0001", .mpu = true}, "mpu_verify_failures=1"));
    const std::vector<uint8_t> bytes = MakeImage({.signature = "SIG:0001", .mpu = true});
    // Everything before the 4096-byte MPU block: the code, the 32-byte configuration block and the
    // 456-byte SIG:0001 block.
    const size_t code = bytes.size() - 4096;
    EXPECT_EQ(Count("Download 0x00400000 " + std::to_string(code) + " " + Crc(bytes, 0, code)), 1);
    // The MPU block is written whole at 0x0047F000 each time, but each compare covers only 3584
    // bytes of it.
    EXPECT_EQ(Count("Download 0x0047F000 4096 " + Crc(bytes, code, 4096)), 2);
    EXPECT_EQ(Count("Verify 0x0047F000 3584"), 2);
    // The failed compare leaves the device's MPU erased before the second attempt.
    auto erase = std::find(calls.begin(), calls.end(), "EraseMpu 0");
    ASSERT_NE(erase, calls.end());
    EXPECT_EQ(std::next(erase)->rfind("Download 0x0047F000", 0), 0u);
}

TEST_F(BootOperation, DeviceVanishingMidWriteFailsTheRowAndClosesTheHandle)
{
    // The device is a file path instead of a simulator name, and its text scripts the simulated
    // device. The test expects the file to be gone from disk once the download has failed.
    const std::string device = home.File("sdx");
    WriteText(device, "step_ms=1\nvanish=40\n");
    SimState sim("log=" + home.File("calls.log"));
    auto image = std::make_shared<BootImage>();
    WriteBytes(home.File("image.bin"), MakeImage({}));
    ASSERT_TRUE(LoadBootImage(home.File("image.bin"), *image).ok);
    // Resets every field of input in one aggregate, with the file path as the device.
    input = {image, library.Table(), keys.Record(), "", {}, false, device, 0};
    EXPECT_FALSE(RunBootDownload(input, reporter));
    EXPECT_EQ(reporter.Final(), "操作失败[下载代码]:0XE000000D");
    // Progress stops at 40, so the failure ends the run without reporting the later steps.
    EXPECT_EQ(reporter.percents, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_FALSE(std::filesystem::exists(device));
    // Log lines here begin with the device path. The last one shows the handle was closed after
    // the failure.
    EXPECT_EQ(ReadLines(home.File("calls.log")).back(), device + " Close");
}

TEST_F(BootOperation, PreconditionsNeedImageLibraryAndKeys)
{
    input.device = "sim0";
    input.failurePauseMs = 0;
    EXPECT_FALSE(RunBootDownload(input, reporter));
    EXPECT_EQ(reporter.Final(), "请检查文件是否加载成功");
    auto image = std::make_shared<BootImage>();
    WriteBytes(home.File("image.bin"), MakeImage({}));
    ASSERT_TRUE(LoadBootImage(home.File("image.bin"), *image).ok);
    input.image = image;
    EXPECT_FALSE(RunBootDownload(input, reporter));
    EXPECT_EQ(reporter.Final(), "动态库没有加载成功");
    input.table = library.Table();
    // A key error text is passed on unchanged as the final status.
    input.keyError = "no keys";
    EXPECT_FALSE(RunBootDownload(input, reporter));
    EXPECT_EQ(reporter.Final(), "no keys");
    // An MPU erase with an empty input fails on the missing library table and does not ask for an
    // image.
    EXPECT_FALSE(RunMpuErase({}, reporter));
    EXPECT_EQ(reporter.Final(), "动态库没有加载成功");
}

TEST_F(BootOperation, EraseMpuNeedsTheRight)
{
    // Without the erase right, the refusal comes before the device is opened, so no call is
    // logged.
    EXPECT_FALSE(Run({}, "", kBootOpEraseMpu));
    EXPECT_EQ(reporter.Final(), "没有擦除MPU的权限，请插卡后重试");
    EXPECT_TRUE(calls.empty());
    // The reporter is not cleared between Runs, so its texts still hold the refusal from the first
    // run.
    input.rights.mpuErase = true;
    ASSERT_TRUE(Run({}, "", kBootOpEraseMpu));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "Open 1");
    EXPECT_EQ(calls[1].rfind("CheckKey 256 ", 0), 0u);
    // The erase operation logs EraseMpu 1, while the erases that follow failed downloads log
    // EraseMpu 0.
    EXPECT_EQ(calls[2], "EraseMpu 1");
    EXPECT_EQ(calls[3], "Close");
    EXPECT_EQ(reporter.Texts().back(), "擦除MPU成功，重启机器后生效");
    EXPECT_EQ(reporter.Texts()[3], "当前状态: 擦除MPU");   // after the refusal, opening and the key check
    std::filesystem::remove(home.File("calls.log"));
    EXPECT_FALSE(Run({}, "fail_erase=0xE0000040", kBootOpEraseMpu));
    EXPECT_EQ(reporter.Final(), "操作失败[擦除MPU]:0XE0000040");
}

TEST(BootLibrary, MissingIncompleteOrForeignLibrariesAreRefused)
{
    TempHome home;
    UsbBootLibrary library;
    // A missing file fails the load and leaves no function table.
    EXPECT_FALSE(library.Load(home.File("libUsb.so")));
    EXPECT_EQ(library.Table(), nullptr);
    // A library without USB_GetFunList: zlib, which this test links.
    std::string zlib;
    // Walks the objects loaded in this process looking for libz. The callback returns 0 to keep
    // going, so the last match found is kept.
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && std::string(info->dlpi_name).find("/libz.so") != std::string::npos)
            *static_cast<std::string*>(out) = info->dlpi_name;
        return 0;
    }, &zlib);
    ASSERT_FALSE(zlib.empty());
    EXPECT_FALSE(library.Load(zlib));
    EXPECT_NE(library.Error().find("USB_GetFunList"), std::string::npos);
    // A table with an empty slot that the tool calls.
    setenv("BOOTSIM_MISSING_SLOT", "19", 1);
    EXPECT_FALSE(library.Load(BOOTSIM_PATH));
    // Unset at once, so later loads in this test get the full table again.
    unsetenv("BOOTSIM_MISSING_SLOT");
    // Relative names are looked for in the tool's home, never along the library path.
    std::filesystem::copy_file(BOOTSIM_PATH, home.File("libUsb.so"));
    ASSERT_TRUE(library.Load("libUsb.so")) << library.Error();
    EXPECT_EQ(library.Path(), home.File("libUsb.so"));
    // libz.so.1 is loaded in this process yet is refused, because a bare name is looked for only
    // in the home.
    EXPECT_FALSE(library.Load("libz.so.1"));
}

} // namespace
