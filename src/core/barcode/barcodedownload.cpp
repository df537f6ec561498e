/*
 * Drives one barcode device through a fixed sequence of steps. It connects and handshakes, reads
 * the serial number, optionally refreshes the templates and sets the clock, then sends every
 * template, the keys, an exported key file and the boot logo, and finally the end-of-operation
 * command. A DOWNLOAD_RUN bundles the link, the caller's templates, the options, the owner and the
 * result, so each step function reads and writes the same state. Any step that returns false stops
 * the sequence, with result.error already filled by Fail. DownloadBarcodeDevice always closes the
 * link afterwards, logs the outcome, and pauses only when a handshake had succeeded.
 */
#include "barcode/barcodedownload.h"

#include "barcode/barcodeauth.h"
#include "barcode/barcodekeyfile.h"
#include "barcode/barcodeparams.h"
#include "barcode/barcodetransfer.h"
#include "commands/barcodecommands.h"
#include "commands/downloadfile.h"
#include "commands/handshake.h"
#include "commands/infocommands.h"
#include "commands/peertext.h"
#include "commands/terminalclock.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// Limits for the serial-number query: the answer capacity passed to CmdQueryText, and its timeout
// in milliseconds.
constexpr uint32_t kQueryAnswerCapacity = 4096;
constexpr uint32_t kQueryTimeoutMs = 1000;
// Display name for the merchant-number column when a template has no such param row; title and
// footer fall back to their raw keys instead.
const char* const kDefaultMerchantName = "Merchant No";

// The state one download carries between its steps.
struct DOWNLOAD_RUN {
    COMM_LINK* link;
    std::vector<BARCODE_DATA>& templates;
    const BARCODE_DOWNLOAD_OPTIONS& options;
    BarcodeDeviceOwner& owner;
    BARCODE_DOWNLOAD_RESULT& result;
    // Filled by the handshake; when it stays 0, Connect substitutes DefaultBlockSize for the link.
    uint32_t blockSize = 0;
    // The handshake may overwrite this; a non-zero value lets the boot logo blocks be sent
    // compressed.
    uint8_t compression = 1;
    // Seeded with the PC's local zone bias and handed to the handshake, which may change it. The
    // clock step recomputes the bias and does not read this field.
    int32_t terminalBias = 0;
    // Set only after a successful handshake; it decides whether a failed download is followed by
    // PauseAfterFailure.
    bool handshook = false;
};

// Stores the error text in the shared result and returns false, so a step can end with a single
// return statement.
bool Fail(DOWNLOAD_RUN& run, const std::string& error)
{
    run.result.error = error;
    return false;
}

bool Connect(DOWNLOAD_RUN& run)
{
    // The link is opened only when it has no handle yet, so a link the caller opened already is
    // reused as it is.
    if (run.link->handle < 0 && LinkOpen(run.link) < 0)
        return Fail(run, BarcodePortLine(run.link, LoadStr(StringId::S_OPEN_PORT_FAILED)));
    run.owner.Log(BarcodePortLine(run.link, LoadStr(StringId::S_HAND_SHAKE)));
    run.terminalBias = LocalTimeZoneBias(std::time(nullptr));
    if (CmdHandshake(run.link, &run.blockSize, &run.compression, &run.terminalBias, run.options.stop) != 0)
        return Fail(run, BarcodePortLine(run.link, LoadStr(StringId::S_HAND_SHAKE_FAILED)));
    run.handshook = true;
    if (run.blockSize == 0)
        run.blockSize = DefaultBlockSize(run.link);
    return true;
}

bool QuerySerial(DOWNLOAD_RUN& run)
{
    std::string answer;
    if (CmdQueryText(run.link, XmlElement("", "sn", ""), answer, kQueryAnswerCapacity, kQueryTimeoutMs) != 0)
        return Fail(run, LoadStr(StringId::S_QUERY_FAILED));
    // An answer without an sn element, or with an empty one, leaves the serial empty and stops the
    // download below.
    run.result.serial = XmlGetValue(answer, "sn");
    if (run.result.serial.empty())
        return Fail(run, LoadStr(StringId::S_ERR_NO_SN_NOT_DOWN_PARAM));
    // A device provisioned earlier in this batch keeps its data: the next record would
    // overwrite the merchant it was just given.
    if (run.options.servedSerials != nullptr && run.options.servedSerials->count(run.result.serial) != 0)
        return Fail(run, std::string(LoadStr(StringId::S_ERR_REDOWN_PARAM)) + " SN[" + run.result.serial + "]");
    return true;
}

