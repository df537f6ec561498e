#pragma once

// "tdtool --read-config (-p N | --tcp HOST:PORT) [-b RATE]": reads one terminal's
// configuration with the read-configuration job and prints its items as one JSON object
// (keys as the terminal sends them, values as text). Progress and failures go to standard
// error; exit 0 on success, 1 on failure, 2 on a usage error.
int RunReadConfigCommand(int argc, char** argv);
