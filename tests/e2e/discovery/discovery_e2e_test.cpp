// Terminal discovery end to end: the search runs in namespace A, simulated terminals answer
// from namespace B, across a veth pair that only these two namespaces see.
#include "namespace_pair.h"

#include "discoveryresponder.h"
#include "common/settings.h"
#include "link/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The stop flag shared by every responder thread in the child. It is atomic because the SIGTERM
// handler sets it while the threads read it.
std::atomic<bool> g_stopResponders{false};

void StopResponders(int)
{
    g_stopResponders.store(true);
}

// Child side: runs the responders in threads until SIGTERM, then reports how many requests
// each one answered ("requests <address> <count>").
void RunResponders(int fd, std::vector<DiscoveryResponderOptions> all)
{
    struct sigaction sa{};
    sa.sa_handler = StopResponders;
    // The handler is installed before any thread starts, so the SIGTERM sent by Stop ends the
    // responders and lets the counts below be reported.
    sigaction(SIGTERM, &sa, nullptr);
    // One counter per responder, at the same index as its options in all.
    std::vector<std::atomic<int>> counts(all.size());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < all.size(); ++i) {
        // These callbacks capture ready and counts by reference; that holds only because this
        // function joins every thread before it returns.
        all[i].onReady = [&] { ++ready; };
        // Each request is also written as "request <address> <port>", the line that tests look for
        // to learn the sender's address and port.
        all[i].onRequest = [&, i](const std::string& address, uint16_t port) {
            ++counts[i];
            WriteLine(fd, "request " + address + " " + std::to_string(port));
        };
        threads.emplace_back([&, i] {
            std::string error;
            if (RunDiscoveryResponder(all[i], g_stopResponders, &error) != 0)
                WriteLine(fd, "error: " + error);
        });
    }
    // Polls every 2 ms until every responder has called onReady. A responder that fails first
    // keeps this loop waiting until SIGTERM arrives.
    while (ready.load() < static_cast<int>(all.size()) && !g_stopResponders.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WriteLine(fd, "ready");
    for (auto& t : threads)
        t.join();
    // The totals are written after the joins, so they are final and come after every "request"
    // line.
    for (size_t i = 0; i < all.size(); ++i)
        WriteLine(fd, "requests " + all[i].bindAddress + " " + std::to_string(counts[i].load()));
}

// completed is set only by a "done" line; found, failures and childErrors collect the "pos",
// "fail" and "error" lines in order.
struct SEARCH_RESULT {
    bool completed = false;
    std::vector<POS> found;
    std::string failures;
    std::vector<std::string> childErrors;
};

// Decodes the search child's report: "pos <address> <port> <name...>", "fail <line>", "done".
SEARCH_RESULT ParseSearchReport(const std::vector<std::string>& lines)
{
    SEARCH_RESULT r;
    for (const auto& line : lines) {
        if (line == "done") {
            r.completed = true;
        } else if (line.rfind("pos ", 0) == 0) {
            std::istringstream in(line.substr(4));
            POS pos;
            in >> pos.address >> pos.port;
            // The name is the rest of the line after the port, with leading blanks skipped, so a
            // name that contains spaces comes through whole.
            std::getline(in >> std::ws, pos.name);
            r.found.push_back(pos);
        } else if (line.rfind("fail ", 0) == 0) {
            r.failures += line.substr(5) + "\n";
        } else if (line.rfind("error", 0) == 0) {
            r.childErrors.push_back(line);
        }
    }
    return r;
}

// Writes the format that ParseSearchReport reads: one "pos" line per terminal, one "fail" line per
// line of failures, and "done" last, so a body that stops early leaves completed false.
void ReportSearch(int fd, const std::vector<POS>& found, const std::string& failures)
{
    for (const POS& p : found)
        WriteLine(fd, "pos " + p.address + " " + std::to_string(p.port) + " " + p.name);
    std::istringstream in(failures);
    std::string line;
    while (std::getline(in, line))
        WriteLine(fd, "fail " + line);
    WriteLine(fd, "done");
}

DiscoveryResponderOptions Responder(const char* address, const char* name, int32_t tcpPort,
                                    DiscoveryAnswerForm form)
{
    DiscoveryResponderOptions o;
    o.bindAddress = address;
    o.name = name;
    o.tcpPort = tcpPort;
    o.form = form;
    return o;
}

