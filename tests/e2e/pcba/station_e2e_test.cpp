// The PCBA station against simulated boards on ptys: framed switch, text protocol, operator
// questions, results and MES reports.
#include "board_process.h"
#include "mes_fixture.h"

#include "common/strings.h"
#include "pcba/pcbastation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Turns comma-separated keywords into the item set that PcbaStation::Start takes.
PcbaItemSet Items(const std::string& text)
{
    return PcbaItemsFromText(text);
}

// Records what the station shows; answers every question with a fixed answer.
class RecordingView : public PcbaStationView {
public:
    // The fixed answer goes back to the board for every question, for example Retry makes the
    // board receive qstn:RETRY.
    explicit RecordingView(PcbaAnswer answer = PcbaAnswer::Pass) : answer_(answer) {}

    void rowsChanged() override {}
    // Every state of every row is kept per port, so WaitForRow can match a state that a later
    // update already replaced.
    void rowChanged(const PCBA_ROW& row) override
    {
        std::lock_guard lock(mutex_);
        history_[row.port].push_back(row);
    }
    void showMessage(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    // Reports the question box as opened before recording the question, then returns the fixed
    // answer at once.
    PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                           const PcbaBoxOpened& opened) override
    {
        opened();
        std::lock_guard lock(mutex_);
        questions_.push_back(question);
        return answer_;
    }
    void boardResult(const std::string& port, const PCBA_BOARD_RESULT& result) override
    {
        std::lock_guard lock(mutex_);
        results_[port].push_back(result);
    }

    // True when some state of the port's row matched within timeoutMs.
    bool WaitForRow(const std::string& port, const std::function<bool(const PCBA_ROW&)>& match,
                    int timeoutMs)
    {
        // The history is scanned under the lock, but the sleep happens without it so the station's
        // threads can keep adding rows; a timeout of 0 checks exactly once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            {
                std::lock_guard lock(mutex_);
                for (const PCBA_ROW& row : history_[port])
                    if (match(row))
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Returns a copy taken under the lock; an unknown port yields an empty list, because
    // operator[] inserts one.
    std::vector<PCBA_BOARD_RESULT> Results(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        return results_[port];
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<PCBA_QUESTION> Questions()
    {
        std::lock_guard lock(mutex_);
        return questions_;
    }

private:
    PcbaAnswer answer_;
    std::mutex mutex_;
    std::map<std::string, std::vector<PCBA_ROW>> history_;
    std::map<std::string, std::vector<PCBA_BOARD_RESULT>> results_;
    std::vector<std::string> messages_;
    std::vector<PCBA_QUESTION> questions_;
};

// Both the name and the device are the path itself, so station rows are keyed by the pty path, and
// tests look rows up by board.Path().
PcbaStation::PortLister ListerOf(const std::vector<std::string>& paths)
{
    return [paths] {
        std::vector<SERIAL_PORT_INFO> ports;
        for (const std::string& path : paths) {
            SERIAL_PORT_INFO info;
            info.name = path;
            info.device = path;
            info.friendly = "pty (" + path + ")";
            ports.push_back(info);
        }
        return ports;
    };
}

// A row state matches only when colour, status and description are all equal.
bool Is(const PCBA_ROW& row, PcbaColour colour, const std::string& status,
        const std::string& description)
{
    return row.colour == colour && row.status == status && row.description == description;
}

}  // namespace

TEST(PcbaStationBoard, TextProtocolAnswersAndSkipsBadLines)
{
    // Tests that expect the default-language strings reset the language first, since another test
    // may have loaded ENG.
    ResetLanguage();
    // Besides valid commands, the script includes a line with no colon, a 3000-character line and
    // the unknown command reboot, to show that the station keeps going past them.
    BoardProcess board({"--line", "handshake:", "--line", "language:", "--line", "prod_num:A123",
                        "--line", "no colon here", "--line", std::string(3000, 'x'), "--line",
                        "req:", "--line", "prompt:Press a key", "--line", "reboot:now", "--line",
                        "qstn:Did it beep?", "--line", "success:all passed"});
    ASSERT_TRUE(board.Started()) << board.Error();
    RecordingView view;
    PcbaStation station(view, ListerOf({board.Path()}));
    station.RebuildRows();
    // An empty string means Start accepted the items; otherwise it returns the refusal text.
    ASSERT_EQ(station.Start(Items("printer,battery"), false), "");

    ASSERT_TRUE(board.WaitFor("done", 15000));
    const std::string port = board.Path();
    EXPECT_TRUE(view.WaitForRow(port, [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Lime, "结果", "all passed") && r.processNo == "A123";
    }, 3000));
    station.Stop();

