/*
 * Parses an operation name and a serial or TCP target, asks for confirmation where needed, then
 * looks for an authorisation card. A card read that fails or lacks the operation's right yields a
 * refused result without touching the terminal; otherwise RunMaintenance performs the operation
 * with the card as authority. One JSON line goes to standard output and messages go to standard
 * error. Exit 2 on a usage error or a declined confirmation, 0 on success, 1 otherwise.
 */
#include "app/maintenancecommand.h"

#include "app/cardcommand.h"
#include "auth/authcard.h"
#include "auth/maintenance.h"
#include "auth/maintenancecardauthority.h"
#include "common/strings.h"
#include "link/portdiscovery.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using enum StringId;

// Filled by ParseArguments; the operation pointer stays null until argv[2] names a known
// operation.
struct MAINTENANCE_OPTIONS {
    const MAINTENANCE_OPERATION* operation = nullptr;
    MAINTENANCE_TARGET target;
    bool pinFromStdin = false;
    bool confirmed = false;
    int cardWaitSeconds = 0;   // 0: one look at the readers
};

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: tdtool --maintenance OPERATION (-p N | --tcp HOST:PORT) [-b RATE] [--pin-stdin] "
                 "[--card-wait SECONDS] [--yes]\n"
                 "  OPERATION: clear-password ped-unlock clear-capk format\n");
}

bool ParseValue(const std::string& option, const std::string& value, MAINTENANCE_OPTIONS& o)
{
    char* end = nullptr;
    // A digit string is treated as a port number and mapped to a port name; anything else is used
    // as the name itself.
    if (option == "-p") {
        const bool number = value.find_first_not_of("0123456789") == std::string::npos;
        o.target.port = number ? PortNameFromNumber(static_cast<unsigned>(std::atoi(value.c_str()))) : value;
        return !o.target.port.empty();
    }
    if (option == "--tcp") {
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos)
            return false;
        o.target.network = true;
        o.target.host = value.substr(0, colon);
        const unsigned long port = std::strtoul(value.c_str() + colon + 1, &end, 10);
        o.target.tcpPort = static_cast<uint32_t>(port);
        return !o.target.host.empty() && *end == '\0' && port > 0 && port < 65536;
    }
    if (option == "-b") {
        o.target.baud = static_cast<uint32_t>(std::strtoul(value.c_str(), &end, 10));
        return *end == '\0' && o.target.baud != 0;
    }
    if (option == "--card-wait") {
        const long seconds = std::strtol(value.c_str(), &end, 10);
        // The value is stored before it is checked, but a failed check makes the whole parse fail.
        o.cardWaitSeconds = static_cast<int>(seconds);
        return *end == '\0' && seconds >= 0 && seconds <= 3600;
    }
    return false;
}

bool ParseArguments(int argc, char** argv, MAINTENANCE_OPTIONS& o)
{
    if (argc < 3 || (o.operation = FindMaintenanceOperation(std::string(argv[2]))) == nullptr)
        return false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pin-stdin")
            o.pinFromStdin = true;
        else if (option == "--yes")
            o.confirmed = true;
        else if (i + 1 >= argc || !ParseValue(option, argv[++i], o))
            return false;
    }
    // At least one of -p or --tcp is required.
    return !o.target.port.empty() || o.target.network;
}

// Formatting deletes every file on the terminal: the operator confirms it on the terminal.
bool ConfirmFormat(const MAINTENANCE_OPTIONS& o)
{
    // Only the operation with index 4 asks for confirmation, and --yes skips it.
    if (o.operation->index != 4 || o.confirmed)
        return true;
    // Without a terminal on standard input nobody can answer, so the run is refused with a hint to
    // use --yes.
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s (--yes)\n", LoadStr(S_MAINT_FORMAT_CONFIRM));
        return false;
    }
    std::fprintf(stderr, "%s [y/N] ", LoadStr(S_MAINT_FORMAT_CONFIRM));
    std::string answer;
    // Only "y", "Y" or "yes" confirms; end of input or any other answer declines.
    return std::getline(std::cin, answer) && (answer == "y" || answer == "Y" || answer == "yes");
}

class ConsoleMaintenanceOwner : public MaintenanceOwner {
public:
    void MaintenanceStatus(const std::string& text) override
    {
        if (!text.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    // Messages are printed whatever their flag says.
    void MaintenanceMessage(const std::string& text, bool) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

const char* CupKeyState(const MAINTENANCE_RESULT& r)
{
    if (!r.cupKeyAsked)
        return "none";
    return r.cupKeyOk ? "downloaded" : "failed";
}

void PrintResult(const MAINTENANCE_OPERATION& op, const MAINTENANCE_RESULT& r, int cardKind)
{
    cJSON* object = cJSON_CreateObject();
    // When a CUP key was requested, it must also have been downloaded for the run to count as a
    // success.
    const bool success = r.ok && (!r.cupKeyAsked || r.cupKeyOk);
    cJSON_AddStringToObject(object, "result", success ? "success" : "failure");
    cJSON_AddStringToObject(object, "operation", op.commandName);
    cJSON_AddStringToObject(object, "text", r.text.c_str());
    cJSON_AddStringToObject(object, "reason", r.reason.c_str());
    cJSON_AddStringToObject(object, "cupKey", CupKeyState(r));
    cJSON_AddNumberToObject(object, "cardKind", cardKind);
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(object);
}

// An operation the card grants no right to: the page's button would be disabled.
MAINTENANCE_RESULT Refused(const MAINTENANCE_OPERATION& op, const std::string& reason)
{
    MAINTENANCE_RESULT r;
    r.reason = reason;
    r.text = std::string(LoadStr(op.failure)) + " " + LoadStr(S_MAINT_REASON) + reason;
    std::fprintf(stderr, "%s\n", r.text.c_str());
    return r;
}

} // namespace

int RunMaintenanceCommand(int argc, char** argv)
{
    MAINTENANCE_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    if (!ConfirmFormat(options))
        return 2;
    const MAINTENANCE_OPERATION& op = *options.operation;
    // Without a card the operation goes on and fails with the no-card text after the handshake,
    // as the page's operation does; a card refused while it was read ends here.
    AuthCard card;
    ConsoleCardOwner cardOwner(options.pinFromStdin);
    MAINTENANCE_RESULT result;
    // A card that is merely absent does not stop the run; only a read that the owner reports as
    // failed is refused here.
    if (!WaitForAuthCard(card, cardOwner, options.cardWaitSeconds) && cardOwner.Failed()) {
        result = Refused(op, cardOwner.LastMessage());
    } else if (card.inUse && card.info.rights[static_cast<size_t>(op.right)] == 0) {
        result = Refused(op, LoadStr(S_NO_ACCESS_RIGHTS));
    } else {
        MaintenanceCardAuthority authority(card, cardOwner);
        ConsoleMaintenanceOwner owner;
        result = RunMaintenance(op.index, options.target, authority, owner);
    }
    // kCardNone is reported when no card was in use.
    PrintResult(op, result, card.inUse ? card.info.kind : kCardNone);
    // The same rule as in PrintResult decides the exit code, so "success" in the JSON always
    // matches exit 0.
    return result.ok && (!result.cupKeyAsked || result.cupKeyOk) ? 0 : 1;
}
