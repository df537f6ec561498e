#pragma once
// Texts the simulated devices hold: GB18030 bytes, as the real terminals and barcode devices
// keep them, or UTF-8 for a device started with --code-page UTF-8. Texts given on tdsim's
// command line are UTF-8 and become device bytes here; texts for the transcript are read back
// to UTF-8. The simulator converts with iconv on its own, never with the tool's converter, so
// a fault in the tool's conversion cannot be mirrored here.
#include <string>

// The device bytes of a UTF-8 text; the text unchanged when it cannot be converted.
std::string DeviceBytes(const std::string& utf8, bool utf8Device);

// Device bytes as UTF-8 for the transcript: decoded when they are valid in the device's code
// page, else as JsonText writes them (invalid bytes as \xNN).
std::string DeviceTextForJson(const std::string& bytes, bool utf8Device);
