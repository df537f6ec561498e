#pragma once
// The terminal behind a pseudo-terminal: the tool opens the slave as its serial port, the
// simulator reads and writes the master. The simulator keeps a slave descriptor of its own
// open, so the tool closing and reopening the port never hangs up the master.
#include "linepacer.h"
#include "simoptions.h"
#include "simsession.h"

#include <string>

class PtyServer {
public:
    PtyServer(const SIM_OPTIONS& options, SimSession& session, LinePacer& pacer,
              SimTranscript& transcript);
    ~PtyServer();

    bool Open(std::string& error);
    const std::string& SlavePath() const { return slavePath_; }
    // Serves until a stop is requested. Returns the exit status.
    int Run();

private:
    uint32_t InitialBaud() const;
    void SetLineRate(uint32_t baud);
    void SwitchBaud(uint32_t baud);
    void EndConversation();
    void ReleaseExclusiveOpen();
    bool MakeLink(std::string& error);

    const SIM_OPTIONS& options_;
    SimSession& session_;
    LinePacer& pacer_;
    SimTranscript& transcript_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    bool linkMade_ = false;
    uint32_t lineBaud_ = 0;
};
