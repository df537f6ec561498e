/*
 * Reads the two boot key files into fixed arrays and builds the record that points at them. Load
 * marks the keys usable only after both files were read whole, and the names are resolved through
 * UsbBootHomeFile.
 */
#include "boot/usbbootkeys.h"

#include "boot/usbbootsettings.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Reads the whole file. A file of any other length, e.g. 255 or 257 bytes, returns false and
// leaves key as it was.
bool ReadKey(const std::string& path, std::array<uint8_t, kBootKeyLength>& key)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kBootKeyLength)
        return false;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return true;
}

} // namespace

bool BootKeys::Load(const std::string& file1, const std::string& file2, std::string& error)
{
    // Cleared first so that a failed reload leaves Record() null even when earlier keys had been
    // loaded.
    loaded_ = false;
    for (auto [name, key] : {std::pair{&file1, &key1_}, std::pair{&file2, &key2_}}) {
        const std::string path = UsbBootHomeFile(*name);
        if (!ReadKey(path, *key)) {
            error = StrPrintf(LoadStr(StringId::S_BOOT_KEY_FILE_INVALID), path.c_str());
            return false;
        }
    }
    record_ = {kBootKeyLength, key1_.data(), key2_.data()};
    loaded_ = true;
    return true;
}
