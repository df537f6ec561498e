#pragma once
#include <string>
#include <vector>

// Runs a console program and collects what it writes.
//
// The program is started from an argument vector (argv[0] is searched in PATH when it has no
// '/'), never through a shell. Standard output and standard error share one pipe, standard
// input is /dev/null. The call returns when the program has ended. Without withStderr the
// program's standard error goes to /dev/null (for programs whose libraries chatter there).
struct ConsoleRunResult {
    bool started = false;  // false: the pipe or the process could not be created
    int systemError = 0;   // errno of that failure
    int exitCode = -1;     // the program's exit code; 128 + n when signal n ended it
    std::string output;    // everything it wrote, trailing white space removed
};

ConsoleRunResult RunConsoleProgram(const std::vector<std::string>& argv,
                                   const std::string& workingDirectory = "", bool withStderr = true);
