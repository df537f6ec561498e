/*
 * Runs DownloadFile and CmdBeginFile end to end against SimConversation, which records each frame
 * it receives and decodes it to JSON. Each test writes local files with TestFiles and completes
 * the handshake first, because the block size and compression flag given to the download come from
 * it. It then builds a TreeNode tree whose leaves name those files and downloads with a
 * RecordingOwner that collects progress reports and counts of opened files. Checks cover the
 * recorded 0xF4 and 0xF5 frames, the copy the simulator keeps under --store, and the reports.
 * Options passed to SimConversation force statuses or delays, switch to TCP, or refuse
 * compression.
 */
#include "commands/commandcore.h"
#include "commands/downloadfile.h"
#include "commands/filecommands.h"
#include "commands/infocommands.h"
#include "commands/terminalerror.h"
#include "support/download_tree.h"
#include "simconversation.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

// A user directory with one application file; the terminal name is user0/<name>.
struct OneFileTree {
    // Members are initialised in declaration order, so root exists before file is bound to the
    // leaf returned by the chained Add calls. The user0 node between them supplies the user0/
    // prefix seen in the terminal names.
    explicit OneFileTree(const std::string& name, const std::string& local)
        : root(0, "下载信息"), file(root.Add(3, "用户空间").Add(1000, "user0").Add(NODE_KIND_APPLICATION, name, local))
    {
    }
    TreeNode root;
    TreeNode& file;
};

// Holds the recorded 0xF5 frames in the order FramesOf gives them; the tests read back() as the
// final block.
std::vector<nlohmann::json> Blocks(const SimConversation& conversation)
{
    return conversation.FramesOf("0xF5");
}

// Lowercases each byte so a decoded digest compares with Sha1Hex output whatever case the decoder
// uses. The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A zero-length file is announced with size 0 and the digest of empty input, and no block follows.
// The store still holds the file afterwards, so the begin frame alone creates it. openFiles back
// at 0 shows the local file was closed.
TEST(DownloadFile, EmptyFileSendsTheBeginOnly)
{
    TestFiles files;
    const std::string local = files.Write("empty.bin", {});
    const std::string store = files.Path("store");
    SimConversation conversation({"--store", store});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    OneFileTree tree("empty.bin", local);
    RecordingOwner owner;
    EXPECT_EQ(DownloadFile(&conversation.link, owner, tree.root, nullptr, conversation.blockSize, true), CMD_OK);
    const auto begins = conversation.FramesOf("0xF4");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0]["decoded"]["size"], 0);
    EXPECT_EQ(begins[0]["decoded"]["name"], "user0/empty.bin");
    EXPECT_EQ(Lower(begins[0]["decoded"]["sha1"]), Sha1Hex({}));
    EXPECT_TRUE(Blocks(conversation).empty());
    EXPECT_TRUE(std::filesystem::exists(store + "/user0/empty.bin"));
    // Exactly one report is made for an empty file, with both numbers zero.
    const std::vector<PROGRESS_REPORT> expected = {{"正在下载\"user0/empty.bin\"...", 0, 0}};
    EXPECT_EQ(owner.reports, expected);
    EXPECT_EQ(owner.openFiles, 0);
}

