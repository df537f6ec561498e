// tdtool --barcode and --barcode-batch against simulated barcode template devices on
// pseudo-terminals named in the tool's "Ports" section; workbooks come from python3-xlwt and
// the results are read with python3-xlrd and Python's zipfile.
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/portdiscovery.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"
#include "support/tool_process.h"
#include "unit/barcode/barcodetestkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using barcodetest::TemplateFile;

// UTF-8 bytes of the workbook column header that
// RecordsGoOutAsWrittenAndEveryMerchantIsListedForImport fills with a certificate id but no keys.
const std::string kCertHeader = "\xE8\xAF\x81\xE4\xB9\xA6ID";  // 证书ID

// Each test gets a fresh tool home (its settings, Ports section and Certs folder), a scratch
// folder for workbooks and templates, and the simulated devices it plugs in. sims_ owns every
// simulator, so each one stays alive until the fixture is destroyed.
class BarcodeBatchCommand : public ::testing::Test {
protected:
    // A device as COMn.
    TdsimProcess& Plug(int number, const std::string& serial, const std::vector<std::string>& extra = {})
    {
        // The simulator's pseudo-terminal is reached through this link inside the home, so every
        // test's devices stay apart.
        const std::string link = home_.File("terminal" + std::to_string(number));
        std::vector<std::string> args = {"--pty", "--link", link, "--quiet", "--barcode-device", "--sn", serial};
        args.insert(args.end(), extra.begin(), extra.end());
        // Held by unique_ptr so the reference returned below stays valid when later Plug calls
        // grow the vector.
        sims_.push_back(std::make_unique<TdsimProcess>(args));
        // Maps COMn to the link, so both "--ports COM1,COM2" and "-p 1" reach this device.
        WriteSettingText(kPortsSection, "COM" + std::to_string(number), link);
        return *sims_.back();
    }

    // Writes <name>.bcd into the scratch folder and returns its path. The parameter keys
    // __mech_id__, __title__ and __footer__ are paired with the headers MID, Title and Footer used
    // in the test workbooks, and each key gets an empty value. Calling it again with the same name
    // rewrites the file.
    std::string Template(const std::string& name)
    {
        const std::string path = dir_.File(name + ".bcd");
        officetest::WriteFile(path, TemplateFile(name, "", {{"__mech_id__", "MID"}, {"__title__", "Title"},
                                                            {"__footer__", "Footer"}},
                                                 {{"__mech_id__", ""}, {"__title__", ""}, {"__footer__", ""}}));
        return path;
    }

    // The tool mixes plain text with one JSON object per line. Only lines starting with '{' are
    // parsed. Because parse is called without exceptions, a malformed line becomes a discarded
    // value instead of throwing.
    static std::vector<nlohmann::json> JsonLines(const std::string& output)
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '{')
                lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    // Counts the frames the simulator logged whose command field equals the given hex text such as
    // "0xA6". The bool from the comparison adds 0 or 1.
    static size_t Count(const TdsimProcess& sim, const std::string& command)
    {
        size_t count = 0;
        for (const auto& frame : sim.Frames())
            count += frame["command"] == command;
        return count;
    }

    // Home directory passed to every RunTool call and used for the Certs folder and the terminal
    // links.
    TempHome home_;
    officetest::ScratchDir dir_;
    std::vector<std::unique_ptr<TdsimProcess>> sims_;
};

