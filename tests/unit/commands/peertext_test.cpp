// XML texts for the terminal in the code page: the bytes are typed from the GB18030 table
// ("商户" C9 CC BB A7), and a character that cannot be carried is refused with the element it
// stands in.
#include "commands/peertext.h"
#include "common/settings.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerText, XmlTextGoesInTheCodePageAndRefusalsNameTheElement)
{
    TempHome home;
    std::string bytes, error;
    ASSERT_TRUE(PeerXmlText("<static1-merchant-t>商户</static1-merchant-t><time>1</time>", bytes, error));
    EXPECT_EQ(bytes, "<static1-merchant-t>\xC9\xCC\xBB\xA7</static1-merchant-t><time>1</time>");
    EXPECT_EQ(TextFromPeer("<sn>\xC9\xCC\xBB\xA7</sn>"), "<sn>商户</sn>");

    // A byte that is not text, inside a nested element and after a closed one.
    EXPECT_FALSE(PeerXmlText("<a>x</a><outer><union-merchant-t>ab\xFF</union-merchant-t></outer>", bytes, error));
    EXPECT_NE(error.find("<union-merchant-t>"), std::string::npos) << error;
    EXPECT_NE(error.find("0xFF"), std::string::npos) << error;
    // Outside any element the caller's name for the text is used.
    EXPECT_FALSE(PeerXmlText("\xFF", bytes, error, "unionpay"));
    EXPECT_EQ(error.rfind("unionpay", 0), 0u) << error;

    // With the UTF-8 code page the text goes as it is.
    ASSERT_TRUE(WriteSettingText("Options", "CodePage", "UTF-8"));
    ASSERT_TRUE(PeerXmlText("<a>商户</a>", bytes, error));
    EXPECT_EQ(bytes, "<a>\xE5\x95\x86\xE6\x88\xB7</a>");
}

}  // namespace
