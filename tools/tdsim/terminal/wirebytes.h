#pragma once
// Wire encoding of requests and answers: little-endian integers and NUL-terminated texts.
// The reader checks bounds, so a truncated request is reported instead of read past its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RequestReader {
public:
    RequestReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t Remaining() const { return length_ - pos_; }
    const uint8_t* Current() const { return data_ + pos_; }

    bool ReadU8(uint8_t& value)
    {
        if (Remaining() < 1)
            return false;
        value = data_[pos_++];
        return true;
    }

    bool ReadU32(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 |
                uint32_t(data_[pos_ + 2]) << 16 | uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }

    // A text up to its NUL; false when no NUL follows.
    bool ReadCString(std::string& text)
    {
        for (size_t i = pos_; i < length_; ++i) {
            if (data_[i] == 0) {
                text.assign(reinterpret_cast<const char*>(data_ + pos_), i - pos_);
                pos_ = i + 1;
                return true;
            }
        }
        return false;
    }

    // The rest of the request up to its first NUL (or its end): the text commands' payload.
    std::string ReadTextToEnd()
    {
        size_t end = pos_;
        while (end < length_ && data_[end] != 0)
            ++end;
        std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
        pos_ = length_;
        return text;
    }

    bool ReadBytes(uint8_t* out, size_t n)
    {
        if (Remaining() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            out[i] = data_[pos_ + i];
        pos_ += n;
        return true;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

// Appends a 32-bit value little-endian.
inline void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Appends a text; with withNul its terminating NUL too.
inline void AppendText(std::vector<uint8_t>& out, const std::string& text, bool withNul)
{
    out.insert(out.end(), text.begin(), text.end());
    if (withNul)
        out.push_back(0);
}
