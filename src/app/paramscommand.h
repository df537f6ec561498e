#pragma once
// The headless commands of the application parameters, on the same core as the parameter
// page:
//   tdtool --params-show PACKAGE
//       one JSON object on standard output: every parameter file of the package with its
//       encoding, its parameters (name, stored value, display text, type, limits, whether it
//       is hidden or read-only, its problem) and its per-line messages
//   tdtool --params-set PACKAGE [--output OUT.pkg] FILE:NAME=VALUE...
//       sets stored values (checked against their definitions), writes the files back as the
//       page does and saves the package (to OUT.pkg when given); JSON with what was set
// Messages go to standard error; the exit status is 0 only on success.

// argv[1] is the command's name; the exit code is returned.
int RunParamsShow(int argc, char** argv);
int RunParamsSet(int argc, char** argv);
