#pragma once
// After an identity write: read the configuration block back, compare it with what was
// written, append the page's own entries, report the block to the MES ("snDown") and the label
// printer. The block ends up in request.info.
#include "identity/identitystatus.h"
#include "jobs/jobrequests.h"

#include <string>

// "" on success, else the error text.
std::string VerifyIdentityWrite(S_SET_TERMINAL& request, IdentityStatus& status);

// The comparison alone: "" when every non-empty expected value equals (ignoring case) the
// block's value, else "信息校验失败" followed by one line per mismatch.
std::string CompareWrittenIdentity(const S_SET_TERMINAL& request, const std::string& block);

// Appends the page's entries to a configuration block (NUL-terminated each) within
// kTerminalInfoCapacity bytes; false when they do not fit.
bool AppendIdentityEntries(const S_SET_TERMINAL& request, std::string& block);
