/*
 * Implements the job-owner callbacks for a download driven from a window. The start notice, the
 * task-tree queries and opening or closing a node's file run on the context's thread through
 * SendToGuiThread, and the job thread blocks until they return. The end notice is posted and
 * returns at once. Progress is handed to the ProgressCoalescer, and the terminal-identity and
 * app-log requests run on the calling thread.
 */
#include "ui/jobs/guijobowner.h"

#include "common/strings.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/jobs/progresscoalescer.h"
#include "identity/identitywrite.h"

GuiJobOwner::GuiJobOwner(TaskTree& tree, CMesCheck* mes, QObject* context,
                         ProgressCoalescer& progress, Handlers handlers)
    : TreeJobOwner(tree), mes_(mes), appLog_(mes), context_(context), progress_(progress),
      handlers_(std::move(handlers))
{
}

void GuiJobOwner::JobStarted(THREAD_PARAM& job)
{
    // The job can be captured by reference because the send waits until the handler has returned.
    SendToGuiThread(context_, [&] { handlers_.started(job); });
}

void GuiJobOwner::Progress(const PROGRESS_MSG& msg)
{
    progress_.Offer(msg);
}

bool GuiJobOwner::SetTerminal(S_SET_TERMINAL& request)
{
    return WriteTerminalIdentityForJob(request, mes_);
}

bool GuiJobOwner::WriteAppLog(S_SET_APP_LOG& request)
{
    return appLog_.Run(request);
}

void GuiJobOwner::JobEnded(THREAD_PARAM& job, int32_t result)
{
    // The end notice is queued and does not wait, so the lambda keeps the record's address; the
    // record must outlive the queued call.
    THREAD_PARAM* record = &job;
    PostToGuiThread(context_, [this, record, result] { handlers_.ended(*record, result); });
}

const DownloadNode* GuiJobOwner::FirmwareNode()
{
    return SendToGuiThread(context_, [this] { return TreeJobOwner::FirmwareNode(); });
}

const DownloadNode* GuiJobOwner::StartLogoGroup()
{
    return SendToGuiThread(context_, [this] { return TreeJobOwner::StartLogoGroup(); });
}

const DownloadNode* GuiJobOwner::ConfigFileNode()
{
    return SendToGuiThread(context_, [this] { return TreeJobOwner::ConfigFileNode(); });
}

const DownloadNode* GuiJobOwner::PukNode()
{
    return SendToGuiThread(context_, [this] { return TreeJobOwner::PukNode(); });
}

const DownloadNode* GuiJobOwner::UserSpaceNode()
{
    return SendToGuiThread(context_, [this] { return TreeJobOwner::UserSpaceNode(); });
}

std::FILE* GuiJobOwner::OpenNodeFile(const DownloadNode& node)
{
    return SendToGuiThread(context_, [&] { return TreeJobOwner::OpenNodeFile(node); });
}

void GuiJobOwner::CloseNodeFile(std::FILE* file)
{
    SendToGuiThread(context_, [&] { TreeJobOwner::CloseNodeFile(file); });
}
