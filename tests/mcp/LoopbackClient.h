// Test helpers around halvek-mcp: a raw loopback TCP client, a free-port
// finder and a running halvek-mcp process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvek::test {

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t freeLoopbackPort();

// True when the machine has an IPv6 loopback address one can listen on.
bool hasIpv6Loopback();

// A plain client socket connected to 127.0.0.1:port, or to [::1]:port.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port, bool ipv6 = false);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    void shutdownSending();
    // Everything the server sends until it closes (or `limit` passes).
    std::string receiveAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Closes at once, with a reset when data is unread.
    void close();

private:
    int fd_ = -1;
};

// One request on its own connection; the whole answer.
std::string httpExchange(std::uint16_t port, const std::string& request, bool ipv6 = false);

// A POST /mcp request with the given body and extra header lines.
std::string mcpPost(const std::string& body, const std::string& extraHeaders = "");

// The body of an HTTP answer (after the blank line).
std::string httpBody(const std::string& answer);

// halvek-mcp started in the background; killed when the object goes.
class McpServerProcess {
public:
    McpServerProcess(const std::vector<std::string>& args, const std::filesystem::path& stderrFile);
    ~McpServerProcess();
    McpServerProcess(const McpServerProcess&) = delete;
    McpServerProcess& operator=(const McpServerProcess&) = delete;

    // Waits until the port accepts connections; false when the process ended.
    bool waitUntilListening(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for the process to end; its exit code, or -1 on a signal or time-out.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    int pid_ = -1;
};

std::filesystem::path mcpProgram();

} // namespace halvek::test
