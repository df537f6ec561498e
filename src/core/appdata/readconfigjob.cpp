/*
 * Runs one row's read-configuration job: opens the row's serial port or TCP link, retries opening
 * and handshaking while the run flag stays set, reads the configuration block once, stores it on
 * the row and optionally prints it. Each step reports a status text through ReadConfigUpdate, and
 * the whole job is framed by RowJobStarted and RowJobEnded. The link is closed before running is
 * cleared, so an owner that reaps rows on that flag finds the link already closed.
 */
#include "appdata/readconfigjob.h"

#include "commands/commandcore.h"
#include "commands/configinfo.h"
#include "commands/handshake.h"
#include "commands/peertext.h"
#include "common/strings.h"
#include "common/timeutil.h"
#include "link/commlink.h"
#include "link/serialport.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kRetryPauseMs = 100;
constexpr uint32_t kStandardBaud = 115200;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class ReadConfigJob {
public:
    explicit ReadConfigJob(PORT_PARAM& row) : row_(row), owner_(*row.owner) { status_.row = row.row; }

    void Run()
    {
        // The bias is read once and handed by pointer to every handshake attempt.
        timeZoneBias_ = LocalTimeBiasMinutes();
        owner_.RowJobStarted(row_);
        InitLink();
        Show(LoadStr(StringId::S_STARTTING));
        ReadOnce();
        LinkClose(&link_);
        // running is cleared before RowJobEnded, so an owner waiting on it can join the thread
        // right after.
        row_.running = false;
        owner_.RowJobEnded(row_);
    }

private:
    bool Running() const { return row_.run != 0; }

    void InitLink()
    {
        // Serial links always open at 115200; a different row rate is set only after the handshake
        // by ChangeBaud.
        if (row_.network)
            LinkInitTcp(&link_, row_.host.c_str(), row_.tcpPort);
        else
            LinkInitSerialByName(&link_, row_.portName.c_str(), kStandardBaud);
    }

    void Show(const std::string& status, bool select = false)
    {
        status_.status = status;
        owner_.ReadConfigUpdate(row_, status_, select);
    }

    void PauseIfRunning()
    {
        if (Running())
            SleepMs(kRetryPauseMs);
    }

    // The block is read at most once: only failed opens and handshakes retry, and a failed read
    // ends the job. The stored block is cleared at each attempt, so ConfigBlock stays empty until
    // this attempt reads one.
    void ReadOnce()
    {
        while (Running()) {
            row_.SetConfigBlock({});
            // Only a negative handle leads to a new open, so a link kept open after a failed
            // handshake is reused for the next try.
            if (link_.handle < 0 && !Open()) {
                // The pause is skipped once the run flag is cleared, so a stop ends the loop
                // without waiting.
                PauseIfRunning();
                continue;
            }
            if (!Handshake()) {
                PauseIfRunning();
                continue;
            }
            if (!ReadBlock())
                return;
            if (row_.printLabel)
                Print();
            return;
        }
    }

    bool Open()
    {
        if (LinkOpen(&link_) < 0) {
            Show(LoadStr(StringId::S_OPEN_PORT_FAILED));
            return false;
        }
        Show(LoadStr(StringId::S_READY));
        return true;
    }

    bool Handshake()
    {
        uint32_t blockSize = 0;
        uint8_t compression = 0;
        int32_t code = CmdHandshake(&link_, &blockSize, &compression, &timeZoneBias_, nullptr);
        // Only serial rows with a rate other than 115200 change it, e.g. 921600 is announced after
        // a successful handshake, and a failed change counts as a failed handshake.
        if (code == CMD_OK && !row_.network && row_.baud != kStandardBaud)
            code = ChangeBaud();
        if (code == CMD_OK)
            return true;
        Show(LoadStr(StringId::S_HAND_SHAKE_FAILED));
        // Only communication and write errors close the link; other failures retry the handshake
        // on the open link.
        if (code == CMD_COMM_ERROR || code == CMD_WRITE_ERROR)
            LinkClose(&link_);
        return false;
    }

    // Announces the row's rate and follows the rate the terminal answers.
    int32_t ChangeBaud()
    {
        // The terminal may answer a different rate than announced; the port follows the answered
        // one, and a failure to set it gives CMD_FAILED.
        uint32_t answered = row_.baud;
        int32_t code = CmdSetBaud(&link_, &answered, nullptr);
        if (code != CMD_OK)
            return code;
        if (SerialSetBaud(link_.handle, answered) != 0)
            return CMD_FAILED;
        link_.baud = answered;
        return CMD_OK;
    }

    bool ReadBlock()
    {
        // length starts at the buffer capacity and comes back as the bytes received; only those
        // bytes are converted.
        uint8_t block[kConfigAnswerCapacity];
        uint32_t length = sizeof block;
        if (CmdReadConfig(&link_, block, &length, kReadConfigJobTimeoutMs) != CMD_OK) {
            // The failure is shown with select set, so the page shows this row, and the job then
            // ends without retrying.
            Show(std::string(LoadStr(StringId::S_GET_TERMINAL_INFO)) + LoadStr(StringId::S_FAILED),
                 true);
            return false;
        }
        // The terminal's texts are in the code page; the row keeps them as text.
        const std::string text = TextFromPeer(std::string(reinterpret_cast<const char*>(block), length));
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        // TYPE and SN are looked up in the converted text, not in the raw bytes.
        status_.model = ConfigValue(bytes, static_cast<uint32_t>(text.size()), "TYPE");
        status_.serialNumber = ConfigValue(bytes, static_cast<uint32_t>(text.size()), "SN");
        status_.time = FormatDisplayTime(LocalNow());
        // The block is stored before the success notice, so an observer that selects the row on
        // that notice reads the new block.
        row_.SetConfigBlock(text);
        Show(LoadStr(StringId::S_QUERY_SUCCESS), true);
        return true;
    }

    void Print()
    {
        Show(LoadStr(StringId::S_START_PRINT_LABLE));
        // The block is read back from the row; a zero answer from the owner means the label
        // failed.
        const bool printed = owner_.PrintLabel(kLabelPrint, row_.ConfigBlock()) != 0;
        Show(LoadStr(printed ? StringId::S_START_PRINT_LABLE_SUCCESS
                             : StringId::S_START_PRINT_LABLE_FAILED));
    }

    PORT_PARAM& row_;
    PortRowOwner& owner_;
    COMM_LINK link_{};
    READ_CONFIG_STATUS status_;
    int32_t timeZoneBias_ = 0;
};

} // namespace

void ReadConfigJobThread(PORT_PARAM* row)
{
    ReadConfigJob(*row).Run();
}
