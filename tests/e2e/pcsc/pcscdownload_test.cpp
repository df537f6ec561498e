// The PC/SC download rows and the --pcsc-download command against pcscd with vpcd readers and
// the project's virtual card playing the chips; every check on what was written reads the
// APDUs the chips recorded.
#include "auth/pcscreader.h"
#include "common/strings.h"
#include "pcsc/pcscdownloadbatch.h"
#include "support/pcsc_rig.h"
#include "support/pcsc_recorder.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <memory>
#include <sstream>

namespace {

using enum StringId;

// Chip configuration with no faults; ChipWith builds the same object with a faults member added.
const char* const kChip = R"({"kind": "chip"})";
// Written appends this after every file line, so a fully written chip records it last, and a row
// that stops early never sends it.
const std::string kFinal = "0057000000";

// n distinct APDUs as the file holds them and as the chip records them.
std::vector<std::string> ApduLines(int n)
{
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        char line[32];
        // The index appears twice, so every line differs; for i = 1 the line is "80D6" "0001" "02"
        // "01" "A5", that is "80D600010201A5".
        std::snprintf(line, sizeof(line), "80D6%04X02%02X%02X", i, i, 0xA5);
        lines.push_back(line);
    }
    return lines;
}

// Ends every line with CRLF, including the last one, which is how the APDU file is written for
// loading.
std::string FileText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The record a chip holds after a complete download: the file's lines in order, then kFinal.
std::vector<std::string> Written(const std::vector<std::string>& lines)
{
    std::vector<std::string> all = lines;
    all.push_back(kFinal);
    return all;
}

// The faults text is pasted in raw, so it must itself be a JSON object: ChipWith(R"({"delay_ms":
// 100})") gives {"kind": "chip", "faults": {"delay_ms": 100}}.
std::string ChipWith(const std::string& faults)
{
    return R"({"kind": "chip", "faults": )" + faults + "}";
}

// Two vpcd readers of the page: four slots, "TMC THM36 A 00 00" ... "TMC THM36 B 00 01".
class PcscRows : public testing::Test {
protected:
    // Without pcscd and vpcd the rig is not Ok, and each test is skipped rather than failed.
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
    }
    // A chip inserted into slot (reader, slot).
    VirtualCard& Chip(int reader, int slot, const std::string& json = kChip)
    {
        // The chip is owned by chips, so the returned reference stays valid as more chips are
        // added; a growing vector moves only the unique_ptrs.
        chips.push_back(std::make_unique<VirtualCard>(rig.SlotPort(reader, slot), json));
        EXPECT_TRUE(chips.back()->Insert());
        return *chips.back();
    }
    void Load(const std::vector<std::string>& lines)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before LoadFile reads it.
        std::ofstream(home.File("apdu.txt")) << FileText(lines);
        ASSERT_EQ(batch.LoadFile(home.File("apdu.txt")), ApduFileResult::Loaded);
    }

    TempHome home;
    PcscRig rig{std::vector<std::string>{"TMC THM36 A", "TMC THM36 B"}};
    std::vector<std::unique_ptr<VirtualCard>> chips;
    PcscRecorder owner;
    // Members are destroyed in reverse order: batch goes before the owner it was built with, and
    // the chips go before the rig whose slots they sit in.
    PcscDownloadBatch batch{owner};
};

// ListCardReaders must report all four slot names the rig made for the two readers, since the
// other tests address the rows by these names.
TEST_F(PcscRows, RigListsEveryReaderOfThePage)
{
    std::vector<std::string> names;
    ASSERT_TRUE(ListCardReaders(names));
    for (int reader = 0; reader < 2; ++reader)
        for (int slot = 0; slot < 2; ++slot)
            EXPECT_NE(std::find(names.begin(), names.end(), rig.SlotReader(reader, slot)), names.end())
                << rig.SlotReader(reader, slot);
}

