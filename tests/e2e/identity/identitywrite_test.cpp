// Identity writes end to end against the simulated terminal over a pty: both card
// generations, the read-back comparison, the CSV log, the counters, the finish action, the
// CUP-key rules, automatic MACs, the label printer, and the failures of each party.
#include "commands/configinfo.h"
#include "commands/handshake.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "identity/identityjob.h"
#include "identity/identitysettings.h"
#include "identity/labelprinter.h"
#include "support/standin_authority.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Keeps each status text in order and joins the log lines with newlines, so a test can search the
// whole log as one string.
class RecordingStatus : public IdentityStatus {
public:
    void Status(const std::string& text) override { statuses.push_back(text); }
    void Log(const std::string& line) override { log += line + "\n"; }
    std::vector<std::string> statuses;
    std::string log;
};

// A missing file yields an empty vector, so a size assert fails cleanly instead of the test
// crashing.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts fields by separators: "K9,N1234567,N/A" has two commas, so three columns.
size_t Columns(const std::string& line)
{
    return size_t(std::count(line.begin(), line.end(), ',')) + 1;
}

// Each failing step returns its own text ("open failed", "read failed", "missing"), so a
// mismatched EXPECT shows where the read stopped.
std::string ConfigOf(const TdsimProcess& sim, const std::string& key)
{
    // The last configuration read of the transcript is the read-back after the write; the
    // terminal's state is asked afresh through a new conversation instead.
    COMM_LINK link;
    sim.InitLink(&link);
    if (LinkOpen(&link) < 0)
        return "open failed";
    S_GET_TERMINAL request;
    request.link = &link;
    std::string value = "read failed";
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = 0;

    // The configuration is read only when the handshake returned 0.
    if (CmdHandshake(&link, &blockSize, &compression, &bias, nullptr) == 0 && ReadConfigPairs(request))
        value = request.values.count(key) ? request.values[key] : "missing";
    // The link is closed on every path once it was opened, so later conversations with the same
    // simulator can open it again.
    LinkClose(&link);
    return value;
}

std::vector<std::string> Commands(const TdsimProcess& sim)
{
    std::vector<std::string> commands;
    for (const auto& frame : sim.Frames())
        commands.push_back(frame["command"]);
    return commands;
}

// The simulator is shared across attempts, so the last 0xFA frame decides the result. -1 means the
// job never sent a finish action.
int EndAction(const TdsimProcess& sim)
{
    int action = -1;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xFA")
            action = frame["decoded"].value("action", -1);
    return action;
}

// Returns a raw pointer that each caller wraps in a unique_ptr. finishAction 2 is the value
// EndAction is compared with. cupKey starts true, and the CUP-key test shows the job clears it
// when the serial asks for no key.
IDENTITY_JOB* NewJob(const TdsimProcess& sim)
{
    auto* job = new IDENTITY_JOB;
    sim.InitLink(&job->link);
    job->request.verify = true;
    job->request.cupKey = true;
    job->request.finishAction = 2;
    return job;
}

