#pragma once

// "tdtool --pcba [--filter TEXT] [--items LIST] [--write-db] [--count N]": runs the PCBA test
// station on the present serial ports as the page does, prints one JSON line per board result
// and stops on SIGINT/SIGTERM or after N results. Exit 0 when every result passed.
int RunPcbaCommand(int argc, char** argv);
