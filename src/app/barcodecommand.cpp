/*
 * Implements two commands: a single download to one terminal over serial or TCP, and a batch that
 * serves workbook records to many ports. Both parse into one options struct and load template
 * files, optionally narrowed by a workbook. A card scope is opened only when some template carries
 * a layout or key material. The single command may first refresh the templates from the terminal,
 * then applies the chosen record and the --param overrides, runs the download on a worker thread
 * and polls for interrupts, which it turns into the stop flag. The batch hands everything to
 * BarcodeBatch and reads the summary that its observer stored. ConsoleBarcodeOwner serialises log
 * lines and JSON results under one mutex.
 */
#include "app/barcodecommand.h"

#include "app/interruptscope.h"
#include "app/cardcommand.h"
#include "app/headlesshost.h"
#include "auth/authcard.h"
#include "auth/identitycardauthority.h"
#include "barcode/barcodeauth.h"
#include "barcode/barcodebatch.h"
#include "barcode/barcodedownload.h"
#include "barcode/barcodeparams.h"
#include "barcode/barcoderecords.h"
#include "barcode/barcodetransfer.h"
#include "commands/handshake.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "identity/identitywrite.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Shared by both commands. record is the single command's record and the batch's first record, and
// ports filters only the batch.
struct BARCODE_COMMAND_OPTIONS {
    std::string port;
    std::string host;
    uint32_t tcpPort = 0;
    std::vector<std::string> templateFiles;
    bool refresh = false;
    std::string records;
    uint64_t record = 1;
    std::vector<std::pair<std::string, std::string>> params;
    BARCODE_EXPORT_KIND exportKind = kExportNone;
    bool setClock = false;
    std::string bootLogo;
    std::string certRoot;
    bool pinFromStdin = false;
    int cardWaitSeconds = 0;
    std::set<std::string> ports;   // batch: only these ports
};

void PrintUsage(bool batch)
{
    if (batch)
        std::fprintf(stderr, "usage: tdtool --barcode-batch --records WORKBOOK [--template FILE.bcd]... "
                             "[--first N] [--ports COM1,COM2] [--export pem|cer] [--set-clock] [--boot-logo FILE.bmp] "
                             "[--certs DIR] [--pin-stdin] [--card-wait SECONDS]\n");
    else
        std::fprintf(stderr, "usage: tdtool --barcode (-p N | --tcp HOST:PORT) [--template FILE.bcd]... "
                             "[--refresh] [--records WORKBOOK [--record N]] [--param KEY=VALUE]... "
                             "[--export pem|cer] [--set-clock] [--boot-logo FILE.bmp] [--certs DIR] "
                             "[--pin-stdin] [--card-wait SECONDS]\n");
}

// Splits on commas and drops empty pieces: "COM1,,COM2," gives COM1 and COM2. The "<=" condition
// lets the last piece after the final comma be taken.
std::vector<std::string> SplitPortList(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The 18-digit cap keeps strtoull free of overflow, since any 18-digit number is below 2^64.
bool ParseNumber(const std::string& text, uint64_t& value)
{
    if (!IsDecimalText(text) || text.size() > 18)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// Splits at the last colon, so "host:9100" gives host "host" and port 9100. ":9100", a missing
// colon, port 0 and ports above 65535 are refused.
bool ParseTcp(const std::string& value, BARCODE_COMMAND_OPTIONS& o)
{
    const size_t colon = value.rfind(':');
    uint64_t port = 0;
    if (colon == std::string::npos || colon == 0 || !ParseNumber(value.substr(colon + 1), port) ||
        port == 0 || port > 65535)
        return false;
    o.host = value.substr(0, colon);
    o.tcpPort = static_cast<uint32_t>(port);
    return true;
}

// Each option looks at the next word as its value, and used decides whether that word is skipped.
// A valued option given last, or one meant only for the other mode, falls through to the flag
// checks and refuses the line. A missing --certs defaults to the tool home's Certs folder. The
// batch needs a workbook. The single command needs exactly one of -p and --tcp: giving both, or
// neither, fails the "!=" test.
bool ParseArguments(int argc, char** argv, bool batch, BARCODE_COMMAND_OPTIONS& o)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        bool used = true;
        if (arg == "-p" && hasValue && !batch)
            o.port = value.rfind("/", 0) == 0 ? value : PortNameOf(value);  // a device path stays
        else if (arg == "--tcp" && hasValue && !batch) {
            if (!ParseTcp(value, o))
                return false;
        } else if (arg == "--template" && hasValue)
            o.templateFiles.push_back(value);
        else if (arg == "--records" && hasValue)
            o.records = value;
        else if ((arg == "--record" || arg == "--first") && hasValue) {
            if (!ParseNumber(value, o.record))
                return false;
        } else if (arg == "--param" && hasValue && !batch) {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                return false;
            o.params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--export" && hasValue) {
            if (value != "pem" && value != "cer")
                return false;
            // pem selects the public key and cer the certificate; nothing else is accepted.
            o.exportKind = value == "pem" ? kExportPublicKey : kExportCertificate;
        } else if (arg == "--boot-logo" && hasValue)
            o.bootLogo = value;
        else if (arg == "--ports" && hasValue && batch) {
            for (const std::string& name : SplitPortList(value))
                o.ports.insert(PortNameOf(name));
        } else if (arg == "--certs" && hasValue)
            o.certRoot = value;
        else if (arg == "--card-wait" && hasValue) {
            uint64_t seconds = 0;
            // The card wait is limited to one hour.
            if (!ParseNumber(value, seconds) || seconds > 3600)
                return false;
            o.cardWaitSeconds = static_cast<int>(seconds);
        } else {
            used = false;
            if (arg == "--refresh" && !batch)
                o.refresh = true;
            else if (arg == "--set-clock")
                o.setClock = true;
            else if (arg == "--pin-stdin")
                o.pinFromStdin = true;
            else
                return false;
        }
        if (used)
            ++i;
    }
    if (o.certRoot.empty())
        o.certRoot = ToolHomeFile("Certs");
    if (batch)
        return !o.records.empty();
    return o.port.empty() != o.host.empty();
}

