// The maintenance operations against the simulated terminal: the terminal checks that what it
// gets carries the random number it handed out, so only a block made by the card's maintenance
// command (first generation) or the server's answer to the terminal's own security text (second
// generation) is carried out. The card and the server are stand-ins here; the card's exchange
// (80 F9 and its continuation) is the program's own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/cardmaintenance.h"
#include "auth/maintenance.h"
#include "auth/remotetamper.h"
#include "commands/xmltext.h"
#include "support/standin_authority.h"
#include "support/tdsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// A first- or second-generation card and its server, as the terminal sees their output.
class StandInMaintenance : public MaintenanceAuthority {
public:
    // The kind goes both to the wrapped StandInAuthority and to CardKind. The tests pass 0 for "no
    // card found", 1 in the first-generation tests, and 2 or 3 in the second-generation ones.
    explicit StandInMaintenance(int kind) : identity_(kind), kind_(kind) {}

    // The card lock, the kind, the first-generation online check, the identity write and the card
    // names come straight from identity_. Only the maintenance command, CardUsed and the
    // second-generation requests other than 0000 are simulated here.
    std::recursive_mutex& CardMutex() override { return identity_.CardMutex(); }
    int CardKind() override { return kind_; }
    bool OnlineCheckV1(std::string& error) override { return identity_.OnlineCheckV1(error); }
    bool CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields, std::vector<uint8_t>& command,
                          std::string& error) override
    {
        return identity_.CardWriteCommand(random, fields, command, error);
    }
    std::string CardCustomerName() override { return identity_.CardCustomerName(); }
    std::string CardCid() override { return identity_.CardCid(); }

    // The card answers 16 issuer bytes, the index and its command data, in pieces of cardChunk
    // bytes; cardStatus replaces 90 00.
    bool CardMaintenanceCommand(uint8_t index, const uint8_t random[8], const std::string& idText,
                                std::vector<uint8_t>& command, std::string& error) override
    {
        // offset and stream live for one maintenance command. They are shared by every call the
        // exchange makes to the card lambda, so a continuation picks up where the previous piece
        // ended.
        size_t offset = 0;
        std::vector<uint8_t> stream;
        // This stands in for the card's transport. Each call records the APDU, builds the answer
        // stream on the first call only, and hands out the next piece of at most cardChunk bytes.
        auto card = [&](const std::vector<uint8_t>& apdu, std::vector<uint8_t>& data, uint16_t& sw) {
            apdus.push_back(apdu);
            if (stream.empty()) {
                // The answer is 16 bytes of 0xA5 as issuer bytes, then P1 (the index), then the
                // APDU's command data from byte 5 on (after CLA, INS, P1, P2 and Lc), then padding
                // zeros. For SN0001 that is 16 + 1 + 16 bytes.
                stream.assign(16, 0xA5);
                stream.push_back(apdu[2]);
                stream.insert(stream.end(), apdu.begin() + 5, apdu.end());
                stream.resize(stream.size() + padding, 0);
            }
            // n shrinks to what is left. A 338-byte stream with cardChunk 252 gives 252 bytes and
            // then 86. Once the stream is used up, a further call answers no data.
            const size_t n = std::min(cardChunk, stream.size() - offset);
            data.assign(stream.begin() + long(offset), stream.begin() + long(offset + n));
            offset += n;
            // Every piece carries the same status word, so a refusal status shows on the first
            // piece.
            sw = cardStatus;
            return true;
        };
        // The exchange itself (80 F9, deciding to ask for the rest, building the terminal command)
        // is the program's RunCardMaintenanceCommand; only the card is simulated.
        return RunCardMaintenanceCommand(card, index, random, idText, command, error);
    }
    // Counts uses so the tests can check that only a carried-out operation consumes one.
    void CardUsed() override { ++used; }

    // The server signs the terminal's own security text (POS) and asks for the CUP key when told.
    bool OnlineRequestV2(const std::string& command, const std::string& extraXml, std::string& answer,
                         std::string& error) override
    {
        // Every request is logged as "command:extraXml" before any refusal is decided, so tests
        // see the order and content even of refused requests.
        requests.push_back(command + ":" + extraXml);
        // 0000 is the identity write used for the CUP key. It goes to StandInAuthority and ignores
        // serverError and the silent refusal.
        if (command == "0000")
            return identity_.OnlineRequestV2(command, extraXml, answer, error);
        // A silent refusal leaves error empty, which makes the failure message the operation's
        // failure text alone.
        if (!serverError.empty() || serverRefusesSilently) {
            error = serverError;
            return false;
        }
        // 0008 is the remote tamper request. The answer echoes the ID_CODE found inside the
        // request's POS element, with a fixed SN T123 and unlock code 778899. An UPLOAD_DATA
        // request gets an empty ID_CODE.
        if (command == "0008") {
            answer = "<POS><SN>T123</SN><ID_CODE>" + XmlGetValue(XmlGetValue(extraXml, "POS"), "ID_CODE") +
                     "</ID_CODE></POS><SET><UNLOCK_CODE>778899</UNLOCK_CODE></SET>";
            return true;
        }
        // Every other command gets the terminal's own POS text back, so its RAND matches what the
        // terminal handed out. forgePos puts a RAND the terminal never issued in its place, which
        // the terminal must refuse. The signature is a fixed value, and DOWN_CUP Y makes the
        // maintenance go on to the CUP key write.
        answer = "<POS>" + (forgePos ? std::string("<RAND>0000000000000000</RAND>") : XmlGetValue(extraXml, "POS")) +
                 "</POS><SIG>5349474E</SIG>" + (downCup ? "<DOWN_CUP>Y</DOWN_CUP>" : "");
        return true;
    }

    // Public knobs and records the tests set and read. apdus and requests accumulate across every
    // operation run with this object.
    std::vector<std::vector<uint8_t>> apdus;
    std::vector<std::string> requests;
    // A piece of 251 bytes stays below the 252-byte answer that makes the exchange ask for more,
    // so short streams take a single APDU.
    size_t cardChunk = 251;
    // Extra zero bytes lengthen the block. In the refusal test, 2000 makes it too long for the
    // program's buffer.
    size_t padding = 0;
    uint16_t cardStatus = 0x9000;
    std::string serverError;
    bool serverRefusesSilently = false;
    bool forgePos = false;
    bool downCup = false;
    int used = 0;

