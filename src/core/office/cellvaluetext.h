#pragma once
// Spreadsheet values as the text a reader gives for them: numbers in their shortest exact
// form, and serial dates as ISO text (the same forms freexl gives for .xls cells).
#include <string>
#include <string_view>

// 123 → "123", 0.1 → "0.1", 1e20 → "1e+20".
std::string NumberText(double value);

enum class DateKind { None, Date, Time, DateTime };

// What a number format shows: a date, a time of day, both, or neither. Built-in format
// numbers 14-22 and 45-47 are dates and times; a custom code is judged by its letters
// outside quoted text and [...] sections.
DateKind BuiltInFormatKind(int formatId);
DateKind FormatCodeKind(std::string_view code);

// A serial day number (1900 system with its fictitious 29 February 1900, or the 1904 system)
// as "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS". Falls back to NumberText for
// values outside 0 … 2958465 (the year 9999).
std::string SerialDateText(double serial, bool date1904, DateKind kind);
