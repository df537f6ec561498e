#pragma once
// The list of unlock codes obtained on the tamper page, and its export file.
#include <ctime>
#include <string>
#include <vector>

#include "mes/tamperrequest.h"

struct TAMPER_AUTH_ROW {
    int number = 0;            // 1-based, the row count at the time of adding
    bool online = true;        // identification code (online) or QR data (offline)
    std::string sn;
    std::string idCode;
    std::string unlockCode;
    std::string time;          // "YYYY-MM-DD HH:MM:SS"
};

class TamperAuthList {
public:
    // Adds the row of a successful request, stamped with the given local time.
    const TAMPER_AUTH_ROW& Add(const PEDUnlockRemoteAuth& request, const std::tm& when);
    void Clear() { rows_.clear(); }
    const std::vector<TAMPER_AUTH_ROW>& Rows() const { return rows_; }
    bool Empty() const { return rows_.empty(); }

    // The export text: the title line, then one line per row, each ending in a line feed.
    // Texts from the server have their line breaks and control characters replaced.
    std::string ExportText() const;
    // Writes the export text to path; false with the error message on failure.
    bool Export(const std::string& path, std::string& error) const;

private:
    std::vector<TAMPER_AUTH_ROW> rows_;
};

// The type text of a row in the active language.
std::string TamperAuthTypeText(bool online);
