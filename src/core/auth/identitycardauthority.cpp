/*
 * Adapts the shared card record to the identity write's questions. Every method takes the card's
 * recursive lock. Those that need the card refuse with the no-card text when none is in use, then
 * pass the work to the free functions for the online checks and the card write. CardKind alone
 * never waits for the lock and can answer from a remembered kind.
 */
#include "auth/identitycardauthority.h"

#include "auth/cardwrite.h"
#include "auth/onlinev1.h"
#include "auth/onlinev2.h"
#include "common/strings.h"

#include <algorithm>

namespace {

// Room for the card's prefix and the largest setting block the terminal accepts.
constexpr size_t kCardWriteCapacity = 2048;

// Exactly 8 bytes are read from random, and any non-zero setCid becomes 1, so 5 and 1 both give 1.
CARD_WRITE_FIELDS CardFields(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields)
{
    CARD_WRITE_FIELDS out;
    std::copy(random, random + out.random.size(), out.random.begin());
    out.model = fields.model;
    out.custom = fields.custom;
    out.serial = fields.serial;
    out.mac1 = fields.mac1;
    out.bmac = fields.bmac;
    out.setCid = fields.setCid ? 1 : 0;
    out.mac2 = fields.mac2;
    return out;
}

} // namespace

int IdentityCardAuthority::CardKind()
{
    // The window asks while a write may hold the card for seconds (and may be waiting for the
    // window): then the kind last seen answers.
    std::unique_lock<std::recursive_mutex> hold(card_.Lock(), std::try_to_lock);
    // Only a successful try refreshes lastKind_: kCardNone when no card is in use, otherwise the
    // card's recorded kind. A failed try returns the previous value unchanged.
    if (hold.owns_lock())
        lastKind_ = card_.inUse ? card_.info.kind : kCardNone;
    return lastKind_;
}

bool IdentityCardAuthority::OnlineCheckV1(std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    if (!card_.inUse) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return false;
    }
    return ::OnlineCheckV1(card_, owner_, error);
}

bool IdentityCardAuthority::CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields,
                                             std::vector<uint8_t>& command, std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    if (!card_.inUse) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return false;
    }
    // The fields are converted at call time, and the fixed capacity is passed as the caller's
    // buffer size.
    return ::CardWriteCommand(card_, owner_, CardFields(random, fields), command, kCardWriteCapacity, error);
}

std::string IdentityCardAuthority::CardCustomerName()
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    // Unlike the operations above, this does not check inUse; it returns whatever name the record
    // holds.
    return card_.info.customerName;
}

std::string IdentityCardAuthority::CardCid()
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    return DisplayedCid(card_.info);
}

bool IdentityCardAuthority::OnlineRequestV2(const std::string& command, const std::string& extraXml,
                                            std::string& answer, std::string& error)
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    if (!card_.inUse) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return false;
    }
    return ::OnlineRequestV2(card_, owner_, command, extraXml, answer, error);
}

void IdentityCardAuthority::ShowAnswerCard(const std::string& card)
{
    std::lock_guard<std::recursive_mutex> hold(card_.Lock());
    card_.answerCard = card;
}
