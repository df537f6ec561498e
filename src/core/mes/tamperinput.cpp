/*
 * Checks tamper-page input that the caller has already trimmed; each check returns the message to
 * show, or nullopt when the input is acceptable.
 */
#include "mes/tamperinput.h"

std::optional<StringId> CheckIdCode(std::string_view trimmed)
{
    if (trimmed.size() != kIdCodeLength)
        return StringId::S_PLS_INPUT_ID_CODE;
    return std::nullopt;
}

bool IsBase64Text(std::string_view text)
{
    for (char c : text) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/' || c == '=';
        // Whitespace other than tab, CR and LF, such as a space, makes the whole text fail.
        if (!base64 && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

std::optional<StringId> CheckQrData(std::string_view trimmed)
{
    if (trimmed.empty())
        return StringId::S_PLS_INPUT_QR_CODE;
    if (!IsBase64Text(trimmed))
        return StringId::S_NOT_BASE64_DATA;
    return std::nullopt;
}
