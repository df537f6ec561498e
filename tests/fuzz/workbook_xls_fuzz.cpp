// The workbook reader on .xls files, through the one entry point that picks the reader by
// the file's content and name. Limits keep a hostile file from asking for gigabytes.
#include "fuzzinput.h"
#include "office/workbookreaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzFile(data, size, ".xls");
    WORKBOOK_LIMITS limits;
    limits.maxCells = 100000;
    limits.maxTextBytes = 16 << 20;
    limits.maxPartBytes = 16 << 20;
    limits.maxFileBytes = 16 << 20;
    WORKBOOK_DATA book;
    std::string error;
    ReadWorkbookFile(path, book, &error, limits);
    return 0;
}