TEST(IdentityWrite, FirstGenerationWritesReadsBackLogsAndCounts)
{
    TempHome home;
    // Sets the Bluetooth MAC limit. The first attempt writes ...0F, so the next address ...10 is
    // offered. The second writes ...10, the limit itself, so no next address is given and one
    // message names the limit.
    WriteSettingText("SetSN", "EndBluetoothMac", "001122000010");
    // The card's CID is compared with the terminal's after the write: this terminal already
    // belongs to the card's customer.
    TdsimProcess sim({"--pty", "--cid", "4660"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInAuthority card(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
        job->setTime = true;
        job->advanceBmac = true;
        job->request.model = "K9";
        job->request.serial = attempt == 0 ? "N1234567" : "N1234568";
        job->request.mac1 = "A1:B2:C3:D4:E5:F6";
        job->request.bluetoothMac = attempt == 0 ? "00:11:22:00:00:0F" : "00:11:22:00:00:10";
        job->request.custom = "Bank";
        RecordingStatus status;
        ASSERT_TRUE(RunIdentityJob(*job, &card, status)) << job->resultText;
        EXPECT_EQ(job->request.customerName, "Bank One");
        EXPECT_EQ(job->request.cid, "4660");
        EXPECT_NE(status.log.find("设置时间"), std::string::npos) << status.log;
        EXPECT_NE(status.log.find("SN:" + job->request.serial), std::string::npos) << status.log;
        if (attempt == 0) {
            EXPECT_EQ(job->nextBluetoothMac, "00:11:22:00:00:10");
            EXPECT_TRUE(job->messages.empty());
        } else {
            EXPECT_EQ(job->nextBluetoothMac, "") << "the limit was reached";
            ASSERT_EQ(job->messages.size(), 1u);
            EXPECT_NE(job->messages[0].find("001122000010"), std::string::npos);
        }
        EXPECT_EQ(EndAction(sim), 2);
    }
    // Asked afresh after both writes, the terminal reports the second attempt's values.
    EXPECT_EQ(ConfigOf(sim, "SN"), "N1234568");
    EXPECT_EQ(ConfigOf(sim, "BMAC"), "00:11:22:00:00:10");
    EXPECT_EQ(ConfigOf(sim, "TYPE"), "K9");
    std::vector<std::string> commands = Commands(sim);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "0xFD"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "0xFC"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "0xF9"), commands.end());

    // One file for the day: the header once, then one row per successful write.
    std::tm now = LocalNow();
    std::string csv = home.File(StrPrintf("%04d-%02d-%02d.log.csv", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
    std::vector<std::string> lines = ReadLines(csv);
    // A header and two rows show that both writes were appended to one file for the day.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("TYPE,SN,PN,CUPKey,CPUID,CID,MSRSN,Battery SN,", 0), 0u) << lines[0];
    EXPECT_EQ(Columns(lines[0]), 44u);
    EXPECT_EQ(Columns(lines[1]), 44u);
    // No PN was requested, so that column holds N/A.
    EXPECT_EQ(lines[1].rfind("K9,N1234567,N/A,", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find(",Bank One,"), std::string::npos) << lines[2];
    EXPECT_EQ(card.uses, 2);
}

TEST(IdentityWrite, CupKeyRulesForEachSerialLength)
{
    struct Case {
        const char* serial;
        bool cupKeyElement;
    };
    // The three serials give three outcomes: 14 characters starting with 000006 ask for a CUP key,
    // 14 other characters do not, and the 7-character N123456 does.
    for (Case c : {Case{"00000612345678", true}, Case{"12345678901234", false}, Case{"N123456", true}}) {
        SCOPED_TRACE(c.serial);
        // A fresh home and simulator per case keep each case's CSV and configuration apart.
        TempHome home;
        TdsimProcess sim({"--pty"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        StandInAuthority server(2);
        std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
        job->request.serial = c.serial;
        RecordingStatus status;
        ASSERT_TRUE(RunIdentityJob(*job, &server, status)) << job->resultText;
        EXPECT_EQ(server.lastSet.find("<CUP_KEY></CUP_KEY>") != std::string::npos, c.cupKeyElement) << server.lastSet;
        EXPECT_EQ(job->request.cupKey, c.cupKeyElement);
        // "missing" is ConfigOf's text when the terminal reports no CUPKey at all.
        EXPECT_EQ(ConfigOf(sim, "CUPKey"), c.cupKeyElement ? "Y" : "missing");
        // The block kept for MES and label carries the CUP-key state the terminal did not report.
        std::string info = job->request.info;
        EXPECT_EQ(ConfigValue(reinterpret_cast<const uint8_t*>(info.data()), uint32_t(info.size()), "CUPKey"),
                  c.cupKeyElement ? "Y" : "N");
    }
}

TEST(IdentityWrite, AutomaticMacsAreAllocatedAndLowerCaseReadBackMatches)
{
    TempHome home;
    TdsimProcess sim({"--pty", "--lowercase-macs"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInAuthority server(3);
    std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
    job->request.serial = "N7654321";
    job->request.autoMac1 = true;
    job->request.autoBmac = true;
    job->request.mac2 = "A1:B2:C3:D4:E5:F7";
    job->request.setCid = true;
    RecordingStatus status;
    ASSERT_TRUE(RunIdentityJob(*job, &server, status)) << job->resultText;
    EXPECT_NE(server.lastSet.find("<SN>N7654321</SN><MAC></MAC><MAC2>A1:B2:C3:D4:E5:F7</MAC2>"), std::string::npos)
        << server.lastSet;
    EXPECT_NE(server.lastSet.find("<BMAC></BMAC>"), std::string::npos);
    EXPECT_NE(server.lastSet.find("<CID></CID>"), std::string::npos);
    EXPECT_EQ(job->request.mac1, "02:00:00:00:00:01");
    EXPECT_EQ(job->request.bluetoothMac, "02:00:00:00:00:03");
    // The read-back still matched, because verify was on and the job succeeded, even though the
    // terminal answers in lower case.
    EXPECT_EQ(ConfigOf(sim, "MAC2"), "a1:b2:c3:d4:e5:f7") << "the terminal reports lower case";
    EXPECT_EQ(job->request.customerName, "Bank Two");
    EXPECT_EQ(job->request.cid, "4660");
}

TEST(IdentityWrite, AutomaticPortTakesTheFirstTerminalThatAnswers)
{
    TempHome home;
    TdsimProcess silent({"--pty", "--silent"});
    TdsimProcess answering({"--pty"});
    ASSERT_TRUE(silent.Started() && answering.Started()) << silent.Error() << answering.Error();
    StandInAuthority server(2);
    std::unique_ptr<IDENTITY_JOB> job(NewJob(answering));
    // The silent terminal is listed first, so the job must move past it to the one that answers.
    job->candidatePorts = {silent.Path(), answering.Path()};
    job->request.serial = "N1234567";
    RecordingStatus status;
    ASSERT_TRUE(RunIdentityJob(*job, &server, status)) << job->resultText;
    EXPECT_EQ(job->chosenPort, answering.Path());
    EXPECT_EQ(ConfigOf(answering, "SN"), "N1234567");

    // With only the silent terminal listed, no port is chosen and the handshake failure text is
    // reported.
    std::unique_ptr<IDENTITY_JOB> none(NewJob(silent));
    none->candidatePorts = {silent.Path()};
    EXPECT_FALSE(RunIdentityJob(*none, &server, status));
    EXPECT_EQ(none->chosenPort, "");
    EXPECT_NE(none->resultText.find("握手失败"), std::string::npos) << none->resultText;
}

// Each failure: its text, no CSV row, no counter advanced, and the finish action still sent
// when the handshake passed.
TEST(IdentityWrite, FailuresReportTheirTextAndLeaveNoTrace)
{
    // cardKind is passed to StandInAuthority, where 0 is the no-card case. handshake is whether
    // the job got past the handshake, which also decides whether a finish action is expected.
    struct Case {
        const char* what;
        std::vector<std::string> simArgs;
        int cardKind;
        std::function<void(StandInAuthority&)> prepare;
        std::vector<std::string> texts;   // all must appear in the result text
        bool handshake;
    };
    const Case cases[] = {
        {"terminal refuses the signed settings", {"--status", "0xA1=9"}, 2, nullptr,
         {"下载参数失败", "下载参数失败, POS返回错误[9]"}, true},
        {"terminal refuses the card block", {"--status", "0xFC=9"}, 1, nullptr, {"下载参数失败", "无操作权限."}, true},
        {"read-back differs", {}, 2, [](StandInAuthority& s) { s.serverSn = "N0000000"; },
         {"信息校验失败", "SN [N1234567] 不等于 [N0000000]"}, true},
        {"server down", {}, 2, [](StandInAuthority& s) { s.serverDown = true; }, {"下载参数失败", "连接服务器失败"}, true},
        {"no card", {}, 0, nullptr, {"未识别到IC权限卡"}, true},
        {"terminal without CUP support", {"--no-transport-key"}, 2, nullptr, {"不支持CUP或UMS"}, true},
        {"terminal silent", {"--silent"}, 2, nullptr, {"握手失败！"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        std::vector<std::string> args{"--pty"};
        // Case-specific simulator options are appended after --pty.
        args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
        TdsimProcess sim(args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        StandInAuthority authority(c.cardKind);
        if (c.prepare)
            c.prepare(authority);
        std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
        job->request.serial = "N1234567";
        // A Bluetooth MAC with advanceBmac set lets each case show that a failure advances
        // nothing. Both the saved address and the next address stay empty.
        job->request.bluetoothMac = "00:11:22:00:00:0F";
        job->advanceBmac = true;
        RecordingStatus status;
        EXPECT_FALSE(RunIdentityJob(*job, &authority, status));
        for (const std::string& text : c.texts)
            EXPECT_NE(job->resultText.find(text), std::string::npos) << job->resultText;
        EXPECT_EQ(job->handshakeOk, c.handshake);
        // A finish action of 2 follows every failure after a passed handshake. With no handshake,
        // no 0xFA frame is sent at all.
        EXPECT_EQ(EndAction(sim), c.handshake ? 2 : -1);
        EXPECT_EQ(SavedBluetoothMac(), "");
        EXPECT_EQ(job->nextBluetoothMac, "");
        EXPECT_TRUE(job->csvPath.empty());
        for (const auto& entry : std::filesystem::directory_iterator(home.Path()))
            EXPECT_EQ(entry.path().string().find(".log.csv"), std::string::npos) << entry.path();
        // Only a job that reached the terminal is expected to log a line containing 失败.
        if (c.handshake) {
            EXPECT_NE(status.log.find("失败"), std::string::npos) << status.log;
        }
    }
}

// A label-printer peer on the local socket: answers every request with a fixed value and keeps
// what it received.
class LabelPrinterPeer {
public:
    // Any stale socket file is unlinked before binding. The memcpy copies the terminator too, so
    // the path must fit in sun_path. The serving thread starts even when bind or listen fails, and
    // ok_ reports that failure.
    explicit LabelPrinterPeer(uint32_t answer) : answer_(answer)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = LabelPrinterSocketPath();
        unlink(path.c_str());
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    // stop_ is only seen between polls, and each poll waits at most 50 ms, which bounds the join.
    // Unlinking the socket afterwards makes LabelPrinterReady false again for later checks.
    ~LabelPrinterPeer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
        unlink(LabelPrinterSocketPath().c_str());
    }
    bool Ok() const { return ok_; }
    // Returns a copy taken under the lock, since Serve appends from its own thread.
    std::vector<std::string> Payloads()
    {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

private:
    // Each request is an 8-byte header whose bytes 4 to 7 give the payload length, low byte first.
    // For example, 05 00 00 00 means 5 bytes. Only payloads with header byte 0 equal to 12 are
    // kept. The fixed answer is sent for every complete header.
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int client = accept(fd_, nullptr, nullptr);
            // A failed accept ends the serving thread. The destructor's join still returns.
            if (client < 0)
                return;
            uint8_t header[8];
            if (recv(client, header, 8, MSG_WAITALL) == 8) {
                // header[7] is widened to uint32_t before the 24-bit shift, so a high byte like
                // 0x80 cannot land in the sign bit of an int.
                uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
                std::string payload(length, '\0');
                if (recv(client, payload.data(), length, MSG_WAITALL) == ssize_t(length) && header[0] == 12) {
                    std::lock_guard lock(mutex_);
                    payloads_.push_back(payload);
                }
                // The answer goes back low byte first, so 1 is sent as 01 00 00 00. MSG_NOSIGNAL
                // stops a client that already hung up from raising SIGPIPE.
                uint8_t answer[4] = {uint8_t(answer_), uint8_t(answer_ >> 8), uint8_t(answer_ >> 16), uint8_t(answer_ >> 24)};
                send(client, answer, 4, MSG_NOSIGNAL);
            }
            close(client);
        }
    }

    uint32_t answer_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> payloads_;
};

TEST(IdentityWrite, LabelPrinterGetsTheProbeAndTheBlock)
{
    TempHome home;
    EXPECT_FALSE(LabelPrinterReady()) << "no printer program runs";
    // The terminal reports MSRSN 150, which lies inside the 100 to 200 range written to
    // MsrException.txt below. That is why the row goes to the MSR_EXCEPTION_ file and the single
    // message names 150.
    TdsimProcess sim({"--pty", "--config", "MSRSN=150"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    std::ofstream(home.File("MsrException.txt")) << " FROM=100 TO=200\n";
    {
        LabelPrinterPeer printer(1);
        ASSERT_TRUE(printer.Ok());
        EXPECT_TRUE(LabelPrinterReady());
        StandInAuthority server(2);
        std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
        job->request.serial = "N1234567";
        job->request.printLabel = true;
        job->request.simId = "SIM-7";
        RecordingStatus status;
        ASSERT_TRUE(RunIdentityJob(*job, &server, status)) << job->resultText;
        std::vector<std::string> payloads = printer.Payloads();
        // Two requests reach the printer: a probe that is a single zero byte, then the block
        // starting with byte 1. The block carries NUL-terminated pairs such as SN=N1234567.
        ASSERT_EQ(payloads.size(), 2u);
        EXPECT_EQ(payloads[0], std::string(1, '\0'));
        EXPECT_EQ(payloads[1][0], '\1');
        EXPECT_NE(payloads[1].find(std::string("SN=N1234567\0", 12)), std::string::npos);
        EXPECT_NE(payloads[1].find(std::string("SIMID=SIM-7\0", 12)), std::string::npos);
        // The faulty magnetic head sends the row to its own file and warns the operator.
        EXPECT_NE(job->csvPath.find("MSR_EXCEPTION_"), std::string::npos) << job->csvPath;
        ASSERT_EQ(job->messages.size(), 1u);
        EXPECT_NE(job->messages[0].find("150"), std::string::npos);
    }
    {
        // A peer answering 0 makes the write fail with the label-printing text, even though the
        // terminal write itself went ahead.
        LabelPrinterPeer refusing(0);
        ASSERT_TRUE(refusing.Ok());
        StandInAuthority server(2);
        std::unique_ptr<IDENTITY_JOB> job(NewJob(sim));
        job->request.serial = "N1234567";
        job->request.printLabel = true;
        RecordingStatus status;
        EXPECT_FALSE(RunIdentityJob(*job, &server, status));
        EXPECT_NE(job->resultText.find("标签打印失败."), std::string::npos) << job->resultText;
    }
}

} // namespace