TEST_F(PcscRows, StartNumThreeWaitsForTheThirdReaderThenWritesAllThree)
{
    const std::vector<std::string> lines = ApduLines(5);
    Load(lines);
    VirtualCard& a = Chip(0, 0);
    VirtualCard& b = Chip(0, 1);
    VirtualCard& c = Chip(1, 0);
    // With a threshold of 3 and only two followed readers, StartBatch succeeds but no row may
    // start; the 800 ms sleep gives a wrongly started row time to reach the chips.
    batch.SetThreshold(3);
    batch.FollowReaders({rig.SlotReader(0, 0), rig.SlotReader(0, 1)});
    ASSERT_TRUE(batch.StartBatch());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(batch.AnyRowRunning());
    EXPECT_TRUE(a.Apdus().empty());
    EXPECT_TRUE(b.Apdus().empty());

    // Following a third reader reaches the threshold, so all three rows start.
    batch.FollowReaders({rig.SlotReader(0, 0), rig.SlotReader(0, 1), rig.SlotReader(1, 0)});
    ASSERT_TRUE(owner.WaitResults(3, 20000));
    for (const auto& [reader, result] : owner.Results()) {
        EXPECT_EQ(result.text, LoadStr(S_DOWNLOAD_SUCCESS)) << reader;
        EXPECT_TRUE(result.success);
        // Five lines give steps of 100*k/5, that is 20, 40, 60, 80 and 100: one per file line and
        // none for kFinal.
        EXPECT_EQ(owner.Progress(reader), (std::vector<int>{20, 40, 60, 80, 100})) << reader;
    }
    for (VirtualCard* chip : {&a, &b, &c})
        EXPECT_EQ(chip->Apdus(), Written(lines));
}

TEST_F(PcscRows, RemovedReaderStopsItsRowWhileTheOthersFinish)
{
    const std::vector<std::string> lines = ApduLines(20);
    Load(lines);
    // The removed chip answers more slowly than the kept one (100 ms against 50 ms per APDU), so
    // it is still mid-file when its reader is dropped after three APDUs.
    VirtualCard& gone = Chip(0, 0, ChipWith(R"({"delay_ms": 100})"));
    VirtualCard& stays = Chip(0, 1, ChipWith(R"({"delay_ms": 50})"));
    batch.FollowReaders({rig.SlotReader(0, 0), rig.SlotReader(0, 1)});
    ASSERT_TRUE(batch.StartBatch());
    ASSERT_TRUE(WaitFor([&] { return gone.Apdus().size() >= 3; }, 10000));

    // Dropping slot (0,0) from the followed list takes its row away at once; the row list and a
    // single "removed" event show this before its worker has ended.
    batch.FollowReaders({rig.SlotReader(0, 1)});
    EXPECT_EQ(batch.RowReaders(), std::vector<std::string>{rig.SlotReader(0, 1)});
    EXPECT_EQ(owner.Count("removed " + rig.SlotReader(0, 0)), 1);
    // The removed row's worker ends after the chip command it was in.
    ASSERT_TRUE(owner.WaitEvent("finished " + rig.SlotReader(0, 0), 1, 3000));
    EXPECT_EQ(owner.Results()[rig.SlotReader(0, 0)].text, LoadStr(S_DOWNLOAD_CANCEL));
    const size_t sent = gone.Apdus().size();
    EXPECT_LT(sent, lines.size());
    // 300 ms is three of the removed chip's 100 ms delays, time enough for any further APDU to
    // show up in its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(gone.Apdus().size(), sent); // nothing more reaches the removed reader's chip

    // Both rows report: the removed one with the cancel text, the kept one with success and the
    // full file.
    ASSERT_TRUE(owner.WaitResults(2, 20000));
    EXPECT_EQ(owner.Results()[rig.SlotReader(0, 1)].text, LoadStr(S_DOWNLOAD_SUCCESS));
    EXPECT_EQ(stays.Apdus(), Written(lines));
}

