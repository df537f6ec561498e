// File download (0xF4/0xF5): blocks raw and compressed, digest check, already-present files,
// offsets, and what --store writes.
#include "simterminaltest.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Reads a whole file as raw bytes; a missing file gives an empty result because the stream then
// yields nothing.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below a directory, relative, so a test sees stray part files too.
std::vector<std::string> FilesBelow(const fs::path& dir)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), dir).string());
    }
    // Sorted so comparisons do not depend on the order of directory iteration.
    std::sort(files.begin(), files.end());
    return files;
}

class FileDownloadTest : public SimTerminalTest {
protected:
    // Each test gets --store pointing at a store subdirectory of the fixture's temporary directory
    // and an open conversation, so a download can begin at once.
    void SetUp() override
    {
        SimTerminalTest::SetUp();
        store = tempDir / "store";
        Options({{"--store", store.string()}});
        terminal.BeginConversation();
    }
    fs::path store;
};

TEST_F(FileDownloadTest, MixedRawAndCompressedBlocksArriveByteForByte)
{
    // 3 * 8192 + 100 bytes make four blocks at offsets 0, 8192, 16384 and 24576, the last only 100
    // bytes long.
    const Bytes content = TextContent(3 * 8192 + 100);
    const Bytes sha1 = Sha1(content);
    ASSERT_EQ(Answer(BeginFileRequest(4, "user0/demo/demo.bin", uint32_t(content.size()), sha1)),
              (Bytes{0xF4, 0}));

    SIM_REPLY last;
    for (size_t offset = 0, i = 0; offset < content.size(); offset += 8192, ++i) {
        // std::min keeps the last piece to the 100 bytes left instead of running past the content.
        const Bytes piece(content.begin() + offset,
                          content.begin() + std::min(offset + 8192, content.size()));
        // Blocks 0 and 2 go compressed and blocks 1 and 3 raw, so both paths and the switch
        // between them are covered.
        last = Send(BlockRequest(uint32_t(offset), piece, /*compress=*/i % 2 == 0));
        ASSERT_EQ(last.frames, (std::vector<Bytes>{{0xF5, 0}})) << "block " << i;
        // The transcript reports for each block whether it arrived compressed.
        EXPECT_EQ(last.decoded["compressed"], i % 2 == 0 ? 1 : 0);
    }
    // The last block carries the completed file for the transcript.
    const auto& file = last.decoded["file"];
    EXPECT_EQ(file["name"], "user0/demo/demo.bin");
    EXPECT_EQ(file["size"], content.size());
    EXPECT_EQ(file["sha1"], HexOf(sha1));
    EXPECT_EQ(file.value("hashMismatch", false), false);
    // stored names where the file was written, and it must match the path under the store.
    EXPECT_EQ(ReadFile(file["stored"].get<std::string>()), content);
    EXPECT_EQ(ReadFile(store / "user0/demo/demo.bin"), content);
    // Only the finished file remains under the store, with no part file left behind.
    EXPECT_EQ(FilesBelow(store), std::vector<std::string>{"user0/demo/demo.bin"});

    bool listed = false;
    for (const ENTRY& e : List("user0/demo/"))
        listed |= e.name == "demo.bin" && e.type == 2;
    EXPECT_TRUE(listed) << "an application (kind 4) is listed with its type";
}

TEST_F(FileDownloadTest, SameFileAgainIsAlreadyPresentEvenInALaterConversation)
{
    const Bytes content = NoiseContent(10000, 1);
    // Download returns 0 once the whole file went through.
    ASSERT_EQ(Download(2, "user1/lib/libx.so", content), 0);
    // A begin for the same name, size and SHA-1 answers 1, meaning the file is already present.
    EXPECT_EQ(Answer(BeginFileRequest(2, "user1/lib/libx.so", 10000, Sha1(content))),
              (Bytes{0xF4, 1}));
    // What is present survives the start of a new conversation.
    terminal.BeginConversation();
    EXPECT_EQ(Answer(BeginFileRequest(2, "user1/lib/libx.so", 10000, Sha1(content))),
              (Bytes{0xF4, 1}));
    // Firmware and other system files are remembered by their stored name.
    ASSERT_EQ(Download(0, "fw.bin", content), 0);
    // For a kind 0 system file a repeated begin also answers 1.
    EXPECT_EQ(Answer(BeginFileRequest(0, "fw.bin", 10000, Sha1(content))), (Bytes{0xF4, 1}));

    // Changed content under the same name is downloaded again.
    const Bytes changed = NoiseContent(10000, 2);
    // Only the digest differs here, and that alone makes the begin answer 0, so the file downloads
    // again.
    EXPECT_EQ(Answer(BeginFileRequest(2, "user1/lib/libx.so", 10000, Sha1(changed))),
              (Bytes{0xF4, 0}));
}

