/*
 * Runs the application-key job of one port row: a loop that keeps a channel to the terminal open,
 * reads at most one request per pass, serves it and reports the row's status to the owner.
 * AppKeyJob holds the row, its owner, the channel, the status shown in the row, and an optional
 * reopen time set by a pause request. Pass opens the channel when needed, reads, dispatches
 * through Serve, and hands the resulting state to Settle. Settle picks the row text and any wait
 * or close. Server refusal messages live in messageEn_ and messageCn_ only for the response of the
 * same pass.
 */
#include "appdata/appkeyjob.h"

#include "appdata/appcomm.h"
#include "appdata/appkeylog.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPassPauseMs = 10;
constexpr int kReopenPollMs = 100;
constexpr int kOpenRetryMs = 100;
constexpr int kConnectRetryMs = 800;
constexpr int kReopenMarginMs = 200;
constexpr const char* kServerErrorEn = "ONLINE ERROR:[%s] %s";
constexpr const char* kServerErrorCn = "联机错误:[%s] %s";

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A whole number of milliseconds; anything else counts as 0.
long long PauseMilliseconds(const std::string& text)
{
    // Text that IsDecimalText rejects, or that has more than nine digits, gives 0. This keeps the
    // value below 10^9 ms, so atoll cannot overflow. For example, "1500" gives 1500 and a
    // ten-digit string gives 0.
    if (!IsDecimalText(text) || text.size() > 9)
        return 0;
    return std::atoll(text.c_str());
}

std::string CompactDate()
{
    const std::tm now = LocalNow();
    return FormatCompactTime(now).substr(0, 8);
}

class AppKeyJob {
public:
    // row.owner must point to the owner; it is dereferenced here.
    explicit AppKeyJob(PORT_PARAM& row) : row_(row), owner_(*row.owner)
    {
        status_.row = row.row;
    }

    void Run()
    {
        english_ = ActiveLanguage() == kLanguageEnglish;
        owner_.RowJobStarted(row_);
        channel_.network = row_.network;
        channel_.portName = row_.portName;
        channel_.host = row_.host;
        channel_.tcpPort = row_.tcpPort;
        // A handle of -1 marks the channel as closed; ChannelOpen tests for a handle of 0 or more.
        channel_.handle = -1;
        status_.status = LoadStr(StringId::S_STARTTING);
        // The row is reported before the run flag is checked, so a cleared flag ends the job only
        // after the current pass, and the page still sees the latest status.
        for (;;) {
            owner_.AppKeyUpdate(row_, status_);
            if (row_.run == 0)
                break;
            Pass();
        }
        // The channel is closed and "stopped" reported before running is cleared and the owner is
        // told the job ended.
        AppCommClose(&channel_);
        status_.status = LoadStr(StringId::S_STOPED);
        owner_.AppKeyUpdate(row_, status_);
        row_.running = false;
        owner_.RowJobEnded(row_);
    }

private:
    bool ChannelOpen() const { return channel_.handle >= 0; }

    void Pass()
    {
        SleepMs(kPassPauseMs);
        messageEn_.clear();
        messageCn_.clear();
        // While a pause is pending and the channel is closed, each pass sleeps 100 ms until the
        // reopen time has come. After that the time is cleared and the open below runs.
        if (reopenAt_ && !ChannelOpen()) {
            if (Clock::now() < *reopenAt_) {
                SleepMs(kReopenPollMs);
                return;
            }
            reopenAt_.reset();
        }
        if (!ChannelOpen()) {
            const int opened = AppCommOpen(&channel_);
            if (opened != APPCOMM_OK) {
                // A terminal that is not connected gets its own state, which waits 800 ms in
                // Settle, rather than the 100 ms of an open failure.
                Settle(opened == APPCOMM_NOT_CONNECTED ? APPKEY_NOT_CONNECTED : APPKEY_OPEN_FAILED);
                return;
            }
            status_.status = LoadStr(StringId::S_READY);
            owner_.AppKeyUpdate(row_, status_);
        }
        int command = 0;
        std::string body;
        const int read = AppCommReadRequest(&channel_, command, body);
        // With no request the pass ends without touching the status or calling Settle.
        if (read == APPCOMM_NOTHING)
            return;
        // Any read result other than OK or NOTHING goes straight to Settle as the pass's state,
        // where it is judged against the APPKEY_* values.
        Settle(read == APPCOMM_OK ? Serve(command, body) : read);
    }