class DiscoveryAcrossNamespaces : public ::testing::Test {
protected:
    // The pair is created once for the whole suite. If creation fails, the reason is kept and
    // SetUp skips every test.
    static void SetUpTestSuite()
    {
        pair_ = new NamespacePair;
        if (!pair_->Create(skipReason_)) {
            delete pair_;
            pair_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete pair_;
        pair_ = nullptr;
    }
    void SetUp() override
    {
        if (!pair_)
            GTEST_SKIP() << "network namespaces are not available here: " << skipReason_;
        // Each test gets its own tool home, so a setting written by one test is not seen by the
        // next.
        char pattern[] = "/tmp/tdnet-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!home_.empty())
            std::filesystem::remove_all(home_, ec);
    }

    bool StartResponders(std::vector<DiscoveryResponderOptions> all)
    {
        // all is captured by value for the responder body. Start succeeds only if the child also
        // writes "ready" within 5000 ms.
        bool started = responders_.Start(pair_->nsB, [all](int fd) { RunResponders(fd, all); });
        return started && responders_.WaitForLine("ready", 5000);
    }

    // Runs body(writeFd) in namespace A with this test's tool home, then reports what it found.
    SEARCH_RESULT Search(std::function<void(int)> body)
    {
        NamespaceChild child;
        std::string home = home_;
        // TDTOOL_HOME is set inside the body, so the search reads its settings from this test's
        // home.
        EXPECT_TRUE(child.Start(pair_->nsA, [home, body](int fd) {
            setenv("TDTOOL_HOME", home.c_str(), 1);
            body(fd);
        }));
        // Allows the search 15000 ms and expects exit status 0.
        EXPECT_EQ(child.Wait(15000), 0);
        SEARCH_RESULT r = ParseSearchReport(child.Lines());
        EXPECT_TRUE(r.completed);
        // gtest builds the streamed message only when the expectation fails, so front() is called
        // only on a non-empty vector.
        EXPECT_TRUE(r.childErrors.empty()) << r.childErrors.front();
        return r;
    }

    // The responders' report after they were stopped.
    std::vector<std::string> StopResponders()
    {
        // The lines returned include the "requests <address> <count>" totals that RunResponders
        // writes after SIGTERM.
        EXPECT_EQ(responders_.Stop(), 0);
        return responders_.Lines();
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static NamespacePair* pair_;
    static std::string skipReason_;
    std::string home_;
    NamespaceChild responders_;
};

NamespacePair* DiscoveryAcrossNamespaces::pair_ = nullptr;
std::string DiscoveryAcrossNamespaces::skipReason_;

TEST_F(DiscoveryAcrossNamespaces, ShortAnswerIsListedWithNameAndPortThroughTheSetting)
{
    ASSERT_TRUE(StartResponders({Responder(NamespacePair::kAddressB, "TERM12345", 5000,
                                           DiscoveryAnswerForm::Short)}));
    std::string ifA = pair_->ifA;
    SEARCH_RESULT r = Search([ifA](int fd) {
        // The setting names an interface that does not exist before the real one; the search still
        // finds the terminal through ifA and reports no failure.
        if (!WriteSettingText(kDiscoverySection, kDiscoveryInterfacesKey, "nothing0, " + ifA))
            return WriteLine(fd, "error: cannot write the setting");
        std::vector<POS> found;
        std::string failures = SearchTerminals(found);
        ReportSearch(fd, found, failures);
    });
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].address, NamespacePair::kAddressB);
    EXPECT_EQ(r.found[0].port, 5000);
    EXPECT_EQ(r.found[0].name, "TERM12345");
    EXPECT_EQ(PosDisplayText(r.found[0]), std::string("TERM12345 [") + NamespacePair::kAddressB + "]");
    EXPECT_EQ(r.failures, "");
    // The request went out from the interface's own address and the discovery port.
    auto report = StopResponders();
    // 13000 is the discovery port: the request left from A's own address on that port, not from a
    // port the system picked.
    EXPECT_TRUE(Contains(report, std::string("request ") + NamespacePair::kAddressA + " 13000"));
}

