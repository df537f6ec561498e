/*
 * Runs the PCBA test station without the window. RunPcbaCommand reads the options and settings,
 * then builds an AnswerBook, a ConsoleStationView over it and a PcbaStation that reports to that
 * view. Once the station has started, a PortMonitor passes serial-port arrivals and removals to
 * it. The view writes row changes and messages to standard error and each board result as one JSON
 * line on standard output. It counts results and failures in atomics that the main thread polls
 * every 50 ms until an interrupt arrives or --count results have come.
 */
#include "app/pcbacommand.h"

#include "app/interruptscope.h"
#include "common/settings.h"
#include "common/toolhome.h"
#include "link/portdiscovery.h"
#include "pcba/pcbasettings.h"
#include "pcba/pcbastation.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct PCBA_COMMAND_OPTIONS {
    bool filterOn = false;
    std::string filter;
    std::string items;       // empty: the ITEMS setting
    bool writeDb = false;    // or the WriteDB setting
    long count = 0;          // stop after this many results; 0: until interrupted
};

bool ParseArguments(int argc, char** argv, PCBA_COMMAND_OPTIONS& options)
{
    // Options start after "--pcba". An option that needs a value but comes last, or any unknown
    // word, fails the parse.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--filter" && hasValue) {
            options.filterOn = true;
            options.filter = argv[++i];
        } else if (arg == "--items" && hasValue) {
            options.items = argv[++i];
        } else if (arg == "--write-db") {
            options.writeDb = true;
        } else if (arg == "--count" && hasValue) {
            // strtol is used without an end check: "abc" gives 0 and is refused, while "12x" is
            // taken as 12.
            options.count = std::strtol(argv[++i], nullptr, 10);
            if (options.count <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Answers operator questions from the file named by PCBA/AnswerFile: lines "question=ANSWER"
// (PASS, ERROR or RETRY), "*=ANSWER" for every other question. Without an answer a question is
// failed (ERROR) and the reason goes to standard error.
class AnswerBook {
public:
    AnswerBook()
    {
        path_ = ReadSettingText("PCBA", "AnswerFile", "");
        // A relative AnswerFile path is resolved against the tool home; only a leading '/' marks a
        // path as absolute.
        if (!path_.empty() && path_[0] != '/')
            path_ = ToolHomeFile(path_);
        std::ifstream in(path_);
        // loaded_ only chooses the wording when a question has no answer; an unset or unreadable
        // path leaves answers_ empty.
        loaded_ = !path_.empty() && in.good();
        std::string line;
        while (std::getline(in, line)) {
            // The trailing CR is stripped so that files with CRLF line ends still match.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Lines are split at the last '=', so a question may contain '=' but an answer cannot:
            // "a=b=PASS" answers question "a=b" with PASS. A later line for the same question
            // replaces an earlier one, and lines without '=' are ignored.
            const size_t equal = line.rfind('=');
            if (equal != std::string::npos)
                answers_[line.substr(0, equal)] = line.substr(equal + 1);
        }
    }

    PcbaAnswer Answer(const std::string& port, const std::string& question) const
    {
        // An exact question match wins over the "*" line.
        auto it = answers_.find(question);
        if (it == answers_.end())
            it = answers_.find("*");
        if (it != answers_.end()) {
            // Only these exact upper-case words count; any other answer text falls through to the
            // message and to ERROR.
            if (it->second == "PASS")
                return PcbaAnswer::Pass;
            if (it->second == "RETRY")
                return PcbaAnswer::Retry;
            if (it->second == "ERROR")
                return PcbaAnswer::Error;
        }
        std::fprintf(stderr, "%s: question \"%s\" failed: %s\n", port.c_str(), question.c_str(),
                     loaded_ ? "no answer for it in the answer file"
                             : "no answer file (setting PCBA/AnswerFile)");
        return PcbaAnswer::Error;
    }

private:
    std::string path_;
    bool loaded_ = false;
    std::map<std::string, std::string> answers_;
};

class ConsoleStationView : public PcbaStationView {
public:
    explicit ConsoleStationView(const AnswerBook& book) : book_(book) {}

    void rowsChanged() override {}
    void rowChanged(const PCBA_ROW& row) override
    {
        // All output goes through mutex_, so lines from callers on different threads stay whole.
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s\t%s\t%s\t%s\n", row.port.c_str(), row.status.c_str(),
                     row.processNo.c_str(), row.description.c_str());
    }
    void showMessage(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                           const PcbaBoxOpened& opened) override
    {
        // opened() is called before answering, and the answer comes at once from the book.
        opened();
        return book_.Answer(port, question.text);
    }
    void boardResult(const std::string& port, const PCBA_BOARD_RESULT& result) override
    {
        cJSON* object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "port", port.c_str());
        cJSON_AddBoolToObject(object, "passed", result.passed);
        cJSON_AddStringToObject(object, "processNo", result.processNo.c_str());
        cJSON_AddStringToObject(object, "result", result.value.c_str());
        if (!result.error.empty())
            cJSON_AddStringToObject(object, "error", result.error.c_str());
        // The JSON is built outside the lock; printing, flushing and counting happen under it. An
        // empty object is printed when cJSON_PrintUnformatted fails.
        char* text = cJSON_PrintUnformatted(object);
        {
            std::lock_guard lock(mutex_);
            std::printf("%s\n", text ? text : "{}");
            // Each line is flushed at once, so a process reading the pipe sees every result as it
            // comes.
            std::fflush(stdout);
            ++results_;
            failed_ += result.passed ? 0 : 1;
        }
        cJSON_free(text);
        cJSON_Delete(object);
    }

    // The counters are atomic, so the main loop reads them without taking mutex_.
    long Results() const { return results_.load(); }
    long Failed() const { return failed_.load(); }

private:
    // The AnswerBook must outlive the view; RunPcbaCommand declares it first, so it is destroyed
    // last.
    const AnswerBook& book_;
    std::mutex mutex_;
    std::atomic<long> results_{0};
    std::atomic<long> failed_{0};
};

}  // namespace

