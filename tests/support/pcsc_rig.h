#pragma once
// PC/SC test rig: a pcscd of the test's own, started in the foreground in a private mount
// namespace (its socket directory /run/pcscd is a fresh tmpfs there), with the vsmartcard-vpcd
// reader driver listening on free loopback ports; the virtual card (tools/vcard) plays the
// card. Clients of this process, and programs it starts, reach that pcscd through
// PCSCLITE_CSOCK_NAME, which points at a per-process symbolic link to the daemon's socket.
//
//   PcscRig rig;                        // pcscd with one vpcd reader of two slots
//   if (!rig.Ok()) GTEST_SKIP() << rig.SkipReason();
//   VirtualCard card(rig.SlotPort(0), CardJson);
//   card.Insert();                      // pcscd sees the card within about a second
//
//   PcscRig rig3({"TMC THM36 A", "TMC THM36 B"});   // two readers, four slots
//   VirtualCard chip(rig3.SlotPort(1, 0), ChipJson);  // reader 1, slot 0: rig3.SlotReader(1, 0)
#include <functional>
#include <string>
#include <vector>

class PcscRig {
public:
    // One vpcd reader (two slots) with the given name. vpcd keeps one set of slots per
    // process, so a rig has exactly one reader.
    explicit PcscRig(const std::string& readerName = "Virtual PCD");
    // Several vpcd readers of two slots each, one per (distinct) name. Each reader past the
    // first loads a copy of the driver of its own, so that its slots are its own.
    explicit PcscRig(const std::vector<std::string>& readerNames);
    ~PcscRig();
    PcscRig(const PcscRig&) = delete;
    PcscRig& operator=(const PcscRig&) = delete;

    bool Ok() const { return ok_; }
    const std::string& SkipReason() const { return skipReason_; }

    // vpcd's port of reader slot n (0 or 1) of the "Virtual PCD" reader.
    int SlotPort(int slot) const { return basePort_ + slot; }
    // The reader name pcscd gives a slot.
    std::string SlotReader(int slot) const;
    // The same for slot n of reader r (in the order the names were given).
    int SlotPort(int reader, int slot) const { return basePorts_.at(reader) + slot; }
    std::string SlotReader(int reader, int slot) const;
    int ReaderCount() const { return static_cast<int>(readerNames_.size()); }

    // The daemon's output so far.
    std::string DaemonLog() const;

    // Stops pcscd and starts it again with these readers (as readers come and go on a real
    // machine). Readers keep their slot ports by position; cards in them lose their connection
    // and must be inserted again. False (with SkipReason) when the new daemon does not come up.
    bool Restart(const std::vector<std::string>& readerNames);

private:
    // Writes the reader configuration and starts pcscd; sets ok_.
    void Launch();

    bool ok_ = false;
    std::string skipReason_;
    std::string dir_;
    std::string readerName_;
    int basePort_ = 0;
    std::vector<std::string> readerNames_;
    std::vector<int> basePorts_;
    int pid_ = -1;
};

// The virtual card process (tools/vcard/vcard.py) on one vpcd slot. The card description is a
// JSON text; the card starts removed.
class VirtualCard {
public:
    VirtualCard(int port, const std::string& cardJson);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    bool Started() const { return pid_ > 0; }
    // Connects the card to vpcd / disconnects it; waits for the card's confirmation.
    bool Insert();
    bool Remove();
    // Every command APDU the card received, one hex line each (PIN data withheld).
    std::vector<std::string> Apdus() const;
    void ClearApdus();

private:
    bool Command(const std::string& command, const std::string& confirmation);

    std::string dir_;
    int pid_ = -1;
    int toCard_ = -1;
    int fromCard_ = -1;
};

// A program run with standard input given and both outputs kept apart.
struct PROGRAM_RUN {
    int exitStatus = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};
PROGRAM_RUN RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                       const std::string& input, int timeoutMs);

// Waits until condition() holds, polling every 50 ms; false after timeoutMs.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
