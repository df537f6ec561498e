/*
 * Turns the command line into SIM_OPTIONS. Each argument is split into a name and an optional
 * inline "=value" and looked up in the option table. Names not in the table go to SimTerminal,
 * which says whether the option takes a value and whether it accepts it. A value comes inline or
 * from the next argument. After all arguments are read, the transport combination is checked
 * unless help was asked for. SimUsage gives the matching help text.
 */
#include "simoptions.h"

#include "simterminal.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Parses an unsigned number no larger than max. Signs are refused because strtoull would wrap "-1"
// to a huge value. Base 0 accepts "0x10" as 16 and "010" as 8, while "08" and trailing text such
// as "12ms" fail the end check. Overflow is caught through errno.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Bounds the value by max before narrowing, so the cast cannot truncate. For example, a port with
// max 65535 fits uint16_t.
template <typename T>
bool ParseInto(const std::string& text, uint64_t max, T& out)
{
    uint64_t value = 0;
    if (!ParseNumber(text, max, value))
        return false;
    out = static_cast<T>(value);
    return true;
}

// "HOST:PORT", ":PORT" or "PORT"; the host defaults to 127.0.0.1.
bool ParseEndpoint(const std::string& text, std::string& host, uint16_t& port)
{
    size_t colon = text.rfind(':');
    std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos && colon > 0)
        host = text.substr(0, colon);
    if (host == "localhost")
        host = "127.0.0.1";
    return ParseInto(portText, 65535, port);
}

// An unknown kind leaves kind unchanged and returns false.
bool ParseBadAnswer(const std::string& text, BadAnswerKind& kind)
{
    if (text == "zero-length")
        kind = BadAnswerKind::ZeroLength;
    else if (text == "data-crc")
        kind = BadAnswerKind::DataCrc;
    else if (text == "truncated")
        kind = BadAnswerKind::Truncated;
    else
        return false;
    return true;
}

using Handler = std::function<bool(const std::string& value, SIM_OPTIONS& o)>;

// takesValue decides whether the next argument is consumed as the value. apply stores the value
// and returns false for a bad one.
struct OPTION_SPEC {
    bool takesValue;
    Handler apply;
};

// Built once, on first use, as a function-local static. Flag handlers return the true they assign.
// Value handlers may store the value before rejecting it; that does not matter, because a
// rejection ends parsing with an error.
const std::map<std::string, OPTION_SPEC>& OptionTable()
{
    static const std::map<std::string, OPTION_SPEC> table = {
        {"--pty", {false, [](const std::string&, SIM_OPTIONS& o) { return o.pty = true; }}},
        {"--link", {true, [](const std::string& v, SIM_OPTIONS& o) {
             o.linkPath = v;
             return !v.empty();
         }}},
        {"--tcp", {true, [](const std::string& v, SIM_OPTIONS& o) {
             // --tcp both selects the transport and sets its endpoint.
             o.tcp = true;
             return ParseEndpoint(v, o.tcpHost, o.tcpPort);
         }}},
        {"--udp-discovery", {true, [](const std::string& v, SIM_OPTIONS& o) {
             o.udp = true;
             o.udpAddress = v;
             return !v.empty();
         }}},
        {"--udp-port", {true, [](const std::string& v, SIM_OPTIONS& o) {
             // Port 0 is refused for discovery, unlike --tcp, where 0 picks a free port.
             return ParseInto(v, 65535, o.udpPort) && o.udpPort != 0;
         }}},
        {"--udp-name", {true, [](const std::string& v, SIM_OPTIONS& o) {
             o.udpName = v;
             return true;
         }}},
        {"--udp-tcp-port", {true, [](const std::string& v, SIM_OPTIONS& o) {
             // Bounded to fit int32_t. A negative value, the field's unset state, cannot be given
             // here.
             return ParseInto(v, 0x7FFFFFFF, o.udpTcpPort);
         }}},
        {"--udp-form", {true, [](const std::string& v, SIM_OPTIONS& o) {
             o.udpForm = v;
             // The form is stored as text and interpreted later by ParseDiscoveryAnswerForm.
             return v == "long" || v == "short" || v == "bad40";
         }}},
        {"--udp-repeat", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 1000, o.udpRepeat) && o.udpRepeat > 0;
         }}},
        {"--udp-delay", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 600000, o.udpDelayMs);
         }}},
        {"--transcript", {true, [](const std::string& v, SIM_OPTIONS& o) {
             o.transcriptPath = v;
             return !v.empty();
         }}},
        {"--baud", {true, [](const std::string& v, SIM_OPTIONS& o) {
             // At least 10 bit/s, because the pacer works in bytes of ten bits: a rate below 10
             // gives 0 bytes per second and input would never be read.
             return ParseInto(v, 100000000, o.baud) && o.baud >= 10;
         }}},
        {"--quiet", {false, [](const std::string&, SIM_OPTIONS& o) { return o.quiet = true; }}},
        {"--help", {false, [](const std::string&, SIM_OPTIONS& o) { return o.help = true; }}},
        {"--garbage", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 1u << 20, o.faults.garbageBytes);
         }}},
        {"--stale-answer", {false, [](const std::string&, SIM_OPTIONS& o) {
             return o.faults.staleAnswer = true;
         }}},
        {"--negative-first", {false, [](const std::string&, SIM_OPTIONS& o) {
             return o.faults.negativeFirst = true;
         }}},
        {"--drop", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 0xFFFFFFFF, o.faults.dropCount);
         }}},
        {"--silent", {false, [](const std::string&, SIM_OPTIONS& o) {
             return o.faults.silent = true;
         }}},
        {"--hang-up", {false, [](const std::string&, SIM_OPTIONS& o) {
             return o.faults.hangUp = true;
         }}},
        {"--bad-answer", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseBadAnswer(v, o.faults.badAnswer);
         }}},
        {"--answer-delay", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 600000, o.faults.answerDelayMs);
         }}},
        {"--fault-cmd", {true, [](const std::string& v, SIM_OPTIONS& o) {
             // Repeatable: each occurrence adds one command code, 0 to 255.
             uint8_t code = 0;
             if (!ParseInto(v, 255, code))
                 return false;
             o.faults.commands.push_back(code);
             return true;
         }}},
        {"--fault-limit", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 0xFFFFFFFF, o.faults.limit);
         }}},
        {"--seed", {true, [](const std::string& v, SIM_OPTIONS& o) {
             return ParseInto(v, 0xFFFFFFFF, o.faults.seed);
         }}},
    };
    return table;
}

