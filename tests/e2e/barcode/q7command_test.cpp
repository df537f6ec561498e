// "tdtool --q7" against simulated Q7 devices on pseudo-terminals: one device on a port, and a
// batch over a workbook written by Python's xlwt, served across two devices, with the
// workbook read back by xlrd and the certificate archive by Python's zipfile.
#include "../batch/batch_fixture.h"

#include "commands/base64.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "support/temp_home.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using enum StringId;

const std::string kPrivate(64, 'A');
const std::string kPublic(128, 'B');

// The certificate the simulated device makes (tools/tdsim/terminal/q7device.cpp).
std::string SimCertificate(const std::string& sn, const std::string& merchant)
{
    return "TDSIM Q7 CERTIFICATE\nsn=" + sn + "\nmerchant=" + merchant + "\n";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Q7Command : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home_.Path().empty());
        certs_ = home_.File("certs");
        fs::create_directories(certs_);
    }

    bool PlugQ7(int number, const std::string& sn, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--q7", "--sn", sn};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!rack_.Plug(number, args))
            return false;
        NamePortsInSettings(rack_, number, number);
        return true;
    }

    // Runs python3 with a script and arguments (no shell); returns its standard output.
    std::string Python(const std::string& script, const std::vector<std::string>& args, int& status)
    {
        const std::string scriptPath = home_.File("script.py");
        const std::string outPath = home_.File("python.out");
        std::ofstream(scriptPath) << script;
        std::vector<std::string> argv = {"/usr/bin/python3", scriptPath};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        status = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) == 0) {
            int raw = 0;
            waitpid(pid, &raw, 0);
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return ReadFile(outPath);
    }

    // Writes an .xls workbook with xlwt: rows[0] is the header row.
    std::string WriteWorkbook(const std::vector<std::vector<std::string>>& rows)
    {
        nlohmann::json json = rows;
        const std::string data = home_.File("rows.json");
        std::ofstream(data) << json.dump();
        const std::string path = home_.File("batch.xls");
        int status = -1;
        Python(R"PY(
import json, sys, xlwt
rows = json.load(open(sys.argv[1], encoding='utf-8'))
book = xlwt.Workbook(encoding='utf-8')
sheet = book.add_sheet('Sheet1')
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        if value:
            sheet.write(r, c, value)
book.save(sys.argv[2])
)PY",
               {data, path}, status);
        EXPECT_EQ(status, 0);
        return path;
    }

    // The workbook's first sheet as rows of texts, read by xlrd.
    nlohmann::json ReadWorkbook(const std::string& path)
    {
        int status = -1;
        const std::string out = Python(R"PY(
import json, sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([[str(sheet.cell_value(r, c)) for c in range(sheet.ncols)] for r in range(sheet.nrows)]))
)PY",
                                       {path}, status);
        EXPECT_EQ(status, 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    // Entry names and contents of a zip archive, read by Python's zipfile.
    nlohmann::json ReadZip(const std::string& path)
    {
        int status = -1;
        const std::string out = Python(R"PY(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({i.filename: z.read(i).decode('utf-8') for i in z.infolist()}))
)PY",
                                       {path}, status);
        EXPECT_EQ(status, 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    // Runs tdtool --q7 and returns its JSON result (null when it printed none).
    // meanwhile (when given) is called about every 50 ms while the tool runs.
    nlohmann::json Run(std::vector<std::string> args, int& exitStatus, const std::function<void()>& meanwhile = {},
                       int timeoutMs = 90000)
    {
        args.insert(args.begin(), "--q7");
        args.push_back("--cert-dir");
        args.push_back(certs_);
        TOOL_RUN run = RunTool(args, home_.Path(), home_.Path(), timeoutMs, [&meanwhile] {
            if (meanwhile)
                meanwhile();
            return false;
        });
        exitStatus = run.exitStatus;
        output_ = run.output;
        std::istringstream lines(run.output);
        std::string line;
        nlohmann::json result;
        while (std::getline(lines, line))
            if (line.rfind("{\"result\"", 0) == 0)
                result = nlohmann::json::parse(line, nullptr, false);
        return result;
    }

    // The elements of every setting command (0xA5) a device received, in order.
    std::vector<nlohmann::json> Settings(int number)
    {
        std::vector<nlohmann::json> settings;
        for (const auto& frame : rack_.Sim(number).Frames())
            if (frame["command"] == "0xA5" && frame["decoded"].contains("elements"))
                settings.push_back(frame["decoded"]["elements"]);
        return settings;
    }

    // Files anywhere below the home, by name.
    bool FileNamedAnywhere(const std::string& name)
    {
        for (const auto& entry : fs::recursive_directory_iterator(home_.Path()))
            if (entry.path().filename() == name)
                return true;
        return false;
    }

    static std::string English(StringId id) { return LoadStrIn(id, kLanguageEnglish); }

    TempHome home_;
    TerminalRack rack_{home_.Path()};
    std::string certs_;
    std::string output_;
};

TEST_F(Q7Command, BatchServesRowsAcrossTwoDevicesWithWorkbookAndZip)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001"));
    ASSERT_TRUE(PlugQ7(2, "Q7SN0002"));
    const std::string book = WriteWorkbook({
        {"商户代码", "商户名称", "二维码内容", "证书ID", "私钥", "公钥", "静态支付地址1"},
        {"M001", "商户一", "https://qr/1", "", "", "", "https://static/1"},
        {"M003", "商户三", "https://qr/3", "", "", "", ""},
        {"M002", "商户二", "https://qr/2", "CERT2", kPrivate, kPublic, ""},
    });
    // The third row was served before this run, by a device that is not here.
    int status = -1;
    const std::string served = home_.File("served.xls");
    Python(R"PY(
import sys, xlrd, xlwt
src = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
book = xlwt.Workbook(encoding='utf-8'); sheet = book.add_sheet('Sheet1')
for r in range(src.nrows):
    for c in range(src.ncols):
        if src.cell_value(r, c): sheet.write(r, c, src.cell_value(r, c))
sheet.write(0, 7, '终端序列号'); sheet.write(2, 7, 'OLDSN')
book.save(sys.argv[1])
)PY",
           {book}, status);
    ASSERT_EQ(status, 0);

    const nlohmann::json result = Run({"--batch", book, "acquirer-id=ACQ9", "--time"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["exported"], true);
    EXPECT_EQ(result["dataCount"], 3);
    EXPECT_EQ(result["served"], nlohmann::json({"Q7SN0001", "Q7SN0002"}));
    EXPECT_EQ(result["message"], English(S_TIP_CUR_PROGRESS) + std::string(": [3/3], ") + English(S_TIP_CUR_STATUS) +
                                     ": " + English(S_SUC_PUB_KEY));

    // Each device got its row; the first row's merchant number brought a certificate back.
    const auto first = Settings(1);
    ASSERT_EQ(first.size(), 2u) << output_;  // the dynamic group, then static group 1
    EXPECT_EQ(first[0]["merchant-id"], "M001");
    EXPECT_EQ(first[0]["union-content"], "https://qr/1");
    EXPECT_EQ(first[0]["union-merchant-t"], "商户一");
    EXPECT_EQ(first[0]["acquirer-id"], "ACQ9");  // boxes the rows do not fill stay
    EXPECT_EQ(first[0]["pay-timeout"], "60");
    EXPECT_EQ(first[0]["time"].get<std::string>().size(), 14u);
    EXPECT_FALSE(first[0].contains("user-id"));
    EXPECT_EQ(first[1]["static1-pay-address"], "https://static/1");
    const auto second = Settings(2);
    ASSERT_EQ(second.size(), 1u) << output_;  // no static address in its row
    EXPECT_EQ(second[0]["merchant-id"], "M002");
    EXPECT_EQ(second[0]["user-id"], "CERT2");
    EXPECT_EQ(second[0]["key-private"], kPrivate);
    EXPECT_EQ(second[0]["key-public"], kPublic);
    EXPECT_EQ(rack_.Count(1, "0xA7"), 1u);
    EXPECT_EQ(rack_.Count(2, "0xA7"), 1u);

    // Served serial numbers are written back into the workbook.
    const nlohmann::json rows = ReadWorkbook(book);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][7], "终端序列号");
    EXPECT_EQ(rows[1][7], "Q7SN0001");
    EXPECT_EQ(rows[2][7], "OLDSN");
    EXPECT_EQ(rows[3][7], "Q7SN0002");

    // The certificate folder was packed and removed.
    const std::string zip = result["zip"];
    const std::string folder = result["certificateFolder"];
    EXPECT_EQ(fs::path(zip).parent_path(), fs::path(certs_));
    EXPECT_FALSE(fs::exists(folder));
    const nlohmann::json entries = ReadZip(zip);
    ASSERT_TRUE(entries.is_object()) << zip;
    EXPECT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries["M001.cer"], SimCertificate("Q7SN0001", "M001"));
    EXPECT_EQ(entries["ASSOCIATECERT_IMPORT_TEMPLATE.csv"],
              English(S_TIP_RECORD_CSV_TITLE) + "\nM001,M001.cer,1");
}