TEST_F(DiscoveryAcrossNamespaces, EveryInterfaceIsSearchedWhenNoneIsNamed)
{
    ASSERT_TRUE(StartResponders(
        {Responder(NamespacePair::kAddressB, "Counter-3", 6001, DiscoveryAnswerForm::Long)}));
    // Namespace A holds only its loopback and the veth end, so "every interface" stays
    // inside the test's own network.
    SEARCH_RESULT r = Search([](int fd) {
        std::vector<POS> found;
        std::string failures = SearchTerminals(found, DISCOVERY_OPTIONS{});
        ReportSearch(fd, found, failures);
    });
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].address, NamespacePair::kAddressB);
    EXPECT_EQ(r.found[0].port, 6001);
    EXPECT_EQ(r.found[0].name, "Counter-3");
}

TEST_F(DiscoveryAcrossNamespaces, FortyByteAnswerIsIgnored)
{
    ASSERT_TRUE(StartResponders(
        {Responder(NamespacePair::kAddressB, "BAD", 5000, DiscoveryAnswerForm::Bad40)}));
    std::string ifA = pair_->ifA;
    SEARCH_RESULT r = Search([ifA](int fd) {
        std::vector<POS> found;
        DISCOVERY_OPTIONS options;
        options.interfaces = {ifA};
        std::string failures = SearchTerminals(found, options);
        ReportSearch(fd, found, failures);
    });
    EXPECT_TRUE(r.found.empty());
    // The terminal did answer: the answer itself was refused.
    auto report = StopResponders();
    // A count of 1 shows the request did arrive, so the empty result comes from refusing the
    // answer.
    EXPECT_TRUE(Contains(report, std::string("requests ") + NamespacePair::kAddressB + " 1"));
}

TEST_F(DiscoveryAcrossNamespaces, TerminalAnsweringTwiceIsListedOnce)
{
    auto twice = Responder(NamespacePair::kAddressB, "DUP", 5002, DiscoveryAnswerForm::Long);
    // The responder sends its answer twice for each request, and the search must merge the two
    // into one entry.
    twice.repeat = 2;
    ASSERT_TRUE(StartResponders({twice}));
    std::string ifA = pair_->ifA;
    SEARCH_RESULT r = Search([ifA](int fd) {
        std::vector<POS> found;
        DISCOVERY_OPTIONS options;
        options.interfaces = {ifA};
        std::string failures = SearchTerminals(found, options);
        ReportSearch(fd, found, failures);
    });
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].address, NamespacePair::kAddressB);
    EXPECT_EQ(r.found[0].name, "DUP");
}

TEST_F(DiscoveryAcrossNamespaces, LateAnswersExtendTheSearchUntilAQuietWindow)
{
    // Answers at about 900 ms and 1100 ms after the request: the first one falls in the
    // first window and opens a 300 ms window that takes in the second, which would be too
    // late for the first window alone. The answer at 1800 ms comes after 300 quiet ms.
    auto first = Responder(NamespacePair::kAddressB, "LATE1", 5001, DiscoveryAnswerForm::Long);
    auto second = Responder(NamespacePair::kAddressB2, "LATE2", 5002, DiscoveryAnswerForm::Long);
    auto third = Responder(NamespacePair::kAddressB3, "LATE3", 5003, DiscoveryAnswerForm::Long);
    first.replyDelayMs = 900;
    second.replyDelayMs = 1100;
    third.replyDelayMs = 1800;
    ASSERT_TRUE(StartResponders({first, second, third}));
    std::string ifA = pair_->ifA;
    SEARCH_RESULT r = Search([ifA](int fd) {
        std::vector<POS> found;
        DISCOVERY_OPTIONS options;
        options.interfaces = {ifA};
        std::string failures = SearchTerminals(found, options);
        ReportSearch(fd, found, failures);
    });
    // Only LATE1 and LATE2 are listed, in the order they answered; LATE3 falls after the quiet
    // window.
    ASSERT_EQ(r.found.size(), 2u);
    EXPECT_EQ(r.found[0].address, NamespacePair::kAddressB);
    EXPECT_EQ(r.found[0].name, "LATE1");
    EXPECT_EQ(r.found[1].address, NamespacePair::kAddressB2);
    EXPECT_EQ(r.found[1].name, "LATE2");
}