private:
    StandInAuthority identity_;
    int kind_;
};

// Statuses, messages and error flags are kept in separate vectors. messages and errors are pushed
// together, so the same index refers to one message and its flag.
class RecordingOwner : public MaintenanceOwner {
public:
    void MaintenanceStatus(const std::string& text) override { statuses.push_back(text); }
    void MaintenanceMessage(const std::string& text, bool error) override
    {
        messages.push_back(text);
        errors.push_back(error);
    }
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<bool> errors;
};

// Points the maintenance at the simulated terminal's TCP listener rather than a serial port.
MAINTENANCE_TARGET TargetOf(const TdsimProcess& sim)
{
    MAINTENANCE_TARGET target;
    target.network = true;
    target.host = sim.Host();
    target.tcpPort = sim.Port();
    return target;
}

// Frames are matched by their "command" string, such as "0xFE".
size_t CountFrames(TdsimProcess& sim, const std::string& command)
{
    size_t n = 0;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            ++n;
    return n;
}

// Returns a null JSON value when no frame has that command, so indexing it makes the expectation
// fail rather than throw.
nlohmann::json LastFrame(TdsimProcess& sim, const std::string& command)
{
    nlohmann::json last;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            last = frame;
    return last;
}

// One simulator and one card serve all four operations, so frames and APDUs pile up; each case
// therefore looks at the last 0xFE frame and the last APDU.
TEST(Maintenance, FirstGenerationEachOperation)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "SN0001"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const struct {
        int index;
        const char* operation;
        const char* text;
    } cases[] = {{1, "ped-unlock", "PED解锁成功."}, {2, "clear-password", "清除密码成功."},
                 {3, "clear-capk", "清除公钥证书成功."}, {4, "format", "文件系统格式化成功."}};
    StandInMaintenance card(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        RecordingOwner owner;
        const MAINTENANCE_RESULT result = RunMaintenance(c.index, TargetOf(sim), card, owner);
        EXPECT_TRUE(result.ok) << result.text;
        ASSERT_EQ(owner.messages.size(), 1u);
        EXPECT_EQ(owner.messages[0], c.text);
        EXPECT_FALSE(owner.errors[0]);
        ASSERT_TRUE(sim.WaitForFrames(1, 2000));
        EXPECT_EQ(LastFrame(sim, "0xFE")["decoded"]["operation"], c.operation);
        // The card command is 80 F9, index, 00, Lc 16, then 08. The 16 bytes are 08, the 8-byte
        // random, a length byte and the 6-byte serial set by --sn (1 + 8 + 1 + 6), which is why
        // the APDU ends with "SN0001".
        const std::vector<uint8_t>& apdu = card.apdus.back();
        EXPECT_EQ(std::vector<uint8_t>(apdu.begin(), apdu.begin() + 6),
                  (std::vector<uint8_t>{0x80, 0xF9, uint8_t(c.index), 0x00, 16, 0x08}));
        EXPECT_EQ(std::string(apdu.end() - 6, apdu.end()), "SN0001");
        EXPECT_EQ(owner.statuses.back(), "") << "status panel cleared at the end";
    }
    // Four successes mean four uses and one 0xFA frame per operation.
    EXPECT_EQ(card.used, 4);
    EXPECT_EQ(CountFrames(sim, "0xFA"), 4u);
}