    const auto transcript = board.Transcript();
    // The first three transcript entries are the framed switch before the text protocol; std::min
    // keeps a short transcript from being read past its end.
    const std::vector<std::string> framed = {transcript.begin(),
                                             transcript.begin() + std::min<size_t>(3, transcript.size())};
    EXPECT_EQ(framed, (std::vector<std::string>{"frame F0", "frame C1", "frame FA"}));
    EXPECT_EQ(board.Count("recv handshake:OK"), 1u);
    EXPECT_EQ(board.Count("recv language:chinese"), 1u);
    EXPECT_EQ(board.Count("recv prod_num:A123 OK"), 1u);
    // The items were given as printer,battery but are sent as battery,printer, so the reply
    // follows the station's own item order rather than the input order.
    EXPECT_EQ(board.Count("recv req:battery,printer,"), 1u);
    EXPECT_EQ(board.Count("recv qstn:PASS"), 1u);
    EXPECT_EQ(board.Count("timeout req"), 0u);   // the oversized line did not swallow req
    // A prompt is only shown, and nothing is sent back for it.
    for (const std::string& line : transcript)
        EXPECT_EQ(line.rfind("recv prompt", 0), std::string::npos) << "prompt gets no answer";
    // Timeout 0 suffices, because done has already been seen and the history holds every earlier
    // state.
    EXPECT_TRUE(view.WaitForRow(port, [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Window, "prompt", "Press a key");
    }, 0));
    EXPECT_TRUE(view.WaitForRow(port, [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Red, "Unrecognized commands", "reboot:now");
    }, 0));
    const auto questions = view.Questions();
    ASSERT_EQ(questions.size(), 1u);
    // The question caption joins the port and the process number from prod_num.
    EXPECT_EQ(questions[0].caption, port + " : A123");
    EXPECT_EQ(questions[0].text, "Did it beep?");
    EXPECT_EQ(questions[0].buttons[0], "通过(&1)");
    const auto results = view.Results(port);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].passed);
    EXPECT_EQ(station.Rows().at(0).status, "停止");
}

TEST(PcbaStationBoard, FailIsYellowAndEnglishBoardsGetEnglish)
{
    // With ENG loaded, the language query is answered english, a failed board shows Yellow with
    // "Result", and the buttons carry English labels.
    ASSERT_TRUE(LoadLanguage("ENG"));
    BoardProcess board({"--line", "language:", "--line", "qstn:LCD ok?", "--line", "fail:LCD broken"});
    ASSERT_TRUE(board.Started()) << board.Error();
    RecordingView view(PcbaAnswer::Retry);
    PcbaStation station(view, ListerOf({board.Path()}));
    station.RebuildRows();
    ASSERT_EQ(station.Start(Items("lcd"), false), "");
    ASSERT_TRUE(board.WaitFor("done", 10000));
    EXPECT_TRUE(view.WaitForRow(board.Path(), [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Yellow, "Result", "LCD broken");
    }, 3000));
    station.Stop();
    // Reset before the remaining checks, so later tests start from the default language.
    ResetLanguage();
    EXPECT_EQ(board.Count("recv language:english"), 1u);
    EXPECT_EQ(board.Count("recv qstn:RETRY"), 1u);
    ASSERT_EQ(view.Questions().size(), 1u);
    EXPECT_EQ(view.Questions()[0].buttons[2], "RETRY(&3)");
    ASSERT_EQ(view.Results(board.Path()).size(), 1u);
    EXPECT_FALSE(view.Results(board.Path())[0].passed);
}

