// The PC/SC download page's rows without cards: which readers get rows, the start threshold,
// the batch flag, and stopping or pruning rows whose workers still wait for a card. No PC/SC
// service is reached here, so every started worker keeps waiting until it is stopped.
#include "common/strings.h"
#include "pcsc/pcscdownloadbatch.h"
#include "support/pcsc_recorder.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using enum StringId;

const std::string kReaderA = "TMC THM36 A 00 00";
const std::string kReaderB = "TMC THM36 A 00 01";
const std::string kReaderC = "TMC THM36 B 00 00";

class PcscBatch : public testing::Test {
protected:
    void SetUp() override
    {
        // Keep the workers away from any PC/SC service of the machine.
        setenv("PCSCLITE_CSOCK_NAME", home.File("no-pcscd.comm").c_str(), 1);
        std::ofstream(home.File("apdu.txt")) << "00A4040000\n";
        ASSERT_EQ(batch.LoadFile(home.File("apdu.txt")), ApduFileResult::Loaded);
    }
    // Workers that were started have reported so within this time.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    TempHome home;
    PcscRecorder owner;
    PcscDownloadBatch batch{owner};
};

TEST_F(PcscBatch, OnlyReadersNamedTmcAndThm36GetRows)
{
    EXPECT_TRUE(batch.AddReaderRow(kReaderA));
    EXPECT_FALSE(batch.AddReaderRow("Virtual PCD 00 00"));
    EXPECT_FALSE(batch.AddReaderRow("TMC Reader 00 00"));
    EXPECT_FALSE(batch.AddReaderRow("THM36 Reader 00 00"));
    EXPECT_TRUE(batch.AddReaderRow(kReaderA)); // belongs to the page, already has its row
    batch.FollowReaders({"Virtual PCD 00 00", kReaderB, kReaderA});
    EXPECT_EQ(batch.RowReaders(), (std::vector<std::string>{kReaderA, kReaderB}));
}

TEST_F(PcscBatch, ThresholdThreeStartsNothingUntilTheThirdReader)
{
    batch.SetThreshold(3);
    batch.FollowReaders({kReaderA, kReaderB});
    ASSERT_TRUE(batch.StartBatch());
    Settle();
    EXPECT_FALSE(batch.AnyRowRunning());
    EXPECT_EQ(owner.Count("started " + kReaderA) + owner.Count("started " + kReaderB), 0);

    batch.FollowReaders({kReaderA, kReaderB, kReaderC});
    for (const std::string& reader : {kReaderA, kReaderB, kReaderC}) {
        EXPECT_TRUE(owner.WaitEvent("started " + reader, 1, 3000)) << reader;
        EXPECT_TRUE(batch.RowRunning(reader));
    }
    batch.StopAll();
    ASSERT_TRUE(owner.WaitResults(3, 3000));
    for (const auto& [reader, result] : owner.Results()) {
        EXPECT_EQ(result.text, LoadStr(S_DOWNLOAD_CANCEL)) << reader;
        EXPECT_FALSE(result.success);
    }
}

TEST_F(PcscBatch, ThresholdOneStartsEachNewReaderWhileTheBatchRuns)
{
    batch.SetThreshold(1);
    batch.FollowReaders({kReaderA});
    ASSERT_TRUE(batch.StartBatch());
    EXPECT_TRUE(owner.WaitEvent("started " + kReaderA, 1, 3000));
    batch.FollowReaders({kReaderA, kReaderB});
    EXPECT_TRUE(owner.WaitEvent("started " + kReaderB, 1, 3000));
    // Starting the batch again does not start a running row twice.
    batch.StartBatch();
    Settle();
    EXPECT_EQ(owner.Count("started " + kReaderA), 1);

    batch.EndBatch();
    batch.FollowReaders({kReaderA, kReaderB, kReaderC});
    Settle();
    EXPECT_EQ(owner.Count("started " + kReaderC), 0);
    EXPECT_TRUE(batch.RowRunning(kReaderA)); // rows already started go on
}

TEST_F(PcscBatch, NoFileNoBatch)
{
    PcscDownloadBatch fresh(owner);
    fresh.FollowReaders({kReaderA});
    EXPECT_FALSE(fresh.StartBatch());
    EXPECT_FALSE(fresh.BatchRunning());
    Settle();
    EXPECT_FALSE(fresh.AnyRowRunning());
}

TEST_F(PcscBatch, RowWithAnEmptyListAsksForTheFile)
{
    std::ofstream(home.File("notes.txt")) << "# nothing to send\n00A4\n";
    ASSERT_EQ(batch.LoadFile(home.File("notes.txt")), ApduFileResult::Loaded);
    EXPECT_EQ(batch.ApduCount(), 0u);
    batch.FollowReaders({kReaderA});
    ASSERT_TRUE(batch.StartRow(kReaderA));
    ASSERT_TRUE(owner.WaitResults(1, 3000));
    EXPECT_EQ(owner.Results()[kReaderA].text, LoadStr(S_PCSC_CHOOSE_TXT_PATH));
    EXPECT_TRUE(owner.WaitEvent("finished " + kReaderA, 1, 3000));
}

TEST_F(PcscBatch, RemovedReaderStopsAndLosesItsRowOthersGoOn)
{
    batch.FollowReaders({kReaderA, kReaderB});
    ASSERT_TRUE(batch.StartBatch());
    ASSERT_TRUE(owner.WaitEvent("started " + kReaderB, 1, 3000));
    batch.FollowReaders({kReaderB});
    // The row goes at once; its worker, told to stop, ends on its own without waiting for.
    EXPECT_EQ(batch.RowReaders(), std::vector<std::string>{kReaderB});
    EXPECT_EQ(owner.Count("removed " + kReaderA), 1);
    ASSERT_TRUE(owner.WaitEvent("finished " + kReaderA, 1, 3000));
    EXPECT_EQ(owner.Results()[kReaderA].text, LoadStr(S_DOWNLOAD_CANCEL));
    EXPECT_TRUE(batch.RowRunning(kReaderB));
    EXPECT_EQ(owner.Results().count(kReaderB), 0u);
}

} // namespace
