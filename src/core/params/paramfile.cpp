/*
 * Loads a parameter file into lines, definitions, rows and messages, takes the operator's edits,
 * and rebuilds the bytes. Parse resets the object and keeps the original bytes. It strips a BOM,
 * stops at oversized content and detects the encoding. SplitLines then keeps each line's raw bytes
 * and line end, and DecodeLines yields trimmed UTF-8 text per line. ReadDefinitions must run
 * before ReadValues, which looks each row's definition up by name. SetValue changes only rows, and
 * Compose merges them back into lines_.
 */
#include "params/paramfile.h"

#include "params/paramdefinition.h"
#include "params/paramrules.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kSeparator = "&.";

// a and b carry numbers for the message, such as the 1-based line of an earlier occurrence, or the
// file size and the limit.
PARAM_PROBLEM Problem(ParamProblemCode code, std::string text = {}, int64_t a = 0, int64_t b = 0)
{
    PARAM_PROBLEM problem;
    problem.code = code;
    problem.text = std::move(text);
    problem.a = a;
    problem.b = b;
    return problem;
}

// A line of a file that could not be decoded: per line, UTF-8 first, then GB18030.
std::optional<std::string> DecodeAnyLine(const std::string& raw)
{
    if (IsValidUtf8(raw))
        return raw;
    return DecodeText(raw, TextEncoding::Gb18030);
}

} // namespace

bool ParamFile::HasSeparatorLine(const std::string& bytes)
{
    size_t start = 0;
    // Works on raw bytes before decoding. "<=" also checks the piece after a final "\n", and
    // trimming removes "\r", so "&.\r\n" counts.
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (TrimParamText(std::string_view(bytes).substr(start, end - start)) == kSeparator)
            return true;
        start = end + 1;
    }
    return false;
}

bool ParamFile::Parse(std::string bytes)
{
    *this = ParamFile();
    original_ = std::move(bytes);
    if (!HasSeparatorLine(original_))
        return false;
    std::string_view body = original_;
    if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        bom_ = true;
        body.remove_prefix(kUtf8Bom.size());
    }
    if (original_.size() > kMaxFileSize) {
        readOnly_ = true;
        messages_.push_back({0, Problem(ParamProblemCode::FileTooLarge, {},
                                        static_cast<int64_t>(original_.size()),
                                        static_cast<int64_t>(kMaxFileSize))});
        return true;
    }
    encoding_ = DetectTextEncoding(body);
    readOnly_ = encoding_ == TextEncoding::Unknown;
    SplitLines(std::string(body));
    std::vector<std::optional<std::string>> texts = DecodeLines();

    // The separator is sought again among decoded, trimmed lines. When none matches, separator
    // ends at the line count: no definitions are read and every line is taken as a value line.
    size_t separator = 0;
    while (separator < texts.size() && !(texts[separator] && *texts[separator] == kSeparator))
        ++separator;
    ReadDefinitions(texts, separator + 1);
    ReadValues(texts, separator);
    // Messages come from the decoding, definition and value passes; the stable sort orders them by
    // line and keeps pass order within a line.
    std::stable_sort(messages_.begin(), messages_.end(),
                     [](const PARAM_MESSAGE& a, const PARAM_MESSAGE& b) { return a.line < b.line; });
    return true;
}

void ParamFile::SplitLines(const std::string& body)
{
    size_t start = 0;
    // A final "\n" yields no empty last line, and only a "\r" right before "\n" joins the line
    // end: "a\r\nb" gives "a" with "\r\n" and "b" with "".
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        PARAM_LINE line;
        if (end == std::string::npos) {
            line.raw = body.substr(start);
            start = body.size();
        } else {
            line.raw = body.substr(start, end - start);
            line.lineEnd = "\n";
            if (!line.raw.empty() && line.raw.back() == '\r') {
                line.raw.pop_back();
                line.lineEnd = "\r\n";
            }
            start = end + 1;
        }
        lines_.push_back(std::move(line));
    }
}

// The trimmed UTF-8 text of every line; nothing for a line that is not text.
std::vector<std::optional<std::string>> ParamFile::DecodeLines()
{
    std::vector<std::optional<std::string>> texts;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::optional<std::string> text = encoding_ == TextEncoding::Unknown
                                              ? DecodeAnyLine(lines_[i].raw)
                                              : DecodeText(lines_[i].raw, encoding_);
        if (!text)
            AddMessage(i, Problem(ParamProblemCode::BadEncoding));
        texts.push_back(text ? std::optional<std::string>(TrimParamText(*text)) : std::nullopt);
    }
    return texts;
}

void ParamFile::ReadDefinitions(const std::vector<std::optional<std::string>>& texts, size_t from)
{
    for (size_t i = from; i < texts.size(); ++i) {
        if (!texts[i] || texts[i]->empty())
            continue;
        const std::string& text = *texts[i];
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            AddMessage(i, Problem(ParamProblemCode::NoEquals));
            continue;
        }
        // The name is all text before the first "=", blanks included, so "a =x" defines "a " and
        // matches only a value named "a ".
        std::string name = text.substr(0, eq);
        auto known = definitions_.find(name);
        if (known != definitions_.end()) {
            AddMessage(i, Problem(ParamProblemCode::DuplicateDefinition, name,
                                  static_cast<int64_t>(known->second.line) + 1));
            continue;
        }
        // A malformed definition is reported and still stored, so ReadValues finds it and makes
        // the rows of that name read-only.
        Definition definition{i, text.substr(eq + 1)};
        if (PARAM_PROBLEM problem = ParseParamDefinition(definition.text).problem)
            AddMessage(i, problem);
        definitions_.emplace(std::move(name), std::move(definition));
    }
}

