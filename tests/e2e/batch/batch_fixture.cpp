/*
 * Starts, stops and inspects simulated terminals for the batch tests. Plug launches a TdsimProcess
 * on a pseudo-terminal linked at LinkPath(n) and records it as the current process for n, while
 * all_ keeps every process ever started, so Sim(n) and transcripts outlive an unplug. Unplug, Yank
 * and RemoveLinkOnly act on that current process or its link, and NamePortsInSettings maps COMn to
 * these links.
 */
#include "batch_fixture.h"

#include "common/settings.h"
#include "link/portdiscovery.h"

#include <unistd.h>

bool TerminalRack::Plug(int number, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--pty", "--link", LinkPath(number), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    all_.push_back(std::make_unique<TdsimProcess>(args));
    // A replug replaces the map entry; the older process stays owned by all_.
    current_[number] = all_.back().get();
    // The map is updated even when the process failed to start.
    return all_.back()->Started();
}

void TerminalRack::Unplug(int number)
{
    // at throws std::out_of_range for a number never plugged.
    current_.at(number)->Stop();
}

void TerminalRack::Yank(int number)
{
    current_.at(number)->Kill();
    // A killed simulator cannot remove its own link, so it is unlinked here.
    unlink(LinkPath(number).c_str());
}

void TerminalRack::RemoveLinkOnly(int number)
{
    unlink(LinkPath(number).c_str());
}

std::vector<std::string> TerminalRack::Commands(int number)
{
    std::vector<std::string> commands;
    for (const auto& frame : Sim(number).Frames())
        commands.push_back(frame["command"].get<std::string>());
    return commands;
}

size_t TerminalRack::Count(int number, const std::string& command)
{
    size_t count = 0;
    for (const auto& c : Commands(number))
        count += c == command ? 1 : 0;
    return count;
}

std::string TerminalRack::LinkPath(int number) const
{
    return home_ + "/terminal" + std::to_string(number);
}

void NamePortsInSettings(const TerminalRack& rack, int first, int last)
{
    for (int n = first; n <= last; ++n)
        WriteSettingText(kPortsSection, "COM" + std::to_string(n), rack.LinkPath(n));
}
