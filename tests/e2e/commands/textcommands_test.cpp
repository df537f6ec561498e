/*
 * Runs the text commands against tdsim and checks both their return values and the frames tdsim
 * recorded. The areas covered are upload split into base64 packs, download read in packs, length
 * limits that reject a text before anything is sent, the mapping of online maintenance operations
 * to command codes, and the exact bodies of several requests. Each test starts its own simulator
 * and handshakes, then looks up frames by command code through FramesOf.
 */
#include "commands/commandcore.h"
#include "commands/textcommands.h"
#include "commands/texttransfer.h"
#include "commands/xmltext.h"
#include "simconversation.h"

#include <gtest/gtest.h>

namespace {

// Builds numbered lines mixing ASCII with multibyte text, then cuts them to exactly size bytes;
// the cut may fall inside a line or inside a character.
std::string Document(size_t size)
{
    std::string text;
    for (unsigned n = 0; text.size() < size; ++n)
        text += "<line n=\"" + std::to_string(n) + "\">模板 template text</line>\n";
    text.resize(size);
    return text;
}

TEST(CmdUploadText, LongTextGoesInBase64Chunks)
{
    // 11826 bytes under a 7985-byte frame limit go as two packs of 5913 bytes, at offsets 0 and
    // 5913. The first pack carries pack_mark 0 and the last carries 1.
    const std::string text(11826, 'T');
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    ASSERT_EQ(CmdUploadText(&conversation.link, text, 7985, 0), CMD_OK);
    const auto packs = conversation.FramesOf("0xB1");
    ASSERT_EQ(packs.size(), 2u);
    const std::pair<const char*, uint32_t> expected[] = {{"0", 0}, {"1", 5913}};
    for (size_t i = 0; i < 2; ++i) {
        const std::string sent = packs[i]["decoded"]["text"];
        EXPECT_EQ(XmlGetValue(sent, "pack_mark"), expected[i].first);
        EXPECT_EQ(XmlGetValue(sent, "offset"), std::to_string(expected[i].second));
        EXPECT_EQ(packs[i]["decoded"]["packOffset"], expected[i].second);
        EXPECT_EQ(packs[i]["decoded"]["packLength"], 5913);
        // The whole frame, base64 and XML wrapping included, stays within the limit given to
        // CmdUploadText.
        EXPECT_LE(packs[i]["length"].get<uint32_t>(), 7985u);
    }
    // The frame of the last pack shows the text tdsim put back together, which must equal the
    // original.
    EXPECT_EQ(packs[1]["decoded"]["uploadedText"], text);
}

TEST(CmdUploadText, EdgeSizes)
{
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    // An empty text gives -1, and a limit of 50 leaves no room even for "abc" and gives
    // CMD_FAILED; the check below shows neither call sent a frame.
    EXPECT_EQ(CmdUploadText(&conversation.link, "", 7985, 0), -1);
    EXPECT_EQ(CmdUploadText(&conversation.link, "abc", 50, 0), CMD_FAILED);
    EXPECT_TRUE(conversation.FramesOf("0xB1").empty());

    const std::string text = Document(1000);
    // With 225-byte chunks, 1000 bytes go at offsets 0, 225, 450, 675 and 900, which makes five
    // packs, the last of 100 bytes.
    ASSERT_EQ(CmdUploadText(&conversation.link, text, 400, 0), CMD_OK);   // chunks of 225 bytes
    const auto packs = conversation.FramesOf("0xB1");
    ASSERT_EQ(packs.size(), 5u);
    EXPECT_EQ(packs.back()["decoded"]["packOffset"], 900);
    EXPECT_EQ(packs.back()["decoded"]["uploadedText"], text);
}

TEST(CmdDownloadText, ReadsTheDocumentInPacks)
{
    const std::string document = Document(10000);
    SimConversation conversation({"--text-answer", "0xB4=" + document});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::string text;
    // 10000 bytes at 3000 a pack take requests at offsets 0, 3000, 6000 and 9000. Each request
    // asks for pack_size 8000.
    ASSERT_EQ(CmdDownloadText(&conversation.link, uint32_t(document.size()), text, 0), CMD_OK);
    EXPECT_EQ(text, document);
    const auto packs = conversation.FramesOf("0xB4");
    ASSERT_EQ(packs.size(), 4u);   // the simulator serves 3000 bytes a pack
    EXPECT_EQ(packs[0]["decoded"]["text"], "<offset>0</offset><pack_size>8000</pack_size>");
    EXPECT_EQ(packs[3]["decoded"]["packOffset"], 9000);
}

TEST(CmdDownloadText, StopsAtTheAnnouncedSize)
{
    // The terminal holds more than the caller asked for: reading ends at the size, without the
    // final mark, and says so with -1.
    const std::string document = Document(7000);
    SimConversation conversation({"--text-answer", "0xB4=" + document});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::string text;
    // Asking for 3000 of the 7000 bytes needs just one pack, and the call returns -1 instead of
    // CMD_OK.
    EXPECT_EQ(CmdDownloadText(&conversation.link, 3000, text, 0), -1);
    EXPECT_EQ(text, document.substr(0, 3000));
    EXPECT_EQ(conversation.FramesOf("0xB4").size(), 1u);
}

TEST(CmdTextCommand, TextsAtTheLengthLimit)
{
    // 0xA2 answers as a plain text command: the terminal's own signature check is not the point.
    SimConversation conversation({"--text-answer", "0xB0=<ok/>", "--text-answer", "0xA5=<result>1</result>",
                                  "--text-answer", "0xA2="});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::string answer;
    // The first three calls return the length of the text they refuse, and the next three return
    // CMD_FAILED. None of them sends anything, as the frame count shows.
    EXPECT_EQ(CmdTextCommand(&conversation.link, 0xB0, std::string(8191, 'x'), answer, 0), 8191);
    EXPECT_EQ(CmdSettingText(&conversation.link, std::string(9000, 'x'), 0), 9000);
    EXPECT_EQ(CmdSettingTextQuery(&conversation.link, std::string(8191, 'x'), answer, 4096, 0), 8191);
    EXPECT_EQ(CmdOnlineMaintenance(&conversation.link, "0002", std::string(4073, 'p'), "s", 0), CMD_FAILED);
    EXPECT_EQ(CmdSetBatteryId(&conversation.link, std::string(4096, 'b'), 3000), CMD_FAILED);
    // 24000 bytes is over the 0xA1 limit, so the call fails before it sends.
    EXPECT_EQ(CmdOnlineIdentityWrite(&conversation.link, std::string(24000, 'p'), "", "", 0), CMD_FAILED);
    EXPECT_EQ(conversation.Sim().Frames().size(), 1u);   // only the handshake went out

    ASSERT_EQ(CmdTextCommand(&conversation.link, 0xB0, std::string(8190, 'x'), answer, 0), CMD_OK);
    EXPECT_EQ(answer, "<ok/>");
    const auto frames = conversation.FramesOf("0xB0");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["length"], 1 + 8190 + 1);   // code, text, NUL