// In the batch output, one JSON line per attempt comes first and the summary comes last.
TEST_F(BarcodeBatchCommand, TwoDevicesServeTheRecordsIntoWorkbookAndZip)
{
    // Device A stops answering in the middle of its first parameter set; the record goes to B
    // and A serves the next one.
    TdsimProcess& a = Plug(1, "SNA", {"--drop", "1", "--fault-cmd", "0xB1"});
    TdsimProcess& b = Plug(2, "SNB");
    ASSERT_TRUE(a.Started() && b.Started()) << a.Error() << b.Error();
    const std::string records = dir_.File("records.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T1", {{"MID", "Title", "Footer"},
                                                              {"898001", "Shop one", "Thanks 1"},
                                                              {"898002", "Shop two", "Thanks 2"}}}}));
    const std::string certs = home_.File("Certs");
    // Both ports are offered, so a record that fails on COM1 can be retried on COM2.
    const TOOL_RUN run = RunTool({"--barcode-batch", "--records", records, "--template", Template("T1"),
                                  "--export", "cer", "--ports", "COM1,COM2", "--certs", certs},
                                 home_.Path(), dir_.File(""), 90000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    // The summary is the last JSON line. Loops below stop at i + 1 < size so they skip it.
    const nlohmann::json summary = lines.back();
    EXPECT_EQ(summary["served"], 2);
    EXPECT_EQ(summary["records"], 2);

    // Per device: A's first try failed with the silent 0xB1; every record was served once.
    std::map<std::string, std::string> servedBy;  // merchant -> serial
    bool sawTimeout = false;
    // Successful lines fill record -> serial. Failed lines only set sawTimeout if they are SNA's
    // and name command 0xB1.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i]["success"] == true)
            servedBy[std::to_string(lines[i]["record"].get<int>())] = lines[i]["sn"];
        else
            sawTimeout |= lines[i]["sn"] == "SNA" &&
                          lines[i]["error"].get<std::string>().find("[0XB1]") != std::string::npos;
    }
    EXPECT_TRUE(sawTimeout) << run.output;
    // Record 1 went to SNB because SNA failed it; SNA then served record 2.
    EXPECT_EQ(servedBy, (std::map<std::string, std::string>{{"1", "SNB"}, {"2", "SNA"}}));

    // The result workbook beside the (packed and removed) batch folder.
    const std::string zip = summary["zip"];
    const std::string workbook = summary["resultWorkbook"];
    ASSERT_FALSE(zip.empty());
    // The workbook and zip differ only in the four-character extension: a zip at X.zip means the
    // workbook is X.xls.
    EXPECT_EQ(zip.substr(0, zip.size() - 4) + ".xls", workbook);
    // The batch folder X, whose contents were packed, must be gone once the zip exists.
    EXPECT_FALSE(fs::exists(zip.substr(0, zip.size() - 4)));
    // Both results are written directly into the Certs folder given by --certs.
    EXPECT_EQ(fs::path(zip).parent_path(), fs::path(certs));
    const nlohmann::json book = barcodetest::ReadXls(dir_, workbook);
    ASSERT_TRUE(book.is_object()) << workbook;
    // Rows follow record order, not device order. SN and Key Name come before the template's
    // columns.
    const nlohmann::json expectedRows = {{"SN", "Key Name", "MID", "Title", "Footer"},
                                         {"SNB", "898001.cer", "898001", "Shop one", "Thanks 1"},
                                         {"SNA", "898002.cer", "898002", "Shop two", "Thanks 2"}};
    // The first sheet of the result workbook.
    EXPECT_EQ(book.begin().value(), expectedRows);

    const nlohmann::json entries = barcodetest::ReadZip(dir_, zip);
    ASSERT_TRUE(entries.is_object()) << zip;
    // Two certificate files plus the import list, and nothing else.
    ASSERT_EQ(entries.size(), 3u) << entries.dump();
    EXPECT_NE(entries["898001.cer"].get<std::string>().find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(entries["898002.cer"].get<std::string>().find("BEGIN CERTIFICATE"), std::string::npos);
    // The tool runs with its default language, English.
    const std::string list = entries["ASSOCIATECERT_IMPORT_TEMPLATE.csv"];
    // The import list is a title line, then one "merchant,key file,1" line per served record, with
    // no trailing newline.
    EXPECT_EQ(list, std::string(LoadStrIn(StringId::S_TIP_RECORD_CSV_TITLE, kLanguageEnglish)) +
                        "\n898001,898001.cer,1\n898002,898002.cer,1");

    // What each device holds last: its own record's parameter set (A stored record 1 too,
    // but its answer was lost).
    for (TdsimProcess* sim : {&a, &b}) {
        std::string last;
        for (const auto& frame : sim->Frames())
            if (frame["decoded"].contains("storedContent"))
                last = frame["decoded"]["storedContent"];
        EXPECT_NE(last.find(sim == &a ? "Shop two" : "Shop one"), std::string::npos) << last;
    }
}

