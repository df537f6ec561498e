#pragma once
// The owner of a download job started from a window.
//
// The job thread never touches a window. Calls that need the window's state run on the
// user-interface thread while the job waits: the start notice, the task-tree queries and
// opening or closing a node's file (which may show an error box). The end notice is queued
// to that thread. Progress goes through a ProgressCoalescer and never waits for the screen.
// The requests that only talk to the terminal over the job's link, or to the MES (database
// and log step, configuration read, flow number, battery identifier), run on the job thread
// itself: the job is blocked in the call meanwhile, they touch nothing of the window, and the
// window stays responsive through the terminal's and the server's answers.
#include "jobs/applogstep.h"
#include "jobs/treejobowner.h"

#include <functional>

class CMesCheck;
class ProgressCoalescer;
class QObject;

class GuiJobOwner : public TreeJobOwner {
public:
    struct Handlers {
        std::function<void(THREAD_PARAM&)> started;           // user-interface thread
        std::function<void(THREAD_PARAM&, int32_t)> ended;    // user-interface thread
    };

    GuiJobOwner(TaskTree& tree, CMesCheck* mes, QObject* context, ProgressCoalescer& progress,
                Handlers handlers);

    void JobStarted(THREAD_PARAM& job) override;
    void Progress(const PROGRESS_MSG& msg) override;
    bool SetTerminal(S_SET_TERMINAL& request) override;
    bool WriteAppLog(S_SET_APP_LOG& request) override;
    void JobEnded(THREAD_PARAM& job, int32_t result) override;

    const DownloadNode* FirmwareNode() override;
    const DownloadNode* StartLogoGroup() override;
    const DownloadNode* ConfigFileNode() override;
    const DownloadNode* PukNode() override;
    const DownloadNode* UserSpaceNode() override;
    std::FILE* OpenNodeFile(const DownloadNode& node) override;
    void CloseNodeFile(std::FILE* file) override;

private:
    CMesCheck* mes_;
    AppLogStep appLog_;
    QObject* context_;
    ProgressCoalescer& progress_;
    Handlers handlers_;
};