TEST_F(FileDownloadTest, DigestMismatchAnswers7AndKeepsNothing)
{
    const Bytes content = TextContent(9000);
    Bytes wrong = Sha1(content);
    // Flipping the lowest bit of the first digest byte gives a digest that cannot match the
    // content.
    wrong[0] ^= 0x01;
    // The begin is still accepted with 0, because the digest is compared only after the last
    // block.
    ASSERT_EQ(Answer(BeginFileRequest(5, "user0/data.txt", 9000, wrong)), (Bytes{0xF4, 0}));
    EXPECT_EQ(Answer(BlockRequest(0, Bytes(content.begin(), content.begin() + 8192), true)),
              (Bytes{0xF5, 0}));
    // The second block holds the remaining 9000 - 8192 = 808 bytes; with the file complete, the
    // mismatch shows as status 7.
    SIM_REPLY last = Send(BlockRequest(8192, Bytes(content.begin() + 8192, content.end()), false));
    EXPECT_EQ(last.frames, (std::vector<Bytes>{{0xF5, 7}}));
    EXPECT_EQ(last.decoded["file"]["hashMismatch"], true);

    EXPECT_TRUE(FilesBelow(store).empty()) << "no file, not even a part file";
    for (const ENTRY& e : List("user0"))
        EXPECT_NE(e.name, "data.txt");
    // The rejected file was not recorded as present: the right one downloads in full.
    EXPECT_EQ(Download(5, "user0/data.txt", content), 0);
}

TEST_F(FileDownloadTest, BlocksOutOfPlaceAreRefused)
{
    // 20000 bytes; after the first 8192-byte block the next expected offset is 8192.
    const Bytes content = TextContent(20000);
    const Bytes first(content.begin(), content.begin() + 8192);
    // Each case sends one block after the first and expects 5: one at 8193, one byte past the
    // expected offset; one at 0 again with different data; and one at 8192 with 11809 bytes, one
    // more than the 11808 left.
    struct CASE {
        const char* what;
        uint32_t offset;
        Bytes data;
        uint8_t status;
    } cases[] = {
        {"gap", 8193, first, 5},
        {"going back", 0, Bytes(100, 0x55), 5},
        {"past the end", 8192, Bytes(20000 - 8192 + 1, 0x55), 5},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts its own conversation and begin, because the refusal in the case before
        // dropped the download.
        terminal.BeginConversation();
        ASSERT_EQ(Answer(BeginFileRequest(5, "x.bin", 20000, Sha1(content))), (Bytes{0xF4, 0}));
        ASSERT_EQ(Answer(BlockRequest(0, first, false)), (Bytes{0xF5, 0}));
        EXPECT_EQ(Answer(BlockRequest(c.offset, c.data, false)), (Bytes{0xF5, c.status}));
        // The download is dropped: the right next block no longer has a file to go to.
        EXPECT_EQ(Answer(BlockRequest(8192, Bytes(content.begin() + 8192, content.begin() + 16384),
                                      false)),
                  (Bytes{0xF5, 3}));
    }
    // Refused downloads leave neither a file nor a part file in the store.
    EXPECT_TRUE(FilesBelow(store).empty());
    // After the loop no download is open, so even a correct first block answers 3.
    EXPECT_EQ(Answer(BlockRequest(0, first, false)), (Bytes{0xF5, 3})) << "no 0xF4 before";
}

