/*
 * Writes the application-key log and the key page's result log. Each call appends one record to a
 * file named after a date under the tool's home. File name parts and field contents are cleaned
 * first, so text from a terminal can neither change the path nor split a record across lines.
 */
#include "appdata/appkeylog.h"

#include "common/textutil.h"
#include "common/toolhome.h"

#include <cstdio>
#include <filesystem>

namespace {

constexpr const char* kLineFormat = "%-20s,%-20s,%-50s,%-20s,%s\n";

// Every byte outside the kept set becomes "_". For example, "a/b" becomes "a_b", and ".." becomes
// "__" through the check below.
std::string SafeNamePart(const std::string& text)
{
    std::string safe;
    for (char c : text) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
        safe += keep ? c : '_';
    }
    // "." and ".." alone would name a directory.
    if (safe.find_first_not_of('.') == std::string::npos)
        safe = std::string(safe.size(), '_');
    return safe;
}

} // namespace

std::mutex& AppKeyLogLock()
{
    // A function-local static: one mutex per process, created on first use.
    static std::mutex lock;
    return lock;
}

std::string LogField(const std::string& text)
{
    std::string field = text;
    for (char& c : field) {
        // The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, from comparing as
        // negative, so they are kept.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return field;
}

std::string AppKeyLogPath(const std::string& appId, const std::string& date)
{
    return ToolHomeFile("APPKEY_" + SafeNamePart(appId) + "_" + date + ".log");
}

bool AppendAppKeyLog(const APPKEY_LOG_LINE& line, const std::string& date, std::mutex& lock)
{
    std::lock_guard<std::mutex> guard(lock);
    std::FILE* file = std::fopen(AppKeyLogPath(line.appId, date).c_str(), "a");
    if (!file)
        return false;
    // The file is in append mode. Seeking to the end lets ftell give its size, and an empty file
    // gets the header first.
    std::fseek(file, 0, SEEK_END);
    bool ok = true;
    // ok is chained so a failed header skips the line. fclose always runs, and its failure also
    // counts as a failed write.
    if (std::ftell(file) == 0)
        ok = std::fprintf(file, kLineFormat, "TIME", "TYPE", "SN", "PN/CSN", "APPID") > 0;
    ok = ok && std::fprintf(file, kLineFormat, LogField(line.time).c_str(),
                            LogField(line.model).c_str(), LogField(line.serialNumber).c_str(),
                            LogField(line.pn).c_str(), LogField(line.appId).c_str()) > 0;
    return std::fclose(file) == 0 && ok;
}

std::string AppKeyResultLogPath(const std::string& date)
{
    return ToolHomeFile("log/appkey_download_result_" + date + ".log");
}

bool AppendAppKeyResultLog(const std::string& time, bool success, const std::string& model,
                           const std::string& serialNumber, const std::string& appId,
                           const std::string& date)
{
    // A result without a serial number writes nothing.
    if (serialNumber.empty())
        return false;
    const std::string path = AppKeyResultLogPath(date);
    std::error_code ec;
    // The error-code form does not throw. If the directory cannot be made, the fopen below fails
    // and false is returned.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    bool ok = true;
    if (std::ftell(file) == 0)
        ok = std::fputs("时间, 状态, 机型, 序列号, 应用标识", file) >= 0;
    // Each record starts with a line break rather than ending with one, so the header line carries
    // no break of its own.
    ok = ok && std::fprintf(file, "\n%s, %s, %s, %s, %s", LogField(time).c_str(),
                            success ? "成功" : "失败", LogField(model).c_str(),
                            LogField(serialNumber).c_str(), LogField(appId).c_str()) > 0;
    return std::fclose(file) == 0 && ok;
}
