/*
 * Parses the --q7 command line into the Q7 page's values and port, runs CQ7Down on a worker thread
 * and prints its result as one JSON object. BoxesByElement maps element names to boxes inside the
 * parsed values, and ParseArguments writes the typed values through those pointers before checking
 * the amount and timeout rules. RunQ7Command installs SIGINT and SIGTERM handlers that only set
 * g_interrupted. The main thread polls that flag and calls Stop on the run until the worker is
 * done, then prints the result and puts the old handlers back.
 */
#include "app/q7command.h"

#include "app/headlesshost.h"
#include "barcode/q7amount.h"
#include "barcode/q7down.h"
#include "common/places.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <utility>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

// ParseArguments accepts only one of two shapes: a non-empty port without --batch, or --batch with
// an empty port.
struct Q7_ARGS {
    Q7_PAGE_VALUES values;
    std::string port;
};

// The box behind each element name of the device.
std::map<std::string, Q7_BOX*> BoxesByElement(Q7_PAGE_VALUES& v)
{
    // The pointers point into v, so the map is usable only while v lives; ParseArguments fills the
    // page values through it.
    std::map<std::string, Q7_BOX*> boxes = {
        {"merchant-id", &v.merchantId},       {"union-content", &v.content},
        {"acquirer-id", &v.acquireId},        {"trade-amount", &v.tradeAmount},
        {"pay-timeout", &v.payTimeout},       {"notice-address", &v.noticeAddress},
        {"merchant-type", &v.merchantType},   {"business-code", &v.businessCode},
        {"bill-number", &v.billNumber},       {"terminal-id", &v.terminalId},
        {"merchant-num", &v.merchantNum},     {"stores-id", &v.storesNo},
        {"union-pay-icon", &v.payLogo0},      {"union-acquirer", &v.acquirerName0},
        {"union-merchant", &v.merchantName0},
    };
    // Names number the static groups from 1, so group 0 gives "static1-pay-address",
    // "static1-pay-icon" and so on.
    for (int g = 0; g < kQ7StaticGroups; ++g) {
        const std::string prefix = "static" + std::to_string(g + 1);
        boxes[prefix + "-pay-address"] = &v.statics[g].payAddress;
        boxes[prefix + "-pay-icon"] = &v.statics[g].payLogo;
        boxes[prefix + "-acquirer"] = &v.statics[g].acquirerName;
        boxes[prefix + "-merchant"] = &v.statics[g].merchantName;
    }
    return boxes;
}

bool ParseClock(const std::string& text, Q7_PAGE_VALUES& v)
{
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v.systemTime = false;
    v.date = text.substr(0, 8);
    v.time = text.substr(8);
    return true;
}

