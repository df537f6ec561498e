/*
 * Reads and updates the Q7 batch workbook through TExcelUnit. Open maps each entry of the column
 * table to the sheet column whose row-1 header matches, and resets the row cursor.
 * ReadNextPendingRow then moves that cursor down the data rows, filling a Q7_PARAM_DATA from the
 * mapped columns. MarkServed writes a serial number into the row read last, and SaveAndClose
 * writes the changes back to the file. Cells are trimmed and cut to each column's byte capacity.
 */
#include "barcode/q7workbook.h"

#include "common/codepage.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "office/xlswriter.h"

#include <algorithm>
#include <filesystem>

namespace {

using enum StringId;

// One column of the batch workbook: the headers it may have, its capacity (with the NUL of
// the device's record) and where it goes in the row.
struct Q7_COLUMN {
    // otherHeader is a second accepted header, or nullptr when there is none.
    const char* header;
    const char* otherHeader;
    size_t capacity;
    // Exactly one of field and groupField is set per entry; FieldOf chooses by field.
    std::string Q7_PARAM_DATA::*field;
    int group;  // static fields: index into the group arrays; -1 for plain fields
    std::string (Q7_PARAM_DATA::*groupField)[kQ7StaticGroups];
};

const std::vector<Q7_COLUMN>& Columns()
{
    using R = Q7_PARAM_DATA;
    // Built once. Capacities count the record's NUL byte, so a cell keeps capacity - 1 bytes; for
    // example, the terminal id keeps 8 bytes.
    static const std::vector<Q7_COLUMN> columns = {
        {"二维码内容", nullptr, 100, &R::content, -1, nullptr},
        {"商户代码", "商户编号", 50, &R::merchantCode, -1, nullptr},
        {"收单机构品牌名", nullptr, 21, &R::acquirerName, -1, nullptr},
        {"商户名称", nullptr, 21, &R::merchantName, -1, nullptr},
        {"终端号", nullptr, 9, &R::terminalId, -1, nullptr},
        {"证书ID", nullptr, 21, &R::certificateId, -1, nullptr},
        {"私钥", nullptr, 65, &R::privateKey, -1, nullptr},
        {"公钥", nullptr, 129, &R::publicKey, -1, nullptr},
        {kQ7SerialNumberHeader, nullptr, 51, &R::serialNumber, -1, nullptr},
        {"商户编号30", nullptr, 31, &R::merchantNum, -1, nullptr},
        {"门店编号", nullptr, 31, &R::storesNo, -1, nullptr},
        {"静态收单名称1", nullptr, 21, nullptr, 0, &R::staticAcquirerName},
        {"静态商户名称1", nullptr, 21, nullptr, 0, &R::staticMerchantName},
        {"静态支付地址1", nullptr, 512, nullptr, 0, &R::staticPayAddress},
        {"静态收单名称2", nullptr, 21, nullptr, 1, &R::staticAcquirerName},
        {"静态商户名称2", nullptr, 21, nullptr, 1, &R::staticMerchantName},
        {"静态支付地址2", nullptr, 512, nullptr, 1, &R::staticPayAddress},
        {"静态收单名称3", nullptr, 21, nullptr, 2, &R::staticAcquirerName},
        {"静态商户名称3", nullptr, 21, nullptr, 2, &R::staticMerchantName},
        {"静态支付地址3", nullptr, 512, nullptr, 2, &R::staticPayAddress},
    };
    return columns;
}

std::string& FieldOf(Q7_PARAM_DATA& row, const Q7_COLUMN& column)
{
    if (column.field)
        return row.*column.field;
    return (row.*column.groupField)[column.group];
}

// The trimmed cell cut to capacity - 1 bytes of the code page, in whole characters: the
// device's fields hold bytes ("限10个汉字" is 20 bytes).
std::string CellValue(const std::string& cell, size_t capacity)
{
    // capacity must be at least 1, since capacity - 1 is unsigned.
    return CutToCodePageBytes(TrimBlanks(cell), capacity - 1);
}

} // namespace

bool Q7BatchWorkbook::Open(const std::string& path, std::string& error)
{
    // Close resets the cursor and counts of any earlier workbook.
    Close();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = StrPrintf(LoadStr(S_OPEN_XLS_FILE_NO_EXIST), path.c_str());
        return false;
    }
    if (!book_.Open(path)) {
        error = StrPrintf(LoadStr(S_OPEN_FILE_FAILED), book_.LastError().c_str(), path.c_str());
        return false;
    }
    path_ = path;
    const int lastColumn = book_.LastUsedColumn();
    lastRow_ = book_.LastUsedRow();
    columns_.assign(Columns().size(), 0);
    // Walking from the last column to the first lets the leftmost match overwrite. With "商户编号" in
    // column 2 and "商户代码" in column 5, merchantCode reads column 2.
    for (int c = lastColumn; c >= 1; --c) {
        const std::string header = TrimBlanks(book_.Cell(1, c));
        for (size_t i = 0; i < Columns().size(); ++i) {
            const Q7_COLUMN& column = Columns()[i];
            if (header == column.header || (column.otherHeader && header == column.otherHeader))
                columns_[i] = c;  // walking backwards: the first matching column wins
        }
    }
    const auto serial = std::find_if(Columns().begin(), Columns().end(),
                                     [](const Q7_COLUMN& c) { return c.header == std::string(kQ7SerialNumberHeader); });
    // A missing serial column is placed after the last used column and its header is written to
    // row 1. The file changes only on SaveAndClose.
    serialColumn_ = columns_[size_t(serial - Columns().begin())];
    if (serialColumn_ == 0) {
        serialColumn_ = lastColumn + 1;
        book_.SetCell(1, serialColumn_, kQ7SerialNumberHeader);
    }
    // Row 1 is the header, so a last used row of 5 gives 4 data rows.
    dataRows_ = lastRow_ > 1 ? lastRow_ - 1 : 0;
    currentRow_ = 1;
    served_.clear();
    // Set before the empty check, so the workbook stays open even when Open fails for lack of data
    // rows.
    open_ = true;
    if (dataRows_ == 0) {
        error = StrPrintf(LoadStr(S_ERR_CSV_NO_RECORD_INFO), path.c_str());
        return false;
    }
    return true;
}

