#include "office/xlsdimensions.h"

#include "office/gsfinit.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>

#include <cstdint>

namespace {

constexpr uint16_t kDimensions = 0x0200;

// Owns one GObject reference.
template <typename T>
struct GRef {
    T* object = nullptr;
    ~GRef()
    {
        if (object)
            g_object_unref(object);
    }
};

unsigned U16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

uint32_t U32(const uint8_t* p)
{
    return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16;
}

} // namespace

bool XlsDeclaredCellsWithin(const std::string& path, size_t maxCells, std::string* error)
{
    EnsureGsfInitialised();
    GRef<GsfInput> file;
    file.object = gsf_input_stdio_new(path.c_str(), nullptr);
    GRef<GsfInfile> ole;
    if (file.object)
        ole.object = gsf_infile_msole_new(file.object, nullptr);
    GRef<GsfInput> stream;
    if (ole.object) {
        stream.object = gsf_infile_child_by_name(ole.object, "Workbook");
        if (!stream.object)
            stream.object = gsf_infile_child_by_name(ole.object, "Book");  // BIFF5
    }
    if (!stream.object) {
        *error = "no workbook stream";
        return false;
    }
    uint8_t header[4];
    uint8_t body[14];
    while (gsf_input_remaining(stream.object) >= 4 && gsf_input_read(stream.object, 4, header)) {
        unsigned id = U16(header), length = U16(header + 2);
        if (length > gsf_input_remaining(stream.object))
            break;  // a cut record: freexl reports the damage
        if (id == kDimensions && (length == 14 || length == 10)) {
            if (!gsf_input_read(stream.object, length, body))
                break;
            // BIFF8 counts rows in 32 bits, BIFF5 in 16; both give first and last + 1.
            uint64_t rows = length == 14 ? U32(body + 4) - static_cast<uint64_t>(U32(body))
                                         : static_cast<uint64_t>(U16(body + 2)) - U16(body);
            unsigned columnsAt = length == 14 ? 8 : 4;
            uint64_t columns = static_cast<uint64_t>(U16(body + columnsAt + 2)) - U16(body + columnsAt);
            if (rows > 0 && columns > 0 && rows < (1u << 31) && columns < (1u << 16) && rows * columns > maxCells) {
                *error = "a sheet declares more than " + std::to_string(maxCells) + " cells";
                return false;
            }
        } else if (gsf_input_seek(stream.object, length, G_SEEK_CUR)) {
            break;
        }
    }
    return true;
}
