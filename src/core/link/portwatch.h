#pragma once
#include "link/commlink.h"

#include <atomic>
#include <string>
#include <vector>

// The new-port watcher: opens every listed serial port in turn at 115200 bit/s and offers each
// port it could open to its owner. Ports in use (by the owner or anyone else) cannot be opened,
// so a port is offered again only after its holder closed it.

// Messages to the owner (numbered as the window messages they replace: WM_USER + n).
enum : int {
    kPortWatchStarted = 1524,   // the watcher runs
    kPortWatchEnded = 1525,     // the watcher stops
    kPortWatchAccepted = 1526,  // a pass ended with an accepted port; non-zero answer ends it
    kPortWatchOffer = 1527,     // an opened link; answer 0 to take it over
};

class PortWatchOwner {
public:
    virtual ~PortWatchOwner() = default;
    // Handles one message and returns the answer; runs while the watcher waits. For
    // kPortWatchOffer, link points to an open serial link; answering 0 takes it over: the
    // owner copies the record and closes the link when done. With any other answer the
    // watcher closes it. link is null for the other messages.
    virtual int PostAndWait(int message, COMM_LINK* link) = 0;
    // The ports listed for the next pass ("COMn"), before any is opened; the owner may drop
    // the ones it does not want offered. Runs on the watcher's thread.
    virtual void PortsListed(std::vector<std::string>& names) { (void)names; }
};

// The watcher's thread body: runs until run is cleared (checked before every port and every
// pass) or the owner answers kPortWatchAccepted with non-zero.
void PortWatchThread(std::atomic<bool>* run, PortWatchOwner* owner);
