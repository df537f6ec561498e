// The headless parameter commands of tdtool: showing the parameter files of a package as JSON,
// setting values that are written back into the package, and refusing bad values without
// touching the package.
#include "support/temp_home.h"
#include "support/tool_process.h"

#include "package/packagedocument.h"
#include "params/paramset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace {

class QuietUi : public PackageUi {
public:
    bool AskYesNo(const std::string&, bool) override { return true; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInformation(const std::string&) override {}
    std::vector<std::string> errors;
};

// GB18030 ("北京" = B1B1 BEA9), CRLF.
const std::string kPos = "NAME=abc\r\nFLAG=1\r\nCITY=\xB1\xB1\xBE\xA9\r\nMODEL=T1\r\n&.\r\n"
                         "NAME=STRING[2,5]\r\nFLAG=BOOLEAN[1,0]\r\nCITY=STRING[0,4]\r\n"
                         "MODEL=READ_ONLY\r\nBAD=SELECT[]\r\n";

// Opens in binary mode so CRLF pairs and GB18030 bytes compare byte for byte; a file that cannot
// be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JSON line of a run's output (standard error, merged into it, carries messages).
nlohmann::json JsonOf(const std::string& output)
{
    // Messages come first and the JSON result comes last, so the last line that starts with a
    // brace is taken; with no such line the whole output is parsed, and nlohmann::json::parse
    // throws if that is not JSON.
    size_t start = output.rfind("\n{");
    return nlohmann::json::parse(start == std::string::npos ? output : output.substr(start + 1));
}

class ParamsCommandTest : public ::testing::Test {
protected:
    // Every test starts from a package holding only pos.txt, built through PackageDocument rather
    // than by the tool under test.
    void SetUp() override
    {
        ASSERT_FALSE(home_.Path().empty());
        std::string file = home_.File("pos.txt");
        // Binary mode keeps the CRLF line ends of kPos exactly as written.
        std::ofstream(file, std::ios::binary) << kPos;
        QuietUi ui;
        PackageDocument document(ui);
        TaskFile entry;
        entry.path = file;
        entry.name = "pos.txt";
        // The file is placed under the directory that EnsureUserDirectory(1000, 0) returns;
        // PosFileOf later expects this to be the only parameter file.
        ASSERT_TRUE(document.Tree().PlaceFile(document.Tree().EnsureUserDirectory(1000, 0), entry));
        ASSERT_TRUE(document.SavePackage(package_));
        // QuietUi collects every ShowError, so an empty list means saving raised no error.
        ASSERT_TRUE(ui.errors.empty());
    }

    TOOL_RUN Run(const std::vector<std::string>& args)
    {
        return RunTool(args, home_.Path(), home_.Path(), 30000);
    }

    // The bytes of pos.txt inside a package.
    std::string PosFileOf(const std::string& package)
    {
        // Reopens the package and loads its parameter files from the tree root; returning an empty
        // string when none was found keeps the caller's comparison failing instead of reading
        // Source(0) of an empty set.
        QuietUi ui;
        PackageDocument document(ui);
        EXPECT_TRUE(document.OpenPackage(package));
        ParamSet params;
        params.Load(document.Tree().Root());
        EXPECT_EQ(params.Count(), 1u);
        return params.Count() ? ReadAll(params.Source(0).path) : std::string();
    }

    TempHome home_;
    // Initialised from home_, which works only because home_ is declared above it and so is
    // constructed first.
    std::string package_ = home_.File("p.pkg");
};

TEST_F(ParamsCommandTest, ShowListsFilesParametersAndMessages)
{
    TOOL_RUN run = Run({"--params-show", package_});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    nlohmann::json out = JsonOf(run.output);
    ASSERT_EQ(out["files"].size(), 1u);
    const auto& file = out["files"][0];
    EXPECT_EQ(file["name"], "pos.txt");
    EXPECT_EQ(file["encoding"], "GB18030");
    const auto& rows = file["parameters"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["name"], "NAME");
    // NAME=STRING[2,5] gives the maximum length 5.
    EXPECT_EQ(rows[0]["maxLength"], 5);
    // FLAG=1 is shown through the BOOLEAN[1,0] choices, and the choice for 0 is listed under the
    // key "0".
    EXPECT_EQ(rows[1]["display"], "是");
    EXPECT_EQ(rows[1]["choices"]["0"], "否");
    // CITY is stored as GB18030 bytes in the package but appears as UTF-8 text in the JSON.
    EXPECT_EQ(rows[2]["value"], "北京");
    EXPECT_EQ(rows[3]["readOnly"], true);
    ASSERT_EQ(file["messages"].size(), 1u);
    EXPECT_EQ(file["messages"][0]["line"], 10);
    EXPECT_EQ(file["messages"][0]["text"], "Line 10: SELECT has no candidates");
}

TEST_F(ParamsCommandTest, SetWritesTheFileBackIntoTheSavedPackage)
{
    const std::string out = home_.File("out.pkg");
    // Assignments take the form FILE:NAME=VALUE, and --output names a separate package to write.
    TOOL_RUN run = Run({"--params-set", package_, "--output", out, "pos.txt:FLAG=0",
                        "pos.txt:CITY=上海"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    nlohmann::json result = JsonOf(run.output);
    // One entry per accepted assignment, here FLAG and CITY.
    EXPECT_EQ(result["set"].size(), 2u);
    // "上海" in GB18030 is C9CF BAA3; every other line is as it was.
    EXPECT_EQ(PosFileOf(out), "NAME=abc\r\nFLAG=0\r\nCITY=\xC9\xCF\xBA\xA3\r\nMODEL=T1\r\n&.\r\n"
                              "NAME=STRING[2,5]\r\nFLAG=BOOLEAN[1,0]\r\nCITY=STRING[0,4]\r\n"
                              "MODEL=READ_ONLY\r\nBAD=SELECT[]\r\n");
    // The input package still holds the original bytes, because the changes went only to the
    // --output package.
    EXPECT_EQ(PosFileOf(package_), kPos);
}

TEST_F(ParamsCommandTest, RefusalsLeaveThePackageAlone)
{
    // Byte snapshot of the package, compared after every refused run.
    const std::string before = ReadAll(package_);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pos.txt:NAME=a", "Line 1: The value has 1 characters, fewer than the minimum 2"},
        {"pos.txt:FLAG=yes", "neither the TRUE nor the FALSE value"},
        {"pos.txt:MODEL=T2", "The parameter \"MODEL\" cannot be changed"},
        {"pos.txt:NONE=1", "has no parameter \"NONE\""},
        {"other.txt:NAME=ab", "no parameter file \"other.txt\""},
        {"NAME=ab", "Expected \"FILE:NAME=VALUE\""},
    };
    for (const auto& [assignment, message] : cases) {
        SCOPED_TRACE(assignment);
        TOOL_RUN run = Run({"--params-set", package_, "pos.txt:CITY=ok", assignment});
        EXPECT_NE(run.exitStatus, 0);
        // Only a distinctive part of each message is searched for, so the surrounding wording is
        // free to differ.
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        EXPECT_EQ(ReadAll(package_), before);
    }
}

} // namespace
