// Record counts are filled in after their records; they must survive wherever the write
// buffer happens to be flushed, including a flush in the middle of the four count bytes.
#include "packagetestkit.h"

#include "package/packagereader.h"
#include "package/packagewriter.h"


using namespace testkit;

namespace {

// The offsets below are placed around this value, so the four count bytes start 3, 2 or 1 bytes
// before it, exactly at it, or 1 byte past it.
constexpr uint64_t kWriteBuffer = 1 << 20;
constexpr uint64_t kBodyOffset = 79;  // magic and header
// 300 is 0x012C, so a count that lost its second byte would read back as 0x2C = 44.
constexpr size_t kRecords = 300;  // more than one byte, so a lost upper byte shows
const std::string kFirmwareName = "fw.bin";

// The enum order is the order of the counts in a user block, and Make relies on it to add 4 bytes
// per earlier count.
enum class ListKind { Libraries, Fonts, Desktop, AppFiles };

struct CountCase {
    ListKind list;
    uint64_t countOffset;
};

std::ostream& operator<<(std::ostream& out, const CountCase& c)
{
    // The names are indexed by the ListKind value, so they must stay in the enum's order.
    static const char* names[] = {"libraries", "fonts", "desktop", "application files"};
    return out << names[static_cast<int>(c.list)] << " count at 0x" << std::hex << c.countOffset;
}

std::string CaseName(const ::testing::TestParamInfo<CountCase>& info)
{
    static const char* names[] = {"Libraries", "Fonts", "Desktop", "AppFiles"};
    char offset[16];
    // The hex form gives names such as Libraries_at_0xFFFFD for kWriteBuffer - 3, which stay
    // unique across the five offsets of each list.
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(info.param.countOffset));
    return std::string(names[static_cast<int>(info.param.list)]) + "_at_0x" + offset;
}

class PackageCountTest : public ::testing::TestWithParam<CountCase> {
protected:
    ScratchDir dir;
    // Three data files of 5, 8 and 11 bytes, reused round-robin by the records, so that a record
    // read from the wrong offset shows up as wrong content.
    std::vector<std::string> dataFiles;

    void SetUp() override
    {
        // A few record bodies of different sizes, so that a shifted read shows in the data.
        for (int i = 0; i < 3; ++i) {
            dataFiles.push_back(dir.File("data" + std::to_string(i)));
            WriteBytes(dataFiles.back(), Filled(5 + 3 * i, static_cast<uint8_t>(i * 40)));
        }
    }

    // Content whose chosen list holds kRecords records and whose firmware is sized so that
    // the list's count starts at countOffset.
    PackageContent Make(const CountCase& c)
    {
        PackageContent content;
        PackageUserBlock user;
        user.userCode = 1001;
        for (size_t i = 0; i < kRecords; ++i) {
            std::string name = "r" + std::to_string(i);
            // Record i takes data file i % 3, so neighbouring records differ in size and content.
            PackageFileEntry entry{name, dataFiles[i % dataFiles.size()]};
            switch (c.list) {
            case ListKind::Libraries: user.libraries.push_back({entry, static_cast<uint32_t>(7000 + i)}); break;
            case ListKind::Fonts: user.fonts.push_back(entry); break;
            case ListKind::Desktop: user.desktopFiles.push_back(entry); break;
            case ListKind::AppFiles:
                // Odd records are kind 10 with CID i, even ones kind 13 with CID 0, so both record
                // layouts, with and without a CID, occur in the list.
                user.appFiles.push_back({"app/" + name, i % 2 ? 10u : 13u, i % 2 ? static_cast<uint32_t>(i) : 0u, entry});
                break;
            }
        }
        content.users.push_back(user);
        // body start, firmware name, its size, user code, clear flag, earlier counts
        uint64_t before = kBodyOffset + kFirmwareName.size() + 1 + 4 + 4 + 1 +
                          4 * static_cast<uint64_t>(c.list);
        std::string firmware = dir.File("firmware");
        // The firmware size is the only free length before the counts, so it is what moves the
        // chosen count onto the wanted offset.
        WriteBytes(firmware, Filled(static_cast<size_t>(c.countOffset - before), 11));
        content.firmware = PackageFileEntry{kFirmwareName, firmware};
        return content;
    }

};

