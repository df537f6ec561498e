/*
 * Decides a file's node kind in a fixed order: a .HWCFG extension, then the signature information
 * area at the end of the file, then the first 18 header bytes, then a .desktop entry's Exec value.
 * A signed file is decided by its information area alone. The header check runs only for unsigned
 * files, and the desktop check only when the header left the file as NODE_OTHER_FILE and did not
 * refuse it.
 */
#include "package/fileclassify.h"

#include "common/places.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "package/tasknode.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        // A return of 0 (end of file) before size bytes have come in counts as failure, so a short
        // file is never taken as read.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string UpperExtension(const std::string& path)
{
    std::string name = FileNamePart(path);
    size_t dot = name.find_last_of('.');
    // The extension keeps its dot: "a.tar.gz" gives ".GZ", and a name without a dot gives an empty
    // string.
    return dot == std::string::npos ? std::string() : ToUpperAscii(name.substr(dot));
}

// Reads the information area of a signed file; false when the file is not signed.
bool ReadSignatureInfo(int fd, uint64_t size, uint8_t (&info)[kSignatureInfoSize])
{
    if (size <= kSignatureBlockSize)
        return false;
    if (!ReadAt(fd, size - kSignatureInfoSize, info, sizeof info))
        return false;
    const uint8_t* tag = info + kSignatureInfoSize - 8;
    return std::memcmp(tag, "SIG:0001", 8) == 0 || std::memcmp(tag, "SIG:0002", 8) == 0;
}

FileClass ClassifySigned(const uint8_t (&info)[kSignatureInfoSize])
{
    FileClass result;
    switch (info[0]) {
    case SIGNED_LIBRARY: result.kind = NODE_LIBRARY; break;
    case SIGNED_APPLICATION: result.kind = NODE_APPLICATION; break;
    // Firmware and start logos return before the user and CID bytes are read, so their userCode
    // and cid stay 0.
    case SIGNED_FIRMWARE: result.kind = NODE_FIRMWARE_FILE; return result;
    case SIGNED_START_LOGO: result.kind = NODE_START_LOGO; return result;
    default: result.refused = true; return result;
    }
    uint8_t user = info[1];
    // User byte 0xFF maps to the first user directory, and 0 to 15 map to FIRST + n. For example,
    // 3 gives FIRST + 3, while 16 refuses the file.
    if (user == 0xFF)
        result.userCode = NODE_USER_DIRECTORY_FIRST;
    else if (user <= 15)
        result.userCode = NODE_USER_DIRECTORY_FIRST + user;
    else
        result.refused = true;
    // The CID is little-endian: bytes 0x34 and 0x12 give 0x1234.
    result.cid = info[2] | (info[3] << 8);
    return result;
}

// ELF headers in either byte order, and "TDLV" start logos; leaves other content alone.
void ClassifyByHeader(int fd, const std::string& path, FileClass& result)
{
    uint8_t head[18];
    if (!ReadAt(fd, 0, head, sizeof head))
        return;
    // Bytes 16 and 17 are the ELF e_type field, where 2 is an executable and 3 a shared object.
    // The second header form reads these two bytes in the opposite byte order.
    uint8_t type0 = head[16], type1 = head[17];
    if (std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        if (type0 == 2 && type1 == 0)
            result.kind = NODE_APPLICATION;
        else if (type0 == 3 && type1 == 0)
            result.kind = NODE_LIBRARY;
        else
            result.refused = true;
    } else if (std::memcmp(head, "\x0E" "ELF", 4) == 0) {
        if (type0 == 0 && type1 == 2)
            result.kind = NODE_APPLICATION;
        else if (type0 == 0 && type1 == 3)
            result.kind = NODE_LIBRARY;
        else
            result.refused = true;
    } else if (std::memcmp(head, "TDLV\x02\x00\x00\x00", 8) == 0 && UpperExtension(path) == ".BMP") {
        result.kind = NODE_START_LOGO;
    }
}

void ClassifyDesktopEntry(const std::string& path, FileClass& result)
{
    std::string exec = ReadSettingText("Desktop Entry", "Exec", "", path);
    if (exec.empty())
        return;
    int number = DesktopExecUserNumber(exec);
    if (number < 0)
        return;
    if (number < 16) {
        result.kind = NODE_DESKTOP_FILE;
        result.userCode = NODE_USER_DIRECTORY_FIRST + number;
    } else {
        result.refused = true;
    }
}

} // namespace

int DesktopExecUserNumber(const std::string& exec)
{
    size_t at = exec.find("user");
    if (at == std::string::npos)
        return -1;
    int number = 0;
    for (size_t i = at + 4; i < exec.size() && exec[i] >= '0' && exec[i] <= '9'; ++i) {
        // Stopping at 16 keeps a long digit run from overflowing. For example, "user20" reaches 2,
        // then 20, and returns 16, while "user7x" returns 7.
        number = number * 10 + (exec[i] - '0');
        if (number >= 16)
            return 16;
    }
    return number;
}

FileClass ClassifyFile(const std::string& path, int fd)
{
    FileClass result;
    if (UpperExtension(path) == ".HWCFG") {
        result.kind = NODE_CONFIG_FILE;
        return result;
    }
    struct stat st {};
    // A failed fstat gives size 0, which ReadSignatureInfo treats as unsigned.
    uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint8_t info[kSignatureInfoSize];
    if (ReadSignatureInfo(fd, size, info))
        return ClassifySigned(info);

    result.kind = NODE_OTHER_FILE;
    ClassifyByHeader(fd, path, result);
    if (!result.refused && result.kind == NODE_OTHER_FILE && EndsWithNoCase(path, ".desktop"))
        ClassifyDesktopEntry(path, result);
    return result;
}