TEST(Maintenance, FirstGenerationCardContinuationAndRefusals)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInMaintenance card(1);
    RecordingOwner owner;
    // With 252-byte pieces and 300 bytes of padding, the stream is 16 + 1 + 21 + 300 = 338 bytes
    // and takes two APDUs. The 11 is the simulator's default serial named below, and the leading 1
    // in the frame length is the command code.
    card.cardChunk = 252;
    card.padding = 300;
    EXPECT_TRUE(RunMaintenance(2, TargetOf(sim), card, owner).ok) << owner.messages.back();
    EXPECT_EQ(card.apdus.size(), 2u) << "a 252-byte answer asks for the rest";
    // Code, issuer bytes, index, the card data (08, random, n, "SIM00000001") and the rest.
    EXPECT_EQ(LastFrame(sim, "0xFE")["length"], 1 + 16 + 1 + (10 + 11) + 300);

    const struct {
        uint16_t status;
        size_t padding;
        const char* message;
    } refusals[] = {{0x6986, 0, "清除密码失败. 错误原因：无操作权限."},
                    {0x6A80, 0, "清除密码失败. 错误原因：卡片返回数据错。"},
                    {0x9000, 2000, "清除密码失败. 错误原因：程序缓冲区错误。"}};
    // Each case changes cardStatus and padding on the same card. Status 6986 and 6A80 refuse on
    // the first piece, and 9000 with 2000 bytes of padding overflows the buffer; none of them may
    // reach the terminal.
    for (const auto& r : refusals) {
        const size_t before = CountFrames(sim, "0xFE");
        card.cardStatus = r.status;
        card.padding = r.padding;
        const MAINTENANCE_RESULT result = RunMaintenance(2, TargetOf(sim), card, owner);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(owner.messages.back(), r.message);
        EXPECT_TRUE(owner.errors.back());
        EXPECT_EQ(CountFrames(sim, "0xFE"), before) << "nothing sent the card did not produce";
    }
    // Only the first, successful clear counted a use.
    EXPECT_EQ(card.used, 1) << "a failed operation keeps the card's use";
}

TEST(Maintenance, FirstGenerationTimeOuts)
{
    // A terminal that takes 10.5 s: PED unlock waits for it in one attempt (20 s time-out).
    TdsimProcess slow({"--tcp", "127.0.0.1:0", "--quiet", "--answer-delay", "10500", "--fault-cmd", "0xFE"});
    ASSERT_TRUE(slow.Started()) << slow.Error();
    StandInMaintenance card(1);
    RecordingOwner owner;
    // --fault-cmd limits the delay to the 0xFE frame, so the 10.5 s is spent on the maintenance
    // block alone.
    auto start = Clock::now();
    EXPECT_TRUE(RunMaintenance(1, TargetOf(slow), card, owner).ok) << owner.messages.back();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10500));
    EXPECT_EQ(CountFrames(slow, "0xFE"), 1u) << "no second attempt within 20 s";

    // A terminal whose first answer is lost: password clear gives up after 9 s and asks again.
    TdsimProcess lossy({"--tcp", "127.0.0.1:0", "--quiet", "--drop", "1", "--fault-cmd", "0xFE"});
    ASSERT_TRUE(lossy.Started()) << lossy.Error();
    start = Clock::now();
    EXPECT_TRUE(RunMaintenance(2, TargetOf(lossy), card, owner).ok) << owner.messages.back();
    // The window between 9 s and 12 s shows one 9 s wait for the lost answer plus a prompt second
    // attempt, not a 20 s wait.
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9000));
    EXPECT_LT(waited, std::chrono::milliseconds(12000));
    EXPECT_EQ(CountFrames(lossy, "0xFE"), 2u);
}

