/*
 * Runs one card poll under the card lock. It drops the card in use once its reader no longer has
 * it. It prunes the rejected and server-wait lists to readers still holding a card, and releases
 * the wait list when the server answers. It then tries each eligible reader in list order until a
 * card reads as first or second generation. Readers of the PC/SC download page are skipped for the
 * card and passed to the owner on every poll.
 */
#include "auth/cardpoll.h"

#include "auth/authserver.h"
#include "auth/cardread.h"

#include <algorithm>

namespace {

constexpr auto kServerProbeInterval = std::chrono::seconds(3);

bool Listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsRejected(const AuthCard& card, const std::string& name)
{
    return Listed(card.rejectedReaders, name) || Listed(card.serverWaitReaders, name);
}

// The readers of names whose card is still there.
std::vector<std::string> StillHoldingACard(const std::vector<std::string>& names)
{
    std::vector<std::string> still;
    for (const std::string& name : names) {
        READER_HANDLE reader;
        if (OpenCardReader(name, reader) && IsCardPresent(reader))
            still.push_back(name);
        CloseCardReader(reader);
    }
    return still;
}

// Forgets rejections of readers whose card has gone.
void ForgetRemovedRejections(AuthCard& card)
{
    // Removing and re-inserting a card clears its reader from both lists, so it is read again.
    card.rejectedReaders = StillHoldingACard(card.rejectedReaders);
    card.serverWaitReaders = StillHoldingACard(card.serverWaitReaders);
}

// Cards that failed because the server could not be reached are read again once it accepts
// connections; the probe runs at most every kServerProbeInterval.
void ReleaseCardsWhenServerIsBack(AuthCard& card)
{
    if (card.serverWaitReaders.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < card.nextServerProbe)
        return;
    // The next probe time is set before probing, so an unreachable server is probed at most every
    // 3 seconds.
    card.nextServerProbe = now + kServerProbeInterval;
    if (AuthServerV2Reachable())
        card.serverWaitReaders.clear();
}

// Tries one reader; true when its card is now the card in use.
bool TryReader(AuthCard& card, AuthOwner& owner, const std::string& name)
{
    if (!OpenCardReader(name, card.reader))
        return false;
    if (IsCardPresent(card.reader)) {
        std::string atr;
        if (!PowerOnCard(card.reader, atr)) {
            card.powerOnFailed = true;
        } else {
            // Both flags are cleared so they describe only this attempt and decide which list, if
            // any, the reader joins.
            card.pinAsked = false;
            card.serverUnreachable = false;
            // The first generation is tried first; the second-generation read, which may ask for a
            // PIN, runs only when that fails.
            if (ReadFirstGenerationCard(card) || ReadSecondGenerationCard(card, owner)) {
                card.inUse = true;
                return true;
            }
            if (card.serverUnreachable) {
                card.serverWaitReaders.push_back(name);
                card.nextServerProbe = std::chrono::steady_clock::now() + kServerProbeInterval;
            } else if (card.pinAsked) {
                card.rejectedReaders.push_back(name);
            }
        }
    }
    // A reader with no card, a failed power-on or a plain read failure joins no list and is tried
    // again on the next poll.
    CloseCardReader(card.reader);
    ResetCardInfo(card.info);
    return false;
}

} // namespace

bool CardPoll(AuthCard& card, AuthOwner& owner, bool force)
{
    return CardPollReader(card, owner, force, "");
}

bool CardPollReader(AuthCard& card, AuthOwner& owner, bool force, const std::string& readerName)
{
    std::lock_guard<std::recursive_mutex> hold(card.Lock());
    bool changed = !card.polledOnce;
    card.polledOnce = true;

    if (card.inUse && !IsCardUsable(card.reader)) {
        card.Forget();
        changed = true;
    }

    std::vector<std::string> readers, pcscReaders;
    ListCardReaders(readers);
    ForgetRemovedRejections(card);
    ReleaseCardsWhenServerIsBack(card);
    if (!card.inUse) {
        card.Forget();
        card.powerOnFailed = false;
        for (const std::string& name : readers) {
            if (IsPcscDownloadReader(name) || IsRejected(card, name))
                continue;
            // An empty readerName accepts every reader.
            if (!readerName.empty() && name != readerName)
                continue;
            if (TryReader(card, owner, name)) {
                changed = true;
                break;
            }
        }
    }
    for (const std::string& name : readers) {
        if (IsPcscDownloadReader(name))
            pcscReaders.push_back(name);
    }
    owner.PcscDownloadReaders(pcscReaders);
    return changed || force;
}
