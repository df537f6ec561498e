/*
 * Checks the row bookkeeping of the PCBA page. This covers which serial ports pass the
 * friendly-name filter, the capped list of port rows, and how a status record updates one row. It
 * also covers the question box, whose caption and button text depend on the language, and the gate
 * that lets only one worker thread open a box at a time.
 */
#include "pcba/pcbaportrows.h"
#include "pcba/pcbaquestion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(PcbaPortFilter, FriendlyNamePrefixUpToLastBracket)
{
    const std::vector<std::string> friendly = {"USB Serial Port (COM5)", "FT232R USB UART (COM7)",
                                               "USB Serial Port (COM12)"};
    struct Case {
        bool on;
        const char* filter;
        const char* port;
        bool passes;
    };
    // The filter is cut after its last '(', so "USB Serial Port (COM5)" passes every port whose
    // friendly name starts with "USB Serial Port (", as COM12 does. With the filter off, empty or
    // "*", every port passes, even the unlisted COM9. With a real filter, a port that is not
    // present fails.
    const Case cases[] = {
        {false, "FT232R", "COM5", true},
        {true, "", "COM5", true},
        {true, "*", "COM9", true},
        {true, "USB Serial Port (COM5)", "COM5", true},
        {true, "USB Serial Port (COM5)", "COM12", true},   // same adapter kind
        {true, "USB Serial Port (COM5)", "COM7", false},
        {true, "FT232R", "COM7", true},
        {true, "FT232R", "COM5", false},
        {true, "USB Serial Port (COM5)", "COM1", false},  // COM1 is not present
    };
    for (const Case& c : cases)
        EXPECT_EQ(PcbaPortPasses(c.on, c.filter, c.port, friendly), c.passes)
            << c.filter << " " << c.port;
}

TEST(PcbaPortRows, AtMost256RowsEachPortOnce)
{
    PcbaPortRows rows;
    std::string limit;
    // Fills the list exactly to its limit of 256 rows.
    for (int i = 1; i <= 256; ++i)
        ASSERT_TRUE(rows.Add("/dev/p" + std::to_string(i), limit));
    // Adding a port that is already listed returns true, adds no row and leaves limit empty.
    EXPECT_TRUE(rows.Add("/dev/p1", limit));   // already listed: nothing added
    EXPECT_EQ(rows.Size(), 256u);
    EXPECT_TRUE(limit.empty());
    // The 257th port is refused, limit gets a message with the count and the maximum, and the list
    // is unchanged.
    EXPECT_FALSE(rows.Add("/dev/p257", limit));
    EXPECT_EQ(rows.Size(), 256u);
    EXPECT_EQ(limit, "串口超过最大限制 256 > 256");
    EXPECT_EQ(rows.Find("/dev/p257"), nullptr);
    // Removing a row frees a slot, and the new port is appended at the end.
    ASSERT_TRUE(rows.Remove("/dev/p3"));
    EXPECT_TRUE(rows.Add("/dev/p257", limit));
    EXPECT_EQ(rows.Rows().back().row.port, "/dev/p257");
}

TEST(PcbaPortRows, StatusRecordKeepsStatusWhenEmpty)
{
    PCBA_ROW row;
    row.status = "已启动";
    // The record's fields are colour, status, process number and description. An empty status
    // keeps the old one; the other fields are overwritten even when empty, as the cleared
    // processNo below shows.
    ApplyPcbaStatus(row, {PcbaColour::Red, "", "A1", "text"});
    EXPECT_EQ(row.status, "已启动");
    EXPECT_EQ(row.colour, PcbaColour::Red);
    EXPECT_EQ(row.processNo, "A1");
    ApplyPcbaStatus(row, {PcbaColour::Lime, "结果", "", "ok"});
    EXPECT_EQ(row.status, "结果");
    EXPECT_EQ(row.processNo, "");
    EXPECT_EQ(row.description, "ok");
}

TEST(PcbaQuestion, CaptionAndButtonsFollowTheLanguage)
{
    // The caption is "port : number", and 0x0409 gives English buttons with the accelerators &1 to
    // &3.
    PCBA_QUESTION english = MakePcbaQuestion("COM3", "A123", "Beep heard?", 0x0409);
    EXPECT_EQ(english.caption, "COM3 : A123");
    EXPECT_EQ(english.text, "Beep heard?");
    EXPECT_EQ(english.buttons[0], "PASS(&1)");
    EXPECT_EQ(english.buttons[1], "ERROR(&2)");
    EXPECT_EQ(english.buttons[2], "RETRY(&3)");
    // 0x0804 gives the same three buttons in Chinese, with the same accelerators.
    PCBA_QUESTION chinese = MakePcbaQuestion("COM3", "", "?", 0x0804);
    EXPECT_EQ(chinese.buttons[0], "通过(&1)");
    EXPECT_EQ(chinese.buttons[1], "错误(&2)");
    EXPECT_EQ(chinese.buttons[2], "重试(&3)");
}

// The gate lets one box be built at a time but releases as soon as it is up, so a second box
// can open while the first is still waiting for the operator.
TEST(PcbaQuestion, GateSerialisesOpeningButNotAnswering)
{
    PcbaQuestionGate gate;
    StopFlag stop{0};
    ASSERT_TRUE(gate.Take(stop));
    std::atomic<bool> secondTook{false};
    std::thread second([&] {
        if (gate.Take(stop))
            secondTook = true;
    });
    // Gives the second thread time to reach Take; it must still be blocked because the first Take
    // holds the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(secondTook.load());   // first box still being built
    gate.Release();                     // first box is up, still unanswered
    second.join();
    EXPECT_TRUE(secondTook.load());

    // A stopped worker gives up waiting.
    stop = 1;
    EXPECT_FALSE(gate.Take(stop));
    gate.Release();
}