// A file of several MiB, partly random and partly text, arrives byte for byte, whether its
// blocks go compressed or raw.
TEST(DownloadFile, SeveralMebibytesArriveByteIdenticalOverPty)
{
    TestFiles files;
    std::vector<uint8_t> content;
    // Six parts alternate: even parts are 524288+17 random bytes with part as the second argument,
    // odd parts are 524288 text bytes. The total is 6 x 524288 + 3 x 17 = 3145779 bytes. The extra
    // 17 bytes keep later parts off multiples of 512 KiB.
    for (uint32_t part = 0; part < 6; ++part) {
        const auto piece = part % 2 ? TextBytes(512 * 1024) : RandomBytes(512 * 1024 + 17, part);
        content.insert(content.end(), piece.begin(), piece.end());
    }
    const std::string local = files.Write("big.bin", content);
    const std::string sha1 = Sha1Hex(content);

    // Each pass uses its own store directory, so the second pass cannot meet the file stored by
    // the first.
    for (bool compression : {true, false}) {
        SCOPED_TRACE(compression ? "compression allowed" : "compression refused");
        const std::string store = files.Path(compression ? "store-z" : "store-raw");
        std::vector<std::string> args = {"--store", store};
        if (!compression)
            args.push_back("--no-compression");
        SimConversation conversation(args);
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        // The handshake must reflect the option before its flag is passed to DownloadFile as the
        // compression argument.
        ASSERT_EQ(conversation.compressionAllowed, compression ? 1 : 0);
        OneFileTree tree("big.bin", local);
        RecordingOwner owner;
        ASSERT_EQ(DownloadFile(&conversation.link, owner, tree.root, nullptr, conversation.blockSize,
                               conversation.compressionAllowed != 0),
                  CMD_OK);

        const auto begins = conversation.FramesOf("0xF4");
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_EQ(Lower(begins[0]["decoded"]["sha1"]), sha1);
        const auto blocks = Blocks(conversation);
        ASSERT_FALSE(blocks.empty());
        // The last block's decoded "file" object carries the finished file's digest and size, and
        // both must match the whole content.
        const auto& finished = blocks.back()["decoded"]["file"];
        EXPECT_EQ(Lower(finished["sha1"]), sha1);
        EXPECT_EQ(finished["size"], content.size());
        EXPECT_EQ(ReadBytes(store + "/user0/big.bin"), content);

        // Text blocks should go compressed and random blocks raw. The count of compressed blocks
        // must therefore lie strictly between 0 and the number of blocks, and be 0 when
        // compression is refused.
        size_t compressed = 0;
        for (const auto& block : blocks)
            compressed += block["decoded"]["compressed"].get<int>();
        if (compression) {
            EXPECT_GT(compressed, 0u);                // the text parts
            EXPECT_LT(compressed, blocks.size());     // the random parts
        } else {
            EXPECT_EQ(compressed, 0u);
        }
        // The final report must reach the full byte count in both fields.
        EXPECT_EQ(owner.reports.back(), (PROGRESS_REPORT{"正在下载\"user0/big.bin\"...",
                                                          uint32_t(content.size()), uint32_t(content.size())}));
        EXPECT_EQ(owner.openFiles, 0);
    }
}

// One scenario: simulator options, whether the 20000 bytes are random, and whether every block is
// expected to go compressed.
struct BlockCase {
    const char* what;
    std::vector<std::string> args;
    bool random;
    bool expectCompressed;
};

TEST(CmdFileBlock, CompressionOnlyOnSerialAndOnlyWhenWorthIt)
{
    const BlockCase cases[] = {
        {"text over the pty", {}, false, true},
        {"random data over the pty", {}, true, false},
        {"text over TCP", {"--tcp", "127.0.0.1:0"}, false, false},
        {"text when the terminal refuses", {"--no-compression"}, false, false},
    };
    TestFiles files;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        // 20000 bytes split into blocks of 8192, 8192 and 3616 (20000 - 16384), assuming the
        // handshake gives the simulator's block size of 8192.
        const auto content = c.random ? RandomBytes(20000, 3) : TextBytes(20000);
        const std::string local = files.Write("data.bin", content);
        std::vector<std::string> args = c.args;
        // Each case gets its own store directory named after its description, so earlier cases
        // leave nothing behind for later ones.
        args.insert(args.end(), {"--store", files.Path(std::string("store-") + c.what)});
        SimConversation conversation(args);
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        OneFileTree tree("data.bin", local);
        RecordingOwner owner;
        ASSERT_EQ(DownloadFile(&conversation.link, owner, tree.root, nullptr, conversation.blockSize,
                               conversation.compressionAllowed != 0),
                  CMD_OK);
        const auto blocks = Blocks(conversation);
        ASSERT_EQ(blocks.size(), 3u);   // 20000 bytes in blocks of 8192
        uint32_t offset = 0;
        for (const auto& block : blocks) {
            const auto& decoded = block["decoded"];
            EXPECT_EQ(decoded["offset"], offset);
            EXPECT_EQ(decoded["compressed"], c.expectCompressed ? 1 : 0);
            // raw is the block's uncompressed length; for the third block, offset 16384 gives
            // min(8192, 3616) = 3616. A compressed block must be at most 90% of raw: for 8192
            // bytes, length x 10 <= 73728, so at most 7372 bytes. offset advances by raw, so it
            // counts bytes of the original file, not bytes sent.
            const uint32_t raw = std::min<uint32_t>(8192, 20000 - offset);
            if (c.expectCompressed)
                EXPECT_LE(decoded["length"].get<uint32_t>() * 10, raw * 9);
            else
                EXPECT_EQ(decoded["length"], raw);
            offset += raw;
        }
        EXPECT_EQ(ReadBytes(files.Path(std::string("store-") + c.what) + "/user0/data.bin"), content);
    }
}

