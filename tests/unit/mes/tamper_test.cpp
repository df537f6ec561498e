// The tamper-authorisation page's core: input checks, the list and its numbering, the export
// file, and QR pictures made with qrencode and read back through zbarimg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/consoleprogram.h"
#include "common/settings.h"
#include "mes/qrdecoder.h"
#include "mes/tampercontroller.h"
#include "mes/tamperinput.h"
#include "support/temp_home.h"

namespace {

// A fixed clock keeps the exported times stable. tm_year counts from 1900 and tm_mon from 0, so
// the exported month is one above tm_mon.
std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

// Reading in binary compares the file byte for byte, with no newline translation.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stands in for the authorisation server's side of the request: it records what was asked and
// answers like the server does (SN and ID_CODE from POS, UNLOCK_CODE from SET).
struct RecordingAuthoriser {
    std::vector<PEDUnlockRemoteAuth> requests;
    std::string failWith;
    bool fail = false;

    // The lambda captures this, so the recorder must outlive the controller that holds the
    // function. A copy of each request is stored before it is answered, so requests shows what the
    // page sent.
    TamperAuthoriser Function()
    {
        return [this](PEDUnlockRemoteAuth& request) {
            requests.push_back(request);
            // With fail set, error is given failWith; leaving failWith empty exercises the page's
            // own default message.
            if (fail) {
                request.error = failWith;
                return false;
            }
            request.sn = "SN" + std::to_string(requests.size());
            // Only QR requests get an identification code from the server; ID-code requests keep
            // the one that was sent.
            if (!request.useIdCode)
                request.idCode = "QRID" + std::to_string(requests.size());
            request.unlockCode = "UL" + std::to_string(requests.size());
            return true;
        };
    }
};

TEST(TamperInput, IdentificationCodeAndQrDataChecks)
{
    // Exactly 8 characters pass; 7, 9 and none all get the same prompt.
    const struct {
        const char* text;
        std::optional<StringId> expected;
    } ids[] = {{"1234567", StringId::S_PLS_INPUT_ID_CODE}, {"12345678", std::nullopt},
               {"123456789", StringId::S_PLS_INPUT_ID_CODE}, {"", StringId::S_PLS_INPUT_ID_CODE}};
    for (const auto& c : ids)
        EXPECT_EQ(CheckIdCode(c.text), c.expected) << c.text;

    // CR, LF and tab are allowed among Base64 characters. '-', '_', space and non-ASCII bytes give
    // S_NOT_BASE64_DATA, and empty input gets its own prompt.
    const struct {
        const char* text;
        std::optional<StringId> expected;
    } qr[] = {{"", StringId::S_PLS_INPUT_QR_CODE},
              {"QUJD+/==", std::nullopt},
              {"QUJD\r\nREVG\tR0g=", std::nullopt},
              {"QUJD-REVG", StringId::S_NOT_BASE64_DATA},
              {"QUJD_REVG", StringId::S_NOT_BASE64_DATA},
              {"QUJD REVG", StringId::S_NOT_BASE64_DATA},
              {"QUJD\xE4\xB8\xAD", StringId::S_NOT_BASE64_DATA}};
    for (const auto& c : qr)
        EXPECT_EQ(CheckQrData(c.text), c.expected) << c.text;
}

TEST(TamperController, RefusedInputSendsNoRequest)
{
    RecordingAuthoriser server;
    TamperAuthController page(server.Function());
    // The surrounding spaces are trimmed first, leaving 7 characters, which are refused before any
    // request is made.
    TAMPER_OUTCOME outcome = page.SubmitIdCode(" 1234567 ");
    EXPECT_FALSE(outcome.requested);
    EXPECT_EQ(outcome.message, "请输入8位识别码");
    outcome = page.SubmitQrData("QUJD-_REVG");
    EXPECT_FALSE(outcome.requested);
    EXPECT_EQ(outcome.message, "非BASE64数据");
    // Input made only of whitespace counts as empty.
    outcome = page.SubmitQrData(" \r\n");
    EXPECT_EQ(outcome.message, "请输入二维码数据，可选择\"文件导入\" 或 通过扫码枪扫码");
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(page.CanExport());
}

TEST(TamperController, RequestsFillTheListAndNumberingRestartsAfterClear)
{
    RecordingAuthoriser server;
    TamperAuthController page(server.Function());
    page.SetClock(FixedTime);
    // The ID code is sent trimmed. For the QR data only the trailing line break is removed; the
    // inner CRLF reaches uploadData.
    ASSERT_TRUE(page.SubmitIdCode(" AB12CD34\t").added);
    ASSERT_TRUE(page.SubmitQrData("QUJD\r\nREVG\n").added);
    ASSERT_TRUE(page.SubmitIdCode("ZZ99YY88").added);
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_TRUE(server.requests[0].useIdCode);
    EXPECT_EQ(server.requests[0].idCode, "AB12CD34");
    EXPECT_FALSE(server.requests[1].useIdCode);
    EXPECT_EQ(server.requests[1].uploadData, "QUJD\r\nREVG");
    ASSERT_EQ(page.List().Rows().size(), 3u);
    // Rows are numbered from 1 in the order they were added.
    EXPECT_EQ(page.List().Rows()[2].number, 3);

    // Clear empties the list and restarts numbering, so the next row is 1 again.
    page.Clear();
    EXPECT_FALSE(page.CanExport());
    ASSERT_TRUE(page.SubmitIdCode("11112222").added);
    EXPECT_EQ(page.List().Rows().at(0).number, 1);

    server.fail = true;
    TAMPER_OUTCOME outcome = page.SubmitIdCode("33334444");
    EXPECT_FALSE(outcome.added);
    // An empty error text from the authoriser is replaced by the page's default message; a
    // non-empty one is passed through unchanged.
    EXPECT_EQ(outcome.message, "远程清攻击授权失败") << "a failure without its own text";
    server.failWith = "操作失败，失败原因: 联机错误";
    EXPECT_EQ(page.SubmitIdCode("33334444").message, server.failWith);
    // Neither failed request added a row.
    EXPECT_EQ(page.List().Rows().size(), 1u) << "failures leave the list unchanged";
}

TEST(TamperController, ExportFileLines)
{
    TempHome home;
    RecordingAuthoriser server;
    TamperAuthController page(server.Function());
    page.SetClock(FixedTime);
    ASSERT_TRUE(page.SubmitIdCode("AB12CD34").added);
    ASSERT_TRUE(page.SubmitQrData("QUJD").added);
    std::string message;
    const std::string path = home.File("export_auth_list.csv");
    ASSERT_TRUE(page.Export(path, message)) << message;
    EXPECT_EQ(message, "保存成功!");
    // A header, then one line per row with fields separated by ", " and LF endings. The ID-code
    // and QR rows carry different type labels, and the QR row shows the identification code the
    // server supplied.
    EXPECT_EQ(ReadFile(path),
              "序号, 授权类型, SN, 识别码, 解锁码, 操作时间\n"
              "1, 联机授权, SN1, AB12CD34, UL1, 2026-12-13 09:05:07\n"
              "2, 脱机授权, SN2, QRID2, UL2, 2026-12-13 09:05:07\n");

    // The parent directories do not exist, so the file cannot be created; the message quotes the
    // path.
    const std::string missing = home.File("no/such/dir/list.csv");
    EXPECT_FALSE(page.Export(missing, message));
    EXPECT_EQ(message, "建立文件\"" + missing + "\"失败.");
}

TEST(TamperList, ServerTextsStayOnTheirLine)
{
    TamperAuthList list;
    PEDUnlockRemoteAuth request;
    // The expected line shows CR, LF and tab each replaced by one space, so "SN\r\n9" becomes "SN
    // 9". The comma is written as it is. The row gets the same type label the ID-code request got
    // in the export check.
    request.sn = "SN\r\n9, x";
    request.idCode = "ID";
    request.unlockCode = "U\tL";
    list.Add(request, FixedTime());
    const std::string text = list.ExportText();
    // Everything after the header line is compared.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "1, 联机授权, SN  9, x, ID, U L, 2026-12-13 09:05:07\n");
}

class QrPicture : public testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test early when no temporary home is available.
        ASSERT_FALSE(home_.Path().empty());
    }

    // A QR picture of text made by qrencode.
    std::string Picture(const std::string& name, const std::string& text)
    {
        const std::string path = home_.File(name);
        // The test fails here if qrencode cannot be started or exits with a nonzero status.
        const ConsoleRunResult run = RunConsoleProgram({"qrencode", "-o", path, text});
        EXPECT_TRUE(run.started && run.exitCode == 0) << run.output;
        return path;
    }

    TempHome home_;
};

