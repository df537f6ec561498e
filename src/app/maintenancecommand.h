#pragma once

// "tdtool --maintenance OPERATION (-p N | --tcp HOST:PORT) [-b RATE] [--pin-stdin]
// [--card-wait SECONDS] [--yes]": one card-authorised maintenance operation (clear-password,
// ped-unlock, clear-capk, format) as the maintenance page runs it. The card is found as
// "tdtool --card" finds it; an operation the card has no right to is refused before the terminal
// is contacted, as the page keeps its button disabled. "format" asks for confirmation when
// standard input is a terminal, and needs --yes otherwise. Prints one JSON object (result, the
// box's text, the reason, the CUP-key step); messages go to standard error. Exit 0 only when the
// operation (and the CUP key the server asked for) succeeded, 1 on failure, 2 on a usage error.
int RunMaintenanceCommand(int argc, char** argv);
