#pragma once
#include <string>
#include <vector>

// Command-line options read by the rules of POSIX getopt.
//
// optionString lists the option letters; a letter followed by ':' takes an argument, either
// attached ("-afile") or as the next word ("-a file"). Letters may be grouped ("-ie").
// Options end at "--" or at the first word that is not an option. Letters that are not in
// optionString, and an option whose argument is missing, are left out.
struct ParsedOption {
    char letter;
    std::string argument;
};

std::vector<ParsedOption> ParseOptions(const std::vector<std::string>& args,
                                       const std::string& optionString);

// The first word ParseOptions would drop: a letter not in optionString, an option whose
// argument is missing, or a word after the options (an operand, or anything after "--").
enum class OptionProblem { None, UnknownOption, MissingArgument, UnexpectedWord };
struct OptionCheck {
    OptionProblem problem = OptionProblem::None;
    std::string word;   // "-x" for an option, the word itself for an operand
};

OptionCheck CheckOptions(const std::vector<std::string>& args, const std::string& optionString);
