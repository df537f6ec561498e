#pragma once
// The daily CSV log of successful identity writes: one file per day in the tool's home
// ("YYYY-MM-DD.log.csv", or "MSR_EXCEPTION_YYYY-MM-DD.log.csv" for a terminal whose magnetic
// head is in the exception list), a header line when the file is new, 44 columns of unquoted
// values ("N/A" for empty ones), taken from the request and the information block.
#include "jobs/jobrequests.h"

#include <ctime>
#include <string>

// The file a row of this moment goes to.
std::string IdentityCsvPath(const S_SET_TERMINAL& request, const std::tm& now);

// Appends the row (and the header for a new file); false when the file cannot be written.
bool WriteIdentityCsvRow(const S_SET_TERMINAL& request, const std::tm& now);

// A value made safe for an unquoted CSV cell: line breaks and control characters become blanks
// and commas semicolons, so a value can never add a row or shift the columns.
std::string CsvCell(const std::string& value);
