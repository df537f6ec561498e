/*
 * Downloads parameters to Q7 devices over a serial link at 115200 baud, either for one device or
 * for each pending row of a batch workbook. Run creates the certificate folder, calls RunSingle or
 * RunBatch, and always ends in EndRun. EndRun saves the workbook, packs or removes the folder and
 * builds the result message. Each device goes through QueryQ7Device, which does a handshake and
 * queries the serial number, and then DownloadQ7Params, which handshakes again and sends the
 * dynamic "unionpay" group followed by the static groups. link_ stays open between those two
 * calls. values_ points at the caller's page values only while Run is running.
 */
#include "barcode/q7down.h"

#include "barcode/q7elements.h"
#include "barcode/q7logo.h"
#include "commands/base64.h"
#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/peertext.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "link/portdiscovery.h"

#include <chrono>
#include <thread>

namespace {

using enum StringId;

constexpr uint32_t kQ7Baud = 115200;
constexpr uint32_t kQueryCapacity = 2048;
constexpr uint32_t kSettingCapacity = 4096;
constexpr uint32_t kTextTimeoutMs = 1000;  // the commands raise it to their minimum
// Pause after each full scan of the ports in which no usable device was found.
constexpr int kNoPortWaitMs = 500;
// Pause before retrying the same row after a failed download.
constexpr int kRetryWaitMs = 1000;

void SetBox(Q7_BOX& box, const std::string& value)
{
    // A box is checked exactly when its trimmed value is non-empty, so blank cells leave the field
    // unchecked.
    box.text = TrimBlanks(value);
    box.checked = !box.text.empty();
}

int32_t DecimalValue(const std::string& text, int32_t fallback)
{
    try {
        // stoi takes leading digits, so "16px" gives 16; text that is not numeric, or is out of
        // range, keeps the fallback (the previous value).
        return std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

} // namespace

// Every listed box is overwritten, blanks included, so a row with an empty cell unchecks a box a
// previous row had set.
void ApplyQ7Row(const Q7_PARAM_DATA& row, Q7_PAGE_VALUES& values)
{
    SetBox(values.content, row.content);
    SetBox(values.merchantId, row.merchantCode);
    SetBox(values.acquirerName0, row.acquirerName);
    SetBox(values.merchantName0, row.merchantName);
    SetBox(values.terminalId, row.terminalId);
    SetBox(values.merchantNum, row.merchantNum);
    SetBox(values.storesNo, row.storesNo);
    for (int g = 0; g < kQ7StaticGroups; ++g) {
        SetBox(values.statics[g].acquirerName, row.staticAcquirerName[g]);
        SetBox(values.statics[g].merchantName, row.staticMerchantName[g]);
        SetBox(values.statics[g].payAddress, row.staticPayAddress[g]);
    }
}

CQ7Down::CQ7Down(Q7DownOwner& owner) : owner_(owner)
{
    // -1 marks the link as closed; OpenLink and CloseLink both test handle >= 0.
    link_.handle = -1;
    // FindDevice calls listPorts_ on every scan, so newly plugged ports are seen.
    listPorts_ = [] { return ListSerialPortNames(kMaxPortNumber); };
}

CQ7Down::~CQ7Down()
{
    CloseLink();
}

bool CQ7Down::OpenLink(const std::string& port, std::string& error)
{
    // An open link is reused as it is, whatever port is named; this is how DownloadQ7Params
    // continues on the link that QueryQ7Device left open.
    if (link_.handle >= 0)
        return true;
    LinkInitSerialByName(&link_, port.c_str(), kQ7Baud);
    if (LinkOpen(&link_) < 0) {
        // Reset so the failed link counts as closed.
        link_.handle = -1;
        error = LoadStr(S_OPEN_PORT_FAILED);
        return false;
    }
    return true;
}

void CQ7Down::CloseLink()
{
    if (link_.handle >= 0)
        LinkClose(&link_);
    link_.handle = -1;
}

bool CQ7Down::QueryQ7Device(const std::string& port, Q7_DEVICE_INFO& info, std::string& error)
{
    // Reset first, so a failed query leaves no values from an earlier device.
    info = Q7_DEVICE_INFO{};
    error.clear();
    if (!OpenLink(port, error))
        return false;
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = LocalTimeBiasMinutes();
    if (CmdHandshake(&link_, &blockSize, &compression, &bias, &stop_) != 0) {
        error = LoadStr(S_HAND_SHAKE_FAILED);
        CloseLink();
        return false;
    }
    std::string answer;
    if (CmdQueryText(&link_, XmlElement("", "sn", ""), answer, kQueryCapacity, kTextTimeoutMs) != 0) {
        error = LoadStr(S_QUERY_FAILED);
        CloseLink();
        return false;
    }
    std::string name, value;
    // Elements are taken one at a time until the answer is empty or holds no further element.
    // Unknown names are ignored; the font sizes keep their defaults when missing or not numeric.
    while (!answer.empty() && !XmlTakeFirstElement(answer, name, value).empty()) {
        if (name == "sn")
            info.serialNumber = value.substr(0, kQ7SerialNumberLimit);
        else if (name == "font-width")
            info.fontWidth = DecimalValue(value, info.fontWidth);
        else if (name == "font-height")
            info.fontHeight = DecimalValue(value, info.fontHeight);
    }
    // The conversation ends, but on success the link stays open for DownloadQ7Params; every
    // failure path below closes it.
    CmdEndConversation(&link_, 0);
    // A device without a serial number is refused; the batch marks served rows by serial number.
    if (info.serialNumber.empty()) {
        error = LoadStr(S_ERR_NO_SN_NOT_DOWN_PARAM);
        CloseLink();
        return false;
    }
    return true;
}

bool CQ7Down::SendSettings(const std::string& text, const char* group, std::string& error)
{
    std::string wire, answer;
    // On failure, PeerXmlText's own error is kept.
    if (!PeerXmlText(text, wire, error, group))
        return false;
    if (CmdSettingTextQuery(&link_, wire, answer, kSettingCapacity, kTextTimeoutMs) != 0) {
        error = StrPrintf(LoadStr(S_TIP_DOWN_PARAM_FAILED), group);
        return false;
    }
    // Kept for FileCertificates, which reads the device's reply to the "unionpay" group.
    lastAnswer_ = TextFromPeer(answer);
    return true;
}

// answer is taken by value because XmlTakeFirstElement consumes it.
bool CQ7Down::FileCertificates(std::string answer, const std::string& serialNumber, std::string& error)
{
    bool found = false;
    std::string name, value;
    // Every "export-public-cert" element becomes one certificate file named by the current
    // merchant ID; an answer with none fails the export.
    while (!answer.empty() && !XmlTakeFirstElement(answer, name, value).empty()) {
        if (name != "export-public-cert")
            continue;
        found = true;
        std::vector<uint8_t> certificate;
        if (!Base64DecodeLines(value, certificate)) {
            error = LoadStr(S_ERR_EXPORT_PUB_KEY_FAILED);
            return false;
        }
        if (!certificates_.AddCertificate(values_->merchantId.text, serialNumber, certificate, error))
            return false;
    }
    if (!found) {
        error = LoadStr(S_ERR_EXPORT_PUB_KEY_FAILED);
        return false;
    }
    return true;
}

bool CQ7Down::DownloadQ7Params(const std::string& port, const Q7_PARAM_DATA* row, const Q7_DEVICE_INFO& info,
                               bool& exported, std::string& error)
{
    exported = false;
    error.clear();
    const Q7_PAGE_VALUES& values = *values_;
    // The logo is checked before any link work; a bad logo closes the link left from the query.
    if (values.payLogo0.checked) {
        error = Q7LogoProblem(values.payLogo0.text);
        if (!error.empty()) {
            CloseLink();
            return false;
        }
    }
    Q7ElementBuilder builder(info);
    std::string dynamic;
    bool ok = builder.DynamicGroup(values, dynamic, exported);
    // When AppendQ7RowKeys reports true for a batch row, exported is cleared, so no certificates
    // are filed for this device.
    if (ok && row && AppendQ7RowKeys(dynamic, *row))
        exported = false;
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = LocalTimeBiasMinutes();
    // Each step runs only while ok holds, so only the first failure sets error.
    if (ok && !OpenLink(port, error))
        ok = false;
    else if (ok && CmdHandshake(&link_, &blockSize, &compression, &bias, &stop_) != 0) {
        error = LoadStr(S_HAND_SHAKE_FAILED);
        ok = false;
    }
    // The time element is built from the bias value passed through CmdHandshake.
    if (ok && values.setTime)
        dynamic = XmlElement(dynamic, "time", Q7ClockValue(values, bias));
    bool sent = false;
    // An empty dynamic group is not sent. sent records whether any group reached the device; a
    // download that sent nothing fails with S_TIP_NO_DOWN_DATA.
    if (ok && !dynamic.empty()) {
        ok = SendSettings(dynamic, "unionpay", error);
        sent = ok;
        if (ok && exported)
            ok = FileCertificates(lastAnswer_, info.serialNumber, error);
    }
    // Groups are named "static1", "static2" and so on; a group whose text is empty is skipped, and
    // the loop stops at the first failure.
    for (int g = 0; ok && g < kQ7StaticGroups; ++g) {
        std::string text;
        ok = builder.StaticGroup(values.statics[g], g, text);
        const std::string group = "static" + std::to_string(g + 1);
        if (ok && !text.empty()) {
            ok = SendSettings(text, group.c_str(), error);
            sent = sent || ok;
        }
    }
    // Builder logs and notices reach the owner on failure as well.
    for (const std::string& line : builder.Logs())
        owner_.Q7Status(line);
    for (const std::string& notice : builder.Notices())
        owner_.Q7Notice(notice);
    if (ok && !sent) {
        error = LoadStr(S_TIP_NO_DOWN_DATA);
        ok = false;
    }
    // The builder's error is used only when no other message was recorded.
    if (!ok && error.empty() && !builder.Error().empty())
        error = builder.Error();
    // exported is cleared on failure, so a failed device never sets anyExported_.
    if (!ok) {
        exported = false;
        CloseLink();
    }
    return ok;
}

std::string CQ7Down::ProgressPrefix(int index, int count) const
{
    // Gives "<progress label>: [2/5], <status label>: " for index 2 of 5.
    return StrPrintf("%s: [%d/%d], %s: ", LoadStr(S_TIP_CUR_PROGRESS), index, count, LoadStr(S_TIP_CUR_STATUS));
}

void CQ7Down::Sleep(int milliseconds, bool stoppable)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Polls every 20 ms. A stoppable wait ends early when running_ is 0; retry waits always run
    // their full time.
    while (std::chrono::steady_clock::now() < end && !(stoppable && running_ == 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Q7_RUN_RESULT CQ7Down::Run(Q7_PAGE_VALUES& values, const std::string& port)
{
    Q7_RUN_RESULT result;
    values_ = &values;
    running_ = 1;
    // stop_ is passed to every CmdHandshake of this run.
    stop_ = 0;
    anyExported_ = false;
    std::string error;
    // The certificate folder exists before any device work; if it cannot be created, neither run
    // mode starts, but EndRun still runs.
    if (certificates_.Create(values.certificateRoot, LocalNow(), error)) {
        if (values.batch)
            RunBatch(result);
        else
            RunSingle(port, result);
    } else {
        result.error = error;
    }
    // EndRun reads values_, so it runs before values_ is cleared.
    EndRun(result);
    running_ = 0;
    values_ = nullptr;
    return result;
}

bool CQ7Down::RunSingle(const std::string& port, Q7_RUN_RESULT& result)
{
    owner_.Q7Status(StrPrintf("%s COM[%s]", LoadStr(S_TIP_DOWNING_PARAM), port.c_str()));
    Q7_DEVICE_INFO device;
    bool exported = false;
    // Query and download share one link; on failure result.error holds the message and EndRun
    // closes the link.
    if (!QueryQ7Device(port, device, result.error) ||
        !DownloadQ7Params(port, nullptr, device, exported, result.error))
        return false;
    result.success = true;
    anyExported_ = anyExported_ || exported;
    result.served.push_back(device.serialNumber);
    CmdEndOperation(&link_);
    CloseLink();
    return true;
}

bool CQ7Down::FindDevice(const std::string& prefix, std::string& port, Q7_DEVICE_INFO& device)
{
    // Scans all ports repeatedly until a device with an unserved serial number answers, and
    // returns true with that device's link still open.
    while (running_) {
        std::vector<std::string> ports = listPorts_();
        if (ports.empty())
            owner_.Q7Status(prefix + LoadStr(S_TIP_NO_COM));
        for (const std::string& name : ports) {
            if (!running_)
                return false;
            owner_.Q7Status(StrPrintf("%s%s COM[%s]", prefix.c_str(), LoadStr(S_TIP_QUERY_PARAM_SN), name.c_str()));
            std::string error;
            if (!QueryQ7Device(name, device, error)) {
                owner_.Q7Status(prefix + error);
                continue;
            }
            // An already served device is skipped and its link closed, so the next port can be
            // opened.
            if (workbook_.IsServed(device.serialNumber)) {
                owner_.Q7Status(StrPrintf("%s%s COM[%s] SN[%s]", prefix.c_str(), LoadStr(S_ERR_REDOWN_PARAM), name.c_str(),
                                          device.serialNumber.c_str()));
                CloseLink();
                continue;
            }
            port = name;
            return true;
        }
        // Waits after every full scan, not only when no ports are listed.
        Sleep(kNoPortWaitMs, true);
    }
    return false;
}

bool CQ7Down::RunBatch(Q7_RUN_RESULT& result)
{
    if (values_->batchPath.empty()) {
        result.error = LoadStr(S_ERR_NO_BATCH_TEMP_PATH);
        return false;
    }
    if (!workbook_.Open(values_->batchPath, result.error))
        return false;
    result.dataCount = workbook_.DataRowCount();
    // rowTaken separates a workbook with no pending rows (reported as no data) from one that ran
    // out after rows were taken.
    bool rowTaken = false;
    Q7_PARAM_DATA row;
    bool retrying = false;
    while (running_) {
        if (!retrying) {
            std::string error;
            // A new row is read only when not retrying, so after a failed download the same row
            // goes to the next device found.
            if (!workbook_.ReadNextPendingRow(row, error)) {
                if (!error.empty()) {
                    result.success = false;
                    result.error = error;
                } else if (!rowTaken) {
                    result.error = LoadStr(S_TIP_NO_DOWN_DATA);
                }
                // At the normal end, success is whatever the last row left: true after a served
                // row, false after a read error.
                return result.success;
            }
            rowTaken = true;
        }
        result.success = false;
        result.dataIndex = workbook_.CurrentRow() - 1;
        ApplyQ7Row(row, *values_);
        owner_.Q7RowApplied(*values_);
        const std::string prefix = ProgressPrefix(result.dataIndex, result.dataCount);
        std::string port;
        Q7_DEVICE_INFO device;
        // FindDevice fails only when running_ drops, which leads to the user-ended error below.
        if (!FindDevice(prefix, port, device))
            break;
        // The row carries the device's serial number into DownloadQ7Params and AppendQ7RowKeys.
        row.serialNumber = device.serialNumber;
        owner_.Q7Status(StrPrintf("%s%s COM[%s]", prefix.c_str(), LoadStr(S_TIP_DOWNING_PARAM), port.c_str()));
        bool exported = false;
        std::string error;
        if (DownloadQ7Params(port, &row, device, exported, error)) {
            // Marked served at once, so FindDevice skips this device from now on.
            workbook_.MarkServed(device.serialNumber);
            result.served.push_back(device.serialNumber);
            result.success = true;
            anyExported_ = anyExported_ || exported;
            CmdEndOperation(&link_);
            CloseLink();
            owner_.Q7Served(device.serialNumber, result.dataIndex);
            retrying = false;
            continue;
        }
        result.error = error;
        owner_.Q7Status(StrPrintf("%s%s COM[%s]", prefix.c_str(), error.c_str(), port.c_str()));
        // Not stoppable: the retry pause always runs its full second.
        Sleep(kRetryWaitMs, false);
        retrying = true;
    }
    // Reached only when running_ drops, either in the loop test or inside FindDevice.
    result.success = false;
    result.error = LoadStr(S_ERR_USER_END_BATCH_DOWN);
    return false;
}

void CQ7Down::EndRun(Q7_RUN_RESULT& result)
{
    CloseLink();
    std::string error;
    // A save error replaces the result only when the run had succeeded; an earlier error is kept.
    if (!workbook_.SaveAndClose(error) && result.success) {
        result.success = false;
        result.error = error;
    }
    const std::string zip = certificates_.ZipPath();
    // result.zipPath is set only when certificates were exported and packing succeeded.
    if (certificates_.Finish(anyExported_, error)) {
        if (anyExported_)
            result.zipPath = zip;
    } else {
        result.success = false;
        result.error = error;
    }
    result.exported = anyExported_;
    // A single run reports index 1 of 0 on success and 0 of 0 on failure.
    if (!values_->batch) {
        result.dataCount = 0;
        result.dataIndex = result.success ? 1 : 0;
    }
    const std::string prefix = ProgressPrefix(result.dataIndex, result.dataCount);
    if (result.success)
        result.message = prefix + LoadStr(result.exported ? S_SUC_PUB_KEY : S_SUC_NO_PUB_KEY);
    else
        result.message = prefix + LoadStr(S_ERR_Q7_DOWN_FAILED) + result.error;
    owner_.Q7Status(result.message);
}
