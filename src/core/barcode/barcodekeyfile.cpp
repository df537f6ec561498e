/*
 * Writes an exported key to disk and streams a boot logo file to the device. WriteExportedKey
 * decodes the device's Base64 answer, creates the folder if needed and leaves the file naming to
 * WriteNewCertFile. DownloadBootLogo reads the whole file, announces it with its size and SHA-1,
 * and then sends it in consecutive blocks by offset.
 */
#include "barcode/barcodekeyfile.h"

#include "barcode/barcodetransfer.h"
#include "barcode/certfilewriter.h"
#include "commands/base64.h"
#include "commands/filecommands.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint8_t kBootLogoFileType = 6;
constexpr uint32_t kBootLogoBlockOverhead = 21;
constexpr uint8_t kCodeBeginFile = 0xF4;
constexpr uint8_t kCodeFileBlock = 0xF5;

} // namespace

bool WriteExportedKey(const std::string& folder, const std::string& merchant, const std::string& serial,
                      const std::string& extension, const std::string& pubData, std::string& fileName,
                      std::string& error)
{
    fileName.clear();
    std::vector<uint8_t> bytes;
    if (!Base64DecodeLines(pubData, bytes) || bytes.empty()) {
        error = LoadStr(StringId::S_ERR_EXPORT_PUB_KEY_FAILED);
        return false;
    }
    std::error_code ec;
    // A failure to create the folder is not reported here; ec only keeps create_directories from
    // throwing.
    std::filesystem::create_directories(folder, ec);
    return WriteNewCertFile(folder, merchant, serial, extension, bytes, fileName, error);
}

bool DownloadBootLogo(COMM_LINK* link, const std::string& path, uint32_t blockSize,
                      bool compressionAllowed, const StopFlag* stop, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path.c_str());
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The begin command carries the size as 32 bits, so a larger file is refused before anything
    // is sent.
    if (data.size() > UINT32_MAX) {
        error = StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path.c_str());
        return false;
    }
    uint8_t sha1[kSha1Size];
    SHA1(data.data(), data.size(), sha1);
    const std::string name = std::filesystem::path(path).filename().string();
    int32_t result = CmdBeginFile(link, kBootLogoFileType, name, static_cast<uint32_t>(data.size()), sha1, stop);
    if (result == 4)
        return true;  // the device holds this logo already
    if (result != 0) {
        error = BarcodeCommandFailure(kCodeBeginFile, result);
        return false;
    }
    // Each block carries blockSize minus the fixed overhead; a block size at or below the overhead
    // falls back to 1-byte blocks. For example, a blockSize of 1024 gives 1003-byte chunks, so a
    // 2500-byte logo goes as 1003, 1003 and 494 bytes.
    const uint32_t chunk = blockSize > kBootLogoBlockOverhead ? blockSize - kBootLogoBlockOverhead : 1;
    for (size_t offset = 0; offset < data.size(); offset += chunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - offset));
        // The offset cast cannot truncate, because the total size was checked against UINT32_MAX
        // above.
        result = CmdFileBlock(link, compressionAllowed, static_cast<uint32_t>(offset), data.data() + offset, n, stop);
        if (result != 0) {
            error = BarcodeCommandFailure(kCodeFileBlock, result);
            return false;
        }
    }
    return true;
}
