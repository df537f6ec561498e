#include "appdata/appcommframe.h"

#include <algorithm>
#include <cstring>

namespace {

uint8_t XorOf(const uint8_t* data, size_t length)
{
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i)
        check ^= data[i];
    return check;
}

} // namespace

std::string AppCommFrame(const std::string& text)
{
    std::string frame;
    frame.reserve(text.size() + 3);
    frame += static_cast<char>(kAppCommStx);
    frame += text;
    frame += static_cast<char>(kAppCommEtx);
    frame += static_cast<char>(XorOf(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    return frame;
}

void AppCommFrameScanner::Append(const uint8_t* data, size_t length)
{
    length = std::min(length, FreeSpace());
    std::memcpy(buffer_ + count_, data, length);
    count_ += length;
}

void AppCommFrameScanner::DropFront(size_t n)
{
    n = std::min(n, count_);
    std::memmove(buffer_, buffer_ + n, count_ - n);
    count_ -= n;
}

bool AppCommFrameScanner::AlignOnStx()
{
    const uint8_t* stx = static_cast<const uint8_t*>(std::memchr(buffer_, kAppCommStx, count_));
    if (!stx) {
        count_ = 0;
        return false;
    }
    DropFront(static_cast<size_t>(stx - buffer_));
    return true;
}

bool AppCommFrameScanner::TakeFrame(std::string& text)
{
    while (AlignOnStx()) {
        const uint8_t* etx =
            count_ > 1 ? static_cast<const uint8_t*>(std::memchr(buffer_ + 1, kAppCommEtx, count_ - 1))
                       : nullptr;
        const size_t etxAt = etx ? static_cast<size_t>(etx - buffer_) : count_;
        if (etx && etxAt + 1 < count_) {
            // The check byte is the last byte buffered and the frame's first ETX must stand right
            // before it: the XOR alone would also accept a frame followed by two equal bytes,
            // whose contributions cancel out.
            if (etxAt + 2 == count_ && XorOf(buffer_, count_ - 1) == buffer_[count_ - 1]) {
                // The text runs from after the STX up to the byte before the check byte.
                text.assign(reinterpret_cast<const char*>(buffer_ + 1), count_ - 3);
                count_ = 0;
                return true;
            }
            DropFront(1);
            continue;
        }
        if (count_ < kAppCommReceiveSize)
            return false;   // wait for more bytes
        DropFront(1);       // full without a usable ETX: give this STX up
    }
    return false;
}