// Only record 2 is served here. Its certificate id is "ID.2", and no --export is given.
TEST_F(BarcodeBatchCommand, RecordsGoOutAsWrittenAndEveryMerchantIsListedForImport)
{
    // Row 3 holds a certificate id without its keys: no key material, so it goes out like any
    // record (the terminal is the judge of keys). Nothing is exported, yet each served merchant
    // gets its import line, with an empty key file name.
    TdsimProcess& a = Plug(1, "SNA");
    ASSERT_TRUE(a.Started()) << a.Error();
    const std::string records = dir_.File("keys.xls");
    // Record 1 leaves the certificate id empty, and record 2 holds "ID.2".
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T1", {{"MID", kCertHeader},
                                                              {"898001", ""},
                                                              {"898002", "ID.2"}}}}));
    // "--first 2" starts the batch at record 2, so record 1 is never served.
    const TOOL_RUN run = RunTool({"--barcode-batch", "--records", records, "--template", Template("T1"),
                                  "--ports", "COM1", "--first", "2", "--certs", home_.File("Certs")},
                                 home_.Path(), dir_.File(""), 60000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    // One record line plus the summary.
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_EQ(lines[0]["success"], true);
    EXPECT_EQ(lines[0]["record"], 2);
    // No 0xB5 frame reaches the device.
    EXPECT_EQ(Count(a, "0xB5"), 0u);
    std::string stored;
    for (const auto& frame : a.Frames())
        if (frame["decoded"].contains("storedContent"))
            stored = frame["decoded"]["storedContent"];
    EXPECT_NE(stored.find("<__mech_id__>898002</__mech_id__>"), std::string::npos) << stored;
    // The zip path comes from the summary line, lines[1].
    const nlohmann::json entries = barcodetest::ReadZip(dir_, lines[1]["zip"].get<std::string>());
    ASSERT_TRUE(entries.is_object()) << run.output;
    EXPECT_EQ(entries["ASSOCIATECERT_IMPORT_TEMPLATE.csv"],
              std::string(LoadStrIn(StringId::S_TIP_RECORD_CSV_TITLE, kLanguageEnglish)) + "\n898002,,1");
}

