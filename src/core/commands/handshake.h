#pragma once
// The two commands that open a conversation: the handshake (0xF0) and, on serial links, the
// bit-rate confirmation (0xF7).
#include "link/commlink.h"

#include <cstdint>

// Flushes the connection, resets the link's sequence counter and handshakes (100 ms per attempt,
// retried). Outputs: the terminal's maximum data block size (0 when it gave none), whether it
// accepts compressed blocks (1 unless the answer says otherwise) and, when the terminal reports
// its zone, its time-zone bias in minutes (minutes added to local time give UTC); the caller
// presets timeZoneBias with the PC's own bias. An answer longer than 10 bytes gives 2 after the
// outputs were filled.
int32_t CmdHandshake(COMM_LINK* link, uint32_t* blockSize, uint8_t* compressionAllowed,
                     int32_t* timeZoneBias, const StopFlag* stop);

// The terminal's time-zone byte as a bias in minutes: (bits 0..6) hours, east of UTC when
// bit 7 is clear (a terminal in UTC+8 sends 0x08 and gets -480).
int32_t TimeZoneBiasFromByte(uint8_t zone);

// Announces the wanted bit rate (*baud) and returns the rate the terminal will use through
// *baud. On a TCP link nothing is sent and the result is -1.
int32_t CmdSetBaud(COMM_LINK* link, uint32_t* baud, const StopFlag* stop);
