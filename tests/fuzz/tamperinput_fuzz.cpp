// The tamper page's inputs: what the operator types or scans (identification codes, QR data),
// and the server's answer whose values go into the exported list. QR data accepted is standard
// Base64 text; the export has exactly one line per row below its title line, whatever the
// server's texts hold.
#include "commands/xmltext.h"
#include "mes/tamperinput.h"
#include "mes/tamperlist.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckIdCode(text);
    if (!CheckQrData(text) && !IsBase64Text(text))
        std::abort();

    PEDUnlockRemoteAuth request;
    const std::string pos = XmlGetValue(text, "POS");
    request.sn = XmlGetValue(pos, "SN");
    request.idCode = XmlGetValue(pos, "ID_CODE");
    request.unlockCode = XmlGetValue(XmlGetValue(text, "SET"), "UNLOCK_CODE");
    request.useIdCode = size % 2 == 0;
    TamperAuthList list;
    std::tm when{};
    when.tm_year = 124;
    when.tm_mday = 1;
    list.Add(request, when);
    list.Add(request, when);
    const std::string exported = list.ExportText();
    if (std::count(exported.begin(), exported.end(), '\n') != 3)
        std::abort();
    return 0;
}
