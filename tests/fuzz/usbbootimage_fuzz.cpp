// USB boot images (.bin): the reading of the blocks at the file's end, and the whole check.
// An image accepted must describe a layout inside the file.
#include "boot/usbbootimage.h"
#include "fuzzinput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BOOT_IMAGE_TAIL tail;
    AnalyseBootImageTail(data, size, tail);
    BootImage image;
    const BOOT_IMAGE_ANALYSIS analysis = LoadBootImage(WriteFuzzFile(data, size, ".bin"), image);
    if (analysis.ok && (image.size != size || image.mpuLength > image.size || image.data.size() != size))
        std::abort();
    return 0;
}