TEST_F(Q7Command, TerminalsOfOneMerchantEachKeepTheirCertificate)
{
    // Two rows of one merchant go to two devices; the second device sends its certificate's
    // Base64 in MIME lines (the merchant number is long enough to need more than one line).
    const std::string merchant = "MERCHANT-0123456789-0123456789-0123456789";
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001"));
    ASSERT_TRUE(PlugQ7(2, "Q7SN0002", {"--q7-cert-lines"}));
    const std::string book = WriteWorkbook({
        {"商户代码", "二维码内容"},
        {merchant, "https://qr/1"},
        {merchant, "https://qr/2"},
    });
    int status = -1;
    const nlohmann::json result = Run({"--batch", book}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    EXPECT_EQ(result["served"], nlohmann::json({"Q7SN0001", "Q7SN0002"}));
    const nlohmann::json entries = ReadZip(result["zip"]);
    ASSERT_TRUE(entries.is_object()) << output_;
    EXPECT_EQ(entries.size(), 3u) << entries.dump();
    EXPECT_EQ(entries[merchant + ".cer"], SimCertificate("Q7SN0001", merchant));
    EXPECT_EQ(entries[merchant + "_Q7SN0002.cer"], SimCertificate("Q7SN0002", merchant));
    EXPECT_EQ(entries["ASSOCIATECERT_IMPORT_TEMPLATE.csv"], English(S_TIP_RECORD_CSV_TITLE) + "\n" + merchant +
                                                                "," + merchant + ".cer,1\n" + merchant + "," +
                                                                merchant + "_Q7SN0002.cer,1");
}

TEST_F(Q7Command, DeviceThatStopsAnsweringGetsTheRowAgain)
{
    // The first device never answers its setting command and is pulled out once it got it;
    // the operator plugs another device into the same port.
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001", {"--silent", "--fault-cmd", "0xA5"}));
    ASSERT_TRUE(PlugQ7(2, "Q7SN0002"));
    const std::string book = WriteWorkbook({{"商户代码", "证书ID", "私钥", "公钥"},
                                            {"M001", "C1", kPrivate, kPublic},
                                            {"M002", "C2", kPrivate, kPublic}});
    bool replaced = false;
    int status = -1;
    const nlohmann::json result = Run({"--batch", book}, status, [&] {
        if (!replaced && rack_.Count(1, "0xA5") > 0) {
            rack_.Yank(1);
            replaced = PlugQ7(1, "Q7SN0003");
        }
    });
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find(StrPrintf(English(S_TIP_DOWN_PARAM_FAILED).c_str(), "unionpay")), std::string::npos)
        << output_;
    // Both rows were served, each by one of the devices that answer; which one took the
    // retried row depends on when the replacement came.
    ASSERT_EQ(result["served"].size(), 2u);
    ASSERT_EQ(Settings(1).size(), 1u);  // the replacement
    ASSERT_EQ(Settings(2).size(), 1u);
    std::map<std::string, std::string> deviceOfKey = {{Settings(1)[0]["user-id"], "Q7SN0003"},
                                                      {Settings(2)[0]["user-id"], "Q7SN0002"}};
    ASSERT_EQ(deviceOfKey.size(), 2u);
    const nlohmann::json rows = ReadWorkbook(book);
    EXPECT_EQ(rows[1][4], deviceOfKey["C1"]);
    EXPECT_EQ(rows[2][4], deviceOfKey["C2"]);
    EXPECT_EQ(result["exported"], false);
    // Keys but no certificate: nothing to pack, the folder is gone.
    EXPECT_EQ(result["zip"], "");
    EXPECT_FALSE(fs::exists(result["certificateFolder"].get<std::string>()));
}

