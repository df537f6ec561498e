#pragma once

// "tdtool --card [--pin-stdin] [--wait SECONDS]": waits for an authorisation card in any
// reader, reads it as the window's card poll does and prints the card as one JSON object on
// standard output. Second-generation cards take their PIN (and, when the server asks, the card
// check value) as lines on standard input with --pin-stdin. Exit 0 when a card was read.
int RunCardCommand(int argc, char** argv);
