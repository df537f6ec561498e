#pragma once
// A conversation with the terminal simulator for the command tests: starts tdsim with the
// given arguments (over its pty unless "--tcp" is among them), opens a link to it and, when
// asked, handshakes. The link is closed and tdsim stopped when the object goes away.
#include "commands/handshake.h"
#include "link/commlink.h"
#include "support/tdsim_process.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

class SimConversation {
public:
    explicit SimConversation(std::vector<std::string> args)
        : sim_(WithTransport(std::move(args)))
    {
        if (!sim_.Started())
            return;
        if (!sim_.Path().empty())
            LinkInitSerialByName(&link, sim_.Path().c_str(), 115200);
        else
            LinkInitTcp(&link, sim_.Host().c_str(), sim_.Port());
        opened_ = LinkOpen(&link) >= 0;
    }
    ~SimConversation() { LinkClose(&link); }
    SimConversation(const SimConversation&) = delete;
    SimConversation& operator=(const SimConversation&) = delete;

    // Empty when the simulator runs and the link is open; otherwise what went wrong.
    std::string Problem() const
    {
        if (!sim_.Started())
            return "tdsim did not start: " + sim_.Error();
        return opened_ ? "" : "the link to tdsim did not open";
    }

    int32_t Handshake()
    {
        timeZoneBias = 12345;   // a preset that a terminal zone replaces
        return CmdHandshake(&link, &blockSize, &compressionAllowed, &timeZoneBias, nullptr);
    }

    TdsimProcess& Sim() { return sim_; }

    // Frames tdsim received with the given command code ("0xF5"), oldest first.
    std::vector<nlohmann::json> FramesOf(const std::string& command) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& frame : sim_.Frames()) {
            if (SameHex(frame.value("command", ""), command))
                out.push_back(frame);
        }
        return out;
    }

    static bool SameHex(std::string a, std::string b)
    {
        auto lower = [](std::string& s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        };
        lower(a);
        lower(b);
        return a == b;
    }

    COMM_LINK link{};
    uint32_t blockSize = 0;
    uint8_t compressionAllowed = 0;
    int32_t timeZoneBias = 0;

private:
    static std::vector<std::string> WithTransport(std::vector<std::string> args)
    {
        if (std::find(args.begin(), args.end(), "--tcp") == args.end())
            args.insert(args.begin(), "--pty");
        return args;
    }

    TdsimProcess sim_;
    bool opened_ = false;
};

#define ASSERT_CONVERSATION(conversation) \
    ASSERT_EQ((conversation).Problem(), "")
