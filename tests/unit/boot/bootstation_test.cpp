// The station: rows following devices (library list, arrival probe, removal and renumbering),
// the automatic start with StartDownNum, its refusals, the settings and the device folder.
#include "bootrig.h"

#include "boot/usbbootdevices.h"
#include "boot/usbbootstation.h"
#include "common/settings.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace bootrig;
using Clock = std::chrono::steady_clock;

// Keeps what the station reports so the tests can check it. The status and running callbacks take
// the mutex and wake the condition variable, because WaitEnded reads them while row workers may
// still be running. The added, removed and log lists are appended without the lock.
class RecordingStationOwner : public UsbBootStationOwner {
public:
    void RowAdded(const std::shared_ptr<BatchBootRow>& row) override { added.push_back(row->Device()); }
    void RowRemoved(const std::shared_ptr<BatchBootRow>& row) override { removed.push_back(row->Device()); }
    void StationLog(const std::string& text) override { logs.push_back(text); }
    void RowProgress(BatchBootRow&, int) override {}
    void RowStatus(BatchBootRow& row, const BOOT_ROW_STATUS& status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the latest status text of each device is kept, so tests see the row's final word.
        last[row.Device()] = status.text;
        changed.notify_all();
    }
    // Times are keyed by device name, so a second run of the same device overwrites the earlier
    // time.
    void RowRunning(BatchBootRow& row, bool running) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running)
            started[row.Device()] = Clock::now();
        else
            ended[row.Device()] = Clock::now();
        changed.notify_all();
    }
    // Returns true once at least count distinct devices have ended, or false when ms pass first.
    // The map is keyed by device, so one device ending twice still counts once.
    bool WaitEnded(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended.size() >= count; });
    }

    std::vector<std::string> added, removed, logs;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::string> last;
    std::map<std::string, Clock::time_point> started, ended;
};

class BootStation : public ::testing::Test {
protected:
    // Each test gets the two key files in its temporary home, the simulated library as the
    // station's library, and a default image named boot.bin.
    void SetUp() override
    {
        WriteKeyFiles(home.Path());
        settings.library = BOOTSIM_PATH;
        WriteBytes(home.File("boot.bin"), MakeImage({}));
    }
    std::unique_ptr<UsbBootStation> Make(const std::string& state)
    {
        // The SimState is held in the fixture so that BOOTSIM_STATE stays set for as long as the
        // station runs.
        sim = std::make_unique<SimState>(state);
        auto station = std::make_unique<UsbBootStation>(owner, settings);
        // A zero pause keeps failing rows from holding up the tests.
        station->SetFailurePause(0);
        // With the simulated library present, Prepare is expected to succeed.
        EXPECT_TRUE(station->Prepare());
        return station;
    }

    TempHome home;
    USB_BOOT_SETTINGS settings;
    RecordingStationOwner owner;
    std::unique_ptr<SimState> sim;
};

