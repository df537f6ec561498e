/*
 * Builds the contents of an operator question box and implements the process-wide gate as an
 * auto-reset event made of a mutex, a condition variable and an open flag.
 */
#include "pcba/pcbaquestion.h"

#include "common/strings.h"

#include <chrono>

PCBA_QUESTION MakePcbaQuestion(const std::string& port, const std::string& processNo,
                               const std::string& text, int language)
{
    PCBA_QUESTION question;
    question.caption = port + " : " + processNo;
    question.text = text;
    const bool english = language == kLanguageEnglish;
    question.buttons[0] = english ? "PASS(&1)" : "通过(&1)";
    question.buttons[1] = english ? "ERROR(&2)" : "错误(&2)";
    question.buttons[2] = english ? "RETRY(&3)" : "重试(&3)";
    return question;
}

bool PcbaQuestionGate::Take(const StopFlag& stop)
{
    std::unique_lock lock(mutex_);
    // The wait runs in 50 ms slices, so a raised stop is noticed within about 50 ms even if no
    // Release ever comes.
    while (!open_) {
        if (stop.load())
            return false;
        signalled_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // Closing the gate on taking it makes it auto-reset: each Release lets exactly one waiter
    // through.
    open_ = false;
    return true;
}

void PcbaQuestionGate::Release()
{
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    signalled_.notify_one();
}

PcbaQuestionGate& PcbaQuestionGate::Shared()
{
    // A function-local static is constructed once, with thread-safe initialisation, on first use
    // by any worker.
    static PcbaQuestionGate gate;
    return gate;
}
