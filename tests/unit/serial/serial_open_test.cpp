// Opening serial ports: line settings, bit rates, exclusive use and port names.
#include "common/settings.h"
#include "link/portdiscovery.h"
#include "link/serialport.h"
#include "support/pty_pair.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

// The kernel's termios2 shows the exact rate; <termios.h> cannot be included beside it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <fstream>
#include <string>

namespace {

// The slave's line settings, read through the pty master (a pty master's termios calls
// address its slave), so the check does not go through the code under test.
bool SlaveSettings(const PtyPair& pty, termios2& t)
{
    return ioctl(pty.Master(), TCGETS2, &t) == 0;
}

class SerialOpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.Ok()); }

    TempHome home;
    PtyPair pty;
};

TEST_F(SerialOpenTest, OpenSetsRaw8N1WithoutFlowControl)
{
    // Start from a cooked line with parity, two stop bits and both kinds of flow control.
    termios2 t{};
    ASSERT_TRUE(SlaveSettings(pty, t));
    t.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7;
    ASSERT_EQ(ioctl(pty.Master(), TCSETS2, &t), 0);

    int32_t handle = SerialOpenDevice(pty.SlavePath().c_str(), 230400);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(SlaveSettings(pty, t));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_ospeed, 230400u);
    EXPECT_EQ(SerialGetBaud(handle), 230400);
    SerialClose(handle);
}

// A port in use is refused, whether opened again by path or through a link to it; after
// closing, it opens again.
TEST_F(SerialOpenTest, PortIsOpenedExclusively)
{
    ASSERT_TRUE(pty.MakeLink(home.File("port")));
    int32_t first = SerialOpenDevice(pty.SlavePath().c_str(), 115200);
    ASSERT_GE(first, 0);
    EXPECT_EQ(SerialOpenDevice(pty.SlavePath().c_str(), 115200), -1);
    EXPECT_EQ(SerialOpenDevice(home.File("port").c_str(), 115200), -1);
    SerialClose(first);

    int32_t again = SerialOpenDevice(home.File("port").c_str(), 115200);
    EXPECT_GE(again, 0);
    SerialClose(again);
}

TEST_F(SerialOpenTest, OpenFailsForMissingPathsAndNonTerminals)
{
    std::ofstream(home.File("plain")) << "not a tty";
    EXPECT_EQ(SerialOpenDevice(home.File("plain").c_str(), 115200), -1);
    EXPECT_EQ(SerialOpenDevice(home.File("absent").c_str(), 115200), -1);
    EXPECT_EQ(SerialOpenDevice("", 115200), -1);
    EXPECT_EQ(SerialOpenDevice(nullptr, 115200), -1);
    EXPECT_EQ(SerialOpenDevice(pty.SlavePath().c_str(), 0), -1) << "no bit rate";
    // None of the failed opens may have left the port locked.
    int32_t handle = SerialOpenDevice(pty.SlavePath().c_str(), 115200);
    EXPECT_GE(handle, 0);
    SerialClose(handle);
}

TEST_F(SerialOpenTest, SetBaudSetsEveryRateAndSkipsUnchangedRate)
{
    int32_t handle = SerialOpenDevice(pty.SlavePath().c_str(), 115200);
    ASSERT_GE(handle, 0);
    std::vector<uint32_t> rates = OfferedBaudRates();
    ASSERT_EQ(rates, (std::vector<uint32_t>{115200, 230400, 460800, 921600}));
    // The two rates without a classic constant go through the arbitrary-rate interface.
    rates.push_back(14400);
    rates.push_back(56000);
    rates.push_back(115200);
    uint32_t previous = 115200;
    for (uint32_t rate : rates) {
        SCOPED_TRACE(rate);
        uint32_t writes = SerialSettingsWrites();
        ASSERT_EQ(SerialSetBaud(handle, rate), 0);
        EXPECT_EQ(SerialSettingsWrites(), writes + (rate == previous ? 0u : 1u));
        termios2 t{};
        ASSERT_TRUE(SlaveSettings(pty, t));
        EXPECT_EQ(t.c_ospeed, rate);
        EXPECT_EQ(t.c_ispeed, rate);

        writes = SerialSettingsWrites();
        EXPECT_EQ(SerialSetBaud(handle, rate), 0);
        EXPECT_EQ(SerialSettingsWrites(), writes) << "unchanged rate written again";
        previous = rate;
    }
    EXPECT_EQ(SerialSetBaud(handle, 0), -1);
    SerialClose(handle);
}

TEST(SerialBaudTable, HoldsEveryRateWithItsText)
{
    const auto& rates = SerialBaudRates();
    ASSERT_EQ(rates.size(), 16u);
    EXPECT_EQ(rates.front().value, 110u);
    EXPECT_EQ(rates.back().value, 921600u);
    for (const auto& rate : rates)
        EXPECT_EQ(std::to_string(rate.value), rate.text);
}

TEST_F(SerialOpenTest, OpenByNameAcceptsComAliasesAndPathsOnly)
{
    std::string name = PortAlias(pty.SlavePath());
    ASSERT_FALSE(name.empty());
    std::string number = name.substr(3);

    struct Case {
        std::string name;
        bool opens;
    };
    const Case cases[] = {
        {name, true},
        {"com" + number, true},
        {"cOm" + number, true},
        {pty.SlavePath(), true},
        {"tty" + number, false},
        {"XCOM" + number, false},
        {" COM" + number, false},
        {"COM", false},
        {"COMx", false},
        {"COM" + number + "x", false},
        {"COM0", false},
        {"COM256", false},
        {"COM250", false}, // a valid name that no device has
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        int32_t handle = SerialOpenByName(c.name.c_str(), 115200);
        EXPECT_EQ(handle >= 0, c.opens);
        SerialClose(handle);
    }
    EXPECT_EQ(SerialOpenByName(nullptr, 115200), -1);
    int32_t handle = SerialOpen(static_cast<uint32_t>(std::stoi(number)), 115200);
    EXPECT_GE(handle, 0);
    SerialClose(handle);
    EXPECT_EQ(SerialOpen(0, 115200), -1);
}

} // namespace
