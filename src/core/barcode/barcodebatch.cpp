/*
 * Runs the batch of the barcode template page. Start prepares the folder, the result workbook and
 * the download options, then runs PortWatchThread on its own thread. That thread calls
 * PostAndWait, which routes each message to Offer, NextRecord or Finish, and calls PortsListed to
 * narrow the port list. record_ and the served sets are changed only from those callbacks, on that
 * thread. Finish reports the summary through the observer.
 */
#include "barcode/barcodebatch.h"

#include "barcode/barcodeparams.h"
#include "barcode/folderzip.h"
#include "common/codepagefile.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Text from a terminal or a workbook for one CSV field: line breaks and control characters
// become blanks so that a value cannot start a new line.
std::string CsvField(const std::string& text)
{
    std::string field = text;
    // Bytes 0x80 and above are kept, so multi-byte text passes through unchanged.
    for (char& ch : field)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = ' ';
    return field;
}

// The name a port is listed under: "COMn", or the device path of a port opened by path.
std::string PortKey(const COMM_LINK* link)
{
    return link->port != 0 ? "COM" + std::to_string(link->port) : std::string(link->device);
}

} // namespace

std::string BatchFolderName(std::time_t moment)
{
    std::tm local{};
    // localtime_r fills local, so concurrent calls do not share a static buffer.
    localtime_r(&moment, &local);
    char text[32];
    std::strftime(text, sizeof text, "Cert_%Y%m%d%H%M%S", &local);
    return text;
}

BarcodeBatch::BarcodeBatch(std::vector<BARCODE_DATA>& templates, const BarcodeRecordBook& records,
                           BARCODE_DOWNLOAD_OPTIONS options, BarcodeBatchObserver& observer)
    : templates_(templates), records_(records), options_(std::move(options)), observer_(observer)
{
}

BarcodeBatch::~BarcodeBatch()
{
    // Stopping and then joining keeps the watcher from calling into members after they are
    // destroyed.
    Stop();
    Join();
}

bool BarcodeBatch::Start(const std::string& certRoot, uint64_t first, std::string& error)
{
    if (running_)
        return false;
    if (!records_.IsOpen() || records_.Count() == 0) {
        error = LoadStr(StringId::S_EXCEL_NO_FIND_DATA);
        return false;
    }
    const fs::path folder = fs::path(certRoot) / BatchFolderName(std::time(nullptr));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), folder.c_str());
        return false;
    }
    summary_ = BARCODE_BATCH_SUMMARY();
    summary_.folder = folder.string();
    resultPath_ = folder.string() + ".xls";
    served_.clear();
    servedPorts_.clear();
    results_.NewWorkbook();
    resultRows_ = 0;
    sheets_ = records_.TemplateSheetNames();
    // A first record outside 1..Count falls back to 1. With 10 records, a first of 0 or 12 starts
    // at 1.
    record_ = first < 1 || first > records_.Count() ? 1 : first;
    records_.ApplyRecord(record_, templates_);
    options_.batch = true;
    options_.certFolder = folder.string();
    // These pointers lead into this object's members, which the downloads use while the thread
    // runs.
    options_.servedSerials = &served_;
    options_.workbookSheets = records_.IsOpen() ? &sheets_ : nullptr;
    options_.stop = &stop_;
    // Templates read back from a terminal hold that terminal's values: the record goes in again.
    options_.templatesRefreshed = [this] {
        records_.ApplyRecord(record_, templates_);
        observer_.RecordShown(record_, records_.Count());
    };
    stop_ = 0;
    run_ = true;
    running_ = true;
    // A thread from an earlier batch may still be joinable. It is joined here, because assigning
    // to a joinable std::thread would terminate the program.
    Join();
    thread_ = std::thread([this] { PortWatchThread(&run_, this); });
    return true;
}

void BarcodeBatch::Join()
{
    if (thread_.joinable())
        thread_.join();
}

int BarcodeBatch::PostAndWait(int message, COMM_LINK* link)
{
    switch (message) {
    case kPortWatchStarted:
        observer_.RecordShown(record_, records_.Count());
        return 0;
    case kPortWatchOffer:
        return Offer(link);
    case kPortWatchAccepted:
        return NextRecord();
    case kPortWatchEnded:
        Finish();
        return 0;
    default:
        return 1;
    }
}

void BarcodeBatch::PortsListed(std::vector<std::string>& names)
{
    // Pruning has to come before filtering. A served port that is missing from this listing has
    // been unplugged and becomes eligible again. If names were filtered first, every served port
    // would look unplugged.
    std::erase_if(servedPorts_, [&](const std::string& port) {
        return std::find(names.begin(), names.end(), port) == names.end();
    });
    std::erase_if(names, [&](const std::string& port) {
        return servedPorts_.count(port) != 0 || (!portFilter_.empty() && portFilter_.count(port) == 0);
    });
}

