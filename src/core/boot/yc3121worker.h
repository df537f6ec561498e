#pragma once
// TYC3121DownloadThread: the worker of one serial port on the YC3121 page. It opens the port
// at 921600 bit/s, waits for a chip in its boot loader (handshake), sends the key block, the
// application information and the application in 1,024-byte pieces, takes the chip's
// verification result and its life-cycle line, and then waits for the next chip on the same
// port until it is terminated.
//
// The worker never touches a window. It reports to its owner: WorkerStarted when the port is
// open, WorkerStatus for every status text (with the success flag after a chip was
// programmed), WorkerEnded last, from the worker thread. An owner with a window marshals the
// calls to its own thread.
#include "boot/bootimage3121.h"
#include "link/commlink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Message numbers of the owner calls, kept for logs and documentation.
enum : int {
    kMsgYc3121Ended = 1025,
    kMsgYc3121Started = 1026,
    kMsgYc3121Status = 1027,
};

inline constexpr uint32_t kYc3121BaudRate = 921600;
inline constexpr uint32_t kYc3121PieceSize = 1024;

struct YC3121_STATUS {
    bool success = false;   // a chip was programmed and reported its product life cycle
    bool finished = false;  // the dialogue with one chip ended (with success or a failure)
    std::string text;
};

class Yc3121DownloadOwner {
public:
    virtual ~Yc3121DownloadOwner() = default;
    virtual void WorkerStarted(const std::string& port) = 0;
    virtual void WorkerStatus(const std::string& port, const YC3121_STATUS& status) = 0;
    virtual void WorkerEnded(const std::string& port) = 0;
};

// Percent of the application sent, as an integer (100 for an empty application).
int Yc3121ProgressPercent(uint64_t sent, uint64_t total);

// The word after "] Life: " in one line of the chip's text, or empty when the line has none.
std::string Yc3121LifeWord(const std::string& line);

class TYC3121DownloadThread {
public:
    // port: "COMn" or a device path. The image must stay open until the worker has ended.
    TYC3121DownloadThread(std::string port, const CBootImage3121& image, Yc3121DownloadOwner& owner);
    ~TYC3121DownloadThread();
    TYC3121DownloadThread(const TYC3121DownloadThread&) = delete;
    TYC3121DownloadThread& operator=(const TYC3121DownloadThread&) = delete;

    void Start();
    // Asks the worker to end; it leaves any wait at once.
    void Terminate();
    // Terminates and waits for the end.
    void Stop();
    bool Running() const { return m_running.load(); }
    const std::string& Port() const { return m_port; }
    uint32_t Successes() const { return m_successes.load(); }

private:
    void Run();
    bool OpenPort();
    bool Handshake(std::vector<uint8_t>& answer);
    void ProgramChip(const std::vector<uint8_t>& handshake);
    bool SendKey(const std::vector<uint8_t>& handshake);
    bool SendStep(uint8_t step, const uint8_t* payload, size_t length, int timeoutMs);
    bool SendApplication();
    bool ReceiveVerification();
    bool ProductLifeCycle();
    int32_t ReadArrivedBefore(std::chrono::steady_clock::time_point deadline, uint8_t* buffer, uint32_t capacity);
    void Report(const std::string& text, bool finished = false, bool success = false);
    bool Stopping() const { return m_stop.load() != 0; }
    void Sleep(int ms) const;

    std::string m_port;
    const CBootImage3121& m_image;
    Yc3121DownloadOwner& m_owner;
    int32_t m_handle = -1;
    StopFlag m_stop{0};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_successes{0};
    std::thread m_thread;
};
