/*
 * Turns one request data block into the terminal's answer frames. The private State holds the
 * options taken from the command line and, built once on first use, the file system and the
 * command handlers. Handle counts each command per conversation and answers with a configured
 * status when an injection matches; otherwise it dispatches by command code. BeginConversation
 * clears the counts and resets the file receiver and the text, barcode and identity handlers. All
 * options must be accepted before the first Handle or BeginConversation, because Start reads them
 * only once.
 */
#include "simterminal.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "terminal/barcodecommands.h"
#include "terminal/controlcommands.h"
#include "terminal/directorycommands.h"
#include "terminal/filereceiver.h"
#include "terminal/identitycommands.h"
#include "terminal/infoanswers.h"
#include "terminal/jsontext.h"
#include "terminal/maintenancecommands.h"
#include "terminal/q7device.h"
#include "terminal/terminalfilesystem.h"
#include "terminal/terminaloptions.h"
#include "terminal/terminalstatus.h"
#include "terminal/textcommands.h"

namespace {

// Each code is the first data byte of a request. Dispatch has a fixed case for each of them except
// 0xA0 and 0xA1, which are routed in its default branch.
enum : uint8_t {
    CMD_HANDSHAKE = 0xF0,
    CMD_MACHINE_INFO = 0xF1,
    CMD_LIST = 0xF2,
    CMD_DELETE = 0xF3,
    CMD_BEGIN_FILE = 0xF4,
    CMD_FILE_BLOCK = 0xF5,
    CMD_SET_BAUD = 0xF7,
    CMD_SET_CLOCK = 0xF9,
    CMD_END = 0xFA,
    CMD_READ_CONFIG = 0xFB,
    CMD_IDENTITY_BLOCK = 0xFC,
    CMD_RANDOM = 0xFD,
    CMD_MAINTENANCE_BLOCK = 0xFE,
    CMD_SECURITY_QUERY = 0xA0,
    CMD_SIGNED_SETTINGS = 0xA1,
};

// Requests shown in full in an injected entry at most this long.
constexpr size_t kInjectedRequestBytes = 64;

// Send-only commands get no answer frame, so an injected status is not applied to them. These are
// the end command and the codes TextCommands reports as send-only.
bool IsSendOnly(uint8_t code)
{
    return code == CMD_END || TextCommands::IsSendOnly(code);
}

}  // namespace

struct SimTerminal::State {
    TERMINAL_OPTIONS options;
    bool started = false;
    TerminalFileSystem fileSystem;
    // Bytes used right after the preset and the configured files were added; FreeBytes measures
    // later growth or shrinkage against it.
    uint64_t presetBytes = 0;
    std::unique_ptr<FileReceiver> receiver;
    std::unique_ptr<TextCommands> text;
    std::unique_ptr<IdentityCommands> identity;
    std::unique_ptr<MaintenanceCommands> maintenance;
    Q7_DEVICE_OPTIONS q7Options;
    std::unique_ptr<Q7Device> q7;
    std::unique_ptr<BarcodeCommands> barcode;
    std::map<uint8_t, uint32_t> requestCounts;  // per command, this conversation

    // The file system and the receivers are built from the options at the first use, after
    // the command line has been read.
    void Start()
    {
        // Start runs once; later calls return here, so option changes after the first use are not
        // picked up.
        if (started)
            return;
        started = true;
        fileSystem.Reset(options.fsPreset);
        for (const auto& [path, size] : options.fsFiles)
            fileSystem.AddUserFile(path, EntryTypeForPath(path), size, {});
        // Taken before any request, so received files count against free space while preset files
        // do not.
        presetBytes = fileSystem.UsedBytes();
        receiver = std::make_unique<FileReceiver>(fileSystem, options.storeDirectory);
        text = std::make_unique<TextCommands>(options);
        identity = std::make_unique<IdentityCommands>(options);
        maintenance = std::make_unique<MaintenanceCommands>(*identity);
        if (q7Options.enabled)
            q7 = std::make_unique<Q7Device>(options, q7Options);
        barcode = std::make_unique<BarcodeCommands>(options);
    }

