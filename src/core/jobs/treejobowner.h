#pragma once
// The part of a download job's owner that every owner shares: the task-tree queries, opening
// and closing a node's local file, and the requests that run commands on the job's link
// (configuration read, flow number, battery identifier). Owners with a window or a console
// add progress, the start and end notices, identity writes and the log step.
#include "jobs/downloadjob.h"
#include "jobs/tasknodeview.h"
#include "package/tasktree.h"

class TreeJobOwner : public DownloadJobOwner {
public:
    explicit TreeJobOwner(TaskTree& tree) : tree_(tree) {}

    const DownloadNode* FirmwareNode() override { return views_.ViewOf(tree_.FirmwareNode()); }
    const DownloadNode* StartLogoGroup() override { return views_.ViewOf(tree_.StartLogoGroup()); }
    const DownloadNode* ConfigFileNode() override { return views_.ViewOf(tree_.ConfigFileNode()); }
    const DownloadNode* PukNode() override { return views_.ViewOf(tree_.PukNode()); }
    const DownloadNode* UserSpaceNode() override { return views_.ViewOf(tree_.UserSpaceNode()); }

    std::FILE* OpenNodeFile(const DownloadNode& node) override;
    void CloseNodeFile(std::FILE* file) override;

    bool ReadConfiguration(S_GET_TERMINAL& request) override;
    int32_t WriteFlowNumber(THREAD_PARAM& job) override;
    int32_t WriteBatteryId(THREAD_PARAM& job) override;

protected:
    TaskTree& tree_;
    TaskNodeViews views_;
};

// The flow-number setting text: <setting><production-number>N</production-number></setting>.
std::string FlowNumberSettingText(const std::string& flowNumber);
// The battery-identifier text: <battery_id>L</battery_id>.
std::string BatteryIdText(char letter);
