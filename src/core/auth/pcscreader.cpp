/*
 * Wraps the pcsc-lite calls for the authorisation card. Opening a reader gives it its own PC/SC
 * context and a READER_HANDLE whose size field marks it valid. PowerOnCard takes an exclusive
 * connection, and that handle is what later calls need. CardTransmit sends a command through
 * TransmitOnce and follows a 61 xx or 6C xx status with one more exchange. IsCardPresent and
 * IsCardUsable only query state and never connect.
 */
#include "auth/pcscreader.h"

#include "common/textutil.h"

#include <cstring>

namespace {

// Bounds each presence query. Because the queries pass SCARD_STATE_UNAWARE, they normally return
// at once and do not wait this long.
constexpr DWORD kPresenceTimeoutMs = 100;

// The reader's state now. Asked with SCARD_STATE_UNAWARE, pcscd answers at once; asked with a
// state it already has, pcsc-lite waits for the time-out and leaves the event state unset.
bool ReaderEventState(READER_HANDLE& reader, DWORD currentState, SCARD_READERSTATE& state)
{
    // The structure is zeroed so that no field except the reader name and the current state
    // reaches SCardGetStatusChange.
    std::memset(&state, 0, sizeof(state));
    state.szReader = reader.name;
    state.dwCurrentState = currentState;
    LONG rc = SCardGetStatusChange(reader.context, kPresenceTimeoutMs, &state, 1);
    return rc == SCARD_S_SUCCESS;
}

LONG TransmitOnce(READER_HANDLE& reader, const std::vector<uint8_t>& command, CARD_ANSWER& answer)
{
    // The protocol comes from PowerOnCard's exclusive connect. Any value other than T=1 is sent as
    // T=0.
    const SCARD_IO_REQUEST* pci =
        reader.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    uint8_t buffer[kCardReceiveBuffer];
    DWORD length = sizeof(buffer);
    LONG rc = SCardTransmit(reader.card, pci, command.data(), static_cast<DWORD>(command.size()),
                            nullptr, buffer, &length);
    // The first call overwrote length, so it is restored before the single retry. A second loss is
    // returned as is.
    if (rc == static_cast<LONG>(SCARD_E_COMM_DATA_LOST)) {
        length = sizeof(buffer);
        rc = SCardTransmit(reader.card, pci, command.data(), static_cast<DWORD>(command.size()),
                           nullptr, buffer, &length);
    }
    // The answer is cleared before rc is checked, so a failed exchange never leaves data or a
    // status word from an earlier command.
    answer = CARD_ANSWER{};
    if (rc != SCARD_S_SUCCESS)
        return rc;
    // Each card answer ends in two status bytes, so a shorter reply cannot be split. For example,
    // 5 bytes received give 3 data bytes, and the last two bytes 90 00 give sw 0x9000.
    if (length < 2)
        return static_cast<LONG>(SCARD_F_COMM_ERROR);
    answer.data.assign(buffer, buffer + length - 2);
    answer.sw = static_cast<uint16_t>(buffer[length - 2] << 8 | buffer[length - 1]);
    return rc;
}

} // namespace

bool ListCardReaders(std::vector<std::string>& names)
{
    names.clear();
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    char buffer[4096];
    DWORD length = sizeof(buffer);
    LONG rc = SCardListReaders(context, nullptr, buffer, &length);
    // The context is needed only for the listing. The names are already in buffer when it is
    // released.
    SCardReleaseContext(context);
    if (rc != SCARD_S_SUCCESS || length == 0 || length > sizeof(buffer))
        return false;
    // The multi-string holds NUL-terminated names followed by an empty one. Parsing stops at that
    // empty name or at length, whichever comes first.
    for (size_t at = 0; at < length && buffer[at] != '\0';) {
        std::string name(buffer + at);
        at += name.size() + 1;
        names.push_back(std::move(name));
    }
    return !names.empty();
}

bool OpenCardReader(const std::string& name, READER_HANDLE& reader)
{
    reader = READER_HANDLE{};
    // The name must leave room for the terminating NUL in the 256-byte field. The reader was just
    // cleared, so a failure leaves an invalid handle.
    if (name.empty() || name.size() >= sizeof(reader.name))
        return false;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &reader.context)
        != SCARD_S_SUCCESS)
        return false;
    std::memcpy(reader.name, name.data(), name.size());
    // The marker is set only after the context exists, so a handle that failed to open stays
    // invalid.
    reader.size = sizeof(READER_HANDLE);
    return true;
}

void CloseCardReader(READER_HANDLE& reader)
{
    if (!ReaderHandleValid(reader))
        return;
    DisconnectCard(reader);
    SCardReleaseContext(reader.context);
    // Resetting the whole structure clears the size marker, so ReaderHandleValid rejects any later
    // use of this handle.
    reader = READER_HANDLE{};
}