int BarcodeBatch::Offer(COMM_LINK* link)
{
    if (!portFilter_.empty() && portFilter_.count(PortKey(link)) == 0)
        return 1;
    BARCODE_DOWNLOAD_RESULT result;
    // The download closes the link on every path, so the watcher's close afterwards is empty.
    const bool ok = DownloadBarcodeDevice(link, templates_, options_, observer_, result);
    // The observer hears about every attempt, including failures, and always with the record it
    // was given.
    observer_.DeviceDone(record_, result);
    if (!ok)
        return 1;
    served_.insert(result.serial);
    servedPorts_.insert(PortKey(link));
    ++summary_.served;
    AppendResultRow(result);
    AppendImportLines(result);
    return 0;
}

int BarcodeBatch::NextRecord()
{
    // When the last record has been served, the batch counts as a success, and returning 1 ends
    // it.
    if (record_ >= records_.Count()) {
        summary_.success = true;
        return 1;
    }
    ++record_;
    records_.ApplyRecord(record_, templates_);
    observer_.RecordShown(record_, records_.Count());
    return 0;
}

void BarcodeBatch::AppendResultRow(const BARCODE_DOWNLOAD_RESULT& result)
{
    if (resultRows_ == 0) {
        results_.SetCell(1, 1, "SN");
        results_.SetCell(1, 2, "Key Name");
        int column = 3;
        // With two or more templates, each header is prefixed by its template, for example "A -
        // X". The column layout is taken from the first served device's result.
        const bool prefixed = result.values.size() >= 2;
        for (const BARCODE_RESULT_VALUES& values : result.values)
            for (const std::string& name : values.names)
                results_.SetCell(1, column++, prefixed ? values.templateName + " - " + name : name);
        resultRows_ = 1;
    }
    // Row 1 is the header, so the first device goes in row 2.
    const int row = ++resultRows_;
    results_.SetCell(row, 1, result.serial);
    results_.SetCell(row, 2, result.keyFileName);
    int column = 3;
    for (const BARCODE_RESULT_VALUES& values : result.values)
        for (const std::string& value : values.values)
            results_.SetCell(row, column++, value);
    // Saved after every record, so an interrupted batch still shows what was served.
    results_.SaveAs(resultPath_);
}

// One line per template that has a merchant number, with the key file exported for the
// terminal (empty when none was).
void BarcodeBatch::AppendImportLines(const BARCODE_DOWNLOAD_RESULT& result)
{
    // values[0] is taken as the merchant number. A device whose templates have none adds no line.
    const bool anyMerchant = std::any_of(result.values.begin(), result.values.end(),
                                         [](const BARCODE_RESULT_VALUES& values) { return !values.values[0].empty(); });
    if (!anyMerchant)
        return;
    const fs::path path = fs::path(options_.certFolder) / kCertImportListName;
    std::string lines;
    if (!fs::exists(path))
        lines = LoadStr(StringId::S_TIP_RECORD_CSV_TITLE);
    for (const BARCODE_RESULT_VALUES& values : result.values)
        if (!values.values[0].empty())
            lines += "\n" + CsvField(values.values[0]) + "," + CsvField(result.keyFileName) + ",1";
    AppendCodePageText(path.string(), lines);
}

void BarcodeBatch::Finish()
{
    // If the batch neither succeeded nor failed for another reason, a cleared run_ means the
    // operator stopped it.
    if (!run_ && summary_.error.empty() && !summary_.success)
        summary_.error = LoadStr(StringId::S_STOPPED_BY_OPERATOR);
    std::error_code ec;
    // Two rows means a header and at least one device. Anything less deletes the workbook.
    if (resultRows_ >= 2 && results_.SaveAs(resultPath_))
        summary_.resultWorkbook = resultPath_;
    else
        fs::remove(resultPath_, ec);
    const fs::path folder(summary_.folder);
    if (!fs::exists(folder, ec)) {
        // Nothing to pack: the folder went away during the batch.
    } else if (fs::is_empty(folder, ec)) {
        fs::remove(folder, ec);
    } else {
        const std::string zip = ZipPathForFolder(summary_.folder);
        std::string error;
        if (ZipFolder(summary_.folder, zip, error)) {
            summary_.zipPath = zip;
            // The folder is removed only after a successful zip, so a packing failure leaves the
            // key files in place.
            fs::remove_all(folder, ec);
        } else {
            summary_.success = false;
            summary_.error = LoadStr(StringId::S_ERR_GEN_ZIP_FAILED);
        }
    }
    // running_ is cleared before BatchEnded, so the observer already sees the batch as ended and
    // may start another.
    running_ = false;
    observer_.BatchEnded(summary_);
}
