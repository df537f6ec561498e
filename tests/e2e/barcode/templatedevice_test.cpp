// The barcode template device's commands and downloads against tdsim --barcode-device.
#include "barcode/barcodedownload.h"
#include "barcode/barcodeparams.h"
#include "barcode/barcodetransfer.h"
#include "commands/barcodecommands.h"
#include "commands/handshake.h"
#include "commands/xmltext.h"
#include "common/textutil.h"
#include "support/tdsim_process.h"
#include "unit/barcode/barcodetestkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

using barcodetest::TemplateFile;

// Test owner that keeps every logged line and every template hash it is asked to authorise; an
// empty refusal authorises, and any other text refuses with that text as the error.
class RecordingOwner : public BarcodeDeviceOwner {
public:
    void Log(const std::string& line) override
    {
        // The lock serialises concurrent Log calls into lines.
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(line);
    }
    // Records the request's barcodeHash on every call, refusing or not, so a test can check the
    // digest even when the download is refused.
    bool AuthoriseTemplateDownload(S_SET_TERMINAL& request, std::string& error) override
    {
        hashes.push_back(request.barcodeHash);
        // error is always overwritten, with the empty string when authorising.
        error = refusal;
        return refusal.empty();
    }
    std::vector<std::string> lines;
    std::vector<std::string> hashes;
    std::string refusal;

private:
    std::mutex mutex_;
};

// Keeps the tdsim transcript frames whose "command" equals the given text, such as "0xB1", in
// transcript order.
std::vector<nlohmann::json> FramesOf(const TdsimProcess& sim, const std::string& command)
{
    std::vector<nlohmann::json> frames;
    for (const auto& frame : sim.Frames())
        if (frame["command"] == command)
            frames.push_back(frame);
    return frames;
}

// Bytes as the lower-case hex tdsim writes into its transcript.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Iterating as unsigned char keeps bytes at 0x80 and above from becoming negative; e.g. 0xC9
    // gives "c9" from the high nibble 0xC and the low nibble 0x9.
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0x0F]);
    }
    return hex;
}

// Texts written from the GB18030 table by hand: "商户模板" C9CC BBA7 C4A3 B0E5, "收单" CAD5 B5A5,
// "中文" D6D0 CEC4.
const std::string kTemplateNameGb = "\xC9\xCC\xBB\xA7\xC4\xA3\xB0\xE5";
const std::string kShouDanGb = "\xCA\xD5\xB5\xA5";
const std::string kZhongWenGb = "\xD6\xD0\xCE\xC4";

// Opens the link and runs the handshake; the negotiated block size, compression and bias are
// discarded, and the handshake is skipped when LinkOpen fails.
bool Handshake(COMM_LINK* link)
{
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = 0;
    return LinkOpen(link) >= 0 && CmdHandshake(link, &blockSize, &compression, &bias, nullptr) == 0;
}

// A parse failure is recorded as a non-fatal test failure with the parser's error, but whatever
// data was filled is still returned.
BARCODE_DATA ParsedTemplate(const std::string& file)
{
    BARCODE_DATA data;
    std::string error;
    EXPECT_TRUE(ParseBarcodeTemplate(file, data, error)) << error;
    return data;
}