bool ReaderHandleValid(const READER_HANDLE& reader)
{
    return reader.size == sizeof(READER_HANDLE);
}

bool IsCardPresent(READER_HANDLE& reader)
{
    SCARD_READERSTATE state;
    if (!ReaderHandleValid(reader) || !ReaderEventState(reader, SCARD_STATE_UNAWARE, state))
        return false;
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0;
}

bool IsCardUsable(READER_HANDLE& reader)
{
    SCARD_READERSTATE state;
    if (!ReaderHandleValid(reader) || !ReaderEventState(reader, SCARD_STATE_UNAWARE, state))
        return false;
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0 ||
        (state.dwEventState & SCARD_STATE_UNPOWERED) != 0)
        return false;
    // pcsc-lite powers a card down when nobody holds it; our exclusive handle is the proof that
    // this is still the card we powered on.
    if (reader.card == 0)
        return false;
    DWORD stateOut = 0, protocol = 0, nameLength = 0, atrLength = 0;
    // Null buffers ask SCardStatus only for lengths. The call succeeds only while the exclusive
    // handle still refers to a connected card.
    return SCardStatus(reader.card, nullptr, &nameLength, &stateOut, &protocol, nullptr,
                       &atrLength) == SCARD_S_SUCCESS;
}

bool PowerOnCard(READER_HANDLE& reader, std::string& atrHex)
{
    atrHex.clear();
    if (!IsCardPresent(reader))
        return false;
    // Releasing our own exclusive handle first lets the direct connect and the eject below reach
    // the reader.
    DisconnectCard(reader);
    SCARDHANDLE direct = 0;
    DWORD protocol = 0;
    if (SCardConnect(reader.context, reader.name, SCARD_SHARE_DIRECT, 0, &direct, &protocol)
        == SCARD_S_SUCCESS)
        SCardDisconnect(direct, SCARD_EJECT_CARD);
    if (SCardConnect(reader.context, reader.name, SCARD_SHARE_EXCLUSIVE,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &reader.card, &reader.protocol)
        != SCARD_S_SUCCESS) {
        // A failed connect may leave partial values, so both fields are reset. Later calls then
        // see no card handle.
        reader.card = 0;
        reader.protocol = 0;
        return false;
    }
    SCARD_READERSTATE state;
    // If the ATR query fails, atrHex stays empty but the power-on still counts as a success.
    if (ReaderEventState(reader, SCARD_STATE_UNAWARE, state))
        atrHex = BytesToHex(state.rgbAtr, state.cbAtr);
    return true;
}

void DisconnectCard(READER_HANDLE& reader)
{
    if (reader.card != 0)
        SCardDisconnect(reader.card, SCARD_UNPOWER_CARD);
    reader.card = 0;
    reader.protocol = 0;
}

std::vector<uint8_t> CommandWithLe(const std::vector<uint8_t>& command, uint8_t le)
{
    std::vector<uint8_t> repeated = command;
    // Four bytes is a command with no Le, so Le is appended. Five bytes means byte 4 is the Le, so
    // it is replaced.
    if (repeated.size() == 4) {
        repeated.push_back(le);
    } else if (repeated.size() == 5) {
        repeated[4] = le;
    } else if (repeated.size() > 5) {
        // Byte 4 is Lc here. When the size is exactly Lc+5 there is no Le yet, so one is added.
        // For example, 00 A4 04 00 02 3F 00 has size 7 = 2+5, so Le is appended. Otherwise the
        // last byte is taken as the Le.
        if (repeated.size() == static_cast<size_t>(repeated[4]) + 5)
            repeated.push_back(le);
        else
            repeated.back() = le;
    }
    return repeated;
}

LONG CardTransmit(READER_HANDLE& reader, const std::vector<uint8_t>& command, CARD_ANSWER& answer)
{
    answer = CARD_ANSWER{};
    // Four bytes is the minimum command header. Without a connected card there is nothing to send
    // to.
    if (!ReaderHandleValid(reader) || reader.card == 0 || command.size() < 4)
        return static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    LONG rc = TransmitOnce(reader, command, answer);
    if (rc != SCARD_S_SUCCESS)
        return rc;
    const uint8_t sw1 = static_cast<uint8_t>(answer.sw >> 8);
    const uint8_t sw2 = static_cast<uint8_t>(answer.sw);
    if (sw1 == 0x61) {
        // GET RESPONSE asks for the sw2 bytes the card reported as waiting. Only this one
        // follow-up is made, and its result replaces the answer.
        const std::vector<uint8_t> getResponse = {0x00, 0xC0, 0x00, 0x00, sw2};
        return TransmitOnce(reader, getResponse, answer);
    }
    if (sw1 == 0x6C)
        return TransmitOnce(reader, CommandWithLe(command, sw2), answer);
    return rc;
}