    ASSERT_EQ(CmdSettingTextQuery(&conversation.link, "<q/>", answer, 4096, 0), CMD_OK);
    EXPECT_EQ(answer, "<result>1</result>");
    // The answer "<result>1</result>" is 18 characters and needs 19 with its NUL, so a buffer of
    // 18 fails.
    EXPECT_EQ(CmdSettingTextQuery(&conversation.link, "<q/>", answer, 18, 0), CMD_FAILED);   // no room for NUL
    EXPECT_EQ(CmdSettingText(&conversation.link, "<a>1</a>", 0), CMD_OK);
    EXPECT_EQ(CmdOnlineMaintenance(&conversation.link, "0002", std::string(4072, 'p'), "s", 0), CMD_OK);
    // The body is "<POS>" (5) + 4072 + "</POS>" (6) + "<SIG>" (5) + "s" (1) + "</SIG>" (6) = 4095,
    // the largest accepted; 4073 bytes of POS made 4096 and was refused above.
    EXPECT_EQ(conversation.FramesOf("0xA2")[0]["length"], 1 + 4095);
    EXPECT_EQ(CmdSetBatteryId(&conversation.link, std::string(4095, 'b'), 3000), CMD_OK);
}

TEST(CmdOnlineMaintenance, OperationCodes)
{
    SimConversation conversation({"--text-answer", "0xA2=", "--text-answer", "0xA3=", "--text-answer", "0xA4=",
                                  "--text-answer", "0xA8="});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    // Each operation string selects its own command code; "0005" has no code here and fails with
    // CMD_FAILED.
    const std::pair<const char*, const char*> cases[] = {
        {"0002", "0xA2"}, {"0001", "0xA3"}, {"0003", "0xA4"}, {"0006", "0xA8"}};
    for (const auto& [operation, code] : cases) {
        SCOPED_TRACE(operation);
        ASSERT_EQ(CmdOnlineMaintenance(&conversation.link, operation, "P1", "S1", 0), CMD_OK);
        const auto frames = conversation.FramesOf(code);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["decoded"]["text"], "<POS>P1</POS><SIG>S1</SIG>");
    }
    EXPECT_EQ(CmdOnlineMaintenance(&conversation.link, "0005", "P", "S", 0), CMD_FAILED);
}