TEST_F(Q7Command, RowWithBadKeyStopsTheBatchWithItsRowNumber)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001"));
    const std::string book = WriteWorkbook({{"商户代码", "证书ID", "私钥", "公钥"},
                                            {"M001", "C1", kPrivate, kPublic},
                                            {"M002", "C.2", kPrivate, kPublic},
                                            {"M003", "C3", kPrivate, kPublic}});
    int status = -1;
    const nlohmann::json result = Run({"--batch", book}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["result"], "failure");
    EXPECT_EQ(result["error"], StrPrintf(English(S_ERR_TEMP_ROW_FMT_ILLEGAL).c_str(), 3u,
                                         English(S_Q7_ERR_CERT_ID).c_str()));
    EXPECT_EQ(result["served"], nlohmann::json({"Q7SN0001"}));
    const nlohmann::json rows = ReadWorkbook(book);
    EXPECT_EQ(rows[0][4], "终端序列号");
    EXPECT_EQ(rows[1][4], "Q7SN0001");
    EXPECT_EQ(rows[2][4], "");
    EXPECT_EQ(Settings(1).size(), 1u);
}

TEST_F(Q7Command, AllRowsServedEndsWithNoDownloadData)
{
    const std::string book = WriteWorkbook({{"商户代码", "终端序列号"}, {"M001", "SN1"}});
    int status = -1;
    const nlohmann::json result = Run({"--batch", book}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["error"], English(S_TIP_NO_DOWN_DATA));
    EXPECT_EQ(result["message"], English(S_TIP_CUR_PROGRESS) + std::string(": [0/1], ") + English(S_TIP_CUR_STATUS) +
                                     ": " + English(S_ERR_Q7_DOWN_FAILED) + English(S_TIP_NO_DOWN_DATA));
}

