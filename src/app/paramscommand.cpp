/*
 * Headless show and set for the package's parameter files. Both commands open the package through
 * PackageDocument with a ConsoleUi, load a ParamSet from the document tree's root and answer with
 * one JSON object printed by PrintJson. Show turns each source into FileJson, which holds one
 * RowJson per parameter plus the file's messages. Set parses every FILE:NAME=VALUE first, then
 * applies them all and calls WriteBack before saving the package; it stops at the first failure,
 * so nothing is saved.
 */
#include "paramscommand.h"

#include "consoleui.h"

#include "common/codepage.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "cjsontext.h"
#include "package/packagedocument.h"
#include "params/paramproblem.h"
#include "params/paramrules.h"
#include "params/paramset.h"

#include <cstdio>
#include <string>
#include <vector>

using enum StringId;

namespace {

constexpr const char* kUsage =
    "usage: tdtool --params-show PACKAGE\n"
    "       tdtool --params-set PACKAGE [--output OUT.pkg] FILE:NAME=VALUE...\n";

// Any type not named here, PARAM_STRING included, is reported as "STRING".
const char* TypeName(int32_t type)
{
    switch (type) {
    case PARAM_READ_ONLY: return "READ_ONLY";
    case PARAM_HIDE: return "HIDE";
    case PARAM_NUMBER: return "NUMBER";
    case PARAM_HEX: return "HEX";
    case PARAM_INT: return "INT";
    case PARAM_BOOLEAN: return "BOOLEAN";
    case PARAM_SELECT: return "SELECT";
    default: return "STRING";
    }
}

const char* EncodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Gb18030: return "GB18030";
    case TextEncoding::Unknown: break;
    }
    return "unknown";
}

