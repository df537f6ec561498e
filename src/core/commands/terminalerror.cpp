/*
 * Turns terminal status bytes into error texts and keeps the last one per thread, behind a
 * per-thread switch.
 */
#include "commands/terminalerror.h"

#include "common/strings.h"
#include "common/textutil.h"

namespace {

thread_local std::string t_lastError;
thread_local bool t_errorTextEnabled = true;

const char* StatusDetail(uint8_t status)
{
    switch (status) {
    case 7: return LoadStr(StringId::S_FILE_HASH_ERROR);
    case 8: return LoadStr(StringId::S_SIGNATURE_CHECK_FAILED);
    case 9: return LoadStr(StringId::S_NO_ACCESS_RIGHTS);
    default: return nullptr;
    }
}

} // namespace

std::string TerminalErrorText(uint8_t status)
{
    // Statuses 0 and 1 have no text, so recording one while enabled clears the previous error.
    if (status == 0 || status == 1)
        return {};
    std::string result = StrPrintf("%s [%u]", LoadStr(StringId::S_POS_RETURN_ERROR),
                                   static_cast<unsigned>(status));
    if (const char* detail = StatusDetail(status))
        result += std::string(" [") + detail + "]";
    return result;
}

std::string LastTerminalError()
{
    return t_lastError;
}

void EnableTerminalErrorText(bool on)
{
    t_errorTextEnabled = on;
}

void SetTerminalErrorStatus(uint8_t status)
{
    // While disabled nothing is written, so the text from before the switch survives.
    if (t_errorTextEnabled)
        t_lastError = TerminalErrorText(status);
}