// The device's own time zone must not shift the clock that is sent.
TEST_F(BarcodeBatchCommand, ADownloadByDevicePathNamesThePathAndSetsThePcClock)
{
    // The device announces UTC+8 in its handshake; the PC runs on UTC. The clock goes out as
    // the PC's own local time.
    Plug(1, "SNA");
    // The same simulator that Plug returned. It is taken from sims_ here.
    TdsimProcess& a = *sims_.back();
    ASSERT_TRUE(a.Started()) << a.Error();
    const std::string path = home_.File("terminal1");
    // The tool inherits TZ from this process, so the PC's local time is UTC during the run.
    setenv("TZ", "UTC0", 1);
    // before and after bracket the run. With 2 seconds of slack on each side, only a clock sent as
    // UTC passes; a clock moved 8 hours by the device's time zone fails.
    const std::time_t before = std::time(nullptr);
    const TOOL_RUN run = RunTool({"--barcode", "-p", path, "--template", Template("T1"), "--set-clock"},
                                 home_.Path(), dir_.File(""));
    const std::time_t after = std::time(nullptr);
    unsetenv("TZ");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // With -p given as a path, progress names the device by that path, never as COM[0].
    EXPECT_NE(run.output.find("COM[" + path + "] "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("COM[0]"), std::string::npos) << run.output;
    std::string clock;
    for (const auto& frame : a.Frames())
        if (frame["command"] == "0xF9")
            clock = frame["decoded"]["time"];
    // The 0xF9 time is 14 digits, YYYYMMDDHHMMSS, as parsed below.
    ASSERT_EQ(clock.size(), 14u) << clock;
    std::tm sent{};
    ASSERT_NE(strptime(clock.c_str(), "%Y%m%d%H%M%S", &sent), nullptr) << clock;
    // timegm reads the fields as UTC, which matches the PC's local time under TZ=UTC0.
    const std::time_t sentUtc = timegm(&sent);
    EXPECT_GE(sentUtc, before - 2) << clock;
    EXPECT_LE(sentUtc, after + 2) << clock;
}

TEST_F(BarcodeBatchCommand, SingleDownloadFromTheCommandLine)
{
    TdsimProcess& a = Plug(1, "SNA");
    ASSERT_TRUE(a.Started()) << a.Error();
    const std::string broken = dir_.File("broken.bcd");
    // A template cut off mid-element. The tool must fail and name the file.
    officetest::WriteFile(broken, "<barcode><name>T</name><template>");
    // Used only by the second run below.
    const std::string certs = home_.File("Certs");
    TOOL_RUN run = RunTool({"--barcode", "-p", "1", "--template", broken}, home_.Path(), dir_.File(""));
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("broken.bcd"), std::string::npos) << run.output;

    const std::string logo = dir_.File("boot.bmp");
    // "BM" plus 20000 bytes makes a 20002-byte logo.
    officetest::WriteFile(logo, "BM" + std::string(20000, 'L'));
    // The ampersand in __title__ must reach the device escaped as &amp; inside the stored content.
    run = RunTool({"--barcode", "-p", "1", "--template", Template("T1"), "--param", "__mech_id__=77",
                   "--param", "__title__=A&B", "--export", "pem", "--certs", certs, "--boot-logo", logo},
                  home_.Path(), dir_.File(""));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0]["sn"], "SNA");
    // The pem file is named after the merchant number given by --param.
    EXPECT_EQ(lines[0]["keyFile"], "77.pem");
    EXPECT_TRUE(fs::exists(certs + "/77.pem"));
    // Each storedContent frame overwrites the flag, so only the last stored content counts.
    bool stored = false;
    for (const auto& frame : a.Frames())
        if (frame["decoded"].contains("storedContent"))
            stored = frame["decoded"]["storedContent"].get<std::string>().find(
                         "<__mech_id__>77</__mech_id__><__title__>A&amp;B</__title__>") != std::string::npos;
    EXPECT_TRUE(stored);
    // The boot logo went as file type 6 under its base name, in blocks, after the keys.
    size_t logoBytes = 0;
    bool announced = false;
    for (const auto& frame : a.Frames()) {
        // announced is likewise overwritten, so the last 0xF4 announcement must be the logo: kind
        // 6, base name boot.bmp, 20002 bytes.
        if (frame["command"] == "0xF4") {
            announced = frame["decoded"]["kind"] == 6 && frame["decoded"]["name"] == "boot.bmp" &&
                        frame["decoded"]["size"] == 20002;
        }
        if (frame["command"] == "0xF5")
            logoBytes += frame["decoded"].value("inflated", frame["decoded"]["length"].get<size_t>());
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(logoBytes, 20002u);
    // Exactly one 0xA7 frame for the whole download.
    EXPECT_EQ(Count(a, "0xA7"), 1u);
}

