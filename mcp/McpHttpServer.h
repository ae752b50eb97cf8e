// The loopback HTTP transport: a single-threaded HTTP/1.1 server on
// 127.0.0.1 and [::1] (one port on both, so that nobody else can answer a
// client that reaches "localhost" over IPv6) serving one request per
// connection, one connection at a time. "POST /mcp" carries JSON-RPC,
// "GET /health" reports liveness. Only this user's processes are served: a
// connection whose other end is another user's socket is closed before a byte
// of it is read. Requests from any web origin but the server's own, or for a
// foreign host name, are refused, and so is a POST that is not JSON. A
// connection that stays silent too long, or does not take its answer in time,
// is dropped so that it cannot hold the server. No answer, a batch's included,
// is larger than the answer bound.
#pragma once

#include "mcp/McpHttpRequest.h"
#include "mcp/McpJson.h"
#include "mcp/McpOptions.h"
#include "platform/net/TcpServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace halvek::mcp {

struct HttpServerLimits {
    // Time one connection has to deliver its whole request.
    std::chrono::milliseconds receiveLimit{10000};
    // Time given to the peer to finish after our answer before the close.
    std::chrono::milliseconds drainLimit{200};
    // Time one connection has to take its whole answer; then it is closed.
    std::chrono::milliseconds sendLimit{10000};
};

// Binds the port on both loopback addresses, listens and serves forever; 2
// when either cannot be set up ("Cannot bind " naming the address taken). A
// machine with no IPv6 loopback at all is served on 127.0.0.1 only, said on
// standard error.
int runHttpServer(const McpServerOptions& options);

// The listeners of runHttpServer on `port` (0: a free one, the same on both),
// `ipv6` left closed when the machine has no IPv6 loopback; 2 after writing
// why to `log` when either address cannot be held.
int listenOnBothLoopbacks(std::uint16_t port, net::TcpListener& ipv4, net::TcpListener& ipv6, std::ostream& log);

// Serves connections from already listening sockets, one at a time, forever;
// refusals are logged on `log`.
void serveHttpForever(std::span<net::TcpListener* const> listeners, const std::filesystem::path& projectRoot,
                      const HttpServerLimits& limits, std::ostream& log);

// Connections refused so far, and what of them was logged. Another user may
// connect as often as they like: a line goes out for the 1st, 2nd, 4th, 8th,
// ... refusal only, so that they cannot fill a log (or a pipe nobody reads,
// which would stop the server) at the rate they connect.
struct RefusalLog {
    std::ostream& out;
    std::uint64_t refused = 0;

    void refuse(const std::string& reason);
};

// Accepts the next connection and serves it when the socket at its other end
// belongs to this user; any other connection is closed before a byte of it is
// read, and counted on `refusals`. A failed accept does nothing.
void acceptAndServeHttp(net::TcpListener& listener, const std::filesystem::path& projectRoot,
                        const HttpServerLimits& limits, RefusalLog& refusals);

// Why the connection is not served, empty when its other end is a socket of
// this user's.
std::string foreignConnectionRefusal(const net::TcpConnection& connection);

// Reads one request from the connection, answers it and closes it.
void serveHttpConnection(net::TcpConnection& connection, const std::filesystem::path& projectRoot,
                         const HttpServerLimits& limits);

// Whole answer bytes (status line, headers, body) to a collected request that
// came in on `serverPort`. `maxAnswerBytes` bounds the body of a JSON-RPC answer.
std::string answerHttpRequest(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                              std::uint16_t serverPort, std::size_t maxAnswerBytes = kMaxMcpAnswerBytes);

// A batch is dispatched element by element; null when nothing is to be sent.
json handleMcpMessage(const std::filesystem::path& projectRoot, const json& message);

// True when the head's Host (when present) names the loopback interface.
bool hasLoopbackHost(std::string_view head);

// True when `origin` is this server's own web origin: scheme http, host
// 127.0.0.1, [::1] or localhost (all name this server), and the server's port,
// written as a browser writes an origin (no port for 80, no path).
bool isOwnOrigin(std::string_view origin, std::uint16_t serverPort);

// True when the head's Content-Type is application/json, parameters such as
// "; charset=utf-8" allowed.
bool hasJsonContentType(std::string_view head);

} // namespace halvek::mcp
