/*
 * Reads a batch workbook and fills the templates from one record at a time. Open decides the
 * template list, taking it from the Template sheet or keeping only templates that have a sheet. It
 * counts records as the longest data run over the other sheets. The workbook then stays open in
 * book_ for ApplyRecord, which matches each template's param rows and key columns against the
 * row-1 headers of the sheet named like the template. Sheet selection is state on the shared
 * book_, so each lookup selects the sheet it needs before reading.
 */
#include "barcode/barcoderecords.h"

#include "barcode/barcodeparams.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <algorithm>

namespace {

// Header texts of the key columns: accepted in either language, so a workbook made under one
// language setting still reads under the other.
bool IsHeader(const std::string& cell, StringId id)
{
    const std::string text = TrimBlanks(cell);
    return text == LoadStrIn(id, kLanguageChinese) || text == LoadStrIn(id, kLanguageEnglish);
}

} // namespace

bool BarcodeRecordBook::Open(const std::string& path, std::vector<BARCODE_DATA>& templates,
                             std::string& error)
{
    // Any earlier workbook is closed first, so a failed Open leaves the object closed.
    Close();
    TExcelUnit book;
    if (!book.Open(path)) {
        error = book.LastError().empty() ? path : book.LastError();
        return false;
    }
    // Works on a copy, so templates changes only when the whole Open succeeds.
    std::vector<BARCODE_DATA> result = templates;
    if (book.SelectSheetByName(kRecordTemplateSheet)) {
        result.clear();
        // Without a Templates header in row 1, no cells are read and the template list becomes
        // empty.
        const int column = book.FindColumn(1, kRecordTemplatesHeader, false);
        for (int row = 2; column > 0 && row <= book.LastUsedRow(); ++row) {
            const std::string text = book.Cell(row, column);
            if (TrimBlanks(text).empty())
                continue;
            BARCODE_DATA data;
            if (!ParseBarcodeTemplate(text, data, error)) {
                error = StrPrintf(LoadStr(StringId::S_TEMPLATE_FILE_INVALID_FMT),
                                  (std::string(kRecordTemplateSheet) + "!" + std::to_string(row) + ": " + error).c_str());
                return false;
            }
            result.push_back(data);
        }
    } else {
        std::vector<BARCODE_DATA> kept;
        for (BARCODE_DATA& data : result)
            if (book.SelectSheetByName(data.name))
                kept.push_back(data);
        result = kept;
    }
    uint64_t count = 0;
    for (int index = 1; index <= book.SheetCount(); ++index) {
        if (book.SheetName(index) == kRecordTemplateSheet || !book.SelectSheet(index))
            continue;
        const int lastRow = book.LastUsedRow();
        // A sheet with only its header row counts 0 records. For example, sheets whose last used
        // rows are 5 and 3 give 4 records.
        count = std::max<uint64_t>(count, lastRow > 1 ? static_cast<uint64_t>(lastRow - 1) : 0);
    }
    book_ = std::move(book);
    open_ = true;
    path_ = path;
    count_ = count;
    templates = result;
    return true;
}

void BarcodeRecordBook::Close()
{
    book_.CloseAll();
    open_ = false;
    path_.clear();
    count_ = 0;
}

std::vector<std::string> BarcodeRecordBook::TemplateSheetNames() const
{
    std::vector<std::string> names;
    for (int index = 1; open_ && index <= book_.SheetCount(); ++index)
        if (book_.SheetName(index) != kRecordTemplateSheet)
            names.push_back(book_.SheetName(index));
    return names;
}

std::string BarcodeRecordBook::CellUnderHeader(const std::string& sheet, const std::string& header,
                                               uint64_t n) const
{
    // book_ is mutable, so this const method may still select sheets.
    TExcelUnit& book = book_;
    if (!book.SelectSheetByName(sheet))
        return {};
    for (int column = 1; column <= book.LastUsedColumn(); ++column)
        if (TrimBlanks(book.Cell(1, column)) == header)
            return book.Cell(static_cast<int>(n + 1), column);
    return {};
}

bool BarcodeRecordBook::ApplyRecord(uint64_t n, std::vector<BARCODE_DATA>& templates) const
{
    if (!open_ || n < 1 || n > count_)
        return false;
    TExcelUnit& book = book_;
    for (BARCODE_DATA& data : templates) {
        std::vector<BARCODE_PARAM_ROW> rows = BarcodeParamRows(data);
        for (BARCODE_PARAM_ROW& row : rows)
            row.value = CellUnderHeader(data.name, row.name, n);
        // The keys are cleared first, so a record without key columns leaves the template with no
        // key material rather than the previous record's.
        data.certId.clear();
        data.privateKey.clear();
        data.publicKey.clear();
        if (book.SelectSheetByName(data.name)) {
            for (int column = 1; column <= book.LastUsedColumn(); ++column) {
                const std::string header = book.Cell(1, column);
                const std::string value = TrimBlanks(book.Cell(static_cast<int>(n + 1), column));
                // When several columns match the same header, the later one overwrites the
                // earlier.
                if (IsHeader(header, StringId::S_CERT_NAME))
                    data.certId = value;
                else if (IsHeader(header, StringId::S_PRIVATE_KEY_NAME))
                    data.privateKey = value;
                else if (IsHeader(header, StringId::S_PUBLIC_KEY_NAME))
                    data.publicKey = value;
            }
        }
        SetBarcodeParamRows(data, rows);
    }
    return true;
}
