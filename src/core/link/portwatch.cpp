#include "link/portwatch.h"

#include "link/portdiscovery.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kWatchBaud = 115200;
constexpr size_t kMaxWatchedPorts = 255;
constexpr auto kIdlePause = std::chrono::milliseconds(100);

// Offers one port when it opens; true when the owner took it.
bool OfferPort(const std::string& name, PortWatchOwner& owner)
{
    COMM_LINK link;
    LinkInitSerialByName(&link, name.c_str(), kWatchBaud);
    if (LinkOpen(&link) < 0)
        return false;
    if (owner.PostAndWait(kPortWatchOffer, &link) == 0)
        return true;
    LinkClose(&link);
    return false;
}

// One pass over the listed ports; stops at the first port the owner accepts.
bool OfferOpenablePorts(const std::atomic<bool>& run, PortWatchOwner& owner)
{
    std::vector<std::string> names = ListSerialPortNames(kMaxWatchedPorts);
    owner.PortsListed(names);
    for (const auto& name : names) {
        if (!run.load())
            return false;
        if (OfferPort(name, owner))
            return true;
    }
    return false;
}

} // namespace

void PortWatchThread(std::atomic<bool>* run, PortWatchOwner* owner)
{
    owner->PostAndWait(kPortWatchStarted, nullptr);
    while (run->load()) {
        if (!OfferOpenablePorts(*run, *owner)) {
            std::this_thread::sleep_for(kIdlePause);
            continue;
        }
        if (owner->PostAndWait(kPortWatchAccepted, nullptr) != 0)
            break;
    }
    owner->PostAndWait(kPortWatchEnded, nullptr);
}
