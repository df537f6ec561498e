/*
 * Checks that SplitTemplateNames splits on '|' and drops empty parts, and that BarcodeContentHash
 * gives the base64 of a SHA-256 digest, always 44 padded characters for a 32-byte digest.
 */
#include "commands/barcodecommands.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitTemplateNames, EmptyPartsAreSkipped)
{
    const struct {
        const char* value;
        std::vector<std::string> names;
    } cases[] = {
        {"a||b|", {"a", "b"}},
        {"|a|", {"a"}},
        {"", {}},
        {"|||", {}},
        {"\xE6\xA8\xA1\xE6\x9D\xBF" "1|T2", {"\xE6\xA8\xA1\xE6\x9D\xBF" "1", "T2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitTemplateNames(c.value), c.names) << c.value;
}

TEST(BarcodeContentHash, IsBase64OfSha256)
{
    // The base64 form of the SHA-256 digest of "abc".
    EXPECT_EQ(BarcodeContentHash("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(BarcodeContentHash("").size(), 44u);
}

} // namespace
