/*
 * Reads getopt-style options in two passes with the same word rules: ParseOptions collects the
 * options it can use and drops the rest, while CheckOptions walks the same words and reports the
 * first one ParseOptions would drop. Each finds a letter's position in optionString and treats a
 * following ':' as taking an argument.
 */
#include "common/getopt.h"

std::vector<ParsedOption> ParseOptions(const std::vector<std::string>& args,
                                       const std::string& optionString)
{
    std::vector<ParsedOption> options;
    for (size_t w = 0; w < args.size(); ++w) {
        const std::string& word = args[w];
        if (word == "--" || word.size() < 2 || word[0] != '-')
            break;
        for (size_t k = 1; k < word.size(); ++k) {
            char letter = word[k];
            // ':' is never an option letter, though it appears in optionString.
            size_t at = letter == ':' ? std::string::npos : optionString.find(letter);
            if (at == std::string::npos)
                continue;
            bool takesArgument = at + 1 < optionString.size() && optionString[at + 1] == ':';
            if (!takesArgument) {
                options.push_back({letter, {}});
                continue;
            }
            if (k + 1 < word.size())
                options.push_back({letter, word.substr(k + 1)});
            else if (w + 1 < args.size())
                options.push_back({letter, args[++w]});
            // The argument consumes the rest of the word, e.g. with "a:" the word "-afile" gives
            // 'a' with "file", so no further letters are read from it.
            break;
        }
    }
    return options;
}

OptionCheck CheckOptions(const std::vector<std::string>& args, const std::string& optionString)
{
    for (size_t w = 0; w < args.size(); ++w) {
        const std::string& word = args[w];
        if (word == "--")
            return w + 1 < args.size() ? OptionCheck{OptionProblem::UnexpectedWord, args[w + 1]} : OptionCheck{};
        if (word.size() < 2 || word[0] != '-')
            return {OptionProblem::UnexpectedWord, word};
        if (word[1] == '-')
            return {OptionProblem::UnknownOption, word};
        for (size_t k = 1; k < word.size(); ++k) {
            char letter = word[k];
            size_t at = letter == ':' ? std::string::npos : optionString.find(letter);
            if (at == std::string::npos)
                return {OptionProblem::UnknownOption, std::string("-") + letter};
            bool takesArgument = at + 1 < optionString.size() && optionString[at + 1] == ':';
            if (!takesArgument)
                continue;
            // Increments w only when the argument is the next word; past the end of args the
            // argument is missing.
            if (k + 1 == word.size() && ++w == args.size())
                return {OptionProblem::MissingArgument, std::string("-") + letter};
            break;
        }
    }
    return {};
}
