#include "auth/cardpoll.h"

#include "auth/cardread.h"

#include <algorithm>

namespace {

bool IsRejected(const AuthCard& card, const std::string& name)
{
    return std::find(card.rejectedReaders.begin(), card.rejectedReaders.end(), name) !=
           card.rejectedReaders.end();
}

// Forgets rejections of readers whose card has gone.
void ForgetRemovedRejections(AuthCard& card)
{
    std::vector<std::string> still;
    for (const std::string& name : card.rejectedReaders) {
        READER_HANDLE reader;
        if (OpenCardReader(name, reader) && IsCardPresent(reader))
            still.push_back(name);
        CloseCardReader(reader);
    }
    card.rejectedReaders = std::move(still);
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
            card.pinAsked = false;
            if (ReadFirstGenerationCard(card) || ReadSecondGenerationCard(card, owner)) {
                card.inUse = true;
                return true;
            }
            if (card.pinAsked)
                card.rejectedReaders.push_back(name);
        }
    }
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
    if (!card.inUse) {
        card.Forget();
        card.powerOnFailed = false;
        for (const std::string& name : readers) {
            if (IsPcscDownloadReader(name) || IsRejected(card, name))
                continue;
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