TEST(PcbaStationBoard, NoSwitchAnswerShowsErrorAndRestartsWithHandshake)
{
    ResetLanguage();
    // The board never acknowledges the framed switch, so the station must report the switch error
    // and not continue into the text protocol.
    BoardProcess board({"--no-switch-answer", "--line", "req:"});
    ASSERT_TRUE(board.Started()) << board.Error();
    RecordingView view;
    PcbaStation station(view, ListerOf({board.Path()}));
    station.RebuildRows();
    ASSERT_EQ(station.Start(Items("battery"), false), "");
    EXPECT_TRUE(view.WaitForRow(board.Path(), [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Red, "switch", "PCBA切换失败，POS可能不支持PCBA指令");
    }, 5000));
    // After the pause the cycle starts again with the handshake.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    // Polls for up to 6 seconds until a second F0 shows that a new cycle began.
    while (board.Count("frame F0") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    station.Stop();
    const auto transcript = board.Transcript();
    ASSERT_GE(transcript.size(), 3u);
    EXPECT_EQ(transcript[0], "frame F0");
    EXPECT_EQ(transcript[1], "frame C1");
    EXPECT_EQ(transcript[2], "frame F0");
    // Without a switch answer, FA is never sent in either cycle.
    EXPECT_EQ(board.Count("frame FA"), 0u);
}

TEST(PcbaStationBoard, PortArrivingWhileRunningStartsAndLeavingRemovesItsRow)
{
    ResetLanguage();
    BoardProcess first({"--line", "req:"});
    BoardProcess second({"--line", "prod_num:B7", "--line", "success:ok"});
    ASSERT_TRUE(first.Started() && second.Started());
    std::vector<std::string> present = {first.Path()};
    std::mutex presentMutex;
    RecordingView view;
    // The test thread appends to present while the station runs, so the lister copies it under
    // presentMutex.
    PcbaStation station(view, [&] {
        std::lock_guard lock(presentMutex);
        return ListerOf(present)();
    });
    station.RebuildRows();
    ASSERT_EQ(station.Start(Items("battery"), false), "");
    // Waiting for req shows the first board's worker is running before the second port appears.
    ASSERT_TRUE(first.WaitFor("recv req:battery,", 5000));
    {
        std::lock_guard lock(presentMutex);
        present.push_back(second.Path());
    }
    station.PortArrived(second.Path());
    station.PortArrived(second.Path());   // listed once only
    EXPECT_EQ(station.Rows().size(), 2u);
    EXPECT_TRUE(view.WaitForRow(second.Path(), [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Lime, "结果", "ok") && r.processNo == "B7";
    }, 5000));
    // Removing the first port drops its row while the second board's row stays.
    station.PortRemoved(first.Path());
    const auto rows = station.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].port, second.Path());
    station.Stop();
}

TEST(PcbaStationBoard, RowsRefuseThe257thPort)
{
    ResetLanguage();
    std::vector<std::string> paths;
    // None of these devices exist; RebuildRows only lists them, so no port is opened.
    for (int i = 1; i <= 257; ++i)
        paths.push_back("/dev/pcba-none-" + std::to_string(i));
    RecordingView view;
    PcbaStation station(view, ListerOf(paths));
    station.RebuildRows();
    EXPECT_EQ(station.Rows().size(), 256u);
    // The first 256 paths are kept and the 257th is dropped.
    EXPECT_EQ(station.Rows().back().port, "/dev/pcba-none-256");
    // The message gives the number of rows and the limit.
    EXPECT_EQ(view.Messages(), std::vector<std::string>{"串口超过最大限制 256 > 256"});
    // An empty item set is refused with the item-selection message.
    EXPECT_EQ(station.Start(PcbaItemSet{}, false), "请选择测试项");
}

TEST(PcbaStationBoard, OpeningAndWaitingShowInTheStatusColumn)
{
    ResetLanguage();
    BoardProcess board({"--line", "req:"});
    ASSERT_TRUE(board.Started()) << board.Error();
    const std::string missing = "/dev/pcba-none-1";
    RecordingView view;
    PcbaStation station(view, ListerOf({board.Path(), missing}));
    station.RebuildRows();
    ASSERT_EQ(station.Start(Items("battery"), false), "");
    // A device that cannot be opened shows the open-failure status in Red with an empty
    // description, while the real board sits in the waiting status.
    EXPECT_TRUE(view.WaitForRow(missing, [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Red, "串口打开失败，请检查是否被占用", "");
    }, 5000));
    EXPECT_TRUE(view.WaitForRow(board.Path(), [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Window, "等待POS机指令 ...", "");
    }, 5000));
    station.Stop();
}

