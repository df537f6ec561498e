/*
 * Runs the scripted terminal on the master side of a pty. A background thread reads request
 * frames, appends each to requests_ under mutex_, and writes the next script entry back as frames.
 * The constructor starts the thread only when the pty opened. Reads are made in 50 ms slices so
 * the thread sees stop_ promptly, and the destructor sets stop_ and joins.
 */
#include "scriptedterminal.h"

#include "link/framecodec.h"

#include <string>

namespace {

// Each read waits at most this long before stop_ is checked again, which bounds how long the
// destructor's join can wait on an idle read.
constexpr int kReadSliceMs = 50;
constexpr uint8_t kAnswerType = 0x00;

} // namespace

ScriptedTerminal::ScriptedTerminal(std::vector<std::vector<DataBlock>> script)
    : script_(std::move(script))
{
    if (pty_.Ok())
        thread_ = std::thread(&ScriptedTerminal::Run, this);
}

ScriptedTerminal::~ScriptedTerminal()
{
    // stop_ must be set before join, because Run's read loops end only when it is set or a read
    // fails.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool ScriptedTerminal::Open(COMM_LINK& link)
{
    if (!pty_.Ok())
        return false;
    LinkInitSerialByName(&link, pty_.SlavePath().c_str(), 115200);
    return LinkOpen(&link) >= 0;
}

std::vector<DataBlock> ScriptedTerminal::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is taken under the lock because Run appends to requests_ from its own thread.
    return requests_;
}

bool ScriptedTerminal::ReadFrame(uint16_t& sequence, DataBlock& data)
{
    // Hunt for a valid header one byte at a time, so stray bytes cannot stall the script.
    std::string header;
    while (!stop_) {
        header += pty_.Read(kFrameHeaderSize - header.size(), kReadSliceMs);
        if (header.size() < kFrameHeaderSize)
            continue;
        FRAME_HEADER decoded;
        if (!DecodeFrameHeader(reinterpret_cast<const uint8_t*>(header.data()), decoded)) {
            // An undecodable header loses its first byte, and the search continues from the next
            // byte.
            header.erase(0, 1);
            continue;
        }
        std::string body;
        while (!stop_ && body.size() < decoded.length)
            body += pty_.Read(decoded.length - body.size(), kReadSliceMs);
        // A stop before the body is complete returns false, which ends Run.
        if (body.size() < decoded.length)
            return false;
        sequence = decoded.sequence;
        data.assign(body.begin(), body.end());
        return true;
    }
    return false;
}

void ScriptedTerminal::Run()
{
    size_t index = 0;
    uint16_t sequence = 0;
    DataBlock request;
    while (ReadFrame(sequence, request)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        // A request past the end of the script is recorded but gets no answer.
        if (index >= script_.size())
            continue;
        const std::vector<DataBlock>& answers = script_[index++];
        for (size_t i = 0; i < answers.size(); ++i) {
            // The cast keeps sequence + i in 16 bits, so numbering wraps past 65535.
            const DataBlock frame = BuildFrame(static_cast<uint16_t>(sequence + i), kAnswerType,
                                               answers[i].data(),
                                               static_cast<uint32_t>(answers[i].size()));
            pty_.Write(std::string(frame.begin(), frame.end()));
        }
    }
}
