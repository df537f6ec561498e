/*
 * Performs a download job's database-and-log step. Run reads the machine info over the job's link
 * and, if the job asks, sends the FileDownEntries block to the MES. Then, if asked, it appends a
 * line through AppendAppDownLog, which holds a process-wide mutex for the whole check-and-append.
 * A failing step returns false at once, so the log line is only written after any requested MES
 * upload has succeeded.
 */
#include "jobs/applogstep.h"

#include "commands/infocommands.h"
#include "commands/commandcore.h"
#include "common/codepage.h"
#include "common/codepagefile.h"
#include "common/logtext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "jobs/downloadjob.h"
#include "mes/mescheck.h"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace {

// Several jobs (batch rows) may finish at once; their lines must not interleave.
std::mutex g_logMutex;

// Any successful stat counts as existing, whatever kind of entry the path names.
bool FileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r writes into the caller's struct, so concurrent jobs do not share the C library's
    // static result.
    localtime_r(&now, &local);
    return local;
}

} // namespace

std::string AppDownLogPath(const std::tm& date)
{
    return ToolHomeFile(StrPrintf("AppDown_%04d%02d%02d.log", date.tm_year + 1900,
                                  date.tm_mon + 1, date.tm_mday));
}

bool AppendAppDownLog(const std::string& serialNumber, bool deleteAll,
                      const std::string& packageName, std::string& errorText)
{
    std::lock_guard lock(g_logMutex);
    const std::tm now = LocalNow();
    // The file name and the line's timestamp come from the same instant, so a line written at
    // midnight lands in the file of its own date.
    const std::string path = AppDownLogPath(now);
    // The existence test runs under the mutex, so only one of several concurrent first writers
    // adds the header.
    std::string text = FileExists(path) ? "" : "Time, SN, DeleteAllFile, PkgName\n";
    text += StrPrintf("%04d-%02d-%02d %02d:%02d:%02d, %s, %c, %s\n", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, CsvField(serialNumber).c_str(),
                      deleteAll ? 'Y' : 'N', CsvField(packageName).c_str());
    const bool written = AppendCodePageText(path, text);
    if (!written)
        errorText = StrPrintf("Failed to fopen(%s)", path.c_str());
    return written;
}

std::string FileDownEntries(const std::string& serialNumber, const std::string& packageName,
                            const std::string& packageDigest)
{
    std::string block;
    block += "SN=" + serialNumber;
    // Entries are separated by NULs, and the block's size passed to the MES includes each
    // terminator.
    block.push_back('\0');
    // The terminal keeps at most 100 bytes of the name, in the code page and in whole characters.
    block += "PKG_NAME=" + CodePageFileText(CutToCodePageBytes(packageName, 100));
    block.push_back('\0');
    // A digest shorter than 64 characters is kept whole.
    block += "PKG_HASH=" + packageDigest.substr(0, 64);
    block.push_back('\0');
    return block;
}

bool AppLogStep::Run(S_SET_APP_LOG& request)
{
    THREAD_PARAM& job = *request.job;
    MACHINE_INFO info;
    // The terminal is queried even when neither the database nor the log is requested, so a failed
    // query always fails the step.
    int32_t code = CmdReadMachineInfo(&job.link, info);
    if (code != CMD_OK) {
        // The error text is the localized query-failure message followed by the numeric code in
        // brackets, such as "... [5]".
        request.errorText = StrPrintf("%s [%d]", LoadStr(StringId::S_QUERY_FAILED), code);
        return false;
    }
    if (job.syncDatabase) {
        if (info.serialNumber.empty()) {
            request.errorText = LoadStr(StringId::S_NO_SN_NOT_SYNCHRONIZE_DB);
            return false;
        }
        if (!mes_) {
            request.errorText = "Not call InitData()";
            return false;
        }
        std::string block = FileDownEntries(info.serialNumber, job.packageName, job.packageDigest);
        // Any non-empty text returned by the MES counts as the error and becomes the step's error
        // text.
        std::string error = mes_->PosData(block.data(), block.size(), "fileDown");
        if (!error.empty()) {
            request.errorText = error;
            return false;
        }
    }
    // The log line is written even when the serial number is empty, provided no database sync was
    // requested.
    if (job.writeAppLog)
        return AppendAppDownLog(info.serialNumber, job.deleteAllUserFiles, job.packageName,
                                request.errorText);
    return true;
}
