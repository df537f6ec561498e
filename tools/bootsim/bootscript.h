#pragma once
// The script of a simulated boot device: key=value pairs, one per line or separated by ';',
// '#' starting a comment. Read from $BOOTSIM_SCRIPT (a file), then $BOOTSIM_STATE (inline),
// then the device's own file when the device name is a regular file; later values win.
//
//   devices=NAME,...      names ListDevices returns (besides the files in dir)
//   dir=PATH              a folder whose files are devices (named by their full path)
//   probe=0|1             whether Open mode 0 finds a boot device (1)
//   mpu=0|1               GetMpuStatus: 1 = MPU in effect
//   mode=0|1              GetDeviceMode: 1 = master mode
//   verify_failures=N     the first N code verifies of this device fail
//   mpu_verify_failures=N the first N MPU verifies of this device fail
//   trim=HEX              TrimVref result (default 0xCC000001)
//   adc=HEX               CheckAdc result (default 0)
//   fail_<entry>=HEX      status of open, checkkey, mpustatus, devicemode, download,
//                         mpu_download, usermode, pwm, erase (default 0)
//   vanish=PERCENT        the device is unplugged while the code is written: its file is
//                         deleted and Download fails with 0xE000000D
//   step_ms=N             pause per 10 % written
//   log=PATH              append a line for every call
//   funlist_status=HEX    what USB_GetFunList returns beside its table (default 0)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SIM_SCRIPT {
    std::map<std::string, std::string> values;

    std::string Text(const std::string& key, const std::string& def = "") const;
    uint32_t Number(const std::string& key, uint32_t def = 0) const;
    std::vector<std::string> List(const std::string& key) const;
};

// Adds the pairs of text to script (overriding earlier values).
void ParseSimScript(const std::string& text, SIM_SCRIPT& script);
// The script for a device: environment, then the device's file.
SIM_SCRIPT LoadSimScript(const std::string& device);
// The content of a file, empty when unreadable.
std::string ReadSimFile(const std::string& path);
bool IsRegularFile(const std::string& path);
