/*
 * Reads a ".bin" boot image whole and works out its layout from the end of the file.
 * AnalyseBootImageTail decides whether a signature block and an MPU block follow the configuration
 * block, finds that block's tag and parses its load address. LoadBootImage turns read failures and
 * rejections into message texts, applies the boot and kernel rules, builds the description, and
 * fills the image only on success. Every failure path leaves the image reset.
 */
#include "boot/usbbootimage.h"

#include "common/strings.h"
#include "common/textutil.h"

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/uniquefd.h"

namespace {

using enum StringId;

constexpr size_t kTagLength = 8;
// Files shorter than this are not searched for signature or MPU blocks; their configuration block
// is taken from the very end.
constexpr size_t kShortFile = 200;
constexpr size_t kBootMarkOffset = 260;
constexpr size_t kBootMinimumSize = 384;
constexpr char kTagUni360[] = ":CUNI360S-BIN-CONF-INFO";
constexpr char kTagCoreSp[] = ":CCORE-SP-BIN-CONF-INFO";

// The signature length named by the 8 bytes at p, 0 when they are no signature tag.
uint32_t SignatureLength(const uint8_t* p)
{
    if (std::memcmp(p, "SIG:0001", kTagLength) == 0)
        return kSignatureLengthSig1;
    if (std::memcmp(p, "SIG:0002", kTagLength) == 0)
        return kSignatureLengthSig2;
    return 0;
}

// 1 for the plain tag, 2 for the tag that asks for voltage sampling, 0 for none. The tag is
// NUL-terminated inside bytes 8-31 of the block.
int ConfigTag(const uint8_t* block)
{
    const char* field = reinterpret_cast<const char*>(block + 8);
    const size_t fieldLength = kBootConfigBlockLength - 8;
    // sizeof counts the terminating NUL, so the tag must end exactly there; a field holding the
    // tag followed by 'X' gives 0.
    if (std::memcmp(field, kTagUni360, sizeof kTagUni360) == 0)
        return 1;
    if (std::memcmp(field, kTagCoreSp, sizeof kTagCoreSp) == 0)
        return 2;
    // Each tag, NUL included, is 24 bytes and fills the 24-byte field exactly, so both comparisons
    // stay inside the block.
    static_assert(sizeof kTagUni360 <= fieldLength && sizeof kTagCoreSp <= fieldLength);
    return 0;
}

// The decimal value of bytes 0-7 (NUL-padded), read as a text-to-number conversion does:
// leading digits only.
uint32_t LoadAddressOf(const uint8_t* block)
{
    uint64_t value = 0;
    // Parsing stops at the first non-digit; for example, "4194304" followed by NUL gives 4194304,
    // which is 0x400000, the boot load address.
    for (size_t i = 0; i < 8 && block[i] >= '0' && block[i] <= '9'; ++i)
        value = value * 10 + (block[i] - '0');
    return value > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(value);
}

enum class ReadResult { ok, openFailed, noMemory, readFailed };

ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& data)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ReadResult::openFailed;
    // Files over 4 GiB are reported as a memory failure, which keeps the size within 32 bits for
    // BootImage.
    if (static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max())
        return ReadResult::noMemory;
    try {
        data.assign(static_cast<size_t>(st.st_size), 0);
    } catch (const std::bad_alloc&) {
        return ReadResult::noMemory;
    }
    // Anything short of the full size counts as a read failure.
    if (ReadFully(fd.Get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return ReadResult::readFailed;
    return ReadResult::ok;
}

} // namespace

