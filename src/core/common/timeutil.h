#pragma once
#include <ctime>
#include <string>

// Time routines.

// The PC's time-zone bias in minutes: UTC minus local time, daylight saving included while it
// is in force (-480 for UTC+8).
int LocalTimeBiasMinutes();
// The same at a given moment (the bias changes with daylight saving).
int LocalTimeBiasMinutesAt(std::time_t when);

// The current local time shifted by the PC's bias and then minutesBack minutes backwards
// (now + bias - minutesBack). With a terminal's bias this is the terminal's local time.
std::tm ShiftedNow(int minutesBack);
std::tm ShiftedTime(std::time_t when, int minutesBack);

// The current local time.
std::tm LocalNow();

// "YYYYMMDDHHmmss".
std::string FormatCompactTime(const std::tm& time);

// "YYYY-MM-DD HH:MM:SS".
std::string FormatDisplayTime(const std::tm& time);
