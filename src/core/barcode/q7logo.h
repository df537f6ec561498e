#pragma once
// Pay logos of the Q7 device: ".bmp" files of at most 25 x 25 pixels, sent unchanged as
// Base64.
#include <string>

constexpr int kQ7LogoMaxWidth = 25;
constexpr int kQ7LogoMaxHeight = 25;

// Empty when the file is a bitmap of at most 25 x 25 pixels; otherwise the page's message
// ("打开文件\"%s\"失败!" or "大于[25*25]的位图文件[%s]!").
std::string Q7LogoProblem(const std::string& path);

// The whole file as standard Base64. False when it cannot be read.
bool Q7LogoBase64(const std::string& path, std::string& base64);