// Collects the merchant number, title and footer for the batch result workbook. Each takes its
// display name and value from the template's param rows. A missing row gives the default merchant
// name, or the raw key for title and footer, and an empty value.
BARCODE_RESULT_VALUES ResultValues(const BARCODE_DATA& data)
{
    BARCODE_RESULT_VALUES values;
    values.templateName = data.name;
    const auto rows = BarcodeParamRows(data);
    const char* keys[3] = {kParamMerchantId, kParamTitle, kParamFooter};
    for (int i = 0; i < 3; ++i) {
        const BARCODE_PARAM_ROW* row = FindParamRow(rows, keys[i]);
        values.names[i] = row != nullptr ? row->name : (i == 0 ? kDefaultMerchantName : keys[i]);
        values.values[i] = row != nullptr ? row->value : "";
    }
    return values;
}

bool Authorise(DOWNLOAD_RUN& run, const std::string& layout)
{
    S_SET_TERMINAL request;
    request.link = run.link;
    request.barcodeHash = BarcodeLayoutHash(layout);
    std::string error;
    if (!run.owner.AuthoriseTemplateDownload(request, error))
        return Fail(run, error);
    return true;
}

// Step 5: every template, layout first; keys from the first template that has them.
bool SendTemplates(DOWNLOAD_RUN& run, const BARCODE_DATA*& keySource)
{
    // The authorisation runs at most once per download: for the first template that has a
    // non-empty layout, or once key material has been seen. A download with no layouts and no keys
    // never authorises.
    bool authorised = false;
    for (const BARCODE_DATA& data : run.templates) {
        std::string paramText, error;
        std::vector<std::string> bitmapLogs;
        if (!BarcodeParamContent(data, paramText, error, &bitmapLogs))
            return Fail(run, error);
        // The device and the authorisation digest see the template in the code page.
        std::string name, layout, params;
        if (!PeerXmlText(data.name, name, error, "temp_name") ||
            !PeerXmlText(BarcodeLayoutContent(data), layout, error, "template") ||
            !PeerXmlText(paramText, params, error, "param"))
            return Fail(run, error);
        for (const std::string& line : bitmapLogs)
            run.owner.Log(line);
        // keySource points into run.templates, so that vector must not change until SendKeys and
        // ExportKey have used it.
        if (keySource == nullptr && HasKeyMaterial(data))
            keySource = &data;
        if (!authorised && (!layout.empty() || keySource != nullptr)) {
            if (!Authorise(run, layout))
                return false;
            authorised = true;
        }
        // A template whose layout is empty sends only its parameter set.
        if (!layout.empty() && !DownloadBarcodeContent(run.link, kBarcodeLayoutType, name, layout, run.owner, error))
            return Fail(run, error);
        if (!DownloadBarcodeContent(run.link, kBarcodeParamType, name, params, run.owner, error))
            return Fail(run, error);
        // Only batch runs collect result values, one entry per template sent.
        if (run.options.batch)
            run.result.values.push_back(ResultValues(data));
    }
    return true;
}

bool SendKeys(DOWNLOAD_RUN& run, const BARCODE_DATA& keys)
{
    run.owner.Log(LoadStr(StringId::S_Q7_CMD_DOWN_KEY));
    const int32_t code = CmdBarcodeDownloadKeys(run.link, keys.certId, keys.publicKey, keys.privateKey);
    if (code != 0)
        return Fail(run, BarcodeCommandFailure(kCodeBarcodeDownloadKeys, code));
    return true;
}

