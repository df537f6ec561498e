#pragma once
#include <string>

// Progress lines on standard error (one per frame or event), off with --quiet.
void SetLogQuiet(bool quiet);
void LogLine(const std::string& text);
