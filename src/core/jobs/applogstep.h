#pragma once
// The download's database-and-log step, performed by the job's owner while the job waits:
// the terminal's serial number is read over the job's link, then, as the job record asks,
// a "fileDown" record goes to the MES and a line goes into the day's "AppDown" log.
#include "jobs/jobrequests.h"

#include <ctime>
#include <string>

class CMesCheck;

class AppLogStep {
public:
    // mes may be null when no MES client exists; a database request then fails.
    explicit AppLogStep(CMesCheck* mes) : mes_(mes) {}
    // True on success; false with request.errorText.
    bool Run(S_SET_APP_LOG& request);

private:
    CMesCheck* mes_;
};

// The day's log file: "<home>/AppDown_YYYYMMDD.log".
std::string AppDownLogPath(const std::tm& localDate);

// Appends one download line, writing the header first into a new file. The serial number
// and package name are written as CSV fields (control characters replaced, quoted when they
// hold a comma), so no value can break or forge a line. False with errorText
// "Failed to fopen(<path>)" when the file cannot be opened.
bool AppendAppDownLog(const std::string& serialNumber, bool deleteAll,
                      const std::string& packageName, std::string& errorText);

// The "fileDown" entries: "SN=...", "PKG_NAME=..." (at most 100) and "PKG_HASH=..." (at
// most 64), each NUL-terminated.
std::string FileDownEntries(const std::string& serialNumber, const std::string& packageName,
                            const std::string& packageDigest);
