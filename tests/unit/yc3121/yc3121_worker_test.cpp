// The port worker against the simulated chip on a real pseudo-terminal: the whole dialogue,
// the chip's resend request, its faults and its life-cycle line.
#include "boot/yc3121worker.h"
#include "common/strings.h"
#include "support/pty_pair.h"
#include "simchip.h"
#include "yc3121_image_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using enum StringId;

// Collects the worker's callbacks for the tests: counts starts, notes the end, keeps every status
// text and latches only the first finished status, so later finished statuses cannot change the
// outcome.
class RecordingOwner : public Yc3121DownloadOwner {
public:
    void WorkerStarted(const std::string&) override { ++started; }
    void WorkerStatus(const std::string&, const YC3121_STATUS& status) override
    {
        // Status calls come from the worker's thread while the test waits in WaitFinished, so the
        // text list and the latched outcome change under the mutex.
        std::lock_guard lock(mutex_);
        texts.push_back(status.text);
        if (status.finished && !finished) {
            finished = true;
            success = status.success;
            finalText = status.text;
            // Wakes WaitFinished only once, when the first finished status is latched.
            changed_.notify_all();
        }
    }
    void WorkerEnded(const std::string&) override { ended = true; }

    // True when a finished status arrived within limit; the predicate also covers a status that
    // came before the wait began.
    bool WaitFinished(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return finished; });
    }

    std::atomic<int> started{0};
    std::atomic<bool> ended{false};
    std::vector<std::string> texts;
    bool finished = false;
    bool success = false;
    std::string finalText;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// One parameterised case: the chip's script and the status text and outcome the worker must end
// with.
struct WORKER_CASE {
    const char* name;
    SIM_CHIP_SCRIPT script;
    StringId finalText;
    bool success;
};

class Yc3121Worker : public ::testing::TestWithParam<WORKER_CASE> {};

// Builds a default script and lets the lambda change only the fields a case is about.
SIM_CHIP_SCRIPT Script(std::function<void(SIM_CHIP_SCRIPT&)> change)
{
    SIM_CHIP_SCRIPT script;
    change(script);
    return script;
}

TEST_P(Yc3121Worker, OneChipEndsWithItsStatus)
{
    const std::vector<uint8_t> bytes = MakeYc3121Image(2500);
    TempImageFile file(bytes);
    CBootImage3121 image;
    ASSERT_TRUE(image.Open(file.Path()));
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());

    std::atomic<bool> stopChip{false};
    SIM_CHIP_RECORD record;
    // The simulated chip answers one session on the master side until stopChip is set, filling
    // record with what the worker sent.
    std::thread chip([&] { SimChip(pty.Master(), GetParam().script).ServeOne(stopChip, record); });
    RecordingOwner owner;
    TYC3121DownloadThread worker(pty.SlavePath(), image, owner);
    worker.Start();
    const bool finished = owner.WaitFinished(15s);
    // The worker is stopped before the chip is told to stop, and the chip thread is joined before
    // record is read.
    worker.Stop();
    stopChip = true;
    chip.join();

    ASSERT_TRUE(finished);
    EXPECT_EQ(owner.started.load(), 1);
    EXPECT_TRUE(owner.ended.load());
    EXPECT_EQ(owner.finalText, LoadStr(GetParam().finalText));
    EXPECT_EQ(owner.success, GetParam().success);
    EXPECT_EQ(worker.Successes(), GetParam().success ? 1u : 0u);
    // Every session, failing or not, reports the handshake and then the key download first.
    ASSERT_GE(owner.texts.size(), 2u);
    EXPECT_EQ(owner.texts[0], LoadStr(S_SHAKE_SUCCESS));
    EXPECT_EQ(owner.texts[1], LoadStr(S_KEY_DOWNLOADING));
    // The Debug, Unknown and verification cases have no injected fault, so they too check that the
    // whole image arrived before the worker failed.
    if (GetParam().script.fault == SimChipFault::None) {
        // The whole application arrived, in order, after the handshake bytes and the key.
        EXPECT_EQ(record.application, std::vector<uint8_t>(bytes.begin() + 575, bytes.end()));
        // The key payload is two leading bytes followed by the 285 image bytes from offset 6, so 2
        // + 285 = 287.
        ASSERT_EQ(record.keyPayload.size(), 287u);
        EXPECT_EQ(record.keyPayload[0], 0x30);
        EXPECT_EQ(record.keyPayload[1], 0x31);
        EXPECT_TRUE(std::equal(record.keyPayload.begin() + 2, record.keyPayload.end(), bytes.begin() + 6));
        // The application information is the 272 image bytes from offset 297 up to 569.
        EXPECT_EQ(record.appInfo, std::vector<uint8_t>(bytes.begin() + 297, bytes.begin() + 569));
        // Three pieces are sent, plus one more for every piece the chip asked to have sent again.
        EXPECT_EQ(record.pieces, 3u + record.resendsAsked);
    }
}

