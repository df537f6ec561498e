/*
 * Downloads an APDU file to cards in PC/SC readers without the window. RunPcscDownloadCommand
 * loads the file into a PcscDownloadBatch and sets the reader threshold. It installs
 * SIGINT/SIGTERM handlers that only raise g_interrupted, then lets RunBatch feed the present
 * readers to the batch until it finishes, times out or is interrupted, and restores the old
 * handlers afterwards. ConsolePcscOwner receives the batch's callbacks, prints each result as a
 * JSON line and keeps the started, running and result records that decide when RunBatch stops and
 * which exit status is returned.
 */
#include "app/pcscdownloadcommand.h"

#include "auth/pcscreader.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "pcsc/pcscdownloadbatch.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using enum StringId;

constexpr auto kReaderPoll = std::chrono::milliseconds(333);
constexpr int kDefaultWaitSeconds = 60;

// The handler only writes this flag, and it is reset before the handler is installed; volatile
// sig_atomic_t is the type a signal handler may set.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

struct PCSC_DOWNLOAD_ARGS {
    std::string file;
    int startNum = -1; // -1: from the settings
    int waitSeconds = kDefaultWaitSeconds;
};

// The whole text must be a number within [low, high], so "" and "12x" fail; on failure, value is
// left untouched.
bool ParseNumber(const std::string& text, int low, int high, int& value)
{
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseArguments(int argc, char** argv, PCSC_DOWNLOAD_ARGS& args)
{
    // The command name is followed by the file and then option/value pairs, so argc must be odd
    // and at least 3. For example, "--pcsc-download f.apdu --wait 30" has argc 5. A repeated
    // option keeps its last value.
    if (argc < 3 || (argc % 2) == 0)
        return false;
    args.file = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--start-num") {
            // Start numbers from 0 to 256 are accepted; the default of -1 leaves the threshold to
            // the settings.
            if (!ParseNumber(argv[i + 1], 0, 256, args.startNum))
                return false;
        } else if (option == "--wait") {
            if (!ParseNumber(argv[i + 1], 1, 86400, args.waitSeconds))
                return false;
        } else {
            return false;
        }
    }
    return !args.file.empty();
}

// Prints each reader's result as a JSON line when it comes, progress and row changes on
// standard error, and keeps the count of results and failures.
class ConsolePcscOwner : public PcscDownloadOwner {
public:
    void SetApduCount(size_t count) { apduCount_ = count; }

    void RowAdded(const std::string& reader) override { Say(reader, "reader present"); }
    void RowRemoved(const std::string& reader) override { Say(reader, "reader removed"); }
    // started_ keeps every reader that has ever run, while running_ holds only those running now;
    // a reader whose row ends leaves running_ but stays in started_.
    void RowRunning(const std::string& reader, bool running) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running)
            started_.insert(reader);
        else
            running_.erase(reader);
        if (running)
            running_.insert(reader);
    }
    void RowProgress(const std::string& reader, int percent) override
    {
        Say(reader, StrPrintf(LoadStr(S_CUR_FINISH_DOWN), percent));
    }
    void RowResult(const std::string& reader, const std::string& text, bool success) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Results are counted under mutex_, which AllDone and AllSucceeded also take.
        ++results_;
        failures_ += success ? 0 : 1;
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "reader", reader.c_str());
        cJSON_AddStringToObject(object, "result", success ? "success" : "failure");
        cJSON_AddStringToObject(object, "status", text.c_str());
        cJSON_AddNumberToObject(object, "apdus", static_cast<double>(apduCount_));
        char* line = cJSON_PrintUnformatted(object);
        if (line)
            std::printf("%s\n", line);
        std::fflush(stdout);
        cJSON_free(line);
        cJSON_Delete(object);
    }

    // Rows have started and every started row has ended.
    bool AllDone() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Example: with two readers started, one result in and one row still running, this stays
        // false until the second row ends and its result arrives.
        return !started_.empty() && running_.empty() && results_ >= started_.size();
    }
    bool AnyStarted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !started_.empty();
    }
    bool AllSucceeded() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // At least one result is needed; a run with no results at all is not a success.
        return results_ > 0 && failures_ == 0;
    }

private:
    void Say(const std::string& reader, const std::string& text)
    {
        std::fprintf(stderr, "%s: %s\n", reader.c_str(), text.c_str());
    }

    size_t apduCount_ = 0;
    mutable std::mutex mutex_;
    std::set<std::string> started_, running_;
    size_t results_ = 0;
    size_t failures_ = 0;
};

std::vector<std::string> PresentReaders()
{
    std::vector<std::string> readers;
    ListCardReaders(readers);
    return readers;
}

// Follows the readers every 333 ms as the card poll does until every started row has ended,
// the wait runs out or the operator interrupts; rows still running then are stopped.
void RunBatch(PcscDownloadBatch& batch, const ConsolePcscOwner& owner, int waitSeconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    // Readers present now become rows before StartBatch.
    batch.FollowReaders(PresentReaders());
    batch.StartBatch();
    // The deadline covers the whole run from its start, not each card.
    while (!g_interrupted && Clock::now() < deadline && !owner.AllDone()) {
        std::this_thread::sleep_for(kReaderPoll);
        // Once every row is done, no more readers are followed, so nothing new starts after the
        // batch is complete.
        if (!owner.AllDone())
            batch.FollowReaders(PresentReaders());
    }
    // EndBatch and then StopAll halt any rows still running when the loop ends on a timeout or an
    // interrupt.
    batch.EndBatch();
    batch.StopAll();
}

} // namespace

int RunPcscDownloadCommand(int argc, char** argv)
{
    PCSC_DOWNLOAD_ARGS args;
    if (!ParseArguments(argc, argv, args)) {
        std::fprintf(stderr, "usage: tdtool --pcsc-download APDUFILE [--start-num N] [--wait SECONDS]\n");
        return 2;
    }
    ConsolePcscOwner owner;
    PcscDownloadBatch batch(owner);
    const ApduFileResult loaded = batch.LoadFile(args.file);
    if (loaded != ApduFileResult::Loaded) {
        std::fprintf(stderr, "%s: %s\n", args.file.c_str(), ApduFileErrorText(loaded).c_str());
        return 1;
    }
    owner.SetApduCount(batch.ApduCount());
    std::fprintf(stderr, "%s\n", StrPrintf(LoadStr(S_PCSC_LOADED_FMT), static_cast<int>(batch.ApduCount())).c_str());
    // An explicit --start-num sets the threshold; otherwise it is read from the settings.
    if (args.startNum >= 0)
        batch.SetThreshold(args.startNum);
    else
        batch.ReadThreshold();

    // The flag is reset first, and the previous actions are kept in oldInt and oldTerm so they can
    // be restored after the run.
    g_interrupted = 0;
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    RunBatch(batch, owner, args.waitSeconds);
    const bool started = owner.AnyStarted();
    // When no row started, the message gives the number of reader rows against the threshold.
    if (!started)
        std::fprintf(stderr, "%s\n",
                     StrPrintf(LoadStr(S_PCSC_READERS_SHORT_FMT), static_cast<int>(batch.RowReaders().size()),
                               batch.Threshold()).c_str());
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // Exit 0 only when some row started, at least one result came and none of the results failed.
    return started && owner.AllSucceeded() ? 0 : 1;
}
