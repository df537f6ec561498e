#pragma once
// Progress reported by long commands (file download, delete with progress frames). The fields
// are those of a progress message: what is being done, the amount of work (0 = no ratio) and
// the work done so far. The receiver must not keep references to text beyond the call.
#include <cstdint>
#include <string>

class CommandProgress {
public:
    virtual ~CommandProgress() = default;
    virtual void Report(const std::string& text, uint32_t total, uint32_t position) = 0;
};
