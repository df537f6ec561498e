/*
 * Turns a text stream of hex lines into an APDU list. ParseLine classifies one line, ReadApduList
 * acts on each verdict in order, LoadApduFile opens the file for it, and ApduFileErrorText maps
 * the result to the operator's message.
 */
#include "pcsc/apdufile.h"

#include "common/strings.h"
#include "common/textutil.h"

#include <fstream>

namespace {

using enum StringId;

enum class LineVerdict { Apdu, Skip, EndOfList, Invalid };

LineVerdict ParseLine(const std::string& line, std::vector<uint8_t>& apdu)
{
    // The end marker is checked before the length limit, so an overlong line starting with "#"
    // still ends the list.
    if (!line.empty() && line[0] == '#')
        return LineVerdict::EndOfList;
    if (line.size() > kMaxApduLineBytes)
        return LineVerdict::Invalid;
    const std::string hex = RemoveBlanks(line);
    if (hex.empty())
        return LineVerdict::Skip;
    // Example: "00 A4 04 00" becomes "00A40400", which is 8 digits and 4 bytes. 261 bytes allow
    // 522 digits, and an odd count is refused before HexToBytes runs.
    if (hex.size() % 2 != 0 || hex.size() / 2 > kMaxApduBytes || !HexToBytes(hex, apdu))
        return LineVerdict::Invalid;
    return LineVerdict::Apdu;
}

} // namespace

ApduFileResult ReadApduList(std::istream& in, APDU_LIST& list)
{
    list.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::vector<uint8_t> apdu;
        switch (ParseLine(line, apdu)) {
        case LineVerdict::Apdu:
            list.push_back(std::move(apdu));
            break;
        case LineVerdict::Skip:
            break;
        case LineVerdict::EndOfList:
            return ApduFileResult::Loaded;
        case LineVerdict::Invalid:
            return ApduFileResult::FormatError;
        }
    }
    // Reaching end of file sets only the fail flag, so a normal end gives Loaded; only a stream
    // error gives ReadFailed.
    return in.bad() ? ApduFileResult::ReadFailed : ApduFileResult::Loaded;
}

ApduFileResult LoadApduFile(const std::string& path, APDU_LIST& list)
{
    list.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return ApduFileResult::OpenFailed;
    return ReadApduList(in, list);
}

std::string ApduFileErrorText(ApduFileResult result)
{
    switch (result) {
    case ApduFileResult::Loaded:
        return "";
    case ApduFileResult::OpenFailed:
        return LoadStr(S_OPEN_FILE_FAILED_NO_FMT);
    case ApduFileResult::ReadFailed:
        return LoadStr(S_READ_FILE_DATA_ERR);
    case ApduFileResult::FormatError:
        return LoadStr(S_PCSC_FILE_FORMAT_ERROR);
    }
    return "";
}