TEST_F(QrPicture, DecodedPictureBecomesTheRequest)
{
    RecordingAuthoriser server;
    TamperAuthController page(server.Function());
    const std::string data = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v+/8=";
    std::string decoded;
    // ImportPicture decodes the picture with the given program, hands the text back through
    // decoded, and submits it as QR data.
    const TAMPER_OUTCOME outcome = page.ImportPicture(QrDecoderProgram(), Picture("code.png", data), decoded);
    EXPECT_TRUE(outcome.added) << outcome.message;
    EXPECT_EQ(decoded, data);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].uploadData, data);
    EXPECT_FALSE(server.requests[0].useIdCode);
}

TEST_F(QrPicture, PicturesThatGiveNoUsableCode)
{
    RecordingAuthoriser server;
    TamperAuthController page(server.Function());
    std::string decoded;
    // The picture decodes, but the URL-safe text fails the Base64 check. Both this and the
    // non-picture below end in the same message plus the path, and no request is sent.
    const std::string urlSafe = Picture("urlsafe.png", "QUJD-REVG_w");
    TAMPER_OUTCOME outcome = page.ImportPicture("zbarimg", urlSafe, decoded);
    EXPECT_EQ(outcome.message, "从文件中识别二维码失败\r\n" + urlSafe);

    const std::string notPicture = home_.File("empty.png");
    std::ofstream(notPicture) << "no picture here";
    outcome = page.ImportPicture("zbarimg", notPicture, decoded);
    EXPECT_EQ(outcome.message, "从文件中识别二维码失败\r\n" + notPicture);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(QrPicture, DecoderFromTheSettingsAndMissingDecoder)
{
    // Without a setting, the bare program name is used.
    EXPECT_EQ(QrDecoderProgram(), "zbarimg");
    // The setting points at a path in the temporary home where no program exists.
    ASSERT_TRUE(WriteSettingText(kQrDecoderSection, kQrDecoderKey, home_.File("bin/zbarimg")));
    EXPECT_EQ(QrDecoderProgram(), home_.File("bin/zbarimg"));

    std::string text, error;
    // Decoding with that missing program fails, and the error names the package hint and the path
    // that was tried.
    EXPECT_FALSE(DecodeQrPicture(QrDecoderProgram(), Picture("c.png", "QUJD"), text, error));
    EXPECT_NE(error.find("zbar-tools"), std::string::npos) << error;
    EXPECT_NE(error.find(home_.File("bin/zbarimg")), std::string::npos) << error;
    // A program name that cannot be found gives the same package hint; c.png is the picture made
    // just above.
    EXPECT_FALSE(DecodeQrPicture("no-such-decoder-program", home_.File("c.png"), text, error));
    EXPECT_NE(error.find("zbar-tools"), std::string::npos) << error;
}

}  // namespace