    int Serve(int command, std::string& body)
    {
        switch (command) {
        case 0:
            status_.status = LoadStr(StringId::S_HAND_SHAKING);
            return Respond(0, APPKEY_DONE, "", "");
        case 1:
            return KeyRequest(body);
        case 2:
            return AppIdQuery();
        case 3:
            return Confirmation(body);
        case 9999:
            return Pause(body);
        default:
            return APPKEY_UNKNOWN_COMMAND;
        }
    }

    int Respond(int command, int state, const std::string& body, const std::string& appId)
    {
        const int sent = AppCommRespond(&channel_, command, state, messageEn_, messageCn_, body, appId);
        // A failed send replaces the state with the channel's error code, so a write error becomes
        // the result of the pass.
        return sent == APPCOMM_OK ? state : sent;
    }

    // Takes the terminal's data from a request and checks it; APPKEY_DONE when the request
    // may go to the server.
    int TakeTerminalData(const std::string& body, StringId received)
    {
        // POS must be present. The other fields are read from the whole body, but the TERM_ID
        // fallback is read from inside POS only.
        const std::string pos = XmlGetValue(body, "POS");
        if (pos.empty())
            return APPKEY_DATA_INVALID;
        status_.time = FormatDisplayTime(LocalNow());
        status_.model = XmlGetValue(body, "TERM_TYPE");
        status_.serialNumber = XmlGetValue(body, "SN");
        status_.pn = XmlGetValue(body, "PN");
        if (status_.pn.empty())
            status_.pn = XmlGetValue(pos, "TERM_ID");
        status_.appId = XmlGetValue(body, "APP_ID");
        status_.status = LoadStr(received);
        // The row shows the terminal's data before the checks below, so a rejected request is
        // still visible.
        owner_.AppKeyUpdate(row_, status_);
        if (status_.serialNumber.empty())
            return APPKEY_NO_SN;
        // The identifier is enforced only when the row has one selected. A request with no APP_ID
        // then differs from it and is refused.
        if (!row_.appId.empty() && row_.appId != status_.appId)
            return APPKEY_APPID_DIFFERS;
        return APPKEY_DONE;
    }

    // The server exchange; on refusal the messages are built from the answer.
    int AskServer(std::string& body, const char* operation, StringId succeeded)
    {
        const int answer = owner_.ServerRequest(body, operation);
        owner_.ClearStatusLine();
        if (answer == 1) {
            status_.status = LoadStr(succeeded);
            // A PN or TERM_ID in the answer's SET replaces the one the terminal sent.
            const std::string set = XmlGetValue(body, "SET");
            if (set.find("<PN>") != std::string::npos)
                status_.pn = XmlGetValue(set, "PN");
            else if (set.find("<TERM_ID>") != std::string::npos)
                status_.pn = XmlGetValue(set, "TERM_ID");
            return APPKEY_DONE;
        }
        // Both languages are built because Respond sends both messages to the terminal. The row
        // shows only the active one.
        const std::string code = XmlGetValue(body, "RESP_CODE");
        messageEn_ = StrPrintf(kServerErrorEn, code.c_str(), XmlGetValue(body, "RESP_MSG_EN").c_str());
        messageCn_ = StrPrintf(kServerErrorCn, code.c_str(), XmlGetValue(body, "RESP_MSG_CN").c_str());
        status_.status = english_ ? messageEn_ : messageCn_;
        return APPKEY_SERVER_REFUSED;
    }

    int KeyRequest(std::string& body)
    {
        const int checked = TakeTerminalData(body, StringId::S_ONLINE_DOWNLOAD);
        if (checked != APPKEY_DONE)
            return checked;
        // A refused request is still answered: the refusal state, the server's answer in body and
        // both messages go to the terminal in Respond below.
        int state = AskServer(body, kAppKeyRequestOperation, StringId::S_ONLINE_DOWNLOAD_SUCCESS);
        if (state == APPKEY_DONE) {
            // The server's success is shown now, and "download to POS" becomes visible at the next
            // pass's report.
            owner_.AppKeyUpdate(row_, status_);
            status_.status = LoadStr(StringId::S_DOWNLOAD_TO_POS);
        }
        state = Respond(1, state, body, "");
        // The key is logged only when the terminal received the answer.
        if (state == APPKEY_DONE) {
            status_.status = LoadStr(StringId::S_DOWNLOAD_SUCCESS);
            WriteKeyLog();
        }
        // Every request that passed the data checks is reported, successful or not. Requests
        // rejected by TakeTerminalData return before this.
        Report(state == APPKEY_DONE);
        return state;
    }

