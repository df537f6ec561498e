#pragma once
// The cyclic batch download without a window, for stations that have no screen: every
// terminal whose serial port shows up is downloaded once, until SIGINT or SIGTERM. Each
// download's start and end is one JSON object on a line of standard output; the interrupt
// stops every job, waits for them and prints a summary line.
#include "commandline.h"
#include "consoleui.h"
#include "package/packagedocument.h"

// Runs the batch for the package of -a with the download options of the settings file, -t, -i
// and -b, on the ports whose friendly name begins with the --filter text (cut after its last
// "("). Returns 0 after an interrupt, RESULT_OPEN_FAILED when the package or -b is refused.
int RunBatchConsole(const CommandLineOptions& options, PackageDocument& document, ConsoleUi& ui);