TEST(Maintenance, SecondGenerationWithCupKey)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--sn", "000006123456789"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInMaintenance card(2);
    card.downCup = true;
    RecordingOwner owner;
    const MAINTENANCE_RESULT result = RunMaintenance(2, TargetOf(sim), card, owner);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.cupKeyOk);
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(owner.messages[0], "清除密码成功.\n下载银联密钥成功.");
    EXPECT_FALSE(owner.errors[0]);
    // requests[0] is the password clear (0001) carrying the terminal's security text; requests[1]
    // is the CUP key identity write that DOWN_CUP triggered.
    ASSERT_GE(card.requests.size(), 2u);
    EXPECT_EQ(card.requests[0].rfind("0001:", 0), 0u);
    EXPECT_NE(card.requests[0].find("<RAND>"), std::string::npos) << "the terminal's security text goes to the server";
    EXPECT_EQ(card.requests[1].rfind("0000:", 0), 0u) << "the CUP key through the identity write";
    EXPECT_EQ(LastFrame(sim, "0xA3")["decoded"]["applied"], true);
    // Only the first 0xA0 query is checked. Later queries may belong to the CUP key write and ask
    // differently.
    nlohmann::json firstQuery;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xA0" && firstQuery.is_null())
            firstQuery = frame;
    EXPECT_EQ(firstQuery["decoded"]["options"], nlohmann::json::array({false, false, false, true, false, false}))
        << "the maintenance query asks for no keys";
}

TEST(Maintenance, SecondGenerationRefusals)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInMaintenance card(3);
    RecordingOwner owner;
    // The server's error text is appended to the operation's failure text.
    card.serverError = "联机错误[12], 错误信息: 无权限";
    EXPECT_FALSE(RunMaintenance(4, TargetOf(sim), card, owner).ok);
    EXPECT_EQ(owner.messages.back(), "文件系统格式化失败. 错误原因：联机错误[12], 错误信息: 无权限");
    card.serverError.clear();
    card.serverRefusesSilently = true;
    EXPECT_FALSE(RunMaintenance(4, TargetOf(sim), card, owner).ok);
    EXPECT_EQ(owner.messages.back(), "文件系统格式化失败.") << "no reason known: the failure text alone";
    // 0xA8 is the format's terminal command. A refused format sends the terminal nothing.
    EXPECT_EQ(CountFrames(sim, "0xA8"), 0u) << "the server refused: nothing for the terminal";

    // A forged POS is signed and returned, but the terminal refuses it because the RAND is not its
    // own. No use is counted.
    card.serverRefusesSilently = false;
    card.forgePos = true;
    EXPECT_FALSE(RunMaintenance(1, TargetOf(sim), card, owner).ok);
    EXPECT_EQ(owner.messages.back().rfind("PED解锁失败. 错误原因：", 0), 0u) << owner.messages.back();
    EXPECT_EQ(card.used, 0);

    // Index 5 is outside 1 to 4 and is rejected before any operation name exists, so the message
    // has no failure prefix.
    EXPECT_FALSE(RunMaintenance(5, TargetOf(sim), card, owner).ok);
    EXPECT_EQ(owner.messages.back(), "不支持的指令");
    // Kind 0 fails with "card not found" inside the password clear's failure text.
    StandInMaintenance noCard(0);
    EXPECT_FALSE(RunMaintenance(2, TargetOf(sim), noCard, owner).ok);
    EXPECT_EQ(owner.messages.back(), "清除密码失败. 错误原因：没有找到卡片");
}