// ok only reports that the file opened; the bytes may still be empty.
std::string ReadFileBytes(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Templates from the files, then the workbook (which may replace or narrow them) and its record.
bool LoadTemplates(const BARCODE_COMMAND_OPTIONS& o, std::vector<BARCODE_DATA>& templates,
                   BarcodeRecordBook& records, std::string& error)
{
    // The first unreadable or invalid file stops the load, and its path is put into the error.
    for (const std::string& path : o.templateFiles) {
        bool readable = false;
        const std::string bytes = ReadFileBytes(path, readable);
        BARCODE_DATA data;
        if (!readable) {
            error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path.c_str());
            return false;
        }
        if (!ParseBarcodeTemplate(bytes, data, error)) {
            error = StrPrintf(LoadStr(StringId::S_TEMPLATE_FILE_INVALID_FMT), (path + ": " + error).c_str());
            return false;
        }
        templates.push_back(data);
    }
    if (o.records.empty())
        return true;
    if (!records.Open(o.records, templates, error))
        return false;
    // A workbook with no records is refused here, before any terminal is touched.
    if (records.Count() == 0) {
        error = LoadStr(StringId::S_EXCEL_NO_FIND_DATA);
        return false;
    }
    return true;
}

// Every --param sets that key in every template that has it, and keys no template knows are
// ignored. Parameters are applied in order, so with a repeated key the last value stays.
void ApplyParams(const BARCODE_COMMAND_OPTIONS& o, std::vector<BARCODE_DATA>& templates)
{
    for (BARCODE_DATA& data : templates) {
        std::vector<BARCODE_PARAM_ROW> rows = BarcodeParamRows(data);
        for (const auto& [key, value] : o.params)
            for (BARCODE_PARAM_ROW& row : rows)
                if (row.key == key)
                    row.value = value;
        SetBarcodeParamRows(data, rows);
    }
}

// The console side of a download: log lines on standard error, the card authorisation with
// the card found at start.
class ConsoleBarcodeOwner : public BarcodeBatchObserver {
public:
    explicit ConsoleBarcodeOwner(AuthCard& card) : card_(card) {}

    void Log(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    bool AuthoriseTemplateDownload(S_SET_TERMINAL& request, std::string& error) override
    {
        // The card info is copied under the card's lock, and authorisation then runs on the copy
        // outside the lock.
        CARD_INFO info;
        {
            std::lock_guard<std::recursive_mutex> lock(card_.Lock());
            info = card_.info;
        }
        return AuthoriseTemplateWithCard(info, request, error);
    }
    void RecordShown(uint64_t record, uint64_t count) override
    {
        Log(StrPrintf(LoadStr(StringId::S_RECORD_NO), static_cast<unsigned long long>(record)) + " " +
            StrPrintf(LoadStr(StringId::S_RECORD_COUNT), static_cast<unsigned long long>(count)));
    }
    void DeviceDone(uint64_t record, const BARCODE_DOWNLOAD_RESULT& result) override;
    void BatchEnded(const BARCODE_BATCH_SUMMARY& summary) override;

    // Written by BatchEnded under the mutex; the batch command reads summary only after
    // batch.Join().
    bool ended = false;
    BARCODE_BATCH_SUMMARY summary;

private:
    AuthCard& card_;
    std::mutex mutex_;
};

// Takes ownership and deletes the object. It prints "{}" if printing fails, and flushes so that
// each result line is visible at once.
void PrintJson(cJSON* object)
{
    char* text = cJSON_PrintUnformatted(object);
    std::printf("%s\n", text != nullptr ? text : "{}");
    std::fflush(stdout);
    cJSON_free(text);
    cJSON_Delete(object);
}

// keyFile is added only when a key file was written; the other fields are always present.
cJSON* ResultJson(const BARCODE_DOWNLOAD_RESULT& result)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddBoolToObject(object, "success", result.success);
    cJSON_AddStringToObject(object, "sn", result.serial.c_str());
    if (!result.keyFileName.empty())
        cJSON_AddStringToObject(object, "keyFile", result.keyFileName.c_str());
    cJSON_AddStringToObject(object, "error", result.error.c_str());
    return object;
}