TEST_F(Q7Command, SingleDeviceFilesTheCertificateUnderASafeName)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0009"));
    int status = -1;
    const nlohmann::json result = Run({"-p", "1", "merchant-id=../../evil", "trade-amount=12.5"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    EXPECT_EQ(result["exported"], true);
    EXPECT_EQ(result["dataIndex"], 1);
    EXPECT_EQ(result["dataCount"], 0);
    const auto settings = Settings(1);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]["trade-amount"], "1250");
    const nlohmann::json entries = ReadZip(result["zip"]);
    EXPECT_EQ(entries["evil.cer"], SimCertificate("Q7SN0009", "../../evil"));
    EXPECT_EQ(entries.size(), 2u) << entries.dump();
    // Only the archive holds it: nothing was written beside or above the folder.
    EXPECT_FALSE(FileNamedAnywhere("evil.cer"));
}

TEST_F(Q7Command, SingleDeviceFailures)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001", {"--q7-no-cert"}));
    int status = -1;
    // Nothing ticked, no clock: nothing to send.
    nlohmann::json result = Run({"-p", "1", "--clear", "pay-timeout"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["error"], English(S_TIP_NO_DOWN_DATA));
    EXPECT_EQ(result["dataIndex"], 0);
    // A merchant number whose answer has no certificate.
    result = Run({"-p", "1", "merchant-id=M1"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["error"], English(S_ERR_EXPORT_PUB_KEY_FAILED));
    // A port without a device.
    result = Run({"-p", "7", "merchant-id=M1"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(result["error"], English(S_OPEN_PORT_FAILED));
    // Bad use.
    Run({"merchant-id=M1"}, status);
    EXPECT_EQ(status, 2);
    Run({"-p", "1", "no-such-element=1"}, status);
    EXPECT_EQ(status, 2);
}

TEST_F(Q7Command, AmountAndTimeOutKeepTheBoxesKeyRules)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001"));
    const struct {
        std::string argument;
        std::string rule;   // empty: accepted
        std::string sent;   // element value the device gets
    } cases[] = {
        {"trade-amount=12.345", "at most two digits after the decimal point", ""},
        {"trade-amount=12,5", "only the digits 0-9 and a decimal point", ""},
        {"trade-amount=-3", "only the digits 0-9 and a decimal point", ""},
        {"trade-amount=1e3", "only the digits 0-9 and a decimal point", ""},
        {"trade-amount=1.2.3", "one decimal point at most", ""},
        {"trade-amount=12345678", "at most 7 digits without a decimal point", ""},
        {"trade-amount=1234567.891", "at most 10 characters", ""},
        {"pay-timeout=5m", "only the digits 0-9", ""},
        {"pay-timeout=-1", "only the digits 0-9", ""},
        {"trade-amount=12.5", "", "1250"},
        {"trade-amount=1234567.89", "", "123456789"},
        {"trade-amount= 0.05 ", "", "005"},
        {"trade-amount=7", "", "700"},
        {"pay-timeout=15", "", "15"},
    };
    size_t sentSoFar = 0;
    for (const auto& c : cases) {
        int status = -1;
        const nlohmann::json result = Run({"-p", "1", c.argument}, status);
        const auto settings = Settings(1);
        const std::string element = c.argument.substr(0, c.argument.find('='));
        if (!c.rule.empty()) {
            EXPECT_EQ(status, 2) << c.argument << ": " << output_;
            EXPECT_NE(output_.find(c.argument + ": " + c.rule), std::string::npos) << output_;
            EXPECT_EQ(settings.size(), sentSoFar) << c.argument;   // nothing went to the device
            continue;
        }
        EXPECT_EQ(status, 0) << c.argument << ": " << output_;
        ASSERT_EQ(settings.size(), sentSoFar + 1) << c.argument << ": " << output_;
        EXPECT_EQ(settings.back()[element], c.sent) << c.argument;
        sentSoFar = settings.size();
    }
}

TEST_F(Q7Command, ChineseNameFillsTheSixteenPixelBox)
{
    // The device's box is 128 x 16 pixels. Whatever line height the installed Chinese font
    // declares, "银联" is drawn as large as its ink fits the 16 rows (SimSun: size 12).
    ASSERT_TRUE(PlugQ7(1, "Q7SN0020"));
    int status = -1;
    const nlohmann::json result = Run({"-p", "1", "union-merchant=银联"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    ASSERT_EQ(status, 0) << output_;
    const auto settings = Settings(1);
    ASSERT_EQ(settings.size(), 1u);
    const int width = std::stoi(settings[0]["union-merchant-w"].get<std::string>());
    const int height = std::stoi(settings[0]["union-merchant-h"].get<std::string>());
    EXPECT_LE(width, 128);
    EXPECT_LE(height, 16);
    std::vector<uint8_t> rows;
    ASSERT_TRUE(Base64Decode(settings[0]["union-merchant"].get<std::string>(), rows));
    const size_t rowBytes = static_cast<size_t>(width + 7) / 8;
    ASSERT_EQ(rows.size(), rowBytes * static_cast<size_t>(height));
    int firstInk = -1, lastInk = -1;
    for (int r = 0; r < height; ++r) {
        const bool inked = std::any_of(rows.begin() + r * rowBytes, rows.begin() + (r + 1) * rowBytes,
                                       [](uint8_t b) { return b != 0; });
        if (inked) {
            firstInk = firstInk < 0 ? r : firstInk;
            lastInk = r;
        }
    }
    ASSERT_GE(firstInk, 0);
    const int inkHeight = lastInk - firstInk + 1;
    EXPECT_GE(inkHeight, 13) << width << "x" << height;
    EXPECT_GE(width, 2 * inkHeight - 4) << "two full-width characters";
    // The log names the font and the size.
    const std::string log = "Text [银联] bitmap: font [";
    const size_t at = output_.find(log);
    ASSERT_NE(at, std::string::npos) << output_;
    const size_t sizeAt = output_.find("], size ", at);
    ASSERT_NE(sizeAt, std::string::npos) << output_;
    EXPECT_GT(sizeAt, at + log.size()) << "no font named: " << output_;
    const int size = std::atoi(output_.c_str() + sizeAt + 8);
    EXPECT_GE(size, 11) << output_;
    EXPECT_LE(size, 14) << output_;

    // The setting names the family that takes SimSun's place.
    WriteSettingText("Barcode", "BitmapFont", "Noto Sans CJK SC");
    Run({"-p", "1", "union-merchant=银联"}, status);
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find(log + "Noto Sans CJK SC]"), std::string::npos) << output_;
}

TEST_F(Q7Command, BigFontBitmapIsRefusedBeforeAnythingIsSent)
{
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001", {"--q7-font", "20000x400"}));
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "一二三四五六七八九十";
    int status = -1;
    const nlohmann::json result = Run({"-p", "1", "union-merchant=" + name}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(result["error"].get<std::string>().empty());
    EXPECT_TRUE(Settings(1).empty());
}

// The hex of the text a device received with its first setting command (0xA5).
std::string FirstSettingHex(const TdsimProcess& sim)
{
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xA5")
            return ToUpperAscii(frame["decoded"]["textHex"].get<std::string>());
    return "";
}

TEST_F(Q7Command, ElementTextsReachTheDeviceInTheCodePage)
{
    // "中文支付" and "地址", written from the GB18030 table: D6D0 CEC4 D6A7 B8B6, B5D8 D6B7.
    const std::string content = "<union-content>" "\xD6\xD0\xCE\xC4\xD6\xA7\xB8\xB6" "</union-content>";
    ASSERT_TRUE(PlugQ7(1, "Q7SN0001"));
    int status = -1;
    nlohmann::json result = Run({"-p", "1", "union-content=中文支付"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(FirstSettingHex(rack_.Sim(1)).find(BytesToHex(reinterpret_cast<const uint8_t*>(content.data()),
                                                             content.size())),
              std::string::npos)
        << FirstSettingHex(rack_.Sim(1));
    EXPECT_EQ(Settings(1)[0]["union-content"], "中文支付");  // the device's own reading

    // A site whose devices speak UTF-8.
    ASSERT_TRUE(WriteSettingText("Options", "CodePage", "UTF-8"));
    ASSERT_TRUE(PlugQ7(2, "Q7SN0002", {"--code-page", "UTF-8"}));
    result = Run({"-p", "2", "union-content=中文支付"}, status);
    ASSERT_TRUE(result.is_object()) << output_;
    EXPECT_EQ(status, 0) << output_;
    const std::string utf8 = "<union-content>" "\xE4\xB8\xAD\xE6\x96\x87\xE6\x94\xAF\xE4\xBB\x98" "</union-content>";
    EXPECT_NE(FirstSettingHex(rack_.Sim(2)).find(BytesToHex(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size())),
              std::string::npos)
        << FirstSettingHex(rack_.Sim(2));
}

} // namespace
