#pragma once
// Pieces shared by the card and online-authorisation tests: virtual card descriptions, the
// authorisation test servers (authserver.py) and an owner that answers from a script.
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <optional>
#include <string>
#include <vector>

// The key the virtual card and the test servers share.
inline const std::string kSharedKey =
    "6b1f3c2a9d8e7f60514233241506f7e8d9cabbac9d8e7f60514233241506f7e8";

struct V1_CARD {
    bool online = false;
    bool locked = false;
    bool counted = false;
    uint32_t remaining = 0;
    uint8_t rights4 = 0;
    uint8_t rights5 = 0;
    std::string serial = "12345678";  // 8 hexadecimal digits (4 bytes)
    uint16_t cid = 1111;
    std::string customer = "ACME Pay";
    int writeChunk = 254;
    std::string writeStatus = "9000";
    // The maintenance command (80 F9): answer piece size, bytes added after the command data,
    // status instead of 90 00.
    int maintChunk = 251;
    int maintPadding = 0;
    std::string maintStatus = "9000";
};

struct V2_CARD {
    std::string pin = "123456";
    int tries = 3;
    std::string serial = "V2CARD0001";
    std::string name = "Zhang San";
};

// faults is a JSON object text (status_mode "61"/"6C", mute, pull_on_ins, delay_ms).
std::string V1CardJson(const V1_CARD& card, const std::string& faults = "{}",
                       const std::string& atr = "3B80800101");
std::string V2CardJson(const V2_CARD& card, const std::string& faults = "{}");

// The test servers. Scenario() writes the scenario JSON (read by the servers per connection);
// its "key" member is added here.
class AuthServers {
public:
    AuthServers();
    ~AuthServers();
    bool Ok() const { return v1Port_ > 0 && v2Port_ > 0; }
    int V1Port() const { return v1Port_; }
    int V2Port() const { return v2Port_; }
    // The server's certificate (to pin through CAFile).
    std::string Certificate() const { return dir_ + "/server.pem"; }
    void Scenario(const std::string& membersJson);
    // One JSON object per connection the servers handled.
    std::vector<std::string> Log() const;
    // Points the settings of the tool home at these servers (CAFile pinned unless caFile given).
    void Configure(const std::string& caFile = "") const;

private:
    std::string dir_;
    int pid_ = -1;
    int toServer_ = -1;
    int v1Port_ = 0;
    int v2Port_ = 0;
};

// An owner answering from scripts: each PIN prompt takes the next entry (nullopt = Cancel), each
// check-value prompt likewise. Everything asked and shown is recorded.
class ScriptedOwner : public AuthOwner {
public:
    std::vector<std::optional<std::string>> pins;
    std::vector<std::optional<std::string>> newPins;
    std::vector<std::optional<std::string>> checkValues;

    std::vector<int> pinPromptTries;
    int checkValuePrompts = 0;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<std::string> statuses;
    std::vector<std::string> downloadReaders;
    int usesChanged = 0;

    bool AskCardPin(CardPinMode mode, int triesLeft, std::string& pin, std::string& newPin) override;
    bool AskCardCheckValue(std::string& value) override;
    void ShowAuthMessage(const std::string& text, bool error) override;
    void ShowAuthStatus(const std::string& text) override { statuses.push_back(text); }
    void PcscDownloadReaders(const std::vector<std::string>& readers) override { downloadReaders = readers; }
    void CardUsesChanged(const CARD_INFO&) override { ++usesChanged; }
};

// Polls repeatedly until a card is in use; false after timeoutMs.
bool PollUntilCard(AuthCard& card, AuthOwner& owner, int timeoutMs = 5000);

// Takes the virtual card out and polls until the card layer has let it go, as the window's poll
// does (pcscd's vpcd reader misses the next card when a removed card is only disconnected).
class VirtualCard;
bool RemoveAndSettle(VirtualCard& vcard, AuthCard& card, AuthOwner& owner);
