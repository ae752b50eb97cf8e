// The user of a loopback connection's peer socket, from socket diagnostics
// and from the /proc/net tables, and the fall-back to the tables when the
// diagnostics cannot answer for TCP.
#include "platform/net/PeerSocketUser.h"
#include "platform/net/TcpServer.h"

#include "tests/platform/net/OtherUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// A client connected to 127.0.0.1:port from a process of a second user,
// which keeps its socket open until finish().
class SecondUserClient {
public:
    explicit SecondUserClient(std::uint16_t port) {
        if (::pipe(connected_) != 0 || ::pipe(release_) != 0) return;
        child_ = std::thread([this, port] {
            result_ = test::runAsOtherUser(test::kNobodyId, [this, port] {
                const int fd = connectLoopback(port, false);
                char byte = fd >= 0 ? 'y' : 'n';
                (void)!::write(connected_[1], &byte, 1);
                (void)!::read(release_[0], &byte, 1); // kept open until the parent has looked
                return fd >= 0 ? 0 : 1;
            });
        });
    }
    SecondUserClient(const SecondUserClient&) = delete;
    SecondUserClient& operator=(const SecondUserClient&) = delete;
    ~SecondUserClient() {
        finish();
        for (int fd : {connected_[0], connected_[1], release_[0], release_[1]})
            if (fd >= 0) ::close(fd);
    }

    // True once the client says it is connected.
    bool connected() {
        char byte = 0;
        return child_.joinable() && ::read(connected_[0], &byte, 1) == 1 && byte == 'y';
    }
    // Lets the client go and returns its process's result: 0 when it had
    // connected.
    int finish() {
        if (child_.joinable()) {
            (void)!::write(release_[1], "x", 1);
            child_.join();
        }
        return result_;
    }

private:
    int connected_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    int result_ = -1;
    std::thread child_;
};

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
    SecondUserClient client(listener_.port());
    ASSERT_TRUE(client.connected());
    TcpConnection accepted = listener_.accept();
    ASSERT_TRUE(accepted.valid());
    expectAll(lookUp(accepted), test::kNobodyId, "second user");
    EXPECT_EQ(client.finish(), 0);
}

// Diagnostics that cannot answer for TCP: netlink refused (no such protocol,
// no right to it), or a kernel without the TCP diagnostics module, which
// answers ENOENT to every query, as it does for a socket it does not have.
// The lookup reads the tables then; what they cannot attribute stays
// refused.
class UnavailableDiagnosticsTest : public PeerSocketUserTest {
protected:
    struct Case {
        const char* what;
        int openError;     // errno of a failed open, or 0: ...
        bool answersNone;  // ...a socket answering ENOENT to everything
    };
    static constexpr Case kCases[] = {
        {"no netlink", EPROTONOSUPPORT, false},
        {"netlink not allowed", EACCES, false},
        {"no TCP diagnostics module", 0, true},
    };

    ~UnavailableDiagnosticsTest() override {
        for (int fd : kernelSides_) ::close(fd);
    }

    DiagnosticsSocketOpener opener(const Case& c) {
        return [this, c]() -> int {
            ++opened;
            if (!c.answersNone) {
                errno = c.openError;
                return -1;
            }
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
            kernelSides_.push_back(pair[1]);
            // Answers for the queries the lookup may ask, numbered from 1.
            for (std::uint32_t sequence = 1; sequence <= 2; ++sequence) {
                struct {
                    nlmsghdr header;
                    nlmsgerr error;
                } answer{};
                answer.header.nlmsg_len = sizeof answer;
                answer.header.nlmsg_type = NLMSG_ERROR;
                answer.header.nlmsg_seq = sequence;
                answer.error.error = -ENOENT;
                (void)!::send(pair[1], &answer, sizeof answer, 0);
            }
            return pair[0];
        };
    }

    int opened = 0;

private:
    std::vector<int> kernelSides_;
};

TEST_F(UnavailableDiagnosticsTest, TheTablesTellThisUsersSocket) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const bool dualStack : {false, true}) {
            const int client = connectLoopback(listener_.port(), dualStack);
            ASSERT_GE(client, 0) << dualStack;
            TcpConnection accepted = listener_.accept();
            ASSERT_TRUE(accepted.valid());
            opened = 0;
            EXPECT_EQ(peerSocketUser(accepted.fd(), opener(c)), static_cast<std::uint32_t>(::geteuid())) << dualStack;
            EXPECT_EQ(opened, 1);
            ::close(client);
        }
    }
}

TEST_F(UnavailableDiagnosticsTest, TheTablesTellASecondUsersSocket) {
    if (!test::canActAsOtherUser()) GTEST_SKIP() << "switching to a second user needs root";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SecondUserClient client(listener_.port());
        EXPECT_TRUE(client.connected());
        TcpConnection accepted = listener_.accept();
        EXPECT_EQ(peerSocketUser(accepted.fd(), opener(c)), test::kNobodyId);
        EXPECT_EQ(client.finish(), 0);
    }
}

// A socket its process closed has no user in the tables either: refused.
TEST_F(UnavailableDiagnosticsTest, WhatTheTablesCannotTellIsRefused) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const int client = connectLoopback(listener_.port(), false);
        ASSERT_GE(client, 0);
        ::close(client);
        TcpConnection accepted = listener_.accept();
        ASSERT_TRUE(accepted.valid());
        EXPECT_EQ(peerSocketUser(accepted.fd(), opener(c)), std::nullopt);
    }
}

} // namespace
} // namespace halvek::net
