/*
 * These tests check how a workbook of records is matched to barcode templates. Open reads the
 * .xls, drops every template that has no sheet of its name, or swaps the whole list for the
 * templates carried in a sheet named Template, and counts records from the longest sheet.
 * ApplyRecord(n) then writes row n of each template's sheet into that template's params, matching
 * header cells to display names and filling the certificate and key fields from their columns.
 * Open must come first, since it changes the list that later ApplyRecord calls index into.
 */
#include "barcode/barcodeparams.h"
#include "barcode/barcoderecords.h"
#include "unit/barcode/barcodetestkit.h"

#include <gtest/gtest.h>

namespace {

using barcodetest::TemplateFile;
using barcodetest::WriteXls;

// Builds a template whose two params are shown as MID and Title, with the starting values 0 and t.
// A parse failure is reported by EXPECT, because this helper returns a value and cannot use
// ASSERT.
BARCODE_DATA Template(const std::string& name)
{
    BARCODE_DATA data;
    std::string error;
    EXPECT_TRUE(ParseBarcodeTemplate(TemplateFile(name, "", {{"__mech_id__", "MID"}, {"__title__", "Title"}},
                                                  {{"__mech_id__", "0"}, {"__title__", "t"}}),
                                     data, error))
        << error;
    return data;
}

std::string Value(const BARCODE_DATA& data, const std::string& key)
{
    const auto rows = BarcodeParamRows(data);
    const BARCODE_PARAM_ROW* row = FindParamRow(rows, key);
    return row != nullptr ? row->value : "<none>";
}

// Each test writes its workbooks into its own scratch directory.
class BarcodeRecords : public ::testing::Test {
protected:
    officetest::ScratchDir dir_;
};

TEST_F(BarcodeRecords, RecordsFillTheTemplatesAndOutOfRangeChangesNothing)
{
    const std::string path = dir_.File("records.xls");
    // Sheet A holds four records under a header naming Title, MID and the certificate column. B
    // has two records, and C is a header with no template behind it.
    ASSERT_TRUE(WriteXls(dir_, path,
                         {{"A", {{"Title", "MID", "\xE8\xAF\x81\xE4\xB9\xA6ID"},  // 证书ID
                                 {"a1", "m1", "c1"}, {"a2", "m2", ""}, {"a3", "m3", ""}, {"a4", "m4", ""}}},
                          {"B", {{"MID"}, {"b1"}, {"b2"}}},
                          {"C", {{"MID"}}}}));
    std::vector<BARCODE_DATA> templates = {Template("A"), Template("B"), Template("X")};
    BarcodeRecordBook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, templates, error)) << error;
    EXPECT_EQ(book.Count(), 4u);  // the longest sheet
    // No "Template" sheet: X has no sheet and leaves the list.
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[1].name, "B");
    // Every sheet is listed in workbook order, including C, which no template uses.
    EXPECT_EQ(book.TemplateSheetNames(), (std::vector<std::string>{"A", "B", "C"}));

    // Records count from 1, and record 1 is the first row under the header.
    ASSERT_TRUE(book.ApplyRecord(1, templates));
    EXPECT_EQ(Value(templates[0], "__title__"), "a1");
    EXPECT_EQ(Value(templates[0], "__mech_id__"), "m1");
    EXPECT_EQ(templates[0].certId, "c1");
    EXPECT_EQ(Value(templates[1], "__mech_id__"), "b1");
    // The title is overwritten with an empty text, not left at the template's starting "t".
    EXPECT_EQ(Value(templates[1], "__title__"), "");  // no column for it

    // Record 4 leaves A's certificate cell empty, so certId is cleared, and it is past B's last
    // row, so B's MID is emptied as well.
    ASSERT_TRUE(book.ApplyRecord(4, templates));
    EXPECT_EQ(Value(templates[0], "__mech_id__"), "m4");
    EXPECT_EQ(templates[0].certId, "");
    EXPECT_EQ(Value(templates[1], "__mech_id__"), "");  // B has only two records

    const std::vector<BARCODE_DATA> before = templates;
    // Valid records run from 1 to Count. Record 0 and record 5 both fail and leave every param set
    // exactly as it was.
    for (uint64_t n : {0u, 5u}) {
        EXPECT_FALSE(book.ApplyRecord(n, templates)) << n;
        EXPECT_EQ(templates[0].paramXml, before[0].paramXml);
        EXPECT_EQ(templates[1].paramXml, before[1].paramXml);
    }
}

