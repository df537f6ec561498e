/*
 * Turns one successful identity write into a CSV row appended to a per-day file. IdentityCsvPath
 * picks the file from the local time and from the MSRSN value in the request's information block.
 * WriteIdentityCsvRow writes the 44-column header first when that file does not exist yet, then
 * the row. Each cell is found by its header text, either in a request field or in the information
 * block. CsvCell then keeps the cell on one line and in its own column.
 */
#include "identity/identitycsvlog.h"

#include "commands/configinfo.h"
#include "common/codepagefile.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "identity/sidelists.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

const char* const kColumns[] = {
    "TYPE", "SN", "PN", "CUPKey", "CPUID", "CID", "MSRSN", "Battery SN", "MBDVER", "PORTBVER",
    "IMGVER", "battery", "battery", "touchscreen", "msr", "printer", "nfc", "nfc_led", "tf", "ic",
    "sam", "2sim", "uart", "wireless", "modem", "lan", "wifi", "bluetooth", "usbo", "usbh", "usbd",
    "barscanner", "fingerprint", "gps", "audio", "MAC", "MAC2", "WMAC", "BMAC", "IMEI", "WNET_VER",
    "SIMID", "CUSTOMER", "DATE TIME",
};
static_assert(sizeof kColumns / sizeof kColumns[0] == 44);

std::string InfoValue(const std::string& block, const char* key)
{
    return ConfigValue(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), key);
}

std::string Stamp(const std::tm& now)
{
    return StrPrintf("%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                     now.tm_hour, now.tm_min, now.tm_sec);
}

// Four headers map to request fields; every other header is looked up by its own text in the
// information block, so both "battery" columns get the same value.
std::string ColumnValue(const S_SET_TERMINAL& r, const std::string& header, const std::string& stamp)
{
    if (header == "Battery SN")
        return r.batterySn;
    if (header == "SIMID")
        return r.simId;
    if (header == "CUSTOMER")
        return r.customerName;
    if (header == "DATE TIME")
        return stamp;
    return InfoValue(r.info, header.c_str());
}

// Empty cells become "N/A" before sanitising. The last cell's trailing comma is overwritten with
// the newline, so cells must not be empty.
std::string Line(const std::vector<std::string>& cells)
{
    std::string line;
    for (const std::string& cell : cells)
        line += CsvCell(cell.empty() ? "N/A" : cell) + ",";
    line.back() = '\n';
    return line;
}

} // namespace

std::string CsvCell(const std::string& value)
{
    std::string cell = value;
    // Example: "A,B\tC" becomes "A;B C"; a value made only of control characters becomes blanks,
    // not "N/A".
    for (char& c : cell) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
        else if (c == ',')
            c = ';';
    }
    return cell;
}

std::string IdentityCsvPath(const S_SET_TERMINAL& request, const std::tm& now)
{
    std::string day = Stamp(now).substr(0, 10);
    std::string msr = InfoValue(request.info, "MSRSN");
    bool exception = msr != "N/A" && IsMsrException(msr);
    return ToolHomeFile((exception ? "MSR_EXCEPTION_" : "") + day + ".log.csv");
}

bool WriteIdentityCsvRow(const S_SET_TERMINAL& request, const std::tm& now)
{
    std::string path = IdentityCsvPath(request, now);
    std::error_code ec;
    bool fresh = !std::filesystem::exists(path, ec);
    std::string text;
    std::string stamp = Stamp(now);
    std::vector<std::string> headers(std::begin(kColumns), std::end(kColumns));
    if (fresh)
        text += Line(headers);
    std::vector<std::string> values;
    for (const std::string& header : headers)
        values.push_back(ColumnValue(request, header, stamp));
    text += Line(values);
    return AppendCodePageText(path, text);
}
