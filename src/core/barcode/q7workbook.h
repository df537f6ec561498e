#pragma once
// The Q7 batch workbook: one row per device on the active sheet, headers in row 1 matched
// exactly (after trimming) in any order. A row whose "终端序列号" cell is filled has been
// served; the serial number of each device served by a run is written back into that cell
// and the workbook saved at the end of the run.
#include "barcode/q7types.h"
#include "office/excelunit.h"

#include <string>
#include <vector>

constexpr const char* kQ7SerialNumberHeader = "终端序列号";

class Q7BatchWorkbook {
public:
    // Opens the file, finds the header columns (adding "终端序列号" after the last used
    // column when it is missing) and clears the served list. False with the page's message
    // when the file is missing or unreadable, or holds no data rows.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    // Data rows: the used rows below the header.
    int DataRowCount() const { return dataRows_; }
    // The spreadsheet row read last (1 = the header).
    int CurrentRow() const { return currentRow_; }

    // Reads on from the current row to the next row without a terminal serial number: true
    // with that row. Served rows on the way add their serial number to the served list. A row
    // with malformed key material ends the search with error (false); past the last row:
    // false with no error.
    bool ReadNextPendingRow(Q7_PARAM_DATA& row, std::string& error);

    bool IsServed(const std::string& serialNumber) const;
    // The device took the row read last: its serial number goes into the row's cell.
    void MarkServed(const std::string& serialNumber);

    // Writes the workbook back to its file and closes it.
    bool SaveAndClose(std::string& error);
    void Close();

private:
    TExcelUnit book_;
    bool open_ = false;
    std::string path_;
    int dataRows_ = 0;
    int lastRow_ = 0;
    int currentRow_ = 1;
    std::vector<int> columns_;  // per field of the row table; 0 = absent
    int serialColumn_ = 0;
    std::vector<std::string> served_;
};

// What is wrong with a row's key material: empty when the certificate id and both keys are
// all absent or all present and well-formed; else the reason ("证书ID错误", "私钥错误",
// "公钥错误", or the workbook path when only some of the three are given).
std::string Q7RowKeyProblem(const Q7_PARAM_DATA& row, const std::string& workbookPath);

// The workbook the "文件模版" button writes: one sheet, text columns, the five headers.
bool WriteQ7BatchTemplate(const std::string& path, std::string& error);
