/*
 * Implements the two workbook commands. --workbook-dump opens a workbook, selects sheet N and
 * writes it as CSV to standard output, with a short description on standard error.
 * --workbook-convert hands both paths to ConvertWorkbookToXls and prints the sheet and cell counts
 * as one JSON line. Command-line errors go through RefuseCommandLine; open, conversion and write
 * errors are printed on standard error and return 1.
 */
#include "workbookcommands.h"

#include "usage.h"

#include "office/excelunit.h"
#include "office/workbookconvert.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The whole text must be a decimal number of at least 1. "0", "2a", "+3" (from_chars takes no plus
// sign), an empty text and a value beyond int all fail.
bool ParseSheetNumber(const char* text, int* number)
{
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, *number);
    return result.ec == std::errc() && result.ptr == end && *number >= 1;
}

void PrintJson(cJSON* object)
{
    char* text = cJSON_PrintUnformatted(object);
    if (text) {
        std::printf("%s\n", text);
        cJSON_free(text);
    }
    cJSON_Delete(object);
}

} // namespace

int RunWorkbookDump(int argc, char** argv)
{
    int sheet = 1;
    // Only two shapes are accepted: FILE alone (argc 3) or FILE --sheet N (argc 5).
    if (argc == 5 && std::strcmp(argv[3], "--sheet") == 0) {
        if (!ParseSheetNumber(argv[4], &sheet))
            return RefuseCommandLine(std::string("not a sheet number: ") + argv[4]);
    } else if (argc != 3) {
        return RefuseCommandLine("usage: tdtool --workbook-dump FILE [--sheet N]");
    }
    TExcelUnit excel;
    if (!excel.Open(argv[2])) {
        std::fprintf(stderr, "tdtool: %s: %s\n", argv[2], excel.LastError().c_str());
        return 1;
    }
    if (!excel.SelectSheet(sheet)) {
        std::fprintf(stderr, "tdtool: %s has %d sheet(s), no sheet %d\n", argv[2], excel.SheetCount(), sheet);
        return 1;
    }
    // sheets is indexed from 0 while sheet numbers count from 1; the index relies on SelectSheet
    // having accepted the number.
    const WorkSheet& active = excel.Workbook().sheets[static_cast<size_t>(sheet - 1)];
    std::fprintf(stderr, "tdtool: sheet %d \"%s\", %u row(s), %u column(s)\n", sheet, active.Name().c_str(),
                 active.LastRow(), active.LastColumn());
    if (!WriteSheetCsv(active, stdout)) {
        std::fprintf(stderr, "tdtool: cannot write standard output\n");
        return 1;
    }
    return 0;
}

int RunWorkbookConvert(int argc, char** argv)
{
    if (argc != 4)
        return RefuseCommandLine("usage: tdtool --workbook-convert IN OUT");
    WORKBOOK_CONVERSION result;
    std::string error;
    if (!ConvertWorkbookToXls(argv[2], argv[3], &result, &error)) {
        std::fprintf(stderr, "tdtool: %s -> %s: %s\n", argv[2], argv[3], error.c_str());
        return 1;
    }
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "input", argv[2]);
    cJSON_AddStringToObject(json, "output", argv[3]);
    cJSON_AddNumberToObject(json, "sheets", result.sheets);
    // cJSON stores numbers as double, so the cell count is converted explicitly.
    cJSON_AddNumberToObject(json, "cells", static_cast<double>(result.cells));
    PrintJson(json);
    return 0;
}
