/*
 * Pulls one complete authorisation answer out of the bytes received so far, for each server
 * generation. Neither function consumes input; the caller keeps appending and calls again until an
 * answer is complete or it gives up.
 */
#include "auth/authframing.h"

#include "common/textutil.h"

bool TakeAuthMessageV1(const std::string& received, std::string& content)
{
    // Only the first 03 counts, so a stray 02 before it is ignored. For example, "x\x03OK\x02"
    // gives "OK".
    const size_t start = received.find('\x03');
    if (start == std::string::npos)
        return false;
    const size_t end = received.find('\x02', start + 1);
    if (end == std::string::npos)
        return false;
    content = received.substr(start + 1, end - start - 1);
    return true;
}

AnnouncedMessage TakeAuthMessageV2(const std::string& received, std::string& content)
{
    constexpr size_t kDigits = 4;
    if (received.size() < kDigits)
        return AnnouncedMessage::Incomplete;
    const std::string prefix = received.substr(0, kDigits);
    if (!IsDecimalText(prefix))
        return AnnouncedMessage::Malformed;
    // Four decimal digits are at most 9999, so the announced length always fits. For example,
    // "0005hello" gives "hello", while "0005hel" stays Incomplete.
    const size_t announced = std::stoul(prefix);
    if (received.size() != kDigits + announced)
        return AnnouncedMessage::Incomplete;
    content = received.substr(kDigits);
    return AnnouncedMessage::Complete;
}
