// The client side of our POSIX socket layer: one blocking TCP connection with
// send and receive time limits, and receives that also keep to a deadline of
// the caller's. Writing to a closed peer never raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::net {

enum class ConnectResult {
    Connected,
    ResolveFailed,  // the host and port gave no address
    ConnectFailed,  // no address accepted the connection
};

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    TcpClient(TcpClient&& other) noexcept;
    TcpClient& operator=(TcpClient&& other) noexcept;

    // Resolves host and port (any address family, stream sockets; the port may
    // be a service name) and connects to the first address that accepts. Each
    // socket tried gets send and receive time limits of ioTimeoutMs
    // milliseconds; 0 means no limit.
    ConnectResult connect(const std::string& host, const std::string& port, std::uint32_t ioTimeoutMs);

    // Sends every byte; false when a send fails or times out.
    bool sendAll(std::string_view bytes);

    // Bytes read (> 0), 0 when the peer has closed, -1 on an error or time-out.
    long receive(char* buffer, std::size_t capacity);

    // The same, but also -1 once `deadline` passes with nothing to read, even
    // when the receive time limit has not run out.
    long receive(char* buffer, std::size_t capacity, std::chrono::steady_clock::time_point deadline);

    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::uint32_t ioTimeoutMs_ = 0;
};

} // namespace halvek::net
