#pragma once
// Work that a page runs on threads of its own and that uses what the main window owns: the
// authorisation card, the MES client, the window's link and package. Before the window takes
// any of that down it asks every such page to stop and waits, answering the workers' calls
// into the window's thread meanwhile, until each page has handled its work's end (its worker
// joined).
class QObject;

class PageWork {
public:
    virtual ~PageWork() = default;
    // Asks the running work to stop as soon as it can.
    virtual void StopWork() = 0;
    // True until the work's end has been handled on the window's thread.
    virtual bool WorkRunning() const = 0;
};

// Stops the work of every PageWork below root and returns when none runs any more. Runs on the
// window's thread; user input is held back meanwhile.
void EndPageWork(QObject& root);
