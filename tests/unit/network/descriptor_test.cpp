// Every path of the network primitives gives back the descriptors it opened.
#include "common/settings.h"
#include "link/commlink.h"
#include "link/discovery.h"
#include "link/tcptransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int OpenDescriptorCount()
{
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++count;
    closedir(d);
    return count;
}

int ListenOnLoopback(uint32_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd, 4);
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// A fresh tool home whose settings name an interface that does not exist.
class TemporaryHome {
public:
    TemporaryHome()
    {
        char pattern[] = "/tmp/tdnet-home-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
        setenv("TDTOOL_HOME", path_.c_str(), 1);
    }
    ~TemporaryHome()
    {
        unsetenv("TDTOOL_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(NetworkDescriptors, NoneLeakOnSuccessErrorAndClosePaths)
{
    TemporaryHome home;
    ASSERT_FALSE(home.Path().empty());
    ASSERT_TRUE(WriteSettingText(kDiscoverySection, kDiscoveryInterfacesKey, "tdnet-none0"));
    const int before = OpenDescriptorCount();
    ASSERT_GT(before, 0);

    uint32_t port = 0;
    int listener = ListenOnLoopback(port);
    // Connect, exchange, peer close, receive error, close.
    int32_t s = TcpConnect("127.0.0.1", port);
    ASSERT_GE(s, 0);
    int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    uint8_t byte = 7;
    EXPECT_EQ(TcpLinkSend(s, &byte, 1), LINK_OK);
    close(server);
    pollfd p{s, POLLIN, 0};
    poll(&p, 1, 2000);
    uint32_t n = 1;
    EXPECT_EQ(TcpLinkReceive(s, &byte, &n), LINK_SOCKET_ERROR);
    TcpClose(s);
    close(listener);
    // Refused connect: the socket made for it is closed again.
    EXPECT_EQ(TcpConnect("127.0.0.1", port), -1);
    // UDP open and close.
    UdpClose(UdpOpen());

    // Discovery restricted to an interface that does not exist: no socket, nothing sent,
    // no failure, no waiting for answers.
    std::vector<POS> found{{"10.0.0.9", 1, "stale"}};
    DISCOVERY_OPTIONS options;
    options.interfaces = {"tdnet-none0"};
    EXPECT_EQ(SearchTerminals(found, options), "");
    EXPECT_TRUE(found.empty());
    found.push_back({"10.0.0.9", 1, "stale"});
    // This search must never reach a real interface of the machine.
    ASSERT_EQ(ReadSettingText(kDiscoverySection, kDiscoveryInterfacesKey, ""), "tdnet-none0");
    EXPECT_EQ(SearchTerminals(found), "");
    EXPECT_TRUE(found.empty());

    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
