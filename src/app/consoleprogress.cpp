/*
 * Draws job progress as one line that a terminal rewrites in place and a log file receives as
 * separate lines, with redraws throttled. Show decides whether a message is drawn, Render builds
 * the text and Write sends it; Finish ends an open line before other output.
 */
#include "consoleprogress.h"

#include <unistd.h>

namespace {

// Redraw at most this often on a terminal; a log file gets one line per step or 10 %.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Records with a total of 0 or 100 are treated as percentages, not byte counts, so no sizes or
// rate are added to them.
bool IsStepRecord(const PROGRESS_MSG& msg)
{
    return msg.total == 0 || msg.total == 100;
}

} // namespace

std::string HumanBytes(uint64_t bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // E.g. 1536 bytes: 1536 / 1024 = 1.5, shown as "1.5 KiB"; under 1024 bytes no decimals are
    // printed, as in "900 B".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

ConsoleProgressLine::ConsoleProgressLine(std::FILE* out)
    : out_(out), interactive_(isatty(fileno(out)) != 0)
{
}

ConsoleProgressLine::~ConsoleProgressLine()
{
    Finish();
}

std::string ConsoleProgressLine::Render(const PROGRESS_MSG& msg, Clock::time_point now)
{
    // A step announcement (nothing done yet) reads better without its "0%".
    if (msg.total == 100 && msg.position == 0)
        return msg.text;
    std::string line = FormatProgressLine(msg);
    if (IsStepRecord(msg))
        return line;
    double seconds = std::chrono::duration<double>(now - textStarted_).count();
    line += "  " + HumanBytes(msg.position) + " / " + HumanBytes(msg.total);
    // The rate is the average since the text began, left out during the first 50 ms to avoid
    // dividing by a near-zero time.
    if (seconds > 0.05)
        line += "  " + HumanBytes(static_cast<uint64_t>(msg.position / seconds)) + "/s";
    return line;
}

void ConsoleProgressLine::Write(const std::string& line)
{
    if (interactive_) {
        std::string padded = line;
        // Spaces cover what is left of a longer previous line, since \r only moves back to the
        // start of it.
        if (padded.size() < lastWidth_)
            padded.append(lastWidth_ - padded.size(), ' ');
        std::fprintf(out_, "\r%s", padded.c_str());
        lastWidth_ = line.size();
        open_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void ConsoleProgressLine::Show(const PROGRESS_MSG& msg)
{
    const auto now = Clock::now();
    const uint32_t percent = ProgressPercent(msg);
    const bool newText = msg.text != currentText_;
    if (newText) {
        Finish();
        currentText_ = msg.text;
        textStarted_ = now;
    } else {
        const bool complete = msg.total != 0 && msg.position >= msg.total;
        // A complete transfer is always drawn. Otherwise a terminal redraws at most every 100 ms
        // and a log gets a line only when the tens digit of the percent changes: 37 to 39 is
        // skipped, 39 to 41 is written.
        if (interactive_ && !complete && now - lastDrawn_ < kRedrawInterval)
            return;
        if (!interactive_ && !complete && percent / 10 == lastPercent_ / 10)
            return;
    }
    lastDrawn_ = now;
    lastPercent_ = percent;
    Write(Render(msg, now));
}

void ConsoleProgressLine::Finish()
{
    if (open_) {
        std::fprintf(out_, "\n");
        std::fflush(out_);
    }
    open_ = false;
    lastWidth_ = 0;
}
