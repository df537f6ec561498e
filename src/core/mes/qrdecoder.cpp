#include "mes/qrdecoder.h"

#include <cstdlib>
#include <unistd.h>

#include "common/consoleprogram.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "mes/tamperinput.h"

namespace {

bool IsExecutable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// Whether the program can be started: a path is checked as it is, a bare name in PATH.
bool ProgramExists(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return IsExecutable(program);
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (IsExecutable(dir + "/" + program))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string QrDecoderProgram()
{
    const std::string program = ReadSettingText(kQrDecoderSection, kQrDecoderKey, kQrDecoderDefault);
    return program.empty() ? kQrDecoderDefault : program;
}

bool DecodeQrPicture(const std::string& program, const std::string& picture, std::string& text,
                     std::string& error)
{
    text.clear();
    if (!ProgramExists(program)) {
        error = StrPrintf(LoadStr(StringId::S_TAMPER_NO_DECODER_FMT), program.c_str());
        return false;
    }
    // Only standard output holds the code: zbar's libraries may complain on standard error
    // (no D-Bus on a build machine) while decoding fine.
    const ConsoleRunResult run = RunConsoleProgram({program, "--raw", "-q", picture}, "", false);
    const std::string decoded = TrimRightBlanks(run.output);
    if (!run.started || run.exitCode != 0 || decoded.empty() || !IsBase64Text(decoded)) {
        error = StrPrintf(LoadStr(StringId::S_TAMPER_QR_FAILED_FMT), picture.c_str());
        return false;
    }
    text = decoded;
    return true;
}
