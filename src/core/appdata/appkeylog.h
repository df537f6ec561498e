#pragma once
// The application-key log: "APPKEY_<APPID>_<YYYYMMDD>.log" in the tool's home, one header when
// the file is new and one line per key delivered to a terminal, every field left-aligned in a
// column: "%-20s,%-20s,%-50s,%-20s,%s\n" with time, model, serial number, PN and APPID.
//
// The identifier and the fields come from the terminal: the file name keeps only letters,
// digits, "-", "_" and "." of it, and the fields have line breaks and other control characters
// replaced by spaces, so that one result is always one line.
#include <mutex>
#include <string>

struct APPKEY_LOG_LINE {
    std::string time;       // "YYYY-MM-DD hh:mm:ss"
    std::string model;
    std::string serialNumber;
    std::string pn;
    std::string appId;
};

// The lock of the key logs in this process: the row jobs of the key page and the
// single-terminal exchange of the identity write append under it.
std::mutex& AppKeyLogLock();

// The log file for an identifier and a date "YYYYMMDD".
std::string AppKeyLogPath(const std::string& appId, const std::string& date);

// Appends one line (and the header first when the file is empty) under lock; false when the
// file cannot be written.
bool AppendAppKeyLog(const APPKEY_LOG_LINE& line, const std::string& date, std::mutex& lock);

// The application-key page's result log: "log/appkey_download_result_<YYYYMMDD>.log" in the
// tool's home, the directory made when missing; a new file starts with the line
// "时间, 状态, 机型, 序列号, 应用标识", and each result adds "\n" and its time, "成功" or
// "失败", model, serial number and APPID, separated by ", ". A result without a serial number
// is not logged (false); false also when the file cannot be written.
std::string AppKeyResultLogPath(const std::string& date);
bool AppendAppKeyResultLog(const std::string& time, bool success, const std::string& model,
                           const std::string& serialNumber, const std::string& appId,
                           const std::string& date);

// Text for a log field: control characters become spaces.
std::string LogField(const std::string& text);
