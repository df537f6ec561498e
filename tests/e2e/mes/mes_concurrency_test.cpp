// Several threads, each with its own client, making their first requests at the same moment.
// Under ctest every test runs in its own process, so this is also the process's first use of
// the HTTP library.
#include "mes_fixture.h"

#include <barrier>
#include <thread>

TEST_F(MesTest, ClientsOnSeveralThreadsWorkTogether)
{
    StartServer();
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<CMesCheck>> clients;
    for (int i = 0; i < kThreads; ++i)
        clients.push_back(ReadyClient());
    std::vector<std::string> errors(kThreads), entries(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            errors[i] = clients[i]->GetData("S" + std::to_string(i), entries[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_EQ(entries[i], "SN=S" + std::to_string(i) + std::string("\0model=A\0", 9)) << i;
    }
    auto requests = server_->Requests();
    EXPECT_EQ(requests.size(), 2u * kThreads);
    for (const auto& r : requests)
        EXPECT_TRUE(r["verified"]) << r.dump();
}