// Each finished device prints its own JSON line with its record number, under the same mutex as
// the log lines.
void ConsoleBarcodeOwner::DeviceDone(uint64_t record, const BARCODE_DOWNLOAD_RESULT& result)
{
    cJSON* object = ResultJson(result);
    cJSON_AddNumberToObject(object, "record", static_cast<double>(record));
    std::lock_guard<std::mutex> lock(mutex_);
    PrintJson(object);
}

void ConsoleBarcodeOwner::BatchEnded(const BARCODE_BATCH_SUMMARY& s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    summary = s;
    ended = true;
}

// The card, looked for once (or for --card-wait seconds); a download without layout or keys
// needs none, so its absence is not an error here.
struct CardScope {
    // card and owner are declared before authority, so they are already built when authority takes
    // them. The destructor clears the global authority before they are destroyed.
    explicit CardScope(const BARCODE_COMMAND_OPTIONS& o) : owner(o.pinFromStdin), authority(card, owner)
    {
        WaitForAuthCard(card, owner, o.cardWaitSeconds);
        SetIdentityAuthority(&authority);
    }
    ~CardScope() { SetIdentityAuthority(nullptr); }

    AuthCard card;
    ConsoleCardOwner owner;
    IdentityCardAuthority authority;
};

// A template needs the card when it has layout XML or any key material.
bool NeedsCard(const std::vector<BARCODE_DATA>& templates)
{
    for (const BARCODE_DATA& data : templates)
        if (!data.templateXml.empty() || HasKeyMaterial(data))
            return true;
    return false;
}

bool RefreshFromTerminal(COMM_LINK* link, const BarcodeRecordBook& records,
                         std::vector<BARCODE_DATA>& templates, BarcodeDeviceOwner& owner, std::string& error)
{
    // The link is opened only for the refresh and closed again, whatever the outcome.
    if (LinkOpen(link) < 0) {
        error = BarcodePortLine(link, LoadStr(StringId::S_OPEN_PORT_FAILED));
        return false;
    }
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = 0;
    // Only the handshake's success is used; its block size, compression and bias are not.
    bool ok = CmdHandshake(link, &blockSize, &compression, &bias, nullptr) == 0;
    if (!ok)
        error = BarcodePortLine(link, LoadStr(StringId::S_HAND_SHAKE_FAILED));
    const std::vector<std::string> sheets = records.TemplateSheetNames();
    // Sheet names are passed only when a workbook is open; otherwise the pointer is null.
    ok = ok && RefreshBarcodeTemplates(link, records.IsOpen() ? &sheets : nullptr, templates, owner, error);
    LinkClose(link);
    return ok;
}

} // namespace

