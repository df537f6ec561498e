// The Q7 batch workbook: header matching, pending rows, served serial numbers and the rows
// whose key material stops a batch.
#include "barcode/q7workbook.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "office/excelunit.h"
#include "office/xlswriter.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A good row needs these lengths; the bad-key cases shorten each one by a single character.
const std::string kPrivate(64, 'A');
const std::string kPublic(128, 'B');

// Each test gets its own temporary home; Write always produces batch.xls there, so a second Write
// replaces the first.
class Q7WorkbookTest : public ::testing::Test {
protected:
    // Writes a one-sheet .xls workbook; rows[0] is the header row.
    std::string Write(const std::vector<std::vector<std::string>>& rows)
    {
        WORKBOOK_DATA book;
        book.sheets.emplace_back("Sheet1");
        // Cells are 1-based, so rows[0] becomes spreadsheet row 1; empty strings are skipped,
        // which leaves those cells blank instead of holding empty text.
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].empty())
                    book.sheets[0].Set(uint32_t(r + 1), uint32_t(c + 1), rows[r][c], true);
        const std::string path = home_.File("batch.xls");
        std::string error;
        EXPECT_TRUE(WriteXlsWorkbook(path, book, &error)) << error;
        return path;
    }

    TempHome home_;
};

TEST_F(Q7WorkbookTest, ReadsRowsInAnyColumnOrderAndAddsTheSerialColumn)
{
    // Headers match in any column order, and spaces around a header are ignored.
    const std::string path = Write({
        {"终端号", " 商户代码 ", "二维码内容", "静态支付地址2", "商户名称"},
        {"T1", "M1", "https://a", "addr2", "  一二三四五六七八九十一二三四五六七八九十廿卅  "},
        {"T2", "M2", "https://b"},
    });
    Q7BatchWorkbook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, error)) << error;
    // Counts data rows only, not the header.
    EXPECT_EQ(book.DataRowCount(), 2);
    Q7_PARAM_DATA row;
    ASSERT_TRUE(book.ReadNextPendingRow(row, error));
    // The spreadsheet row number, with the header on row 1.
    EXPECT_EQ(book.CurrentRow(), 2);
    EXPECT_EQ(row.terminalId, "T1");
    EXPECT_EQ(row.merchantCode, "M1");
    EXPECT_EQ(row.content, "https://a");
    // Index 1 holds the column whose header ends in 2.
    EXPECT_EQ(row.staticPayAddress[1], "addr2");
    // Trimmed and cut to 20 bytes of GB18030: ten Chinese characters, as the device holds.
    EXPECT_EQ(row.merchantName, "一二三四五六七八九十");
    // Records the serial number for the row just read, to be written on save.
    book.MarkServed("SN-A");
    ASSERT_TRUE(book.ReadNextPendingRow(row, error));
    EXPECT_EQ(row.merchantCode, "M2");
    book.MarkServed("SN-B");
    // Running out of rows returns false with an empty error, which tells the end of the data apart
    // from a failure.
    EXPECT_FALSE(book.ReadNextPendingRow(row, error));
    EXPECT_TRUE(error.empty());
    // The serial column is added after the last header, here column 6 after five headers.
    ASSERT_TRUE(book.SaveAndClose(error)) << error;

    TExcelUnit saved;
    ASSERT_TRUE(saved.Open(path));
    EXPECT_EQ(saved.Cell(1, 6), kQ7SerialNumberHeader);
    EXPECT_EQ(saved.Cell(2, 6), "SN-A");
    EXPECT_EQ(saved.Cell(3, 6), "SN-B");
}

TEST_F(Q7WorkbookTest, ServedRowsAreSkippedAndTheirSerialNumbersRemembered)
{
    const std::string path = Write({
        {"商户代码", kQ7SerialNumberHeader},
        {"M1", "SN-OLD"},
        {"M2", ""},
    });
    Q7BatchWorkbook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, error)) << error;
    Q7_PARAM_DATA row;
    ASSERT_TRUE(book.ReadNextPendingRow(row, error));
    EXPECT_EQ(row.merchantCode, "M2");
    EXPECT_EQ(book.CurrentRow(), 3);
    // Serial numbers already in the workbook are remembered as served.
    EXPECT_TRUE(book.IsServed("SN-OLD"));
    EXPECT_FALSE(book.IsServed("SN-NEW"));
}

