#pragma once
// "tdtool --app-key -p N [--appid ID] [--pin-stdin] [--card-wait SECONDS] [--wait SECONDS]":
// the application-key station for one terminal without the window. The authorisation card is
// found as "tdtool --card" finds it (its PIN from standard input with --pin-stdin) and must
// carry the application-key right; then the key page's row job serves the terminal's
// application on the serial port: its key request goes to the online server as "0005", the key
// to the terminal, its confirmation to the server as "0007". The row's texts go to standard
// error; one JSON object with the outcome to standard output. Exit 0 when the key was
// delivered and confirmed; 1 on a failure, a refusal, when --wait ran out or on SIGINT/SIGTERM;
// 2 for a wrong command line.
int RunAppKeyCommand(int argc, char** argv);
