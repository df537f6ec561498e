#pragma once
// Helpers of the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes the input to a file of this process (one per extension, overwritten by each input)
// and returns its path. The readers of files are fuzzed through it.
std::string WriteFuzzFile(const uint8_t* data, size_t size, std::string_view extension);

// Splits the input at its first line feed: the text before it and the bytes after it (all of
// the input is the rest when there is none).
struct FUZZ_SPLIT {
    std::string head;
    std::string rest;
};
FUZZ_SPLIT SplitFuzzInput(const uint8_t* data, size_t size);
