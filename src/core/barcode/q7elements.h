#pragma once
// The element texts the Q7 device receives with the setting command: the dynamic QR-code
// group, each static group, the row's key material and the clock. Elements are appended as
// "<name>value</name>" in a fixed order, without escaping.
#include "barcode/q7types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A text drawn as a 1-bit bitmap without its size header: rows of (width + 7) / 8 bytes.
struct Q7_TEXT_BITMAP {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;
    std::string logLine;   // the fonts and size it was drawn with
};

// Draws text (font "宋体" from size 18 down) into at most maxWidth x maxHeight pixels. False
// with an error text when it cannot be drawn, e.g. when the rows would not fit the bitmap
// buffer.
using Q7TextBitmapFn = std::function<bool(const std::string& text, int maxWidth, int maxHeight,
                                          Q7_TEXT_BITMAP& bitmap, std::string& error)>;

// The shared text bitmap of the barcode devices, without the header.
bool Q7DrawTextBitmap(const std::string& text, int maxWidth, int maxHeight, Q7_TEXT_BITMAP& bitmap,
                      std::string& error);

class Q7ElementBuilder {
public:
    explicit Q7ElementBuilder(const Q7_DEVICE_INFO& device, Q7TextBitmapFn draw = Q7DrawTextBitmap)
        : device_(device), draw_(std::move(draw))
    {
    }

    // The dynamic group. exported is set when a merchant number goes out (the device then
    // answers with a certificate). False with error when a name bitmap cannot be made.
    bool DynamicGroup(const Q7_PAGE_VALUES& values, std::string& text, bool& exported);
    // Static group index 0..2 ("static1" .. "static3").
    bool StaticGroup(const Q7_STATIC_GROUP& group, int index, std::string& text);

    // Logo files that could not be read (their element went out empty): one message each.
    const std::vector<std::string>& Notices() const { return notices_; }
    // A line per drawn text bitmap: the fonts and the size used.
    const std::vector<std::string>& Logs() const { return logs_; }
    const std::string& Error() const { return error_; }

private:
    bool TextBitmapGroup(std::string& text, const std::string& key, const Q7_BOX& box);
    void LogoElement(std::string& text, const std::string& key, const Q7_BOX& box);

    Q7_DEVICE_INFO device_;
    Q7TextBitmapFn draw_;
    std::vector<std::string> notices_;
    std::vector<std::string> logs_;
    std::string error_;
};

// "user-id", "key-private" and "key-public" when the row carries complete key material.
bool AppendQ7RowKeys(std::string& text, const Q7_PARAM_DATA& row);

// The "time" value: the terminal's local time from the PC's clock ("YYYYMMDDHHmmss"), or the
// page's date and time.
std::string Q7ClockValue(const Q7_PAGE_VALUES& values, int32_t terminalBias);
