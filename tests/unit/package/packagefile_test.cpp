// The package file: layout, version choice, digest, and every way a file is refused.
#include "packagetestkit.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "package/packagedocument.h"
#include "package/packagetree.h"

using namespace testkit;
using enum StringId;

namespace {

class PackageFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    RecordingUi ui;
    PackageDocument doc{ui};

    std::string MakeFile(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    TaskTree& Tree() { return doc.Tree(); }
    std::string GenericOpenError(const std::string& path)
    {
        return StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str());
    }
    // Writes raw bytes as a package file and opens it.
    bool OpenRaw(const Bytes& bytes, std::string* path = nullptr)
    {
        std::string p = MakeFile("raw.pkg", bytes);
        if (path)
            *path = p;
        ui.Clear();
        // Errors from earlier steps are cleared first, so ui.errors holds only what this open
        // reported.
        return doc.OpenPackage(p);
    }
};

TEST_F(PackageFileTest, EmptyPackageIs84BytesWithVersion0AndOneEmptyRecord)
{
    std::string path = dir.File("new.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), 84u);
    // The first 23 bytes are the fixed magic text.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 23), "TORVIN_DOWNLOAD_PACKAGE");
    // The total size of 84 is stored little-endian in bytes 23 to 26, so the upper three bytes are
    // zero.
    EXPECT_EQ(file[23], 84);
    EXPECT_EQ(file[24] | file[25] | file[26], 0);
    EXPECT_EQ(file[27], 0);  // flags
    EXPECT_EQ(file[29] << 8 | file[30], 0);
    // The 5 zero bytes are one firmware record with an empty name and a zero 4-byte size.
    EXPECT_EQ(Bytes(file.begin() + 79, file.end()), Bytes(5, 0));
    // The 32 bytes from 47 to 78 hold the digest of the file.
    EXPECT_EQ(Bytes(file.begin() + 47, file.begin() + 79), RawPackage::PackageDigest(file));
    // The digest is shown as hex of those bytes, and the UI gets it through the hash message
    // format.
    EXPECT_EQ(doc.DigestText(), Hex(RawPackage::PackageDigest(file)));
    ASSERT_EQ(ui.infos, std::vector<std::string>{LoadStr(S_SAVE_SUCCES)});
    EXPECT_EQ(ui.digests.back(), StrPrintf(LoadStr(S_PKG_FILE_HASH_VALUE), doc.DigestText().c_str()));
    EXPECT_FALSE(Tree().Modified());
}

struct VersionCase {
    int logos;
    bool config;
    uint16_t version;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    return out << c.logos << " logos, config " << c.config << " -> version " << c.version;
}

class PackageVersionTest : public PackageFileTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PackageVersionTest, WritesTheLowestVersionThatHoldsTheContentAndReadsItBack)
{
    const VersionCase& c = GetParam();
    for (int i = 0; i < c.logos; ++i)
        ASSERT_TRUE(Tree().AddFileToTree(nullptr, MakeFile("logo" + std::to_string(i) + ".bmp", LogoFile())));
    if (c.config) {
        ASSERT_TRUE(Tree().AddFileToTree(nullptr, MakeFile("a.hwcfg", {'k', '=', '1'})));
    }
    std::string path = dir.File("v.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    Bytes file = ReadBytes(path);
    // The lowest version that holds the content: 0 with no logo and no configuration, 1 for one
    // logo, 2 once there is a configuration file and at most one logo, 3 for two or more logos.
    EXPECT_EQ(file[29] << 8 | file[30], c.version);
    // For versions 1-3 the digest also covers the two version bytes once more.
    EXPECT_EQ(Bytes(file.begin() + 47, file.begin() + 79), RawPackage::PackageDigest(file));

    Bytes body(file.begin() + 79, file.end());
    Bytes expected;
    PutEmpty(expected);  // no firmware
    // Only version 3 writes a logo count before the logos. Versions 1 and 2 write exactly one logo
    // record, which is empty when there is no logo.
    if (c.version >= 3)
        PutU32(expected, static_cast<uint32_t>(c.logos));
    if (c.version >= 1 && c.logos == 0)
        PutEmpty(expected);
    for (int i = 0; i < c.logos; ++i)
        PutPlain(expected, "logo" + std::to_string(i) + ".bmp", LogoFile());
    // From version 2 on, a configuration record follows the logos, empty when the tree has none.
    if (c.version >= 2) {
        if (c.config)
            PutPlain(expected, "a.hwcfg", {'k', '=', '1'});
        else
            PutEmpty(expected);
    }
    EXPECT_EQ(body, expected);

    ASSERT_TRUE(doc.OpenPackage(path));
    EXPECT_EQ(Tree().StartLogoGroup()->ChildCount(), static_cast<size_t>(c.logos));
    EXPECT_EQ(Tree().ConfigFileNode() != nullptr, c.config);
}

// Each case sits on a boundary of the version choice, for example 1 logo with a configuration
// gives 2 while 2 logos without one give 3.
INSTANTIATE_TEST_SUITE_P(VersionChoice, PackageVersionTest,
                         ::testing::Values(VersionCase{0, false, 0}, VersionCase{1, false, 1},
                                           VersionCase{0, true, 2}, VersionCase{1, true, 2},
                                           VersionCase{2, false, 3}, VersionCase{3, true, 3}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return std::to_string(info.param.logos) + "Logos" +
                                    (info.param.config ? "WithConfig" : "NoConfig") + "GiveVersion" +
                                    std::to_string(info.param.version);
                         });

// A sealed package holding one file of every kind, for the corruption cases.
Bytes SamplePackage()
{
    RawPackage p;
    // Version 1 puts one logo record right after the firmware, with no count.
    p.version = 1;
    PutPlain(p.body, "fw.bin", Filled(100, 1));
    PutPlain(p.body, "logo.bmp", LogoFile());
    PutU32(p.body, 1001);
    p.body.push_back(0);
    PutU32(p.body, 0);
    PutU32(p.body, 0);
    PutU32(p.body, 0);
    // One application record follows, with kind 13, no CID and a size of 20.
    PutU32(p.body, 1);
    PutName(p.body, "x.dat");
    PutU32(p.body, 13);
    PutU32(p.body, 20);
    Bytes data = Filled(20, 5);
    p.body.insert(p.body.end(), data.begin(), data.end());
    return p.Build();
}

TEST_F(PackageFileTest, SamplePackageOpens)
{
    ASSERT_TRUE(OpenRaw(SamplePackage()));
    EXPECT_TRUE(ui.errors.empty());
    ASSERT_NE(Tree().FirmwareNode(), nullptr);
    EXPECT_EQ(ReadBytes(Tree().FirmwareNode()->data.path), Filled(100, 1));
    TASK_NODE* user1 = TaskTree::FindChildByKind(Tree().UserSpaceNode(), 1001);
    ASSERT_NE(user1, nullptr);
    TASK_NODE* x = TaskTree::FindChildByName(user1, "x.dat");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->data.kind, NODE_OTHER_FILE);
    EXPECT_EQ(ReadBytes(x->data.path), Filled(20, 5));
    EXPECT_EQ(doc.PackagePath(), dir.File("raw.pkg"));
    EXPECT_FALSE(Tree().Modified());
}

