/*
 * Runs one application-key exchange with a single terminal and turns its outcome into a result
 * text. A temporary AppKeyForOne holds the link, the chosen identifier, the host and the log lock.
 * Exchange runs the steps in a fixed order: read the terminal's key parameters, send them to the
 * server as "0005", deliver the answer to the terminal, send the same parameters again as "0007",
 * log, and confirm. The first step that fails ends the chain and may leave a reason in reason_,
 * which Run folds into the text. line_ gathers the fields used for both the log line and the
 * success text.
 */
#include "appdata/appkeyforone.h"

#include "appdata/appkeylog.h"
#include "commands/commandcore.h"
#include "commands/terminalerror.h"
#include "commands/textcommands.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"

namespace {

constexpr const char* kEllipsis = ".....";

class AppKeyForOne {
public:
    AppKeyForOne(COMM_LINK* link, const std::string& appId, AppKeyForOneHost& host, std::mutex& logLock)
        : link_(link), appId_(appId), host_(host), logLock_(logLock)
    {
    }

    // Exchange decides success. Run only picks one of three texts: the terminal's fields with
    // success, the failure text with reason_, or the plain failure text when no reason was
    // recorded.
    bool Run(std::string& resultText)
    {
        const bool ok = Exchange();
        std::string text = std::string(LoadStr(StringId::S_APPKEY_DOWNLOAD)) + ": ";
        if (ok)
            text += StrPrintf("TYPE: %s    SN: %s    PN: %s    APPID: %s       ", line_.model.c_str(),
                              line_.serialNumber.c_str(), line_.pn.c_str(), line_.appId.c_str()) +
                    LoadStr(StringId::S_SUCCESS);
        else if (!reason_.empty())
            text += LoadStr(StringId::S_DOWN_FAILED_ERR_REASON) + reason_;
        else
            text += LoadStr(StringId::S_FAILED);
        resultText = text;
        return ok;
    }

private:
    // A negative code takes the terminal's last error as the reason. Any other nonzero code clears
    // reason_, so Run falls back to the plain failure text.
    bool CommandFailed(int32_t code)
    {
        if (code == CMD_OK)
            return false;
        reason_ = code < 0 ? LastTerminalError() : "";
        return true;
    }

    bool ReadTerminalData()
    {
        host_.ShowStatus(std::string(LoadStr(StringId::S_APPKEY_GET_PARAMS)) + kEllipsis);
        // length goes in as the buffer's capacity, and afterwards it is used as the length of the
        // answer copied into terminalText_.
        uint8_t data[kAppKeyParamsCapacity];
        uint32_t length = sizeof data;
        const std::string query = XmlElement("", "SET", XmlElement("", "APP_ID", appId_));
        if (CommandFailed(CmdAppKeyParams(link_, query, data, &length, kAppKeyParamsTimeoutMs)))
            return false;
        terminalText_.assign(reinterpret_cast<const char*>(data), length);
        line_.time = FormatDisplayTime(LocalNow());
        line_.model = XmlGetValue(terminalText_, "TERM_TYPE");
        line_.serialNumber = XmlGetValue(terminalText_, "SN");
        line_.pn = XmlGetValue(terminalText_, "PN");
        // A terminal that sends no PN element is identified by its TERM_ID instead.
        if (line_.pn.empty())
            line_.pn = XmlGetValue(terminalText_, "TERM_ID");
        line_.appId = XmlGetValue(terminalText_, "APP_ID");
        // Without a serial number the exchange stops before the server is contacted.
        if (line_.serialNumber.empty()) {
            reason_ = LoadStr(StringId::S_ERROR_NO_SN);
            return false;
        }
        // An APP_ID missing from the terminal's data is accepted. Only a different, non-empty one
        // stops the exchange.
        if (!line_.appId.empty() && line_.appId != appId_) {
            reason_ = LoadStr(StringId::S_NOT_EUQAL_APP_ID);
            return false;
        }
        // The chosen identifier is stored even when the terminal sent none, so the log file name
        // and the success text always carry it.
        line_.appId = appId_;
        return true;
    }

    // The host replaces body with the server's answer. On failure the reason is built from
    // whatever body then holds: its RESP_CODE and the message in the active language.
    bool AskServer(std::string& body, const char* operation)
    {
        if (host_.ServerRequest(body, operation) == 1)
            return true;
        const bool english = ActiveLanguage() == kLanguageEnglish;
        reason_ = StrPrintf("%s:[%s] %s", LoadStr(StringId::S_ONLINE_ERROR),
                            XmlGetValue(body, "RESP_CODE").c_str(),
                            XmlGetValue(body, english ? "RESP_MSG_EN" : "RESP_MSG_CN").c_str());
        return false;
    }

    // The PN of a server answer's SET: its PN element, else its TERM_ID element.
    void TakePn(const std::string& answer)
    {
        const std::string set = XmlGetValue(answer, "SET");
        if (set.find("<PN>") != std::string::npos)
            line_.pn = XmlGetValue(set, "PN");
        else if (set.find("<TERM_ID>") != std::string::npos)
            line_.pn = XmlGetValue(set, "TERM_ID");
    }

    bool Exchange()
    {
        if (!ReadTerminalData())
            return false;
        std::string answer = terminalText_;
        if (!AskServer(answer, "0005"))
            return false;
        TakePn(answer);
        host_.ShowStatus(std::string(LoadStr(StringId::S_DOWNLOAD_TO_POS)) + kEllipsis);
        if (CommandFailed(CmdAppKeyDownload(link_, answer, kAppKeyDownloadTimeoutMs)))
            return false;
        host_.ShowStatus(std::string(LoadStr(StringId::S_APPKEY_CONFIRM)) + kEllipsis);
        std::string confirmation = terminalText_;
        if (!AskServer(confirmation, "0007"))
            return false;
        TakePn(confirmation);
        // The first eight characters of the compact time form the log's date part.
        const std::string date = FormatCompactTime(LocalNow()).substr(0, 8);
        AppendAppKeyLog(line_, date, logLock_);
        // Success is already settled once the server has confirmed and the line is logged; the
        // result of this call does not change it.
        CmdAppKeyConfirm(link_);
        return true;
    }

    COMM_LINK* link_;
    std::string appId_;
    AppKeyForOneHost& host_;
    std::mutex& logLock_;
    std::string terminalText_;
    APPKEY_LOG_LINE line_;
    std::string reason_;
};

} // namespace

// Each call builds a fresh object, so no reason or field carries over from an earlier exchange.
bool DownloadAppKeyForOne(COMM_LINK* link, const std::string& appId, AppKeyForOneHost& host,
                          std::mutex& logLock, std::string& resultText)
{
    return AppKeyForOne(link, appId, host, logLock).Run(resultText);
}