std::string Q7RowKeyProblem(const Q7_PARAM_DATA& row, const std::string& workbookPath)
{
    const int given = int(!row.certificateId.empty()) + int(!row.privateKey.empty()) + int(!row.publicKey.empty());
    if (given == 0)
        return {};
    // When only some of the three fields are given, the problem text is the workbook path.
    if (given < 3)
        return workbookPath;
    if (row.certificateId.find('.') != std::string::npos)
        return LoadStr(S_Q7_ERR_CERT_ID);
    if (row.privateKey.size() != 64)
        return LoadStr(S_Q7_ERR_PRIVATE_KEY);
    if (row.publicKey.size() != 128)
        return LoadStr(S_Q7_ERR_PUBLIC_KEY);
    return {};
}

bool Q7BatchWorkbook::ReadNextPendingRow(Q7_PARAM_DATA& row, std::string& error)
{
    error.clear();
    // The cursor starts at 1, so the first read takes row 2; reading stops after lastRow_.
    while (open_ && currentRow_ < lastRow_) {
        // Resetting the row keeps unmapped fields empty and stops values from carrying over from
        // the previous row.
        row = Q7_PARAM_DATA{};
        ++currentRow_;
        for (size_t i = 0; i < Columns().size(); ++i) {
            if (columns_[i] != 0)
                FieldOf(row, Columns()[i]) = CellValue(book_.Cell(currentRow_, columns_[i]), Columns()[i].capacity);
        }
        const std::string problem = Q7RowKeyProblem(row, path_);
        if (!problem.empty()) {
            error = StrPrintf(LoadStr(S_ERR_TEMP_ROW_FMT_ILLEGAL), unsigned(currentRow_), problem.c_str());
            return false;
        }
        // A row without a serial is pending. The cursor stays on it, so MarkServed writes to this
        // row.
        if (row.serialNumber.empty())
            return true;
        // Serials already in the workbook are recorded so IsServed passes over those devices.
        served_.push_back(row.serialNumber);
    }
    // Past the last row, the row comes back cleared, with false and an empty error.
    row = Q7_PARAM_DATA{};
    return false;
}

bool Q7BatchWorkbook::IsServed(const std::string& serialNumber) const
{
    return std::find(served_.begin(), served_.end(), serialNumber) != served_.end();
}

void Q7BatchWorkbook::MarkServed(const std::string& serialNumber)
{
    // The serial joins the served list even when the workbook is closed; the cell is written only
    // while it is open.
    served_.push_back(serialNumber);
    if (open_)
        book_.SetCell(currentRow_, serialColumn_, serialNumber);
}

bool Q7BatchWorkbook::SaveAndClose(std::string& error)
{
    if (!open_)
        return true;
    // Close runs whatever the result of SaveAs.
    const bool saved = book_.SaveAs(path_);
    if (!saved)
        error = StrPrintf(LoadStr(S_SAVE_XLS_FILE_FAILED), book_.LastError().c_str());
    Close();
    return saved;
}

void Q7BatchWorkbook::Close()
{
    book_.CloseAll();
    open_ = false;
    lastRow_ = 0;
    dataRows_ = 0;
    // path_ and served_ are kept; Open clears served_.
    currentRow_ = 1;
}

bool WriteQ7BatchTemplate(const std::string& path, std::string& error)
{
    // Only five headers are written. Open adds the serial header when the template is used.
    static const char* const kHeaders[] = {"二维码内容", "商户名称", "收单机构品牌名", "商户代码", "终端号"};
    WORKBOOK_DATA book;
    book.sheets.emplace_back("Sheet1");
    WorkSheet& sheet = book.sheets.back();
    sheet.allColumnsText = true;
    for (uint32_t c = 1; c <= 5; ++c) {
        sheet.Set(1, c, kHeaders[c - 1], true);
        sheet.columnWidths[c] = c == 1 ? 50 : 16;
    }
    std::string reason;
    if (!WriteXlsWorkbook(path, book, &reason)) {
        error = StrPrintf(LoadStr(S_SAVE_XLS_FILE_FAILED), path.c_str());
        return false;
    }
    return true;
}
