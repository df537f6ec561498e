#include "barcode/certfilename.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeBaseName, KeepsOnlyAPlainName)
{
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"898310048161234", "898310048161234"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"C:\\certs\\m.cer", "m.cer"},
        {"C:m.cer", "m.cer"},
        {"D:", ""},
        {"/abs/path/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {" . ", ""},
        {"a\nb\tc", "a_b_c"},
        {"a|b?c*d", "a_b_c_d"},
        {"\xE5\x95\x86\xE6\x88\xB7" "001", "\xE5\x95\x86\xE6\x88\xB7" "001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeBaseName(c.name), c.base) << c.name;
}

} // namespace
