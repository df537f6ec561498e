#pragma once
// Spreadsheet values as the text a spreadsheet program shows for them, the same whatever the
// file's format: numbers to 15 significant digits in their shortest form, serial dates as
// ISO text, booleans as TRUE/FALSE and error values as #N/A and the like.
#include <cstdint>
#include <string>
#include <string_view>

// 123 → "123", 0.1 → "0.1", 0.1 + 0.2 → "0.3", 1e20 → "100000000000000000000",
// 1234567890123456789 → "1234567890123460000", 1e22 → "1e+22". Integers are written out up
// to 1e21 (as a spreadsheet's number formats do); digits past the fifteenth are zeros.
std::string NumberText(double value);

std::string BooleanText(bool value);
// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA";
// another code as "#ERR" and its number.
std::string ErrorCodeText(uint8_t code);

// Duration: elapsed time ([h]:mm:ss and the like), hours counted past 24.
enum class DateKind { None, Date, Time, DateTime, Duration };

// What a number format shows: a date, a time of day, both, an elapsed time or neither.
// Built-in format numbers 14-22 and 45-47 are dates and times (46 is [h]:mm:ss, an elapsed
// time), and so are the ones East Asian versions of Excel add (27-36 and 50-58); a custom
// code is judged by its letters outside quoted text, and [h], [m] or [s] make it an elapsed
// time.
DateKind BuiltInFormatKind(int formatId);
DateKind FormatCodeKind(std::string_view code);

// A serial day number (1900 system with its fictitious 29 February 1900, or the 1904 system)
// as "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS" or, for a duration, "H:MM:SS" with all
// the hours (1.5 → "36:00:00"). Falls back to NumberText for values outside 0 … 2958465 (the
// year 9999).
std::string SerialDateText(double serial, bool date1904, DateKind kind);
