/*
 * Fetches a terminal's configuration block from the MES by serial number, splits it into entries
 * and, when asked, prints it as a label, reporting the outcome in one MES_CONFIG_QUERY.
 */
#include "appdata/mesconfigquery.h"

#include "common/strings.h"
#include "mes/mescheck.h"

MES_CONFIG_QUERY QueryConfigFromMes(CMesCheck& mes, const std::string& serialNumber,
                                    bool printLabel, PortRowsHost& host)
{
    MES_CONFIG_QUERY result;
    if (serialNumber.empty())
        return result;
    if (printLabel && host.PrintLabel(kLabelProbe, {}) == 0) {
        result.errorText = LoadStr(StringId::S_RUN_LABEL_PRINTER);
        return result;
    }
    result.errorText = mes.GetData(serialNumber, result.block);
    if (!result.errorText.empty())
        return result;
    if (!SplitConfigBlock(result.block, result.entries)) {
        result.statusText = LoadStr(StringId::S_RECEIVED_DATA_FORMAT_ERROR);
        return result;
    }
    // The label is printed only after the block has split cleanly; a print failure leaves answer
    // at 6 even though block and entries are already filled.
    if (printLabel && host.PrintLabel(kLabelPrint, result.block) == 0) {
        result.statusText = LoadStr(StringId::S_START_PRINT_LABLE_FAILED);
        return result;
    }
    result.answer = 1;
    result.statusText = LoadStr(StringId::S_DOWNLOAD_SUCCESS);
    return result;
}
