// Package files (.pkg): the reader on the input as it is, and once more with its size and digest
// made to match, so that the records behind the header are read too.
#include "fuzzinput.h"
#include "package/extractfolder.h"
#include "package/packageformat.h"
#include "package/packagereader.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void ReadOnce(const std::string& path)
{
    PackageContent content;
    PackageReadResult result = ReadPackageFile(path, content);
    if (!result.extractFolder.empty())
        RemoveExtractFolder(result.extractFolder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzFile(data, size, ".pkg");
    ReadOnce(path);
    if (size >= kPackageBodyOffset && std::memcmp(data, kPackageMagic, kPackageMagicSize) == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        Sha256Digest digest{};
        const bool sealed = fd >= 0 && SealPackage(fd, digest);
        if (fd >= 0)
            close(fd);
        if (sealed)
            ReadOnce(path);
    }
    return 0;
}
