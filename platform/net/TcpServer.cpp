// POSIX implementation of the loopback listener and its connections.
#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace halvek::net {

namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return static_cast<int>(std::min<long long>(left.count(), 1000LL * 60 * 60));
}

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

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
        int ready = ::poll(&waitFor, 1, millisecondsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReceiveStatus::Failed, 0};
        }
        if (ready == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return {ReceiveStatus::TimedOut, 0};
            }
            continue;
        }
        ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got > 0) {
            return {ReceiveStatus::Data, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {ReceiveStatus::Closed, 0};
        }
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
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        pollfd waitFor{fd_, POLLOUT, 0};
        int ready = ::poll(&waitFor, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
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
        ReceiveResult got = receive(sink, sizeof sink, deadline);
        if (got.status != ReceiveStatus::Data) {
            break;
        }
    }
    close();
}

void TcpConnection::close() { closeDescriptor(fd_); }

std::uint16_t TcpConnection::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpListener::ListenStatus TcpListener::listenLoopback(std::uint16_t port, int backlog) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return ListenStatus::SocketFailed;
    }
    int one = 1;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0) {
        close();
        return ListenStatus::BindFailed;
    }
    return ListenStatus::Ok;
}

std::uint16_t TcpListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

TcpConnection TcpListener::accept() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return TcpConnection(fd);
        }
        if (errno != EINTR) {
            return TcpConnection();
        }
    }
}

void TcpListener::close() { closeDescriptor(fd_); }

} // namespace halvek::net
