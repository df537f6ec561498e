#include "jobs/batchports.h"

#include "link/portdiscovery.h"

std::string CutPortFilter(const std::string& filterText)
{
    size_t open = filterText.rfind('(');
    return open == std::string::npos ? filterText : filterText.substr(0, open + 1);
}

std::vector<std::string> ListBatchPorts(const std::string& filter)
{
    std::vector<std::string> names;
    // With a filter the friendly names are matched and the port name inside their last
    // parentheses is listed; without one the plain names are the list.
    FillPortList(names, !filter.empty(), filter);
    return names;
}
