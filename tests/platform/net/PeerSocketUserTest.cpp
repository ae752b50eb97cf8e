// The user of a loopback connection's peer socket, from socket diagnostics
// and from the /proc/net tables.
#include "platform/net/PeerSocketUser.h"
#include "platform/net/TcpServer.h"

#include "tests/platform/net/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace halvek::net {
namespace {

using namespace std::chrono_literals;

// A client socket connected to 127.0.0.1:port, plain IPv4 or an IPv6 socket
// talking IPv4 through a mapped address; -1 when it could not connect.
int connectLoopback(std::uint16_t port, bool dualStack) {
    if (!dualStack) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

struct Lookups {
    std::optional<std::uint32_t> diagnostics;
    std::optional<std::uint32_t> tables;
    std::optional<std::uint32_t> combined;
};

Lookups lookUp(const TcpConnection& connection) {
    return {peerSocketUserFromDiagnostics(connection.fd()), peerSocketUserFromTables(connection.fd()),
            peerSocketUser(connection.fd())};
}

void expectAll(const Lookups& found, std::optional<std::uint32_t> user, const char* what) {
    EXPECT_EQ(found.diagnostics, user) << what << ": socket diagnostics";
    EXPECT_EQ(found.tables, user) << what << ": /proc/net tables";
    EXPECT_EQ(found.combined, user) << what;
}

class PeerSocketUserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(listener_.listenLoopback(0, 4), TcpListener::ListenStatus::Ok); }
    TcpListener listener_;
};

TEST_F(PeerSocketUserTest, ThisUsersSocketsAreTold) {
    for (const bool dualStack : {false, true}) {
        const int client = connectLoopback(listener_.port(), dualStack);
        ASSERT_GE(client, 0) << dualStack;
        TcpConnection accepted = listener_.accept();
        ASSERT_TRUE(accepted.valid());
        expectAll(lookUp(accepted), static_cast<std::uint32_t>(::geteuid()), dualStack ? "dual-stack" : "IPv4");
        ::close(client);
    }
}

// A socket its process has closed belongs to no one any more: the kernel
// reports user 0 for what is left of it, which must not pass for root.
TEST_F(PeerSocketUserTest, ClosedSocketHasNoUser) {
    const int client = connectLoopback(listener_.port(), false);
    ASSERT_GE(client, 0);
    ::close(client);
    TcpConnection accepted = listener_.accept();
    ASSERT_TRUE(accepted.valid());
    std::this_thread::sleep_for(20ms); // the peer's FIN has been taken in
    expectAll(lookUp(accepted), std::nullopt, "closed");
}

TEST_F(PeerSocketUserTest, SecondUsersSocketIsTold) {
    if (!test::canActAsOtherUser()) GTEST_SKIP() << "switching to a second user needs root";
    int connected[2];
    int release[2];
    ASSERT_EQ(::pipe(connected), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::uint16_t port = listener_.port();
    int childResult = -1;
    std::thread child([&] {
        childResult = test::runAsOtherUser(test::kNobodyId, [&] {
            const int fd = connectLoopback(port, false);
            char byte = fd >= 0 ? 'y' : 'n';
            (void)!::write(connected[1], &byte, 1);
            (void)!::read(release[0], &byte, 1); // kept open until the parent has looked
            return fd >= 0 ? 0 : 1;
        });
    });
    char byte = 0;
    ASSERT_EQ(::read(connected[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    TcpConnection accepted = listener_.accept();
    ASSERT_TRUE(accepted.valid());
    expectAll(lookUp(accepted), test::kNobodyId, "second user");
    (void)!::write(release[1], "x", 1);
    child.join();
    EXPECT_EQ(childResult, 0);
    for (int fd : {connected[0], connected[1], release[0], release[1]}) ::close(fd);
}

} // namespace
} // namespace halvek::net