    int Confirmation(std::string& body)
    {
        const int checked = TakeTerminalData(body, StringId::S_ONLINE_DOWNLOAD_OK);
        if (checked != APPKEY_DONE)
            return checked;
        // The confirmation is not answered. Its state only reaches Settle for the row text.
        return AskServer(body, kAppKeyConfirmOperation, StringId::S_ONLINE_DOWNLOAD_OK_SUCCESS);
    }

    int AppIdQuery()
    {
        // With no identifier selected nothing is answered, and the row shows the
        // missing-identifier text.
        if (row_.appId.empty())
            return APPKEY_APPID_MISSING;
        status_.status = LoadStr(StringId::S_GET_APP_ID);
        return Respond(2, APPKEY_DONE, "", row_.appId);
    }

    int Pause(const std::string& body)
    {
        const long long ms = PauseMilliseconds(XmlGetValue(body, "MSECONDS"));
        // The reopen time adds a 200 ms margin: MSECONDS 1500 reopens 1700 ms from now. The
        // channel is closed after the response even if sending failed.
        reopenAt_ = Clock::now() + std::chrono::milliseconds(ms + kReopenMarginMs);
        const int state = Respond(9999, APPKEY_DONE, "", "");
        AppCommClose(&channel_);
        return state;
    }

    void WriteKeyLog()
    {
        // A row without a key log lock writes no key log.
        if (!row_.keyLogLock)
            return;
        AppendAppKeyLog({status_.time, status_.model, status_.serialNumber, status_.pn, status_.appId},
                        CompactDate(), *row_.keyLogLock);
    }

    void Report(bool success)
    {
        owner_.AppKeyResult(row_, {status_.time, status_.model, status_.serialNumber, status_.pn,
                                   status_.appId, success});
    }

    // The outcome of a pass: the row text of a failure and what the port needs.
    void Settle(int state)
    {
        switch (state) {
        case APPKEY_DONE:
        case APPKEY_SERVER_REFUSED:
        case APPKEY_NO_REQUEST:
            return;
        case APPKEY_OPEN_FAILED:
            status_.status = AppKeyStateText(state);
            SleepMs(kOpenRetryMs);
            return;
        case APPKEY_NOT_CONNECTED:
            status_.status = AppKeyStateText(state);
            SleepMs(kConnectRetryMs);
            return;
        case APPKEY_COMM_ERROR:
            status_.status = AppKeyStateText(state);
            AppCommClose(&channel_);
            return;
        default:
            status_.status = AppKeyStateText(state);
        }
    }

    PORT_PARAM& row_;
    PortRowOwner& owner_;
    APP_COMM channel_;
    APPKEY_DOWNLOAD_STATUS status_;
    std::optional<Clock::time_point> reopenAt_;
    std::string messageEn_;
    std::string messageCn_;
    bool english_ = false;
};

} // namespace

// Every state without its own text, including 0, 2 and 6, falls back to "other error".
std::string AppKeyStateText(int state)
{
    switch (state) {
    case APPKEY_UNKNOWN_COMMAND: return LoadStr(StringId::S_UNKNOW_CMD);
    case APPKEY_OPEN_FAILED: return LoadStr(StringId::S_OPEN_PORT_FAILED);
    case APPKEY_NOT_CONNECTED: return LoadStr(StringId::S_CONNECT_TO_POS_FAILED);
    case APPKEY_DATA_INVALID: return LoadStr(StringId::S_DATA_INVALID);
    case APPKEY_COMM_ERROR: return LoadStr(StringId::S_COMM_ERROR);
    case APPKEY_APPID_DIFFERS: return LoadStr(StringId::S_NOT_EUQAL_APP_ID);
    case APPKEY_APPID_MISSING: return LoadStr(StringId::S_SELECT_APP_ID);
    case APPKEY_NO_SN: return LoadStr(StringId::S_ERROR_NO_SN);
    default: return LoadStr(StringId::S_OTHER_ERROR);
    }
}

// row must be non-null; the job runs on the calling thread until the run flag is cleared.
void AppKeyJobThread(PORT_PARAM* row)
{
    AppKeyJob(*row).Run();
}
