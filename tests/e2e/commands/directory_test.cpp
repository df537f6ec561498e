/*
 * Runs CmdListDirectory and CmdDelete against two kinds of terminal: SimConversation, a simulator
 * process behind a real link, and ScriptedTerminal, which plays fixed answer frames. The checks
 * cover a listing spread over several frames that arrives in order, a link sequence that stays in
 * step so later commands still work, the limits on name length, entry count and frame count, and
 * time-outs when the terminal goes silent or dies. CmdDelete's progress frames are turned into
 * percentage reports through a CommandProgress, and a StopFlag set from those reports can end the
 * wait early.
 */
#include "commands/commandcore.h"
#include "commands/directory.h"
#include "commands/filecommands.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "scriptedterminal.h"
#include "simconversation.h"

#include <gtest/gtest.h>


#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Names come out in the order the entries were received.
std::vector<std::string> Names(const std::vector<FILE_ITEM>& entries)
{
    std::vector<std::string> names;
    for (const FILE_ITEM& entry : entries)
        names.push_back(entry.name);
    return names;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(CmdListDirectory, ThreeFrameListingKeepsTheConversationInStep)
{
    // 16 user directories of 7 or 8 listing bytes each, at most 48 bytes per frame: 3 frames.
    SimConversation conversation({"--fs-preset", "empty", "--list-frame-size", "48"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::vector<FILE_ITEM> entries;
    // sequence is read before the listing so that the frames it adds can be counted.
    const int32_t before = conversation.link.sequence;
    ASSERT_EQ(CmdListDirectory(&conversation.link, "", entries), CMD_OK);
    const auto lists = conversation.FramesOf("0xF2");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["decoded"]["frames"], 3);
    EXPECT_EQ(lists[0]["length"], 2);   // 0xF2 and the 0 of the root
    // The sequence rises by one for the request and one for each of the two frames after the
    // first: before + 3.
    EXPECT_EQ(conversation.link.sequence, before + 1 + 2);

    std::vector<std::string> expected;
    for (int n = 0; n < 16; ++n)
        expected.push_back("user" + std::to_string(n));
    EXPECT_EQ(Names(entries), expected);
    for (const FILE_ITEM& entry : entries) {
        EXPECT_EQ(entry.type, kFileTypeDirectory);
        EXPECT_EQ(entry.isDirectory, 1);
    }
    // A command that succeeds after the listing shows that no listing frame was left unread on the
    // link.
    MACHINE_INFO info;
    EXPECT_EQ(CmdReadMachineInfo(&conversation.link, info), CMD_OK);
}

TEST(CmdListDirectory, NamesUpToTheLimit)
{
    // A 254-character name is the longest accepted. A 255-character one makes the whole listing
    // fail with CMD_BAD_ANSWER and leaves entries empty, not partly filled.
    const std::string longest(254, 'n');
    const std::string tooLong(255, 'x');
    SimConversation conversation(
        {"--fs-preset", "empty", "--fs-file", "user1/" + longest + "=10", "--fs-file", "user2/" + tooLong});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::vector<FILE_ITEM> entries;
    ASSERT_EQ(CmdListDirectory(&conversation.link, "user1", entries), CMD_OK);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, longest);
    EXPECT_EQ(entries[0].isDirectory, 0);

    entries.clear();
    EXPECT_EQ(CmdListDirectory(&conversation.link, "user2", entries), CMD_BAD_ANSWER);
    EXPECT_TRUE(entries.empty());
}

TEST(CmdListDirectory, MissingDirectoryIsAStatusError)
{
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    std::vector<FILE_ITEM> entries;
    // A directory that does not exist comes back as a status error, CMD_FAILED, not as a malformed
    // answer.
    EXPECT_EQ(CmdListDirectory(&conversation.link, "user0/nothing", entries), CMD_FAILED);
}

// Each entry is a type byte, the name and a NUL. For example, ListingFrame(0, {{1, "ab"}}) gives
// {0xF2, 0, 1, 'a', 'b', 0}. In these scripts, status 4 marks a frame with more to follow and 0
// marks the last one.
DataBlock ListingFrame(uint8_t status, std::initializer_list<std::pair<uint8_t, std::string>> entries)
{
    DataBlock frame{0xF2, status};
    for (const auto& [type, name] : entries) {
        frame.push_back(type);
        frame.insert(frame.end(), name.begin(), name.end());
        frame.push_back(0);
    }
    return frame;
}

// The same three-frame listing, numbered as a terminal numbers it (each further frame one
// higher), followed by a request that must still be answered in step.
TEST(CmdListDirectory, ScriptedThreeFramesInOrder)
{
    ScriptedTerminal terminal({{ListingFrame(4, {{1, "lib"}, {1, "fonts"}}), ListingFrame(4, {{2, "app"}}),
                                ListingFrame(0, {{0, "data.txt"}, {5, "demo.desktop"}})},
                               {DataBlock{0xFD, 0, 1, 2, 3, 4, 5, 6, 7, 8}}});
    COMM_LINK link;
    ASSERT_TRUE(terminal.Open(link));
    std::vector<FILE_ITEM> entries;
    ASSERT_EQ(CmdListDirectory(&link, "user0", entries), CMD_OK);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"lib", "fonts", "app", "data.txt", "demo.desktop"}));
    // Type 1 is read as a directory and type 2 is not. Type 5 is kept as it stands.
    EXPECT_EQ(entries[0].isDirectory, 1);
    EXPECT_EQ(entries[2].isDirectory, 0);
    EXPECT_EQ(entries[4].type, 5);
    // One request and two further frames bring the sequence to 3.
    EXPECT_EQ(link.sequence, 3);
    uint8_t random[8];
    EXPECT_EQ(CmdGetRandom(&link, random), CMD_OK);
    EXPECT_EQ(random[7], 8);
    const auto requests = terminal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request is the command code followed by the path and its terminating NUL.
    EXPECT_EQ(requests[0], (DataBlock{0xF2, 'u', 's', 'e', 'r', '0', 0}));
    LinkClose(&link);
}

