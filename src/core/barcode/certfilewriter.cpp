/*
 * Writes bytes into a new file in folder, trying candidate names until one can be created
 * exclusively. The names come from SafeBaseName of the merchant and the serial number. Each
 * candidate is opened with O_EXCL, so an existing file is never opened, and a failed write removes
 * the file just made.
 */
#include "barcode/certfilewriter.h"

#include "barcode/certfilename.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxNameTries = 1000;

// The n-th candidate name: base, then base_serial, base_serial_2, ...; when the serial number
// adds nothing (none, or the base is the serial number) base_2, base_3, ...
std::string CandidateName(const std::string& base, const std::string& serial, int n)
{
    // With base "M1" and serial "S9" the names run M1, M1_S9, M1_S9_2, M1_S9_3 and so on. With no
    // serial they run M1, M1_2, M1_3.
    if (n == 0)
        return base;
    if (serial.empty() || serial == base)
        return base + "_" + std::to_string(n + 1);
    const std::string withSerial = base + "_" + serial;
    return n == 1 ? withSerial : withSerial + "_" + std::to_string(n);
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. A write of zero bytes is taken as failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteNewCertFile(const std::string& folder, const std::string& merchant, const std::string& serial,
                      const std::string& extension, const std::vector<uint8_t>& bytes, std::string& fileName,
                      std::string& error)
{
    fileName.clear();
    const std::string safeSerial = SafeBaseName(serial);
    std::string base = SafeBaseName(merchant);
    // The serial number stands in when the merchant name reduces to nothing.
    if (base.empty())
        base = safeSerial;
    if (base.empty()) {
        error = StrPrintf(LoadStr(StringId::S_CERT_FILE_NAME_INVALID_FMT), merchant.c_str());
        return false;
    }
    // A "/" is added unless the folder is empty or already ends in one; an empty folder means
    // paths relative to the current directory.
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::string name = CandidateName(base, safeSerial, n) + extension;
        const std::string path = dir + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A name that already exists moves on to the next candidate. Any other open error ends the
        // attempt.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path.c_str());
            return false;
        }
        const bool written = WriteAll(fd, bytes);
        // close is checked too, because a write error can surface there. The file is removed so no
        // partial certificate remains.
        if (close(fd) != 0 || !written) {
            unlink(path.c_str());
            error = StrPrintf(LoadStr(StringId::S_WRITE_FILE_FAILED_FMT), path.c_str());
            return false;
        }
        fileName = name;
        return true;
    }
    // All 1000 candidates were taken; the message quotes the first name tried.
    error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), (dir + base + extension).c_str());
    return false;
}
