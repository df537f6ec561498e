// "tdtool --usb-boot" end to end: the real program loads the simulated device library with
// dlopen, finds the devices (listed by the library, or arriving in the device folder) and
// reports one JSON line per device and a summary.
#include "support/temp_home.h"
#include "support/test_paths.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::vector<uint8_t> BootImage(bool bootMark = true)
{
    // 2048 bytes of i*13 truncated to 8 bits, e.g. i = 20 gives 260, stored as 4.
    std::vector<uint8_t> image(2048);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13);
    if (bootMark)
        std::memcpy(image.data() + 260, "BOOT", 4);
    // A 32-byte trailer: the digit text zero-padded in the first 8 bytes, the 23-byte text from
    // offset 8, byte 31 left zero; the image ends at 2080 bytes.
    uint8_t config[32] = {};
    std::memcpy(config, "4194304", 7);
    std::memcpy(config + 8, ":CUNI360S-BIN-CONF-INFO", 23);
    image.insert(image.end(), config, config + 32);
    return image;
}

void Write(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool runs.
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& bytes)
{
    Write(path, std::string(bytes.begin(), bytes.end()));
}

// The JSON lines of the output (stdout and stderr are collected together).
std::vector<std::string> JsonLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::stringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{')
            lines.push_back(line);
    return lines;
}

class UsbBootCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two 256-byte key files, each a single byte repeated, written to the home before every
        // run.
        Write(home.File("usbboot_key1.bin"), std::string(256, '\x31'));
        Write(home.File("usbboot_key2.bin"), std::string(256, '\x32'));
        WriteImage(home.File("boot.bin"), BootImage());
        // The texts below are the Chinese set.
        Write(home.File("tdtool.ini"), "[Options]\nLanguage=CHN\n");
        // Unset so a value from the surrounding environment does not reach the simulated library.
        unsetenv("BOOTSIM_SCRIPT");
    }
    // Run sets BOOTSIM_STATE in this process's environment, so it is cleared after every test.
    void TearDown() override { unsetenv("BOOTSIM_STATE"); }

    TOOL_RUN Run(const std::string& state, std::vector<std::string> extra, int timeoutMs = 30000)
    {
        // The state is a ';'-separated list of key=value settings for the simulated library.
        setenv("BOOTSIM_STATE", state.c_str(), 1);
        std::vector<std::string> args = {"--usb-boot", home.File("boot.bin"), "--library", BOOTSIM_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, home.Path(), home.Path(), timeoutMs);
    }

    TempHome home;
};

