#pragma once
// Simulated terminals plugged in and out as serial ports: each tdsim runs on a pseudo-terminal
// whose link is named in the "Ports" section of a temporary tool home, so the port is present
// while tdsim runs and gone once it has stopped (or its link is removed).
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TerminalRack {
public:
    explicit TerminalRack(const std::string& home) : home_(home) {}

    // Starts a terminal as COMn; extra are further tdsim options.
    bool Plug(int number, const std::vector<std::string>& extra = {});
    // Stops it: tdsim removes its link on the way out. Its transcript stays readable.
    void Unplug(int number);
    // The terminal dies (SIGKILL) and its adapter goes with it.
    void Yank(int number);
    // The port vanishes while the terminal still runs behind the open descriptor.
    void RemoveLinkOnly(int number);

    // The terminal plugged in last as COMn (also after it was unplugged).
    TdsimProcess& Sim(int number) { return *current_.at(number); }
    // Commands the terminal received, in order ("0xF0", ...).
    std::vector<std::string> Commands(int number);
    size_t Count(int number, const std::string& command);

    std::string LinkPath(int number) const;

private:
    std::string home_;
    std::map<int, TdsimProcess*> current_;
    std::vector<std::unique_ptr<TdsimProcess>> all_;
};

// The tool's home with COMn aliases for the links of a TerminalRack.
void NamePortsInSettings(const TerminalRack& rack, int first, int last);
