#pragma once
// Operator questions of the PCBA station. Many workers may ask at once: boxes are opened one
// after the other through a process-wide gate that is taken before a box opens and given back
// as soon as that box is up with its buttons relabelled, so several boxes can be open together
// while no two are being built at the same moment.
#include "link/commlink.h"
#include "pcba/pcbaprotocol.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct PCBA_QUESTION {
    std::string caption;    // "COM3 : A123" (port and process number)
    std::string text;       // the board's question
    std::string buttons[3]; // labels of the yes / no / cancel buttons; the second is the default
};

// The button labels of the given language: "PASS(&1)", "ERROR(&2)", "RETRY(&3)" in English,
// "通过(&1)", "错误(&2)", "重试(&3)" otherwise.
PCBA_QUESTION MakePcbaQuestion(const std::string& port, const std::string& processNo,
                               const std::string& text, int language);

// An auto-reset event, initially signalled.
class PcbaQuestionGate {
public:
    // Waits for the gate; false when stop was raised first.
    bool Take(const StopFlag& stop);
    void Release();
    // The gate all workers of the process share.
    static PcbaQuestionGate& Shared();

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool open_ = true;
};

// Called by the owner once its box is up; may be called more than once.
using PcbaBoxOpened = std::function<void()>;
