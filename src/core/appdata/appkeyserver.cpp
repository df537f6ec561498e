/*
 * Sends a key request or confirmation through the card's online request, holding the card's
 * recursive lock for the whole exchange.
 */
#include "appdata/appkeyserver.h"

#include "auth/onlinev2.h"
#include "common/strings.h"

#include <mutex>

int AppKeyServerRequest(AuthCard& card, AuthOwner& owner, std::string& body, const std::string& operation,
                        std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card.Lock());
    error.clear();
    if (!card.inUse) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return 0;
    }
    std::string answer;
    const bool granted = OnlineRequestV2(card, owner, operation, body, answer, error);
    // A refusal that still carried an answer replaces body. With no answer, body keeps the
    // request.
    if (granted || !answer.empty())
        body = answer;
    return granted ? 1 : 0;
}
