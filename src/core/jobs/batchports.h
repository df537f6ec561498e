#pragma once
// The ports the batch download works on: present serial ports, optionally only those of one
// kind of adapter, chosen by the beginning of their friendly names.
#include <string>
#include <vector>

// The filter that a filter text stands for: the text up to and including its last "(", so a
// chosen friendly name such as "USB Serial Port (COM5)" keeps every port of that adapter kind.
// A text without "(" is a prefix as it stands.
std::string CutPortFilter(const std::string& filterText);

// The names ("COMn") of the present ports whose friendly name begins with filter (every port
// when filter is empty), each once, in port-number order.
std::vector<std::string> ListBatchPorts(const std::string& filter);
