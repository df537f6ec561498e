#pragma once
// The maintenance commands' view of the authorisation card: the identity write's card view
// (IdentityCardAuthority) plus the first-generation card's maintenance command and the count of
// a counted card, on the card record the window or a headless command holds.
#include "auth/authcard.h"
#include "auth/authowner.h"
#include "auth/identitycardauthority.h"
#include "auth/maintenanceauthority.h"

class MaintenanceCardAuthority : public MaintenanceAuthority {
public:
    MaintenanceCardAuthority(AuthCard& card, AuthOwner& owner) : card_(card), owner_(owner), identity_(card, owner) {}

    std::recursive_mutex& CardMutex() override { return identity_.CardMutex(); }
    int CardKind() override { return identity_.CardKind(); }
    bool OnlineCheckV1(std::string& error) override { return identity_.OnlineCheckV1(error); }
    bool CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields,
                          std::vector<uint8_t>& command, std::string& error) override
    {
        return identity_.CardWriteCommand(random, fields, command, error);
    }
    std::string CardCustomerName() override { return identity_.CardCustomerName(); }
    std::string CardCid() override { return identity_.CardCid(); }
    bool OnlineRequestV2(const std::string& command, const std::string& extraXml, std::string& answer,
                         std::string& error) override
    {
        return identity_.OnlineRequestV2(command, extraXml, answer, error);
    }
    void ShowAnswerCard(const std::string& card) override { identity_.ShowAnswerCard(card); }

    bool CardMaintenanceCommand(uint8_t index, const uint8_t random[8], const std::string& idText,
                                std::vector<uint8_t>& command, std::string& error) override;
    void CardUsed() override;

private:
    AuthCard& card_;
    AuthOwner& owner_;
    IdentityCardAuthority identity_;
};