TEST_F(BarcodeBatchCommand, ExportedKeysNeverReplaceEachOther)
{
    TdsimProcess& a = Plug(1, "SNA");
    // Base64 in MIME lines decodes to "MIME lines ok".
    TdsimProcess& m = Plug(2, "SNM", {"--text-answer", "0xB6=<pub_data>TUlNRSBs\r\naW5lcyBvaw==\r\n</pub_data>"});
    // SNX answers 0xB6 with text containing '@', which is not Base64.
    TdsimProcess& x = Plug(3, "SNX", {"--text-answer", "0xB6=<pub_data>TUlN@@@@</pub_data>"});
    ASSERT_TRUE(a.Started() && m.Started() && x.Started()) << a.Error() << m.Error() << x.Error();
    const std::string certs = home_.File("Certs");
    // Every run uses the same template and Certs folder; only the port and the merchant vary.
    const auto run = [&](const std::string& port, const std::string& merchant) {
        return RunTool({"--barcode", "-p", port, "--template", Template("T1"), "--param", "__mech_id__=" + merchant,
                        "--export", "pem", "--certs", certs},
                       home_.Path(), dir_.File(""));
    };
    // Each run must name a file no earlier run used. Repeats on one device add the serial and then
    // a counter, a merchant that leaves no name falls back to the serial, and a different device
    // adds its own serial.
    const struct {
        std::string port, merchant, keyFile;
    } served[] = {
        {"1", "77", "77.pem"},
        {"1", "77", "77_SNA.pem"},   // the same merchant again: the first file stays
        {"1", "77", "77_SNA_2.pem"},
        {"1", "..", "SNA.pem"},      // nothing left of the merchant number
        {"2", "77", "77_SNM.pem"},
    };
    for (const auto& c : served) {
        const TOOL_RUN result = run(c.port, c.merchant);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        const auto lines = JsonLines(result.output);
        ASSERT_EQ(lines.size(), 1u) << result.output;
        EXPECT_EQ(lines[0]["keyFile"], c.keyFile) << result.output;
    }
    // SNM's line-wrapped Base64 is decoded across the CRLF breaks into the file.
    EXPECT_EQ(officetest::ReadFile(certs + "/77_SNM.pem"), "MIME lines ok");
    EXPECT_NE(officetest::ReadFile(certs + "/77.pem").find("BEGIN"), std::string::npos);
    // The ".." merchant left no file without a name.
    EXPECT_FALSE(fs::exists(certs + "/.pem"));

    // Base64 that does not decode: the failure says why, and no file is named.
    const TOOL_RUN bad = run("3", "99");
    // The bad Base64 fails the run.
    EXPECT_EQ(bad.exitStatus, 1) << bad.output;
    const auto lines = JsonLines(bad.output);
    ASSERT_EQ(lines.size(), 1u) << bad.output;
    EXPECT_FALSE(lines[0].contains("keyFile")) << bad.output;
    // The error is the export failure text in English.
    EXPECT_EQ(lines[0]["error"], LoadStrIn(StringId::S_ERR_EXPORT_PUB_KEY_FAILED, kLanguageEnglish));
    EXPECT_FALSE(fs::exists(certs + "/99.pem"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(certs))
        files += entry.is_regular_file();
    // The five files from the served table; the failed run added none.
    EXPECT_EQ(files, 5u);
}

TEST_F(BarcodeBatchCommand, TemplateDeclaringEntitiesIsRefused)
{
    TdsimProcess& a = Plug(1, "SNA");
    ASSERT_TRUE(a.Started()) << a.Error();
    // Ten levels of ten references each: 10^10 characters if anything expanded them.
    std::string doctype = "<!DOCTYPE barcode [\n<!ENTITY e0 \"laughlaugh\">\n";
    for (int level = 1; level < 10; ++level) {
        doctype += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            doctype += "&e" + std::to_string(level - 1) + ";";
        doctype += "\">\n";
    }
    doctype += "]>\n";
    const struct {
        const char* file;
        std::string text;
    } cases[] = {
        {"nested.bcd", doctype + "<barcode><name>&e9;</name><template>&e9;</template><data/></barcode>"},
        // Declared but never used, and a parameter entity: refused all the same.
        {"unused.bcd", "<!DOCTYPE barcode [<!ENTITY x \"y\">]><barcode><name>T</name><template/><data/></barcode>"},
        {"parameter.bcd", "<!DOCTYPE barcode [<!ENTITY % p \"\">]><barcode><name>T</name><template/><data/></barcode>"},
    };
    for (const auto& c : cases) {
        officetest::WriteFile(dir_.File(c.file), c.text);
        const TOOL_RUN run = RunTool({"--barcode", "-p", "1", "--template", dir_.File(c.file)}, home_.Path(),
                                     dir_.File(""), 30000);
        // Each case must be rejected before anything is sent to the device.
        EXPECT_EQ(run.exitStatus, 1) << c.file << ": " << run.output;
        // The output is cut to 2000 characters in the failure message in case it quotes expanded
        // text.
        EXPECT_NE(run.output.find(std::string(c.file) + ": entity declarations are not accepted"), std::string::npos)
            << run.output.substr(0, 2000);
    }
    // No 0xB0 frame reached the device in any of the three cases.
    EXPECT_EQ(Count(a, "0xB0"), 0u);

    // A document type without declarations is still a template.
    officetest::WriteFile(dir_.File("plain.bcd"), "<!DOCTYPE barcode><barcode><name>P</name><template/><data>"
                                                  "<param><__mech_id__>5</__mech_id__></param></data></barcode>");
    // A DOCTYPE with no internal subset passes the check and downloads normally.
    const TOOL_RUN plain = RunTool({"--barcode", "-p", "1", "--template", dir_.File("plain.bcd")}, home_.Path(),
                                   dir_.File(""), 30000);
    EXPECT_EQ(plain.exitStatus, 0) << plain.output;
}

TEST_F(BarcodeBatchCommand, AnnouncedParameterSizeBeyondTheLimitIsRefusedAtOnce)
{
    const std::string params = dir_.File("t9.txt");
    officetest::WriteFile(params, "<param><__mech_id__>old</__mech_id__></param>");
    // The device holds T9 and answers 0xB3 with a file_size of 3000000000 bytes, above the
    // 16777216-byte (2^24) limit that appears in the message.
    TdsimProcess& a = Plug(1, "SNR", {"--barcode-template", "T9=" + params, "--text-answer",
                                      "0xB3=<file_size>3000000000</file_size><hash>AAAA</hash>"});
    ASSERT_TRUE(a.Started()) << a.Error();
    // --refresh with no --template reads back the templates the device holds.
    const TOOL_RUN run = RunTool({"--barcode", "-p", "1", "--refresh"}, home_.Path(), dir_.File(""), 30000);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find(std::string(LoadStrIn(StringId::S_SCAN_INVALID_XML_DATA, kLanguageEnglish)) +
                              " [T9: file_size 3000000000 > 16777216]"),
              std::string::npos)
        << run.output;
    // Not a single block was asked for.
    EXPECT_EQ(Count(a, "0xB3"), 1u);
    // The size is rejected from the 0xB3 answer itself, so no 0xB4 block is ever requested.
    EXPECT_EQ(Count(a, "0xB4"), 0u);
}

