// One identity write holds the authorisation card from its first step to its last: a card poll
// that comes round in between (the window polls every 333 ms) waits until the write has ended.
// Otherwise a card swapped during the write would be read by the poll and sign the identity
// block although only the card taken out had passed the online check.
#include "authrig.h"

#include "auth/cardpoll.h"
#include "auth/identitycardauthority.h"
#include "commands/handshake.h"
#include "identity/identitywrite.h"
#include "support/pcsc_rig.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class QuietStatus : public IdentityStatus {
public:
    void Status(const std::string&) override {}
    void Log(const std::string&) override {}
};

bool TerminalAskedFor(const TdsimProcess& sim, const std::string& command)
{
    for (const auto& frame : sim.Frames())
        if (frame.value("command", "") == command)
            return true;
    return false;
}

bool Signed(const VirtualCard& vcard)
{
    for (const std::string& apdu : vcard.Apdus())
        if (apdu.rfind("80F0", 0) == 0)
            return true;
    return false;
}

TEST(IdentityCardLock, CardSwappedDuringAWriteNeverSigns)
{
    PcscRig rig;
    if (!rig.Ok())
        GTEST_SKIP() << rig.SkipReason();
    TempHome home;
    AuthServers servers;
    ASSERT_TRUE(servers.Ok());
    servers.Configure();
    V1_CARD checked;
    checked.online = true;
    checked.serial = "AAAA0001";
    V1_CARD swappedIn;
    swappedIn.online = true;
    swappedIn.serial = "BBBB0002";
    VirtualCard cardA(rig.SlotPort(0), V1CardJson(checked));
    VirtualCard cardB(rig.SlotPort(1), V1CardJson(swappedIn));
    ASSERT_TRUE(cardA.Insert());
    AuthCard card;
    ScriptedOwner owner;
    ASSERT_TRUE(PollUntilCard(card, owner));
    ASSERT_EQ(card.info.cardSn, "AAAA0001");
    IdentityCardAuthority authority(card, owner);

    // The terminal takes two seconds over its random number: the online check is done by then,
    // the card write command not yet.
    TdsimProcess sim({"--pty", "--answer-delay", "2000", "--fault-cmd", "0xFD"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    COMM_LINK link;
    sim.InitLink(&link);
    ASSERT_GE(LinkOpen(&link), 0);
    uint32_t blockSize = 0;
    uint8_t compression = 0;
    int32_t bias = 0;
    ASSERT_EQ(CmdHandshake(&link, &blockSize, &compression, &bias, nullptr), 0);
    S_SET_TERMINAL request;
    request.link = &link;
    request.serial = "N1234567";
    std::atomic<bool> writeEnded{false};
    bool written = false;
    std::thread writer([&] {
        QuietStatus status;
        written = WriteTerminalIdentity(request, &authority, status);
        writeEnded = true;
    });
    ASSERT_TRUE(WaitFor([&] { return TerminalAskedFor(sim, "0xFD"); }, 10000));
    EXPECT_EQ(servers.Log().size(), 1u) << "the online check of the first card";

    ASSERT_TRUE(cardA.Remove());
    ASSERT_TRUE(cardB.Insert());
    // The window's poll keeps coming round until it has read the new card.
    bool readBeforeWriteEnded = false;
    const bool readNewCard = WaitFor([&] {
        CardPoll(card, owner, false);
        std::lock_guard<std::recursive_mutex> hold(card.Lock());
        if (card.inUse && card.info.cardSn == "BBBB0002") {
            readBeforeWriteEnded = !writeEnded;
            return true;
        }
        return false;
    }, 15000);
    writer.join();
    LinkClose(&link);

    EXPECT_TRUE(readNewCard);
    EXPECT_FALSE(readBeforeWriteEnded) << "the poll ran between the steps of the write";
    EXPECT_FALSE(Signed(cardB)) << "the card that passed no online check signed the identity";
    EXPECT_FALSE(written) << "the card that passed the online check was taken out before signing";
    EXPECT_FALSE(TerminalAskedFor(sim, "0xFC"));
}

} // namespace