int RunPcbaCommand(int argc, char** argv)
{
    PCBA_COMMAND_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: tdtool --pcba [--filter TEXT] [--items LIST] [--write-db] "
                             "[--count N]\n");
        return 2;
    }
    const PCBA_SETTINGS settings = LoadPcbaSettings();
    PcbaItemSet items = settings.items;
    // Items start from the ITEMS setting. When --items is given, ParsePcbaItemList parses it over
    // that set, and an unknown keyword ends with exit 2.
    if (std::string unknown; !options.items.empty() && !ParsePcbaItemList(options.items, items, unknown)) {
        std::fprintf(stderr, "--items: unknown test item \"%s\"; the items are: %s\n", unknown.c_str(),
                     PcbaItemKeywords().c_str());
        return 2;
    }
    const bool writeDb = options.writeDb || settings.writeDb;

    InterruptScope signals;
    AnswerBook book;
    ConsoleStationView view(book);
    PcbaStation station(view);
    // MES initialisation happens only when writing to the database, and it must come before Start.
    if (writeDb)
        station.InitMes();
    station.SetFilter(options.filterOn, options.filter);
    // A non-empty error from Start ends the run before any port is watched.
    if (const std::string error = station.Start(items, writeDb); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The monitor is created only after Start, so each arrival it reports reaches a started
    // station.
    PortMonitor monitor([&station](const std::string& port, bool arrived) {
        if (arrived)
            station.PortArrived(port);
        else
            station.PortRemoved(port);
    });
    // The loop polls every 50 ms; with --count 0, only a signal ends it.
    while (!Interrupted() && (options.count == 0 || view.Results() < options.count))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    station.Stop();
    // A run counts as passed only when boards were tested (all that --count asked for) and
    // every one of them passed.
    const long wanted = options.count > 0 ? options.count : 1;
    // Example: --count 5 interrupted after 3 results prints "3 of 5" and exits 1. Without --count,
    // one result is needed, and then only failures decide the outcome.
    if (view.Results() < wanted)
        std::fprintf(stderr, "%ld of %ld board results came before the run ended\n", view.Results(), wanted);
    return view.Results() >= wanted && view.Failed() == 0 ? 0 : 1;
}
