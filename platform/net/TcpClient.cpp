// Blocking TCP client over POSIX sockets.
#include "platform/net/TcpClient.h"

#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <utility>

namespace halvek::net {

TcpClient::~TcpClient() { close(); }

// The moved-from client is left at descriptor -1, so its destructor closes nothing. The time limit
// is copied across.
TcpClient::TcpClient(TcpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ioTimeoutMs_(other.ioTimeoutMs_) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
    if (this != &other) {
        // Closing first releases any connection this client already held, so assignment never
        // leaks a descriptor.
        close();
        fd_ = std::exchange(other.fd_, -1);
        ioTimeoutMs_ = other.ioTimeoutMs_;
    }
    return *this;
}

void TcpClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ConnectResult TcpClient::connect(const std::string& host, const std::string& port, std::uint32_t ioTimeoutMs) {
    // Any previous connection is dropped before resolving, even when resolution then fails.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The address list from getaddrinfo is freed with freeaddrinfo on the failure path and after
    // the loop.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) {
        if (list != nullptr) ::freeaddrinfo(list);
        return ConnectResult::ResolveFailed;
    }

    // Stored only once resolution succeeds. The deadline-taking receive reads it to cap its own
    // wait.
    ioTimeoutMs_ = ioTimeoutMs;
    timeval limit{};
    // The limit is split into whole seconds and leftover microseconds: 2500 ms gives tv_sec 2 and
    // tv_usec 500000. A value of 0 leaves both zero, which the socket options treat as no limit.
    limit.tv_sec = static_cast<time_t>(ioTimeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((ioTimeoutMs % 1000) * 1000);
    for (addrinfo* address = list; address != nullptr; address = address->ai_next) {
        // SOCK_CLOEXEC keeps the descriptor out of programs spawned later.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The connect blocks. On failure the socket is closed and the next address, in resolver
        // order, is tried.
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    // fd_ is still -1 here when every address failed, since close() ran at the start.
    return fd_ >= 0 ? ConnectResult::Connected : ConnectResult::ConnectFailed;
}

bool TcpClient::sendAll(std::string_view bytes) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // An expired send time limit also shows up as a negative return.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero return counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long TcpClient::receive(char* buffer, std::size_t capacity) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

long TcpClient::receive(char* buffer, std::size_t capacity, std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return -1;
    // The socket's own receive limit still ends a silent peer first when it is shorter.
    auto limit = deadline;
    // Example: a deadline 5 s away with ioTimeoutMs_ 2000 gives a 2 s limit. With ioTimeoutMs_ 0
    // only the deadline counts.
    if (ioTimeoutMs_ > 0)
        limit = std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(ioTimeoutMs_));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd waitFor{fd_, POLLIN, 0};
        // Capped at one hour to fit poll's int timeout; a longer wait simply loops and recomputes.
        const int ready = ::poll(&waitFor, 1, static_cast<int>(std::min<long long>(left.count(), 3'600'000)));
        if (ready < 0 && errno != EINTR) return -1;
        // The plain receive is called only after poll reports the socket ready, so it finds data,
        // the peer's close or an error without waiting for more.
        if (ready > 0) return receive(buffer, capacity);
    }
}

} // namespace halvek::net
