// Command-line options by the POSIX getopt rules.
#include "common/getopt.h"

#include <gtest/gtest.h>

namespace {

std::string Describe(const std::vector<ParsedOption>& options)
{
    // Renders each option as "letter=argument " (or "letter " when the argument is empty), so a
    // whole parse compares as one string.
    std::string text;
    for (const ParsedOption& o : options)
        text += std::string(1, o.letter) + (o.argument.empty() ? "" : "=" + o.argument) + " ";
    return text;
}

TEST(ParseOptions, GetoptRules)
{
    // A colon after a letter means that option takes an argument: m, g, f, d, p, b and a do; c, i,
    // t, l and e do not.
    const std::string optionString = "m:cg:f:d:p:b:a:itle";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Unknown letters are dropped. Parsing stops at the first plain word, at "--", or at a lone
    // "-". An option that takes an argument uses the rest of its word or the next word, even one
    // starting with '-' ("-a -c" gives a=-c). With nothing left, the option is dropped ("-e -a"
    // gives only e).
    const Case cases[] = {
        {{"-a", "new.pkg", "-c", "-e", "-m", "0"}, "a=new.pkg c e m=0 "},
        {{"-ie", "-g2", "-dapp1/res"}, "i e g=2 d=app1/res "},
        {{"-cf", "dir"}, "c f=dir "},
        {{"-z", "-c", "-x"}, "c "},
        {{"-c", "file", "-e"}, "c "},
        {{"-c", "--", "-e"}, "c "},
        {{"-e", "-a"}, "e "},
        {{"-a", "-c"}, "a=-c "},
        {{"-", "-c"}, ""},
        {{"-m:"}, "m=: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(ParseOptions(c.args, optionString)), c.expected);
}

// The word ParseOptions would silently drop, so the command line can refuse it.
TEST(CheckOptions, NamesTheFirstDroppedWord)
{
    const std::string optionString = "m:cg:f:d:p:b:a:itle";
    struct Case {
        std::vector<std::string> args;
        OptionProblem problem;
        std::string word;
    };
    // Inside a bundle like "-cz" or "-ep", the word reported is the single option, such as "-z" or
    // "-p". A trailing "--" is fine, but any word after it is unexpected.
    const Case cases[] = {
        {{"-a", "new.pkg", "-c", "-e", "-m", "0"}, OptionProblem::None, ""},
        {{"-ie", "-g2", "-a", "-c"}, OptionProblem::None, ""},
        {{"-c", "--"}, OptionProblem::None, ""},
        {{"-z", "-c"}, OptionProblem::UnknownOption, "-z"},
        {{"-cz"}, OptionProblem::UnknownOption, "-z"},
        {{"-c", "--no-such-option"}, OptionProblem::UnknownOption, "--no-such-option"},
        {{"-e", "-a"}, OptionProblem::MissingArgument, "-a"},
        {{"-ep"}, OptionProblem::MissingArgument, "-p"},
        {{"-c", "file", "-e"}, OptionProblem::UnexpectedWord, "file"},
        {{"-c", "--", "-e"}, OptionProblem::UnexpectedWord, "-e"},
        {{"-", "-c"}, OptionProblem::UnexpectedWord, "-"},
    };
    for (const Case& c : cases) {
        OptionCheck check = CheckOptions(c.args, optionString);
        // The row's first argument goes into the failure message to identify the row.
        EXPECT_EQ(check.problem, c.problem) << c.args[0] << " " << c.word;
        EXPECT_EQ(check.word, c.word) << c.args[0];
    }
}

}  // namespace
