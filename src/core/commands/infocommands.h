#pragma once
// Terminal information and control: machine information (0xF1), clock (0xF9), end of
// conversation (0xFA), random (0xFD), authorised identity block (0xFC) and maintenance
// block (0xFE).
#include "link/commlink.h"

#include <cstdint>
#include <string>

// The fields of the machine-information answer.
struct MACHINE_INFO {
    std::string model;            // at most 19 characters
    std::string serialNumber;     // at most 50
    std::string mac;              // network (MAC) address, at most 19
    uint32_t cid = 0;             // customer identifier
    std::string sbootVersion;     // at most 254
    std::string kernelVersion;    // at most 254
    uint32_t freeSpaceKiB = 0;
};

// Reads the machine information (2048-byte answer, 9000 ms, retried). An answer shorter than
// 10 bytes gives 255; a text without its NUL or longer than its limit, or anything but exactly
// 4 bytes left for the free space, gives 2.
int32_t CmdReadMachineInfo(COMM_LINK* link, MACHINE_INFO& info);
// Up to three attempts 500 ms apart: the first success or the last failure.
int32_t CmdReadMachineInfoRetry(COMM_LINK* link, MACHINE_INFO& info);
// Parses an answer (code and status included); 0, 2 or 255 as above.
int32_t ParseMachineInfo(const uint8_t* answer, uint32_t length, MACHINE_INFO& info);

// Sets the terminal's clock to the PC's time in the terminal's zone. terminalBias is the
// terminal's time-zone bias in minutes (from the handshake).
int32_t CmdSetClock(COMM_LINK* link, int32_t terminalBias, const StopFlag* stop);

// Ends the conversation: 0 = no action, 1 = power off, 2 = restart. Nothing is sent (and 0 is
// returned) when the link is not open.
int32_t CmdEndConversation(COMM_LINK* link, uint8_t action);

// Eight random bytes from the terminal.
int32_t CmdGetRandom(COMM_LINK* link, uint8_t random[8]);

// Carries a block produced by the authorisation card; status-only answers of exactly 2 bytes.
int32_t CmdWriteIdentityBlock(COMM_LINK* link, const uint8_t* block, uint32_t length);
int32_t CmdMaintenanceBlock(COMM_LINK* link, const uint8_t* block, uint32_t length,
                            uint32_t timeoutMs);
