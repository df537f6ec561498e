#pragma once
// Long texts moved in Base64 chunks with the barcode-template text commands: upload (0xB1)
// and download (0xB4).
#include "link/commlink.h"

#include <cstdint>
#include <string>

constexpr uint32_t kUploadPackSizeDefault = 7985;
constexpr uint32_t kDownloadPackSize = 8000;
// The largest text a terminal may announce for reading back. Parameter sets and templates are
// a few kilobytes; the bound keeps a wrong or hostile size from reserving gigabytes.
constexpr uint32_t kMaxAnnouncedTextSize = 16u << 20;

// Bytes of text per upload chunk for a pack size: ((pack size - 100) / 4) * 3, where 0 and
// sizes above 7985 count as 7985. 0 when the pack size is too small to carry any data.
uint32_t UploadChunkSize(uint32_t packSize);

// Sends text in chunks, each "<pack_mark>m</pack_mark><offset>o</offset><data>base64</data>"
// with mark 1 on the last one. An empty text sends nothing and gives -1; a pack size too small
// to carry data gives 255. The first failure ends the upload with its code.
int32_t CmdUploadText(COMM_LINK* link, const std::string& text, uint32_t packSize,
                      uint32_t timeoutMs);

// Reads a text of totalSize bytes in chunks asked for with "<offset>o</offset><pack_size>8000
// </pack_size>". Each answer must carry a one-character pack_mark, an offset and Base64 data
// that lands inside totalSize past the current offset (otherwise 2); mark "1" ends with 0.
// The loop ends with -1 when totalSize bytes arrived without a final mark. A totalSize above
// kMaxAnnouncedTextSize is refused with 2 before anything is reserved or asked for.
int32_t CmdDownloadText(COMM_LINK* link, uint32_t totalSize, std::string& text, uint32_t timeoutMs);
