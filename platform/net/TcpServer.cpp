// POSIX implementation of the loopback listener and its connections.
#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvek::net {

namespace {

// Turns a deadline into a poll timeout. It gives 0 once the deadline has passed, otherwise the
// whole milliseconds left, truncated and capped at one hour so the value fits in int. Callers loop
// and recompute after each wake.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return static_cast<int>(std::min<long long>(left.count(), 1000LL * 60 * 60));
}

// Takes the descriptor by reference and resets it to -1, so a second call, or a destructor after
// close(), does nothing.
void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

// The source is left at -1, so only one object ever closes the descriptor.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpConnection::ReceiveResult TcpConnection::receive(char* buffer, std::size_t size,
                                                    std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) {
        return {ReceiveStatus::Failed, 0};
    }
    for (;;) {
        pollfd waitFor{fd_, POLLIN, 0};
        // Example: with 0.4 ms left the timeout truncates to 0 and poll returns at once. The check
        // below then keeps the loop polling until the deadline itself passes.
        int ready = ::poll(&waitFor, 1, millisecondsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReceiveStatus::Failed, 0};
        }
        // Truncation can make poll wake before the deadline, so only a deadline that has really
        // passed counts as TimedOut.
        if (ready == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return {ReceiveStatus::TimedOut, 0};
            }
            continue;
        }
        // recv is a blocking call here, but poll has just reported the socket readable.
        ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got > 0) {
            return {ReceiveStatus::Data, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {ReceiveStatus::Closed, 0};
        }
        // A readable report that turns out to have no data goes back to poll instead of failing.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        }
        return {ReceiveStatus::Failed, 0};
    }
}

bool TcpConnection::sendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) {
        return false;
    }
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // Without waiting, so that a full send buffer cannot block past the deadline.
        ssize_t sent = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            offset += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // errno is read only when sent is negative, because a zero return decides the condition
        // first.
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        // The send buffer is full: wait until it has room or the deadline passes, then retry the
        // send.
        pollfd waitFor{fd_, POLLOUT, 0};
        int ready = ::poll(&waitFor, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A wake before the deadline with nothing writable loops back and tries send again.
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

void TcpConnection::closeGracefully(std::chrono::milliseconds drainLimit) {
    if (fd_ < 0) {
        return;
    }
    ::shutdown(fd_, SHUT_WR);
    // Unread bytes in our receive queue would turn the close into a reset that
    // can destroy the answer still in flight, so read until the peer is done.
    auto deadline = std::chrono::steady_clock::now() + drainLimit;
    char sink[4096];
    for (;;) {
        // Stops at the peer's close, at drainLimit, or at an error. Every byte read is discarded.
        ReceiveResult got = receive(sink, sizeof sink, deadline);
        if (got.status != ReceiveStatus::Data) {
            break;
        }
    }
    close();
}

void TcpConnection::close() { closeDescriptor(fd_); }


TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpListener::ListenStatus TcpListener::listenLoopback(std::uint16_t port, int backlog, LoopbackFamily family) {
    // Listening again releases any socket this listener already held.
    close();
    const bool ipv6 = family == LoopbackFamily::Ipv6;
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        // A kernel without IPv6 refuses the socket family itself. That case is reported as
        // NoLoopback, not as a generic failure.
        return ipv6 && errno == EAFNOSUPPORT ? ListenStatus::NoLoopback : ListenStatus::SocketFailed;
    }
    int one = 1;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    // sockaddr_storage is large enough for either address type, so one bind call serves both
    // families.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        // IPv6 only: the IPv4 loopback is the other listener's.
        (void)::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof address;
    }
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        // errno is saved before close(), which may overwrite it.
        const int error = errno;
        close();
        // Both errors mean there is no usable IPv6 loopback. EADDRNOTAVAIL means ::1 is not
        // configured on the interface.
        return ipv6 && (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) ? ListenStatus::NoLoopback
                                                                         : ListenStatus::BindFailed;
    }
    if (::listen(fd_, backlog) != 0) {
        close();
        // A failing listen is also reported as BindFailed, and the socket is closed.
        return ListenStatus::BindFailed;
    }
    return ListenStatus::Ok;
}

namespace {

// The port of a bound socket of either family; 0 when it cannot be told.
std::uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // getsockname fills the storage with whichever family the socket has. A closed descriptor or a
    // failed call answers 0.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

} // namespace

std::uint16_t TcpListener::port() const { return boundPort(fd_); }

TcpConnection TcpListener::accept() {
    for (;;) {
        // The peer address is not requested. SOCK_CLOEXEC keeps the new connection out of spawned
        // children.
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return TcpConnection(fd);
        }
        // Only an interrupted accept is retried. Any other error, including EAGAIN after
        // stopBlocking, yields an invalid connection.
        if (errno != EINTR) {
            return TcpConnection();
        }
    }
}

void TcpListener::close() { closeDescriptor(fd_); }

std::uint16_t TcpConnection::localPort() const { return boundPort(fd_); }

bool TcpListener::stopBlocking() {
    // A closed listener gives -1 here and so false. Otherwise O_NONBLOCK is added to the existing
    // status flags.
    const int flags = fd_ < 0 ? -1 : ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

int waitForConnection(std::span<TcpListener* const> listeners) {
    std::vector<pollfd> waitFor;
    // Maps each poll slot back to its position in listeners: for {a, nullptr, b} the slots hold a
    // and b, and index is {0, 2}.
    std::vector<int> index;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i] != nullptr && listeners[i]->valid()) {
            waitFor.push_back(pollfd{listeners[i]->fd(), POLLIN, 0});
            index.push_back(static_cast<int>(i));
        }
    }
    if (waitFor.empty()) {
        return -1;
    }
    for (;;) {
        // A timeout of -1 waits with no limit.
        const int ready = ::poll(waitFor.data(), waitFor.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // An unlimited wait cannot return 0, so reaching here means a non-EINTR error.
        if (ready <= 0) {
            return -1;
        }
        for (std::size_t k = 0; k < waitFor.size(); ++k) {
            // The first slot with any returned event wins, so lower-indexed listeners are favoured
            // when several are ready.
            if (waitFor[k].revents != 0) {
                return index[k];
            }
        }
    }
}

} // namespace halvek::net
