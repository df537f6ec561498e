// Every command that reads the authorisation card makes one PIN attempt per run: a wrong PIN
// ends the run with the tries left, whatever further lines standard input holds, and the card
// (pcscd with the virtual card) sees exactly one VERIFY. On a terminal the PIN is read without
// echo after a "PIN: " prompt.
#include "authrig.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "support/pcsc_rig.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"
#include "support/test_paths.h"
#include "unit/barcode/barcodetestkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// TerminalRun copies the test's own environment into the child from here.
extern char** environ;

namespace {

using enum StringId;

// Prefix matched against each APDU the virtual card logs; CountPrefix uses it to count PIN
// verifications.
const char* const kVerifyPin = "801300000B";

std::string English(StringId id)
{
    // The program's standard error is matched against the English form of each text.
    return LoadStrIn(id, kLanguageEnglish);
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with position 0 only tests the start of each line. For example, lines {"AB1", "AB2",
    // "XAB"} with prefix "AB" give 2.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0;
    }));
}

class OnePinAttempt : public ::testing::Test {
protected:
    // Along with the card rights, SetUp writes every file the commands' arguments name: two
    // 256-byte key files, a boot image and a barcode template.
    void SetUp() override
    {
        if (!rig.Ok())
            GTEST_SKIP() << rig.SkipReason();
        ASSERT_TRUE(servers.Ok());
        ASSERT_TRUE(device.Ok());
        servers.Configure();
        // The card grants everything the commands check, should a PIN ever get through.
        servers.Scenario(R"("card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0001|0005|0104|0105|0107|0401|"})");
        std::ofstream(home.File("usbboot_key1.bin")) << std::string(256, '\x31');
        std::ofstream(home.File("usbboot_key2.bin")) << std::string(256, '\x32');
        // The boot image is 2048 bytes with "BOOT" written at offset 260, and the 32-byte trailer
        // appended below brings it to 2080 bytes.
        std::vector<uint8_t> image(2048, 0x5A);
        std::copy_n("BOOT", 4, image.begin() + 260);
        // The literal fills the array exactly: 7 digits, the embedded null, 23 characters and the
        // terminating null make 32 bytes.
        const char config[32] = "4194304\0:CUNI360S-BIN-CONF-INFO";
        image.insert(image.end(), config, config + 32);
        std::ofstream(home.File("boot.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream(home.File("t1.bcd")) << barcodetest::TemplateFile("T1", "<qr>{__mech_id__}</qr>", {},
                                                                      {{"__mech_id__", "12"}});
    }

    PROGRAM_RUN Run(const std::vector<std::string>& args, const std::string& input,
                    const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {TDTOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // The emptied display variables leave the program with no graphical session. Entries given
        // by the caller are appended after these, and each run is limited to 60000 ms.
        std::vector<std::string> fullEnv = {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                            "QT_QPA_PLATFORM="};
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        return RunProgram(argv, fullEnv, input, 60000);
    }

    TempHome home;
    PcscRig rig;
    AuthServers servers;
    PtyPair device;  // a serial port nothing answers on: no command may get that far
};

TEST_F(OnePinAttempt, WrongPinEndsEveryCardCommandAfterOneVerify)
{
    struct Case {
        const char* command;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const std::string port = device.SlavePath();
    // Every command reads its PIN from standard input and waits for the card, and those given a
    // port receive the pseudo-terminal that nothing answers on.
    const std::vector<Case> cases = {
        {"--card", {"--card", "--pin-stdin", "--wait", "10"}, {}},
        {"--maintenance", {"--maintenance", "clear-password", "-p", port, "--pin-stdin", "--card-wait", "10"}, {}},
        {"--tamper", {"--tamper", "--id-code", "AB12CD34", "--pin-stdin", "--card-wait", "10"}, {}},
        {"--write-identity",
         {"--write-identity", "-p", port, "--pin-stdin", "--card-wait", "10", "--field", "serial=N7654321"}, {}},
        {"--app-key", {"--app-key", "-p", port, "--pin-stdin", "--card-wait", "10", "--wait", "5"}, {}},
        {"--barcode", {"--barcode", "-p", port, "--template", home.File("t1.bcd"), "--pin-stdin", "--card-wait", "10"}, {}},
        {"--usb-boot --card",
         {"--usb-boot", home.File("boot.bin"), "--library", BOOTSIM_PATH, "--card", "--pin-stdin", "--card-wait", "10",
          "--wait", "5"},
         {"BOOTSIM_STATE=devices=simA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        ASSERT_TRUE(vcard.Insert());
        // The lines after the wrong PIN are what a script would have sent next (the right PIN, a
        // check value): none of them may reach the card.
        const PROGRAM_RUN run = Run(c.args, "111111\n123456\n123456\n", c.env);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 1) << run.err << run.out;
        // One wrong PIN on a default card leaves 2 tries, and the message must report that number.
        EXPECT_NE(run.err.find(StrPrintf(English(S_CARD_PIN_WRONG_TRIES_FMT).c_str(), 2)), std::string::npos)
            << run.err;
        EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 1u) << testing::PrintToString(vcard.Apdus());
        // Nothing after the refused PIN: no card data read, no server asked, no prompt on a pipe.
        EXPECT_EQ(vcard.Apdus().back().rfind(kVerifyPin, 0), 0u) << testing::PrintToString(vcard.Apdus());
        EXPECT_TRUE(servers.Log().empty()) << testing::PrintToString(servers.Log());
        // With standard input a pipe, no "PIN: " prompt may appear.
        EXPECT_EQ(run.err.find("PIN: "), std::string::npos) << run.err;
        ASSERT_TRUE(vcard.Remove());
    }
}

TEST_F(OnePinAttempt, LastTryWrongSaysTheCardIsBlockedAndARightPinStillReadsTheCard)
{
    V2_CARD lastTry;
    // With one try left, a single wrong PIN must produce the blocked text instead of a tries
    // count.
    lastTry.tries = 1;
    {
        // Each block destroys its virtual card before the next one is created on slot 0.
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(lastTry));
        ASSERT_TRUE(vcard.Insert());
        const PROGRAM_RUN run = Run({"--card", "--pin-stdin", "--wait", "10"}, "000000\n123456\n");
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find(English(S_CARD_PIN_BLOCKED)), std::string::npos) << run.err;
        EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 1u);
        ASSERT_TRUE(vcard.Remove());
    }
    // A PIN that is no PIN (letters) is refused before the card sees it.
    {
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        ASSERT_TRUE(vcard.Insert());
        const PROGRAM_RUN run = Run({"--card", "--pin-stdin", "--wait", "10"}, "12ab56\n123456\n");
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find(English(S_CARD_PIN_FORMAT)), std::string::npos) << run.err;
        EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 0u);
        ASSERT_TRUE(vcard.Remove());
    }
    // The right PIN followed by more lines: one VERIFY, the card read.
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    // Only the first line is used as the PIN; "999999" is never tried.
    const PROGRAM_RUN run = Run({"--card", "--pin-stdin", "--wait", "10"}, "123456\n999999\n");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\"cardSn\":\"V2CARD0001\""), std::string::npos) << run.out;
    EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 1u);
}