TEST_F(Q7WorkbookTest, AllRowsServedFindsNothing)
{
    const std::string path = Write({{"商户代码", kQ7SerialNumberHeader}, {"M1", "S1"}, {"M2", "S2"}});
    Q7BatchWorkbook book;
    std::string error;
    ASSERT_TRUE(book.Open(path, error));
    Q7_PARAM_DATA row;
    EXPECT_FALSE(book.ReadNextPendingRow(row, error));
    EXPECT_TRUE(error.empty());
}

struct BadKeyCase {
    std::string certificateId, privateKey, publicKey;
    std::string reason;  // empty: the workbook path
};

TEST_F(Q7WorkbookTest, RowsWithBadKeysStopWithTheRowNumber)
{
    // A malformed id or a key of the wrong length names the field; a row with an empty key field
    // reports the workbook path instead.
    const BadKeyCase cases[] = {
        {"CERT.1", kPrivate, kPublic, "证书ID错误"},
        {"CERT1", kPrivate.substr(1), kPublic, "私钥错误"},
        {"CERT1", kPrivate, kPublic.substr(1), "公钥错误"},
        {"", "", kPublic, ""},
        {"CERT1", kPrivate, "", ""},
    };
    for (const BadKeyCase& c : cases) {
        // A good row first: the bad one is spreadsheet row 3.
        const std::string path = Write({
            {"商户代码", "证书ID", "私钥", "公钥"},
            {"M1", "CERT0", kPrivate, kPublic},
            {"M2", c.certificateId, c.privateKey, c.publicKey},
        });
        Q7BatchWorkbook book;
        std::string error;
        ASSERT_TRUE(book.Open(path, error));
        Q7_PARAM_DATA row;
        ASSERT_TRUE(book.ReadNextPendingRow(row, error)) << error;
        EXPECT_TRUE(Q7RowHasKeys(row));
        // The bad row stops the batch with its spreadsheet row number.
        EXPECT_FALSE(book.ReadNextPendingRow(row, error));
        const std::string reason = c.reason.empty() ? path : c.reason;
        EXPECT_EQ(error, "模板文件中第3行格式不正确![" + reason + "]");
    }
}

TEST_F(Q7WorkbookTest, OpenFailures)
{
    Q7BatchWorkbook book;
    std::string error;
    EXPECT_FALSE(book.Open(home_.File("missing.xls"), error));
    EXPECT_EQ(error, "打开的Excel文件不存在[" + home_.File("missing.xls") + "]");

    const std::string headerOnly = Write({{"商户代码", "终端号"}});
    // The same object is reused after a failed Open; a header with no data rows is refused.
    EXPECT_FALSE(book.Open(headerOnly, error));
    EXPECT_EQ(error, "从模板文件中没有找到下载数据！[" + headerOnly + "]");
}

TEST_F(Q7WorkbookTest, BatchTemplateHasTheFiveTextColumns)
{
    const std::string path = home_.File("BatchTemplate.xls");
    std::string error;
    ASSERT_TRUE(WriteQ7BatchTemplate(path, error)) << error;
    TExcelUnit book;
    ASSERT_TRUE(book.Open(path));
    // RangeValue joins the cells of the range with tabs.
    EXPECT_EQ(book.RangeValue(1, 1, 1, 5), "二维码内容\t商户名称\t收单机构品牌名\t商户代码\t终端号");
    EXPECT_EQ(book.UsedRows(), 1);

    // The directory does not exist, so saving fails and the path appears in the error.
    EXPECT_FALSE(WriteQ7BatchTemplate(home_.File("no/such/dir/x.xls"), error));
    EXPECT_EQ(error, "保存Excel文件失败[" + home_.File("no/such/dir/x.xls") + "]");
}

} // namespace
