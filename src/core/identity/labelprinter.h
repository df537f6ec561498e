#pragma once
// The label-printing program, reached through a local (Unix-domain) socket named after its
// window class, "TfrmMainFormLabelPrint", in the tool's home. One exchange per connection:
// the request is the data kind (12) and the payload length as 32-bit little-endian numbers,
// then the payload; the answer is one 32-bit little-endian number, 0 meaning refused.
#include <cstdint>
#include <string>

constexpr uint32_t kLabelDataKind = 12;

std::string LabelPrinterSocketPath();

// Sends a payload and returns the printer's answer; 0 when no printer listens or the exchange
// fails (5 s time-out).
uint32_t LabelPrinterExchange(const std::string& payload);

// The probe (one byte 0): the printer program runs and accepts work.
bool LabelPrinterReady();
// One label: the byte 1 followed by the terminal's information block.
bool PrintIdentityLabel(const std::string& block);