TEST_F(PackageFileTest, AnyChangedAppendedOrMissingByteIsRefused)
{
    const Bytes good = SamplePackage();
    std::vector<Bytes> bad;
    // The positions cover the magic, the total size, the flags, bytes 28 and 35, the first and
    // last digest byte, the first body bytes, the middle and the last byte, so each header field
    // and the body are touched.
    for (size_t at : {size_t{0}, size_t{22}, size_t{23}, size_t{27}, size_t{28}, size_t{35},
                      size_t{47}, size_t{78}, size_t{79}, size_t{90}, good.size() / 2, good.size() - 1}) {
        Bytes b = good;
        b[at] ^= 0x01;
        bad.push_back(b);
    }
    Bytes appended = good;
    appended.push_back(0);
    bad.push_back(appended);
    bad.push_back(Bytes(good.begin(), good.end() - 1));
    // 60 bytes stops inside the digest, before the body offset of 79.
    bad.push_back(Bytes(good.begin(), good.begin() + 60));  // header cut short

    for (size_t i = 0; i < bad.size(); ++i) {
        std::string path;
        EXPECT_FALSE(OpenRaw(bad[i], &path)) << "case " << i;
        // Every corruption gives the same generic open message, naming only the path.
        EXPECT_EQ(ui.errors, std::vector<std::string>{GenericOpenError(path)}) << "case " << i;
        EXPECT_TRUE(doc.PackagePath().empty());
        // A refused open leaves the tree empty, not partly filled.
        EXPECT_EQ(Tree().FirmwareGroup()->ChildCount() + Tree().UserSpaceNode()->ChildCount(), 0u);
        EXPECT_TRUE(dir.TempFiles().empty()) << "case " << i;
        EXPECT_FALSE(Tree().Modified());
    }
}