// Row 1 of the Template sheet is a header, and each later non-empty cell holds one whole template
// file. The empty row is skipped. T2 stays in the list even though it has no sheet.
TEST_F(BarcodeRecords, TemplateSheetReplacesTheList)
{
    const std::string path = dir_.File("carried.xls");
    ASSERT_TRUE(WriteXls(dir_, path,
                         {{"Template", {{"Templates"},
                                        {TemplateFile("T1", "<l/>", {{"__mech_id__", "MID"}}, {{"__mech_id__", ""}})},
                                        {""},
                                        {TemplateFile("T2", "", {}, {{"__title__", ""}})}}},
                          {"T1", {{"MID"}, {"900"}}}}));
    std::vector<BARCODE_DATA> templates = {Template("old")};
    BarcodeRecordBook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, templates, error)) << error;
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[0].name, "T1");
    EXPECT_EQ(templates[1].name, "T2");
    EXPECT_EQ(book.Count(), 1u);
    ASSERT_TRUE(book.ApplyRecord(1, templates));
    EXPECT_EQ(Value(templates[0], "__mech_id__"), "900");

    // A carried text that is no template stops the load; the list stays as it was.
    const std::string broken = dir_.File("broken.xls");
    // A cell that does not parse as a template fails Open. The error points at the sheet and row
    // ("Template!2"), and the old list is kept.
    ASSERT_TRUE(WriteXls(dir_, broken, {{"Template", {{"Templates"}, {"<barcode><name>"}}}}));
    templates = {Template("old")};
    EXPECT_FALSE(book.Open(broken, templates, error));
    EXPECT_NE(error.find("Template!2"), std::string::npos) << error;
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].name, "old");
}

TEST_F(BarcodeRecords, KeyColumnsFillTheKeyMaterialAsWritten)
{
    const std::string cert = "\xE8\xAF\x81\xE4\xB9\xA6ID";  // 证书ID
    const std::string priv = "\xE7\xA7\x81\xE9\x92\xA5";    // 私钥
    const std::string pub = "\xE5\x85\xAC\xE9\x92\xA5";     // 公钥
    // Record 3 carries a 63-character private key and a certificate id with a dot, and both still
    // go through unchanged.
    const std::string k64(64, 'A'), k128(128, 'B');
    const std::string path = dir_.File("keys.xls");
    ASSERT_TRUE(WriteXls(dir_, path, {{"A", {{"MID", cert, priv, pub},
                                             {"1", "", "", ""},
                                             {"2", "C2", k64, k128},
                                             {"3", "C.3", k64.substr(1), k128},
                                             {"4", "", "", k128}}}}));
    std::vector<BARCODE_DATA> templates = {Template("A")};
    BarcodeRecordBook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, templates, error)) << error;
    // The terminal judges the keys; the workbook's values go to it unchanged.
    const struct {
        uint64_t record;
        std::string certId, privateKey, publicKey;
        bool keyMaterial;
    } cases[] = {
        {1, "", "", "", false},
        {2, "C2", k64, k128, true},
        {3, "C.3", k64.substr(1), k128, true},
        {4, "", "", k128, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(book.ApplyRecord(c.record, templates)) << c.record;
        EXPECT_EQ(templates[0].certId, c.certId) << c.record;
        EXPECT_EQ(templates[0].privateKey, c.privateKey) << c.record;
        EXPECT_EQ(templates[0].publicKey, c.publicKey) << c.record;
        EXPECT_EQ(HasKeyMaterial(templates[0]), c.keyMaterial) << c.record;
    }
}

} // namespace
