#pragma once
// Shared pieces of the USB boot tests: images built to order, the key files, and the simulated
// device library (tools/bootsim) with its script and transcript.
#include "boot/usbbootoperation.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bootrig {

struct IMAGE_LAYOUT {
    uint32_t codeSize = 1024;
    uint32_t address = 0x400000;
    const char* tag = ":CUNI360S-BIN-CONF-INFO";
    const char* signature = nullptr;   // "SIG:0001", "SIG:0002" or null
    bool mpu = false;
    bool bootMark = true;              // "BOOT" at offset 260
};

std::vector<uint8_t> MakeImage(const IMAGE_LAYOUT& layout);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
// The two 256-byte key files under their default names in the tool's home.
void WriteKeyFiles(const std::string& home);

// Sets BOOTSIM_STATE for the life of the object (and clears the other bootsim variables).
class SimState {
public:
    explicit SimState(const std::string& state);
    ~SimState();
};

// Records what an operation reports.
class RecordingReporter : public BootOperationReporter {
public:
    void Progress(int percent) override;
    void Status(const BOOT_ROW_STATUS& status) override;
    std::vector<int> percents;
    std::vector<BOOT_ROW_STATUS> statuses;
    std::string Final() const { return statuses.empty() ? std::string() : statuses.back().text; }
    std::vector<std::string> Texts() const;

private:
    std::mutex mutex_;
};

} // namespace bootrig
