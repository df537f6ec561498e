#include "link/serialport.h"

#include "link/commlink.h"
#include "link/portdiscovery.h"

// termios2 (from the kernel's headers, not <termios.h>, whose struct termios would clash) sets
// any bit rate with BOTHER, so the whole rate table works on drivers that can produce it.
#include <asm/termbits.h>
#include <linux/serial.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Read time-outs: a read ends after a 10 ms gap between bytes, or after 10 ms plus 1 ms per
// requested byte in all.
constexpr int64_t kReadIntervalMs = 10;
constexpr int64_t kReadTotalConstantMs = 10;

// A write gives up after this many attempts that transferred nothing.
constexpr int kMaxZeroWrites = 100;
constexpr int kWriteRetryMinMs = 10;

// A driver that cannot produce the rate within this tolerance has not really set it.
constexpr double kRateTolerance = 0.03;

// Handles 0..2 are never returned, so a zeroed link record can never close standard input.
constexpr int kLowestHandle = 3;

std::atomic<uint32_t> g_settingsWrites{0};

int64_t MsUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int64_t>(0, left.count());
}

bool ReadLineSettings(int fd, termios2& settings)
{
    return ioctl(fd, TCGETS2, &settings) == 0;
}

bool WriteLineSettings(int fd, const termios2& settings)
{
    g_settingsWrites.fetch_add(1, std::memory_order_relaxed);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

// Raw 8N1: no parity, no flow control, no line editing or character translation; reads never
// block in the driver (VMIN = VTIME = 0), waiting is done with poll().
void MakeRaw8N1(termios2& t)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void SetRate(termios2& t, uint32_t baud)
{
    t.c_cflag &= ~(CBAUD | CIBAUD);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
}

bool RateIsClose(uint32_t actual, uint32_t wanted)
{
    double diff = static_cast<double>(actual) - static_cast<double>(wanted);
    return std::abs(diff) <= kRateTolerance * wanted;
}

// Drivers clamp or round rates they cannot produce; reading back tells whether it took.
bool RateInForce(int fd, uint32_t baud)
{
    termios2 t{};
    return ReadLineSettings(fd, t) && RateIsClose(t.c_ospeed, baud) &&
           RateIsClose(t.c_ispeed, baud);
}

bool ConfigureLine(int fd, uint32_t baud)
{
    termios2 t{};
    if (baud == 0 || !ReadLineSettings(fd, t))
        return false;
    MakeRaw8N1(t);
    SetRate(t, baud);
    return WriteLineSettings(fd, t) && RateInForce(fd, baud);
}

// USB adapters otherwise hold received bytes back for up to 16 ms; ptys refuse the request.
void RequestLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

// TIOCEXCL refuses further opens for everyone but root; the lock also refuses root and any
// other open within this process, so a port in use is never opened twice by this tool.
bool TakeExclusiveUse(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    return ioctl(fd, TIOCEXCL) == 0;
}

int MoveAboveStandardStreams(int fd)
{
    if (fd >= kLowestHandle)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kLowestHandle);
    close(fd);
    return moved;
}

int WaitReadable(int fd, int64_t timeoutMs, short& revents)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)));
    } while (r < 0 && errno == EINTR);
    revents = r > 0 ? p.revents : 0;
    return r;
}

bool HungUp(short revents)
{
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// One read of what is there: bytes read, 0 when nothing was, or a negative error. A hung-up
// port reads 0 bytes while poll reports it readable, which is an error, not "no data".
int32_t ReadAvailable(int fd, uint8_t* buffer, uint32_t count, short revents)
{
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return static_cast<int32_t>(n);
    if (n < 0 && errno != EAGAIN)
        return -errno;
    return HungUp(revents) ? -EIO : 0;
}

int64_t WriteRetryMs(int fd)
{
    // Wait at least two character times, so a healthy slow line always frees a byte between
    // attempts and only a stalled port counts as transferring nothing.
    termios2 t{};
    int64_t wait = kWriteRetryMinMs;
    if (ReadLineSettings(fd, t) && t.c_ospeed > 0)
        wait = std::max<int64_t>(wait, 2 * 10 * 1000 / static_cast<int64_t>(t.c_ospeed) + 1);
    return wait;
}

// Serial adapters belong to the group dialout; a station user outside it is refused by the
// kernel, and the port's open failure alone would not tell the operator why.
void ExplainPermissionRefusal(const char* path)
{
    std::fprintf(stderr,
                 "tdtool: %s: permission denied; add the user to the dialout group "
                 "(sudo usermod -aG dialout USER, then log in again)\n", path);
}

} // namespace

const std::vector<BAUD_RATE>& SerialBaudRates()
{
    static const std::vector<BAUD_RATE> rates = {
        {110, "110"},       {300, "300"},       {600, "600"},       {1200, "1200"},
        {2400, "2400"},     {4800, "4800"},     {9600, "9600"},     {14400, "14400"},
        {19200, "19200"},   {38400, "38400"},   {56000, "56000"},   {57600, "57600"},
        {115200, "115200"}, {230400, "230400"}, {460800, "460800"}, {921600, "921600"},
    };
    return rates;
}

std::vector<uint32_t> OfferedBaudRates()
{
    std::vector<uint32_t> offered;
    for (const auto& rate : SerialBaudRates())
        if (rate.value >= 115200)
            offered.push_back(rate.value);
    return offered;
}

int32_t SerialOpen(uint32_t port, uint32_t baud)
{
    std::string path = PortDevicePath(PortNameFromNumber(port));
    if (path.empty())
        return -1;
    return SerialOpenDevice(path.c_str(), baud);
}