// With a pack size of 4000 the download sends 2925-byte blocks, so 10000 bytes split as 3 × 2925 +
// 1225, at offsets 0, 2925, 5850 and 8775, and only the last block has pack_mark 1.
TEST(BarcodeContent, TenThousandBytesGoInBlocksOf2925)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device", "--barcode-pack-size", "4000"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_TRUE(Handshake(&link));
    std::string content;
    // Repeats "<k0>v</k0>" … "<k9>v</k9>" until at least 10000 bytes, then cuts to exactly 10000,
    // possibly mid-element.
    for (int i = 0; content.size() < 10000; ++i)
        content += "<k" + std::to_string(i % 10) + ">v</k" + std::to_string(i % 10) + ">";
    content.resize(10000);
    RecordingOwner owner;
    std::string error;
    ASSERT_TRUE(DownloadBarcodeContent(&link, kBarcodeParamType, "T1", content, owner, error)) << error;

    // Exactly one begin request, 0xB0, carrying the type, name, total size and content hash.
    const auto begin = FramesOf(sim, "0xB0");
    ASSERT_EQ(begin.size(), 1u);
    const std::string request = begin[0]["decoded"]["text"];
    EXPECT_EQ(request, "<type>1</type><temp_name>T1</temp_name><file_size>10000</file_size><hash>" +
                           BarcodeContentHash(content) + "</hash>");
    const auto blocks = FramesOf(sim, "0xB1");
    ASSERT_EQ(blocks.size(), 4u);
    const uint32_t offsets[] = {0, 2925, 5850, 8775};
    for (size_t i = 0; i < 4; ++i) {
        const std::string text = blocks[i]["decoded"]["text"];
        EXPECT_EQ(XmlGetValue(text, "offset"), std::to_string(offsets[i]));
        EXPECT_EQ(XmlGetValue(text, "pack_mark"), i == 3 ? "1" : "0");
        EXPECT_EQ(blocks[i]["decoded"]["packLength"], i == 3 ? 1225 : 2925);
    }
    EXPECT_EQ(blocks[3]["decoded"]["storedContent"], content);
    // The owner's log must hold exactly these two lines, in this order, for a successful download.
    EXPECT_EQ(owner.lines, (std::vector<std::string>{"\xE6\xAD\xA3\xE5\x9C\xA8\xE4\xB8\x8B\xE8\xBD\xBD\xE8\xAF\xB7\xE6\xB1\x82\xE4\xB8\xAD...",
                                                     "\xE6\xAD\xA3\xE5\x9C\xA8\xE4\xB8\x8B\xE8\xBD\xBD\xE4\xB8\xAD..."}));

    // An empty content announces itself and then fails as 0xB1 with -1.
    EXPECT_FALSE(DownloadBarcodeContent(&link, kBarcodeParamType, "T1", "", owner, error));
    // The error names the failing command as [0XB1] and the device's return code as [-1].
    EXPECT_EQ(error, "\xE6\x89\xAB\xE7\xA0\x81\xE4\xBA\xA4\xE6\x98\x93\xE6\x8C\x87\xE4\xBB\xA4[0XB1]"
                     "\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE8\xBF\x94\xE5\x9B\x9E\xE7\xA0\x81[-1]");
    LinkClose(&link);
}

TEST(BarcodeRefresh, ReadsTheListAndEveryParameterSetBack)
{
    // Template "a" has one 7000-character value, which needs several 0xB4 packs to read back; "b"
    // has a single parameter.
    officetest::ScratchDir dir;
    const std::string a = "<param_info><params><p><key>__title__</key><name>Title</name></p></params>"
                          "</param_info><param><__title__>" + std::string(7000, 'a') + "</__title__></param>";
    officetest::WriteFile(dir.File("a.txt"), a);
    officetest::WriteFile(dir.File("b.txt"), "<param_info/><param><__mech_id__>42</__mech_id__></param>");
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device", "--barcode-template", "a=" + dir.File("a.txt"),
                      "--barcode-template", "b=" + dir.File("b.txt"),
                      // a list with empty parts between and after the separators
                      "--text-answer", "0xB2=<temp_names>a||b|</temp_names>"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_TRUE(Handshake(&link));
    RecordingOwner owner;
    // Starts with one unrelated template so the test shows that refresh replaces the list rather
    // than appending to it.
    std::vector<BARCODE_DATA> templates = {ParsedTemplate(TemplateFile("old", "<x/>", {}, {}))};
    std::string error;
    ASSERT_TRUE(RefreshBarcodeTemplates(&link, nullptr, templates, owner, error)) << error;
    // The empty names in "a||b|" are skipped, leaving just "a" and "b".
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[0].name, "a");
    // Refresh reads parameter sets only, so the layout stays empty.
    EXPECT_TRUE(templates[0].templateXml.empty());
    const auto rows = BarcodeParamRows(templates[0]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Title");
    EXPECT_EQ(rows[0].value, std::string(7000, 'a'));  // came in three 0xB4 packs
    EXPECT_EQ(BarcodeParamRows(templates[1])[0].value, "42");
    // Three packs for "a" and at least one for "b".
    EXPECT_GE(FramesOf(sim, "0xB4").size(), 4u);

    // A workbook sheet the terminal does not hold, and a name without parameters.
    const std::vector<std::string> sheets = {"a", "c"};
    // "c" is not on the device, so the refresh fails, names it in brackets in the error, and
    // leaves the two templates already read untouched.
    EXPECT_FALSE(RefreshBarcodeTemplates(&link, &sheets, templates, owner, error));
    EXPECT_NE(error.find("[c]"), std::string::npos) << error;
    EXPECT_EQ(templates.size(), 2u);
    std::string content;
    // A template name the device does not hold gives no parameters to upload.
    EXPECT_FALSE(UploadBarcodeParams(&link, "nothing", content, owner, error));
    EXPECT_EQ(error, "\xE6\x97\xA0\xE5\x8F\x82\xE6\x95\xB0\xE6\x95\xB0\xE6\x8D\xAE\xEF\xBC\x8C\xE8\xAF\xB7"
                     "\xE6\x9B\xB4\xE6\x96\xB0\xE6\xA8\xA1\xE6\x9D\xBF");  // 无参数数据，请更新模板
    LinkClose(&link);
}

