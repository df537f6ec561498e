// .xlsx: the workbook part lists the sheets, its relationships name their parts; shared
// strings and the number formats of the cell styles (to tell dates from numbers) are read
// first, then each sheet is streamed cell by cell.
#include "office/cellname.h"
#include "office/cellvaluetext.h"
#include "office/workbookreaders.h"
#include "office/xmlpartreader.h"

#include <charconv>
#include <map>
#include <vector>

namespace {

using Node = XmlPartReader::Node;

// A sheet as the workbook part lists it: its display name and its id attribute, which
// ReadRelations maps to a part name.
struct SHEET_ENTRY {
    std::string name;
    std::string relationId;
};

// State shared by the reading steps, filled in order: the workbook part sets date1904 and sheets,
// the relationships set relationTargets and may replace the two default part names, then shared
// strings and styles are read; each sheet is then read against all of it.
struct XLSX_CONTEXT {
    ZipPackage zip;
    uint64_t maxPartBytes = 0;
    bool date1904 = false;
    std::vector<SHEET_ENTRY> sheets;
    std::map<std::string, std::string> relationTargets;  // relationship id → part name
    std::string sharedStringsPart = "xl/sharedStrings.xml";
    std::string stylesPart = "xl/styles.xml";
    std::vector<std::string> sharedStrings;
    // Indexed by a cell's s attribute; an index past the end reads as DateKind::None.
    std::vector<DateKind> styleDateKinds;  // by cell style index
};

// Succeeds only when the whole text is an unsigned decimal that fits 32 bits: "12" gives 12, while
// "", "-1", "12x" and "4294967296" fail.
bool ParseUnsigned(std::string_view text, uint32_t* value)
{
    auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Only "1" and "true" count; a missing attribute or any other value is false.
bool IsTrue(const std::string& value)
{
    return value == "1" || value == "true";
}

// A relationship target is relative to the folder of the workbook part, or absolute from the
// package root when it starts with "/".
std::string PartName(const std::string& target)
{
    // Relative targets start under "xl" and "." and ".." are resolved: "worksheets/sheet1.xml"
    // gives "xl/worksheets/sheet1.xml", "../customXml/item1.xml" gives "customXml/item1.xml",
    // "/xl/styles.xml" gives "xl/styles.xml". Empty segments are dropped, and ".." at the root is
    // ignored.
    std::vector<std::string> segments;
    if (target.empty() || target[0] != '/')
        segments.push_back("xl");
    size_t start = 0;
    // "<=" lets the segment after the last slash be read; end is then target.size() and the loop
    // ends at start = size + 1.
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        std::string segment = target.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string part;
    for (const std::string& segment : segments)
        part += (part.empty() ? "" : "/") + segment;
    return part;
}

bool ReadWorkbookPart(XLSX_CONTEXT& x, std::string* error)
{
    XmlPartReader xml;
    if (!xml.Open(x.zip, "xl/workbook.xml", x.maxPartBytes)) {
        *error = "no workbook part";
        return false;
    }
    // Only start elements matter; sheets keep the order of the part, which becomes the order of
    // the result.
    while (xml.Next()) {
        if (xml.Kind() != Node::Start)
            continue;
        if (xml.Name() == "workbookPr")
            x.date1904 = IsTrue(xml.Attribute("date1904"));
        else if (xml.Name() == "sheet")
            x.sheets.push_back({xml.Attribute("name"), xml.Attribute("id")});
    }
    if (xml.Failed())
        *error = "damaged workbook part";
    return !xml.Failed();
}

bool ReadRelations(XLSX_CONTEXT& x, std::string* error)
{
    XmlPartReader xml;
    // Any failure to open this part, not only its absence, leaves the default part names and an
    // empty relationTargets.
    if (!xml.Open(x.zip, "xl/_rels/workbook.xml.rels", x.maxPartBytes))
        return true;  // without relationships the default part names apply
    while (xml.Next()) {
        if (xml.Kind() != Node::Start || xml.Name() != "Relationship")
            continue;
        std::string type = xml.Attribute("Type");
        std::string part = PartName(xml.Attribute("Target"));
        // A repeated Id keeps the last target; types are matched by their suffix only.
        x.relationTargets[xml.Attribute("Id")] = part;
        if (type.ends_with("/sharedStrings"))
            x.sharedStringsPart = part;
        else if (type.ends_with("/styles"))
            x.stylesPart = part;
    }
    if (xml.Failed())
        *error = "damaged workbook relationships";
    return !xml.Failed();
}

// Text of <si> or <is>: its <t> elements, leaving out phonetic runs (<rPh>).
class RichTextCollector {
public:
    // Call before each new item; inText_ and inPhonetic_ are not reset, they follow the end tags.
    void Reset() { text_.clear(); }
    void Feed(const XmlPartReader& xml)
    {
        // Empty elements such as <t/> have no end event, so they must not set a flag that would
        // never be cleared.
        if (xml.Kind() == Node::Start && !xml.IsEmptyElement()) {
            if (xml.Name() == "rPh")
                inPhonetic_ = true;
            else if (xml.Name() == "t")
                inText_ = true;
        } else if (xml.Kind() == Node::End) {
            if (xml.Name() == "rPh")
                inPhonetic_ = false;
            else if (xml.Name() == "t")
                inText_ = false;
        } else if (xml.Kind() == Node::Text && inText_ && !inPhonetic_) {
            text_.append(xml.Text());
        }
    }
    // Returns a reference so callers can move the string out; after a move the text must be Reset
    // before the next item.
    std::string& Text() { return text_; }

private:
    std::string text_;
    bool inText_ = false;
    bool inPhonetic_ = false;
};

bool ReadSharedStrings(XLSX_CONTEXT& x, CellBudget& budget, std::string* error)
{
    XmlPartReader xml;
    // A workbook without the part has no shared strings; any "s" cell index then reads as empty
    // text.
    if (!x.zip.HasPart(x.sharedStringsPart))
        return true;
    if (!xml.Open(x.zip, x.sharedStringsPart, x.maxPartBytes)) {
        *error = "shared strings too large";
        return false;
    }
    RichTextCollector text;
    bool inItem = false;
    while (xml.Next()) {
        // Strings are appended in document order so that a cell's index equals the position of its
        // <si>; an empty <si/> still takes a slot, with no end event and no budget charge.
        if (xml.Kind() == Node::Start && xml.Name() == "si") {
            text.Reset();
            inItem = true;
            if (xml.IsEmptyElement()) {
                x.sharedStrings.emplace_back();
                inItem = false;
            }
        } else if (xml.Kind() == Node::End && xml.Name() == "si") {
            // Each string is charged by its byte length against the budget that the sheets share
            // later.
            if (!budget.Take(text.Text().size())) {
                *error = "too many shared strings";
                return false;
            }
            x.sharedStrings.push_back(std::move(text.Text()));
            inItem = false;
        } else if (inItem) {
            text.Feed(xml);
        }
    }
    if (xml.Failed())
        *error = x.zip.CapExceeded() ? "shared strings too large" : "damaged shared strings";
    return !xml.Failed();
}

bool ReadStyles(XLSX_CONTEXT& x, std::string* error)
{
    XmlPartReader xml;
    if (!x.zip.HasPart(x.stylesPart))
        return true;
    if (!xml.Open(x.zip, x.stylesPart, x.maxPartBytes)) {
        *error = "styles too large";
        return false;
    }
    // Only numFmt elements that come before an xf in the part are found when that xf is mapped; a
    // custom id takes precedence over the built-in meaning of the same id.
    std::map<uint32_t, DateKind> customFormats;
    bool inCellXfs = false;
    while (xml.Next()) {
        // Checked before the start-only filter below, which would otherwise skip end events.
        if (xml.Kind() == Node::End && xml.Name() == "cellXfs")
            inCellXfs = false;
        if (xml.Kind() != Node::Start)
            continue;
        if (xml.Name() == "numFmt") {
            uint32_t id = 0;
            if (ParseUnsigned(xml.Attribute("numFmtId"), &id))
                customFormats[id] = FormatCodeKind(xml.Attribute("formatCode"));
        } else if (xml.Name() == "cellXfs") {
            inCellXfs = !xml.IsEmptyElement();
        } else if (inCellXfs && xml.Name() == "xf" && x.styleDateKinds.size() < 65536) {
            uint32_t id = 0;
            DateKind kind = DateKind::None;
            if (ParseUnsigned(xml.Attribute("numFmtId"), &id)) {
                auto custom = customFormats.find(id);
                kind = custom != customFormats.end() ? custom->second : BuiltInFormatKind(static_cast<int>(id));
            }
            x.styleDateKinds.push_back(kind);
        }
    }
    if (xml.Failed())
        *error = "damaged styles";
    return !xml.Failed();
}

// One <c> element being read.
struct CELL_STATE {
    uint32_t row = 0;
    uint32_t column = 0;
    std::string type;
    uint32_t style = 0;
    std::string value;  // <v>
    RichTextCollector inlineText;
    bool inValue = false;
    bool inInline = false;
};

// Moves text out of c, so it is called once per cell. Examples: type "b" with "1" gives "TRUE" and
// with "0" gives "FALSE"; an "s" index out of range gives empty text; "45000" under a date style
// becomes SerialDateText, otherwise NumberText; a value that is not a full number is returned as
// written.
std::string CellText(const XLSX_CONTEXT& x, CELL_STATE& c)
{
    if (c.type == "s") {
        uint32_t index = 0;
        if (ParseUnsigned(c.value, &index) && index < x.sharedStrings.size())
            return x.sharedStrings[index];
        return {};
    }
    if (c.type == "inlineStr")
        return std::move(c.inlineText.Text());
    if (c.type == "b")
        return c.value.empty() ? "" : c.value == "1" ? "TRUE" : "FALSE";
    if (c.type == "str" || c.type == "e" || c.type == "d")
        return std::move(c.value);
    double number = 0;
    auto result = std::from_chars(c.value.data(), c.value.data() + c.value.size(), number);
    if (result.ec != std::errc() || result.ptr != c.value.data() + c.value.size())
        return std::move(c.value);
    DateKind kind = c.style < x.styleDateKinds.size() ? x.styleDateKinds[c.style] : DateKind::None;
    return kind == DateKind::None ? NumberText(number) : SerialDateText(number, x.date1904, kind);
}

// With an r attribute the reference sets row and column; without one the cell takes the current
// row and the column after the previous cell, so after B3 an unreferenced cell becomes C3. False
// for a malformed reference or a position outside the sheet limits.
bool StartCell(XmlPartReader& xml, CELL_STATE& c, uint32_t row)
{
    std::string ref = xml.Attribute("r");
    int r = 0, col = 0;
    if (!ref.empty()) {
        if (!ParseCellName(ref, &r, &col))
            return false;
        c.row = static_cast<uint32_t>(r);
        c.column = static_cast<uint32_t>(col);
    } else {
        c.row = row;
        c.column += 1;
    }
    c.type = xml.Attribute("t");
    // A missing or unreadable style falls back to style 0.
    if (!ParseUnsigned(xml.Attribute("s"), &c.style))
        c.style = 0;
    c.value.clear();
    c.inlineText.Reset();
    return c.row >= 1 && c.row <= kMaxSheetRows && c.column >= 1 && c.column <= kMaxSheetColumns;
}

bool ReadSheetPart(XLSX_CONTEXT& x, const std::string& part, WorkSheet& sheet, CellBudget& budget,
                   std::string* error)
{
    XmlPartReader xml;
    if (!xml.Open(x.zip, part, x.maxPartBytes)) {
        *error = x.zip.CapExceeded() ? "sheet too large" : "sheet part missing";
        return false;
    }
    // A row without an r attribute takes the previous row plus one.
    uint32_t row = 0;
    CELL_STATE cell;
    bool inCell = false;
    // Cells with empty text are dropped without charging the budget; others are charged their byte
    // length before being added.
    auto finishCell = [&]() {
        std::string text = CellText(x, cell);
        inCell = false;
        if (text.empty())
            return true;
        if (!budget.Take(text.size())) {
            *error = "too many cells or too much text";
            return false;
        }
        sheet.Add(cell.row, cell.column, std::move(text));
        return true;
    };
    while (xml.Next()) {
        std::string_view name = xml.Name();
        if (xml.Kind() == Node::Start) {
            if (name == "row") {
                uint32_t r = 0;
                row = ParseUnsigned(xml.Attribute("r"), &r) ? r : row + 1;
                // Reset so unreferenced cells of the new row count from column 1.
                cell.column = 0;
            } else if (name == "c") {
                if (!StartCell(xml, cell, row)) {
                    *error = "bad cell reference";
                    return false;
                }
                // A referenced cell moves the current row, so a following row without r continues
                // from it.
                row = cell.row;
                inCell = true;
                // An empty <c/> has no end event, so it is finished here.
                if (xml.IsEmptyElement() && !finishCell())
                    return false;
            } else if (inCell && name == "v") {
                cell.inValue = !xml.IsEmptyElement();
            } else if (inCell && name == "is") {
                cell.inInline = !xml.IsEmptyElement();
            } else if (cell.inInline) {
                cell.inlineText.Feed(xml);
            }
        } else if (xml.Kind() == Node::End) {
            if (name == "c" && inCell) {
                if (!finishCell())
                    return false;
            } else if (name == "v") {
                cell.inValue = false;
            } else if (name == "is") {
                cell.inInline = false;
            } else if (cell.inInline) {
                cell.inlineText.Feed(xml);
            }
        } else if (xml.Kind() == Node::Text) {
            if (cell.inValue)
                cell.value.append(xml.Text());
            else if (cell.inInline)
                cell.inlineText.Feed(xml);
        }
    }
    // Runs even when parsing failed, before the failure is reported.
    sheet.FinishAdding();
    sheet.Compact();
    if (xml.Failed())
        *error = x.zip.CapExceeded() ? "sheet too large" : "damaged sheet";
    return !xml.Failed();
}

} // namespace

// The steps run in order: relationships resolve the ids from the workbook part, and shared strings
// and styles must be loaded before any cell is turned into text. One budget covers shared strings
// and all sheets. The sheets are built in a separate result, so on any failure book is left as it
// was.
bool ReadXlsxWorkbook(const std::string& path, WORKBOOK_DATA& book, std::string* error,
                      const WORKBOOK_LIMITS& limits)
{
    std::string ignored;
    error = error ? error : &ignored;
    XLSX_CONTEXT x;
    x.maxPartBytes = limits.maxPartBytes;
    if (!x.zip.Open(path)) {
        *error = "not a zip package";
        return false;
    }
    CellBudget budget(limits);
    if (!ReadWorkbookPart(x, error) || !ReadRelations(x, error) || !ReadSharedStrings(x, budget, error) ||
        !ReadStyles(x, error))
        return false;
    WORKBOOK_DATA result;
    for (size_t i = 0; i < x.sheets.size(); ++i) {
        result.sheets.emplace_back(x.sheets[i].name);
        auto target = x.relationTargets.find(x.sheets[i].relationId);
        // When the relationship id is unknown, the i-th sheet falls back to
        // "xl/worksheets/sheet<i+1>.xml", so the first sheet maps to sheet1.xml.
        std::string part = target != x.relationTargets.end() ? target->second
                                                             : "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        if (!x.zip.HasPart(part))
            continue;  // a chart sheet or a missing part: an empty sheet
        if (!ReadSheetPart(x, part, result.sheets.back(), budget, error))
            return false;
    }
    book = std::move(result);
    return true;
}
