#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Serial port primitives on POSIX termios: raw 8N1, no flow control, exclusive open.
// Handles are file descriptors; every call returns a negative value on failure unless noted.

struct BAUD_RATE {
    uint32_t value;
    const char* text;
};
// The full rate table, and the part of it offered in the main window (115200 and up).
const std::vector<BAUD_RATE>& SerialBaudRates();
std::vector<uint32_t> OfferedBaudRates();

// Opens the device behind alias COMn (see port discovery), at baud. -1 on failure.
int32_t SerialOpen(uint32_t port, uint32_t baud);
// "COMn" in any letter case, or a device path. -1 when the name is neither or the open fails.
int32_t SerialOpenByName(const char* name, uint32_t baud);
// Opens a device path directly.
int32_t SerialOpenDevice(const char* path, uint32_t baud);
void SerialClose(int32_t handle);
// 0 when set (writes nothing when the rate is already in force), -1 on failure, also when
// the driver cannot produce the rate (within 3 %).
int SerialSetBaud(int32_t handle, uint32_t baud);
// The output bit rate in force, or -1.
int64_t SerialGetBaud(int32_t handle);
// How many times line settings were written to any port by this process (diagnostics: shows
// that an unchanged rate is not written again).
uint32_t SerialSettingsWrites();
// Bytes read (0 when the short read time-out passed without data), negative on error.
// With a null buffer: the number of bytes waiting in the input queue.
int32_t SerialRead(int32_t handle, uint8_t* buffer, uint32_t count);
// Bytes written, or -1.
int32_t SerialWrite(int32_t handle, const uint8_t* data, uint32_t count);
void SerialPurgeTx(int32_t handle);
void SerialPurgeRx(int32_t handle);

// Frame-link callbacks for serial links.
uint8_t SerialLinkReceive(int32_t handle, uint8_t* buffer, uint32_t* n);
uint8_t SerialLinkSend(int32_t handle, const uint8_t* data, uint32_t n);
void SerialLinkWait(int32_t handle, int timeoutMs);