TEST_F(BarcodeBatchCommand, RefreshedTemplatesFilledFromARecord)
{
    // The device holds T9 (and T8); the workbook names T9 only, so only T9 is read back, filled
    // from record 2 and sent again.
    const std::string params = dir_.File("t9.txt");
    // The held parameters map __mech_id__ to the MID header and hold the value "old".
    officetest::WriteFile(params, "<param_info><params><p><key>__mech_id__</key><name>MID</name></p></params>"
                                  "</param_info><param><__mech_id__>old</__mech_id__></param>");
    TdsimProcess& a = Plug(1, "SNR", {"--barcode-template", "T9=" + params, "--barcode-template", "T8=" + params});
    ASSERT_TRUE(a.Started()) << a.Error();
    const std::string records = dir_.File("t9.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T9", {{"MID"}, {"r1"}, {"r2"}}}}));
    // "--record 2" picks workbook row r2, which must replace "old".
    const TOOL_RUN run = RunTool({"--barcode", "-p", "1", "--refresh", "--records", records, "--record", "2"},
                                 home_.Path(), dir_.File(""));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    // Only sheets named in the workbook are refreshed, so T8 is left out.
    EXPECT_EQ(lines[0]["templates"], nlohmann::json::array({"T9"}));
    std::string stored;
    for (const auto& frame : a.Frames())
        if (frame["decoded"].contains("storedContent"))
            stored = frame["decoded"]["storedContent"];
    EXPECT_NE(stored.find("<__mech_id__>r2</__mech_id__>"), std::string::npos) << stored;
    // A single 0xB3 frame: only T9 was read back.
    EXPECT_EQ(Count(a, "0xB3"), 1u);

    // A workbook sheet the device does not hold stops before anything is written.
    const std::string other = dir_.File("t7.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, other, {{"T7", {{"MID"}, {"x"}}}}));
    // T7 is a sheet the device does not hold.
    const TOOL_RUN refused = RunTool({"--barcode", "-p", "1", "--refresh", "--records", other}, home_.Path(), dir_.File(""));
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    // The English error text is used as a format with the missing sheet name.
    EXPECT_NE(refused.output.find(StrPrintf(LoadStrIn(StringId::S_ERR_NO_DOWN_TEMPLATE, kLanguageEnglish), "T7")),
              std::string::npos)
        << refused.output;
    // Still the single 0xB0 from the first run, so the refused run wrote nothing.
    EXPECT_EQ(Count(a, "0xB0"), 1u);
}

