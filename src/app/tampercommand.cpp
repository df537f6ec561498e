/*
 * Sends remote tamper authorisation requests in the order given on the command line and prints one
 * JSON line per request. RunTamperCommand looks for an authorisation card once and turns a missing
 * card or a missing tamper right into a refusal text. It then builds a TamperAuthController whose
 * requests go through RemoteTamperAuth with the card's authority and a console owner. Each input
 * goes through Submit, or under a refusal is answered with that text alone; PrintRequest reads the
 * controller's last row for requests that were added. The export runs after all inputs.
 */
#include "app/tampercommand.h"

#include "app/cardcommand.h"
#include "auth/authcard.h"
#include "auth/maintenance.h"
#include "auth/maintenancecardauthority.h"
#include "auth/remotetamper.h"
#include "common/strings.h"
#include "mes/qrdecoder.h"
#include "mes/tampercontroller.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using enum StringId;

enum class TamperInputKind { IdCode, QrPicture, QrData };

struct TAMPER_INPUT {
    TamperInputKind kind;
    std::string value;
};

struct TAMPER_OPTIONS {
    std::vector<TAMPER_INPUT> inputs;
    std::string exportPath;
    bool pinFromStdin = false;
    int cardWaitSeconds = 0;   // 0: one look at the readers
};

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: tdtool --tamper [--id-code CODE]... [--qr PICTURE]... [--qr-data BASE64]... "
                 "[--export FILE] [--pin-stdin] [--card-wait SECONDS]\n"
                 "  at least one --id-code, --qr or --qr-data\n");
}

// --card-wait must be a whole number from 0 to 3600: "30" passes, "30s" leaves end at 's' and
// fails, and "" fails. The last line refuses only an empty --export path; input values may be
// empty.
bool ParseValue(const std::string& option, const std::string& value, TAMPER_OPTIONS& o)
{
    if (option == "--id-code")
        o.inputs.push_back({TamperInputKind::IdCode, value});
    else if (option == "--qr")
        o.inputs.push_back({TamperInputKind::QrPicture, value});
    else if (option == "--qr-data")
        o.inputs.push_back({TamperInputKind::QrData, value});
    else if (option == "--export")
        o.exportPath = value;
    else if (option == "--card-wait") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        o.cardWaitSeconds = static_cast<int>(seconds);
        return !value.empty() && *end == '\0' && seconds >= 0 && seconds <= 3600;
    } else
        return false;
    return option != "--export" || !value.empty();
}

bool ParseArguments(int argc, char** argv, TAMPER_OPTIONS& o)
{
    // --pin-stdin is the only option without a value; an unknown option, or one with nothing after
    // it, fails parsing.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pin-stdin")
            o.pinFromStdin = true;
        else if (i + 1 >= argc || !ParseValue(option, argv[++i], o))
            return false;
    }
    return !o.inputs.empty();
}

// The option names without their dashes, used as "input" in the JSON.
const char* InputName(TamperInputKind kind)
{
    switch (kind) {
    case TamperInputKind::IdCode: return "id-code";
    case TamperInputKind::QrPicture: return "qr";
    case TamperInputKind::QrData: return "qr-data";
    }
    return "";
}

