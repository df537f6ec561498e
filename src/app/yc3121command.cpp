/*
 * Runs the --yc3121 command. It parses the image and port, opens the image, then starts one
 * download worker on the port. The main thread blocks in ConsoleYc3121Owner::Wait until the worker
 * reports a final status, the port fails, the chip wait runs out, or SIGINT or SIGTERM arrives.
 * The worker's status callbacks and Wait share the owner's mutex and condition variable, while the
 * signal handler only sets a flag that Wait polls. The worker is stopped and the previous signal
 * handlers are restored before returning, and one JSON object describes the outcome.
 */
#include "app/yc3121command.h"

#include "app/headlesshost.h"
#include "boot/yc3121worker.h"
#include "common/strings.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using enum StringId;

// Written from OnInterrupt, hence volatile sig_atomic_t; it is cleared before the handlers are
// installed.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

struct YC3121_ARGS {
    std::string image;
    std::string port;
    int waitSeconds = 0; // 0: wait for a chip until interrupted
};

bool ParseArguments(int argc, char** argv, YC3121_ARGS& args)
{
    if (argc < 3)
        return false;
    args.image = argv[2];
    // Options come in pairs after the image. A trailing option without a value is not visited here
    // and is refused by the argc check below.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "-p") {
            // A value starting with '/' is used as a device path as it is; anything else, such as
            // 3, is turned into a port name by PortNameOf.
            args.port = !value.empty() && value[0] == '/' ? value : PortNameOf(value);
        } else if (option == "--wait") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            // An empty value passes the end check but yields 0 and is refused, as is any value
            // above one day.
            if (*end != '\0' || seconds <= 0 || seconds > 86400)
                return false;
            args.waitSeconds = static_cast<int>(seconds);
        } else {
            return false;
        }
    }
    // argv[0], the command switch and the image make 3 words, and each option adds 2, so a valid
    // line has an odd argc. "... IMAGE -p 3 --wait" has argc 6 and is refused.
    return !args.image.empty() && !args.port.empty() && (argc % 2) == 1;
}

// Prints each status once on standard error and remembers how the first chip ended. A port
// that cannot be opened ends the run at once: a console run has nobody to free the port.
class ConsoleYc3121Owner : public Yc3121DownloadOwner {
public:
    void WorkerStarted(const std::string& port) override
    {
        std::fprintf(stderr, "%s: %s\n", port.c_str(), LoadStr(S_STARTED));
    }
    void WorkerStatus(const std::string& port, const YC3121_STATUS& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s: %s\n", port.c_str(), status.text.c_str());
        // The status text tells the special statuses apart; a port that cannot be opened ends the
        // wait just like a finished chip.
        if (status.text == LoadStr(S_COM_OPEN_FAILED) || status.finished) {
            done_ = true;
            result_ = status;
            changed_.notify_all();
        }
        if (status.text == LoadStr(S_SHAKE_SUCCESS))
            chipSeen_ = true;
    }
    void WorkerEnded(const std::string&) override {}

    // Waits until the first chip's dialogue ended, the port failed, the wait for a chip ran
    // out or the operator interrupted. Returns the final status (text empty when none came).
    YC3121_STATUS Wait(int waitSeconds)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(waitSeconds);
        std::unique_lock<std::mutex> lock(mutex_);
        // chipSeen_ lifts the --wait limit: once a chip has passed the handshake, the run waits
        // for its dialogue to end, however long that takes.
        while (!done_ && !g_interrupted) {
            if (waitSeconds > 0 && !chipSeen_ && Clock::now() >= giveUp)
                break;
            // Wakes every 50 ms because the signal handler sets g_interrupted without notifying
            // the condition variable.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool chipSeen_ = false;
    YC3121_STATUS result_;
};

void PrintResult(const YC3121_ARGS& args, const CBootImage3121& image, const YC3121_STATUS& status)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "result", status.success ? "success" : "failure");
    cJSON_AddStringToObject(object, "status", status.text.c_str());
    cJSON_AddStringToObject(object, "port", args.port.c_str());
    cJSON_AddStringToObject(object, "image", args.image.c_str());
    cJSON_AddNumberToObject(object, "applicationBytes", image.AppLength());
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
}

} // namespace

int RunYc3121Command(int argc, char** argv)
{
    YC3121_ARGS args;
    if (!ParseArguments(argc, argv, args)) {
        std::fprintf(stderr, "usage: tdtool --yc3121 IMAGE -p N [--wait SECONDS]\n");
        return 2;
    }
    CBootImage3121 image;
    if (!image.Open(args.image)) {
        std::fprintf(stderr, "%s\n", LoadStr(S_LOAD_IMAGE_FAILED));
        YC3121_STATUS refused;
        refused.text = LoadStr(S_LOAD_IMAGE_FAILED);
        PrintResult(args, image, refused);
        return 1;
    }
    g_interrupted = 0;
    // Handlers are installed only after the image has opened, and the previous ones are kept so
    // they can be restored at the end.
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    ConsoleYc3121Owner owner;
    YC3121_STATUS status;
    {
        // The worker lives only inside this block, so it is stopped and destroyed before the
        // result is printed.
        TYC3121DownloadThread worker(args.port, image, owner);
        worker.Start();
        status = owner.Wait(args.waitSeconds);
        worker.Stop();
    }
    // No final status arrived: either a signal interrupted the run, or --wait ran out before any
    // chip answered the handshake.
    if (status.text.empty())
        status.text = g_interrupted ? "interrupted" : "no chip answered";
    PrintResult(args, image, status);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return status.success ? 0 : 1;
}