// Two frames announce more, then the terminal says nothing: the listing ends with a time-out
// 9 s after the last frame instead of waiting for ever.
TEST(CmdListDirectory, TerminalGoingSilentMidListingTimesOut)
{
    ScriptedTerminal terminal({{ListingFrame(4, {{1, "a"}}), ListingFrame(4, {{1, "b"}})}});
    COMM_LINK link;
    ASSERT_TRUE(terminal.Open(link));
    std::vector<FILE_ITEM> entries;
    const auto start = Clock::now();
    EXPECT_EQ(CmdListDirectory(&link, "", entries), CMD_TIMEOUT);
    const double seconds = SecondsSince(start);
    // The bounds allow for the wait being measured from the last frame and not from the request.
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"a", "b"}));
    LinkClose(&link);
}

// A listing frame of count one-letter file entries (three bytes each).
DataBlock ManyEntriesFrame(uint8_t status, size_t count)
{
    // Each entry takes three bytes: type 2, 'f' and NUL.
    DataBlock frame{0xF2, status};
    for (size_t i = 0; i < count; ++i)
        frame.insert(frame.end(), {2, 'f', 0});
    return frame;
}

struct ListingFlood {
    const char* what;
    std::vector<DataBlock> frames;
    int32_t result;
    size_t entries;  // kept on success
};

// Failure messages name the case by its what text instead of dumping its frames.
void PrintTo(const ListingFlood& flood, std::ostream* out) { *out << flood.what; }

std::vector<ListingFlood> ListingFloods()
{
    // The static_assert makes kMaxListingEntries / kPerFrame exact, so the full frames hold
    // precisely the limit.
    constexpr size_t kPerFrame = 20000;
    static_assert(kMaxListingEntries % kPerFrame == 0);
    std::vector<DataBlock> full(kMaxListingEntries / kPerFrame, ManyEntriesFrame(4, kPerFrame));
    // exact adds an empty last frame and ends at the limit. over adds one entry past it.
    std::vector<DataBlock> exact = full, over = full;
    exact.push_back(ManyEntriesFrame(0, 0));
    over.push_back(ManyEntriesFrame(0, 1));
    // endless sends kMaxListingFrames + 2 frames in all. most sends exactly kMaxListingFrames, the
    // last of them with one entry.
    std::vector<DataBlock> endless(kMaxListingFrames + 1, ManyEntriesFrame(4, 0));
    endless.push_back(ManyEntriesFrame(0, 1));
    std::vector<DataBlock> most(kMaxListingFrames - 1, ManyEntriesFrame(4, 0));
    most.push_back(ManyEntriesFrame(0, 1));
    return {{"AsManyEntriesAsAllowed", exact, CMD_OK, kMaxListingEntries},
            {"OneEntryTooMany", over, CMD_BAD_ANSWER, 0},
            {"AsManyFramesAsAllowed", most, CMD_OK, 1},
            {"OneFrameTooMany", endless, CMD_BAD_ANSWER, 0}};
}

class ListingBounds : public ::testing::TestWithParam<ListingFlood> {};

// A terminal that keeps announcing more cannot make the listing grow without end.
TEST_P(ListingBounds, EntriesAndFramesAreBounded)
{
    const ListingFlood& flood = GetParam();
    ScriptedTerminal terminal({flood.frames});
    COMM_LINK link;
    ASSERT_TRUE(terminal.Open(link));
    std::vector<FILE_ITEM> entries;
    EXPECT_EQ(CmdListDirectory(&link, "user0", entries), flood.result);
    // Entries are only checked on success. The last one must be the final "f", which shows that
    // nothing was dropped.
    if (flood.result == CMD_OK) {
        ASSERT_EQ(entries.size(), flood.entries);
        EXPECT_EQ(entries.back().name, "f");
    }
    LinkClose(&link);
}

