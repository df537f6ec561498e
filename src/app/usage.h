#pragma once
// The text of "tdtool --help" and "tdtool --version".
#include "headlesscommand.h"

#include <cstdio>
#include <span>
#include <string>

void PrintUsage(std::FILE* out, std::span<const HEADLESS_COMMAND> commands);
void PrintVersion(std::FILE* out);

// The reason a command line was refused, with a pointer to --help; returns exit code 2.
int RefuseCommandLine(const std::string& reason);