TEST_F(FileDownloadTest, CompressedBlockThatInflatesBeyondTheFileOrIsCorruptIsRefused)
{
    const Bytes content = TextContent(1000);
    ASSERT_EQ(Answer(BeginFileRequest(5, "a.txt", 1000, Sha1(content))), (Bytes{0xF4, 0}));
    // 1001 bytes inflate past the 1000 the begin announced and answer 5, like a block running past
    // the end.
    EXPECT_EQ(Answer(BlockRequest(0, TextContent(1001), true)), (Bytes{0xF5, 5}));

    // A new begin is needed because the refused block dropped the first download.
    ASSERT_EQ(Answer(BeginFileRequest(5, "a.txt", 1000, Sha1(content))), (Bytes{0xF4, 0}));
    Bytes corrupt = BlockRequest(0, content, true);
    corrupt.resize(corrupt.size() - 6);  // cut off the end of the zlib stream
    // A stream that fails to inflate answers 2, a different status from the size refusal.
    EXPECT_EQ(Answer(corrupt), (Bytes{0xF5, 2}));
}

TEST_F(FileDownloadTest, RepeatedBlockGetsTheSameAnswerWithoutDuplicatingData)
{
    // A block whose answer was lost comes again with the same offset and data.
    const Bytes content = TextContent(12000);
    const Bytes first(content.begin(), content.begin() + 8192);
    const Bytes second(content.begin() + 8192, content.end());
    ASSERT_EQ(Answer(BeginFileRequest(5, "r.bin", 12000, Sha1(content))), (Bytes{0xF4, 0}));
    EXPECT_EQ(Answer(BlockRequest(0, first, true)), (Bytes{0xF5, 0}));
    // Repeating block 0 with the same offset and data answers 0 again, unlike the going-back case
    // that answers 5, and adds no data.
    EXPECT_EQ(Answer(BlockRequest(0, first, true)), (Bytes{0xF5, 0}));
    EXPECT_EQ(Answer(BlockRequest(8192, second, false)), (Bytes{0xF5, 0}));
    EXPECT_EQ(Answer(BlockRequest(8192, second, false)), (Bytes{0xF5, 0}));
    // The stored file is exactly the 12000 bytes, so neither repeat appended anything.
    EXPECT_EQ(ReadFile(store / "r.bin"), content);
}

TEST_F(FileDownloadTest, EmptyFileCompletesAtBegin)
{
    // A size-0 begin finishes the file on the spot; no block follows and the reply already carries
    // the file record.
    SIM_REPLY reply = Send(BeginFileRequest(3, "user0/Desktop/e.desktop", 0, Sha1({})));
    EXPECT_EQ(reply.frames, (std::vector<Bytes>{{0xF4, 0}}));
    EXPECT_EQ(reply.decoded["file"]["size"], 0);
    EXPECT_TRUE(fs::exists(store / "user0/Desktop/e.desktop"));
    EXPECT_EQ(fs::file_size(store / "user0/Desktop/e.desktop"), 0u);
    // Once written, the empty file counts as present like any other file.
    EXPECT_EQ(Answer(BeginFileRequest(3, "user0/Desktop/e.desktop", 0, Sha1({}))), (Bytes{0xF4, 1}));
}

TEST_F(FileDownloadTest, HostileNamesCannotLeaveTheStoreDirectory)
{
    const Bytes content = TextContent(300);
    // Paths that climb are refused outright, with either separator and for any kind.
    for (const char* name : {"user0/../../escape.bin", "../escape.bin", "user0/./x"}) {
        // Any . or .. component answers 2, even one that would stay inside the store.
        EXPECT_EQ(Answer(BeginFileRequest(4, name, 300, Sha1(content))), (Bytes{0xF4, 2})) << name;
    }
    // System file names are reduced to a path below the store directory.
    EXPECT_EQ(Download(0, "/tmp/abs.bin", content), 0);
    // Backslashes count as separators, so climbing between them answers 2 as well.
    EXPECT_EQ(Answer(BeginFileRequest(8, "cfg\\..\\..\\win.ini", 300, Sha1(content))), (Bytes{0xF4, 2}));
    // A backslash name that does not climb is stored with slashes, as cfg/win.ini.
    EXPECT_EQ(Download(8, "cfg\\win.ini", content), 0);
    // Listing the whole temporary directory, not just the store, shows that nothing landed
    // outside; the absolute /tmp/abs.bin ended up at store/tmp/abs.bin.
    EXPECT_EQ(FilesBelow(tempDir), (std::vector<std::string>{"store/cfg/win.ini", "store/tmp/abs.bin"}));

    // A name in a legacy code page reaches the transcript readable and valid.
    SIM_REPLY last;
    // These name bytes are not valid UTF-8; &last receives the reply to the final block so its
    // file record can be checked.
    EXPECT_EQ(Download(5, "user2/\xB2\xE2\xCA\xD4.txt", content, false, &last), 0);
    // The invalid bytes appear as \xNN escapes, so the transcript text stays valid.
    EXPECT_EQ(last.decoded["file"]["name"], "user2/\\xB2\\xE2\\xCA\\xD4.txt");
}

