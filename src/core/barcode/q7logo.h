#pragma once
// Pay logos of the Q7 device: ".bmp" files of at most 25 x 25 pixels, sent unchanged as
// Base64.
#include <cstdint>
#include <string>

constexpr int kQ7LogoMaxWidth = 25;
constexpr int kQ7LogoMaxHeight = 25;

// Reads the size of a Windows bitmap file from its headers (core and info headers; a
// negative height marks a top-down bitmap). False when the file cannot be read or is no
// bitmap.
bool ReadBitmapSize(const std::string& path, int32_t& width, int32_t& height);

// Empty when the file is a bitmap of at most 25 x 25 pixels; otherwise the page's message
// ("打开文件\"%s\"失败!" or "大于[25*25]的位图文件[%s]!").
std::string Q7LogoProblem(const std::string& path);

// The whole file as standard Base64. False when it cannot be read.
bool Q7LogoBase64(const std::string& path, std::string& base64);