bool ParseArguments(int argc, char** argv, Q7_ARGS& args, std::string& error)
{
    Q7_PAGE_VALUES& v = args.values;
    v.certificateRoot = ProgramDirectory();
    std::map<std::string, Q7_BOX*> boxes = BoxesByElement(v);
    // argv[1] is the command itself, so options start at 2; an option that needs a value but comes
    // last falls through to "unexpected argument".
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-p" && hasValue) {
            const std::string port = argv[++i];
            // A value starting with '/' is kept as a device path; anything else goes through
            // PortNameOf.
            args.port = !port.empty() && port[0] == '/' ? port : PortNameOf(port);
        } else if (arg == "--batch" && hasValue) {
            v.batch = true;
            v.batchPath = argv[++i];
        } else if (arg == "--cert-dir" && hasValue) {
            v.certificateRoot = argv[++i];
            if (!v.certificateRoot.empty() && v.certificateRoot.back() != '/')
                v.certificateRoot += '/';
        } else if (arg == "--time") {
            v.setTime = true;
        } else if (arg == "--time-value" && hasValue) {
            v.setTime = true;
            // --time-value implies --time; ParseClock takes the first 8 digits as the date and the
            // last 6 as the time, and switches systemTime off.
            if (!ParseClock(argv[++i], v)) {
                error = "--time-value needs YYYYMMDDHHmmss";
                return false;
            }
        } else if (arg == "--clear" && hasValue) {
            // --clear resets the named box to a value-initialised Q7_BOX; an unknown name ends
            // parsing with an error.
            const auto box = boxes.find(argv[++i]);
            if (box == boxes.end()) {
                error = std::string("unknown element: ") + argv[i];
                return false;
            }
            *box->second = Q7_BOX{};
        } else if (const size_t eq = arg.find('='); eq != std::string::npos && boxes.count(arg.substr(0, eq))) {
            *boxes[arg.substr(0, eq)] = Q7_BOX{true, arg.substr(eq + 1)};
        } else {
            // Also reached for NAME=VALUE with an unknown NAME; a known NAME=VALUE is split at the
            // first '=', so "merchant-id=a=b" ticks the box with text "a=b".
            error = "unexpected argument: " + arg;
            return false;
        }
    }
    // Both targets give true == true and neither gives false == false, so each case is refused.
    if (v.batch == !args.port.empty()) {
        error = "give either -p N or --batch FILE";
        return false;
    }
    // The boxes' key rules hold for values typed here too.
    const std::pair<const char*, std::string> broken[] = {
        {"trade-amount", v.tradeAmount.checked ? Q7AmountRuleBroken(v.tradeAmount.text) : ""},
        {"pay-timeout", v.payTimeout.checked ? Q7PayTimeoutRuleBroken(v.payTimeout.text) : ""},
    };
    // Only ticked boxes are checked; the first broken rule is reported with its name and the typed
    // text.
    for (const auto& [name, rule] : broken) {
        if (!rule.empty()) {
            error = std::string(name) + "=" + boxes[name]->text + ": " + rule;
            return false;
        }
    }
    return true;
}

// Status lines and notices go to standard error; applied rows print nothing, leaving standard
// output to the final JSON.
class ConsoleQ7Owner : public Q7DownOwner {
public:
    void Q7Status(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void Q7RowApplied(const Q7_PAGE_VALUES&) override {}
    void Q7Notice(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// The certificate folder comes from CQ7Down after the run, not from the result.
void PrintResult(const Q7_RUN_RESULT& result, const std::string& folder)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "result", result.success ? "success" : "failure");
    cJSON_AddStringToObject(object, "message", result.message.c_str());
    cJSON_AddStringToObject(object, "error", result.error.c_str());
    cJSON_AddBoolToObject(object, "exported", result.exported);
    cJSON_AddNumberToObject(object, "dataIndex", result.dataIndex);
    cJSON_AddNumberToObject(object, "dataCount", result.dataCount);
    cJSON_AddStringToObject(object, "certificateFolder", folder.c_str());
    cJSON_AddStringToObject(object, "zip", result.zipPath.c_str());
    cJSON* served = cJSON_AddArrayToObject(object, "served");
    for (const std::string& sn : result.served)
        cJSON_AddItemToArray(served, cJSON_CreateString(sn.c_str()));
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
}

} // namespace

int RunQ7Command(int argc, char** argv)
{
    Q7_ARGS args;
    std::string error;
    if (!ParseArguments(argc, argv, args, error)) {
        std::fprintf(stderr, "tdtool --q7: %s\nusage: tdtool --q7 (-p N | --batch FILE) [--cert-dir DIR] "
                             "[--time | --time-value YYYYMMDDHHmmss] [--clear NAME] [NAME=VALUE ...]\n",
                     error.c_str());
        // Exit 2 before any handler is installed or any device is touched.
        return 2;
    }
    g_interrupted = 0;
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    ConsoleQ7Owner owner;
    CQ7Down down(owner);
    Q7_RUN_RESULT result;
    std::atomic<bool> done{false};
    // The lambda captures by reference; result is written only by the worker and read only after
    // join, while done ends the polling.
    std::thread worker([&] {
        result = down.Run(args.values, args.port);
        done = true;
    });
    // The signal handler only sets a flag; it is passed on to the run here, again and again,
    // so that a stop that came before the run had begun is not lost.
    while (!done) {
        if (g_interrupted)
            down.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    PrintResult(result, down.CertificateFolder());
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // Exit 0 or 1 follows result.success alone.
    return result.success ? 0 : 1;
}