// Splits "--name=value" into its parts; other arguments keep an empty inline value.
void SplitInlineValue(const std::string& arg, std::string& name, std::string& value,
                      bool& hasInline)
{
    // Only "--" arguments are split, at the first '=': "--link=a=b" gives value "a=b". A flag
    // given an inline value passes it to a handler that ignores it.
    size_t eq = arg.find('=');
    hasInline = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    name = hasInline ? arg.substr(0, eq) : arg;
    value = hasInline ? arg.substr(eq + 1) : std::string();
}

// UDP discovery alone is a valid transport. --link is meaningful only with a pty.
bool CheckCombination(const SIM_OPTIONS& o, std::string& error)
{
    if (o.pty && o.tcp) {
        error = "--pty and --tcp cannot be combined; run two simulators";
        return false;
    }
    if (!o.pty && !o.tcp && !o.udp) {
        error = "choose a transport: --pty, --tcp HOST:PORT or --udp-discovery ADDRESS";
        return false;
    }
    if (!o.linkPath.empty() && !o.pty) {
        error = "--link needs --pty";
        return false;
    }
    return true;
}

} // namespace

bool ParseSimOptions(int argc, char** argv, SimTerminal& terminal, SIM_OPTIONS& options,
                     std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string name, value;
        bool hasInline = false;
        SplitInlineValue(argv[i], name, value, hasInline);
        auto entry = OptionTable().find(name);
        // Unknown names are asked of SimTerminal, so its value-taking options also consume the
        // next argument.
        bool takesValue = entry != OptionTable().end() ? entry->second.takesValue
                                                      : SimTerminal::OptionTakesValue(name);
        if (takesValue && !hasInline) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // Consuming the next argument means a value beginning with "--" is still taken as the
            // value.
            value = argv[++i];
        }
        // Options are applied in order, so a repeated scalar option keeps its last value.
        if (entry != OptionTable().end()) {
            if (!entry->second.apply(value, options)) {
                error = "bad value for " + name + ": \"" + value + "\"";
                return false;
            }
        } else if (!terminal.AcceptOption(name, value)) {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    // With --help, the combination checks are skipped so that help alone succeeds.
    return options.help || CheckCombination(options, error);
}

