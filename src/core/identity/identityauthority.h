#pragma once
// What the identity write needs from the authorisation card and the authorisation servers.
// The card layer implements it; the write step holds CardMutex() for its whole run, so card
// polling and other card users wait meanwhile. The lock is recursive: the card layer takes it
// again inside each card operation.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The fields the first-generation card signs, with the terminal's random number.
struct IDENTITY_CARD_FIELDS {
    std::string model;
    std::string custom;
    std::string serial;
    std::string mac1;
    std::string bmac;
    bool setCid = false;
    std::string mac2;
};

class IdentityAuthority {
public:
    virtual ~IdentityAuthority() = default;

    virtual std::recursive_mutex& CardMutex() = 0;
    // 0 none, 1 first generation, 2 second-generation production, 3 second-generation maintenance.
    virtual int CardKind() = 0;

    // First generation: the online check (an offline card passes), then the card's signed
    // identity block for 0xFC. A counted card loses one use when the block was produced.
    virtual bool OnlineCheckV1(std::string& error) = 0;
    virtual bool CardWriteCommand(const uint8_t random[8], const IDENTITY_CARD_FIELDS& fields,
                                  std::vector<uint8_t>& command, std::string& error) = 0;
    // The card's customer name and CID as the window shows them.
    virtual std::string CardCustomerName() = 0;
    virtual std::string CardCid() = 0;

    // Second generation: one authenticated request to the server; answer = content of RESPONSE.
    virtual bool OnlineRequestV2(const std::string& command, const std::string& extraXml,
                                 std::string& answer, std::string& error) = 0;
    // The CARD element of an answer, for the window caption.
    virtual void ShowAnswerCard(const std::string& card) { (void)card; }
};
