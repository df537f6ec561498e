/*
 * Runs the application-key station for one port without a window. The options are parsed and
 * SIGINT and SIGTERM are routed to a flag. The authorisation card is awaited and checked for its
 * right, and then one row job starts with a KeyStation as its owner. The job reports through the
 * station's callbacks, which share the station's fields under one mutex, while the command polls
 * Finished every 50 ms until it is set, the flag is raised or --wait runs out. The job is then
 * stopped, the earlier signal handlers are restored, and the station prints the outcome as JSON on
 * every path, even when the job never started.
 */
#include "app/appkeycommand.h"

#include "app/cardcommand.h"
#include "appdata/appkeyjob.h"
#include "appdata/appkeylog.h"
#include "appdata/appkeyserver.h"
#include "auth/authcard.h"
#include "common/strings.h"
#include "link/portdiscovery.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Set only by OnInterrupt. The sig_atomic_t type keeps the handler's write and the polling loop's
// reads whole.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

struct APPKEY_COMMAND_OPTIONS {
    std::string port;
    std::string appId;
    bool pinFromStdin = false;
    // Passed to WaitForAuthCard as its wait in seconds.
    int cardWaitSeconds = 0;
    int waitSeconds = 0;      // 0: until the terminal's key is done or the command is stopped
};

// Accepts only whole decimal text from 0 to 86400: "90" passes, while "", "9x", "-1" and "90000"
// fail. seconds is written even when the text is refused, so only the return value tells the
// outcome.
bool ParseSeconds(const std::string& text, int& seconds)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    seconds = static_cast<int>(value);
    return !text.empty() && *end == '\0' && value >= 0 && value <= 86400;
}

// Options start at argv[2], after the command's own switch. Every option except --pin-stdin takes
// the next word, and a missing one refuses the whole line. A repeated option keeps its last value,
// and only -p is required.
bool ParseArguments(int argc, char** argv, APPKEY_COMMAND_OPTIONS& o)
{
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pin-stdin") {
            o.pinFromStdin = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        // An all-digit value becomes a name through PortNameFromNumber ("3" gives
        // PortNameFromNumber(3)). Any other value, such as a device path, is used as given.
        if (option == "-p")
            o.port = value.find_first_not_of("0123456789") == std::string::npos
                         ? PortNameFromNumber(static_cast<unsigned>(std::atoi(value.c_str())))
                         : value;
        else if (option == "--appid")
            o.appId = value;
        else if (option == "--card-wait") {
            if (!ParseSeconds(value, o.cardWaitSeconds))
                return false;
        } else if (option == "--wait") {
            if (!ParseSeconds(value, o.waitSeconds))
                return false;
        } else
            return false;
    }
    return !o.port.empty();
}

// The row job's owner: its texts to standard error, its server requests through the card, and
// the outcome of the terminal's key.
class KeyStation : public PortRowOwner {
public:
    KeyStation(AuthCard& card, ConsoleCardOwner& cardOwner) : card_(card), cardOwner_(cardOwner) {}

    void RowJobStarted(PORT_PARAM&) override {}
    void RowJobEnded(PORT_PARAM&) override {}

    void AppKeyUpdate(PORT_PARAM&, const APPKEY_DOWNLOAD_STATUS& status) override
    {
        // The job's last text, "停止", only says that the command ended it.
        if (status.status == LoadStr(StringId::S_STOPED))
            return;
        // A text is printed only when it differs from the last one, so repeated progress reports
        // do not flood standard error.
        std::lock_guard<std::mutex> hold(mutex_);
        if (status.status != row_.status)
            std::fprintf(stderr, "%s\n", status.status.c_str());
        row_ = status;
    }