int RunBarcodeCommand(int argc, char** argv)
{
    BARCODE_COMMAND_OPTIONS o;
    if (!ParseArguments(argc, argv, false, o)) {
        PrintUsage(false);
        return 2;
    }
    std::vector<BARCODE_DATA> templates;
    BarcodeRecordBook records;
    std::string error;
    BARCODE_DOWNLOAD_RESULT result;
    if (!LoadTemplates(o, templates, records, error)) {
        result.error = error;
        std::fprintf(stderr, "%s\n", error.c_str());
        PrintJson(ResultJson(result));
        return 1;
    }
    COMM_LINK link;
    // Serial ports are opened at 115200 bit/s.
    if (o.host.empty())
        LinkInitSerialByName(&link, o.port.c_str(), 115200);
    else
        LinkInitTcp(&link, o.host.c_str(), o.tcpPort);
    std::unique_ptr<CardScope> card;
    AuthCard noCard;
    // Refresh happens before the card is looked for, because whether a card is needed depends on
    // the refreshed templates; this owner therefore holds an empty card.
    ConsoleBarcodeOwner owner(noCard);
    if (o.refresh && !RefreshFromTerminal(&link, records, templates, owner, error)) {
        result.error = error;
        std::fprintf(stderr, "%s\n", error.c_str());
        PrintJson(ResultJson(result));
        return 1;
    }
    // Fails when ApplyRecord refuses the chosen record, and the error uses the no-data text.
    if (records.IsOpen() && !records.ApplyRecord(o.record, templates)) {
        result.error = LoadStr(StringId::S_EXCEL_NO_FIND_DATA);
        PrintJson(ResultJson(result));
        return 1;
    }
    ApplyParams(o, templates);
    if (templates.empty()) {
        result.error = LoadStr(StringId::S_Q7_NO_DOWN_DATA);
        std::fprintf(stderr, "%s\n", result.error.c_str());
        PrintJson(ResultJson(result));
        return 1;
    }
    if (NeedsCard(templates))
        card = std::make_unique<CardScope>(o);
    // An existing comment explains the refusal case. A card that is simply absent does not stop
    // the download.
    if (card && card->owner.Failed()) {
        // The card was refused (a wrong PIN ends the run before the device is touched).
        result.error = card->owner.LastMessage();
        PrintJson(ResultJson(result));
        return 1;
    }
    ConsoleBarcodeOwner cardOwner(card ? card->card : noCard);

    BARCODE_DOWNLOAD_OPTIONS options;
    options.setClock = o.setClock;
    options.exportKind = o.exportKind;
    options.bootLogoPath = o.bootLogo;
    options.certFolder = o.certRoot;
    // The worker sees a stop through options.stop. The main thread sets it when the 50 ms poll
    // finds Interrupted() true, then waits for the worker to return.
    StopFlag stop{0};
    options.stop = &stop;
    InterruptScope interrupts;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        DownloadBarcodeDevice(&link, templates, options, cardOwner, result);
        done = true;
    });
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Interrupted())
            stop = 1;
    }
    worker.join();
    // The names of the templates actually used are added, after any refresh or record narrowing.
    cJSON* object = ResultJson(result);
    cJSON* names = cJSON_AddArrayToObject(object, "templates");
    for (const BARCODE_DATA& data : templates)
        cJSON_AddItemToArray(names, cJSON_CreateString(data.name.c_str()));
    PrintJson(object);
    return result.success ? 0 : 1;
}

int RunBarcodeBatchCommand(int argc, char** argv)
{
    BARCODE_COMMAND_OPTIONS o;
    if (!ParseArguments(argc, argv, true, o)) {
        PrintUsage(true);
        return 2;
    }
    std::vector<BARCODE_DATA> templates;
    BarcodeRecordBook records;
    std::string error;
    if (!LoadTemplates(o, templates, records, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<CardScope> card;
    AuthCard noCard;
    if (NeedsCard(templates))
        card = std::make_unique<CardScope>(o);
    // In batch mode a refused card ends the run without a JSON line.
    if (card && card->owner.Failed())
        return 1;  // the card was refused; its reason is on standard error
    ConsoleBarcodeOwner owner(card ? card->card : noCard);
    BARCODE_DOWNLOAD_OPTIONS options;
    options.setClock = o.setClock;
    options.exportKind = o.exportKind;
    options.bootLogoPath = o.bootLogo;
    InterruptScope interrupts;
    BarcodeBatch batch(templates, records, options, owner);
    batch.SetPortFilter(o.ports);
    // The first record to serve and the certificate folder are given here rather than through
    // options.
    if (!batch.Start(o.certRoot, o.record, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A Stop request does not end the loop at once; the loop leaves only when Running() turns
    // false.
    while (batch.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Interrupted())
            batch.Stop();
    }
    batch.Join();
    const BARCODE_BATCH_SUMMARY& s = owner.summary;
    if (!s.error.empty())
        std::fprintf(stderr, "%s\n", s.error.c_str());
    cJSON* object = cJSON_CreateObject();
    cJSON_AddBoolToObject(object, "success", s.success);
    cJSON_AddNumberToObject(object, "served", static_cast<double>(s.served));
    // records is the workbook's record count, so comparing it with served shows how many were
    // left.
    cJSON_AddNumberToObject(object, "records", static_cast<double>(records.Count()));
    cJSON_AddStringToObject(object, "error", s.error.c_str());
    cJSON_AddStringToObject(object, "zip", s.zipPath.c_str());
    cJSON_AddStringToObject(object, "resultWorkbook", s.resultWorkbook.c_str());
    PrintJson(object);
    return s.success ? 0 : 1;
}