// Each case sets one script field; faultStep picks the exchange the fault strikes, and the
// expected text names that exchange: 2 the key, 3 the information, 4 a piece, 5 the verification.
INSTANTIATE_TEST_SUITE_P(
    Yc3121, Yc3121Worker,
    ::testing::Values(
        WORKER_CASE{"ProductLifeIsSuccess", SIM_CHIP_SCRIPT{}, S_DOWNLOAD_SUCCESS, true},
        WORKER_CASE{"AnswerFourResendsThePiece", Script([](auto& s) { s.resendPiece = 1; }), S_DOWNLOAD_SUCCESS, true},
        WORKER_CASE{"DebugLifeLine", Script([](auto& s) { s.lifeWord = "Debug"; }), S_STATUS_ERR_DOWNLOAD_FAILED, false},
        WORKER_CASE{"UnknownLifeWord", Script([](auto& s) { s.lifeWord = "Unknown"; }), S_STATUS_ERR_DOWNLOAD_FAILED, false},
        WORKER_CASE{"VerificationFails", Script([](auto& s) { s.verifyFails = true; }), S_VERIFY_FAILED, false},
        WORKER_CASE{"GarbageForTheKey", Script([](auto& s) { s.fault = SimChipFault::Garbage; s.faultStep = 2; }), S_KEY_DOWNLOAD_FAILED, false},
        WORKER_CASE{"SilenceForTheInformation", Script([](auto& s) { s.fault = SimChipFault::Silent; s.faultStep = 3; }), S_APP_INFO_DOWNLOAD_FAILED, false},
        WORKER_CASE{"GarbageForAPiece", Script([](auto& s) { s.fault = SimChipFault::Garbage; s.faultStep = 4; }), S_APP_DOWNLOAD_FAILED, false},
        WORKER_CASE{"NoVerification", Script([](auto& s) { s.fault = SimChipFault::Silent; s.faultStep = 5; }), S_VERIFY_FAILED, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Yc3121WorkerProgress, ApplicationOf2500BytesShows0_40_81_100)
{
    TempImageFile file(MakeYc3121Image(2500));
    CBootImage3121 image;
    ASSERT_TRUE(image.Open(file.Path()));
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::atomic<bool> stopChip{false};
    SIM_CHIP_RECORD record;
    std::thread chip([&] { SimChip(pty.Master(), SIM_CHIP_SCRIPT{}).ServeOne(stopChip, record); });
    RecordingOwner owner;
    TYC3121DownloadThread worker(pty.SlavePath(), image, owner);
    worker.Start();
    ASSERT_TRUE(owner.WaitFinished(15s));
    worker.Stop();
    stopChip = true;
    chip.join();

    const std::string app = LoadStr(S_APP_DOWNLOADING);
    std::vector<std::string> progress;
    // Keeps only texts that begin with the application-downloading text; rfind at position 0 tests
    // for a prefix.
    for (const auto& text : owner.texts)
        if (text.rfind(app, 0) == 0)
            progress.push_back(text);
    // The progress texts must be exactly these four in order, with no repeat, for three pieces
    // sent without a resend.
    EXPECT_EQ(progress, (std::vector<std::string>{app + " 0%", app + " 40%", app + " 81%", app + " 100%"}));
    EXPECT_EQ(record.pieces, 3u);
}

TEST(Yc3121WorkerLifeLine, WordAfterTheMarker)
{
    // These cases expect the word only after "] Life: ", ended by a space or carriage return, and
    // an empty word when the bracket or the space after the colon is missing.
    const std::pair<const char*, const char*> cases[] = {
        {"[00000043] Life: Product\r", "Product"},
        {"[1] Life: Debug", "Debug"},
        {"boot [x] Life: Debug mode", "Debug"},
        {"Life: Product", ""},
        {"[1] Life:Product", ""},
        {"", ""},
    };
    for (const auto& [line, word] : cases)
        EXPECT_EQ(Yc3121LifeWord(line), word) << line;
}

TEST(Yc3121WorkerPort, UnopenablePortIsReportedAndRetried)
{
    TempImageFile file(MakeYc3121Image(10));
    CBootImage3121 image;
    ASSERT_TRUE(image.Open(file.Path()));
    RecordingOwner owner;
    TYC3121DownloadThread worker("/dev/nonexistent-yc3121-port", image, owner);
    worker.Start();
    // 700 ms leaves room for the first attempt and at least one retry before the worker is
    // stopped.
    std::this_thread::sleep_for(700ms);
    worker.Stop();
    EXPECT_TRUE(owner.ended.load());
    // A port that never opens must not be reported as a started worker, yet the end must still be
    // reported.
    EXPECT_EQ(owner.started.load(), 0);
    EXPECT_GE(owner.texts.size(), 2u); // the first attempt and the retry after 490 ms
    for (const auto& text : owner.texts)
        EXPECT_EQ(text, LoadStr(S_COM_OPEN_FAILED));
}

} // namespace