// A stored name for JSON: as it is when UTF-8, else read as GB18030.
std::string JsonName(const std::string& bytes)
{
    // JSON text must be UTF-8. Valid UTF-8 passes through unchanged; other bytes are decoded as
    // GB18030, and when that fails the raw bytes are given as hex, so a value is always present.
    if (IsValidUtf8(bytes))
        return bytes;
    return DecodeText(bytes, TextEncoding::Gb18030).value_or(BytesToHex(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

cJSON* RowJson(const ParamFile& file, size_t index)
{
    const PARAM_ROW& row = file.Rows()[index];
    cJSON* item = cJSON_CreateObject();
    // row.line counts from zero, while the JSON line counts from one.
    cJSON_AddNumberToObject(item, "line", row.line + 1);
    cJSON_AddStringToObject(item, "name", row.name.c_str());
    cJSON_AddStringToObject(item, "value", row.value.c_str());
    cJSON_AddStringToObject(item, "display", ParamDisplayText(row.attribute, row.value).c_str());
    cJSON_AddStringToObject(item, "type", TypeName(row.attribute.type));
    const KEY_ATTRIBUTE& a = row.attribute;
    // Limits depend on the type: lengths for string, number and hex, a numeric range for INT, and
    // a stored-to-display map for BOOLEAN and SELECT. READ_ONLY and HIDE rows carry no limits.
    if (a.type == PARAM_STRING || a.type == PARAM_NUMBER || a.type == PARAM_HEX) {
        cJSON_AddNumberToObject(item, "minLength", a.minLength);
        cJSON_AddNumberToObject(item, "maxLength", a.maxLength);
    } else if (a.type == PARAM_INT) {
        cJSON_AddNumberToObject(item, "minValue", a.minValue);
        cJSON_AddNumberToObject(item, "maxValue", a.maxValue);
    } else if (a.type == PARAM_BOOLEAN || a.type == PARAM_SELECT) {
        cJSON* choices = cJSON_AddObjectToObject(item, "choices");
        const auto& map = a.type == PARAM_BOOLEAN ? a.boolean.storedToDisplay : a.select.storedToDisplay;
        for (const auto& [stored, display] : map)
            cJSON_AddStringToObject(choices, stored.c_str(), display.c_str());
    }
    cJSON_AddBoolToObject(item, "hidden", row.hidden);
    cJSON_AddBoolToObject(item, "readOnly", row.readOnly);
    // "problem" is written only when RowProblem returns a nonzero problem, so its absence means
    // none was found.
    if (PARAM_PROBLEM problem = file.RowProblem(index))
        cJSON_AddStringToObject(item, "problem", ParamProblemText(problem).c_str());
    return item;
}

cJSON* FileJson(const PARAM_SOURCE& source)
{
    const ParamFile& file = source.file;
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", CodePageToUtf8(source.name).c_str());
    cJSON_AddStringToObject(item, "encoding", EncodingName(file.Encoding()));
    cJSON_AddBoolToObject(item, "readOnly", file.ReadOnly());
    cJSON* rows = cJSON_AddArrayToObject(item, "parameters");
    for (size_t i = 0; i < file.Rows().size(); ++i)
        cJSON_AddItemToArray(rows, RowJson(file, i));
    cJSON* messages = cJSON_AddArrayToObject(item, "messages");
    for (const PARAM_MESSAGE& message : file.Messages()) {
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddNumberToObject(entry, "line", message.line);
        cJSON_AddStringToObject(entry, "text", ParamMessageText(message).c_str());
        cJSON_AddItemToArray(messages, entry);
    }
    return item;
}

void PrintJson(const CJsonPtr& root)
{
    std::printf("%s\n", PrintJsonCompact(root.get()).c_str());
}

int Show(const std::string& package)
{
    ConsoleUi ui;
    PackageDocument document(ui);
    // A package that does not open gives exit 1 with nothing on standard output.
    if (!document.OpenPackage(package))
        return 1;
    ParamSet params;
    params.Load(document.Tree().Root());
    CJsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "package", JsonName(package).c_str());
    cJSON* files = cJSON_AddArrayToObject(root.get(), "files");
    for (size_t i = 0; i < params.Count(); ++i)
        cJSON_AddItemToArray(files, FileJson(params.Source(i)));
    PrintJson(root);
    return 0;
}

struct Assignment {
    std::string file, name, value;
};

bool ParseAssignment(const std::string& text, Assignment& out)
{
    const size_t colon = text.find(':');
    const size_t eq = colon == std::string::npos ? colon : text.find('=', colon + 1);
    // Rejected cases are: no colon, an empty file part, no '=' after the colon, or an empty name.
    // An empty value is allowed.
    if (colon == 0 || eq == std::string::npos || eq == colon + 1) {
        std::fprintf(stderr, "tdtool: %s\n", StrPrintf(LoadStr(S_PARAM_ARGUMENT_FMT), text.c_str()).c_str());
        return false;
    }
    out = {text.substr(0, colon), text.substr(colon + 1, eq - colon - 1), text.substr(eq + 1)};
    return true;
}

int Set(const std::vector<std::string>& args)
{
    // args[0] is the command name and args[1] the package; the argc check in RunParamsSet
    // guarantees both exist.
    const std::string package = args[1];
    // Without --output the package is overwritten in place; a later --output replaces an earlier
    // one.
    std::string output = package;
    std::vector<Assignment> assignments;
    for (size_t i = 2; i < args.size(); ++i) {
        // An "--output" with no word after it is parsed as an assignment, which fails for lack of
        // a colon and exits 2.
        if (args[i] == "--output" && i + 1 < args.size()) {
            output = args[++i];
            continue;
        }
        Assignment assignment;
        if (!ParseAssignment(args[i], assignment))
            return 2;
        assignments.push_back(assignment);
    }
    // A package with no assignments is a usage error, not an empty save.
    if (assignments.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ConsoleUi ui;
    PackageDocument document(ui);
    if (!document.OpenPackage(package))
        return 1;
    ParamSet params;
    params.Load(document.Tree().Root());
    // The first value that fails its definition ends the run before WriteBack, so nothing is
    // written or saved.
    for (const Assignment& a : assignments) {
        std::string error;
        if (!params.SetNamedValue(a.file, a.name, a.value, error)) {
            std::fprintf(stderr, "tdtool: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    // The values set so far live in the ParamSet; WriteBack must run before SavePackage for the
    // saved package to carry them.
    if (!params.WriteBack(error)) {
        std::fprintf(stderr, "tdtool: %s\n", error.c_str());
        return 1;
    }
    if (!document.SavePackage(output))
        return 1;
    CJsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "package", JsonName(output).c_str());
    cJSON* set = cJSON_AddArrayToObject(root.get(), "set");
    // The report echoes the assignments as given on the command line, not values read back from
    // the package.
    for (const Assignment& a : assignments) {
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "file", JsonName(a.file).c_str());
        cJSON_AddStringToObject(entry, "name", JsonName(a.name).c_str());
        cJSON_AddStringToObject(entry, "value", JsonName(a.value).c_str());
        cJSON_AddItemToArray(set, entry);
    }
    PrintJson(root);
    return 0;
}

} // namespace

int RunParamsShow(int argc, char** argv)
{
    // Exactly one argument, the package, must follow the command name.
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return Show(argv[2]);
}

int RunParamsSet(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return Set(std::vector<std::string>(argv + 1, argv + argc));
}