TEST_F(BootStation, RowsFollowListArrivalAndRemoval)
{
    // The state lists three devices, so AddListedDevices creates one row for each, in list order.
    auto station = Make("devices=a,b,c");
    station->AddListedDevices();
    EXPECT_EQ(owner.added, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(owner.last["b"], "设备[b]就绪");
    // A device the library does not know as a boot device gets no row.
    station->DeviceArrived("stick");
    EXPECT_EQ(station->Rows().size(), 3u);
    // Removing the first row renumbers the rest from 1: b moves from 2 to 1 and c from 3 to 2.
    station->DeviceRemoved("a");
    ASSERT_EQ(station->Rows().size(), 2u);
    EXPECT_EQ(station->Rows()[0]->Device(), "b");
    EXPECT_EQ(station->Rows()[0]->Number(), 1);
    EXPECT_EQ(station->Rows()[1]->Number(), 2);
    EXPECT_EQ(owner.removed, (std::vector<std::string>{"a"}));
    // The component name carries a fixed prefix and ends with the device name, here "_b".
    EXPECT_NE(station->Rows()[0]->ComponentName().find("fraBatchBoot_Item_"), std::string::npos);
    EXPECT_NE(station->Rows()[0]->ComponentName().find("_b"), std::string::npos);
}

TEST_F(BootStation, AutomaticModeWaitsForStartDownNumThenStartsAllAfterOneSecond)
{
    // Automatic mode must hold back until three devices are present.
    settings.startDownNum = 3;
    const std::string dir = home.File("devices");
    std::filesystem::create_directory(dir);
    // The state is empty, so the devices come from files created in the folder rather than from a
    // library list.
    auto station = Make("");
    ASSERT_TRUE(station->OpenImage(home.File("boot.bin")).ok);
    EXPECT_EQ(station->SetAutomatic(true), "");
    EXPECT_EQ(owner.logs, (std::vector<std::string>{
                              "本系统不保存USB设备注册表记录，无需清除注册表."}));
    for (const char* name : {"d1", "d2"}) {
        // Each file is created before its arrival is announced, so the device path exists when the
        // station looks at it.
        WriteText(dir + "/" + name, "");
        station->DeviceArrived(dir + "/" + name);
    }
    // After 300 ms with two of three devices, nothing may have started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(owner.started.empty());
    EXPECT_FALSE(station->AnyRowRunning());
    WriteText(dir + "/d3", "");
    // The clock is read just before the third arrival, so the 950 ms check measures the one-second
    // delay from that point, with 50 ms of slack.
    const auto third = Clock::now();
    station->DeviceArrived(dir + "/d3");
    // All three devices must finish within ten seconds, each ending on the success text.
    ASSERT_TRUE(owner.WaitEnded(3, 10000));
    for (const char* name : {"d1", "d2", "d3"}) {
        EXPECT_EQ(owner.last[dir + "/" + name], "下载成功，请插入下一个机器");
        EXPECT_GE(owner.started[dir + "/" + name] - third, std::chrono::milliseconds(950));
    }
    // Switching off and on again says nothing more about the registry.
    station->SetAutomatic(false);
    // An empty string from SetAutomatic means it was accepted. The registry notice logged on the
    // first switch-on is not repeated.
    EXPECT_EQ(station->SetAutomatic(true), "");
    EXPECT_EQ(owner.logs.size(), 1u);
}

TEST_F(BootStation, AutomaticModeRefusals)
{
    auto station = Make("");
    // With no image loaded, automatic mode is refused with the prompt to choose a bin file.
    EXPECT_EQ(station->SetAutomatic(true), "请选择bin文件路径！");
    WriteBytes(home.File("mpu.bin"), MakeImage({.mpu = true}));
    ASSERT_TRUE(station->OpenImage(home.File("mpu.bin")).ok);
    EXPECT_TRUE(station->ImageHasMpu());
    // Opening an image also stores its path under SaveData/BootPath.
    EXPECT_EQ(ReadSettingText("SaveData", "BootPath", ""), home.File("mpu.bin"));
    // With the second argument true, the background-thread refusal comes before the MPU rights
    // check.
    EXPECT_EQ(station->SetAutomatic(true, true), "存在正在运行的后台线程，请关闭后台线程或等待一段时间后再重试");
    // An image with an MPU part needs the mpuDownload right.
    EXPECT_EQ(station->SetAutomatic(true), "没有下载MPU文件的权限，请插卡后重试");
    station->SetRights({.mpuDownload = true});
    EXPECT_EQ(station->SetAutomatic(true), "");
    EXPECT_TRUE(station->Automatic());
    // A refused image leaves none loaded.
    WriteBytes(home.File("bad.bin"), MakeImage({.bootMark = false}));
    // The image has no boot mark, so opening it fails, and the image loaded before is dropped as
    // well.
    EXPECT_FALSE(station->OpenImage(home.File("bad.bin")).ok);
    EXPECT_EQ(station->Image(), nullptr);
}

TEST_F(BootStation, RowRunsOneOperationAtATimeAndSurvivesRemoval)
{
    // step_ms=30 slows the simulated device so the download is still running when the next steps
    // happen.
    auto station = Make("devices=slow;step_ms=30");
    station->AddListedDevices();
    ASSERT_TRUE(station->OpenImage(home.File("boot.bin")).ok);
    auto row = station->Rows().at(0);
    EXPECT_TRUE(station->StartRow(*row, kBootOpDownload));
    // A row that is busy refuses a second operation.
    EXPECT_FALSE(station->StartRow(*row, kBootOpEraseMpu));
    // The device goes away while its worker runs: the row leaves the list, the worker ends.
    station->DeviceRemoved("slow");
    EXPECT_TRUE(station->Rows().empty());
    // The test lets go of its own pointer to the row. The worker still finishes and reports
    // success, so it does not depend on the test holding the row.
    row.reset();
    ASSERT_TRUE(owner.WaitEnded(1, 10000));
    EXPECT_EQ(owner.last["slow"], "下载成功，请插入下一个机器");
}

TEST_F(BootStation, WithoutTheLibraryRowsSayTheLibraryIsMissing)
{
    // This library file does not exist, so Prepare fails.
    settings.library = home.File("libUsb.so");
    UsbBootStation station(owner, settings);
    station.SetFailurePause(0);
    EXPECT_FALSE(station.Prepare());
    ASSERT_TRUE(station.OpenImage(home.File("boot.bin")).ok);
    // Without a library, any arriving device gets a row, unlike the "stick" case in the first
    // test.
    station.DeviceArrived("/dev/sdz");
    ASSERT_EQ(station.Rows().size(), 1u);
    station.StartRow(*station.Rows()[0], kBootOpDownload);
    ASSERT_TRUE(owner.WaitEnded(1, 5000));
    // The operation ends with the text saying the dynamic library failed to load.
    EXPECT_EQ(owner.last["/dev/sdz"], "动态库没有加载成功");
}

TEST_F(BootStation, MissingKeyFileIsNamedOnTheRow)
{
    // The second key file is removed, so the download must stop and name that file.
    std::filesystem::remove(home.File("usbboot_key2.bin"));
    auto station = Make("devices=k");
    station->AddListedDevices();
    ASSERT_TRUE(station->OpenImage(home.File("boot.bin")).ok);
    station->StartRow(*station->Rows().at(0), kBootOpDownload);
    ASSERT_TRUE(owner.WaitEnded(1, 5000));
    // The row's text gives the 256-byte requirement and the full path of the missing file.
    EXPECT_EQ(owner.last["k"], "USB下载密钥文件无效(需要256字节)![" + home.File("usbboot_key2.bin") + "]");
}

TEST(BootRights, TakenFromCardPositions9And22And23)
{
    struct RIGHTS_CASE {
        std::vector<int> positions;
        USB_BOOT_RIGHTS expected;
    };
    // The brace form {true, true, true} fills mpuDownload, mpuErase and skipVrefTrim in member
    // order. Positions 8, 10, 21 and 24 must grant nothing.
    const RIGHTS_CASE cases[] = {
        {{}, {}},
        {{kRightFirmwareId}, {.mpuDownload = true}},
        {{kRightEraseMpu}, {.mpuErase = true}},
        {{kRightSkipVoltageTrim}, {.skipVrefTrim = true}},
        {{kRightFirmwareId, kRightEraseMpu, kRightSkipVoltageTrim}, {true, true, true}},
        {{8, 10, 21, 24}, {}},
    };
    for (const auto& c : cases) {
        CARD_INFO card;
        // All cases use a V2 production card, with a 1 set at each listed rights position.
        card.kind = kCardV2Production;
        for (int position : c.positions)
            card.rights[position] = 1;
        const USB_BOOT_RIGHTS rights = UsbBootRightsOf(card);
        EXPECT_EQ(rights.mpuDownload, c.expected.mpuDownload);
        EXPECT_EQ(rights.mpuErase, c.expected.mpuErase);
        EXPECT_EQ(rights.skipVrefTrim, c.expected.skipVrefTrim);
    }
}

TEST(BootSettings, LoadedAndSavedWithSecondsKeptAsMilliseconds)
{
    // The fresh temporary home has no stored settings, so the first load yields the defaults.
    TempHome home;
    USB_BOOT_SETTINGS defaults = LoadUsbBootSettings();
    EXPECT_FALSE(defaults.allowReDownBoot);
    EXPECT_TRUE(defaults.clearUsbRegInfo);
    EXPECT_EQ(defaults.clearUsbRegTimeMs, 60000);
    EXPECT_EQ(defaults.startDownNum, 0);
    EXPECT_EQ(defaults.bootPath, "");
    // ClearUSBRegTime is stored in seconds: "5" loads as 5000 ms, and saving 7000 ms writes "7".
    WriteSettingText("USB", "ClearUSBRegTime", "5");
    WriteSettingText("USB", "AllowReDownBoot", "1");
    WriteSettingText("USB", "StartDownNum", "3");
    WriteSettingText("SaveData", "BootPath", "/x/boot.bin");
    USB_BOOT_SETTINGS loaded = LoadUsbBootSettings();
    EXPECT_EQ(loaded.clearUsbRegTimeMs, 5000);
    EXPECT_TRUE(loaded.allowReDownBoot);
    EXPECT_EQ(loaded.startDownNum, 3);
    EXPECT_EQ(loaded.bootPath, "/x/boot.bin");
    loaded.clearUsbRegTimeMs = 7000;
    loaded.clearUsbRegInfo = false;
    ASSERT_TRUE(SaveUsbBootSettings(loaded));
    EXPECT_EQ(ReadSettingText("USB", "ClearUSBRegTime", ""), "7");
    // A false flag is saved as "0".
    EXPECT_EQ(ReadSettingText("USB", "ClearUSBRegInfo", ""), "0");
    EXPECT_EQ(LoadUsbBootSettings().clearUsbRegTimeMs, 7000);
}

TEST(BootDevices, FolderEntriesArriveAndLeave)
{
    // "present" exists before the monitor starts and is never reported as an arrival. Only its
    // removal is reported.
    TempHome home;
    const std::string dir = home.File("devices");
    std::filesystem::create_directory(dir);
    WriteText(dir + "/present", "");
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> events;
    {
        // The callback runs on the monitor's thread, so events are only touched under the mutex.
        BootDeviceMonitor monitor([&](const std::string& device, bool arrived) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(device, arrived);
        }, dir, 50);
        // Polls up to 200 times at 25 ms, about five seconds, then returns without failing. The
        // final comparison catches any shortfall.
        auto waitFor = [&](size_t count) {
            for (int i = 0; i < 200; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (events.size() >= count)
                        return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        };
        WriteText(dir + "/new", "");
        waitFor(1);
        std::filesystem::remove(dir + "/new");
        std::filesystem::remove(dir + "/present");
        waitFor(3);
        // Nothing else is reported once the folder is quiet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The monitor was destroyed when its scope closed, so no callback can add events during this
    // check.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, bool>>{
                          {dir + "/new", true}, {dir + "/new", false}, {dir + "/present", false}}));
}

} // namespace
