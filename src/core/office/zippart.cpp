/*
 * Wraps a minizip handle so that parts are opened one at a time and streamed through Read. Read
 * counts the inflated bytes against the cap given to OpenPart.
 */
#include "office/zippart.h"

#include <minizip/unzip.h>

ZipPackage::~ZipPackage()
{
    ClosePart();
    if (zip_)
        unzClose(static_cast<unzFile>(zip_));
}

bool ZipPackage::Open(const std::string& path)
{
    zip_ = unzOpen64(path.c_str());
    return zip_ != nullptr;
}

bool ZipPackage::HasPart(const std::string& name)
{
    // Part names of a package compare without regard to case.
    return zip_ && unzLocateFile(static_cast<unzFile>(zip_), name.c_str(), 2) == UNZ_OK;
}

bool ZipPackage::OpenPart(const std::string& name, uint64_t maxBytes)
{
    ClosePart();
    if (!HasPart(name))
        return false;
    // HasPart's unzLocateFile leaves the found entry as minizip's current file, and the info and
    // open calls below act on that entry.
    unz_file_info64 info{};
    unzFile zip = static_cast<unzFile>(zip_);
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // The declared size is checked here and the real output again in Read. A part of exactly
    // maxBytes passes.
    capExceeded_ = info.uncompressed_size > maxBytes;
    if (capExceeded_ || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    partOpen_ = true;
    maxBytes_ = maxBytes;
    readBytes_ = 0;
    return true;
}

int ZipPackage::Read(char* buffer, int size)
{
    if (!partOpen_ || size < 0)
        return -1;
    // The declared size may lie: count what really comes out of the inflater.
    int n = unzReadCurrentFile(static_cast<unzFile>(zip_), buffer, static_cast<unsigned>(size));
    if (n < 0)
        return -1;
    readBytes_ += static_cast<uint64_t>(n);
    // Example: with maxBytes 100, reads of 60 and 60 give 120, so the second read returns -1 and
    // CapExceeded becomes true.
    if (readBytes_ > maxBytes_) {
        capExceeded_ = true;
        return -1;
    }
    return n;
}

void ZipPackage::ClosePart()
{
    if (partOpen_) {
        unzCloseCurrentFile(static_cast<unzFile>(zip_));
        partOpen_ = false;
    }
}
