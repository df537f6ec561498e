/*
 * Runs the YC3121 download dialogue for one serial port on its own thread. Run opens the port and
 * then loops on Handshake and ProgramChip. ProgramChip walks through the key, the application
 * information, the application pieces, the verification and the life-cycle line, and control then
 * returns to the handshake for the next chip on the same open port. Every wait checks m_stop,
 * which Terminate sets and Stop follows with a join. Reports go to the owner through Report, which
 * drops them once the worker is stopping.
 */
#include "boot/yc3121worker.h"

#include "boot/yc3121packet.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "link/serialport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
using enum StringId;

constexpr int kOpenRetryMs = 490;
constexpr int kHandshakeRetryMs = 10;
constexpr int kHandshakeTimeoutMs = 20;
constexpr size_t kHandshakePayload = 34;
constexpr size_t kHandshakeWakeBytes = 10;
constexpr uint8_t kHandshakeWake = 0x99;
constexpr int kStepTimeoutMs = 500;
constexpr int kPieceTimeoutMs = 2000;
constexpr int kVerifyTimeoutMs = 2000;
constexpr int kLifeCycleMs = 2000;
constexpr size_t kAnswerCapacity = 16;
constexpr const char* kLifeMarker = "] Life: ";

} // namespace

// The percent is truncated: 1024 of 3000 bytes gives 34, 2048 gives 68, and sent at or above total
// gives 100.
int Yc3121ProgressPercent(uint64_t sent, uint64_t total)
{
    if (total == 0 || sent >= total)
        return 100;
    return static_cast<int>(sent * 100 / total);
}

std::string Yc3121LifeWord(const std::string& line)
{
    const size_t at = line.find(kLifeMarker);
    if (at == std::string::npos)
        return {};
    // The word runs from just after the marker to the first space, tab, CR or LF, so "[app] Life:
    // Product\r" gives "Product".
    const size_t begin = at + std::char_traits<char>::length(kLifeMarker);
    size_t end = begin;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
           line[end] != '\n')
        ++end;
    return line.substr(begin, end - begin);
}

TYC3121DownloadThread::TYC3121DownloadThread(std::string port, const CBootImage3121& image,
                                             Yc3121DownloadOwner& owner)
    : m_port(std::move(port)), m_image(image), m_owner(owner)
{
}

TYC3121DownloadThread::~TYC3121DownloadThread()
{
    Stop();
}