Bytes Data(const std::string& path) { return ReadBytes(path); }

TEST_P(PackageCountTest, EveryCountAndRecordReadsBackWhereverTheBufferFlushes)
{
    const CountCase& c = GetParam();
    PackageContent written = Make(c);
    std::string path = dir.File("counts.pkg");
    // Any error reported during writing fails the test at once through the callback.
    PackageWriteResult saved = WritePackageFile(path, written, [](const std::string& e) { ADD_FAILURE() << e; });
    ASSERT_TRUE(saved.ok) << saved.error;

    Bytes file = ReadBytes(path);
    ASSERT_GT(file.size(), c.countOffset + 4);
    uint32_t stored = 0;
    // The count is little-endian: byte i is shifted by 8 * i, so 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(file[c.countOffset + i]) << (8 * i);
    EXPECT_EQ(stored, kRecords) << "count bytes in the file";

    PackageContent read;
    PackageReadResult opened = ReadPackageFile(path, read);
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_EQ(read.users.size(), 1u);
    const PackageUserBlock& w = written.users[0];
    const PackageUserBlock& r = read.users[0];
    ASSERT_EQ(r.libraries.size(), w.libraries.size());
    ASSERT_EQ(r.fonts.size(), w.fonts.size());
    ASSERT_EQ(r.desktopFiles.size(), w.desktopFiles.size());
    ASSERT_EQ(r.appFiles.size(), w.appFiles.size());
    // Names, CIDs and data are all compared, because a count that reads right but sits one byte
    // off would shift every record after it.
    for (size_t i = 0; i < w.libraries.size(); ++i) {
        EXPECT_EQ(r.libraries[i].file.name, w.libraries[i].file.name);
        EXPECT_EQ(r.libraries[i].cid, w.libraries[i].cid);
        EXPECT_EQ(Data(r.libraries[i].file.localPath), Data(w.libraries[i].file.localPath));
    }
    auto samePlain = [](const std::vector<PackageFileEntry>& a, const std::vector<PackageFileEntry>& b) {
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].name, b[i].name);
            EXPECT_EQ(Data(a[i].localPath), Data(b[i].localPath)) << a[i].name;
        }
    };
    samePlain(r.fonts, w.fonts);
    samePlain(r.desktopFiles, w.desktopFiles);
    for (size_t i = 0; i < w.appFiles.size(); ++i) {
        EXPECT_EQ(r.appFiles[i].pathName, w.appFiles[i].pathName);
        EXPECT_EQ(r.appFiles[i].fileKind, w.appFiles[i].fileKind);
        EXPECT_EQ(r.appFiles[i].cid, w.appFiles[i].cid);
        EXPECT_EQ(Data(r.appFiles[i].file.localPath), Data(w.appFiles[i].file.localPath));
    }
    ASSERT_TRUE(read.firmware.has_value());
    EXPECT_EQ(Data(read.firmware->localPath), Data(written.firmware->localPath));
    // Reading extracts the files into a folder, which the test removes itself, since no document
    // owns it.
    RemoveExtractFolder(opened.extractFolder);
}

std::vector<CountCase> CasesAroundTheBufferEnd()
{
    std::vector<CountCase> cases;
    for (ListKind list : {ListKind::Libraries, ListKind::Fonts, ListKind::Desktop, ListKind::AppFiles})
        for (uint64_t offset = kWriteBuffer - 3; offset <= kWriteBuffer + 1; ++offset)
            cases.push_back({list, offset});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AroundTheWriteBufferEnd, PackageCountTest, ::testing::ValuesIn(CasesAroundTheBufferEnd()),
                         CaseName);

}  // namespace