TEST_F(PackageFileTest, VersionAboveThreeIsRefusedEvenWithARightDigest)
{
    for (uint16_t version : {uint16_t{4}, uint16_t{0x0100}, uint16_t{0xFFFF}}) {
        RawPackage p;
        p.version = version;
        PutEmpty(p.body);
        EXPECT_FALSE(OpenRaw(p.Build()));
        // The digest is right here, so the version check alone refuses the file, and its message
        // differs from the generic open error.
        EXPECT_EQ(ui.errors, std::vector<std::string>{"当前版本太低，请升级程序后重试"});
    }
}

TEST_F(PackageFileTest, BodiesThatDoNotParseAreRefusedWithoutLeavingTemporaryFiles)
{
    struct Case {
        const char* what;
        uint16_t version;
        Bytes body;
        int64_t totalSizeDelta = 0;
    };
    std::vector<Case> cases;
    {
        // totalSizeDelta of 1 makes the stored total size one more than the real file length.
        Case c{"TotalSize disagrees", 0, {}, 1};
        PutEmpty(c.body);
        cases.push_back(c);
    }
    {
        Case c{"record size runs past the end", 0, {}};
        PutName(c.body, "fw.bin");
        // The size claims 50 data bytes but only 49 follow.
        PutU32(c.body, 50);
        Bytes data = Filled(49, 1);
        c.body.insert(c.body.end(), data.begin(), data.end());
        cases.push_back(c);
    }
    {
        Case c{"name without its NUL", 0, {'f', 'w'}};
        cases.push_back(c);
    }
    {
        Case c{"size cut short", 0, {}};
        PutName(c.body, "fw.bin");
        // One byte follows the name where the reader needs four for the size.
        c.body.push_back(1);
        cases.push_back(c);
    }
    {
        Case c{"user code cut short", 0, {}};
        PutPlain(c.body, "fw.bin", Filled(10, 1));
        // Only two of the four user-code bytes are present.
        c.body.push_back(0xE9);
        c.body.push_back(0x03);
        cases.push_back(c);
    }
    {
        Case c{"second record past the end after a good one", 0, {}};
        PutPlain(c.body, "fw.bin", Filled(10, 1));
        PutU32(c.body, 1000);
        c.body.push_back(0);
        PutU32(c.body, 1);
        PutName(c.body, "lib.so");
        PutU32(c.body, 7);
        // The library record claims 1000 data bytes and none follow.
        PutU32(c.body, 1000);
        cases.push_back(c);
    }
    {
        Case c{"user code outside user0 ... user15", 0, {}};
        PutEmpty(c.body);
        // Codes run from 1000 to 1015 (user0 to user15), so 1016 is one past the end.
        PutU32(c.body, 1016);
        c.body.push_back(0);
        for (int i = 0; i < 4; ++i)
            PutU32(c.body, 0);
        cases.push_back(c);
    }
    {
        // Version 3 reads the count of 3 and then finds only two logo records.
        Case c{"three-logo count with two logos", 3, {}};
        PutEmpty(c.body);
        PutU32(c.body, 3);
        PutPlain(c.body, "a.bmp", LogoFile());
        PutPlain(c.body, "b.bmp", LogoFile());
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        RawPackage p;
        p.version = c.version;
        p.body = c.body;
        p.totalSizeDelta = c.totalSizeDelta;
        std::string path;
        EXPECT_FALSE(OpenRaw(p.Build(), &path)) << c.what;
        EXPECT_EQ(ui.errors, std::vector<std::string>{GenericOpenError(path)}) << c.what;
        EXPECT_EQ(Tree().FirmwareGroup()->ChildCount(), 0u) << c.what;
        EXPECT_EQ(Tree().UserSpaceNode()->ChildCount(), 0u) << c.what;
        // The files extracted before the failing record must be removed again.
        EXPECT_TRUE(dir.TempFiles().empty()) << c.what;
    }
}

