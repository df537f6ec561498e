#pragma once
// A command of tdtool that runs without the window, chosen by the first argument
// ("tdtool --probe COM1"). main() keeps them in one table; --help lists them from it.

struct HEADLESS_COMMAND {
    const char* name;        // the first argument, e.g. "--probe"
    const char* arguments;   // what follows the name, for --help
    const char* summary;     // one line for --help
    int (*run)(int argc, char** argv);   // argv[1] is the name; returns the exit code
};
