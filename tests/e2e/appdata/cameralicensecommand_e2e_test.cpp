// tdtool --camera-license against the simulated terminal: the licence file is chosen by the Wi-Fi
// MAC the terminal reports (names compared ignoring letter case), stored on the terminal under
// "<file>_<SSID>_<password>", and the run ends with one JSON object and its exit code. The
// terminal stores what it receives in a folder of its own (tdsim --store).
#include "common/strings.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using enum StringId;

// A fresh tool home speaks English.
std::string English(StringId id)
{
    // Uses English whatever language this test process is set to, so the expected texts match what
    // the tool prints.
    return LoadStrIn(id, kLanguageEnglish);
}

// Binary mode keeps the stored bytes exact; a file that is missing reads as an empty string, so a
// store that failed shows up as a mismatch.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own tool home, holding both the licence folder the tool reads and the folder
// the simulator stores into.
class CameraLicenseCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = home_.File("store");
        std::filesystem::create_directories(store_);
        std::filesystem::create_directories(home_.File("camera_licenses"));
        // 1733 bytes computed from the index, starting with a zero byte, so only a byte-exact
        // transfer matches.
        for (int i = 0; i < 1733; ++i)
            licence_ += static_cast<char>(i * 13);
        // Written by another system: lower-case MAC, upper-case extension.
        std::ofstream(home_.File("camera_licenses/Cam_a1b2c3d4e5f6.LIC"), std::ios::binary) << licence_;
        // A second licence for another MAC, so success proves the file was chosen by MAC and not
        // because it was the only one.
        std::ofstream(home_.File("camera_licenses/cam_000000000000.lic"), std::ios::binary) << "other";
    }

    // The tool talks to the simulator's pty given after -p, and takes the test's arguments after
    // that. Its home is pointed at the temporary one, and the display variables are emptied so it
    // runs without a window. The input becomes its stdin for --password-stdin, and the run may
    // take up to 60000 ms.
    PROGRAM_RUN Run(const TdsimProcess& sim, std::vector<std::string> args, const std::string& input = "")
    {
        std::vector<std::string> argv{TDTOOL_PATH, "--camera-license", "-p", sim.Path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {"TDTOOL_HOME=" + home_.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          input, 60000);
    }

    TempHome home_;
    std::string store_;
    std::string licence_;
};

TEST_F(CameraLicenseCommand, LicenceOfTheTerminalsWifiMacIsStoredWithTheWifi)
{
    // The MAC is reported in upper case with mixed separators, yet it selects
    // Cam_a1b2c3d4e5f6.LIC.
    TdsimProcess sim({"--pty", "--quiet", "--store", store_, "--config", "WMAC=A1-B2-C3:D4-E5-F6"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // The SSID has spaces around it and the password arrives on stdin with a newline.
    const PROGRAM_RUN run = Run(sim, {"--ssid", " office ", "--password-stdin"}, "secret\n");
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    // Parsing without exceptions turns output that is not JSON into a discarded value, which fails
    // is_object instead of throwing.
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["file"], "Cam_a1b2c3d4e5f6.LIC");
    EXPECT_EQ(run.out.find("secret"), std::string::npos) << "the password is not printed";
    // The spaces around the SSID and the newline after the password are gone, while the licence
    // file name keeps its own case.
    EXPECT_EQ(ReadFile(store_ + "/Cam_a1b2c3d4e5f6.LIC_office_secret"), licence_);
}

TEST_F(CameraLicenseCommand, RefusalsAndUsage)
{
    struct CASE {
        const char* name;
        std::string wifiMac;
        std::vector<std::string> args;
        std::string input;
        int exitStatus;
        std::string error;        // in the JSON object ("" for a usage error: no object)
        // True when the simulator is expected to log at least one frame.
        bool terminalContacted;
    };
    // A '_' in the SSID or password is refused before the terminal is contacted. The
    // missing-licence case has to ask the terminal for its MAC first. Usage errors exit 2 and
    // write nothing to stdout.
    const std::vector<CASE> cases = {
        {"SSID with the separator", "A1B2C3D4E5F6", {"--ssid", "my_net"}, "", 1, English(S_SSID_INVALID), false},
        {"password with the separator", "A1B2C3D4E5F6", {"--ssid", "net", "--password-stdin"}, "p_w\n", 1,
         English(S_PASSWORD_INVALID), false},
        {"no licence for the MAC", "11-22-33-44-55-66", {"--ssid", "net"}, "", 1, English(S_NO_FOUND_LICENSE), true},
        {"no SSID", "A1B2C3D4E5F6", {"--password-stdin"}, "pw\n", 2, "", false},
        {"unknown option", "A1B2C3D4E5F6", {"--ssid", "net", "--colour", "red"}, "", 2, "", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case keeps its frame log to that case; the store folder is
        // shared and must stay empty throughout.
        TdsimProcess sim({"--pty", "--quiet", "--store", store_, "--config", "WMAC=" + c.wifiMac});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        const PROGRAM_RUN run = Run(sim, c.args, c.input);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err << run.out;
        if (c.error.empty()) {
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_NE(run.err.find("usage: tdtool --camera-license"), std::string::npos) << run.err;
        } else {
            const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
            ASSERT_TRUE(result.is_object()) << run.out;
            EXPECT_EQ(result["result"], "failure");
            EXPECT_EQ(result["error"], c.error);
        }
        // Frames are empty exactly when the case expects no contact.
        EXPECT_EQ(sim.Frames().empty(), !c.terminalContacted);
        EXPECT_TRUE(std::filesystem::is_empty(store_));
    }
}

} // namespace
