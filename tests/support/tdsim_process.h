#pragma once
// TdsimProcess: runs the terminal simulator (build/tdsim) as a child process for a test.
//
//   TdsimProcess sim({"--pty", "--garbage", "20"});      // or {"--tcp", "127.0.0.1:0"}
//   ASSERT_TRUE(sim.Started()) << sim.Error();
//   COMM_LINK link;
//   sim.InitLink(&link);   // = LinkInitSerialByName(&link, sim.Path(), 115200) on a pty,
//                          //   LinkInitTcp(&link, sim.Host(), sim.Port()) on TCP
//   LinkOpen(&link); ... talk to the terminal ... LinkClose(&link);
//   ASSERT_TRUE(sim.WaitForFrames(1, 2000));
//   nlohmann::json frames = sim.Frames();   // what tdsim received, oldest first
//
// Start-up: the arguments are passed as a vector (posix_spawn, no shell). Unless the arguments
// already name one, a transcript file in a fresh temporary directory is added
// ("--transcript DIR/transcript.jsonl"); the directory also holds tdsim's stdout and stderr and
// is removed by the destructor. The constructor waits (up to startTimeoutMs) for the first line
// of tdsim's standard output: with --pty it is the slave path ("/dev/pts/N"), with --tcp it is
// "tcp HOST:PORT" (port 0 on the command line is resolved to the port tdsim really listens on);
// with only --udp-discovery the first line is "udp ADDRESS:PORT".
//
// Transcript: tdsim writes one JSON object per line (JSON lines). Each line has a "kind" and a
// "time" (ms since tdsim started):
//   "frame"  a frame received from the tool: sequence, type (number, 128), length, command
//            ("0xF0"), header (the 14 header bytes as upper-case hex), data (hex of at most the
//            first 256 bytes), dataTruncated, dataSha1 (lower-case hex SHA-1 of all data bytes),
//            decoded (the terminal's reading of the request), faults (names of the faults
//            applied to its answer: "garbage", "stale", "negative", "drop", "replay", "silent",
//            "hang-up", "after hang-up", "bad-answer:KIND", "delay"), answers (frames sent back,
//            stale and negative ones included), retransmission (true when the kept answer of a
//            dropped one was sent again).
//   "error"  bytes rejected by tdsim's receiver: error ("garbage" with skipped/bytes,
//            "zero length", "too large", "data crc", "frame type", "incomplete") and, where a
//            header was readable, sequence/type/length/header.
//   "event"  event: "listening" (host, port), "connected"/"disconnected" (peer), "baud" (baud:
//            the pty line rate changed), "conversation end" (action), "hang-up", "write failed",
//            "discovery" (peer).
// ReadTranscript() turns the file into {"frames":[...], "errors":[...], "events":[...]}; an
// unfinished last line (tdsim is writing it) is left out. A frame is written before its answer
// is sent, so once the tool holds an answer the transcript holds the request.
//
// Options of tdsim that tests use most (all in `tdsim --help`): --pty, --tcp 127.0.0.1:0,
// --quiet, --baud N, --garbage N, --stale-answer, --negative-first, --drop N, --silent,
// --hang-up, --bad-answer zero-length|data-crc|truncated, --answer-delay MS, --fault-cmd CODE,
// --fault-limit N, plus the terminal's own options.
//
// Stopping: Stop() sends SIGTERM, waits up to graceMs and then kills with SIGKILL; it returns the
// exit status (0 after a clean shutdown, -1 when killed or not started, 128+n for signal n).
// Kill() sends SIGKILL at once (a terminal that dies mid-conversation). The destructor calls
// Stop() when the process is still running. The object is not thread-safe: use it from one
// thread at a time (a helper thread may own it while the test's thread is in an exchange).
#include "link/commlink.h"

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class TdsimProcess {
public:
    explicit TdsimProcess(std::vector<std::string> args, int startTimeoutMs = 5000);
    ~TdsimProcess();
    TdsimProcess(const TdsimProcess&) = delete;
    TdsimProcess& operator=(const TdsimProcess&) = delete;

    // True when tdsim runs and printed its first line; otherwise Error() says why.
    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    bool Running();

    const std::string& FirstLine() const { return firstLine_; }
    // The pty slave path (--pty), empty otherwise.
    const std::string& Path() const { return path_; }
    // The TCP endpoint (--tcp), empty / 0 otherwise.
    const std::string& Host() const { return host_; }
    unsigned Port() const { return port_; }
    // Initialises link for this terminal: the pty path at baud, or the TCP endpoint.
    void InitLink(COMM_LINK* link, uint32_t baud = 115200) const;

    // The transcript file (the one given with --transcript, or the one added automatically).
    const std::string& TranscriptPath() const { return transcriptPath_; }
    nlohmann::json ReadTranscript() const;
    nlohmann::json Frames() const { return ReadTranscript()["frames"]; }
    nlohmann::json Errors() const { return ReadTranscript()["errors"]; }
    // Polls the transcript until it holds at least count frames; false on time-out.
    bool WaitForFrames(size_t count, int timeoutMs) const;
    // The same for events of one name ("connected", "disconnected", "baud" ...).
    bool WaitForEvents(const std::string& event, size_t count, int timeoutMs) const;

    // Everything tdsim wrote to stdout / stderr so far.
    std::string Stdout() const;
    std::string Stderr() const;

    int Stop(int graceMs = 3000);
    void Kill();

    // The temporary directory of this run (transcript, stdout, stderr).
    const std::string& WorkDir() const { return workDir_; }

private:
    bool Spawn(const std::vector<std::string>& args);
    bool ReadFirstLine(int timeoutMs);
    void ParseFirstLine();
    int Reap(int options);

    pid_t pid_ = -1;
    bool started_ = false;
    int exitStatus_ = -1;
    std::string error_;
    std::string workDir_;
    std::string stdoutPath_;
    std::string stderrPath_;
    std::string transcriptPath_;
    std::string firstLine_;
    std::string path_;
    std::string host_;
    unsigned port_ = 0;
};