TEST_F(FileDownloadTest, BackslashSeparatesNamesInTheListingAsInTheStore)
{
    const Bytes content = TextContent(200);
    // A kind 4 name with backslashes is stored below user3/tool, the same as a slash path.
    EXPECT_EQ(Download(4, "user3\\tool\\tool.bin", content), 0);
    EXPECT_EQ(FilesBelow(store), std::vector<std::string>{"user3/tool/tool.bin"});
    const std::vector<ENTRY> listed = List("user3/tool");
    ASSERT_EQ(listed.size(), 1u) << "the listing holds the file where the store put it";
    EXPECT_EQ(listed[0].name, "tool.bin");
    EXPECT_EQ(listed[0].type, 2) << "an application directly in its folder";
    // A delete path may use backslashes too, and deleting the folder removes it from user3
    // entirely.
    EXPECT_EQ(Answer(PathRequest(0xF3, "user3\\tool")), (Bytes{0xF3, 0}));
    EXPECT_TRUE(List("user3").empty());
    // Climbing between backslashes is refused like climbing between slashes.
    EXPECT_EQ(Answer(BeginFileRequest(4, "user0\\..\\..\\escape.bin", 200, Sha1(content))),
              (Bytes{0xF4, 2}));
}

TEST_F(FileDownloadTest, FreeSpaceShrinksWithFilesAndLimitsThem)
{
    // This test uses a terminal of its own, so its 100 KiB free space and empty preset are
    // independent of the fixture's terminal.
    SimTerminal small;
    ASSERT_TRUE(small.AcceptOption("--free-space", "100"));
    ASSERT_TRUE(small.AcceptOption("--fs-preset", "empty"));
    // Reads the free space from the last four bytes of the 0xF1 answer, little-endian.
    const auto freeKiB = [&small] {
        const Bytes request = {0xF1};
        const Bytes answer = small.Handle(request.data(), 1, true).frames.at(0);
        const size_t n = answer.size();
        return uint32_t(answer[n - 4]) | uint32_t(answer[n - 3]) << 8 |
               uint32_t(answer[n - 2]) << 16 | uint32_t(answer[n - 1]) << 24;
    };
    EXPECT_EQ(freeKiB(), 100u);
    // 40 KiB of noise sent as five 8192-byte blocks; the loop below takes exactly 8192 bytes per
    // block, so the size must be a multiple of 8192.
    const Bytes content = NoiseContent(40 * 1024, 3);
    Bytes request = BeginFileRequest(5, "user0/f.bin", uint32_t(content.size()), Sha1(content));
    ASSERT_EQ(small.Handle(request.data(), request.size(), true).frames.at(0), (Bytes{0xF4, 0}));
    for (uint32_t offset = 0; offset < content.size(); offset += 8192) {
        request = BlockRequest(offset, Bytes(content.begin() + offset, content.begin() + offset + 8192), false);
        ASSERT_EQ(small.Handle(request.data(), request.size(), true).frames.at(0), (Bytes{0xF5, 0}));
    }
    // 100 - 40 leaves 60 KiB.
    EXPECT_EQ(freeKiB(), 60u);
    request = BeginFileRequest(5, "user0/g.bin", 61 * 1024, Sha1({}));
    // 61 KiB does not fit into the 60 left and is refused at begin with 6.
    EXPECT_EQ(small.Handle(request.data(), request.size(), true).frames.at(0), (Bytes{0xF4, 6}));
    request = PathRequest(0xF3, "user0/f.bin");
    ASSERT_EQ(small.Handle(request.data(), request.size(), true).frames.at(0), (Bytes{0xF3, 0}));
    // Deleting the file gives its 40 KiB back.
    EXPECT_EQ(freeKiB(), 100u);
}

}  // namespace
