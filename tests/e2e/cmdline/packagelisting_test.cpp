// tdtool --list: a package's version, digest and files, as a table and as JSON, through the
// real binary; packages that do not open say why.
#include "toolrun.h"

#include "common/textutil.h"
#include "package/packagewriter.h"

#include <nlohmann/json.hpp>

namespace {

using namespace cmdline;

// The package is written directly with WritePackageFile, not through tdtool, so the listing is
// checked against content and a digest known in advance.
class PackageListingTest : public ToolTest {
protected:
    // Firmware, a library with its CID in user1's lib, an application and a data file below
    // user1's application directories.
    std::string MakePackage()
    {
        PackageContent content;
        // Each entry pairs the stored name with the path of the source file made here.
        content.firmware = PackageFileEntry{"fw.bin", MakeFile("in/fw", Filled(100, 1))};
        content.deleteAllApps = true;
        PackageUserBlock user;
        user.userCode = 1001;
        // CID 0x1234 appears in the JSON as the decimal 4660.
        user.libraries.push_back({{"libpay.so", MakeFile("in/lib", Filled(30, 2))}, 0x1234});
        // The stored path "pay/pay.bin" is split in the listing into appDirectory "pay" and name
        // "pay.bin". Kind 10 lists as "application", and CID 0x0042 appears as 66.
        user.appFiles.push_back({"pay/pay.bin", 10, 0x0042, {"pay.bin", MakeFile("in/app", Filled(40, 3))}});
        user.appFiles.push_back({"pay/res/logo.bmp", 13, 0, {"logo.bmp", MakeFile("in/bmp", Filled(7, 4))}});
        content.users.push_back(user);
        std::string path = dir.File("p.pkg");
        // Any error reported while writing fails the test immediately.
        PackageWriteResult written = WritePackageFile(path, content, [](const std::string& e) { ADD_FAILURE() << e; });
        EXPECT_TRUE(written.ok) << written.error;
        // The digest is kept as hex so it can be compared with the JSON "digest" field and
        // searched for in the table.
        digest = BytesToHex(written.digest.data(), written.digest.size());
        return path;
    }
    std::string digest;
};

TEST_F(PackageListingTest, JsonNamesEveryFileWithItsPlaceKindSizeAndCid)
{
    std::string package = MakePackage();
    ConsoleRunResult r = Run({"--list", package, "--json"});
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    nlohmann::json listing = nlohmann::json::parse(r.output);
    EXPECT_EQ(listing["package"], package);
    EXPECT_EQ(listing["version"], 0);
    EXPECT_EQ(listing["digest"], digest);
    EXPECT_EQ(listing["deleteAllApps"], true);
    // Firmware comes first and the user's entries follow in the order they were added. Entries
    // with no CID, or a CID of 0, show null.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"group":"firmware","userDirectory":"","appDirectory":"","name":"fw.bin","kind":"firmware","size":100,"cid":null},
        {"group":"userSpace","userDirectory":"user1","appDirectory":"lib","name":"libpay.so","kind":"library","size":30,"cid":4660},
        {"group":"userSpace","userDirectory":"user1","appDirectory":"pay","name":"pay.bin","kind":"application","size":40,"cid":66},
        {"group":"userSpace","userDirectory":"user1","appDirectory":"pay/res","name":"logo.bmp","kind":"file","size":7,"cid":null}
    ])");
    EXPECT_EQ(listing["files"], expected) << listing["files"].dump(1);
    // The listing may extract files into TMPDIR, but nothing may remain there afterwards.
    EXPECT_TRUE(fs::is_empty(dir.Tmp())) << "the listing leaves no extracted file behind";
}

TEST_F(PackageListingTest, TableForPeople)
{
    std::string package = MakePackage();
    ConsoleRunResult r = Run({"--list", package});
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, digest)) << r.output;
    // The header line ends in "CID", so CID is the last column.
    EXPECT_TRUE(Contains(r.output, "CID\n")) << "the column header";
    bool appRow = false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (Contains(line, "pay.bin")) {
            appRow = true;
            // The spaces around 40 keep the size from matching inside another number. The CID is
            // shown as four hex digits.
            EXPECT_TRUE(Contains(line, "user1") && Contains(line, "application") && Contains(line, " 40 ") &&
                        Contains(line, "0x0042"))
                << line;
        }
    }
    EXPECT_TRUE(appRow) << r.output;
}

TEST_F(PackageListingTest, PackagesThatDoNotOpenSayWhy)
{
    std::string package = MakePackage();
    Bytes damaged = ReadBytes(package);
    // Flipping one bit at offset 100 must be reported the same way as plain text.
    damaged[100] ^= 1;
    const struct {
        std::string path;
        Bytes bytes;
        std::vector<std::string> reasons;  // either language
    } cases[] = {
        {dir.File("text.pkg"), {'h', 'i'}, {"not a download package", "不是下载包"}},
        {dir.File("damaged.pkg"), damaged, {"not a download package", "不是下载包"}},
        {dir.File("missing.pkg"), {}, {"No such file", "失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The missing case has no bytes, so no file is written and the path does not exist.
        if (!c.bytes.empty())
            WriteBytes(c.path, c.bytes);
        ConsoleRunResult r = Run({"--list", c.path, "--json"});
        ASSERT_TRUE(r.started);
        // Exit code 1 means the package did not open; exit code 2, below, means the usage was
        // wrong.
        EXPECT_EQ(r.exitCode, 1);
        // Either the English or the Chinese message is accepted.
        EXPECT_TRUE(Contains(r.output, c.reasons[0]) || Contains(r.output, c.reasons[1])) << r.output;
        EXPECT_TRUE(Contains(r.output, c.path)) << r.output;
    }
    ConsoleRunResult usage = Run({"--list"});
    EXPECT_EQ(usage.exitCode, 2) << usage.output;
    EXPECT_TRUE(Contains(usage.output, "--list PACKAGE")) << usage.output;
}

}  // namespace
