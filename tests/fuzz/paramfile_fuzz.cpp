// Application parameter files: read, every visible value edited, and written back. An unedited
// file must be written back byte for byte.
#include "params/paramfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ParamFile::kMaxFileSize)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ParamFile::HasSeparatorLine(bytes);
    ParamFile file;
    if (!file.Parse(bytes))
        return 0;
    const std::optional<std::string> unchanged = file.Compose();
    if (!file.ReadOnly() && (!unchanged || *unchanged != bytes))
        std::abort();
    for (size_t row : file.VisibleRows()) {
        file.SetValue(row, "1");
        file.RowProblem(row);
    }
    file.InvalidEdits();
    if (file.Compose()) {
        ParamFile again;
        again.Parse(*file.Compose());
    }
    return 0;
}
