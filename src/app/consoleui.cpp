/*
 * Prints the console's messages on standard error and counts errors.
 */
#include "consoleui.h"

#include "common/strings.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

using enum StringId;

bool ConsoleUi::AskYesNo(const std::string& question, bool noIsDefault)
{
    // Without a terminal on both standard input and standard error the default answer is taken at
    // once.
    bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    std::fprintf(stderr, "%s: %s [%s]\n", LoadStr(S_INFORMATION), question.c_str(),
                 noIsDefault ? "y/N" : "Y/n");
    if (!interactive)
        return !noIsDefault;
    std::string answer;
    if (!std::getline(std::cin, answer) || answer.empty())
        return !noIsDefault;
    // Only an answer starting with y or Y means yes, so "sure" returns false even when yes is the
    // default.
    return answer[0] == 'y' || answer[0] == 'Y';
}

void ConsoleUi::ShowError(const std::string& text)
{
    // Counted even when boxes are off, so ErrorCount includes suppressed errors.
    ++errors_;
    if (boxesEnabled_)
        std::fprintf(stderr, "%s: %s\n", LoadStr(S_ERROR), text.c_str());
}

void ConsoleUi::ShowInformation(const std::string& text)
{
    if (boxesEnabled_)
        std::fprintf(stderr, "%s: %s\n", LoadStr(S_INFORMATION), text.c_str());
}

void ConsoleUi::ShowRefusal(const std::string& text)
{
    ++errors_;
    refusals_.push_back(text);
    std::fprintf(stderr, "%s: %s\n", LoadStr(S_ERROR), text.c_str());
}
