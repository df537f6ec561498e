/*
 * Keeps the rows of successful unlock requests in the order they were added and turns them into
 * comma-separated export text, which Export writes to a file. Each row copies its fields from the
 * request and formats its time when it is added, while the type column is loaded in the active
 * language only at export.
 */
#include "mes/tamperlist.h"

#include <cstdio>
#include <memory>

#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"

namespace {

// A value from the server or the terminal kept on one line of the export file.
std::string OneLine(const std::string& text)
{
    // Bytes below 0x20 and DEL become spaces, so no column can break the one-line-per-row layout;
    // bytes from 0x80 up are kept so multi-byte text survives.
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

}  // namespace

std::string TamperAuthTypeText(bool online)
{
    return LoadStr(online ? StringId::S_CLEAR_PED_ONLINE_AUTH : StringId::S_CLEAR_PED_OFFLINE_AUTH);
}

const TAMPER_AUTH_ROW& TamperAuthList::Add(const PEDUnlockRemoteAuth& request, const std::tm& when)
{
    TAMPER_AUTH_ROW row;
    // After Clear the numbering starts again at 1.
    row.number = static_cast<int>(rows_.size()) + 1;
    row.online = request.useIdCode;
    row.sn = request.sn;
    row.idCode = request.idCode;
    row.unlockCode = request.unlockCode;
    row.time = FormatDisplayTime(when);
    rows_.push_back(std::move(row));
    // The reference points into rows_ and becomes invalid after the next Add or Clear.
    return rows_.back();
}

std::string TamperAuthList::ExportText() const
{
    std::string text = std::string(LoadStr(StringId::S_EXPORT_AUTH_CLEAR_PED_TITLE)) + "\n";
    for (const TAMPER_AUTH_ROW& row : rows_) {
        text += std::to_string(row.number);
        for (const std::string& column : {TamperAuthTypeText(row.online), row.sn, row.idCode, row.unlockCode, row.time})
            text += ", " + OneLine(column);
        text += "\n";
    }
    return text;
}

bool TamperAuthList::Export(const std::string& path, std::string& error) const
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file) {
        error = StrPrintf(LoadStr(StringId::S_CREATE_FILE_FAILED_FMT), path.c_str());
        return false;
    }
    const std::string text = ExportText();
    // A short write and a failed flush are both reported as the same create-file error.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
        error = StrPrintf(LoadStr(StringId::S_CREATE_FILE_FAILED_FMT), path.c_str());
        return false;
    }
    return true;
}
