// Raw sockets and process control for the halvek-mcp tests.
#include "tests/mcp/LoopbackClient.h"
#include "tests/support/TestPaths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace halvek::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // Binding to port 0 makes the kernel assign a free port, which getsockname reads back; the
    // socket closes at once, so another process may take the port before the caller binds it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("no free port");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool hasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The zero-initialised address binds [::1] on a kernel-chosen port; a failed socket or bind
    // both give false.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// A failed connect closes the socket, so connected() reports false; a failed socket() leaves fd_
// negative with the same effect.
LoopbackClient::LoopbackClient(std::uint16_t port, bool ipv6) {
    if (ipv6) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close();
        }
        return;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
    }
}

LoopbackClient::~LoopbackClient() { close(); }

void LoopbackClient::send(const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // send may write only part of the buffer, hence the loop; MSG_NOSIGNAL turns writing to a
        // closed peer into an error instead of SIGPIPE, and on any error the rest is dropped
        // without notice.
        ssize_t sent = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        offset += static_cast<std::size_t>(sent);
    }
}

// Half-closes the socket: the server sees end of input while this side can still receive the
// answer.
void LoopbackClient::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

std::string LoopbackClient::receiveAll(std::chrono::milliseconds limit) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[8192];
    while (fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waitFor{fd_, POLLIN, 0};
        // The poll time-out is the time left before the deadline; a time-out or poll error goes
        // round again and the deadline check ends the loop, while recv returning 0 means the peer
        // closed.
        if (::poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

void LoopbackClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting fd_ makes a second close, such as the destructor's after an explicit one, do
        // nothing.
        fd_ = -1;
    }
}

// When the connection fails, send and receiveAll do nothing and the result is empty.
std::string httpExchange(std::uint16_t port, const std::string& request, bool ipv6) {
    LoopbackClient client(port, ipv6);
    client.send(request);
    return client.receiveAll();
}

std::string mcpPost(const std::string& body, const std::string& extraHeaders) {
    // extraHeaders is inserted verbatim, so each of its lines must end in CRLF; Content-Length
    // counts bytes, for example 2 for the body {}.
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string httpBody(const std::string& answer) {
    std::size_t end = answer.find("\r\n\r\n");
    // Empty when there is no blank line; the 4 skips the CRLF CRLF itself.
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::filesystem::path mcpProgram() { return std::filesystem::path(halvek::test::binaryDir()) / "bin" / "halvek-mcp"; }

McpServerProcess::McpServerProcess(const std::vector<std::string>& args, const std::filesystem::path& stderrFile) {
    std::vector<std::string> all{mcpProgram().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's input and output go to /dev/null and its errors to stderrFile, truncated on each
    // start; argv[0] is used as a path, with no PATH search.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        // pid_ stays -1, so both waits return at once and the destructor sends nothing.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

McpServerProcess::~McpServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool McpServerProcess::waitUntilListening(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An ended child is reaped here, and pid_ -1 keeps the destructor from signalling it.
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // A health check proves the server itself answers on the port.
        if (httpExchange(port, "GET /health HTTP/1.1\r\n\r\n").find("200 OK") != std::string::npos) {
            return true;
        }
        // Probes repeat every 20 ms; each one can itself wait up to receiveAll's ten-second
        // default, so the total can pass limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int McpServerProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Only a normal exit yields its code and a signal yields -1; a time-out also yields -1
            // but leaves pid_ set, so the destructor still stops the process.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

} // namespace halvek::test
