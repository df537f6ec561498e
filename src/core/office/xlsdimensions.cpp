#include "office/xlsdimensions.h"

#include "office/gsfinit.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>

#include <cstdint>
#include <set>

namespace {

constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kDimensions = 0x0200;
// DIMENSIONS follows a sheet's settings and column records, before any cell; a sheet that
// has none within this many records is left to freexl.
constexpr int kRecordsBeforeDimensions = 1024;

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

// A record header, when a whole record follows.
bool NextRecord(GsfInput* stream, uint8_t header[4])
{
    return gsf_input_remaining(stream) >= 4 && gsf_input_read(stream, 4, header) &&
           static_cast<gsf_off_t>(U16(header + 2)) <= gsf_input_remaining(stream);
}

// Rows x columns of a DIMENSIONS body. BIFF8 counts rows in 32 bits, BIFF5 in 16; both give
// the first and the last + 1.
uint64_t DeclaredCells(const uint8_t* body, unsigned length)
{
    int64_t rows = length == 14 ? static_cast<int64_t>(U32(body + 4)) - U32(body)
                                : static_cast<int64_t>(U16(body + 2)) - U16(body);
    unsigned columnsAt = length == 14 ? 8 : 4;
    int64_t columns = static_cast<int64_t>(U16(body + columnsAt + 2)) - U16(body + columnsAt);
    return rows > 0 && columns > 0 ? static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) : 0;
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
    // "Workbook" (BIFF8) or "Book" (BIFF5); writers differ in the case of the name.
    GRef<GsfInput> stream;
    for (int i = 0; ole.object && !stream.object && i < gsf_infile_num_children(ole.object); ++i) {
        const char* name = gsf_infile_name_by_index(ole.object, i);
        if (name && (!g_ascii_strcasecmp(name, "Workbook") || !g_ascii_strcasecmp(name, "Book")))
            stream.object = gsf_infile_child_by_index(ole.object, i);
    }
    if (!stream.object) {
        *error = "no workbook stream";
        return false;
    }
    // The sheet list of the workbook globals gives where each sheet's records start.
    std::set<uint32_t> sheetStarts;
    uint8_t header[4];
    uint8_t body[14];
    while (NextRecord(stream.object, header)) {
        unsigned id = U16(header), length = U16(header + 2);
        if (id == kEof)
            break;
        if (id == kBoundSheet && length >= 4) {
            if (!gsf_input_read(stream.object, 4, body))
                break;
            sheetStarts.insert(U32(body));
            length -= 4;
        }
        if (gsf_input_seek(stream.object, length, G_SEEK_CUR))
            break;
    }
    for (uint32_t start : sheetStarts) {
        if (gsf_input_seek(stream.object, start, G_SEEK_SET))
            continue;
        for (int n = 0; n < kRecordsBeforeDimensions && NextRecord(stream.object, header); ++n) {
            unsigned id = U16(header), length = U16(header + 2);
            if (id == kEof || (id == kDimensions && (length == 14 || length == 10))) {
                if (id == kDimensions && gsf_input_read(stream.object, length, body) &&
                    DeclaredCells(body, length) > maxCells) {
                    *error = "a sheet declares more than " + std::to_string(maxCells) + " cells";
                    return false;
                }
                break;
            }
            if (gsf_input_seek(stream.object, length, G_SEEK_CUR))
                break;
        }
    }
    return true;
}
