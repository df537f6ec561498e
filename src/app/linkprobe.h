#pragma once

// "tdtool --probe TARGET": opens a link to one terminal (a serial port name COMn, a device
// path, or --tcp HOST:PORT), performs the handshake exchange and prints what the terminal
// announced. Exit code 0 when the terminal answered.
int RunLinkProbe(int argc, char** argv);
