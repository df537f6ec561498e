#pragma once
// Reading the parts of a zip package (an .xlsx file) through minizip, with the inflated size
// of each part capped so that a zip bomb stops at the cap instead of filling memory.
#include <cstddef>
#include <cstdint>
#include <string>

class ZipPackage {
public:
    ZipPackage() = default;
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    bool Open(const std::string& path);
    bool HasPart(const std::string& name);

    // Opens a part for streaming with Read; at most one part is open at a time.
    bool OpenPart(const std::string& name, uint64_t maxBytes);
    // Bytes read into buffer, 0 at the end, -1 on a damaged part or past the cap.
    int Read(char* buffer, int size);
    void ClosePart();
    bool CapExceeded() const { return capExceeded_; }

private:
    void* zip_ = nullptr;
    bool partOpen_ = false;
    uint64_t maxBytes_ = 0;
    uint64_t readBytes_ = 0;
    bool capExceeded_ = false;
};