// The device holds the name as GB18030 bytes while the sheet names are UTF-8; refresh must convert
// in both directions to match them.
TEST(BarcodeRefresh, NamesTheDeviceHoldsInGbkMatchTheSheetNames)
{
    officetest::ScratchDir dir;
    officetest::WriteFile(dir.File("p.txt"), "<param_info/><param><__title__>" + kZhongWenGb + "</__title__></param>");
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device", "--barcode-template", "商户模板=" + dir.File("p.txt")});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_TRUE(Handshake(&link));
    RecordingOwner owner;
    std::vector<BARCODE_DATA> templates;
    const std::vector<std::string> sheets = {"商户模板"};
    std::string error;
    ASSERT_TRUE(RefreshBarcodeTemplates(&link, &sheets, templates, owner, error)) << error;
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].name, "商户模板");
    ASSERT_EQ(BarcodeParamRows(templates[0]).size(), 1u);
    EXPECT_EQ(BarcodeParamRows(templates[0])[0].value, "中文");
    // The device was asked for the set with the bytes it holds.
    const auto asked = FramesOf(sim, "0xB3");
    ASSERT_EQ(asked.size(), 1u);
    // textHex compares raw bytes, so the 0xB3 request must carry the GB18030 bytes of the name,
    // not its UTF-8.
    EXPECT_EQ(asked[0]["decoded"]["textHex"], Hex("<type>1</type><temp_name>" + kTemplateNameGb + "</temp_name>"));
    LinkClose(&link);
}

// tdsim announces 5 bytes with the digest of "hello" but then sends "hellx", which has the same
// length and a different digest, so the upload must be rejected.
TEST(BarcodeRefresh, AnUploadThatDiffersFromItsDigestIsRefused)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device",
                      "--text-answer", "0xB3=<file_size>5</file_size><hash>" + BarcodeContentHash("hello") + "</hash>",
                      "--text-answer", "0xB4=hellx"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_TRUE(Handshake(&link));
    RecordingOwner owner;
    std::string content, error;
    EXPECT_FALSE(UploadBarcodeParams(&link, "t", content, owner, error));
    EXPECT_EQ(error, "\xE6\x8E\xA5\xE6\x94\xB6\xE7\x9A\x84xml\xE6\x95\xB0\xE6\x8D\xAE\xE9\x94\x99\xE8\xAF\xAF");
    LinkClose(&link);
}

// Fixture running a full device download on a fresh link to an already started tdsim, with the
// certificates folder inside the scratch directory and no pause after a failure.
class BarcodeDownload : public ::testing::Test {
protected:
    // Each call opens its own link, so one tdsim can serve several runs in a test; owner_ and dir_
    // carry over between runs.
    BARCODE_DOWNLOAD_RESULT Run(TdsimProcess& sim, std::vector<BARCODE_DATA>& templates,
                                BARCODE_EXPORT_KIND kind = kExportNone)
    {
        COMM_LINK link;
        sim.InitLink(&link);
        BARCODE_DOWNLOAD_OPTIONS options;
        options.exportKind = kind;
        options.certFolder = dir_.File("Certs");
        options.failurePauseMs = 0;
        BARCODE_DOWNLOAD_RESULT result;
        DownloadBarcodeDevice(&link, templates, options, owner_, result);
        // The download closes the link on every path, success or failure, leaving the handle at
        // -1.
        EXPECT_EQ(link.handle, -1);
        return result;
    }

    officetest::ScratchDir dir_;
    RecordingOwner owner_;
};

