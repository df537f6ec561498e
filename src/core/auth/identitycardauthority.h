#pragma once
// The identity write's view of the authorisation card: answers IdentityAuthority from the card
// record the window or a headless command holds, and the online authorisation servers.
#include "auth/authcard.h"
#include "auth/authowner.h"
#include "identity/identityauthority.h"

#include <atomic>
#include <mutex>
#include <string>

class IdentityCardAuthority : public IdentityAuthority {
public:
    IdentityCardAuthority(AuthCard& card, AuthOwner& owner) : card_(card), owner_(owner) {}

    // The card's own lock, held by the identity write for its whole run (each operation below
    // takes it again), so the poll cannot run between the steps of one write.
    std::recursive_mutex& CardMutex() override { return card_.Lock(); }
    int CardKind() override;
    bool OnlineCheckV1(std::string& error) override;
    bool CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields,
                          std::vector<uint8_t>& command, std::string& error) override;
    std::string CardCustomerName() override;
    std::string CardCid() override;
    bool OnlineRequestV2(const std::string& command, const std::string& extraXml, std::string& answer,
                         std::string& error) override;
    void ShowAnswerCard(const std::string& card) override;

private:
    AuthCard& card_;
    AuthOwner& owner_;
    std::atomic<int> lastKind_{kCardNone};
};
