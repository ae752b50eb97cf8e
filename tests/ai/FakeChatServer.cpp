// A stand-in chat-completions server on the loopback address for tests.
#include "tests/ai/FakeChatServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace halvek::test {

namespace {

// True only when poll reports data within `ms` milliseconds. A timeout and a poll error both give
// false, so callers simply try again on their next pass.
bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Bytes of the request's body announced by its head, or 0.
std::size_t announcedLength(const std::string& head) {
    // The search is case-sensitive and needs exactly one space after the colon. A head without
    // that header means no body. Text after the key that does not start with a number makes stoul
    // throw.
    const std::string key = "Content-Length: ";
    const auto at = head.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::stoul(head.substr(at + key.size())));
}

} // namespace

// escapedContent is pasted unchanged between JSON quotes, so it must already be escaped.
// Content-Length is computed from the finished body, so it always matches the bytes sent.
FakeReply chatReply(const std::string& escapedContent) {
    const std::string body = "{\"id\":\"x\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"" +
                             escapedContent + "\"},\"finish_reason\":\"stop\"}],\"usage\":{\"total_tokens\":3}}";
    FakeReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

// Returns an empty string when the recorded request never reached its blank line, for example one
// cut off by the read deadline.
std::string requestBody(const std::string& request) {
    const auto at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// SO_REUSEADDR lets a fixed port be bound again straight after an earlier server closed it.
// getsockname then reads the port the kernel actually chose when 0 was asked for. The serving
// thread starts last, so it sees every member already set.
FakeChatServer::FakeChatServer(std::vector<FakeReply> replies, std::uint16_t port) : replies_(std::move(replies)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Setting stop_ ends serve's 20 ms polling loop, and the join has to come before closing the
// listening socket so the thread never polls a closed descriptor.
FakeChatServer::~FakeChatServer() {
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string FakeChatServer::endpoint(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Connections are served one at a time on this thread. The reply index is clamped so that the last
// table entry repeats, and an empty table answers with no bytes.
void FakeChatServer::serve() {
    std::size_t served = 0;
    while (!stop_) {
        if (!waitReadable(listenFd_, 20)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const FakeReply& reply = replies_.empty() ? FakeReply{} : replies_[std::min(served, replies_.size() - 1)];
        ++served;
        serveOne(fd, reply);
        ::close(fd);
    }
}

void FakeChatServer::serveOne(int fd, const FakeReply& reply) {
    // Read the request: its head, then the body its Content-Length announces.
    std::string request;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends when the head and its announced body are in, when the peer closes, on stop, or
    // after 10 seconds. Whatever was read is still recorded.
    for (;;) {
        const auto headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + announcedLength(request.substr(0, headEnd)))
            break;
        if (stop_ || std::chrono::steady_clock::now() > deadline) break;
        if (!waitReadable(fd, 20)) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    // TCP_NODELAY, together with the 1 ms pauses, makes each slice go out as its own segment, so
    // the client really does receive the reply in pieces.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A sliceBytes of 0 sends the whole reply in one piece, with no pause.
    const std::size_t slice = reply.sliceBytes > 0 ? reply.sliceBytes : reply.bytes.size();
    for (std::size_t sent = 0; sent < reply.bytes.size();) {
        const std::size_t count = std::min(slice, reply.bytes.size() - sent);
        const ssize_t n = ::send(fd, reply.bytes.data() + sent, count, MSG_NOSIGNAL);
        // A failed send ends the reply without an error; the caller still closes the socket.
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
        if (reply.sliceBytes > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reply.keepOpen) {
        // Wait for the client to give up and close its end.
        while (!stop_) {
            if (!waitReadable(fd, 20)) continue;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
}

} // namespace halvek::test
