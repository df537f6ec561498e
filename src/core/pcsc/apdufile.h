#pragma once
// The APDU file of the PC/SC download page: a text file with one command APDU per line in
// hexadecimal. Blanks, CR and LF inside a line are ignored, empty lines are skipped and a line
// that starts with "#" ends the list. Every other line must hold an even number of hex digits
// for at most kMaxApduBytes bytes.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

using APDU_LIST = std::vector<std::vector<uint8_t>>;

inline constexpr size_t kMaxApduBytes = 261;
// Longest line the file may hold, its line feed not counted.
inline constexpr size_t kMaxApduLineBytes = 4095;

enum class ApduFileResult { Loaded, OpenFailed, ReadFailed, FormatError };

// Reads the APDUs of one stream into list (emptied first). On a format error the lines read
// before the bad one stay in the list.
ApduFileResult ReadApduList(std::istream& in, APDU_LIST& list);

// Same for a file.
ApduFileResult LoadApduFile(const std::string& path, APDU_LIST& list);

// The operator's message of a result that is not Loaded ("打开文件失败！", ...).
std::string ApduFileErrorText(ApduFileResult result);