TEST(CmdBeginFile, LargeFileWaitsLongerForTheAnswer)
{
    // The terminal takes 10 s to answer the begin of a 5,000,000-byte file; its time-out is
    // 4 x 9 s, so the first request is answered without a retry.
    SimConversation conversation({"--tcp", "127.0.0.1:0", "--answer-delay", "10000", "--fault-cmd", "0xF4"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    // Only the first digest byte is set. Nothing checks the digest's content, only the wait for
    // the answer.
    const uint8_t sha1[kSha1Size] = {1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CmdBeginFile(&conversation.link, 5, "user0/big.bin", 5000000, sha1, nullptr), CMD_OK);
    // At least 9.9 s elapsed shows the call waited for the 10 s answer instead of failing at a
    // shorter time-out. The single begin frame checked below shows no retry was sent.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    const auto begins = conversation.FramesOf("0xF4");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0]["decoded"]["size"], 5000000);
}

TEST(DownloadFile, FileAlreadyPresentIsLeftUntouched)
{
    TestFiles files;
    const std::string local = files.Write("app.bin", TextBytes(10000));
    const std::string store = files.Path("store");
    // The forced status 9 makes the machine-info read fail with -9. The forced status 1 on 0xF4
    // answers every begin with status 1.
    SimConversation conversation({"--store", store, "--status", "0xF1=9", "--status", "0xF4=1"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    MACHINE_INFO info;
    // The failed read leaves an error text behind. The later check shows DownloadFile clears it
    // when the terminal already has the file.
    ASSERT_EQ(CmdReadMachineInfo(&conversation.link, info), -9);   // an earlier failure's text
    OneFileTree tree("app.bin", local);
    RecordingOwner owner;
    EXPECT_EQ(DownloadFile(&conversation.link, owner, tree.root, nullptr, conversation.blockSize, true), CMD_OK);
    EXPECT_EQ(LastTerminalError(), "");
    EXPECT_TRUE(Blocks(conversation).empty());
    EXPECT_FALSE(std::filesystem::exists(store + "/user0/app.bin"));
    // The first report uses the byte size. The second uses 100 of 100 and marks the skipped file
    // as done.
    const std::vector<PROGRESS_REPORT> expected = {{"正在下载\"user0/app.bin\"...", 10000, 0},
                                                   {"正在下载\"user0/app.bin\"...", 100, 100}};
    EXPECT_EQ(owner.reports, expected);

    const uint8_t sha1[kSha1Size] = {};
    // A direct begin with the same forced status returns CMD_FILE_PRESENT. DownloadFile treated
    // this as success and sent no blocks.
    EXPECT_EQ(CmdBeginFile(&conversation.link, 4, "user0/app.bin", 10000, sha1, nullptr), CMD_FILE_PRESENT);
}

// One way of altering the local file mid-download, applied to its path.
struct ChangeCase {
    const char* what;
    std::function<void(const std::string& path)> change;
};

// The file changes on disk after its first block went out: the download fails before the last
// block, so the terminal never completes a file that differs from the one announced.
TEST(DownloadFile, FileChangingWhileReadFails)
{
    // Cases shrink the file to 12000 bytes, grow it to 40000, or overwrite the byte at offset
    // 20000 while keeping 30000 bytes. Offset 20000 falls in the third block, 16384 to 24575.
    const ChangeCase cases[] = {
        {"shrinks", [](const std::string& p) { std::filesystem::resize_file(p, 12000); }},
        {"grows", [](const std::string& p) { std::filesystem::resize_file(p, 40000); }},
        {"same size, other bytes", [](const std::string& p) {
             std::FILE* f = std::fopen(p.c_str(), "r+b");
             std::fseek(f, 20000, SEEK_SET);
             std::fputc('#', f);
             std::fclose(f);
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestFiles files;
        const std::string local = files.Write("app.bin", TextBytes(30000));
        const std::string store = files.Path("store");
        SimConversation conversation({"--store", store});
        ASSERT_CONVERSATION(conversation);
        ASSERT_EQ(conversation.Handshake(), CMD_OK);
        OneFileTree tree("app.bin", local);
        RecordingOwner owner;
        // The change runs once, after the report at position 8192, when the first block has gone
        // out.
        owner.afterReport = [&](const PROGRESS_REPORT& report) {
            if (report.position == 8192)
                c.change(local);
        };
        EXPECT_EQ(DownloadFile(&conversation.link, owner, tree.root, nullptr, 8192, true), CMD_FAILED);
        // 30000 bytes need four blocks (3 x 8192 plus 5424), so fewer than four shows the last
        // block was never sent.
        EXPECT_LT(Blocks(conversation).size(), 4u);
        EXPECT_FALSE(std::filesystem::exists(store + "/user0/app.bin"));
        EXPECT_EQ(owner.openFiles, 0);
    }
}

// The stop flag is set after the first report with a nonzero position. Of the five blocks that
// 40000 bytes need, exactly one is sent, so the flag is checked between blocks, and the result is
// CMD_STOPPED rather than success.
TEST(DownloadFile, StopBetweenBlocksIsNotSuccess)
{
    TestFiles files;
    const std::string local = files.Write("app.bin", TextBytes(40000));
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    OneFileTree tree("app.bin", local);
    StopFlag stop{0};
    RecordingOwner owner;
    owner.afterReport = [&](const PROGRESS_REPORT& report) {
        if (report.position > 0)
            stop = 1;
    };
    EXPECT_EQ(DownloadFile(&conversation.link, owner, tree.root, &stop, 8192, true), CMD_STOPPED);
    EXPECT_EQ(Blocks(conversation).size(), 1u);
    EXPECT_EQ(owner.openFiles, 0);
}

// The tree holds a firmware file, then user1's library and application, each at 100, 200 and 300
// bytes.
TEST(DownloadFile, ContainerStopsAtTheFirstFailingFile)
{
    TestFiles files;
    TreeNode root(0, "下载信息");
    TreeNode& firmware = root.Add(2, "固件程序");
    firmware.Add(NODE_KIND_FIRMWARE_FILE, "fw.bin", files.Write("fw.bin", TextBytes(100)));
    TreeNode& user1 = root.Add(3, "用户空间").Add(1001, "user1");
    user1.Add(5, "lib").Add(NODE_KIND_LIBRARY, "libx.so", files.Write("libx.so", TextBytes(200)));
    user1.Add(8, "demo").Add(NODE_KIND_APPLICATION, "app.bin", files.Write("app.bin", TextBytes(300)));

    // The forced status 6 applies to the second 0xF4 request. DownloadFile returns it negated as
    // -6, and no begin is sent for the third file.
    SimConversation conversation({"--status", "0xF4=6@2"});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    RecordingOwner owner;
    EXPECT_EQ(DownloadFile(&conversation.link, owner, root, nullptr, conversation.blockSize, true), -6);
    const auto begins = conversation.FramesOf("0xF4");
    ASSERT_EQ(begins.size(), 2u);
    // The firmware file is announced with kind 0 and its bare name, without the user prefix used
    // under the user space.
    EXPECT_EQ(begins[0]["decoded"]["kind"], 0);
    EXPECT_EQ(begins[0]["decoded"]["name"], "fw.bin");
    // Two opens show the third local file was never opened.
    EXPECT_EQ(owner.opened, 2);
    EXPECT_EQ(owner.openFiles, 0);
}

// DownloadFile is called on a leaf directly. A leaf with no local path fails before any open
// (opened stays 0). A path to an absent file counts as one open attempt, then fails. Neither sends
// a begin frame.
TEST(DownloadFile, NodesThatCannotBeReadFailWithoutSending)
{
    TestFiles files;
    TreeNode root(0, "下载信息");
    TreeNode& user0 = root.Add(3, "用户空间").Add(1000, "user0");
    TreeNode& noPath = user0.Add(NODE_KIND_APPLICATION, "nopath.bin");
    TreeNode& missing = user0.Add(NODE_KIND_APPLICATION, "missing.bin", files.Path("missing.bin"));
    SimConversation conversation({});
    ASSERT_CONVERSATION(conversation);
    ASSERT_EQ(conversation.Handshake(), CMD_OK);
    RecordingOwner owner;
    EXPECT_EQ(DownloadFile(&conversation.link, owner, noPath, nullptr, 8192, true), CMD_FAILED);
    EXPECT_EQ(owner.opened, 0);
    EXPECT_EQ(DownloadFile(&conversation.link, owner, missing, nullptr, 8192, true), CMD_FAILED);
    EXPECT_EQ(owner.opened, 1);
    EXPECT_TRUE(conversation.FramesOf("0xF4").empty());
}

} // namespace
