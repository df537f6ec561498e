/*
 * Reads a terminal's configuration, either from the MES by serial number or directly over a serial
 * port or TCP, and prints it as one JSON object on standard output. For a port or TCP target the
 * read-configuration row job reports to ConsoleReadConfigOwner. The owner prints each new status
 * to standard error and stops the job when the port cannot be opened or the handshake keeps
 * failing. The main thread waits in WaitForEnd, which turns Ctrl-C into a stop. It then stops the
 * job and reads the row's configuration block, printing it only when the last status was the
 * query-success text.
 */
#include "app/readconfigcommand.h"

#include "appdata/configentries.h"
#include "appdata/mesconfigquery.h"
#include "appdata/portrowjob.h"
#include "common/strings.h"
#include "link/portdiscovery.h"
#include "mes/mescheck.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A terminal that keeps refusing the handshake for this long is given up.
constexpr auto kHandshakeGiveUp = std::chrono::seconds(10);

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

void PrintUsage()
{
    std::fprintf(stderr, "usage: tdtool --read-config (-p N | --tcp HOST:PORT) [-b RATE]\n"
                 "       tdtool --read-config --mes SN\n");
}

bool ParseArguments(int argc, char** argv, PORT_PARAM& row, std::string& mesSerial)
{
    bool target = false;
    // Options come in pairs from argv[2]. A lone trailing option is skipped by the loop and
    // refused by the even-argc check: "tdtool --read-config -p 3 -b" has argc 5.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "-p") {
            // A value made only of digits is a number, so "3" gives PortNameFromNumber(3);
            // anything else, such as a device path, is used as given.
            row.portName = value.find_first_not_of("0123456789") == std::string::npos
                               ? PortNameFromNumber(static_cast<unsigned>(std::atoi(value.c_str())))
                               : value;
            target = !row.portName.empty();
        } else if (option == "--tcp") {
            // The split is at the last ':', so "host:5000" gives host "host" and port 5000; a port
            // that does not parse becomes 0 and gives no target.
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos)
                return false;
            row.network = true;
            row.host = value.substr(0, colon);
            row.tcpPort = static_cast<uint32_t>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
            target = !row.host.empty() && row.tcpPort != 0;
        } else if (option == "--mes") {
            mesSerial = value;
            target = !value.empty();
        } else if (option == "-b") {
            row.baud = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            if (row.baud == 0)
                return false;
        } else {
            return false;
        }
    }
    return target && (argc % 2) == 0;
}

// Shows the job's row on standard error and stops it where a console run cannot wait: a port
// that cannot be opened, or a terminal that keeps refusing the handshake.
class ConsoleReadConfigOwner : public PortRowOwner {
public:
    void RowJobStarted(PORT_PARAM&) override {}
    void RowJobEnded(PORT_PARAM&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        endedCondition_.notify_all();
    }

    void ReadConfigUpdate(PORT_PARAM& row, const READ_CONFIG_STATUS& status, bool) override
    {
        // Only a status that differs from the previous one is printed, so repeated updates show
        // once.
        if (status.status != lastStatus_)
            std::fprintf(stderr, "%s\n", status.status.c_str());
        lastStatus_ = status.status;
        if (status.status == LoadStr(StringId::S_OPEN_PORT_FAILED)) {
            row.run = 0;
        } else if (status.status == LoadStr(StringId::S_HAND_SHAKE_FAILED)) {
            // The clock starts at the first refusal and is never reset, so any refusal more than
            // 10 seconds after it stops the job, even if other statuses came in between.
            if (!firstRefusal_)
                firstRefusal_ = Clock::now();
            if (Clock::now() - *firstRefusal_ > kHandshakeGiveUp)
                row.run = 0;
        }
    }

    // Waits for the job's end, stopping it when the operator interrupts.
    void WaitForEnd(PORT_PARAM& row)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The 50 ms timeout lets the loop look at g_interrupted even when no end is signalled;
        // ended_ is read under the same mutex that RowJobEnded takes.
        while (!ended_) {
            if (g_interrupted)
                row.run = 0;
            endedCondition_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    const std::string& LastStatus() const { return lastStatus_; }

private:
    std::mutex mutex_;
    std::condition_variable endedCondition_;
    bool ended_ = false;
    std::string lastStatus_;
    std::optional<Clock::time_point> firstRefusal_;
};

// The configuration as one JSON object; the first of repeated keys wins.
bool PrintConfiguration(const std::string& block)
{
    CONFIG_ENTRIES entries;
    // The entries are printed whether or not the block split completely; completeness only decides
    // the return value.
    const bool complete = SplitConfigBlock(block, entries);
    cJSON* object = cJSON_CreateObject();
    for (const auto& [key, value] : entries) {
        if (!cJSON_GetObjectItemCaseSensitive(object, key.c_str()))
            cJSON_AddStringToObject(object, key.c_str(), value.c_str());
    }
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
    return complete && text;
}

// The configuration the MES keeps for a serial number.
int ReadConfigFromMes(const std::string& serialNumber)
{
    CMesCheck mes;
    PortRowsHost noLabels;
    // The query runs only when InitData returned no error text.
    std::string error = mes.InitData();
    MES_CONFIG_QUERY query;
    if (error.empty()) {
        query = QueryConfigFromMes(mes, serialNumber, false, noLabels);
        error = query.errorText.empty() ? query.statusText : query.errorText;
    }
    // Only answer 1 counts as success; otherwise the error text goes to standard error, or the
    // query's status when there is no error text.
    if (query.answer != 1) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    PrintConfiguration(query.block);
    return 0;
}

} // namespace

int RunReadConfigCommand(int argc, char** argv)
{
    PORT_PARAM row;
    std::string mesSerial;
    if (!ParseArguments(argc, argv, row, mesSerial)) {
        PrintUsage();
        return 2;
    }
    // The MES path returns before any signal handler is installed.
    if (!mesSerial.empty())
        return ReadConfigFromMes(mesSerial);
    ConsoleReadConfigOwner owner;
    row.owner = &owner;
    g_interrupted = 0;
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    int result = 1;
    // result stays 1 in four cases: the job does not start, the block is empty, the last status is
    // not the query-success text, or the block does not split completely.
    if (StartRowJob(row, RowJobKind::ReadConfig)) {
        owner.WaitForEnd(row);
        StopRowJob(row);
        const std::string block = row.ConfigBlock();
        if (!block.empty() && owner.LastStatus() == LoadStr(StringId::S_QUERY_SUCCESS)) {
            if (PrintConfiguration(block))
                result = 0;
            else
                std::fprintf(stderr, "%s\n", LoadStr(StringId::S_RECEIVED_DATA_FORMAT_ERROR));
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return result;
}
