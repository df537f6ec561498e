// Reading a parameter file and writing it back: the byte-exact round trip, the order of the
// written file, encodings and line ends, and the bad input that must be reported per line
// without changing any line the operator did not edit.
#include "params/paramfile.h"
#include "params/paramrules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Code = ParamProblemCode;

// The row of a name (the first one).
size_t RowOf(const ParamFile& file, const std::string& name)
{
    const auto& rows = file.Rows();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const PARAM_ROW& r) { return r.name == name; });
    EXPECT_NE(it, rows.end()) << name;
    return static_cast<size_t>(it - rows.begin());
}

std::string Composed(const ParamFile& file)
{
    std::optional<std::string> bytes = file.Compose();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

std::vector<std::string> SplitKeepingEnds(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The separator counts only as a line holding "&." alone, with blanks around it allowed; "&" and
// ".&" do not count, so the first text is refused and the second, whose separator is padded with
// blanks, is accepted.
TEST(ParamFile, WithoutSeparatorLineItIsNoParameterFile)
{
    ParamFile file;
    EXPECT_FALSE(file.Parse("A=1\nB=2\n&\n.&\n"));
    EXPECT_TRUE(file.Parse("A=1\n  &.  \n"));
}

TEST(ParamFile, UnchangedFilesComeBackByteForByte)
{
    // Each case is parsed and composed again and must give back the same bytes. The cases cover
    // blanks around names and values, blank lines, CRLF, LF, mixed and missing line ends, a BOM,
    // GB18030 text, a repeated name, and lines without "=".
    const std::vector<std::pair<const char*, std::string>> files = {
        {"LF", "A=1\nB=x\n&.\nA=INT[0,9]\n"},
        {"CRLF, blanks, blank lines", "  A = 1 \r\n\r\nB=x\r\n&.\r\n\r\n A=STRING[0,9] \r\n"},
        {"no final line end", "H=s\nA=1\n&.\nH=HIDE"},
        {"mixed line ends", "A=1\r\nB=2\nC=3\r\n&.\n"},
        {"UTF-8 BOM", "\xEF\xBB\xBF" "A=中文\n&.\nA=STRING[0,4]\n"},
        {"GB18030", "A=\xD6\xD0\xCE\xC4\r\n&.\r\nA=SELECT[\xCA\xC7=\xD6\xD0\xCE\xC4,B=2]\r\n"},
        {"lines the reader skips", "comment\nA=1\nA=2\n&.\nno definition\nA=FLOAT\n"},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        ParamFile file;
        ASSERT_TRUE(file.Parse(bytes));
        EXPECT_EQ(Composed(file), bytes);
        // An edit undone is no edit.
        size_t row = file.VisibleRows().front();
        // The undo check runs only when the first visible row accepts "9". Writing back its
        // loadedValue must restore the original bytes, so the writer has to compare each row with
        // its loaded value, not just note that SetValue was called.
        if (file.SetValue(row, "9")) {
            EXPECT_NE(Composed(file), bytes);
            file.SetValue(row, file.Rows()[row].loadedValue);
            EXPECT_EQ(Composed(file), bytes);
        }
    }
}

// A value with no definition line is typed as STRING with maxLength 0 and stays editable. A
// 500-character value is then accepted without adding an invalid edit or a message.
TEST(ParamFile, ValueWithoutDefinitionIsEditableWithoutLimits)
{
    ParamFile file;
    ASSERT_TRUE(file.Parse("FREE=abc\nN=1\n&.\nN=NUMBER[1,2]\n"));
    const PARAM_ROW& row = file.Rows()[RowOf(file, "FREE")];
    EXPECT_EQ(row.attribute.type, PARAM_STRING);
    EXPECT_EQ(row.attribute.maxLength, 0);
    EXPECT_FALSE(row.readOnly);
    EXPECT_TRUE(file.SetValue(RowOf(file, "FREE"), std::string(500, 'z')));
    EXPECT_TRUE(file.InvalidEdits().empty());
    EXPECT_TRUE(file.Messages().empty());
}

// Rows defined as HIDE (matched in any case, so "hide" counts) are composed ahead of the other
// rows, in their original order. The definition lines after "&." keep their order. Only A and B
// remain visible.
TEST(ParamFile, HiddenEntriesAreWrittenFirst)
{
    ParamFile file;
    ASSERT_TRUE(file.Parse("A=1\r\nH1=secret\r\nB=2\r\nH2=x\r\n&.\r\nH1=HIDE\r\nA=STRING\r\n"
                           "H2=hide\r\nB=INT[0,9]\r\n"));
    EXPECT_EQ(file.VisibleRows().size(), 2u);
    ASSERT_TRUE(file.SetValue(RowOf(file, "B"), "7"));
    EXPECT_EQ(Composed(file), "H1=secret\r\nH2=x\r\nA=1\r\nB=7\r\n&.\r\nH1=HIDE\r\nA=STRING\r\n"
                              "H2=hide\r\nB=INT[0,9]\r\n");
    // Hidden and read-only rows cannot be set.
    EXPECT_FALSE(file.SetValue(RowOf(file, "H1"), "changed"));
}

// BOOLEAN[1,0] shows its first value as 是 and its second as 否. SELECT[A=01,B=02] stores 01 for A.
// A plain SELECT[X,Y] stores the shown text itself. Each edit goes through ParamStoredValue before
// SetValue.
TEST(ParamFile, BooleanAndSelectShowDisplayTextsAndStoreTheirValues)
{
    ParamFile file;
    ASSERT_TRUE(file.Parse("ON=1\nSEL=02\nPLAIN=X\n&.\nON=BOOLEAN[1,0]\nSEL=SELECT[A=01,B=02]\n"
                           "PLAIN=SELECT[X,Y]\n"));
    const size_t on = RowOf(file, "ON"), sel = RowOf(file, "SEL"), plain = RowOf(file, "PLAIN");
    EXPECT_EQ(ParamDisplayText(file.Rows()[on].attribute, file.Rows()[on].value), "是");
    EXPECT_EQ(ParamDisplayText(file.Rows()[sel].attribute, file.Rows()[sel].value), "B");
    ASSERT_TRUE(file.SetValue(on, ParamStoredValue(file.Rows()[on].attribute, "否")));
    ASSERT_TRUE(file.SetValue(sel, ParamStoredValue(file.Rows()[sel].attribute, "A")));
    ASSERT_TRUE(file.SetValue(plain, ParamStoredValue(file.Rows()[plain].attribute, "Y")));
    EXPECT_EQ(Composed(file), "ON=0\nSEL=01\nPLAIN=Y\n&.\nON=BOOLEAN[1,0]\nSEL=SELECT[A=01,B=02]\n"
                              "PLAIN=SELECT[X,Y]\n");
}

// The GB18030 value is held as UTF-8 ("旧"). After an edit the whole file is written back in
// GB18030 with its CRLF line ends, and the unedited lines come back byte for byte.
TEST(ParamFile, Gb18030FileKeepsItsEncodingAndLineEnds)
{
    // "名称=旧" in GB18030, CRLF, with a GB18030 SELECT.
    const std::string bytes = "N=\xBE\xC9\r\nS=1\r\n&.\r\nN=STRING[0,4]\r\n"
                              "S=SELECT[\xCA\xC7=1,\xB7\xF1=0]\r\n";
    ParamFile file;
    ASSERT_TRUE(file.Parse(bytes));
    EXPECT_EQ(file.Encoding(), TextEncoding::Gb18030);
    EXPECT_EQ(file.Rows()[RowOf(file, "N")].value, "旧");
    EXPECT_EQ(ParamDisplayText(file.Rows()[RowOf(file, "S")].attribute, "1"), "是");
    ASSERT_TRUE(file.SetValue(RowOf(file, "N"), "中文"));
    EXPECT_EQ(Composed(file), "N=\xD6\xD0\xCE\xC4\r\nS=1\r\n&.\r\nN=STRING[0,4]\r\n"
                              "S=SELECT[\xCA\xC7=1,\xB7\xF1=0]\r\n");
}

struct BadInputCase {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int, Code>> messages;  // line (from 1, 0 = file), problem
    // True when the whole file refuses every edit, not just single rows.
    bool fileReadOnly;
    std::vector<std::string> readOnlyRows;       // names whose first row cannot be edited
};

std::vector<BadInputCase> BadInputCases()
{
    std::string big = "A=1\nB=2\n&.\n";
    while (big.size() <= 2 * 1024 * 1024)
        big += "C=STRING[0,64]      # padding of a file that is far too large\n";
    // A faulty definition makes only its own row read-only (A in the first three cases). A bad
    // encoding or an oversized file makes the whole file read-only. Repeated names report the
    // second value line (2) and the second definition line (6).
    return {
        {"unknown type", "A=1\nB=2\n&.\nA=FLOAT[1,2]\n", {{4, Code::UnknownType}}, false, {"A"}},
        {"unbalanced brackets", "A=1\nB=2\n&.\nA=STRING[1,5\n", {{4, Code::UnbalancedBrackets}}, false, {"A"}},
        {"SELECT without pairs", "A=1\nB=2\n&.\nA=SELECT[]\n", {{4, Code::SelectNoCandidates}}, false, {"A"}},
        {"repeated names", "A=1\nA=2\nB=2\n&.\nA=STRING[0,3]\nA=INT\n",
         {{2, Code::DuplicateName}, {6, Code::DuplicateDefinition}}, false, {}},
        {"value longer than allowed", "A=abcdef\r\nB=2\r\n&.\r\nA=STRING[2,5]\r\n",
         {{1, Code::ValueTooLong}}, false, {}},
        {"lines without =", "junk\nB=2\n&.\nB=\nnot a definition\n",
         {{1, Code::NoEquals}, {5, Code::NoEquals}}, false, {}},
        {"neither UTF-8 nor GB18030", "A=\xFF\xFE\nB=2\n&.\nB=INT\n", {{1, Code::BadEncoding}}, true, {"B"}},
        {"2 MiB file", big, {{0, Code::FileTooLarge}}, true, {}},
    };
}

TEST(ParamFile, BadInputIsReportedPerLineAndUntouchedLinesStayByteExact)
{
    // For every case, Parse must succeed despite the problems. The messages are compared as (line,
    // code) pairs in the order reported.
    for (const BadInputCase& c : BadInputCases()) {
        SCOPED_TRACE(c.what);
        ParamFile file;
        ASSERT_TRUE(file.Parse(c.bytes));
        std::vector<std::pair<int, Code>> messages;
        for (const PARAM_MESSAGE& m : file.Messages())
            messages.emplace_back(m.line, m.problem.code);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(file.ReadOnly(), c.fileReadOnly);
        for (const std::string& name : c.readOnlyRows)
            EXPECT_FALSE(file.SetValue(RowOf(file, name), "5")) << name;

        // Edit B where the file allows it: only B's line changes.
        const bool edited = !file.Rows().empty() && file.SetValue(RowOf(file, "B"), "5");
        // B can be edited exactly when the file as a whole is not read-only.
        EXPECT_EQ(edited, !c.fileReadOnly);
        const std::string out = Composed(file);
        // A file that refused the edit is composed back unchanged, byte for byte, including the
        // oversized one.
        if (!edited) {
            EXPECT_EQ(out, c.bytes);
            continue;
        }
        std::vector<std::string> before = SplitKeepingEnds(c.bytes);
        std::vector<std::string> after = SplitKeepingEnds(out);
        // Lines are compared with their line ends kept, so the edit must not add, drop or reorder
        // lines.
        ASSERT_EQ(before.size(), after.size());
        bool definitions = false;
        for (size_t i = 0; i < before.size(); ++i) {
            // Once the "&." line is reached, every later line must stay byte-exact, including
            // definition lines that start with "B=". Before it, a value line starting with "B="
            // must now start with "B=5".
            definitions = definitions || before[i].rfind("&.", 0) == 0;
            if (!definitions && before[i].rfind("B=", 0) == 0)
                EXPECT_EQ(after[i].substr(0, 3), "B=5");
            else
                EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
        }
    }
}

TEST(ParamFile, InvalidEditsAreListedWithTheirLines)
{
    ParamFile file;
    ASSERT_TRUE(file.Parse("A=abc\nN=5\nOLD=toolongvalue\n&.\nA=STRING[2,5]\nN=INT[1,9]\n"
                           "OLD=STRING[0,3]\n"));
    ASSERT_TRUE(file.SetValue(RowOf(file, "A"), "a"));
    ASSERT_TRUE(file.SetValue(RowOf(file, "N"), "7"));
    std::vector<PARAM_MESSAGE> invalid = file.InvalidEdits();
    // The unedited, already invalid OLD is reported when read, not as an edit.
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].line, 1);
    EXPECT_EQ(invalid[0].problem.code, Code::ValueTooShort);
    ASSERT_EQ(file.Messages().size(), 1u);
    EXPECT_EQ(file.Messages()[0].line, 3);
}

} // namespace
