#pragma once
// The PC/SC layer under the authorisation card: contexts, reader lists, card presence, power-on
// and transmission through pcsc-lite (the WinSCard API). Every function returns plainly; none
// blocks for longer than the PC/SC call it makes.
#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

// One opened reader. The handle is valid only while size holds sizeof(READER_HANDLE); closing
// it clears the marker, so a stale handle is recognised instead of being used.
struct READER_HANDLE {
    uint32_t size = 0;
    SCARDCONTEXT context = 0;
    char name[256] = {};
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
};

// A card's answer: the data bytes and the status word (SW1 << 8 | SW2).
struct CARD_ANSWER {
    std::vector<uint8_t> data;
    uint16_t sw = 0;
};

inline constexpr uint16_t kSwSuccess = 0x9000;
// Receive buffers hold 256 data bytes and the status word.
inline constexpr size_t kCardReceiveBuffer = 258;

// The readers known to pcscd, in its order. False when there is no PC/SC service or no reader.
bool ListCardReaders(std::vector<std::string>& names);

// A reader opened on its own context. False when the context cannot be established.
bool OpenCardReader(const std::string& name, READER_HANDLE& reader);
// Disconnects the card (unpowering it) and releases the context.
void CloseCardReader(READER_HANDLE& reader);
bool ReaderHandleValid(const READER_HANDLE& reader);

// A card lies in the reader.
bool IsCardPresent(READER_HANDLE& reader);
// A card lies in the reader and is powered (it has not been reset or pulled since power-on).
bool IsCardUsable(READER_HANDLE& reader);

// Powers the card on through the eject-and-reconnect sequence and connects exclusively with
// T=0 or T=1. atrHex gets the answer-to-reset. False when there is no card or no connection.
bool PowerOnCard(READER_HANDLE& reader, std::string& atrHex);
// Disconnects the card with SCARD_UNPOWER_CARD.
void DisconnectCard(READER_HANDLE& reader);

// Sends one command APDU. A lost exchange (SCARD_E_COMM_DATA_LOST) is repeated once; status
// 61 xx fetches the answer with GET RESPONSE; status 6C xx repeats the command with xx as Le.
// Returns the PC/SC result (SCARD_S_SUCCESS when the card answered, whatever its status).
LONG CardTransmit(READER_HANDLE& reader, const std::vector<uint8_t>& command, CARD_ANSWER& answer);

// The command with its Le replaced or added as the 6C xx rule asks.
std::vector<uint8_t> CommandWithLe(const std::vector<uint8_t>& command, uint8_t le);