std::string SimUsage()
{
    // The terminal's own option help is appended after the "Terminal options" heading.
    return R"(Usage: tdsim (--pty [--link PATH] | --tcp HOST:PORT) [--udp-discovery ADDRESS] [options]

A simulated payment terminal: the terminal side of the frame link, answering the tool's
commands. Runs until SIGINT or SIGTERM (exit status 0), one conversation after another.

Transports
  --pty                 create a pseudo-terminal; its slave path is printed alone on the
                        first line of standard output (open it as the terminal's serial port).
                        tdsim holds the slave open itself, so the tool may close and reopen it;
                        the exclusive-open flag a tool sets is cleared after a conversation
                        ends or the line has been quiet for a second.
  --link PATH           also create a symbolic link PATH to the pty slave (replaced if present,
                        removed at exit)
  --tcp HOST:PORT       listen for the tool on HOST:PORT (HOST a local address, default
                        127.0.0.1; port 0 picks a free port). The first output line is
                        "tcp HOST:PORT" with the real port. One connection at a time; after a
                        close the next one is accepted.
  --udp-discovery ADDRESS
                        answer UDP discovery requests arriving on the interface with this IPv4
                        address (0.0.0.0: every interface). Alone, the first output line is
                        "udp ADDRESS:PORT"; with --pty/--tcp "udp ADDRESS:PORT" follows later.
  --udp-port N          discovery port to listen on (default 13000)
  --udp-name NAME       terminal name in the answer (default TDSIM)
  --udp-tcp-port N      TCP port announced in the answer (default: the --tcp port, else 5000)
  --udp-form FORM       answer form: long (48 bytes), short (33 bytes) or bad40 (40 bytes no
                        tool accepts); default long
  --udp-repeat N        answers sent per request (default 1)
  --udp-delay MS        pause before answering a request (default 0)

Recording
  --transcript FILE     JSON lines, one object per line, appended as things happen:
                          {"kind":"frame", "time":ms since start, "sequence", "type",
                           "length", "command":"0xF0", "header":hex of the 14 header bytes,
                           "data":hex (first 256 bytes), "dataTruncated", "dataSha1",
                           "decoded":{...the terminal's reading...}, "faults":[...],
                           "answers":frames sent, "retransmission":true when a cached
                           answer was repeated}
                          {"kind":"error", "time", "error":"garbage" (bytes skipped while
                           looking for a valid header: "skipped", "bytes")|"zero length"|
                           "too large"|"data crc"|"incomplete"|"frame type", with "sequence",
                           "length", "header" where a header was readable}
                          {"kind":"event", "time", "event":"listening"|"connected"|
                           "disconnected"|"baud"|"conversation end"|"hang-up"|
                           "write failed"|"discovery", details}
  --quiet               no progress lines on standard error

Line-rate emulation
  --baud N              emulate a line of N bit/s: at most N/10 bytes per second leave and are
                        taken in. On a pty the rate follows the terminal's bit-rate switch
                        (0xF7), and the pty's speed is set too; the rate returns to N when a
                        conversation ends.

Fault injection (all off by default; combine freely)
  --garbage N           N bytes of noise, including stray 0xA5 bytes and false header starts,
                        before every answer frame
  --stale-answer        before the real answer, an answer carrying the previous sequence
                        number (data: the command code and status 0xEE)
  --negative-first      answer the first try of each request with a 0x81 frame; a retry (same
                        sequence number) gets the real answer
  --drop N              send no answer to the first N matching requests (retries included);
                        the request is still carried out, and a retry of a request whose answer
                        was dropped gets the same answer again (with --stale-answer the stale
                        answer still goes out)
  --silent              never answer (frames are still recorded)
  --hang-up             instead of answering, close the sending side of the TCP connection (the
                        tool sees the connection end); later requests on that connection are
                        still recorded, never answered. On a pty: no answer
  --bad-answer KIND     spoil the answer frame: zero-length (header announcing 0 bytes, no
                        data), data-crc (wrong data CRC) or truncated (half the data, then
                        nothing)
  --answer-delay MS     wait before answering
  --fault-cmd CODE      restrict the faults to requests with this command code (for example
                        0xF1); may be repeated
  --fault-limit N       faults hit only the first N matching requests (retries of a request
                        count with it); 0 = all (default)
  --seed N              seed of the noise generator (default 1)

  --help                this text

Terminal options
)" + SimTerminal::OptionsHelp();
}