TEST_F(PcscRows, RefusedApduOrPulledCardFailsOnlyThatRow)
{
    const std::vector<std::string> lines = ApduLines(6);
    Load(lines);
    VirtualCard& refusing = Chip(0, 0, ChipWith(R"({"refuse_apdu": ")" + lines[2] + R"("})"));
    // The pull is keyed to D6, the second byte of every line ApduLines makes.
    Chip(0, 1, ChipWith(R"({"pull_on_ins": "D6", "delay_ms": 20})"));
    VirtualCard& good = Chip(1, 0);
    batch.FollowReaders({rig.SlotReader(0, 0), rig.SlotReader(0, 1), rig.SlotReader(1, 0)});
    ASSERT_TRUE(batch.StartBatch());
    ASSERT_TRUE(owner.WaitResults(3, 30000));

    // A refused APDU and a pulled card give the same row text: the card-info prefix followed by
    // the exchange-failed message.
    const std::string exchangeFailed = std::string(LoadStr(S_CARD_INFO)) + LoadStr(S_PCSC_EXCHANGE_FAILED);
    EXPECT_EQ(owner.Results()[rig.SlotReader(0, 0)].text, exchangeFailed);
    EXPECT_EQ(owner.Results()[rig.SlotReader(0, 1)].text, exchangeFailed);
    EXPECT_EQ(owner.Results()[rig.SlotReader(1, 0)].text, LoadStr(S_DOWNLOAD_SUCCESS));
    // The refused APDU is the last one sent: the rest and the final command never go.
    EXPECT_EQ(refusing.Apdus(), std::vector<std::string>(lines.begin(), lines.begin() + 3));
    // With six lines, 100*1/6 and 100*2/6 truncate to 16 and 33; the refused third APDU adds no
    // step.
    EXPECT_EQ(owner.Progress(rig.SlotReader(0, 0)), (std::vector<int>{16, 33}));
    EXPECT_EQ(good.Apdus(), Written(lines));
}

// The console command against one vpcd reader of the page (two slots).
class PcscCommand : public testing::Test {
protected:
    // The chips are made here but not inserted, so a test can replace one or leave a slot empty
    // before calling InsertChips.
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        // The tool speaks Chinese, the texts the operators know.
        std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=CHS\n";
        for (int slot = 0; slot < 2; ++slot) {
            chips.push_back(std::make_unique<VirtualCard>(rig.SlotPort(slot), kChip));
        }
    }
    void InsertChips()
    {
        for (const auto& chip : chips)
            ASSERT_TRUE(chip->Insert());
    }
    // Writes fileText as apdu.txt and runs the tool with --pcsc-download on it, with its home in
    // the temp directory and the display variables set empty; the options go after the file name.
    PROGRAM_RUN Download(const std::string& fileText, const std::vector<std::string>& options)
    {
        std::ofstream(home.File("apdu.txt")) << fileText;
        std::vector<std::string> argv = {TDTOOL_PATH, "--pcsc-download", home.File("apdu.txt")};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunProgram(argv, {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                          "", 60000);
    }
    // Splits the tool's standard output into lines; each reader's result is one JSON line.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempHome home;
    PcscRig rig{"TMC THM36 Reader"};
    std::vector<std::unique_ptr<VirtualCard>> chips;
};

TEST_F(PcscCommand, WritesEveryChipAndPrintsOneLinePerReader)
{
    InsertChips();
    const std::vector<std::string> lines = ApduLines(4);
    // Each slot's line carries the Chinese success text ("download succeeded") and the file's APDU
    // count.
    const PROGRAM_RUN run = Download(FileText(lines), {"--wait", "30"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string line = R"({"reader":")" + rig.SlotReader(slot) +
                                 R"(","result":"success","status":"下载成功","apdus":4})";
        EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << run.out;
        EXPECT_EQ(chips[slot]->Apdus(), Written(lines));
    }
    // The load message ("successfully loaded 4 records") goes to standard error, apart from the
    // result lines.
    EXPECT_NE(run.err.find("成功加载4条记录."), std::string::npos) << run.err;
}