// A terminal that never answers fails the handshake before anything is asked of the server.
TEST(Maintenance, HandshakeFailure)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--quiet", "--silent"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInMaintenance card(2);
    RecordingOwner owner;
    EXPECT_FALSE(RunMaintenance(2, TargetOf(sim), card, owner).ok);
    EXPECT_EQ(owner.messages.back(), "清除密码失败. 错误原因：握手失败！");
    EXPECT_TRUE(card.requests.empty());
}

// A TCP port on the loopback that nothing listens on.
unsigned ClosedPort()
{
    // Binding to port 0 lets the system choose a free loopback port. Reading it back and closing
    // the socket leaves a port with no listener, so the connection is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The terminal is reached as the identity write reaches it: a network terminal is announced and
// a refused connection named; with the automatic port the ports are tried in turn and the first
// whose terminal answers the handshake is used.
TEST(Maintenance, ReachingTheTerminal)
{
    StandInMaintenance card(2);
    {
        RecordingOwner owner;
        MAINTENANCE_TARGET target;
        target.network = true;
        target.host = "127.0.0.1";
        target.tcpPort = ClosedPort();
        EXPECT_FALSE(RunMaintenance(2, target, card, owner).ok);
        EXPECT_EQ(owner.messages.back(), "清除密码失败. 错误原因：连接POS机失败!");
        EXPECT_NE(std::find(owner.statuses.begin(), owner.statuses.end(), "正在连接 127.0.0.1 ...."),
                  owner.statuses.end());
    }
    TdsimProcess silent({"--pty", "--quiet", "--silent"});
    TdsimProcess answering({"--pty", "--quiet"});
    ASSERT_TRUE(silent.Started()) << silent.Error();
    ASSERT_TRUE(answering.Started()) << answering.Error();
    RecordingOwner owner;
    MAINTENANCE_TARGET target;
    target.candidatePorts = {silent.Path(), answering.Path()};
    const MAINTENANCE_RESULT result = RunMaintenance(2, target, card, owner);
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.chosenPort, answering.Path());
    EXPECT_EQ(CountFrames(answering, "0xA3"), 1u);
    // 0xF0 on the silent terminal shows it was tried; no 0xA3 there shows the clear went only to
    // the answering one.
    EXPECT_GE(CountFrames(silent, "0xF0"), 1u) << "the first port was tried";
    EXPECT_EQ(CountFrames(silent, "0xA3"), 0u);
}

TEST(RemoteTamper, RequestsAndBadData)
{
    StandInMaintenance server(2);
    RecordingOwner owner;
    PEDUnlockRemoteAuth request;
    request.useIdCode = true;
    // With useIdCode set and idCode empty, the request is bad data. With useIdCode cleared, upload
    // data is what counts, so an idCode alone is bad data too.
    EXPECT_FALSE(RemoteTamperAuth(server, owner, request));
    EXPECT_EQ(request.error, "异常数据");
    request.useIdCode = false;
    request.idCode = "AB12CD34";   // the flag decides which field counts
    EXPECT_FALSE(RemoteTamperAuth(server, owner, request));
    EXPECT_EQ(request.error, "异常数据");
    EXPECT_TRUE(server.requests.empty()) << "bad data never reaches the server";
    EXPECT_EQ(owner.statuses.back(), "操作失败，失败原因: 异常数据");

    request.useIdCode = true;
    ASSERT_TRUE(RemoteTamperAuth(server, owner, request)) << request.error;
    EXPECT_EQ(server.requests.back(), "0008:<POS><ID_CODE>AB12CD34</ID_CODE></POS>");
    EXPECT_EQ(request.sn, "T123");
    EXPECT_EQ(request.unlockCode, "778899");
    EXPECT_EQ(owner.statuses.back(), "远程清攻击授权成功, SN[T123]");

    PEDUnlockRemoteAuth offline;
    offline.useIdCode = false;
    offline.uploadData = "QUJD";
    ASSERT_TRUE(RemoteTamperAuth(server, owner, offline));
    EXPECT_EQ(server.requests.back(), "0008:<POS><UPLOAD_DATA>QUJD</UPLOAD_DATA></POS>");

    // A silent refusal gives the fixed authorisation-failure text, since the server gave no
    // reason.
    server.serverRefusesSilently = true;
    EXPECT_FALSE(RemoteTamperAuth(server, owner, offline));
    EXPECT_EQ(offline.error, "远程清攻击授权失败");
}

}  // namespace
