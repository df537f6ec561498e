/*
 * Checks and reads Q7 pay-logo files: CheckBmpFits applies the 25 x 25 limit, and the file's bytes
 * are encoded unchanged as Base64.
 */
#include "barcode/q7logo.h"

#include "barcode/bmpsize.h"
#include "commands/base64.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

std::string Q7LogoProblem(const std::string& path)
{
    std::string error;
    CheckBmpFits(path, kQ7LogoMaxWidth, kQ7LogoMaxHeight, error);
    return error;
}

bool Q7LogoBase64(const std::string& path, std::string& base64)
{
    // Cleared first, so a failed read leaves the output empty.
    base64.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    base64 = Base64Encode(bytes.data(), bytes.size());
    return true;
}
