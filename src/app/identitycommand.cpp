/*
 * Writes a terminal's identity without a window. Command-line fields fill the identity page as the
 * settings leave it, the page is checked, an authorisation card is looked for, and the write runs
 * over serial or TCP. RunIdentityJob runs on a worker thread while the calling thread turns SIGINT
 * and SIGTERM into job.stop. Readable text goes to standard error and the outcome to standard
 * output as one JSON object. Exit code 2 means bad arguments, 1 a refused page, refused card or
 * failed write, and 0 success.
 */
#include "app/identitycommand.h"

#include "app/cardcommand.h"
#include "auth/authcard.h"
#include "auth/identitycardauthority.h"

#include "commands/configinfo.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identityform.h"
#include "identity/identityjob.h"
#include "identity/identitysettings.h"
#include "identity/identitywrite.h"
#include "identity/modeltable.h"
#include "link/portdiscovery.h"
#include "mes/mescheck.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

// Set only by the signal handler and polled by RunIdentityCommand, hence sig_atomic_t.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    g_interrupted = 1;
}

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: tdtool --write-identity (-p N | --tcp HOST:PORT) [-b RATE] --field NAME=VALUE ... "
                 "[--pin-stdin] [--card-wait SECONDS]\n"
                 "  NAME: model custom serial pn mac1 mac2 bmac btName setCid umsCsn fid payUrl\n"
                 "        barcodeSolution barcodeProvider downVsim orderId writeDb printLabel batterySn boardOnly\n");
}

struct COMMAND_OPTIONS {
    std::string port;
    std::string host;
    uint32_t tcpPort = 0;
    uint32_t baud = 115200;
    std::map<std::string, std::string> fields;
    bool pinFromStdin = false;
    int cardWaitSeconds = 0;   // 0: one look at the readers
};

bool ParseTarget(const std::string& option, const std::string& value, COMMAND_OPTIONS& o)
{
    if (option == "-p") {
        // An all-digit value is a port number turned into a name; anything else, such as a device
        // path, is used as given.
        o.port = value.find_first_not_of("0123456789") == std::string::npos
                     ? PortNameFromNumber(static_cast<unsigned>(std::atoi(value.c_str())))
                     : value;
        return !o.port.empty();
    }
    if (option == "--tcp") {
        // Split at the last colon; strtoul stops at the first non-digit, and an empty host or a
        // port of 0 refuses the target.
        size_t colon = value.rfind(':');
        if (colon == std::string::npos)
            return false;
        o.host = value.substr(0, colon);
        o.tcpPort = static_cast<uint32_t>(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
        return !o.host.empty() && o.tcpPort != 0;
    }
    if (option == "--card-wait") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        o.cardWaitSeconds = static_cast<int>(seconds);
        // The whole value must be digits within 0 to 3600; "10s" leaves end at 's' and "-5" is
        // below 0, so both are refused.
        return *end == '\0' && seconds >= 0 && seconds <= 3600;
    }
    if (option == "-b") {
        o.baud = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        return o.baud != 0;
    }
    return false;
}

const char* const kFieldNames[] = {
    "model", "custom", "serial", "pn", "mac1", "mac2", "bmac", "btName", "setCid", "umsCsn",
    "fid", "payUrl", "barcodeSolution", "barcodeProvider", "downVsim", "orderId", "writeDb",
    "printLabel", "batterySn", "boardOnly",
};

bool KnownField(const std::string& name)
{
    for (const char* known : kFieldNames)
        if (name == known)
            return true;
    return false;
}