TEST_F(BarcodeDownload, LayoutAndKeysNeedTheAuthorisation)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device", "--sn", "SN777"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Layout "<qr/>", with __mech_id__ 8980001 as the merchant number used later for the
    // certificate file name.
    BARCODE_DATA data = ParsedTemplate(TemplateFile("T1", "<qr/>", {{"__mech_id__", "MID"}},
                                                    {{"__mech_id__", "8980001"}, {"__title__", "Pay"}}));
    data.certId = "C1";
    data.privateKey = std::string(64, '1');
    data.publicKey = std::string(128, '2');
    std::vector<BARCODE_DATA> templates = {data};

    owner_.refusal = "\xE6\xB2\xA1\xE6\x9C\x89\xE4\xB8\x8B\xE8\xBD\xBD\xE6\xA8\xA1\xE6\x9D\xBF\xE6\x9D\x83\xE9\x99\x90";
    BARCODE_DOWNLOAD_RESULT result = Run(sim, templates);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, owner_.refusal);
    EXPECT_TRUE(FramesOf(sim, "0xB0").empty());  // nothing is written before the authorisation
    ASSERT_EQ(owner_.hashes.size(), 1u);
    // SHA-256 of the layout "<qr/>" in upper-case hexadecimal.
    EXPECT_EQ(owner_.hashes[0], "D7D7E0A47C6F1F927E1F0EC9A560E67006F9AC9A81AFA5FE6804A9050AB1D049");

    owner_.refusal.clear();
    // Same tdsim, now authorised, and asking for the certificate to be exported.
    result = Run(sim, templates, kExportCertificate);
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.serial, "SN777");
    const auto stored = FramesOf(sim, "0xB1");
    ASSERT_EQ(stored.size(), 2u);
    // storedType "0" holds the layout and "1" the parameter set.
    EXPECT_EQ(stored[0]["decoded"]["storedType"], "0");
    EXPECT_EQ(stored[0]["decoded"]["storedContent"], "<qr/>");
    EXPECT_EQ(stored[1]["decoded"]["storedType"], "1");
    const auto keys = FramesOf(sim, "0xB5");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["decoded"]["certId"], "C1");
    EXPECT_EQ(keys[0]["decoded"]["privateKeyLength"], 64);
    const auto exported = FramesOf(sim, "0xB6");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["decoded"]["text"], "<type>1</type><newkey>0</newkey><cert_id>C1</cert_id>");
    // One template: the file is named after its merchant number.
    EXPECT_EQ(result.keyFileName, "8980001.cer");
    const std::string cer = officetest::ReadFile(dir_.File("Certs/8980001.cer"));
    // rfind with position 0 only matches at the start, so the file must begin with the PEM
    // certificate header.
    EXPECT_EQ(cer.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << cer;
    // One 0xA7 after a successful download; the failure cases never reach it.
    EXPECT_EQ(FramesOf(sim, "0xA7").size(), 1u);
}

TEST_F(BarcodeDownload, TemplateTextsGoInTheCodePageAndTheDigestCoversThoseBytes)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // A template file as the other tools write it, in GB18030.
    const std::string layout = "<t>" + kShouDanGb + "</t>";
    std::vector<BARCODE_DATA> templates = {ParsedTemplate(
        "<barcode><name>" + kTemplateNameGb + "</name><template>" + layout + "</template><data><param_info>"
        "<params/></param_info><param><__title__>" + kZhongWenGb + "</__title__></param></data></barcode>")};
    // The parsed name compares equal to UTF-8 text, so parsing converts the GB18030 file to UTF-8,
    // and the download must convert it back.
    ASSERT_EQ(templates[0].name, "商户模板");
    const BARCODE_DOWNLOAD_RESULT result = Run(sim, templates);
    ASSERT_TRUE(result.success) << result.error;

    const auto stored = FramesOf(sim, "0xB1");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["decoded"]["storedTemplateHex"], Hex(kTemplateNameGb));
    EXPECT_EQ(stored[0]["decoded"]["storedContentHex"], Hex(layout));
    EXPECT_EQ(stored[1]["decoded"]["storedTemplateHex"], Hex(kTemplateNameGb));
    EXPECT_EQ(stored[1]["decoded"]["storedContentHex"],
              Hex("<param_info><params/></param_info><param><__title__>" + kZhongWenGb + "</__title__></param>"));
    // The authorisation digest is the one the other tools compute: over the device's bytes.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The expected digest is taken over the GB18030 layout bytes and upper-cased, matching the
    // hash handed to the owner.
    SHA256(reinterpret_cast<const unsigned char*>(layout.data()), layout.size(), digest);
    ASSERT_EQ(owner_.hashes.size(), 1u);
    EXPECT_EQ(owner_.hashes[0], ToUpperAscii(Hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest))));
}

