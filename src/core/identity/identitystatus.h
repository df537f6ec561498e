#pragma once
// Where the identity write reports its progress: the status line and the operator's log.
// Calls come from the thread that runs the write; a window marshals them to its own thread.
#include <string>

class IdentityStatus {
public:
    virtual ~IdentityStatus() = default;
    virtual void Status(const std::string& text) = 0;
    virtual void Log(const std::string& line) = 0;
};

// Reports nothing (for callers without a status line).
class SilentIdentityStatus : public IdentityStatus {
public:
    void Status(const std::string&) override {}
    void Log(const std::string&) override {}
};
