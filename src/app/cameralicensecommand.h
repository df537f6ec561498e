#pragma once

// "tdtool --camera-license (-p N | --tcp HOST:PORT) --ssid SSID [--password-stdin]": downloads the
// camera licence of one terminal, chosen by the Wi-Fi MAC the terminal reports, with the Wi-Fi
// SSID and password the camera is to use (the password as the first line of standard input;
// without --password-stdin it is empty). Prints one JSON object on standard output
// ({"result":"success","file":...} or {"result":"failure","error":...}); the password is never
// printed. Exit 0 on success, 1 on failure, 2 on a usage error.
int RunCameraLicenseCommand(int argc, char** argv);