    // 0xA2..0xA4 and 0xA8 are checked maintenance commands unless a text answer was
    // configured for that command.
    bool IsMaintenanceText(uint8_t code) const
    {
        if (!MaintenanceCommands::IsSignedMaintenance(code))
            return false;
        // Any configured text answer for the same code turns it back into a plain text command.
        for (const auto& [command, answer] : options.textAnswers)
            if (command == code)
                return false;
        return true;
    }

    // 0xA0 and 0xA1 are the identity pair unless a text answer was configured for either:
    // then both are plain text commands that record what they carry.
    bool IsIdentityText(uint8_t code) const
    {
        if (code != CMD_SECURITY_QUERY && code != CMD_SIGNED_SETTINGS)
            return false;
        // A text answer for either code is enough to switch both.
        for (const auto& [command, answer] : options.textAnswers)
            if (command == CMD_SECURITY_QUERY || command == CMD_SIGNED_SETTINGS)
                return false;
        return true;
    }

    // Free space: the configured amount, less what was received since, plus what was deleted.
    uint64_t FreeBytes() const
    {
        // Signed arithmetic lets the used bytes exceed the budget without wrapping. Example: 100
        // KiB configured, 2048 preset bytes, 4096 used now gives 102400 + 2048 - 4096 = 100352. A
        // negative result reports 0.
        const int64_t free = int64_t(options.freeSpaceKiB) * 1024 + int64_t(presetBytes) -
                             int64_t(fileSystem.UsedBytes());
        return free > 0 ? uint64_t(free) : 0;
    }

    // Returns the first list entry with this command whose occurrence is 0 (every time) or exactly
    // this one, so earlier entries win. Example: the third request matches entries with occurrence
    // 0 or 3.
    const STATUS_INJECTION* Injection(uint8_t code, uint32_t occurrence) const
    {
        for (const STATUS_INJECTION& injection : options.statuses) {
            if (injection.command == code &&
                (injection.occurrence == 0 || injection.occurrence == occurrence))
                return &injection;
        }
        return nullptr;
    }

    void Dispatch(uint8_t code, const uint8_t* params, size_t length, bool isSerial,
                  SIM_REPLY& reply);
};

void SimTerminal::State::Dispatch(uint8_t code, const uint8_t* params, size_t length,
                                  bool isSerial, SIM_REPLY& reply)
{
    nlohmann::json& decoded = reply.decoded;
    switch (code) {
    case CMD_HANDSHAKE:
        reply.frames.push_back(HandshakeAnswer(options));
        break;
    case CMD_MACHINE_INFO:
        // Free space is reported in KiB, capped at UINT32_MAX.
        reply.frames.push_back(
            MachineInfoAnswer(options, uint32_t(std::min<uint64_t>(FreeBytes() / 1024, UINT32_MAX))));
        break;
    case CMD_LIST:
        reply.frames = ListingFrames(fileSystem, params, length, options.listFrameSize, decoded);
        break;
    case CMD_DELETE:
        reply.frames = DeleteFrames(fileSystem, params, length, options, decoded);
        // The gap spaces out the delete progress frames when they are sent.
        reply.gapMs = options.deleteStepMs;
        break;
    case CMD_BEGIN_FILE:
        // The file start is checked against the current free space before it is accepted.
        reply.frames.push_back({code, receiver->Begin(params, length, FreeBytes(), decoded)});
        break;
    case CMD_FILE_BLOCK:
        reply.frames.push_back({code, receiver->Block(params, length, decoded)});
        break;
    case CMD_SET_BAUD: {
        uint32_t answered = 0;
        reply.frames.push_back(BaudAnswer(params, length, options.maxBaud, answered, decoded));
        // A network terminal has no line rate to change.
        reply.switchBaud = isSerial ? answered : 0;
        break;
    }
    case CMD_SET_CLOCK:
        reply.frames.push_back(ClockAnswer(params, length, decoded));
        break;
    // The end command produces no answer frame. It marks the reply so the session records the end
    // and calls its hook, and it drops any half-received file.
    case CMD_END:
        reply.conversationEnded = true;
        reply.endAction = EndConversationAction(params, length, decoded);
        receiver->Abandon();
        break;
    case CMD_READ_CONFIG:
        reply.frames.push_back(ConfigAnswer(options));
        break;
    case CMD_RANDOM:
        reply.frames.push_back(identity->Random(decoded));
        break;
    case CMD_IDENTITY_BLOCK:
        reply.frames.push_back(identity->CardBlock(params, length, decoded));
        break;
    case CMD_MAINTENANCE_BLOCK:
        reply.frames.push_back(maintenance->CardBlock(params, length, decoded));
        break;
    // The order settles overlapping codes: the Q7 device (only when enabled), barcode, checked
    // maintenance, the identity pair, then text commands. Anything else gets the unknown-command
    // status.
    default:
        if (q7 && Q7Device::Handles(code))
            reply.frames.push_back(q7->Handle(code, params, length, decoded));
        else if (barcode->Handles(code))
            reply.frames = barcode->Handle(code, params, length, decoded);
        else if (IsMaintenanceText(code))
            reply.frames.push_back(maintenance->SignedText(code, params, length, decoded));
        else if (IsIdentityText(code))
            reply.frames.push_back(code == CMD_SECURITY_QUERY
                                       ? identity->SecurityQuery(params, length, decoded)
                                       : identity->SignedSettings(params, length, decoded));
        else if (TextCommands::IsTextCommand(code))
            reply.frames = text->Handle(code, params, length, decoded);
        else
            reply.frames.push_back({code, TERM_STATUS_UNKNOWN_COMMAND});
        break;
    }
}

