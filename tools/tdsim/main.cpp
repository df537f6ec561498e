// tdsim: a simulated payment terminal for the download tool (see --help).
#include "discoveryresponder.h"
#include "faultinjector.h"
#include "linepacer.h"
#include "ptyserver.h"
#include "simlog.h"
#include "simoptions.h"
#include "simsession.h"
#include "simterminal.h"
#include "simtranscript.h"
#include "stopsignal.h"
#include "tcpserver.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// Status 1 is for runtime failures, a failed discovery thread included; status 2 is for a bad
// command line.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int32_t kDefaultAnnouncedTcpPort = 5000;
constexpr int kIdlePollMs = 50;

// The first line of standard output tells the caller where the terminal is.
void AnnounceLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Runs the UDP discovery responder on its own thread. A responder failure sets failed_ and
// requests the global stop, so the main serving loop ends too.
class DiscoveryThread {
public:
    // Joins in case Stop was never called, so the thread never outlives the options it reads.
    ~DiscoveryThread()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Prints "udp ADDRESS:PORT" once listening (the first line when no pty or TCP is served).
    void Start(const SIM_OPTIONS& o, int32_t announcedPort, SimTranscript& transcript)
    {
        options_.bindAddress = o.udpAddress;
        options_.port = o.udpPort;
        options_.name = o.udpName;
        options_.tcpPort = announcedPort;
        ParseDiscoveryAnswerForm(o.udpForm, options_.form);
        options_.repeat = o.udpRepeat;
        options_.replyDelayMs = o.udpDelayMs;
        const std::string endpoint = o.udpAddress + ":" + std::to_string(o.udpPort);
        options_.onReady = [endpoint] { AnnounceLine("udp " + endpoint); };
        // The transcript is captured by reference. It stays alive because main declares it before
        // this object and calls Stop before returning.
        options_.onRequest = [&transcript](const std::string& address, uint16_t port) {
            transcript.Record("event", {{"event", "discovery"},
                                        {"peer", address + ":" + std::to_string(port)}});
            LogLine("discovery request from " + address);
        };
        // Start may run at most once: assigning to a joinable std::thread terminates the program.
        thread_ = std::thread([this] {
            std::string error;
            if (RunDiscoveryResponder(options_, stopFlag_, &error) != 0) {
                std::fprintf(stderr, "tdsim: discovery: %s\n", error.c_str());
                failed_ = true;
                StopRequested().store(true);
            }
        });
    }

    void Stop()
    {
        // Sets the flag handed to the responder, then waits for the thread to finish.
        stopFlag_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    bool Failed() const { return failed_.load(); }

private:
    DiscoveryResponderOptions options_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Serves the discovery-only case: the main thread sleeps until a signal or the discovery thread
// requests a stop.
int WaitForStop()
{
    while (!StopRequested().load())
        SleepUnlessStopped(kIdlePollMs);
    return 0;
}

int Fail(const std::string& error)
{
    std::fprintf(stderr, "tdsim: %s\n", error.c_str());
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv)
{
    InstallStopSignalHandlers();
    SimTerminal terminal;
    SIM_OPTIONS options;
    std::string error;
    if (!ParseSimOptions(argc, argv, terminal, options, error)) {
        std::fprintf(stderr, "tdsim: %s\n", error.c_str());
        return kExitUsage;
    }
    // Help needs no transport, because ParseSimOptions skips the combination checks when help is
    // set.
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    SetLogQuiet(options.quiet);

    SimTranscript transcript;
    if (!transcript.Open(options.transcriptPath, error))
        return Fail(error);
    LinePacer pacer;
    pacer.SetRate(options.baud);
    FaultInjector faults(options.faults);
    SimSession session(terminal, faults, transcript, options.pty);

    std::unique_ptr<PtyServer> pty;
    std::unique_ptr<TcpServer> tcp;
    // The announced port is the explicit --udp-tcp-port value, else the real listening port when
    // TCP is served (filled in below), else 5000.
    int32_t announcedPort = options.udpTcpPort >= 0 ? options.udpTcpPort : kDefaultAnnouncedTcpPort;
    if (options.pty) {
        pty = std::make_unique<PtyServer>(options, session, pacer, transcript);
        if (!pty->Open(error))
            return Fail(error);
        // The pty or TCP line is printed before the discovery thread starts, so it comes first on
        // standard output.
        AnnounceLine(pty->SlavePath());
    } else if (options.tcp) {
        tcp = std::make_unique<TcpServer>(options, terminal, session, pacer, transcript);
        if (!tcp->Open(error))
            return Fail(error);
        if (options.udpTcpPort < 0)
            announcedPort = tcp->Port();
        AnnounceLine("tcp " + tcp->Host() + ":" + std::to_string(tcp->Port()));
    }

    DiscoveryThread discovery;
    if (options.udp)
        discovery.Start(options, announcedPort, transcript);

    // At most one transport serves on the main thread; with UDP only, it just waits for a stop.
    int status = pty ? pty->Run() : tcp ? tcp->Run() : WaitForStop();
    // Stopped only after serving ends, while the transcript and options are still alive.
    discovery.Stop();
    LogLine("stopped");
    // A discovery failure overrides the transport's status.
    return discovery.Failed() ? kExitFailure : status;
}
