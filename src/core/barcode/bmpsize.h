#pragma once
// The size of a Windows bitmap file (".bmp") read from its headers, and the check that a logo
// fits the size a device shows ("大于[%d*%d]的位图文件[%s]!").
#include <string>

// Width and height in pixels (a bottom-up bitmap's negative height counts as its size). False
// when the file cannot be read or is not a bitmap.
bool ReadBmpSize(const std::string& path, int& width, int& height);

// True when the bitmap loads and is at most maxWidth x maxHeight; otherwise false with
// "打开文件\"%s\"失败!" or "大于[%d*%d]的位图文件[%s]!".
bool CheckBmpFits(const std::string& path, int maxWidth, int maxHeight, std::string& error);