TEST_F(PackageFileTest, NamesUpTo2047BytesAreReadAndLongerOnesRefusedWithTheirOwnMessage)
{
    for (size_t length : {size_t{2047}, size_t{2048}, size_t{100000}}) {
        RawPackage p;
        PutPlain(p.body, std::string(length, 'n'), Filled(3, 1));
        std::string path;
        bool opened = OpenRaw(p.Build(), &path);
        // 2047 opens with the full name kept. 2048 and longer are refused with their own message
        // that names the package path.
        if (length <= 2047) {
            ASSERT_TRUE(opened);
            EXPECT_EQ(Tree().FirmwareNode()->data.name, std::string(length, 'n'));
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(ui.errors, std::vector<std::string>{
                                     StrPrintf(LoadStr(S_PKG_NAME_TOO_LONG_FMT), path.c_str())});
            EXPECT_TRUE(dir.TempFiles().empty());
        }
    }
}

TEST_F(PackageFileTest, UnopenablePackagesGiveTheSystemReason)
{
    std::string missing = dir.File("missing.pkg");
    EXPECT_FALSE(doc.OpenPackage(missing));
    // The system's reason text is passed into the two-argument format after the path.
    EXPECT_EQ(ui.errors.back(),
              StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT2), missing.c_str(), "No such file or directory"));
    std::string folder = dir.Tmp().string();
    EXPECT_FALSE(doc.OpenPackage(folder));
    EXPECT_EQ(ui.errors.back(),
              StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT2), folder.c_str(), "Is a directory"));
}

