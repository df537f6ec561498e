/*
 * Serves the terminal over a pseudo-terminal pair. Open creates the pair, keeps its own slave
 * descriptor, sets both ends raw at the start-up rate, makes the master non-blocking and
 * optionally links a path to the slave. Run then reads the master through a paced SimChannel:
 * input goes to the session's OnInput, and every quiet pass calls OnIdle with the milliseconds
 * since the last input. The session calls back through the hooks set in the constructor to switch
 * the line rate or end a conversation.
 */
#include "ptyserver.h"

#include "simlog.h"
#include "stopsignal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Read wait per loop pass; this also bounds how long a stop request waits to be noticed.
constexpr int kPollMs = 50;
constexpr int kHangUpRetryMs = 20;
// The tool's exclusive-open flag outlives its close on a pty whose slave the simulator holds;
// after this much quiet it is cleared so the tool can open the port again.
constexpr int kReleaseExclusiveAfterMs = 1000;
constexpr size_t kReadChunk = 1 << 16;
constexpr uint32_t kDefaultPtyBaud = 115200;

// Maps a numeric rate to its termios constant. Any other rate gives B0, which the callers take as
// "leave the speed as it is".
speed_t SpeedConstant(uint32_t baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

bool MakeRaw(int fd, uint32_t baud)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    // cfmakeraw turns off echo and line processing so frames pass byte for byte. CLOCAL ignores
    // modem lines and CREAD enables the receiver.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    speed_t speed = SpeedConstant(baud);
    if (speed != B0)
        cfsetspeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

PtyServer::PtyServer(const SIM_OPTIONS& options, SimSession& session, LinePacer& pacer,
                     SimTranscript& transcript)
    : options_(options), session_(session), pacer_(pacer), transcript_(transcript)
{
    // Both hooks capture this, so the session must not call them after this server is destroyed.
    session_.hooks.switchBaud = [this](uint32_t baud) { SwitchBaud(baud); };
    session_.hooks.conversationEnded = [this] { EndConversation(); };
}

PtyServer::~PtyServer()
{
    // The link is removed only if this process created it.
    if (linkMade_)
        unlink(options_.linkPath.c_str());
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

bool PtyServer::Open(std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof(name)) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = "cannot open " + slavePath_ + ": " + std::strerror(errno);
        return false;
    }
    lineBaud_ = InitialBaud();
    // The slave is set too, so the tool finds raw mode and the emulated speed already in place
    // when it opens the port.
    if (!MakeRaw(slave_, lineBaud_) || !MakeRaw(master_, lineBaud_)) {
        error = std::string("cannot set raw mode: ") + std::strerror(errno);
        return false;
    }
    // Non-blocking, so a read after poll returns EAGAIN instead of blocking when there is nothing
    // to read.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return options_.linkPath.empty() || MakeLink(error);
}

bool PtyServer::MakeLink(std::string& error)
{
    struct stat st {};
    // Only an existing symbolic link is replaced. Any other file at the path makes symlink fail,
    // and Open reports it.
    if (lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(options_.linkPath.c_str());
    if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
        error = "cannot create the link " + options_.linkPath + ": " + std::strerror(errno);
        return false;
    }
    linkMade_ = true;
    return true;
}

uint32_t PtyServer::InitialBaud() const
{
    return options_.baud ? options_.baud : kDefaultPtyBaud;
}

void PtyServer::SetLineRate(uint32_t baud)
{
    // A repeated switch to the current rate changes nothing and records no event.
    if (baud == lineBaud_)
        return;
    lineBaud_ = baud;
    // Pacing follows the new rate only when emulation was switched on; with pacing off it stays
    // off.
    if (pacer_.Active())
        pacer_.SetRate(baud);
    termios t{};
    speed_t speed = SpeedConstant(baud);
    // Only the slave's speed is changed, and only for rates with a termios constant. The event is
    // recorded either way.
    if (speed != B0 && tcgetattr(slave_, &t) == 0) {
        cfsetspeed(&t, speed);
        tcsetattr(slave_, TCSANOW, &t);
    }
    transcript_.Record("event", {{"event", "baud"}, {"baud", baud}});
    LogLine("line now at " + std::to_string(baud) + " bit/s");
}

void PtyServer::SwitchBaud(uint32_t baud)
{
    SetLineRate(baud);
}

// The terminal goes back to its start-up rate for the next conversation.
void PtyServer::EndConversation()
{
    SetLineRate(InitialBaud());
    ReleaseExclusiveOpen();
}

void PtyServer::ReleaseExclusiveOpen()
{
    // TIOCNXCL clears the exclusive-open flag on the slave, so another open of the port can
    // succeed.
    ioctl(slave_, TIOCNXCL);
}

int PtyServer::Run()
{
    SimChannel channel(master_, false, pacer_);
    std::vector<uint8_t> buffer(kReadChunk);
    auto lastInput = std::chrono::steady_clock::now();
    // Starts out released, so nothing is cleared before the first input arrives. Afterwards the
    // flag is cleared once per quiet spell.
    bool exclusiveReleased = true;
    while (!StopRequested().load()) {
        int n = channel.Read(buffer.data(), buffer.size(), kPollMs);
        if (n > 0) {
            lastInput = std::chrono::steady_clock::now();
            exclusiveReleased = false;
            session_.OnInput(channel, buffer.data(), static_cast<size_t>(n));
            continue;
        }
        // A hang-up makes poll return at once, so the short sleep keeps this loop from spinning.
        if (n == SimChannel::kHungUp || n == SimChannel::kClosed)
            SleepUnlessStopped(kHangUpRetryMs);
        const int64_t idle = MsSince(lastInput);
        // Idle time is clamped to fit the int parameter.
        session_.OnIdle(channel, static_cast<int>(std::min<int64_t>(idle, INT32_MAX)));
        if (!exclusiveReleased && idle >= kReleaseExclusiveAfterMs) {
            ReleaseExclusiveOpen();
            exclusiveReleased = true;
        }
    }
    return 0;
}