// Merchant numbers with path parts are reduced to their last component, e.g. "../../escape"
// becomes escape.cer and "C:evil" becomes evil.cer; an empty merchant, or more than one template,
// falls back to the serial number.
TEST_F(BarcodeDownload, ExportedFileNamesStayInTheFolder)
{
    TdsimProcess sim({"--tcp", "127.0.0.1:0", "--barcode-device", "--sn", "SN-9"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const struct {
        std::string merchant;
        BARCODE_EXPORT_KIND kind;
        int templates;
        std::string file;
    } cases[] = {
        {"../../escape", kExportCertificate, 1, "escape.cer"},
        {"..\\..\\win", kExportPublicKey, 1, "win.pem"},
        {"C:evil", kExportCertificate, 1, "evil.cer"},
        {"", kExportPublicKey, 1, "SN-9.pem"},
        {"123", kExportCertificate, 2, "SN-9.cer"},  // two templates: named after the serial number
    };
    for (const auto& c : cases) {
        std::vector<BARCODE_DATA> templates;
        // Each template has an empty layout and the case's merchant number as __mech_id__.
        for (int i = 0; i < c.templates; ++i)
            templates.push_back(ParsedTemplate(TemplateFile("T" + std::to_string(i), "", {},
                                                            {{"__mech_id__", c.merchant}})));
        const BARCODE_DOWNLOAD_RESULT result = Run(sim, templates, c.kind);
        ASSERT_TRUE(result.success) << c.merchant << ": " << result.error;
        EXPECT_EQ(result.keyFileName, c.file);
        EXPECT_TRUE(fs::exists(dir_.File("Certs/" + c.file))) << c.file;
    }
    // Nothing beside or above the folder.
    size_t entries = 0;
    // The boolean adds 0 or 1, so entries counts every .cer and .pem anywhere under the scratch
    // directory; 5 means one file per case and nothing else.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.File("")))
        entries += entry.path().extension() == ".cer" || entry.path().extension() == ".pem";
    EXPECT_EQ(entries, 5u);

    // A merchant number that leaves no usable name gives way to the serial number; SN-9.cer
    // is there already and stays.
    std::vector<BARCODE_DATA> templates = {ParsedTemplate(TemplateFile("T", "", {}, {{"__mech_id__", "../"}}))};
    const BARCODE_DOWNLOAD_RESULT fallback = Run(sim, templates, kExportCertificate);
    EXPECT_TRUE(fallback.success) << fallback.error;
    EXPECT_EQ(fallback.keyFileName, "SN-9_2.cer");
}

TEST_F(BarcodeDownload, FailuresEndTheDownloadWithThePartsText)
{
    const struct {
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        // The device stops answering in the middle of the parameter set.
        {{"--drop", "1000", "--fault-cmd", "0xB1"}, "[0XB1]\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE8\xBF\x94\xE5\x9B\x9E\xE7\xA0\x81[3]"},
        {{"--text-answer", "0xA6=<sn></sn>"}, "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x9F\xA5\xE8\xAF\xA2\xE5\x8F\x96\xE5\x88\xB0"},
        {{"--status", "0xB0=9"}, "[0XB0]\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE8\xBF\x94\xE5\x9B\x9E\xE7\xA0\x81[-9]"},
        {{"--text-answer", "0xB6=<pub_data></pub_data>"}, "\xE5\xAF\xBC\xE5\x87\xBA\xE5\x85\xAC\xE9\x92\xA5\xE5\xA4\xB1\xE8\xB4\xA5"},
    };
    for (const auto& c : cases) {
        // Each case starts its own tdsim, so a fault in one case cannot reach the next.
        std::vector<std::string> args = {"--tcp", "127.0.0.1:0", "--barcode-device"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        TdsimProcess sim(args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        std::vector<BARCODE_DATA> templates = {ParsedTemplate(TemplateFile("T", "", {}, {{"__mech_id__", "1"}}))};
        const BARCODE_DOWNLOAD_RESULT result = Run(sim, templates, kExportCertificate);
        EXPECT_FALSE(result.success) << c.options[0];
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.options[0] << ": " << result.error;
        // owner_ is shared by all cases, so back() is the last line of this case's run; the
        // failure text must be logged as the final line.
        EXPECT_EQ(owner_.lines.back(), result.error);
        EXPECT_TRUE(FramesOf(sim, "0xA7").empty());
    }
    // No case reaches the export, so no certificate named after merchant 1 is ever written.
    EXPECT_FALSE(fs::exists(dir_.File("Certs/1.cer")));
}

} // namespace