TEST_F(BarcodeBatchCommand, BatchWithoutTemplatesServesEachRecordAfterTheRefresh)
{
    // No template is listed: the first device's templates are read back (holding HELDM), and
    // every device must still get its own record's values, never what the device held.
    const std::string params = dir_.File("held.txt");
    officetest::WriteFile(params, "<param_info><params><p><key>__mech_id__</key><name>MID</name></p>"
                                  "<p><key>__title__</key><name>Title</name></p></params></param_info>"
                                  "<param><__mech_id__>HELDM</__mech_id__><__title__>HELDT</__title__></param>");
    // Both devices hold T9 with the HELD values for MID and Title.
    TdsimProcess& a = Plug(1, "SNA", {"--barcode-template", "T9=" + params});
    TdsimProcess& b = Plug(2, "SNB", {"--barcode-template", "T9=" + params});
    ASSERT_TRUE(a.Started() && b.Started()) << a.Error() << b.Error();
    const std::string records = dir_.File("held.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T9", {{"MID", "Title"},
                                                              {"900001", "First shop"},
                                                              {"900002", "Second shop"}}}}));
    // No --template is given, so the batch works from the templates read back from the device.
    const TOOL_RUN run = RunTool({"--barcode-batch", "--records", records, "--ports", "COM1,COM2", "--certs",
                                  home_.File("Certs")},
                                 home_.Path(), dir_.File(""), 90000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines.back()["served"], 2);

    std::map<std::string, int> recordOf;  // serial -> record served
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i]["success"] == true)
            recordOf[lines[i]["sn"]] = lines[i]["record"];
    // Each device served exactly one record.
    ASSERT_EQ(recordOf.size(), 2u) << run.output;
    for (TdsimProcess* sim : {&a, &b}) {
        std::string last;
        for (const auto& frame : sim->Frames())
            if (frame["decoded"].contains("storedContent"))
                last = frame["decoded"]["storedContent"];
        // Each device is checked against the record it actually served, whichever that was.
        const bool first = recordOf[sim == &a ? "SNA" : "SNB"] == 1;
        EXPECT_NE(last.find(first ? "<__mech_id__>900001</__mech_id__>" : "<__mech_id__>900002</__mech_id__>"),
                  std::string::npos)
            << last;
        EXPECT_NE(last.find(first ? "First shop" : "Second shop"), std::string::npos) << last;
        EXPECT_EQ(last.find("HELD"), std::string::npos) << last;
    }
    const nlohmann::json book = barcodetest::ReadXls(dir_, lines.back()["resultWorkbook"].get<std::string>());
    ASSERT_TRUE(book.is_object()) << run.output;
    const nlohmann::json rows = book.begin().value();
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    // Column 2 is MID, after SN and Key Name. Row 0 is the header.
    EXPECT_EQ(rows[1][2], "900001");
    EXPECT_EQ(rows[2][2], "900002");
}

TEST_F(BarcodeBatchCommand, InterruptedBatchKeepsWhatWasServed)
{
    // One device, two records: the device takes record 1 and is left alone while it stays
    // plugged in, so the batch waits for another device until the operator stops it.
    TdsimProcess& a = Plug(1, "SNX");
    ASSERT_TRUE(a.Started()) << a.Error();
    const std::string records = dir_.File("two.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T1", {{"MID", "Title"}, {"m1", "t1"}, {"m2", "t2"}}}}));
    const std::string certs = home_.File("Certs");
    // The zero time point means the served device has not finished yet.
    std::chrono::steady_clock::time_point served{};
    const TOOL_RUN run = RunTool(
        {"--barcode-batch", "--records", records, "--template", Template("T1"), "--export", "cer", "--ports", "COM1",
         "--certs", certs},
        home_.Path(), dir_.File(""), 60000, [&] {
            // Give the batch a few seconds of passes over the served device before stopping.
            if (served == std::chrono::steady_clock::time_point{} && Count(a, "0xA7") >= 1)
                served = std::chrono::steady_clock::now();
            return served != std::chrono::steady_clock::time_point{} &&
                   std::chrono::steady_clock::now() - served > std::chrono::seconds(3);
        });
    // A stopped batch exits 1 even though it served a record.
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    const auto lines = JsonLines(run.output);
    // The served device gave one line and was neither asked again nor reported again.
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_EQ(lines.front()["success"], true);
    EXPECT_EQ(lines.front()["record"], 1);
    // One 0xA6 and one 0xB0 show the served device was not asked again during the extra passes.
    EXPECT_EQ(Count(a, "0xA6"), 1u);
    EXPECT_EQ(Count(a, "0xB0"), 1u);
    const nlohmann::json summary = lines.back();
    EXPECT_EQ(summary["served"], 1);
    EXPECT_EQ(summary["success"], false);
    EXPECT_EQ(summary["error"], LoadStrIn(StringId::S_STOPPED_BY_OPERATOR, kLanguageEnglish));
    const nlohmann::json book = barcodetest::ReadXls(dir_, summary["resultWorkbook"].get<std::string>());
    ASSERT_TRUE(book.is_object()) << run.output;
    // The header plus the one served record.
    EXPECT_EQ(book.begin().value().size(), 2u);
    const nlohmann::json entries = barcodetest::ReadZip(dir_, summary["zip"].get<std::string>());
    ASSERT_TRUE(entries.is_object());
    // The zip still holds record 1's certificate.
    EXPECT_TRUE(entries.contains("m1.cer"));
}