void ParamFile::ReadValues(const std::vector<std::optional<std::string>>& texts, size_t to)
{
    // Holds each name's first value line; a later line of that name becomes read-only and its
    // message points to the first.
    std::map<std::string, size_t> firstLineOf;
    for (size_t i = 0; i < to && i < texts.size(); ++i) {
        if (!texts[i] || texts[i]->empty())
            continue;
        const std::string& text = *texts[i];
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            AddMessage(i, Problem(ParamProblemCode::NoEquals));
            continue;
        }
        PARAM_ROW row;
        row.line = static_cast<int>(i);
        row.name = text.substr(0, eq);
        // The value is all text after the first "=", so "a=b=c" gives "b=c"; loadedValue tells
        // edits apart.
        row.loadedValue = row.value = text.substr(eq + 1);
        auto definition = definitions_.find(row.name);
        PARAM_PROBLEM definitionProblem;
        if (definition != definitions_.end()) {
            PARAM_DEFINITION parsed = ParseParamDefinition(definition->second.text);
            row.attribute = parsed.attribute;
            row.definitionLine = static_cast<int>(definition->second.line);
            definitionProblem = parsed.problem;
        }
        row.hidden = row.attribute.type == PARAM_HIDE;
        auto [first, isNew] = firstLineOf.emplace(row.name, i);
        if (!isNew) {
            row.reason = Problem(ParamProblemCode::DuplicateName, row.name,
                                 static_cast<int64_t>(first->second) + 1);
            AddMessage(i, row.reason);
        } else if (definitionProblem) {
            row.reason = definitionProblem;
        }
        row.readOnly = readOnly_ || row.reason || row.attribute.type == PARAM_READ_ONLY;
        // A bad loaded value gives a message but leaves the row editable.
        if (!row.readOnly && !row.hidden)
            if (PARAM_PROBLEM problem = CheckParamValue(row.attribute, row.value))
                AddMessage(i, problem);
        rows_.push_back(std::move(row));
    }
}

void ParamFile::AddMessage(size_t line, PARAM_PROBLEM problem)
{
    messages_.push_back({static_cast<int>(line) + 1, std::move(problem)});
}

std::vector<size_t> ParamFile::VisibleRows() const
{
    std::vector<size_t> visible;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].hidden)
            visible.push_back(i);
    return visible;
}

bool ParamFile::SetValue(size_t row, const std::string& value)
{
    // Only UTF-8 is accepted, since Compose encodes from UTF-8. Setting the loaded value again
    // makes the row unedited.
    if (readOnly_ || row >= rows_.size() || rows_[row].hidden || rows_[row].readOnly ||
        !IsValidUtf8(value))
        return false;
    rows_[row].value = value;
    return true;
}

bool ParamFile::Edited() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const PARAM_ROW& row) { return row.Edited(); });
}

PARAM_PROBLEM ParamFile::RowProblem(size_t row) const
{
    const PARAM_ROW& r = rows_.at(row);
    if (r.reason)
        return r.reason;
    if (r.readOnly || r.hidden)
        return {};
    return CheckParamValue(r.attribute, r.value);
}

std::vector<PARAM_MESSAGE> ParamFile::InvalidEdits() const
{
    std::vector<PARAM_MESSAGE> invalid;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].Edited())
            if (PARAM_PROBLEM problem = RowProblem(i))
                invalid.push_back({rows_[i].line + 1, problem});
    return invalid;
}

// Gives the first line end found, or "\n" when no line has one.
std::string ParamFile::DominantLineEnd() const
{
    for (const PARAM_LINE& line : lines_)
        if (!line.lineEnd.empty())
            return line.lineEnd;
    return "\n";
}

std::optional<std::string> ParamFile::Compose() const
{
    // Read-only and oversized files land here, since SetValue refuses every change in them.
    if (!Edited())
        return original_;
    // Separator, definition, blank and unusable lines get no row and are copied as they are.
    std::vector<const PARAM_ROW*> rowAt(lines_.size(), nullptr);
    for (const PARAM_ROW& row : rows_)
        rowAt[static_cast<size_t>(row.line)] = &row;

    // Hidden entries first, then every other line in its order.
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (rowAt[i] && rowAt[i]->hidden)
            out.emplace_back(lines_[i].raw, lines_[i].lineEnd);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const PARAM_ROW* row = rowAt[i];
        if (row && row->hidden)
            continue;
        if (!row || !row->Edited()) {
            out.emplace_back(lines_[i].raw, lines_[i].lineEnd);
            continue;
        }
        // One value that cannot be encoded empties the whole result.
        std::optional<std::string> value = EncodeText(row->value, encoding_);
        if (!value)
            return std::nullopt;
        const std::string& raw = lines_[i].raw;
        // Keeps the raw bytes through the first "=", so the name and blanks before "=" stay as on
        // disk.
        out.emplace_back(raw.substr(0, raw.find('=') + 1) + *value, lines_[i].lineEnd);
    }

    std::string bytes = bom_ ? std::string(kUtf8Bom) : std::string();
    const std::string lineEnd = DominantLineEnd();
    // Example: a hidden last line "h=1" without an end, moved to the front of a CRLF file, gets
    // "\r\n", while the line now last keeps its own end.
    for (size_t i = 0; i < out.size(); ++i) {
        bytes += out[i].first;
        // A line that ended the file without a line end may have moved up.
        bytes += out[i].second.empty() && i + 1 < out.size() ? lineEnd : out[i].second;
    }
    return bytes;
}
