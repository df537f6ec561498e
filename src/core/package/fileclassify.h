#pragma once
#include <cstdint>
#include <string>

// Admission of a file into the task tree by its content.
//
// Signed terminal files end with a 456-byte signature block whose last 200 bytes are the
// information area: type byte, user byte, CID (little-endian, 2 bytes) ... "SIG:0001" or
// "SIG:0002" in the last 8 bytes.
inline constexpr size_t kSignatureBlockSize = 456;
inline constexpr size_t kSignatureInfoSize = 200;

enum SignedFileType : uint8_t {
    SIGNED_LIBRARY = 0x04,
    SIGNED_APPLICATION = 0x06,
    SIGNED_FIRMWARE = 0x0A,
    SIGNED_START_LOGO = 0x0D,
};

// Result of ClassifyFile: a node kind (NODE_FIRMWARE_FILE for firmware, NODE_APPLICATION,
// NODE_LIBRARY, NODE_OTHER_FILE, NODE_DESKTOP_FILE, NODE_START_LOGO, NODE_CONFIG_FILE), or
// refused; the user code (1000 + n) and CID are 0 unless the file names them.
struct FileClass {
    bool refused = false;
    int32_t kind = 0;
    int32_t userCode = 0;
    int32_t cid = 0;
};

// Classifies the file at path, read through fd (an open regular file).
FileClass ClassifyFile(const std::string& path, int fd);

// The user number after the first "user" of a desktop entry's Exec value: -1 when the value
// holds no "user", else the decimal number that follows (0 without digits; values too large
// for the user range come back as 16 or more).
int DesktopExecUserNumber(const std::string& exec);