TEST_F(PcscCommand, StartNumAboveTheReaderCountStartsNothing)
{
    InsertChips();
    // Two readers against a start number of 3: the run fails, prints no result lines and reports
    // that reader count 2 has not reached start number 3.
    const PROGRAM_RUN byOption = Download(FileText(ApduLines(2)), {"--start-num", "3", "--wait", "2"});
    EXPECT_EQ(byOption.exitStatus, 1);
    EXPECT_EQ(byOption.out, "");
    EXPECT_NE(byOption.err.find("读卡器数量2未达到启动数量3"), std::string::npos) << byOption.err;

    // The same limit comes from the settings file; the file is rewritten whole, so the language
    // line is written again with it.
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=CHS\n[PCSC]\nStartDownNum=3\n";
    const PROGRAM_RUN bySetting = Download(FileText(ApduLines(2)), {"--wait", "2"});
    EXPECT_EQ(bySetting.exitStatus, 1);
    EXPECT_EQ(bySetting.out, "");
    for (const auto& chip : chips)
        EXPECT_TRUE(chip->Apdus().empty());
}

TEST_F(PcscCommand, InvalidFileSendsNothing)
{
    InsertChips();
    // 522 hex digits are 261 bytes; appending "AA" makes 262, which the second case expects to be
    // refused.
    const std::string bytes261(522, 'A');
    // The first case's second line has an odd number of hex digits and the second case has a
    // 262-byte line; only the third file loads, and its chip gets both lines and kFinal.
    const struct {
        std::string text;
        int exit;
    } cases[] = {
        {"00A4040000\n00A404000\n", 1},
        {"00A4040000\n" + bytes261 + "AA\n", 1},
        {"00A4040000\n" + bytes261 + "\n", 0},
    };
    // The records are cleared for each case, since all three runs use the same inserted chips.
    for (const auto& c : cases) {
        for (const auto& chip : chips)
            chip->ClearApdus();
        const PROGRAM_RUN run = Download(c.text, {"--wait", "20"});
        EXPECT_EQ(run.exitStatus, c.exit) << c.text.size() << run.err;
        if (c.exit != 0) {
            EXPECT_NE(run.err.find("文件格式错误!"), std::string::npos) << run.err;
            EXPECT_TRUE(chips[0]->Apdus().empty());
        } else {
            EXPECT_EQ(chips[0]->Apdus(), (std::vector<std::string>{"00A4040000", bytes261, kFinal}));
        }
    }
}

TEST_F(PcscCommand, OneFailingChipFailsTheRunButNotTheOtherReader)
{
    const std::vector<std::string> lines = ApduLines(3);
    // The replacement is made before InsertChips, so slot 1 is inserted with a chip that refuses
    // the second line.
    chips[1] = std::make_unique<VirtualCard>(rig.SlotPort(1), ChipWith(R"({"refuse_apdu": ")" + lines[1] + R"("})"));
    InsertChips();
    const PROGRAM_RUN run = Download(FileText(lines), {"--wait", "30"});
    // One failed row is enough for exit status 1, while slot 0 still receives the whole file.
    EXPECT_EQ(run.exitStatus, 1);
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    // apdus is 3, the file's count, although the refusing chip took only two lines.
    EXPECT_NE(std::find(out.begin(), out.end(),
                        R"({"reader":")" + rig.SlotReader(1) +
                            R"(","result":"failure","status":"卡片信息:Exchage失败","apdus":3})"),
              out.end())
        << run.out;
    EXPECT_EQ(chips[0]->Apdus(), Written(lines));
}

TEST_F(PcscCommand, ReaderWithoutCardIsStoppedWhenTheWaitEnds)
{
    // Only slot 0 gets a chip; slot 1's row never sees a card, so it is cancelled when the
    // 3-second wait ends, and that fails the run.
    ASSERT_TRUE(chips[0]->Insert());
    const PROGRAM_RUN run = Download(FileText(ApduLines(2)), {"--wait", "3"});
    EXPECT_EQ(run.exitStatus, 1);
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    // apdus is 2, the file's count, even though nothing was sent to this reader.
    EXPECT_NE(std::find(out.begin(), out.end(),
                        R"({"reader":")" + rig.SlotReader(1) +
                            R"(","result":"failure","status":"下载取消","apdus":2})"),
              out.end())
        << run.out;
    EXPECT_EQ(chips[0]->Apdus(), Written(ApduLines(2)));
}