// A maintenance card's check value is the line after the PIN, read only when the server asks
// for it; a wrong one is not followed by further lines' guesses.
TEST_F(OnePinAttempt, CheckValueIsReadOnlyWhenTheServerAsks)
{
    struct Case {
        const char* what;
        const char* scenario;
        std::string input;
        int exitStatus;
        std::vector<std::string> log;  // check_value_ok per server request
    };
    // A maintenance card record; the "asked" scenario adds the value the server expects.
    const char* const card = R"("card":{"CARD_TYPE":"0001","RIGHTS_SET":"|0100|"})";
    const std::string asked = std::string(card) + R"(,"check_value":"A1B2C3")";
    const Case cases[] = {
        {"not asked", card, "123456\nA1B2C3\n", 0, {"false"}},
        {"asked", asked.c_str(), "123456\nA1B2C3\nX\n", 0, {"false", "true"}},
        {"asked, wrong value", asked.c_str(), "123456\nWRONG\n", 1, {"false", "false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case, configured before the run, means the log holds only this run's
        // requests. Each case shows the poll's request first, plus a second request only when a
        // check value was asked for.
        AuthServers fresh;
        ASSERT_TRUE(fresh.Ok());
        fresh.Configure();
        fresh.Scenario(c.scenario);
        VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
        ASSERT_TRUE(vcard.Insert());
        const auto started = std::chrono::steady_clock::now();
        const PROGRAM_RUN run = Run({"--card", "--pin-stdin", "--wait", "10"}, c.input);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        // Although --wait allows 10 s, every case must end within 8 s on its own.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "ends without waiting";
        const std::vector<std::string> log = fresh.Log();
        ASSERT_EQ(log.size(), c.log.size()) << testing::PrintToString(log);
        for (size_t i = 0; i < log.size(); ++i)
            EXPECT_NE(log[i].find("\"check_value_ok\": " + c.log[i]), std::string::npos) << log[i];
        EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 1u);
        // The check value may never appear in the program's output.
        EXPECT_EQ((run.out + run.err).find("A1B2C3"), std::string::npos);
        if (c.exitStatus != 0) {
            EXPECT_NE(run.err.find("asks for the card's check value"), std::string::npos) << run.err;
        }
        ASSERT_TRUE(vcard.Remove());
    }
}

// The program runs with a pseudo-terminal as standard input (canonical mode, echo on, as a
// shell leaves it) and pipes for its output.
class TerminalRun {
public:
    // If the pseudo-terminal or the pipes cannot be set up, the constructor returns before
    // spawning, pid_ stays -1 and Started reports false.
    explicit TerminalRun(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        int out[2], err[2];
        if (slave_ < 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard input becomes the slave side and standard output and error go to
        // the pipes' write ends.
        posix_spawn_file_actions_adddup2(&actions, slave_, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The child closes the parent's ends, so the pipes see end-of-file only when the child's
        // copies close.
        for (int fd : {master_, out[0], err[0]})
            posix_spawn_file_actions_addclose(&actions, fd);
        // The given entries replace inherited ones of the same name.
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The name keeps its '=', so "DISPLAY=" passed in env hides an inherited "DISPLAY=:0"
            // but not "DISPLAYX=1". An inherited entry with no '=' gets an empty name, which
            // matches any entry, so it is dropped.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
                environment.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so args[0] must be a path.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write ends so that reads return 0 once the child has closed its
        // copies.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~TerminalRun()
    {
        // A child that was never reaped is killed and waited for, so no process outlives the test.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_, err_})
            if (fd >= 0)
                close(fd);
    }

    bool Started() const { return pid_ > 0; }
    // Collects output until condition holds or the program ended; false after timeoutMs.
    bool Until(const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each pass polls for 50 ms. When nothing arrives, the child is reaped, and the method
        // gives up if it has exited without the condition holding. Once out_ or err_ is set to -1,
        // poll ignores that entry.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p[3] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(p, 3, 50) <= 0) {
                Reap();
                if (exited_ && !condition())
                    return false;
                continue;
            }
            std::string* sinks[3] = {&terminal, &out, &err};
            int* fds[3] = {&master_, &out_, &err_};
            for (int i = 0; i < 3; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                const ssize_t n = read(p[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (i > 0) {
                    close(*fds[i]);  // the program closed its output
                    *fds[i] = -1;
                }
            }
        }
        return true;
    }
    // Bytes written to the master reach the child's standard input through the terminal's line
    // discipline.
    void Type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
    int Wait(int timeoutMs)
    {
        // Ended, and everything it wrote read.
        Until([this] { Reap(); return exited_ && out_ < 0 && err_ < 0; }, timeoutMs);
        return exitStatus_;
    }
    // The terminal's local modes as the program left them.
    tcflag_t LocalModes() const
    {
        termios modes {};
        // slave_ stays open in the parent, so the modes can still be read after the child has
        // exited.
        tcgetattr(slave_, &modes);
        return modes.c_lflag;
    }

    std::string terminal, out, err;

private:
    void Reap()
    {
        int status = 0;
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // A child killed by a signal reports 128 plus the signal number, so SIGKILL gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }

    int master_ = -1, slave_ = -1, out_ = -1, err_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = -1;
};

TEST_F(OnePinAttempt, OnATerminalThePinIsAskedForAndNotEchoed)
{
    VirtualCard vcard(rig.SlotPort(0), V2CardJson(V2_CARD{}));
    ASSERT_TRUE(vcard.Insert());
    TerminalRun run({TDTOOL_PATH, "--card", "--pin-stdin", "--wait", "10"},
                    {"TDTOOL_HOME=" + home.Path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    ASSERT_TRUE(run.Started());
    // The prompt goes to standard error. Echo must be off before the PIN is typed and back on
    // after the run.
    ASSERT_TRUE(run.Until([&] { return run.err.find("PIN: ") != std::string::npos; }, 15000)) << run.err;
    EXPECT_EQ(run.LocalModes() & ECHO, 0u) << "echo is off while the PIN is typed";
    run.Type("123456\n");
    EXPECT_EQ(run.Wait(20000), 0) << run.err;
    EXPECT_NE(run.out.find("\"cardSn\":\"V2CARD0001\""), std::string::npos) << run.out;
    // Nothing typed may come back through the master, so the PIN was never echoed.
    EXPECT_EQ(run.terminal.find("123456"), std::string::npos) << "echoed: " << run.terminal;
    EXPECT_EQ((run.out + run.err).find("123456"), std::string::npos);
    EXPECT_NE(run.LocalModes() & ECHO, 0u) << "the terminal gets its echo back";
    EXPECT_EQ(CountPrefix(vcard.Apdus(), kVerifyPin), 1u);
}

} // namespace
