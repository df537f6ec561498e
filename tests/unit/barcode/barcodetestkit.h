#pragma once
// Helpers for the barcode tests: template files, and workbooks written by python3-xlwt and
// read back by python3-xlrd, so that the workbook side is checked by code that is not ours.
#include "unit/office/officetestkit.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace barcodetest {

using Sheet = std::vector<std::vector<std::string>>;
using Sheets = std::vector<std::pair<std::string, Sheet>>;

// A template file: a name, an optional layout, param_info with display names, and the param
// element's children in order (key, value).
inline std::string TemplateFile(const std::string& name, const std::string& layout,
                                const std::vector<std::pair<std::string, std::string>>& names,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const std::string& hints = "")
{
    std::string text = "<barcode><name>" + name + "</name>";
    if (!layout.empty())
        text += "<template>" + layout + "</template>";
    text += "<data><param_info>" + hints + "<params>";
    for (const auto& [key, display] : names)
        text += "<p><key>" + key + "</key><name>" + display + "</name></p>";
    text += "</params></param_info><param>";
    for (const auto& [key, value] : params)
        text += "<" + key + ">" + value + "</" + key + ">";
    return text + "</param></data></barcode>";
}

// Writes the sheets (cells as text) into an .xls file with xlwt. True on success.
inline bool WriteXls(const officetest::ScratchDir& dir, const std::string& path, const Sheets& sheets)
{
    nlohmann::json described = nlohmann::json::array();
    for (const auto& [name, rows] : sheets)
        described.push_back({{"name", name}, {"rows", rows}});
    const std::string sheetsPath = path + ".json";
    officetest::WriteFile(sheetsPath, described.dump());
    const auto run = officetest::RunPython(dir, R"PY(
import sys, json, xlwt
described = json.load(open(sys.argv[1], encoding='utf-8'))
book = xlwt.Workbook(encoding='utf-8')
for sheet in described:
    s = book.add_sheet(sheet['name'])
    for r, row in enumerate(sheet['rows']):
        for c, value in enumerate(row):
            if value != '':
                s.write(r, c, value)
book.save(sys.argv[2])
)PY", {sheetsPath, path});
    return run.status == 0;
}

// Every sheet of an .xls file as rows of texts, read with xlrd: {"sheet": [["a","b"], ...]}.
inline nlohmann::json ReadXls(const officetest::ScratchDir& dir, const std::string& path)
{
    const auto run = officetest::RunPython(dir, R"PY(
import sys, json, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = {}
for sheet in book.sheets():
    rows = []
    for r in range(sheet.nrows):
        rows.append([str(sheet.cell(r, c).value) for c in range(sheet.ncols)])
        for c in range(sheet.ncols):
            xf = book.xf_list[sheet.cell(r, c).xf_index]
            if book.format_map[xf.format_key].format_str != '@':
                rows[-1][c] += ' (not text)'
    out[sheet.name] = rows
print(json.dumps(out, ensure_ascii=False))
)PY", {path});
    if (run.status != 0)
        return nullptr;
    return nlohmann::json::parse(run.output, nullptr, false);
}

// The entries of a zip file with their contents, read with Python's zipfile after its CRC
// test: {"name": "content", ...}; null when the archive is damaged.
inline nlohmann::json ReadZip(const officetest::ScratchDir& dir, const std::string& path)
{
    const auto run = officetest::RunPython(dir, R"PY(
import sys, json, zipfile
z = zipfile.ZipFile(sys.argv[1])
if z.testzip() is not None:
    sys.exit(1)
print(json.dumps({i.filename: z.read(i).decode('utf-8', 'replace') for i in z.infolist()}, ensure_ascii=False))
)PY", {path});
    if (run.status != 0)
        return nullptr;
    return nlohmann::json::parse(run.output, nullptr, false);
}

} // namespace barcodetest
