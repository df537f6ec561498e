#pragma once
// After an identity write: read the configuration block back, compare it with what was
// written, append the page's own entries, report the block to the MES ("snDown") and the label
// printer. The block ends up in request.info.
#include "identity/identitystatus.h"
#include "jobs/jobrequests.h"

#include <string>
#include <utility>
#include <vector>

// "" on success, else the error text.
std::string VerifyIdentityWrite(S_SET_TERMINAL& request, IdentityStatus& status);

// The keys of the block compared after a write with the values expected there: every non-empty
// written value; the CID only when the write set it (setCid), otherwise it is the card's, not
// the terminal's.
std::vector<std::pair<std::string, std::string>> ComparedIdentityValues(const S_SET_TERMINAL& request);

// The comparison alone: "" when every non-empty expected value equals (ignoring case) the
// block's value, else "信息校验失败" followed by one line per mismatch.
std::string CompareWrittenIdentity(const S_SET_TERMINAL& request, const std::string& block);

// Appends the page's entries to a configuration block (NUL-terminated each) within
// kTerminalInfoCapacity bytes, after terminating a last entry that came without its NUL;
// false when they do not fit.
bool AppendIdentityEntries(const S_SET_TERMINAL& request, std::string& block);
