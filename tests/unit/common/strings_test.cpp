// The string table and the language switch.
#include "common/strings.h"
#include "common/stringtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using enum StringId;

namespace {

// The printf conversions of a text ("%s", "%02X", "%%" ...), in order.
std::vector<std::string> Conversions(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        size_t end = i + 1;
        // Flags, widths, precisions and length modifiers are skipped, and the character after them
        // is taken as the conversion letter. So "%02X" gives "%02X" and "%%" gives "%%".
        while (end < text.size() && std::string("-+ #0123456789.lhjzt").find(text[end]) != std::string::npos)
            ++end;
        // A '%' with nothing after it yields no conversion.
        if (end < text.size())
            found.push_back(text.substr(i, end - i + 1));
        // The loop's ++i then moves past the conversion letter, so the second '%' of "%%" is not
        // read as the start of another conversion.
        i = end;
    }
    return found;
}

class LanguageTest : public ::testing::Test {
protected:
    // Restores the built-in language so a language loaded in one test does not carry into the
    // next.
    void TearDown() override { ResetLanguage(); }
};

TEST(StringTable, BothLanguagesHaveEveryTextWithTheSamePlaceholders)
{
    // For every entry, both texts must be non-empty and have the same conversions in the same
    // order, so the same printf arguments fit either language. The name must also map back to the
    // entry's index both ways.
    for (int i = 0; i < kStringCount; ++i) {
        const StringTableEntry& e = kStringTable[i];
        EXPECT_STRNE(e.chinese, "") << e.name;
        EXPECT_STRNE(e.english, "") << e.name;
        EXPECT_EQ(Conversions(e.chinese), Conversions(e.english)) << e.name;
        EXPECT_EQ(FindStringId(e.name), static_cast<StringId>(i)) << e.name;
        EXPECT_STREQ(StringName(static_cast<StringId>(i)), e.name);
    }
    EXPECT_EQ(FindStringId("S_NO_SUCH_TEXT"), std::nullopt);
}

TEST(StringTable, ChineseTextsAsTheProgramShowsThem)
{
    struct Case {
        StringId id;
        const char* text;
    };
    const Case cases[] = {
        {S_UPDATE_VERSION, "当前版本太低，请升级程序后重试"},
        {S_OPEN_FILE_FAILED_FMT, "打开文件\"%s\"失败!"},
        {S_OPEN_FILE_FAILED_FMT2, "打开文件\"%s\"失败，失败原因：%s"},
        {S_CREATE_FILE_FAILED_FMT, "建立文件\"%s\"失败."},
        {S_EXIT_ALREADY_FMT, "\"%s\"已经存在."},
        {S_PKG_FILE_HASH_VALUE, "PKG校验码:[%s]"},
        {S_SAVE_SUCCES, "保存成功!"},
        {S_CLEAR_DATA, " [清除数据]"},
        {S_STOP, "停    止(&S)"},
        {S_QUERING, "正在查询 "},
        {S_FILE_NOTALLOW, "不允许加入该类型文件"},
        {S_SELECT_CORRECT_DIR, "请选择正确目录,然后再添加文件."},
        {S_SELECT_DIR, "请选择目录,然后再添加文件."},
        {S_FILE_MODIFY_SAVE, "之前的文件未保存，是否继续？"},
        {S_UDP_BIND_FAILED, "绑定UDP失败"},
        {S_UDP_BROADCAST_INFO, "广播信息"},
        {S_POS_RETURN_ERROR, "POS返回错误"},
        {S_OPEN_PORT_FAILED, "打开端口失败!"},
        {S_FILE_HASH_ERROR, "文件HASH校验失败."},
        {S_SIGNATURE_CHECK_FAILED, "签名错误."},
        {S_NO_ACCESS_RIGHTS, "无操作权限."},
        {S_CID_FMT, "CID         :%ld"},
        {S_EXCEL_OPEN_FILE_FAILED, "打开文件\\\"%s\\\"失败。"},
        {S_TEMPLATE_FILES, "二维码模版文件(*.bcd)|*.bcd"},
    };
    // LoadStrIn takes the language explicitly, so the result does not depend on the active one.
    for (const Case& c : cases)
        EXPECT_STREQ(LoadStrIn(c.id, kLanguageChinese), c.text) << StringName(c.id);
}

TEST_F(LanguageTest, BuiltInTextsUntilALanguageIsLoaded)
{
    // After a reset the active language is 0 and LoadStr gives the built-in Chinese texts.
    ResetLanguage();
    EXPECT_EQ(ActiveLanguage(), 0);
    EXPECT_STREQ(LoadStr(S_ERROR), "错误");

    EXPECT_TRUE(LoadLanguage("ENG"));
    EXPECT_EQ(ActiveLanguage(), 0x0409);
    EXPECT_STREQ(LoadStr(S_ERROR), "Error");
    EXPECT_STREQ(LoadStr(S_INFORMATION), "Information");

    // Only the exact code "ENG" selects English. "CHN", an empty code, lower-case "eng" and an
    // unknown code all select 0x0804 with the Chinese texts, and LoadLanguage still returns true.
    for (const char* code : {"CHN", "", "eng", "XYZ"}) {
        EXPECT_TRUE(LoadLanguage(code)) << code;
        EXPECT_EQ(ActiveLanguage(), 0x0804) << code;
        EXPECT_STREQ(LoadStr(S_ERROR), "错误") << code;
    }
}

}  // namespace