// Readers that go away while the command writes to them (pcscd ends): each row stops with
// what happened, the run fails, and nothing more reaches the chips.
TEST(PcscCommandReaders, ReadersGoneMidRunStopTheirRows)
{
    TempHome home;
    // The rig is held by pointer so that it can be ended mid-run with reset.
    auto rig = std::make_unique<PcscRig>("TMC THM36 Reader");
    if (!rig->Ok())
        GTEST_SKIP() << rig->SkipReason();
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=CHS\n";
    const std::vector<std::string> lines = ApduLines(40);
    std::ofstream(home.File("apdu.txt")) << FileText(lines);
    // At 100 ms per APDU, 40 lines keep the chip busy long enough for the rig's end to land
    // mid-file.
    VirtualCard chip(rig->SlotPort(0), ChipWith(R"({"delay_ms": 100})"));
    ASSERT_TRUE(chip.Insert());

    PROGRAM_RUN run;
    // The tool runs on its own thread so the test can end the rig while the tool is writing.
    std::thread tool([&] {
        run = RunProgram({TDTOOL_PATH, "--pcsc-download", home.File("apdu.txt"), "--wait", "30"},
                         {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, "",
                         60000);
    });
    // No early return while the tool's thread runs: ending the rig ends the tool either way.
    EXPECT_TRUE(WaitFor([&] { return chip.Apdus().size() >= 3; }, 15000));
    // Destroying the rig takes the readers away from under the running tool.
    rig.reset();
    tool.join();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("TMC THM36 Reader 00 00: reader removed"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(R"("result":"success")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"({"reader":"TMC THM36 Reader 00 00","result":"failure")"), std::string::npos)
        << run.out;
    // Fewer APDUs than the file holds reached the chip, so the row stopped once its reader was
    // gone.
    EXPECT_LT(chip.Apdus().size(), lines.size());
}

// The command follows the reader list as the card poll does: with a start number of 3 and two
// readers it starts nothing; once more readers appear, every reader starts and each chip is
// written once.
TEST(PcscCommandReaders, StartNumThreeStartsNothingUntilMoreReadersAppear)
{
    TempHome home;
    auto rig = std::make_unique<PcscRig>("TMC THM36 A");
    if (!rig->Ok())
        GTEST_SKIP() << rig->SkipReason();
    std::ofstream(home.File("tdtool.ini")) << "[Options]\nLanguage=CHS\n";
    const std::vector<std::string> lines = ApduLines(3);
    std::ofstream(home.File("apdu.txt")) << FileText(lines);
    std::vector<std::unique_ptr<VirtualCard>> chips;
    for (int slot = 0; slot < 2; ++slot) {
        chips.push_back(std::make_unique<VirtualCard>(rig->SlotPort(0, slot), kChip));
        ASSERT_TRUE(chips.back()->Insert());
    }

    PROGRAM_RUN run;
    std::thread tool([&] {
        run = RunProgram({TDTOOL_PATH, "--pcsc-download", home.File("apdu.txt"), "--start-num", "3", "--wait", "40"},
                         {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, "",
                         60000);
    });
    // After two seconds with two readers and --start-num 3, neither chip may have been written.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const auto& chip : chips)
        EXPECT_TRUE(chip->Apdus().empty());

    // The daemon comes back with a second reader, four slots in all, which reaches the start
    // number.
    const bool restarted = rig->Restart({"TMC THM36 A", "TMC THM36 B"});
    EXPECT_TRUE(restarted) << rig->SkipReason();
    if (restarted) {
        // The old daemon's end pulled the cards; they go in again, and two more in the new reader.
        for (const auto& chip : chips)
            EXPECT_TRUE(chip->Remove() && chip->Insert());
        for (int slot = 0; slot < 2; ++slot) {
            chips.push_back(std::make_unique<VirtualCard>(rig->SlotPort(1, slot), kChip));
            EXPECT_TRUE(chips.back()->Insert());
        }
    }
    tool.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // One result line per slot, four in all, and every chip holds the file exactly once.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
    for (const auto& chip : chips)
        EXPECT_EQ(chip->Apdus(), Written(lines));
}

} // namespace