int32_t SerialOpenByName(const char* name, uint32_t baud)
{
    if (!name)
        return -1;
    if (name[0] == '/')
        return SerialOpenDevice(name, baud);
    int port = ParsePortName(name);
    if (port <= 0)
        return -1;
    return SerialOpen(static_cast<uint32_t>(port), baud);
}

int32_t SerialOpenDevice(const char* path, uint32_t baud)
{
    if (!path || !*path)
        return -1;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            ExplainPermissionRefusal(path);
        return -1;
    }
    fd = MoveAboveStandardStreams(fd);
    if (fd < 0)
        return -1;
    // On failure only close: clearing TIOCEXCL here would release another holder's port.
    if (!TakeExclusiveUse(fd) || !ConfigureLine(fd, baud)) {
        close(fd);
        return -1;
    }
    RequestLowLatency(fd);
    ioctl(fd, TCFLSH, TCIOFLUSH);
    return fd;
}

void SerialClose(int32_t handle)
{
    if (handle <= 0)
        return;
    // The exclusive flag belongs to the tty, not the descriptor; a pty keeps its tty while the
    // other side is open, so clear it or nobody could open the port again.
    ioctl(handle, TIOCNXCL);
    close(handle);
}

int SerialSetBaud(int32_t handle, uint32_t baud)
{
    termios2 t{};
    if (handle < 0 || baud == 0 || !ReadLineSettings(handle, t))
        return -1;
    if (t.c_ospeed == baud && t.c_ispeed == baud)
        return 0;
    SetRate(t, baud);
    if (!WriteLineSettings(handle, t) || !RateInForce(handle, baud))
        return -1;
    return 0;
}

int64_t SerialGetBaud(int32_t handle)
{
    termios2 t{};
    if (handle < 0 || !ReadLineSettings(handle, t))
        return -1;
    return t.c_ospeed;
}

uint32_t SerialSettingsWrites()
{
    return g_settingsWrites.load(std::memory_order_relaxed);
}

int32_t SerialRead(int32_t handle, uint8_t* buffer, uint32_t count)
{
    if (handle < 0)
        return -1;
    if (!buffer) {
        int waiting = 0;
        return ioctl(handle, FIONREAD, &waiting) == 0 ? waiting : -1;
    }
    count = std::min<uint32_t>(count, INT32_MAX); // the result must fit the return type
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kReadTotalConstantMs + int64_t{count});
    uint32_t got = 0;
    while (got < count) {
        int64_t waitMs = MsUntil(deadline);
        if (got > 0)
            waitMs = std::min(waitMs, kReadIntervalMs);
        short revents = 0;
        int ready = WaitReadable(handle, waitMs, revents);
        if (ready < 0)
            return got > 0 ? static_cast<int32_t>(got) : -errno;
        if (ready == 0)
            break;
        int32_t n = ReadAvailable(handle, buffer + got, count - got, revents);
        if (n < 0)
            return got > 0 ? static_cast<int32_t>(got) : n; // the error shows on the next read
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(got);
}

int32_t SerialWrite(int32_t handle, const uint8_t* data, uint32_t count)
{
    if (handle < 0 || (!data && count > 0))
        return -1;
    count = std::min<uint32_t>(count, INT32_MAX); // the result must fit the return type
    const int64_t retryMs = WriteRetryMs(handle);
    uint32_t written = 0;
    int zeroWrites = 0;
    while (written < count) {
        ssize_t n = write(handle, data + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1;
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (++zeroWrites > kMaxZeroWrites)
            break;
        // The output queue is full: sleep until it drains (or a retry period passes).
        pollfd p{handle, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(retryMs));
    }
    return static_cast<int32_t>(written);
}

void SerialPurgeTx(int32_t handle)
{
    if (handle > 0)
        ioctl(handle, TCFLSH, TCOFLUSH);
}

void SerialPurgeRx(int32_t handle)
{
    if (handle > 0)
        ioctl(handle, TCFLSH, TCIFLUSH);
}

// The frame link waits for input with SerialLinkWait and then asks for bytes; waiting again
// here for the read time-outs would add 10 ms or more to every step of a frame. So the
// receive callback takes what is already there without waiting, and SerialRead keeps its
// time-outs for callers that read the port directly.
uint8_t SerialLinkReceive(int32_t handle, uint8_t* buffer, uint32_t* n)
{
    uint32_t wanted = *n;
    *n = 0;
    if (handle < 0)
        return LINK_READ_ERROR;
    if (wanted == 0)
        return LINK_TIMEOUT;
    short revents = 0;
    if (WaitReadable(handle, 0, revents) < 0)
        return LINK_READ_ERROR;
    if (revents == 0)
        return LINK_TIMEOUT;
    int32_t got = ReadAvailable(handle, buffer, wanted, revents);
    if (got < 0)
        return LINK_READ_ERROR;
    if (got == 0)
        return LINK_TIMEOUT;
    *n = static_cast<uint32_t>(got);
    return LINK_OK;
}

uint8_t SerialLinkSend(int32_t handle, const uint8_t* data, uint32_t n)
{
    uint32_t sent = 0;
    while (sent < n) {
        int32_t w = SerialWrite(handle, data + sent, n - sent);
        if (w <= 0)
            return LINK_WRITE_ERROR;
        sent += static_cast<uint32_t>(w);
    }
    return LINK_OK;
}

void SerialLinkWait(int32_t handle, int timeoutMs)
{
    if (handle < 0)
        return;
    short revents = 0;
    WaitReadable(handle, std::max(timeoutMs, 0), revents);
}
