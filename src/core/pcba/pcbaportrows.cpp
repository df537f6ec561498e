/*
 * Implements the port filter test, the copying of a worker's status record onto a row, and the
 * bounded row list. Rows sit in a vector in the order they were added. Add, Find and Remove each
 * search it linearly by port name, and Add refuses to grow past kPcbaMaxRows.
 */
#include "pcba/pcbaportrows.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "jobs/batchports.h"

#include <algorithm>

bool PcbaPortPasses(bool filterOn, const std::string& filterText, const std::string& port,
                    const std::vector<std::string>& friendlyNames)
{
    // These cases are settled before CutPortFilter runs, so "*" or an empty text lets a port pass
    // even when no device is present.
    if (!filterOn || filterText.empty() || filterText == "*")
        return true;
    const std::string prefix = CutPortFilter(filterText);
    const std::string bracketed = "(" + port + ")";
    return std::any_of(friendlyNames.begin(), friendlyNames.end(), [&](const std::string& name) {
        // The bracketed port and the prefix must both hold for the same friendly name. A name that
        // begins with the prefix but brackets another port does not count. rfind(prefix, 0) == 0
        // is a starts-with test, and an empty prefix matches every name.
        return name.find(bracketed) != std::string::npos && name.rfind(prefix, 0) == 0;
    });
}

void ApplyPcbaStatus(PCBA_ROW& row, const PCBA_THREAD_MSG_PARAM& message)
{
    row.colour = message.colour;
    // An empty status keeps the previous one. Process number and description are overwritten even
    // when the new ones are empty.
    if (!message.status.empty())
        row.status = message.status;
    row.processNo = message.processNo;
    row.description = message.description;
}

bool PcbaPortRows::Add(const std::string& port, std::string& limitText)
{
    using enum StringId;
    // A port that is already listed counts as added and its row is left untouched, so re-adding is
    // harmless.
    if (Find(port))
        return true;
    // With 256 rows, limitText becomes "<text> 256 > 256" and nothing is added.
    if (rows_.size() >= kPcbaMaxRows) {
        limitText = StrPrintf("%s %d > %d", LoadStr(S_COM_BEYOND_MAX_LIMIT),
                              static_cast<int>(rows_.size()), static_cast<int>(kPcbaMaxRows));
        return false;
    }
    PCBA_PORT_PARAM param;
    param.row.port = port;
    // push_back may reallocate the vector, so a pointer from Find taken before an Add must not be
    // used after it.
    rows_.push_back(std::move(param));
    return true;
}

PCBA_PORT_PARAM* PcbaPortRows::Find(const std::string& port)
{
    for (PCBA_PORT_PARAM& param : rows_) {
        if (param.row.port == port)
            return &param;
    }
    return nullptr;
}

bool PcbaPortRows::Remove(const std::string& port)
{
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const PCBA_PORT_PARAM& param) { return param.row.port == port; });
    if (it == rows_.end())
        return false;
    // Erasing destroys the row's worker and MES client along with the row.
    rows_.erase(it);
    return true;
}
