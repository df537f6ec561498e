#pragma once
// The entries of a configuration block as a page lists them: consecutive NUL-terminated
// entries, each split at its first "=" into name and value (the last entry may lack its NUL).
#include <string>
#include <utility>
#include <vector>

using CONFIG_ENTRIES = std::vector<std::pair<std::string, std::string>>;

// Fills entries in block order. An entry without "=" (an empty one included) stops the split:
// false, with the entries before it kept.
bool SplitConfigBlock(const std::string& block, CONFIG_ENTRIES& entries);
