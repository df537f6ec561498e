#pragma once
// A secret (card PIN, check value) as one line of standard input. On a terminal the prompt goes
// to standard error and the typed characters are not echoed; Ctrl-C while typing restores the
// terminal before the program ends. From a pipe or file the line is read as it is, without a
// prompt. A trailing CR is dropped. False at the end of the input.
#include <string>

bool ReadSecretLine(const char* prompt, std::string& line);
