#pragma once

// "tdtool --write-identity (-p N | --tcp HOST:PORT) [-b RATE] --field NAME=VALUE ... [--pin-stdin]":
// one identity write as the identity page runs it, for unattended stations. The fields given
// are ticked and filled; everything else comes from the settings as the page would load it.
// Prints one JSON object (result, error, the fields written, the read-back comparison, the
// allocated MACs and the next IMEI); messages go to standard error. Exit 0 only when the write
// succeeded and the read-back matched, 1 on failure, 2 on a usage error.
int RunIdentityCommand(int argc, char** argv);