bool ExportKey(DOWNLOAD_RUN& run, const BARCODE_DATA* keySource)
{
    run.owner.Log(LoadStr(StringId::S_Q7_CMD_GET_KEY));
    // Any export kind other than the public key asks the device for the certificate.
    const int kind = run.options.exportKind == kExportPublicKey ? kBarcodeExportPublicKey : kBarcodeExportCertificate;
    std::string pubData;
    // The certificate id comes from the template that supplied the keys, or is left empty when no
    // template carried key material.
    const int32_t code = CmdBarcodeExportKey(run.link, kind, keySource != nullptr ? keySource->certId : "", pubData);
    if (code != 0)
        return Fail(run, BarcodeCommandFailure(kCodeBarcodeExportKey, code));
    if (pubData.empty())
        return Fail(run, LoadStr(StringId::S_ERR_EXPORT_PUB_KEY_FAILED));
    // One listed template names the file after its merchant number; otherwise, or when that
    // gives no usable name, the serial number does.
    std::string merchant;
    if (run.templates.size() == 1) {
        const auto rows = BarcodeParamRows(run.templates.front());
        if (const BARCODE_PARAM_ROW* row = FindParamRow(rows, kParamMerchantId))
            merchant = TrimBlanks(row->value);
    }
    const char* extension = run.options.exportKind == kExportPublicKey ? ".pem" : ".cer";
    std::string error;
    if (!WriteExportedKey(run.options.certFolder, merchant, run.result.serial, extension, pubData,
                          run.result.keyFileName, error))
        return Fail(run, error);
    return true;
}

// The order is fixed: the serial check comes before anything is written, the templates come before
// the keys, and the end-of-operation command is sent only when every earlier step succeeded.
bool RunSteps(DOWNLOAD_RUN& run)
{
    if (!Connect(run) || !QuerySerial(run))
        return false;
    std::string error;
    // A batch with no templates loaded reads them back from the terminal once the serial has been
    // checked. The callback then lets the caller fill the current record into them before anything
    // is sent.
    if (run.options.batch && run.templates.empty()) {
        if (!RefreshBarcodeTemplates(run.link, run.options.workbookSheets, run.templates, run.owner, error))
            return Fail(run, error);
        if (run.options.templatesRefreshed)
            run.options.templatesRefreshed();
    }
    if (run.options.setClock) {
        run.owner.Log(LoadStr(StringId::S_SET_TIME));
        // The terminal takes the PC's own local time, whatever zone it announced.
        if (CmdSetClock(run.link, LocalTimeZoneBias(std::time(nullptr)), run.options.stop) != 0)
            return Fail(run, LoadStr(StringId::S_SET_TIME_FAILED));
    }
    const BARCODE_DATA* keySource = nullptr;
    if (!SendTemplates(run, keySource))
        return false;
    // The keys go after all templates, taken from the first template that had key material.
    if (keySource != nullptr && !SendKeys(run, *keySource))
        return false;
    if (run.options.exportKind != kExportNone && !ExportKey(run, keySource))
        return false;
    if (!run.options.bootLogoPath.empty() &&
        !DownloadBootLogo(run.link, run.options.bootLogoPath, run.blockSize, run.compression != 0,
                          run.options.stop, error))
        return Fail(run, error);
    CmdEndOperation(run.link);
    return true;
}

// Waits up to failurePauseMs in 20 ms slices and returns early as soon as the stop flag reads
// non-zero. A pause of zero or less returns at once.
void PauseAfterFailure(const BARCODE_DOWNLOAD_OPTIONS& options)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.failurePauseMs);
    while (std::chrono::steady_clock::now() < until) {
        if (options.stop != nullptr && options.stop->load() != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string BarcodePortLine(const COMM_LINK* link, const char* text)
{
    // A TCP link is named by host and port; serial links use the COM forms below.
    if (link->kind == LINK_KIND_TCP)
        return StrPrintf("%s:%u %s", link->host, link->port, text);
    // A port opened by its device path has no COM number: the path names it.
    if (link->port == 0 && link->device[0] != '\0')
        return StrPrintf("COM[%s] %s", link->device, text);
    return StrPrintf("COM[%u] %s", link->port, text);
}

bool DownloadBarcodeDevice(COMM_LINK* link, std::vector<BARCODE_DATA>& templates,
                           const BARCODE_DOWNLOAD_OPTIONS& options, BarcodeDeviceOwner& owner,
                           BARCODE_DOWNLOAD_RESULT& result)
{
    // Resets the result, so a reused result object carries no stale serial, values or key file
    // name into this run.
    result = BARCODE_DOWNLOAD_RESULT();
    DOWNLOAD_RUN run{link, templates, options, owner, result};
    result.success = RunSteps(run);
    // The link is closed on success and on failure alike, including a link the caller had opened
    // before the call.
    LinkClose(link);
    if (result.success) {
        owner.Log(LoadStr(StringId::S_DOWNLOAD_SUCCESS));
    } else {
        owner.Log(result.error);
        if (run.handshook)
            PauseAfterFailure(options);
    }
    return result.success;
}