TEST_F(PackageFileTest, FlagBit7DrivesTheDeleteAllOptionBothWays)
{
    // Only bit 7 counts: 0xFF sets the option and 0x7F does not.
    for (uint8_t flags : {uint8_t{0x80}, uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
        RawPackage p;
        p.flags = flags;
        PutEmpty(p.body);
        ASSERT_TRUE(OpenRaw(p.Build()));
        EXPECT_EQ(doc.DeleteAllApps(), (flags & 0x80) != 0);
        EXPECT_EQ(ui.deleteAllApps.back(), (flags & 0x80) != 0);
    }
    doc.SetDeleteAllApps(true);
    std::string path = dir.File("flag.pkg");
    ASSERT_TRUE(doc.SavePackage(path));
    // Saving writes just bit 7, so the flags byte is exactly 0x80.
    EXPECT_EQ(ReadBytes(path)[27], 0x80);
}

TEST_F(PackageFileTest, UserBlockWithAllCountsZeroStillCreatesItsDirectory)
{
    RawPackage p;
    PutEmpty(p.body);
    PutU32(p.body, 1007);
    // Clear flag 1 shows in the node's data and as the S_CLEAR_DATA suffix of its text.
    p.body.push_back(1);
    for (int i = 0; i < 4; ++i)
        PutU32(p.body, 0);
    ASSERT_TRUE(OpenRaw(p.Build()));
    TASK_NODE* user7 = TaskTree::FindChildByKind(Tree().UserSpaceNode(), 1007);
    ASSERT_NE(user7, nullptr);
    EXPECT_EQ(user7->data.name, "user7");
    EXPECT_EQ(user7->data.clearData, 1);
    EXPECT_EQ(NodeText(user7), std::string("user7") + LoadStr(S_CLEAR_DATA));
    // Three folders are made even with every count zero, in the order lib, Desktop, fonts.
    ASSERT_EQ(user7->ChildCount(), 3u);
    EXPECT_EQ(user7->Child(0)->data.name, "lib");
    EXPECT_EQ(user7->Child(1)->data.name, "Desktop");
    EXPECT_EQ(user7->Child(2)->data.name, "fonts");
}

TEST_F(PackageFileTest, ApplicationDirectoryRecordRecreatesItsDirectories)
{
    RawPackage p;
    PutEmpty(p.body);
    PutU32(p.body, 1003);
    p.body.push_back(0);
    for (int i = 0; i < 3; ++i)
        PutU32(p.body, 0);
    PutU32(p.body, 3);
    struct AppRecord {
        const char* pathName;
        uint32_t kind;
        uint32_t cid;
    };
    for (AppRecord r : {AppRecord{"a/b/x.app", 10, 0x4321}, AppRecord{"a/l.so", 12, 7},
                        AppRecord{"top.dat", 99, 0}}) {
        PutName(p.body, r.pathName);
        PutU32(p.body, r.kind);
        // Only kinds 10 and 12 carry a CID field. The other kinds go straight to the size.
        if (r.kind == 10 || r.kind == 12)
            PutU32(p.body, r.cid);
        PutU32(p.body, 4);
        PutU32(p.body, r.kind);  // four data bytes
    }
    ASSERT_TRUE(OpenRaw(p.Build()));
    TASK_NODE* user3 = TaskTree::FindChildByKind(Tree().UserSpaceNode(), 1003);
    TASK_NODE* a = TaskTree::FindChildByName(user3, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data.kind, NODE_APP_DIRECTORY);
    TASK_NODE* b = TaskTree::FindChildByName(a, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data.kind, NODE_APP_DIRECTORY);
    TASK_NODE* x = TaskTree::FindChildByName(b, "x.app");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->data.kind, NODE_APPLICATION);
    EXPECT_EQ(x->data.extra, 0x4321);
    TASK_NODE* lib = TaskTree::FindChildByName(a, "l.so");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->data.kind, NODE_LIBRARY);
    EXPECT_EQ(lib->data.extra, 7);
    TASK_NODE* top = TaskTree::FindChildByName(user3, "top.dat");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->data.kind, NODE_OTHER_FILE);  // unknown kinds read as other files
    // The relative path of a directory ends with a slash.
    EXPECT_EQ(RelativeDirPath(b), "a/b/");
}

TEST_F(PackageFileTest, EmptyRecordsAddNothing)
{
    RawPackage p;
    p.version = 2;
    PutEmpty(p.body);
    PutEmpty(p.body);                          // start logo
    PutPlain(p.body, "c.hwcfg", {'x'});        // configuration
    PutU32(p.body, 1000);
    p.body.push_back(0);
    // A record with an empty name, CID 0 and size 0 creates no library node.
    PutU32(p.body, 1);                         // one empty library record (with CID)
    PutName(p.body, "");
    PutU32(p.body, 0);
    PutU32(p.body, 0);
    PutU32(p.body, 1);                         // one empty font
    // A font with a name but no data bytes creates no node either.
    PutPlain(p.body, "f.ttf", {});
    PutU32(p.body, 0);
    PutU32(p.body, 0);
    ASSERT_TRUE(OpenRaw(p.Build()));
    EXPECT_EQ(Tree().FirmwareNode(), nullptr);
    EXPECT_EQ(Tree().StartLogoGroup()->ChildCount(), 0u);
    ASSERT_NE(Tree().ConfigFileNode(), nullptr);
    TASK_NODE* user0 = TaskTree::FindChildByKind(Tree().UserSpaceNode(), 1000);
    EXPECT_EQ(TaskTree::FindChildByKind(user0, NODE_LIB_FOLDER)->ChildCount(), 0u);
    EXPECT_EQ(TaskTree::FindChildByKind(user0, NODE_FONTS_FOLDER)->ChildCount(), 0u);
    // Only the configuration file is extracted, since every other record is empty.
    EXPECT_EQ(dir.TempFiles().size(), 1u);
}

}  // namespace
