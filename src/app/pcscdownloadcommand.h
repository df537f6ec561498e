#pragma once

// "tdtool --pcsc-download APDUFILE [--start-num N] [--wait SECONDS]": writes the APDU file into
// the chips of every PC/SC reader named with "TMC" and "THM36", as the PC/SC download page's
// batch does, printing one JSON line per reader result. Exit 0 when every reader succeeded.
int RunPcscDownloadCommand(int argc, char** argv);