bool ParseArguments(int argc, char** argv, COMMAND_OPTIONS& o)
{
    // Starts at 2 because argv[1] is the command name. Every option but --pin-stdin consumes the
    // next argument, and a missing one refuses the whole line.
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--pin-stdin") {
            o.pinFromStdin = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        if (option == "--field") {
            // The name ends at the first '=', so "payUrl=a=b" gives payUrl the value "a=b"; a
            // repeated name keeps its last value.
            size_t eq = value.find('=');
            if (eq == std::string::npos || !KnownField(value.substr(0, eq)))
                return false;
            o.fields[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (!ParseTarget(option, value, o)) {
            return false;
        }
    }
    // At least one target and one field are required; when both -p and --tcp are given, the TCP
    // target is the one used later.
    return (!o.port.empty() || !o.host.empty()) && !o.fields.empty();
}

bool Flag(const std::map<std::string, std::string>& fields, const char* name)
{
    auto it = fields.find(name);
    // True for "1", "true" or "y" in any letter case; "yes", "0" and an absent field are all
    // false.
    return it != fields.end() && (it->second == "1" || EqualsNoCase(it->second, "true") || EqualsNoCase(it->second, "y"));
}

// The page as the settings leave it, with the given fields ticked and filled.
IDENTITY_FORM BuildForm(const COMMAND_OPTIONS& o)
{
    IDENTITY_FORM form;
    IDENTITY_PAGE_SETTINGS page;
    // Starts from the saved page, with its ticks and texts, and then overlays only the fields that
    // were given.
    LoadIdentitySettings(form, page);
    form.model = LoadTerminalModel(page.posType);
    auto text = [&](IDENTITY_FIELD& field, const char* name) {
        auto it = o.fields.find(name);
        if (it != o.fields.end()) {
            field.checked = true;
            field.text = it->second;
            // The serial-number and MAC edits of the page turn typing into upper case.
            if (&field == &form.serial || &field == &form.mac1 || &field == &form.mac2 || &field == &form.bmac)
                field.text = ToUpperAscii(field.text);
        } else if (&field != &form.mac1 && &field != &form.mac2 && &field != &form.bmac) {
            field.checked = false;   // only the MAC boxes matter untouched: automatic MAC
        }
    };
    text(form.type, "model");
    text(form.custom, "custom");
    text(form.serial, "serial");
    text(form.pn, "pn");
    text(form.mac1, "mac1");
    text(form.mac2, "mac2");
    text(form.bmac, "bmac");
    text(form.btName, "btName");
    text(form.csn, "umsCsn");
    text(form.firmwareId, "fid");
    text(form.payUrl, "payUrl");
    text(form.batterySn, "batterySn");
    text(form.orderId, "orderId");
    // Automatic MAC needs both the saved setting and a terminal model that allows it.
    form.autoMac = form.autoMac && AutoMacAllowed(page.posType);
    // Automatic MAC allocates the boxes ticked in the settings that were not given a value.
    form.mac1.checked = form.mac1.checked && (o.fields.count("mac1") || form.autoMac);
    form.mac2.checked = form.mac2.checked && (o.fields.count("mac2") || form.autoMac);
    form.bmac.checked = form.bmac.checked && (o.fields.count("bmac") || form.autoMac);
    if (form.autoMac && (o.fields.count("mac1") || o.fields.count("mac2") || o.fields.count("bmac")))
        form.autoMac = false;   // explicit MACs win over allocation
    // These boxes have no field name, so they are always unticked.
    form.imei.checked = false;
    form.umsCode.checked = form.simId.checked = false;
    // Cleared before the barcode fields below, so barcodeActive is ticked again only when
    // barcodeProvider is given.
    form.appId.checked = form.checkFid.checked = form.barcodeActive.checked = false;
    if (auto it = o.fields.find("barcodeSolution"); it != o.fields.end())
        form.barcodeSolution = {true, true, true, it->second};
    if (auto it = o.fields.find("barcodeProvider"); it != o.fields.end())
        form.barcodeActive = {true, true, true, it->second};
    // The orderId box is ticked by downVsim alone, whatever text() set from the orderId field.
    form.orderId.checked = Flag(o.fields, "downVsim");
    form.setCid = Flag(o.fields, "setCid");
    form.writeDb = Flag(o.fields, "writeDb");
    form.printLabel = Flag(o.fields, "printLabel");
    form.boardOnly = Flag(o.fields, "boardOnly");
    return form;
}

void AddText(cJSON* object, const char* name, const std::string& value)
{
    cJSON_AddStringToObject(object, name, value.c_str());
}

cJSON* WrittenFields(const S_SET_TERMINAL& r)
{
    cJSON* fields = cJSON_CreateObject();
    const std::pair<const char*, const std::string*> texts[] = {
        {"model", &r.model}, {"custom", &r.custom}, {"serial", &r.serial}, {"pn", &r.pn},
        {"mac1", &r.mac1}, {"mac2", &r.mac2}, {"bmac", &r.bluetoothMac}, {"btName", &r.btName},
        {"umsCsn", &r.umsCsn}, {"fid", &r.fid}, {"payUrl", &r.payUrl},
        {"barcodeSolution", &r.barcodeSolution}, {"barcodeProvider", &r.barcodeProvider},
        {"orderId", &r.orderId}, {"batterySn", &r.batterySn}, {"cid", &r.cid},
        {"customerName", &r.customerName},
    };
    // Empty texts are left out, so only values the request carries appear.
    for (const auto& [name, value] : texts)
        if (!value->empty())
            AddText(fields, name, *value);
    return fields;
}

// Expected against read-back value of every key the write step compares.
cJSON* ReadBack(const S_SET_TERMINAL& r)
{
    cJSON* readBack = cJSON_CreateObject();
    // Without read-back info nothing is compared and an empty object is printed.
    if (r.info.empty())
        return readBack;
    const std::pair<const char*, const std::string*> keys[] = {
        {"TYPE", &r.model}, {"SN", &r.serial}, {"PN", &r.pn}, {"MAC", &r.mac1}, {"MAC2", &r.mac2},
        {"BMAC", &r.bluetoothMac}, {"CID", &r.cid}, {"FID", &r.fid}, {"PAY_URL", &r.payUrl},
        {"BAR_CODE_SOLUTION", &r.barcodeSolution}, {"IMEI", &r.imei},
    };
    for (const auto& [key, expected] : keys) {
        // Only keys with an expected value are looked up; the match ignores case, so expected
        // "ab12" and read "AB12" match.
        if (expected->empty())
            continue;
        std::string actual = ConfigValue(reinterpret_cast<const uint8_t*>(r.info.data()),
                                         static_cast<uint32_t>(r.info.size()), key);
        cJSON* entry = cJSON_CreateObject();
        AddText(entry, "expected", *expected);
        AddText(entry, "actual", actual);
        cJSON_AddBoolToObject(entry, "match", EqualsNoCase(*expected, actual));
        cJSON_AddItemToObject(readBack, key, entry);
    }
    return readBack;
}

void PrintResult(const IDENTITY_JOB& job)
{
    cJSON* object = cJSON_CreateObject();
    AddText(object, "result", job.success ? "success" : "failure");
    AddText(object, "error", job.resultText);
    cJSON_AddItemToObject(object, "fields", WrittenFields(job.request));
    cJSON_AddItemToObject(object, "readBack", ReadBack(job.request));
    // The allocated object always carries all five keys, empty or not.
    cJSON* allocated = cJSON_CreateObject();
    AddText(allocated, "mac1", job.request.mac1);
    AddText(allocated, "mac2", job.request.mac2);
    AddText(allocated, "bmac", job.request.bluetoothMac);
    AddText(allocated, "nextBluetoothMac", job.nextBluetoothMac);
    AddText(allocated, "nextImei", job.nextImei);
    cJSON_AddItemToObject(object, "allocated", allocated);
    cJSON_AddBoolToObject(object, "handshake", job.handshakeOk);
    // The result is one line on standard output; cJSON_Delete then frees the whole tree, including
    // the objects added to it.
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
}

class ConsoleIdentityStatus : public IdentityStatus {
public:
    void Status(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void Log(const std::string& line) override
    {
        // Blank log lines are dropped and the rest printed trimmed.
        std::string trimmed = TrimBlanks(line);
        if (!trimmed.empty())
            std::fprintf(stderr, "%s\n", trimmed.c_str());
    }
};

} // namespace

int RunIdentityCommand(int argc, char** argv)
{
    COMMAND_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    IDENTITY_FORM form = BuildForm(options);
    FIELD_CHECK check = CheckIdentityFields(form);
    if (!check.ok) {
        std::fprintf(stderr, "%s: %s (%s)\n", LoadStr(StringId::S_ERROR), LoadStr(check.message), check.control.c_str());
        return 1;
    }
    // The card is found (and a second-generation card's PIN taken from standard input) before
    // the terminal conversation starts. Without a card the write goes on and fails with the
    // no-card text after the handshake, as the page does; a refused card ends here.
    AuthCard card;
    ConsoleCardOwner cardOwner(options.pinFromStdin);
    if (!WaitForAuthCard(card, cardOwner, options.cardWaitSeconds) && cardOwner.Failed())
        return 1;
    IdentityCardAuthority authority(card, cardOwner);
    // The authority is a local object, so it is registered only for this call and cleared after
    // the worker has joined.
    SetIdentityAuthority(&authority);
    IDENTITY_JOB job;
    job.request = BuildSetTerminal(form);
    job.request.setCid = form.setCid;
    job.request.downVsim = Flag(options.fields, "downVsim");
    CMesCheck mes;
    if (job.request.writeDb) {
        // A database that fails to initialise is reported but does not stop the write; the request
        // gets mes only when writeDb is set.
        if (std::string error = mes.InitData(); !error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
        job.request.mes = &mes;
    }
    // advanceBmac is set whenever the request carries a Bluetooth MAC.
    job.advanceBmac = !job.request.bluetoothMac.empty();
    // A TCP host takes precedence over -p.
    if (options.host.empty())
        LinkInitSerialByName(&job.link, options.port.c_str(), options.baud);
    else
        LinkInitTcp(&job.link, options.host.c_str(), options.tcpPort);

    // Cleared before the handlers go in so that an earlier signal cannot stop this job. The
    // previous handlers are kept and restored after the join, so outside the write the process's
    // earlier handling applies.
    g_interrupted = 0;
    struct sigaction action {}, oldInt {}, oldTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    ConsoleIdentityStatus status;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RunIdentityJob(job, CurrentIdentityAuthority(), status);
        done = true;
    });
    // Polls every 50 ms; the handler only sets g_interrupted, so this loop copies it into
    // job.stop.
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_interrupted)
            job.stop = 1;
    }
    worker.join();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    SetIdentityAuthority(nullptr);

    // The failure text and the job's messages go to standard error before the JSON, which is
    // printed whenever the job ran.
    if (!job.success)
        std::fprintf(stderr, "%s\n", job.resultText.c_str());
    for (const std::string& message : job.messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    PrintResult(job);
    return job.success ? 0 : 1;
}
