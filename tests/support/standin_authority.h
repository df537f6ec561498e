#pragma once
// A stand-in for the authorisation card and the second-generation server, for driving the
// identity write against the simulated terminal while the card layer is not part of the
// program. It behaves as the card and server do towards the tool: the first-generation block
// is the setting block the card signs (issuer prefix, SHA-1, length, setting data); the server
// answer fills every empty SET element (allocated MACs, CID, keys) and signs nothing.
#include "identity/identityauthority.h"

#include <string>

class StandInAuthority : public IdentityAuthority {
public:
    explicit StandInAuthority(int kind) : kind_(kind) {}

    std::recursive_mutex& CardMutex() override { return mutex_; }
    int CardKind() override { return kind_; }
    bool OnlineCheckV1(std::string& error) override;
    bool CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields,
                          std::vector<uint8_t>& command, std::string& error) override;
    std::string CardCustomerName() override { return "Bank One"; }
    std::string CardCid() override { return "4660"; }
    bool OnlineRequestV2(const std::string& command, const std::string& extraXml,
                         std::string& answer, std::string& error) override;

    // What the server received last: the SET element's content.
    std::string lastSet;
    int uses = 0;
    // Faults: the server cannot be reached; the server answers another SN than asked for.
    bool serverDown = false;
    std::string serverSn;

private:
    std::recursive_mutex mutex_;
    int kind_;
};