// State is allocated here and freed in the destructor.
SimTerminal::SimTerminal() : state_(new State) {}

SimTerminal::~SimTerminal()
{
    delete state_;
}

// Terminal options are tried first. Q7 options are tried only when the terminal parser neither
// took the name nor reported an error. A reported error is printed and gives false; false with no
// text means the name is not the terminal's.
bool SimTerminal::AcceptOption(const std::string& name, const std::string& value)
{
    std::string error;
    if (ApplyTerminalOption(state_->options, name, value, error))
        return true;
    if (error.empty() && IsQ7Option(name) && ApplyQ7Option(state_->q7Options, name, value, error))
        return true;
    if (!error.empty())
        std::cerr << "tdsim: " << error << "\n";
    return false;
}

std::string SimTerminal::OptionsHelp()
{
    return TerminalOptionsHelp() + Q7OptionsHelp();
}

bool SimTerminal::OptionTakesValue(const std::string& name)
{
    return TerminalOptionTakesValue(name) || Q7OptionTakesValue(name);
}

// Start runs first so that the handlers exist before they are reset.
void SimTerminal::BeginConversation()
{
    state_->Start();
    state_->requestCounts.clear();
    state_->receiver->Abandon();
    state_->text->Reset();
    state_->barcode->Reset();
    state_->identity->Reset();
}

// An empty request yields no frames, only an error in the decoded fields.
SIM_REPLY SimTerminal::Handle(const uint8_t* data, size_t length, bool isSerial)
{
    State& s = *state_;
    s.Start();
    SIM_REPLY reply;
    if (length == 0) {
        reply.decoded["error"] = "empty request";
        return reply;
    }
    const uint8_t code = data[0];
    // Counting starts at 1: the first request of a code in a conversation is occurrence 1, and the
    // count is raised even when the injected status replaces the answer.
    const uint32_t occurrence = ++s.requestCounts[code];
    const STATUS_INJECTION* injection = s.Injection(code, occurrence);
    if (injection != nullptr && !IsSendOnly(code)) {
        reply.frames.push_back({code, injection->status});
        reply.decoded["injected"] = true;
        // Only the first 64 request bytes are shown in hex.
        reply.decoded["request"] = HexText(data, std::min(length, kInjectedRequestBytes));
    } else {
        // The handlers get the parameters without the command byte.
        s.Dispatch(code, data + 1, length - 1, isSerial, reply);
    }
    // Each answer frame starts with the command code, so its second byte is the status.
    if (!reply.frames.empty() && reply.frames.front().size() >= 2)
        reply.decoded["answerStatus"] = reply.frames.front()[1];
    return reply;
}
