// The loopback HTTP transport: a single-threaded HTTP/1.1 server on
// 127.0.0.1 serving one request per connection. "POST /mcp" carries JSON-RPC,
// "GET /health" reports liveness. Requests from a foreign web origin or for a
// foreign host name are refused, and a connection that stays silent too long,
// or does not take its answer in time, is dropped so that it cannot hold the
// server. A batch may not make an answer larger than a fixed cap.
#pragma once

#include "mcp/McpHttpRequest.h"
#include "mcp/McpJson.h"
#include "mcp/McpOptions.h"
#include "platform/net/TcpServer.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace halvek::mcp {

// Largest body a batch's answer may have; a batch whose answers would pass it
// gets one failure answer instead, and its remaining elements are not run.
inline constexpr std::size_t kBatchAnswerCap = 16u * 1024u * 1024u;

struct HttpServerLimits {
    // Time one connection has to deliver its whole request.
    std::chrono::milliseconds receiveLimit{10000};
    // Time given to the peer to finish after our answer before the close.
    std::chrono::milliseconds drainLimit{200};
    // Time one connection has to take its whole answer; then it is closed.
    std::chrono::milliseconds sendLimit{10000};
};

// Binds, listens and serves forever; 2 when the socket cannot be set up.
int runHttpServer(const McpServerOptions& options);

// Serves connections from an already listening socket, forever.
void serveHttpForever(net::TcpListener& listener, const std::filesystem::path& projectRoot,
                      const HttpServerLimits& limits);

// Reads one request from the connection, answers it and closes it.
void serveHttpConnection(net::TcpConnection& connection, const std::filesystem::path& projectRoot,
                         const HttpServerLimits& limits);

// Whole answer bytes (status line, headers, body) to a collected request.
// `batchAnswerCap` bounds the body of a batch's answer.
std::string answerHttpRequest(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                              std::size_t batchAnswerCap = kBatchAnswerCap);

// A batch is dispatched element by element; null when nothing is to be sent.
json handleMcpMessage(const std::filesystem::path& projectRoot, const json& message);

// True when the head's Host (when present) names the loopback interface and
// its Origin (when present) is a loopback web origin.
bool isLoopbackRequest(std::string_view head);

} // namespace halvek::mcp