void TYC3121DownloadThread::Start()
{
    // A second Start does nothing while the thread object is still joinable. m_stop is cleared
    // before the thread begins, so an earlier Terminate does not end the new run at once.
    if (m_thread.joinable())
        return;
    m_stop = 0;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

void TYC3121DownloadThread::Terminate()
{
    m_stop = 1;
}

void TYC3121DownloadThread::Stop()
{
    Terminate();
    if (m_thread.joinable())
        m_thread.join();
}

void TYC3121DownloadThread::Sleep(int ms) const
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in slices of at most 10 ms, so a Terminate is noticed within about one slice.
    while (!Stopping() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
}

// A dialogue cut short by Terminate is no failure of the chip: the end notice follows instead.
void TYC3121DownloadThread::Report(const std::string& text, bool finished, bool success)
{
    if (Stopping())
        return;
    m_owner.WorkerStatus(m_port, YC3121_STATUS{success, finished, text});
}

void TYC3121DownloadThread::Run()
{
    std::vector<uint8_t> handshake;
    while (!Stopping()) {
        // A failed open has already reported and paused kOpenRetryMs; the loop then tries again
        // unless the worker is stopping.
        if (m_handle < 0 && !OpenPort())
            continue;
        // The port stays open after each chip, whatever the result, so the next pass handshakes
        // with the next chip.
        if (Handshake(handshake))
            ProgramChip(handshake);
    }
    if (m_handle >= 0)
        SerialClose(m_handle);
    m_handle = -1;
    m_running = false;
    // WorkerEnded comes last, after the port is closed and m_running is cleared.
    m_owner.WorkerEnded(m_port);
}

bool TYC3121DownloadThread::OpenPort()
{
    m_handle = SerialOpenByName(m_port.c_str(), kYc3121BaudRate);
    if (m_handle < 0) {
        Report(LoadStr(S_COM_OPEN_FAILED));
        Sleep(kOpenRetryMs);
        return false;
    }
    m_owner.WorkerStarted(m_port);
    return true;
}

bool TYC3121DownloadThread::Handshake(std::vector<uint8_t>& answer)
{
    // The wake bytes are written anew on every attempt, and each write is followed by a
    // kHandshakeTimeoutMs wait for a packet.
    const std::vector<uint8_t> wake(kHandshakeWakeBytes, kHandshakeWake);
    while (!Stopping()) {
        SerialPurgeRx(m_handle);
        SerialPurgeTx(m_handle);
        SerialWrite(m_handle, wake.data(), static_cast<uint32_t>(wake.size()));
        YC3121_PACKET packet;
        // Only a handshake packet with exactly 34 payload bytes is taken; SendKey uses its first
        // two bytes.
        if (Yc3121ReceivePacket(m_handle, kHandshakeTimeoutMs, kHandshakePayload, &m_stop, packet) &&
            packet.step == kYc3121StepHandshake && packet.payload.size() == kHandshakePayload) {
            answer = std::move(packet.payload);
            Report(LoadStr(S_SHAKE_SUCCESS));
            return true;
        }
        Sleep(kHandshakeRetryMs);
    }
    return false;
}

void TYC3121DownloadThread::ProgramChip(const std::vector<uint8_t>& handshake)
{
    Report(LoadStr(S_KEY_DOWNLOADING));
    if (!SendKey(handshake))
        return Report(LoadStr(S_KEY_DOWNLOAD_FAILED), true);
    Report(LoadStr(S_APP_INFO_DOWNLOADING));
    if (!SendStep(kYc3121StepAppInfo, m_image.AppInfo(), kYc3121AppInfoSize, kStepTimeoutMs))
        return Report(LoadStr(S_APP_INFO_DOWNLOAD_FAILED), true);
    if (!SendApplication())
        return Report(LoadStr(S_APP_DOWNLOAD_FAILED), true);
    if (!ReceiveVerification())
        return Report(LoadStr(S_VERIFY_FAILED), true);
    Report(LoadStr(S_VERIFY_SUCCESS));
    // A chip that verified still counts as a failure unless its text shows the Product life cycle.
    if (!ProductLifeCycle())
        return Report(LoadStr(S_STATUS_ERR_DOWNLOAD_FAILED), true);
    ++m_successes;
    Report(LoadStr(S_DOWNLOAD_SUCCESS), true, true);
}

bool TYC3121DownloadThread::SendKey(const std::vector<uint8_t>& handshake)
{
    // The key packet is the handshake's first two bytes followed by the image's key block.
    std::vector<uint8_t> payload(handshake.begin(), handshake.begin() + 2);
    payload.insert(payload.end(), m_image.KeyBlock(), m_image.KeyBlock() + kYc3121KeyBlockSize);
    return SendStep(kYc3121StepKey, payload.data(), payload.size(), kStepTimeoutMs);
}

// Sends one packet until the chip accepts it; an answer of 4 asks for the same packet again.
bool TYC3121DownloadThread::SendStep(uint8_t step, const uint8_t* payload, size_t length,
                                     int timeoutMs)
{
    while (!Stopping()) {
        if (!Yc3121SendPacket(m_handle, step, payload, length))
            return false;
        YC3121_PACKET answer;
        // A missing or malformed answer, or one longer than a byte, fails the step at once; only
        // the send-again byte makes the loop repeat.
        if (!Yc3121ReceivePacket(m_handle, timeoutMs, kAnswerCapacity, &m_stop, answer) ||
            answer.payload.size() != 1)
            return false;
        if (answer.payload[0] == kYc3121Accepted)
            return true;
        if (answer.payload[0] != kYc3121SendAgain)
            return false;
    }
    return false;
}

bool TYC3121DownloadThread::SendApplication()
{
    const std::string caption = LoadStr(S_APP_DOWNLOADING);
    Report(caption + " 0%");
    const uint32_t total = m_image.AppLength();
    int shown = 0;
    for (uint32_t sent = 0; sent < total;) {
        // The last piece carries the remainder, so a 2500-byte application goes as 1024, 1024 and
        // 452 bytes.
        const uint32_t piece = std::min(kYc3121PieceSize, total - sent);
        if (!SendStep(kYc3121StepAppData, m_image.App() + sent, piece, kPieceTimeoutMs))
            return false;
        sent += piece;
        const int percent = Yc3121ProgressPercent(sent, total);
        // A report is sent only when the percent rises; a piece that leaves the percent unchanged
        // sends none.
        if (percent > shown) {
            shown = percent;
            Report(StrPrintf("%s %d%%", caption.c_str(), percent));
        }
    }
    return true;
}

bool TYC3121DownloadThread::ReceiveVerification()
{
    YC3121_PACKET packet;
    // Verification passes only on a verify-step packet from the chip whose first payload byte is
    // 0.
    return Yc3121ReceivePacket(m_handle, kVerifyTimeoutMs, kAnswerCapacity, &m_stop, packet) &&
           packet.type == kYc3121ChipType && packet.step == kYc3121StepVerify &&
           !packet.payload.empty() && packet.payload[0] == 0;
}

// Waits for input until the deadline (at most a short poll step) and takes only the bytes
// that are there while the deadline has not passed: text that arrives later is not read.
// Bytes read, 0 for none, negative when the port failed.
int32_t TYC3121DownloadThread::ReadArrivedBefore(Clock::time_point deadline, uint8_t* buffer, uint32_t capacity)
{
    constexpr auto kPollStep = std::chrono::milliseconds(50);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd waiter{m_handle, POLLIN, 0};
    // The poll waits at most 50 ms, or what is left before the deadline if that is less, so the
    // caller's loop can check m_stop between waits.
    const int ready = poll(&waiter, 1, static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kPollStep).count()));
    // An interrupted poll counts as no data.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    // A read with no buffer and a count of 0 is taken as the number of bytes waiting.
    const int32_t waiting = SerialRead(m_handle, nullptr, 0);
    if (waiting < 0)
        return waiting;
    if (waiting == 0)
        return (waiter.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? -1 : 0;
    if (Clock::now() >= deadline)
        return 0;
    return SerialRead(m_handle, buffer, std::min(static_cast<uint32_t>(waiting), capacity));
}

// Reads the chip's text for a while; the first life line decides. Product is the only
// life cycle a programmed chip may leave the station with.
bool TYC3121DownloadThread::ProductLifeCycle()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLifeCycleMs);
    std::string line;
    // Product decides true and Debug decides false; a line with another word, or with none, is
    // passed over.
    auto decide = [&](const std::string& text, bool& decided) {
        const std::string word = Yc3121LifeWord(text);
        decided = word == "Product" || word == "Debug";
        return word == "Product";
    };
    while (!Stopping() && Clock::now() < deadline) {
        uint8_t buffer[256];
        const int32_t n = ReadArrivedBefore(deadline, buffer, sizeof buffer);
        if (n < 0)
            return false;
        for (int32_t i = 0; i < n; ++i) {
            // Bytes build the current line until a newline; the line is then judged and cleared
            // for the next one.
            if (buffer[i] != '\n') {
                line.push_back(static_cast<char>(buffer[i]));
                continue;
            }
            bool decided = false;
            const bool product = decide(line, decided);
            if (decided)
                return product;
            line.clear();
        }
    }
    // When the time runs out, the unfinished last line is judged too, and anything but Product
    // fails.
    bool decided = false;
    return decide(line, decided);
}
