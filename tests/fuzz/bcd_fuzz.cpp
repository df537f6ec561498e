// Barcode templates (.bcd files) and the template data read back from a device.
#include "barcode/barcodetemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    BARCODE_DATA parsed;
    std::string error;
    if (ParseBarcodeTemplate(bytes, parsed, error)) {
        BarcodeLayoutContent(parsed);
        HasKeyMaterial(parsed);
    }
    BARCODE_DATA readBack;
    ParseBarcodeData("template", bytes, readBack, error);
    return 0;
}
