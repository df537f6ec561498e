// Directory listing (0xF2) and delete (0xF3) on the in-memory user file system.
#include "simterminaltest.h"

namespace {

// Reduces listed entries to their names in the order the listing gave them, so comparisons check
// order as well as content.
std::vector<std::string> Names(const std::vector<ENTRY>& entries)
{
    std::vector<std::string> names;
    for (const ENTRY& e : entries)
        names.push_back(e.name);
    return names;
}

// The sixteen user directories user0 to user15, in the order the root listing is expected to give
// them.
std::vector<std::string> UserDirectories()
{
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i)
        names.push_back("user" + std::to_string(i));
    return names;
}

TEST_F(SimTerminalTest, StandardTreeHasUserDirectoriesWithApplicationFolders)
{
    const std::vector<ENTRY> root = List("");
    EXPECT_EQ(Names(root), UserDirectories());
    // Every root entry is a directory, type 1.
    for (const ENTRY& e : root)
        EXPECT_EQ(e.type, 1) << e.name;

    const std::vector<ENTRY> user0 = List("user0/");
    EXPECT_EQ(Names(user0), (std::vector<std::string>{"lib", "fonts", "Desktop", "demo"}));
    const std::vector<ENTRY> lib = List("user0/lib/");
    ASSERT_FALSE(lib.empty());
    EXPECT_EQ(lib[0].type, 3) << "libraries have their own type";
    // A path without a trailing slash lists the same directory, so user0/demo gives demo.bin
    // first.
    EXPECT_EQ(List("user0/demo")[0].name, "demo.bin");
    // user9 is one of the root's directories but holds nothing, so its listing is empty.
    EXPECT_TRUE(List("user9").empty());
}

TEST_F(SimTerminalTest, BigDirectoryIsListedInSeveralFrames)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back("file_with_a_longish_name_" + std::to_string(i) + ".dat");
        // Each name is added as its own --fs-file option, so the directory holds 300 entries in
        // this order.
        Options({{"--fs-file", "user2/big/" + expected.back() + "=100"}});
    }
    // With listings capped at 512 bytes per frame, 300 names of about 30 characters need more than
    // ten frames.
    Options({{"--list-frame-size", "512"}});

    SIM_REPLY reply = Send(PathRequest(0xF2, "user2/big"));
    ASSERT_GT(reply.frames.size(), 10u);
    std::vector<std::string> names;
    for (size_t i = 0; i < reply.frames.size(); ++i) {
        const Bytes& frame = reply.frames[i];
        // Byte 1 is 4 on every frame that has another after it and 0 on the last one.
        EXPECT_EQ(frame.at(1), i + 1 < reply.frames.size() ? 4 : 0) << "frame " << i;
        // Each frame holds at most 512 bytes of listing after its two-byte head.
        EXPECT_LE(frame.size(), 2u + 512u);
        for (const ENTRY& e : ParseListingFrame(frame))
            names.push_back(e.name);
    }
    // Joined over all frames, the names come back once each and in creation order.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(reply.decoded["path"], "user2/big");
}

TEST_F(SimTerminalTest, ListingOrDeletingWhatIsNotThereAnswersNotFound)
{
    // A missing path answers status 10.
    EXPECT_EQ(Answer(PathRequest(0xF2, "user0/nothing")), (Bytes{0xF2, 10}));
    // A path that names a file rather than a directory cannot be listed and is also not found.
    EXPECT_EQ(Answer(PathRequest(0xF2, "user0/demo/demo.bin")), (Bytes{0xF2, 10})) << "a file";
    EXPECT_EQ(Answer(PathRequest(0xF3, "user0/nothing")), (Bytes{0xF3, 10}));
    // A request with no path bytes answers 2 instead of 10.
    EXPECT_EQ(Answer(Bytes{0xF2}), (Bytes{0xF2, 2})) << "no path at all";
}

TEST_F(SimTerminalTest, DeleteAllSendsProgressFramesAndEmptiesTheUserDirectories)
{
    Options({{"--delete-step-ms", "250"}});
    // A lone 0x00 after 0xF3 asks for everything to be deleted.
    SIM_REPLY reply = Send(Bytes{0xF3, 0x00});
    // The acknowledgement 0xFF is followed by 0xF6 progress frames 0x80, 0xB2 and 0xE4, which are
    // 0x80 plus 0, 50 and 100, and a closing 0x00.
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{
                                {0xF3, 0xFF}, {0xF6, 0x80}, {0xF6, 0xB2}, {0xF6, 0xE4}, {0xF6, 0x00}}));
    // The gap between frames is the --delete-step-ms value.
    EXPECT_EQ(reply.gapMs, 250u);
    EXPECT_EQ(reply.decoded["all"], true);
    EXPECT_EQ(reply.decoded["progress"], true);

    EXPECT_EQ(Names(List("")), UserDirectories()) << "the user directories stay";
    for (const std::string& dir : UserDirectories())
        EXPECT_TRUE(List(dir).empty()) << dir;
}

TEST_F(SimTerminalTest, DeletePathAnswersAtOnceUnlessProgressIsAskedFor)
{
    // Without progress asked for, a path delete answers one frame with status 0 and the folder
    // disappears from user0.
    EXPECT_EQ(Send(PathRequest(0xF3, "user0/demo")).frames, (std::vector<Bytes>{{0xF3, 0}}));
    EXPECT_EQ(Names(List("user0")), (std::vector<std::string>{"lib", "fonts", "Desktop"}));
    // A user directory itself is emptied, not removed.
    EXPECT_EQ(Answer(PathRequest(0xF3, "user1/")), (Bytes{0xF3, 0}));
    EXPECT_EQ(Names(List("")), UserDirectories());
    EXPECT_TRUE(List("user1").empty());

    // With --delete-progress always and four steps, even a single file's delete gets progress
    // frames: 0x80 rises by 25 per step to 0xE4 before the closing 0x00.
    Options({{"--delete-progress", "always"}, {"--delete-steps", "4"}});
    EXPECT_EQ(Send(PathRequest(0xF3, "user0/lib/libemv.so")).frames,
              (std::vector<Bytes>{{0xF3, 0xFF}, {0xF6, 0x80}, {0xF6, 0x80 + 25}, {0xF6, 0x80 + 50},
                                  {0xF6, 0x80 + 75}, {0xF6, 0xE4}, {0xF6, 0x00}}));
    Options({{"--delete-progress", "never"}});
    // With progress turned off, delete-all answers one frame just like a path delete.
    EXPECT_EQ(Send(Bytes{0xF3, 0x00}).frames, (std::vector<Bytes>{{0xF3, 0}}));
}

}  // namespace
