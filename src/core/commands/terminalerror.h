#pragma once
// The last terminal error text: the words for the last non-zero status a terminal answered.
//
// The text and its enable flag are kept per thread. A job owns its link and runs every command
// of its conversation on its own thread, so each job reads the text of its own failure even
// when several jobs run at once, and a job that switches the text off around its final command
// does not silence the other jobs. Code that runs commands on a link borrowed from a job (an
// owner handling a job's request on its own thread) reads the text on that same thread.
#include <cstdint>
#include <string>

// The calling thread's last-error text ("" until a command failed with a status).
std::string LastTerminalError();

// Switches the calling thread's text on or off (initially on). While off, failing commands
// leave the previous text unchanged.
void EnableTerminalErrorText(bool on);

// Records status for the calling thread when the text is enabled (0 and 1 give the empty text).
void SetTerminalErrorStatus(uint8_t status);

// The text for a terminal status: "" for 0 and 1; "POS返回错误 [s] [detail]" for the statuses
// with a detail text (7, 8, 9); "POS返回错误 [s]" for all others.
std::string TerminalErrorText(uint8_t status);
