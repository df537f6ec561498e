// Packages made from files with Chinese names: the stored names are GB18030 bytes (written
// here by hand from the table: "应用" D3A6 D3C3, "图标" CDBC B1EA), the listing shows them as
// text, and a reopened package is written back byte for byte. "[Options] CodePage=UTF-8"
// stores UTF-8 instead.
#include "toolrun.h"

#include "package/packagedocument.h"

#include <nlohmann/json.hpp>

#include <set>

namespace {

using namespace cmdline;

const std::string kAppDirectoryGb = "\xD3\xA6\xD3\xC3";
const std::string kIconGb = "\xCD\xBC\xB1\xEA";

class ChineseNamesTest : public ToolTest {
protected:
    // The folder "应用" with "图标.bmp" and "readme.txt", packed below user1.
    std::string MakePackage()
    {
        MakeFile("src/应用/图标.bmp", Filled(25, 7));
        MakeFile("src/应用/readme.txt", {'h', 'i'});
        const std::string package = dir.File("p.pkg");
        ConsoleRunResult r = Run({"-a", package, "-c", "-f", dir.File("src/应用"), "-g", "1", "-e", "-m", "0"});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return package;
    }

    static bool HasBytes(const Bytes& file, const std::string& bytes)
    {
        return std::string(file.begin(), file.end()).find(bytes) != std::string::npos;
    }
};

TEST_F(ChineseNamesTest, StoredInGb18030ListedAsTextAndReopenedUnchanged)
{
    const std::string package = MakePackage();
    const Bytes file = ReadBytes(package);
    // PathName records: the directory, "/", the file name, NUL.
    EXPECT_TRUE(HasBytes(file, kAppDirectoryGb + "/" + kIconGb + ".bmp" + std::string(1, '\0')));
    EXPECT_TRUE(HasBytes(file, kAppDirectoryGb + "/readme.txt" + std::string(1, '\0')));
    EXPECT_FALSE(HasBytes(file, "应用")) << "no UTF-8 name is stored";

    ConsoleRunResult r = Run({"--list", package, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const nlohmann::json files = nlohmann::json::parse(r.output)["files"];
    ASSERT_EQ(files.size(), 2u) << files.dump(1);
    std::set<std::string> names;
    for (const auto& f : files) {
        EXPECT_EQ(f["appDirectory"], "应用");
        names.insert(f["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"图标.bmp", "readme.txt"}));

    // Opened and written again: the same bytes, names included.
    RecordingUi ui;
    PackageDocument document(ui);
    ASSERT_TRUE(document.OpenPackage(package));
    const std::string again = dir.File("again.pkg");
    ASSERT_TRUE(document.SavePackage(again));
    EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
    EXPECT_EQ(ReadBytes(again), file);

    // A file added to the reopened package by the tool keeps the others as they were.
    MakeFile("more/客户.txt", {'c'});
    r = Run({"-a", package, "-f", dir.File("more/客户.txt"), "-g", "1", "-d", "应用", "-e", "-m", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes grown = ReadBytes(package);
    EXPECT_TRUE(HasBytes(grown, kAppDirectoryGb + "/" + kIconGb + ".bmp" + std::string(1, '\0')));
    EXPECT_TRUE(HasBytes(grown, kAppDirectoryGb + "/\xBF\xCD\xBB\xA7.txt" + std::string(1, '\0')));  // "客户"
}

TEST_F(ChineseNamesTest, Utf8CodePageStoresUtf8Names)
{
    fs::create_directories(Home());
    WriteText(Home() + "/tdtool.ini", "[Options]\nCodePage=UTF-8\n");
    const Bytes file = ReadBytes(MakePackage());
    EXPECT_TRUE(HasBytes(file, "\xE5\xBA\x94\xE7\x94\xA8/\xE5\x9B\xBE\xE6\xA0\x87.bmp" + std::string(1, '\0')));
    EXPECT_FALSE(HasBytes(file, kAppDirectoryGb));
}

}  // namespace
