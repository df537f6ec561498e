#pragma once
// One application parameter file: its lines as they are on disk, the parameters read from
// them, the operator's edits, and the bytes to write back.
//
// Lines before the first line "&." are name=value lines, lines after it name=definition
// lines; lines are trimmed and empty ones skipped. The definition of a value is the first
// definition line of the same name. HIDE values are kept out of the grid; every other value
// is a row in file order.
//
// Writing back keeps the file as it is wherever the operator did not edit: an unedited file
// is written byte for byte; otherwise the hidden entries come first, then every other line in
// its order, edited values replaced behind their "name=", each line with its own line end and
// the file's encoding (UTF-8 with or without BOM, or GB18030). Lines the reader could not use
// (no "=", repeated names, bad definitions) stay in the file unchanged.
#include "params/paramencoding.h"
#include "params/paramtypes.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct PARAM_LINE {
    std::string raw;      // bytes without the line end
    std::string lineEnd;  // "\r\n", "\n", or "" for a last line without one
};

struct PARAM_ROW {
    int line = 0;                // index into the file's lines
    std::string name;            // UTF-8
    std::string loadedValue;     // UTF-8, as read
    std::string value;           // the stored value now
    KEY_ATTRIBUTE attribute;
    bool hidden = false;
    bool readOnly = false;       // READ_ONLY, a malformed definition or a repeated name
    PARAM_PROBLEM reason;        // why a row is read-only, when not READ_ONLY itself
    int definitionLine = -1;     // index of the line whose definition applies, -1 for none

    bool Edited() const { return value != loadedValue; }
};

class ParamFile {
public:
    // Larger files are shown read-only with a message and never written back.
    static constexpr size_t kMaxFileSize = 1024 * 1024;

    // Whether the bytes hold a line that is "&." after trimming (a parameter file).
    static bool HasSeparatorLine(const std::string& bytes);

    // Reads the content of a parameter file; returns false when it has no "&." line.
    bool Parse(std::string bytes);

    TextEncoding Encoding() const { return encoding_; }
    // A read-only file is shown but never written back.
    bool ReadOnly() const { return readOnly_; }
    const std::vector<PARAM_LINE>& Lines() const { return lines_; }
    // The parameters in file order, hidden ones included.
    const std::vector<PARAM_ROW>& Rows() const { return rows_; }
    // Indexes into Rows() of the grid rows (not hidden), in grid order.
    std::vector<size_t> VisibleRows() const;
    // Problems found while reading: per line, in line order.
    const std::vector<PARAM_MESSAGE>& Messages() const { return messages_; }

    // Sets the stored value of a row; false (nothing changed) for hidden or read-only rows,
    // in a read-only file, or for text that is not UTF-8.
    bool SetValue(size_t row, const std::string& value);
    bool Edited() const;
    // What is wrong with a row now: its reason when read-only, else the problem of its value.
    PARAM_PROBLEM RowProblem(size_t row) const;
    // Edited rows whose value breaks its rule (line numbers from 1).
    std::vector<PARAM_MESSAGE> InvalidEdits() const;

    // The bytes to write back (see the header comment); nothing when an edited value cannot
    // be expressed in the file's encoding.
    std::optional<std::string> Compose() const;

private:
    void SplitLines(const std::string& body);
    std::vector<std::optional<std::string>> DecodeLines();
    void ReadDefinitions(const std::vector<std::optional<std::string>>& texts, size_t from);
    void ReadValues(const std::vector<std::optional<std::string>>& texts, size_t to);
    void AddMessage(size_t line, PARAM_PROBLEM problem);
    std::string DominantLineEnd() const;

    struct Definition {
        size_t line;
        std::string text;
    };

    std::string original_;
    bool bom_ = false;
    TextEncoding encoding_ = TextEncoding::Utf8;
    bool readOnly_ = false;
    std::vector<PARAM_LINE> lines_;
    std::vector<PARAM_ROW> rows_;
    std::vector<PARAM_MESSAGE> messages_;
    std::unordered_map<std::string, Definition> definitions_;   // the first of each name
};