    // An answer of 1 counts as success; any other answer keeps its error text for the JSON. The
    // confirm operation ends the wait whatever its answer, and confirmed_ records whether it
    // succeeded.
    int ServerRequest(std::string& body, const std::string& operation) override
    {
        std::string error;
        const int answer = AppKeyServerRequest(card_, cardOwner_, body, operation, error);
        if (!error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
        std::lock_guard<std::mutex> hold(mutex_);
        if (answer != 1)
            error_ = error;
        if (operation == kAppKeyConfirmOperation) {
            confirmed_ = answer == 1;
            finished_ = true;
        }
        return answer;
    }

    // A failed delivery ends the wait at once, because no confirmation follows. A successful one
    // leaves the wait to the confirm request.
    void AppKeyResult(PORT_PARAM&, const APPKEY_RESULT& result) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        delivered_ = result.success;
        if (!result.success)
            finished_ = true;
    }

    bool Finished() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return finished_;
    }

    // The outcome as one JSON object; true when the key was delivered and confirmed.
    bool Print(const std::string& port, const std::string& failure) const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The error field prefers the command's own failure to the last server error.
        const bool success = delivered_ && confirmed_ && failure.empty();
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "result", success ? "success" : "failure");
        cJSON_AddStringToObject(object, "port", port.c_str());
        cJSON_AddStringToObject(object, "status", row_.status.c_str());
        cJSON_AddStringToObject(object, "time", row_.time.c_str());
        cJSON_AddStringToObject(object, "model", row_.model.c_str());
        cJSON_AddStringToObject(object, "serialNumber", row_.serialNumber.c_str());
        cJSON_AddStringToObject(object, "pn", row_.pn.c_str());
        cJSON_AddStringToObject(object, "appId", row_.appId.c_str());
        cJSON_AddBoolToObject(object, "keyDelivered", delivered_);
        cJSON_AddBoolToObject(object, "confirmed", confirmed_);
        cJSON_AddStringToObject(object, "error", (failure.empty() ? error_ : failure).c_str());
        if (char* text = cJSON_PrintUnformatted(object)) {
            std::printf("%s\n", text);
            cJSON_free(text);
        }
        cJSON_Delete(object);
        return success;
    }

private:
    AuthCard& card_;
    ConsoleCardOwner& cardOwner_;
    mutable std::mutex mutex_;
    APPKEY_DOWNLOAD_STATUS row_;
    std::string error_;
    bool delivered_ = false;
    bool confirmed_ = false;
    bool finished_ = false;
};

} // namespace

int RunAppKeyCommand(int argc, char** argv)
{
    APPKEY_COMMAND_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: tdtool --app-key -p N [--appid ID] [--pin-stdin] [--card-wait SECONDS] "
                             "[--wait SECONDS]\n");
        return 2;
    }
    // Cleared because an earlier run in the same process may have left it set. The previous
    // handlers are saved here and restored after the job.
    g_interrupted = 0;
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    AuthCard card;
    ConsoleCardOwner cardOwner(options.pinFromStdin);
    KeyStation station(card, cardOwner);
    std::string failure;
    // Each failure branch skips the job and still reaches Print, which then reports empty row
    // fields.
    if (!WaitForAuthCard(card, cardOwner, options.cardWaitSeconds)) {
        failure = LoadStr(StringId::S_NO_IC_CARD);
    } else if (!HasCardRight(card.info, kRightAppKeyDownload)) {
        failure = LoadStr(StringId::S_NO_ACCESS_RIGHTS);
    } else {
        PORT_PARAM row;
        row.owner = &station;
        row.row = 1;
        row.portName = options.port;
        row.appId = options.appId;
        row.keyLogLock = &AppKeyLogLock();
        if (!StartRowJob(row, RowJobKind::AppKey)) {
            failure = LoadStr(StringId::S_CREATE_THREAD_FAILED);
        } else {
            // With --wait 0 the deadline is just now, and the loop condition ignores it.
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.waitSeconds);
            while (!station.Finished() && !g_interrupted &&
                   (options.waitSeconds == 0 || Clock::now() < deadline))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Runs on every exit from the loop, including after a normal finish.
            StopRowJob(row);
            // Leaving the loop without Finished means the signal flag or --wait ended it, and that
            // is reported with the stop text.
            if (!station.Finished())
                failure = LoadStr(StringId::S_STOPED);
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    return station.Print(options.port, failure) ? 0 : 1;
}
