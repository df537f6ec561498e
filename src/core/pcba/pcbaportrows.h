#pragma once
// The port rows of the PCBA station: one row per serial port that passes the filter, at most
// one per MES client (256).
#include "mes/mescheck.h"
#include "pcba/pcbaworker.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

constexpr size_t kPcbaMaxRows = 256;

// What a row shows: port, status, process number, description, in the row's colour.
struct PCBA_ROW {
    std::string port;
    PcbaColour colour = PcbaColour::Window;
    std::string status;
    std::string processNo;
    std::string description;
};

// One row, its worker (none while stopped) and, when passed boards are reported, the MES
// client that worker alone uses (a client serves one thread at a time).
struct PCBA_PORT_PARAM {
    PCBA_ROW row;
    std::unique_ptr<CMesCheck> mes;
    std::unique_ptr<PcbaWorker> worker;
};

// Whether a port passes the filter. Without the tick, with an empty text or "*", every port
// passes. Otherwise the text is cut after its last "(" and the port passes when a present
// device has a friendly name that contains "(" + port + ")" and begins with the cut text.
bool PcbaPortPasses(bool filterOn, const std::string& filterText, const std::string& port,
                    const std::vector<std::string>& friendlyNames);

// Applies a worker's status record: colour always, process number and description when they
// differ, the status only when the new one is not empty.
void ApplyPcbaStatus(PCBA_ROW& row, const PCBA_THREAD_MSG_PARAM& message);

// The rows in list order.
class PcbaPortRows {
public:
    // Adds a row for port unless it is listed already. False when the list is full; limitText
    // then holds the message "<S_COM_BEYOND_MAX_LIMIT> 256 > 256" (the number of rows and the
    // limit).
    bool Add(const std::string& port, std::string& limitText);
    // The row of port, or null.
    PCBA_PORT_PARAM* Find(const std::string& port);
    // Removes the row (its worker must have been stopped); false when it is not listed.
    bool Remove(const std::string& port);
    void Clear() { rows_.clear(); }
    size_t Size() const { return rows_.size(); }
    std::vector<PCBA_PORT_PARAM>& Rows() { return rows_; }
    const std::vector<PCBA_PORT_PARAM>& Rows() const { return rows_; }

private:
    std::vector<PCBA_PORT_PARAM> rows_;
};
