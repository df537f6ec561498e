/*
 * Implements the owner requests every owner shares. Tree queries go through cached node views, and
 * a node's file opens only when its view is backed by a task node. Flow number and battery
 * identifier are sent as commands on the job's link with a 3000 ms timeout.
 */
#include "jobs/treejobowner.h"

#include "commands/textcommands.h"
#include "commands/xmltext.h"

namespace {
constexpr uint32_t kOwnerCommandTimeoutMs = 3000;
}

std::string FlowNumberSettingText(const std::string& flowNumber)
{
    return XmlElement("", "setting", XmlElement("", "production-number", flowNumber));
}

std::string BatteryIdText(char letter)
{
    return XmlElement("", "battery_id", std::string(1, letter));
}

std::FILE* TreeJobOwner::OpenNodeFile(const DownloadNode& node)
{
    // A view not handed out by TaskNodeViews yields null instead of opening a file.
    const TASK_NODE* taskNode = TaskNodeViews::NodeOf(node);
    return taskNode ? tree_.OpenNodeFile(taskNode) : nullptr;
}

void TreeJobOwner::CloseNodeFile(std::FILE* file)
{
    TaskTree::CloseNodeFile(file);
}

bool TreeJobOwner::ReadConfiguration(S_GET_TERMINAL& request)
{
    return ReadConfigPairs(request);
}

int32_t TreeJobOwner::WriteFlowNumber(THREAD_PARAM& job)
{
    // The command's return code reaches the job unchanged, and the job decides what a failure
    // means.
    return CmdSettingText(&job.link, FlowNumberSettingText(job.flowNumber), kOwnerCommandTimeoutMs);
}

int32_t TreeJobOwner::WriteBatteryId(THREAD_PARAM& job)
{
    return CmdSetBatteryId(&job.link, BatteryIdText(job.batteryId), kOwnerCommandTimeoutMs);
}