class PcbaStationMes : public MesTest {};

TEST_F(PcbaStationMes, SuccessWithoutProcessNumberIsRefusedInRed)
{
    StartServer();
    BoardProcess board({"--line", "handshake:", "--line", "success:ok"});
    ASSERT_TRUE(board.Started()) << board.Error();
    RecordingView view;
    PcbaStation station(view, ListerOf({board.Path()}));
    ASSERT_EQ(station.InitMes(), "");
    station.RebuildRows();
    // The second argument true makes results go to MES, and here the board sends success without
    // ever sending prod_num.
    ASSERT_EQ(station.Start(Items("battery"), true), "");
    EXPECT_TRUE(view.WaitForRow(board.Path(), [](const PCBA_ROW& r) {
        return Is(r, PcbaColour::Red, "Write DB", "ProcessNo is empty.");
    }, 10000));
    station.Stop();
    // The empty process number is refused before any request reaches the server, and the board's
    // result counts as failed.
    EXPECT_TRUE(server_->Requests().empty());
    ASSERT_EQ(view.Results(board.Path()).size(), 1u);
    EXPECT_FALSE(view.Results(board.Path())[0].passed);
}

TEST_F(PcbaStationMes, WriteDbRefusedWhileMesIsNotUsable)
{
    WriteSettings("Address=127.0.0.1\n");   // no Factory
    RecordingView view;
    PcbaStation station(view, ListerOf({}));
    // InitMes returns a non-empty error text, and Start with MES then returns that same text and
    // does not start.
    EXPECT_NE(station.InitMes(), "");
    EXPECT_EQ(station.Start(Items("battery"), true), station.MesInitError());
    EXPECT_FALSE(station.Running());
}

TEST_F(PcbaStationMes, EightBoardsAtOnceEachUploadedOnce)
{
    StartServer();
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::vector<std::string> paths;
    for (int i = 1; i <= 8; ++i) {
        const std::string pn = "PN-" + std::to_string(i);
        // Each board has its own process number, question and success text, so every upload and
        // row can be told apart.
        boards.push_back(std::make_unique<BoardProcess>(std::vector<std::string>{
            "--line", "handshake:", "--line", "prod_num:" + pn, "--line", "req:", "--line",
            "qstn:Key " + std::to_string(i) + "?", "--line", "success:board " + std::to_string(i)}));
        ASSERT_TRUE(boards.back()->Started()) << boards.back()->Error();
        paths.push_back(boards.back()->Path());
    }
    RecordingView view;
    PcbaStation station(view, ListerOf(paths));
    ASSERT_EQ(station.InitMes(), "");
    station.RebuildRows();
    ASSERT_EQ(station.Start(Items("keyboard,printer"), true), "");
    for (int i = 0; i < 8; ++i) {
        const std::string text = "board " + std::to_string(i + 1);
        // Each row must reach Lime with its own board's success text.
        EXPECT_TRUE(view.WaitForRow(paths[i], [&](const PCBA_ROW& r) {
            return Is(r, PcbaColour::Lime, "结果", text);
        }, 20000)) << paths[i];
    }
    // Give a worker that would report twice the time to do it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    station.Stop();

    std::map<std::string, int> uploads;
    // Counts uploads per processNo; any other request path is ignored.
    for (const auto& request : server_->Requests()) {
        if (request["path"] != "/platform/mes/uploadPCBA")
            continue;
        EXPECT_TRUE(request["verified"]);
        auto body = nlohmann::json::parse(request["body"].get<std::string>());
        const auto& data = body["data"][0];
        // testItems are sent with a trailing comma, as in the req reply.
        EXPECT_EQ(data["testItems"], "keyboard,printer,");
        uploads[data["processNo"].get<std::string>()]++;
    }
    // Eight distinct process numbers, each uploaded exactly once, show that no board was reported
    // twice or lost.
    ASSERT_EQ(uploads.size(), 8u);
    for (const auto& [processNo, count] : uploads)
        EXPECT_EQ(count, 1) << processNo;
    // One operator question per board, each answered PASS on its own board.
    EXPECT_EQ(view.Questions().size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(boards[i]->Count("recv qstn:PASS"), 1u);
}
