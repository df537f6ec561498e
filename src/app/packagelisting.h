#pragma once
// "tdtool --list PACKAGE [--json]": what a download package holds, without the window.

// argv[1] is "--list". Prints the package's version, digest and files as a table (or, with
// --json, one JSON object) on standard output; a package that cannot be opened is explained on
// standard error. Returns 0, 1 when the package does not open, 2 for a malformed command.
int RunPackageListing(int argc, char** argv);
