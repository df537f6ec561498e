#pragma once
#include "common/stringids.h"

// One row of the compiled string table (generated from resources/strings/strings.tsv).
struct StringTableEntry {
    const char* name;     // "S_..." as in the table
    const char* chinese;  // UTF-8
    const char* english;
};

// Indexed by StringId.
extern const StringTableEntry kStringTable[kStringCount];