TEST_F(DiscoveryAcrossNamespaces, UnknownInterfaceInTheSettingSendsNothing)
{
    ASSERT_TRUE(StartResponders(
        {Responder(NamespacePair::kAddressB, "QUIET", 5000, DiscoveryAnswerForm::Long)}));
    SEARCH_RESULT r = Search([](int fd) {
        // An interface that does not exist sends no request and adds no failure line.
        if (!WriteSettingText(kDiscoverySection, kDiscoveryInterfacesKey, "tdnet-missing9"))
            return WriteLine(fd, "error: cannot write the setting");
        std::vector<POS> found;
        std::string failures = SearchTerminals(found);
        ReportSearch(fd, found, failures);
    });
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(r.failures, "");
    // Give a stray request time to arrive before asking the terminal what it saw.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto report = StopResponders();
    // A count of 0 confirms that nothing reached the terminal from any other interface.
    EXPECT_TRUE(Contains(report, std::string("requests ") + NamespacePair::kAddressB + " 0"));
}

TEST_F(DiscoveryAcrossNamespaces, ResponderOnTheSearchingHostShowsTheBindFailureAndIsStillFound)
{
    // A simulator on the operator's own machine holds port 13000 on every address. The search
    // does not share the port: it says so and searches from a port of the system's choosing.
    bool started = responders_.Start(pair_->nsA, [](int fd) {
        RunResponders(fd, {Responder(NamespacePair::kAddressA, "LOCAL", 5005,
                                     DiscoveryAnswerForm::Long)});
    });
    ASSERT_TRUE(started && responders_.WaitForLine("ready", 5000));
    std::string ifA = pair_->ifA;
    SEARCH_RESULT r = Search([ifA](int fd) {
        std::vector<POS> found;
        DISCOVERY_OPTIONS options;
        options.interfaces = {ifA};
        std::string failures = SearchTerminals(found, options);
        ReportSearch(fd, found, failures);
    });
    // errcode 98 is Linux's EADDRINUSE. After this line the search carries on from a port the
    // system chose and still finds the local responder.
    EXPECT_EQ(r.failures,
              std::string("绑定UDP失败[") + NamespacePair::kAddressA + ":13000], errcode:98\n");
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].address, NamespacePair::kAddressA);
    EXPECT_EQ(r.found[0].name, "LOCAL");
}

// Who else holds the discovery port on the searching host.
struct PortHolder {
    const char* what;
    const char* address;
    bool shares;  // asks for SO_REUSEADDR, as a second instance of the tool would
};

// Lets gtest print a holder by its what name in failure messages.
void PrintTo(const PortHolder& holder, std::ostream* out) { *out << holder.what; }

class DiscoveryPortTaken : public DiscoveryAcrossNamespaces,
                           public ::testing::WithParamInterface<PortHolder> {};

TEST_P(DiscoveryPortTaken, BindFailureIsReportedAndTheSocketStillSearches)
{
    ASSERT_TRUE(StartResponders(
        {Responder(NamespacePair::kAddressB, "STILL", 5004, DiscoveryAnswerForm::Short)}));
    std::string ifA = pair_->ifA;
    PortHolder holderKind = GetParam();
    SEARCH_RESULT r = Search([ifA, holderKind](int fd) {
        // Occupies the discovery port in the searching namespace before the search starts. Whether
        // the holder asks for SO_REUSEADDR or binds every address, the same failure line is
        // expected.
        int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (holderKind.shares)
            setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kDiscoveryPort);
        inet_pton(AF_INET, holderKind.address, &sa.sin_addr);
        if (bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
            return WriteLine(fd, "error: cannot occupy the discovery port");
        std::vector<POS> found;
        DISCOVERY_OPTIONS options;
        options.interfaces = {ifA};
        std::string failures = SearchTerminals(found, options);
        ReportSearch(fd, found, failures);
        // The holder is closed only after the search, so the port stays taken for the whole
        // search.
        close(holder);
    });
    EXPECT_EQ(r.failures,
              std::string("绑定UDP失败[") + NamespacePair::kAddressA + ":13000], errcode:98\n");
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0].name, "STILL");
    EXPECT_EQ(r.found[0].port, 5004);
}

// Each case is named by its what string, which gtest adds to the test name; these strings are
// plain identifiers, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Holders, DiscoveryPortTaken,
    ::testing::Values(PortHolder{"ExclusiveOnTheAddress", NamespacePair::kAddressA, false},
                      PortHolder{"SharingOnTheAddress", NamespacePair::kAddressA, true},
                      PortHolder{"SharingOnEveryAddress", "0.0.0.0", true}),
    [](const ::testing::TestParamInfo<PortHolder>& info) { return std::string(info.param.what); });

} // namespace