TEST_F(BarcodeBatchCommand, AServedDeviceIsLeftAloneUntilItIsUnplugged)
{
    // A and B take records 1 and 2 and stay plugged in; then A is unplugged and C comes on the
    // same port, and C takes record 3. Served devices are never asked again.
    TdsimProcess& a = Plug(1, "SNA");
    TdsimProcess& b = Plug(2, "SNB");
    ASSERT_TRUE(a.Started() && b.Started()) << a.Error() << b.Error();
    const std::string records = dir_.File("three.xls");
    ASSERT_TRUE(barcodetest::WriteXls(dir_, records, {{"T1", {{"MID"}, {"m1"}, {"m2"}, {"m3"}}}}));
    using Clock = std::chrono::steady_clock;
    // Stages run in order: 0 waits for both devices to be served, 1 waits 1.5 seconds then unplugs
    // A, 2 waits 1 second then plugs C in, and 3 does nothing more.
    int stage = 0;
    Clock::time_point since{};
    std::unique_ptr<TdsimProcess> c;
    const TOOL_RUN run = RunTool(
        {"--barcode-batch", "--records", records, "--template", Template("T1"), "--ports", "COM1,COM2", "--certs",
         home_.File("Certs")},
        home_.Path(), dir_.File(""), 90000, [&] {
            const auto now = Clock::now();
            if (stage == 0 && Count(a, "0xA7") >= 1 && Count(b, "0xA7") >= 1) {
                stage = 1;
                since = now;
            } else if (stage == 1 && now - since > std::chrono::milliseconds(1500)) {
                // Stopping the simulator removes its pseudo-terminal behind the terminal1 link.
                a.Stop();   // unplugged: its port disappears
                stage = 2;
                since = now;
            } else if (stage == 2 && now - since > std::chrono::milliseconds(1000)) {
                // C reuses the terminal1 link that COM1 already names, so no settings change is
                // needed. It lives in c rather than sims_ and is not started through Plug.
                c = std::make_unique<TdsimProcess>(std::vector<std::string>{
                    "--pty", "--link", home_.File("terminal1"), "--quiet", "--barcode-device", "--sn", "SNC"});
                stage = 3;
            }
            // The run is never stopped here; it ends by itself once all three records are served.
            return false;
        });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_TRUE(c && c->Started());
    const auto lines = JsonLines(run.output);
    // Three record lines plus the summary.
    ASSERT_EQ(lines.size(), 4u) << run.output;
    std::map<std::string, int> recordOf;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["success"], true) << run.output;
        recordOf[lines[i]["sn"]] = lines[i]["record"];
    }
    EXPECT_EQ(recordOf.size(), 3u) << run.output;
    EXPECT_EQ(recordOf["SNC"], 3) << run.output;
    // Each device, including A while it stayed plugged in, saw exactly one 0xA6.
    EXPECT_EQ(Count(a, "0xA6"), 1u);
    EXPECT_EQ(Count(b, "0xA6"), 1u);
    EXPECT_EQ(Count(*c, "0xA6"), 1u);
    EXPECT_EQ(lines.back()["served"], 3);
}

} // namespace
