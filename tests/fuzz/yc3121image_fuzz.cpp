// Signed YC3121 images (.sig): the layout check on bytes and the mapped file. An image opened
// must have its blocks inside the file.
#include "boot/bootimage3121.h"
#include "fuzzinput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool valid = CBootImage3121::IsValidImage(data, size);
    CBootImage3121 image;
    const bool opened = image.Open(WriteFuzzFile(data, size, ".sig"));
    if (opened != valid)
        std::abort();
    if (opened) {
        const uint8_t* begin = image.KeyBlock();
        const uint8_t* end = begin + image.FileSize();
        if (image.App() < begin || image.App() + image.AppLength() > end + 0 ||
            image.AppInfo() + kYc3121AppInfoSize > end)
            std::abort();
    }
    return 0;
}