TEST(TextCommands, RequestsCarryTheirTexts)
{
    SimConversation conversation({"--text-answer", "0xA0=<sec>1</sec>", "--text-answer", "0xA6=<v>2</v>",
                                  "--text-answer", "0xA9=KEYPARAMS"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::string text;
    ONLINE_AUTH_OPTIONS options;
    options.option2 = true;
    options.option4 = true;
    ASSERT_EQ(CmdOnlineAuthData(&conversation.link, options, text, 4096, 0), CMD_OK);
    EXPECT_EQ(text, "<sec>1</sec>");
    // The whole raw data of the 0xA0 frame is compared, so the set options must map to these exact
    // bytes.
    EXPECT_EQ(conversation.FramesOf("0xA0")[0]["data"], "A00200010000");

    ASSERT_EQ(CmdOnlineIdentityWrite(&conversation.link, "p", "s", "g", 0), CMD_OK);
    EXPECT_EQ(conversation.FramesOf("0xA1")[0]["decoded"]["text"], "<POS>p</POS><SET>s</SET><SIG>g</SIG>");
    // Three wrapped fields of 12 characters each make 36 bytes, and unlike 0xB0 no NUL follows.
    EXPECT_EQ(conversation.FramesOf("0xA1")[0]["length"], 1 + 36);   // no NUL

    ASSERT_EQ(CmdQueryText(&conversation.link, "<q/>", text, 4096, 0), CMD_OK);
    EXPECT_EQ(text, "<v>2</v>");

    uint8_t data[64];
    uint32_t length = sizeof data;
    ASSERT_EQ(CmdAppKeyParams(&conversation.link, "<k/>", data, &length, 3000), CMD_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "KEYPARAMS");
    // The 9-byte answer "KEYPARAMS" does not fit in a length of 4, so the call fails.
    length = 4;
    EXPECT_EQ(CmdAppKeyParams(&conversation.link, "<k/>", data, &length, 3000), CMD_FAILED);

    EXPECT_EQ(CmdAppKeyDownload(&conversation.link, "<key/>", 3000), CMD_OK);
    EXPECT_EQ(CmdAppKeyConfirm(&conversation.link), CMD_OK);
    EXPECT_EQ(CmdSetBatteryId(&conversation.link, "<battery_id>B7</battery_id>", 3000), CMD_OK);
    EXPECT_EQ(conversation.FramesOf("0xC0")[0]["decoded"]["text"], "<battery_id>B7</battery_id>");
    EXPECT_EQ(CmdEndOperation(&conversation.link), CMD_OK);
    // Waits until tdsim has recorded ten frames before looking up 0xA7, so the lookup does not
    // race the last request.
    ASSERT_TRUE(conversation.Sim().WaitForFrames(10, 3000));
    EXPECT_EQ(conversation.FramesOf("0xA7").size(), 1u);
}

} // namespace
