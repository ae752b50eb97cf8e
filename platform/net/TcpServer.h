// Server side of our POSIX socket layer: listening sockets on the IPv4 or the
// IPv6 loopback address and the connections they accept. Sends never raise SIGPIPE,
// sends and receives wait against a deadline, and a connection is ended by shutting down
// our side and draining the peer so the last answer is not lost to a reset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvek::net {

// One accepted (or connected) stream socket; owns its descriptor.
class TcpConnection {
public:
    enum class ReceiveStatus { Data, Closed, TimedOut, Failed };
    struct ReceiveResult {
        ReceiveStatus status = ReceiveStatus::Failed;
        std::size_t bytes = 0;
    };

    TcpConnection() = default;
    explicit TcpConnection(int fd) : fd_(fd) {}
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The port of our end of the connection; 0 when it cannot be told.
    std::uint16_t localPort() const;

    // Receives up to `size` bytes, waiting no later than `deadline`.
    ReceiveResult receive(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline);

    // Sends every byte, waiting no later than `deadline` for the peer to take
    // them; stops early at a send that fails (a peer that hung up) or when the
    // deadline passes (a peer that does not read). True when everything went out.
    bool sendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

    // Half-closes our side, reads and drops what the peer still sends for at
    // most `drainLimit` (or until it closes), then closes the socket.
    void closeGracefully(std::chrono::milliseconds drainLimit);

    // Closes at once.
    void close();

private:
    int fd_ = -1;
};

enum class LoopbackFamily { Ipv4, Ipv6 };

// A listening TCP socket bound to 127.0.0.1 or to ::1 (IPv6 only, no mapped
// IPv4 peers).
class TcpListener {
public:
    // NoLoopback: the machine has no loopback address of that family at all
    // (no IPv6 in the kernel, or none on the loopback interface), so nobody
    // can listen there.
    enum class ListenStatus { Ok, SocketFailed, BindFailed, NoLoopback };

    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Creates the socket (SO_REUSEADDR on), binds it to the loopback address
    // of `family` at `port` (0 picks a free one) and listens with `backlog`.
    ListenStatus listenLoopback(std::uint16_t port, int backlog, LoopbackFamily family = LoopbackFamily::Ipv4);

    // The port actually bound (useful after asking for port 0).
    std::uint16_t port() const;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Waits for the next connection; an invalid connection when accept fails.
    TcpConnection accept();

    // Makes accept return at once, with an invalid connection, when no
    // connection is waiting (one announced by waitForConnection may have
    // been reset before it is taken). False when that cannot be set.
    bool stopBlocking();

    void close();

private:
    int fd_ = -1;
};

// Waits until one of the valid listeners has a connection waiting; its index
// in `listeners`, or -1 when there is none to wait on or the wait fails.
int waitForConnection(std::span<TcpListener* const> listeners);

// Dotted form of the IPv4 loopback address.
inline constexpr const char* kLoopbackAddress = "127.0.0.1";
// The IPv6 loopback address as it stands in a URL or before ":port".
inline constexpr const char* kIpv6LoopbackAddress = "[::1]";

} // namespace halvek::net