// The status texts of the requests go to standard error, as the page shows them in its status panel.
class ConsoleTamperOwner : public MaintenanceOwner {
public:
    void MaintenanceStatus(const std::string& text) override
    {
        if (!text.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    void MaintenanceMessage(const std::string& text, bool) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

void PrintJson(cJSON* object)
{
    char* text = cJSON_PrintUnformatted(object);
    if (text)
        std::printf("%s\n", text);
    // Flushed per line, so each request's result reaches standard output before the next request
    // starts.
    std::fflush(stdout);
    cJSON_free(text);
    cJSON_Delete(object);
}

// One request's line: the input, and either the listed row or the message the page would show.
void PrintRequest(const TAMPER_INPUT& input, const TAMPER_OUTCOME& outcome, const std::string& decoded,
                  const TamperAuthController& controller)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "result", outcome.added ? "success" : "failure");
    cJSON_AddStringToObject(object, "input", InputName(input.kind));
    cJSON_AddStringToObject(object, "value", input.value.c_str());
    // Only a picture has a decoded text, which ImportPicture fills.
    if (input.kind == TamperInputKind::QrPicture)
        cJSON_AddStringToObject(object, "decoded", decoded.c_str());
    cJSON_AddBoolToObject(object, "requested", outcome.requested);
    if (outcome.added) {
        // An added request is read as the last row of the controller's list, so each line must be
        // printed right after its own Submit.
        const TAMPER_AUTH_ROW& row = controller.List().Rows().back();
        cJSON_AddNumberToObject(object, "number", row.number);
        cJSON_AddStringToObject(object, "type", TamperAuthTypeText(row.online).c_str());
        cJSON_AddStringToObject(object, "sn", row.sn.c_str());
        cJSON_AddStringToObject(object, "idCode", row.idCode.c_str());
        cJSON_AddStringToObject(object, "unlockCode", row.unlockCode.c_str());
        cJSON_AddStringToObject(object, "time", row.time.c_str());
    }
    cJSON_AddStringToObject(object, "message", outcome.message.c_str());
    PrintJson(object);
}

TAMPER_OUTCOME Submit(TamperAuthController& controller, const TAMPER_INPUT& input, std::string& decoded)
{
    switch (input.kind) {
    case TamperInputKind::IdCode: return controller.SubmitIdCode(input.value);
    case TamperInputKind::QrPicture: return controller.ImportPicture(QrDecoderProgram(), input.value, decoded);
    case TamperInputKind::QrData: return controller.SubmitQrData(input.value);
    }
    return {};
}

// Without a card holding the tamper right the page's inputs stay disabled: the reason, or empty.
std::string CardRefusal(bool cardFound, const AuthCard& card)
{
    // The card is checked before its rights, so a card that is not in use reports no card.
    if (!cardFound || !card.inUse)
        return LoadStr(S_NO_IC_CARD);
    if (card.info.rights[kRightTamperPage] == 0)
        return LoadStr(S_NO_ACCESS_RIGHTS);
    return "";
}

bool ExportList(const TamperAuthController& controller, const std::string& path)
{
    // Exporting needs at least one request that succeeded; otherwise nothing is written and the
    // result is false.
    if (!controller.CanExport()) {
        std::fprintf(stderr, "tdtool: nothing to export to %s: no request succeeded\n", path.c_str());
        return false;
    }
    std::string message;
    const bool ok = controller.Export(path, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return ok;
}

} // namespace

int RunTamperCommand(int argc, char** argv)
{
    TAMPER_OPTIONS options;
    if (!ParseArguments(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    AuthCard card;
    ConsoleCardOwner cardOwner(options.pinFromStdin);
    // The card is looked up once, with the given wait (0 for one look), and the result holds for
    // every input.
    const bool cardFound = WaitForAuthCard(card, cardOwner, options.cardWaitSeconds);
    const std::string refusal = CardRefusal(cardFound, card);

    MaintenanceCardAuthority authority(card, cardOwner);
    ConsoleTamperOwner owner;
    TamperAuthController controller(
        [&](PEDUnlockRemoteAuth& request) { return RemoteTamperAuth(authority, owner, request); });

    bool allAdded = true;
    for (const TAMPER_INPUT& input : options.inputs) {
        std::string decoded;
        TAMPER_OUTCOME outcome;
        // Under a refusal no request is sent, but each input still gets its message on standard
        // error and its JSON line.
        if (refusal.empty())
            outcome = Submit(controller, input, decoded);
        else
            outcome.message = refusal;
        if (!outcome.added)
            std::fprintf(stderr, "%s\n", outcome.message.c_str());
        PrintRequest(input, outcome, decoded, controller);
        allAdded = allAdded && outcome.added;
    }
    // The export is tried whenever a path is given, even after failed requests, and its failure
    // alone makes the exit 1.
    const bool exported = options.exportPath.empty() || ExportList(controller, options.exportPath);
    return allAdded && exported ? 0 : 1;
}