TEST_F(UsbBootCommand, ListedDeviceIsFlashed)
{
    TOOL_RUN run = Run("devices=simA;log=" + home.File("calls.log"), {"--wait", "20"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    // The first line is compared whole, key order included; the second is the summary.
    EXPECT_EQ(lines[0], R"({"device":"simA","number":1,"result":"success","status":"下载成功，请插入下一个机器"})");
    EXPECT_NE(lines[1].find(R"("result":"success")"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("succeeded":1,"failed":0)"), std::string::npos);
    EXPECT_NE(run.output.find("simA: 当前已下载完成100%."), std::string::npos);
    std::ifstream calls(home.File("calls.log"));
    std::stringstream text;
    text << calls.rdbuf();
    // The call log must record this exact call line.
    EXPECT_NE(text.str().find("simA OutputPwm 249 3 4999 2499 0"), std::string::npos);
}

TEST_F(UsbBootCommand, ACompleteTableIsUsedWhateverItsListerReturns)
{
    // The library hands out every entry but reports a non-zero status beside it.
    TOOL_RUN run = Run("devices=simA;funlist_status=0x80000001", {"--wait", "20"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_NE(lines[0].find(R"("result":"success")"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("动态库没有加载成功"), std::string::npos) << run.output;

    // An entry the tool calls is missing: that library is refused, whatever it returns.
    setenv("BOOTSIM_MISSING_SLOT", "14", 1);
    run = Run("devices=simA", {"--wait", "20"});
    // Unset right away so later runs in this test and others get a complete table.
    unsetenv("BOOTSIM_MISSING_SLOT");
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("动态库没有加载成功"), std::string::npos) << run.output;
}

TEST_F(UsbBootCommand, ANamedDeviceTheLibraryRefusesFailsAtOnce)
{
    const std::string device = home.File("notboot");
    Write(device, "probe=0\n");
    const auto started = std::chrono::steady_clock::now();
    // No --wait: the refusal must end the run well within 15 s, not by timeout.
    TOOL_RUN run = Run("", {"--device", device}, 20000);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_LT(seconds.count(), 15);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    // The refusal text names the device path and appears in both the output and the device line.
    const std::string refusal = "设备[" + device + "]不是USB启动设备";
    const size_t first = run.output.find(refusal);
    ASSERT_NE(first, std::string::npos) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_NE(lines[0].find(R"("result":"failure")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(refusal), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"("succeeded":0,"failed":1)"), std::string::npos) << lines[1];
}

TEST_F(UsbBootCommand, ErasingTheMpuNeedsNoImage)
{
    const std::string device = home.File("stick");
    Write(device, "");
    // Set directly because this test calls RunTool without Run.
    setenv("BOOTSIM_STATE", ("log=" + home.File("calls.log")).c_str(), 1);
    // Without the card's erase right the row refuses; the command itself runs without an image.
    const TOOL_RUN run = RunTool({"--usb-boot", "--erase-mpu", "--library", BOOTSIM_PATH, "--device", device,
                                  "--wait", "20"},
                                 home.Path(), home.Path(), 30000);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("没有擦除MPU的权限，请插卡后重试"), std::string::npos) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_NE(lines.back().find(R"("operation":"erase-mpu")"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(R"("image":"")"), std::string::npos) << lines.back();
    // A download still needs one.
    EXPECT_EQ(RunTool({"--usb-boot", "--library", BOOTSIM_PATH, "--device", device}, home.Path(), home.Path())
                  .exitStatus,
              2);
}

TEST_F(UsbBootCommand, DevicesArrivingInTheDeviceFolderAreFlashedOnce)
{
    const std::string dir = home.File("devices");
    std::filesystem::create_directory(dir);
    Write(dir + "/first", "");
    // The ini written here replaces SetUp's and adds the device folder.
    Write(home.File("tdtool.ini"), "[Options]\nLanguage=CHN\n[USB]\nDeviceDir=" + dir + "\n");
    std::thread plug([&] {
        // The second device arrives 1.5 s into the run; --count 2 ends the run after both.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Write(dir + "/second", "verify_failures=1\n");
    });
    TOOL_RUN run = Run("dir=" + dir, {"--count", "2", "--wait", "30"});
    plug.join();
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_NE(lines[0].find(dir + "/first"), std::string::npos);
    EXPECT_NE(lines[1].find(dir + "/second"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("number":2,"result":"success")"), std::string::npos);
}

struct FAILURE_CASE {
    const char* name;
    const char* state;
    std::vector<std::string> extra;
    const char* expected;   // in the summary or a device line
};

class UsbBootCommandFailure : public UsbBootCommand, public ::testing::WithParamInterface<FAILURE_CASE> {};

TEST_P(UsbBootCommandFailure, ExitsOneWithTheReason)
{
    const FAILURE_CASE& c = GetParam();
    // Arguments starting with "HOME" get that prefix replaced by the temp home: "HOME/none.so"
    // becomes the home path plus "/none.so".
    std::vector<std::string> extra = c.extra;
    for (auto& arg : extra)
        if (arg.rfind("HOME", 0) == 0)
            arg = home.Path() + arg.substr(4);
    WriteImage(home.File("noboot.bin"), BootImage(false));
    // Only this case replaces boot.bin with the image without its mark.
    if (std::string(c.name) == "ImageWithoutBoot") {
        std::filesystem::copy_file(home.File("noboot.bin"), home.File("boot.bin"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    TOOL_RUN run = Run(c.state, extra);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    // expected may be in any JSON line; the last line, the summary, must report failure.
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
    EXPECT_NE(lines.back().find(R"("result":"failure")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbBootCommandFailure,
    ::testing::Values(
        FAILURE_CASE{"MpuInEffectMasterMode", "devices=d;mpu=1;mode=1", {"--wait", "20"},
                     "操作失败[MPU已生效，当前是Master模式，禁止下载BOOT程序]:0X00000000"},
        FAILURE_CASE{"Trim0xDD000002", "devices=d;trim=0xDD000002", {"--wait", "20"}, "操作失败[电压校准]:0XDD000002"},
        FAILURE_CASE{"MissingLibrary", "devices=d", {"--library", "HOME/none.so"}, "动态库没有加载成功"},
        FAILURE_CASE{"ImageWithoutBoot", "devices=d", {}, "bin文件非法，未找到boot内容!["},
        FAILURE_CASE{"EraseWithoutRight", "devices=d", {"--erase-mpu", "--wait", "20"}, "没有擦除MPU的权限，请插卡后重试"},
        FAILURE_CASE{"NoDeviceWithinWait", "", {"--wait", "1"}, R"("succeeded":0,"failed":0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBootCommand, DeviceUnpluggedMidWrite)
{
    const std::string device = home.File("stick");
    // The device file is gone after the run, as the simulated device vanishes partway through the
    // write.
    Write(device, "vanish=50\nstep_ms=5\n");
    TOOL_RUN run = Run("", {"--device", device, "--wait", "20"});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("操作失败[下载代码]:0XE000000D"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(device));
}

TEST_F(UsbBootCommand, EveryStartedDeviceIsReportedAndAFailureFailsTheRun)
{
    // Both devices start at once; the first succeeds quickly (enough for --count 1), the second
    // is slower and fails at its last step. Its line and its failure must not be lost.
    const std::string quick = home.File("quick");
    const std::string slow = home.File("slow");
    Write(quick, "step_ms=0\n");
    Write(slow, "step_ms=80\nfail_usermode=0xE0000021\n");
    TOOL_RUN run = Run("", {"--device", quick, "--device", slow, "--wait", "30"});
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    std::string quickLine, slowLine;
    // Every line but the summary goes to quickLine if it names the quick device, else to slowLine.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        (lines[i].find(R"("device":")" + quick + "\"") != std::string::npos ? quickLine : slowLine) = lines[i];
    EXPECT_NE(quickLine.find(R"("result":"success")"), std::string::npos) << run.output;
    EXPECT_NE(slowLine.find(R"("device":")" + slow + "\""), std::string::npos) << run.output;
    EXPECT_NE(slowLine.find(R"("result":"failure")"), std::string::npos) << run.output;
    EXPECT_NE(lines.back().find(R"("result":"failure")"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(R"("succeeded":1,"failed":1)"), std::string::npos) << lines.back();
}

TEST_F(UsbBootCommand, UsageErrors)
{
    // Exit 2 for a missing image, a count of 0 and an unknown option.
    EXPECT_EQ(RunTool({"--usb-boot"}, home.Path(), home.Path()).exitStatus, 2);
    EXPECT_EQ(RunTool({"--usb-boot", home.File("boot.bin"), "--count", "0"}, home.Path(), home.Path()).exitStatus, 2);
    EXPECT_EQ(RunTool({"--usb-boot", home.File("boot.bin"), "--bogus"}, home.Path(), home.Path()).exitStatus, 2);
}

} // namespace
