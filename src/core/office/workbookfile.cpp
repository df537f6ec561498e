// Chooses a reader by what the file holds rather than what it is called.
#include "common/textutil.h"
#include "office/workbookreaders.h"
#include "office/xlsbook.h"

#include <cstring>
#include <filesystem>
#include <fstream>

bool ReadWorkbookFile(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                      const WORKBOOK_LIMITS& limits)
{
    std::string ignored;
    error = error ? error : &ignored;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open file";
        return false;
    }
    // Zero-filling and gcount let files shorter than eight bytes be tested safely. The OLE2 test
    // needs all eight bytes.
    char head[8] = {};
    in.read(head, sizeof head);
    size_t got = static_cast<size_t>(in.gcount());
    static const char kOle2[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    // Content tests come before the name test, so an OLE2 or zip file is never read as CSV
    // whatever its extension.
    if ((got == sizeof head && std::memcmp(head, kOle2, sizeof head) == 0) || LooksLikeBareBiff(path))
        return ReadXlsWorkbook(path, book, error, limits);
    // Any zip archive is handed to the .xlsx reader, which decides whether it holds a workbook.
    if (got >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0)
        return ReadXlsxWorkbook(path, book, error, limits);
    // Text is recognised only by extension, because CSV has no signature.
    if (EndsWithNoCase(path, ".csv") || EndsWithNoCase(path, ".txt"))
        return ReadCsvWorkbook(path, book, error, limits);
    *error = "not a workbook";
    return false;
}

bool WorkbookFileSizeWithin(const std::string& path, const WORKBOOK_LIMITS& limits,
                            std::string& error)
{
    std::error_code ec;
    // The non-throwing overload turns a missing or unreadable file into the error message instead
    // of an exception.
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot open file";
        return false;
    }
    if (size > limits.maxFileBytes) {
        error = "file too large";
        return false;
    }
    return true;
}