// The name generator turns what into the test's name, so each flood shows up as its own test.
INSTANTIATE_TEST_SUITE_P(Floods, ListingBounds, ::testing::ValuesIn(ListingFloods()),
                         [](const ::testing::TestParamInfo<ListingFlood>& info) { return std::string(info.param.what); });

// Each report is recorded as text|total|position, so a whole run can be compared as one vector.
struct PercentRecorder : CommandProgress {
    void Report(const std::string& text, uint32_t total, uint32_t position) override
    {
        reports.emplace_back(text + "|" + std::to_string(total) + "|" + std::to_string(position));
    }
    std::vector<std::string> reports;
};

TEST(CmdDelete, ProgressFramesReportPercentages)
{
    SimConversation conversation({"--delete-steps", "2", "--delete-step-ms", "50"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    PercentRecorder progress;
    // With two steps the reports run 0, 50, 100 out of 100, and the first comes before any step
    // ends.
    EXPECT_EQ(CmdDelete(&conversation.link, "", &progress, "删除所有用户文件...", nullptr), CMD_OK);
    const std::vector<std::string> expected = {"删除所有用户文件...|100|0", "删除所有用户文件...|100|50",
                                               "删除所有用户文件...|100|100"};
    EXPECT_EQ(progress.reports, expected);
    const auto deletes = conversation.FramesOf("0xF3");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["length"], 2);   // 0xF3 and the 0 that means all user files
    EXPECT_EQ(deletes[0]["decoded"]["all"], true);
    std::vector<FILE_ITEM> entries;
    // A listing that works after the delete shows the link stayed in step through the progress
    // frames.
    ASSERT_EQ(CmdListDirectory(&conversation.link, "user0", entries), CMD_OK);
}

TEST(CmdDelete, SinglePathWithAndWithoutProgressFrames)
{
    for (const char* mode : {"never", "always"}) {
        SCOPED_TRACE(mode);
        SimConversation conversation({"--delete-progress", mode, "--delete-step-ms", "10"});
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        PercentRecorder progress;
        EXPECT_EQ(CmdDelete(&conversation.link, "user0", &progress, "x", nullptr), CMD_OK);
        // With "never" the simulator sends no progress frames and nothing is reported. With
        // "always" reports arrive even for a single path.
        EXPECT_EQ(progress.reports.empty(), std::string(mode) == "never");
        const auto deletes = conversation.FramesOf("0xF3");
        ASSERT_EQ(deletes.size(), 1u);
        EXPECT_EQ(deletes[0]["decoded"]["target"], "user0");
    }
}

TEST(CmdDelete, TerminalSilentAfterAnnouncingProgressTimesOut)
{
    // A 20 s step outlasts the wait, so the delete must end at the time-out long before the step
    // would.
    SimConversation conversation({"--delete-step-ms", "20000"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    PercentRecorder progress;
    const auto start = Clock::now();
    EXPECT_EQ(CmdDelete(&conversation.link, "", &progress, "x", nullptr), CMD_TIMEOUT);
    const double seconds = SecondsSince(start);
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 15.0);
    // The simulator is still in its long step and is killed so that it does not outlive the test.
    conversation.Sim().Kill();
}

// The terminal dies while the delete runs: every receive fails at once, and the wait still ends.
TEST(CmdDelete, ReceivesThatKeepFailingEndTheWait)
{
    SimConversation conversation({"--tcp", "127.0.0.1:0", "--delete-step-ms", "3000"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    TdsimProcess& sim = conversation.Sim();
    // Once the simulator has recorded two frames, this thread waits 300 ms and kills it, inside
    // the 3 s step. Every later receive then fails.
    std::thread killer([&] {
        if (sim.WaitForFrames(2, 5000)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sim.Kill();
        }
    });
    const auto start = Clock::now();
    const int32_t result = CmdDelete(&conversation.link, "", nullptr, "", nullptr);
    const double seconds = SecondsSince(start);
    // The thread is joined before the checks because it captures the simulator by reference.
    killer.join();
    EXPECT_EQ(result, CMD_COMM_ERROR);
    EXPECT_LT(seconds, 15.0);
}

TEST(CmdDelete, StopFlagEndsTheProgressWait)
{
    SimConversation conversation({"--delete-steps", "10", "--delete-step-ms", "300"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    // The flag is set from inside a progress report once position reaches 50. CmdDelete must then
    // return CMD_STOPPED instead of waiting for the remaining steps.
    StopFlag stop{0};
    struct StopAtFifty : CommandProgress {
        StopFlag* stop;
        void Report(const std::string&, uint32_t, uint32_t position) override
        {
            if (position >= 50)
                *stop = 1;
        }
    } progress;
    progress.stop = &stop;
    EXPECT_EQ(CmdDelete(&conversation.link, "", &progress, "", &stop), CMD_STOPPED);
}

} // namespace
