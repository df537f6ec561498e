/*
 * Turns spreadsheet cell values into display text. Number formats are classified by their built-in
 * id or by scanning a format code, and the resulting DateKind decides how SerialDateText renders a
 * serial number. SerialDateText falls back to NumberText when the kind is None or the value is out
 * of range. Dates are found by shifting the serial to a day count from 1970-01-01 and converting
 * that count to a civil date.
 */
#include "office/cellvaluetext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

std::string NumberText(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return {};
    char buf[64];
    // Whole numbers below 1e15 have at most 15 digits, so the integer conversion prints them
    // exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        auto result = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
        return std::string(buf, result.ptr);
    }
    // A spreadsheet keeps 15 significant digits: "d.dddddddddddddde±x" holds them rounded.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string_view text(buf);
    size_t e = text.find('e');
    int exponent = std::atoi(buf + e + 1);
    bool negative = text[0] == '-';
    std::string digits;
    for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            digits.push_back(c);
    // Example: 1234567890123456789 prints as 1.23456789012346e+18, giving the digits
    // 123456789012346 and exponent 18; 15 digits fit within 19 places, so four zeros are appended.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // A whole number below 1e21 is written out, its digits past the fifteenth as zeros.
    if (exponent >= 0 && exponent < 21 && digits.size() <= static_cast<size_t>(exponent) + 1)
        return (negative ? "-" : "") + digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    // Fractions and numbers from 1e21 up take the shortest %.15g form; 0.1 + 0.2 has exponent -1
    // and comes out as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

std::string BooleanText(bool value)
{
    return value ? "TRUE" : "FALSE";
}

std::string ErrorCodeText(uint8_t code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR" + std::to_string(code);
    }
}

DateKind BuiltInFormatKind(int formatId)
{
    if (formatId >= 14 && formatId <= 17)
        return DateKind::Date;
    if (formatId == 46)  // [h]:mm:ss
        return DateKind::Duration;
    if ((formatId >= 18 && formatId <= 21) || formatId == 45 || formatId == 47)
        return DateKind::Time;
    if (formatId == 22)
        return DateKind::DateTime;
    // Because 32-35 match here before the 27-36 range below, only 27-31 and 36 of that range are
    // dates.
    if (formatId >= 32 && formatId <= 35)
        return DateKind::Time;
    if ((formatId >= 27 && formatId <= 36) || (formatId >= 50 && formatId <= 58))
        return DateKind::Date;
    return DateKind::None;
}

DateKind FormatCodeKind(std::string_view code)
{
    bool date = false;
    bool time = false;
    bool elapsed = false;
    bool inQuote = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == ';')
            break;  // only the first section (positive numbers) decides
        if (inQuote) {
            inQuote = c != '"';
            continue;
        }
        if (c == '"') {
            inQuote = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Skipping the next character keeps an escaped letter such as \d from counting as a
            // date part.
            ++i;  // the next character is literal or padding
        } else if (c == '[') {
            ++bracket;
            size_t close = code.find(']', i);
            std::string_view inside = code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
            // Only brackets holding nothing but h, m or s mark elapsed time, so [Red] or [$-409]
            // do not, and letters inside any bracket are ignored because bracket is then above
            // zero.
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos)
                elapsed = true;
        } else if (c == ']') {
            bracket = bracket > 0 ? bracket - 1 : 0;
        } else if (bracket == 0) {
            switch (c | 0x20) {
            case 'y': case 'd': date = true; break;
            case 'h': case 's': time = true; break;
            case 'm': break;  // months or minutes: decided by its neighbours
            default: break;
            }
        }
    }
    // Elapsed time wins only when there is no date letter: [h]:mm gives Duration, while d [h] is a
    // Date.
    if (elapsed && !date)
        return DateKind::Duration;
    if (date && time)
        return DateKind::DateTime;
    if (date)
        return DateKind::Date;
    if (time)
        return DateKind::Time;
    return DateKind::None;
}

namespace {

// Civil date of a day count from 1970-01-01 (Howard Hinnant's algorithm).
void CivilFromDays(long long z, int* year, int* month, int* day)
{
    // Shifts the epoch to 0000-03-01 so that leap days fall at the end of each year; z = 0 gives
    // 1970-01-01.
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(y + (*month <= 2));
}

// Elapsed time: all the hours, then minutes and seconds.
std::string DurationText(double serial)
{
    // Rounds to the nearest second before splitting, so 0.99999999 days shows as 24:00:00.
    long long seconds = std::llround(serial * 86400.0);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

} // namespace

std::string SerialDateText(double serial, bool date1904, DateKind kind)
{
    // The test !(serial >= 0) also sends NaN to NumberText, which returns empty text for it.
    if (kind == DateKind::None || !(serial >= 0) || serial > 2958465.99999)
        return NumberText(serial);
    if (kind == DateKind::Duration)
        return DurationText(serial);
    long long days = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 1.99999999 becomes 86400 seconds, so the day moves on to 2 at
    // 00:00:00.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // These starting values are kept only for day 60 of the 1900 system, which neither branch
    // below handles.
    int year = 1900, month = 2, day = 29;
    // Days from 1970-01-01 of the serial's day. The 1900 system counts 1900-01-01 as day 1
    // and has a day 60 (1900-02-29) that never was; from day 61 it agrees with 1899-12-30.
    if (date1904)
        CivilFromDays(days - 24107, &year, &month, &day);
    else if (days >= 61)
        CivilFromDays(days - 25569, &year, &month, &day);
    else if (days < 60)
        CivilFromDays(days - 25568, &year, &month, &day);
    char buf[40];
    int h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60),
        s = static_cast<int>(seconds % 60);
    if (kind == DateKind::Date)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    else if (kind == DateKind::Time)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, h, m, s);
    return buf;
}