bool AnalyseBootImageTail(const uint8_t* data, size_t size, BOOT_IMAGE_TAIL& tail)
{
    // The tail is cleared first, so every false return leaves it zeroed.
    tail = {};
    if (!data || size < kBootConfigBlockLength)
        return false;
    size_t configEnd = size;   // the configuration block ends here
    if (size >= kShortFile) {
        // The last 8 bytes decide first: a signature tag there means the signature block ends the
        // file and there is no MPU block.
        if (uint32_t signature = SignatureLength(data + size - kTagLength)) {
            // The file must hold the signature block and the configuration block plus at least one
            // more byte; for example, a "SIG:0001" file of 488 bytes (456 + 32) is rejected.
            if (size <= signature + kBootConfigBlockLength)
                return false;
            tail.isSigned = true;
            configEnd = size - signature;
        } else if (size >= kMpuBlockLength + kShortFile) {
            tail.mpuLength = kMpuBlockLength;
            configEnd = size - kMpuBlockLength;
            if (uint32_t signed1 = SignatureLength(data + configEnd - kTagLength)) {
                if (size <= kMpuBlockLength + signed1 + kBootConfigBlockLength)
                    return false;
                tail.isSigned = true;
                configEnd -= signed1;
            }
        }
    }
    const uint8_t* block = data + configEnd - kBootConfigBlockLength;
    int tag = ConfigTag(block);
    // When the computed spot has no tag, the last 32 bytes are tried as the configuration block
    // with no MPU block, while isSigned keeps its value. For a 5000-byte file without a signature
    // tag, the first try is offset 872 (5000 - 4096 - 32) and the fallback is offset 4968.
    if (tag == 0) {
        block = data + size - kBootConfigBlockLength;
        tail.mpuLength = 0;
        tag = ConfigTag(block);
        if (tag == 0)
            return false;
    }
    tail.adcCheck = tag == 2;
    tail.loadAddress = LoadAddressOf(block);
    // A load address of 0, meaning no leading digits, rejects the file.
    return tail.loadAddress != 0;
}

BOOT_IMAGE_ANALYSIS LoadBootImage(const std::string& path, BootImage& image)
{
    // The image is reset first, so every early return leaves it empty.
    image = BootImage{};
    BOOT_IMAGE_ANALYSIS result;
    std::vector<uint8_t> data;
    switch (ReadWholeFile(path, data)) {
    case ReadResult::openFailed:
        result.text = LoadStr(S_OPEN_FILE_FAILED_NO_FMT);
        return result;
    case ReadResult::noMemory:
        result.text = LoadStr(S_MALLOC_FAILED);
        return result;
    case ReadResult::readFailed:
        result.text = LoadStr(S_READ_FILE_DATA_ERR);
        return result;
    case ReadResult::ok:
        break;
    }
    BOOT_IMAGE_TAIL tail;
    if (!AnalyseBootImageTail(data.data(), data.size(), tail)) {
        result.text = StrPrintf(LoadStr(S_ILLEGAL_BIN_FILE), path.c_str());
        return result;
    }
    std::string description;
    if (tail.mpuLength > 0)
        description += std::string(", ") + LoadStr(S_HAVE_MPU_FILE);
    if (tail.isSigned)
        description += std::string(", ") + LoadStr(S_HAVE_SIGNED);
    if (tail.adcCheck)
        description += std::string(", ") + LoadStr(S_HAVE_ADC_CHECK);

    // A boot image needs at least 384 bytes and "BOOT" at bytes 260..263.
    if (tail.loadAddress == kBootLoadAddress) {
        if (data.size() < kBootMinimumSize ||
            std::memcmp(data.data() + kBootMarkOffset, "BOOT", 4) != 0) {
            result.text = StrPrintf(LoadStr(S_ILLEGAL_BOOT_BIN_FILE), path.c_str());
            return result;
        }
        // The boot or kernel text goes in front of the ", "-separated items gathered above.
        description = LoadStr(S_HAVE_BOOT_FILE) + description;
    } else {
        if (tail.mpuLength > 0) {
            result.text = StrPrintf(LoadStr(S_NOT_SPT_MPU_KERNEL_FILE), path.c_str());
            return result;
        }
        description = LoadStr(S_IS_KERNEL_FILE) + description;
    }
    image.path = path;
    // This fits 32 bits because ReadWholeFile refuses larger files. The size is taken before data
    // is moved out.
    image.size = static_cast<uint32_t>(data.size());
    image.data = std::move(data);
    image.mpuLength = tail.mpuLength;
    image.loadAddress = tail.loadAddress;
    image.adcCheck = tail.adcCheck;
    result.ok = true;
    result.text = std::move(description);
    return result;
}
