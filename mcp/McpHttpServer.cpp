// Routing, answers and the accept loop of the HTTP transport.
#include "mcp/McpHttpServer.h"

#include "mcp/McpDispatcher.h"
#include "mcp/McpReply.h"
#include "platform/net/PeerSocketUser.h"

#include <unistd.h>

#include <iostream>
#include <optional>

namespace halvek::mcp {

namespace {

constexpr int kListenBacklog = 16;
constexpr int kInvalidRequest = -32600;

std::string plainAnswer(std::string_view statusLine, std::string_view extraHeaders, std::string_view contentType,
                        std::string body) {
    std::string head;
    head.append("HTTP/1.1 ").append(statusLine).append("\r\n");
    if (!contentType.empty()) {
        head.append("Content-Type: ").append(contentType).append("\r\n");
    }
    head.append(extraHeaders);
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head.append("Connection: close\r\n\r\n");
    // A body can be a scene's listing of many megabytes: the head goes in
    // front of it in its own buffer when that has room, not into a copy.
    if (body.capacity() - body.size() >= head.size()) {
        body.insert(0, head);
        return body;
    }
    head.reserve(head.size() + body.size());
    head.append(body);
    return head;
}

std::string healthAnswer() {
    return plainAnswer("200 OK", "", "application/json", R"({"status":"ok","service":"halvek-mcp"})");
}

std::string rpcAnswer(std::string body) {
    return plainAnswer("200 OK", "MCP-Protocol-Version: 2026-07-28\r\n", "application/json", std::move(body));
}

std::string acceptedAnswer() { return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string badRequestAnswer(const json& id, const std::string& message) {
    return plainAnswer("400 Bad Request", "", "application/json",
                       writeJsonCompact(makeParseErrorAnswer(id, message)));
}

std::string notFoundAnswer() { return plainAnswer("404 Not Found", "", "", "MCP endpoint is POST /mcp"); }

// A client's optional event stream (GET /mcp) is not offered.
std::string methodNotAllowedAnswer() { return plainAnswer("405 Method Not Allowed", "Allow: POST\r\n", "", ""); }

// A refusal before any JSON-RPC is read: an error with no id, as JSON-RPC.
std::string refusalAnswer(std::string_view statusLine, const std::string& message) {
    return plainAnswer(statusLine, "", "application/json",
                       writeJsonCompact(makeRpcError(nullptr, kInvalidRequest, message)));
}

std::string forbiddenAnswer(const std::string& message) { return refusalAnswer("403 Forbidden", message); }

std::string unsupportedMediaTypeAnswer() {
    return refusalAnswer("415 Unsupported Media Type", "POST /mcp takes Content-Type: application/json");
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// "localhost", "127.0.0.1" or "[::1]", each with an optional ":port".
bool isLoopbackAuthority(std::string_view authority) {
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        std::string_view rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            authority = rest;
        } else {
            authority = {};
        }
    } else {
        std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            authority = host.substr(colon);
            host = host.substr(0, colon);
        } else {
            authority = {};
        }
    }
    // What is left in `authority` is ":port" or nothing.
    if (!authority.empty()) {
        std::string_view port = authority.substr(1);
        if (port.empty() || port.size() > 5) {
            return false;
        }
        for (char c : port) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
    }
    return equalsIgnoringCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string rpcBodyAnswer(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                          std::size_t maxAnswerBytes) {
    McpReply reply = replyToJsonRpc(projectRoot, request.body(), maxAnswerBytes);
    switch (reply.kind) {
        case McpReply::Kind::Nothing: return acceptedAnswer();
        case McpReply::Kind::Answer: return rpcAnswer(std::move(reply.text));
        case McpReply::Kind::Failure: break;
    }
    return plainAnswer("400 Bad Request", "", "application/json", std::move(reply.text));
}

} // namespace

bool hasLoopbackHost(std::string_view head) {
    const std::optional<std::string> host = findHttpHeaderLine(head, "host");
    return !host || isLoopbackAuthority(trimSpace(*host));
}

bool isOwnOrigin(std::string_view origin, std::uint16_t serverPort) {
    origin = trimSpace(origin);
    const std::string port = std::to_string(serverPort);
    for (std::string_view host : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost"),
                                  std::string_view("http://[::1]")}) {
        if (serverPort == 80 && equalsIgnoringCase(origin, host)) {
            return true;
        }
        if (origin.size() == host.size() + 1 + port.size() && equalsIgnoringCase(origin.substr(0, host.size()), host) &&
            origin[host.size()] == ':' && origin.substr(host.size() + 1) == port) {
            return true;
        }
    }
    return false;
}

bool hasJsonContentType(std::string_view head) {
    const std::optional<std::string> value = findHttpHeaderLine(head, "content-type");
    if (!value) {
        return false;
    }
    std::string_view mediaType = *value;
    mediaType = mediaType.substr(0, mediaType.find(';'));
    return equalsIgnoringCase(trimSpace(mediaType), "application/json");
}

json handleMcpMessage(const std::filesystem::path& projectRoot, const json& message) {
    if (message.is_array()) {
        json answers = json::array();
        for (const json& element : message) {
            if (std::optional<json> answer = dispatchJsonRpc(projectRoot, element)) {
                answers.push_back(std::move(*answer));
            }
        }
        return answers;
    }
    std::optional<json> answer = dispatchJsonRpc(projectRoot, message);
    return answer ? std::move(*answer) : json(nullptr);
}

std::string answerHttpRequest(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                              std::uint16_t serverPort, std::size_t maxAnswerBytes) {
    // A web page may post to a loopback server, and DNS rebinding would let
    // it read the answers: only loopback host names and, when a browser
    // names one, this server's own origin are served.
    if (!hasLoopbackHost(request.head())) {
        return forbiddenAnswer("Host is not this server's loopback address");
    }
    if (const std::optional<std::string> origin = findHttpHeaderLine(request.head(), "origin")) {
        if (!isOwnOrigin(*origin, serverPort)) {
            return forbiddenAnswer("Origin is not this server's own");
        }
    }
    if (request.lengthError()) {
        return badRequestAnswer(nullptr, *request.lengthError());
    }
    const std::string_view line = request.requestLine();
    if (line.rfind("GET /health ", 0) == 0) {
        return healthAnswer();
    }
    if (line.rfind("POST /mcp ", 0) == 0 && request.headEnd()) {
        // A page may post plain text without asking the browser first; only
        // JSON, which needs that question, is taken.
        if (!hasJsonContentType(request.head())) {
            return unsupportedMediaTypeAnswer();
        }
        return rpcBodyAnswer(request, projectRoot, maxAnswerBytes);
    }
    if (line.rfind("GET /mcp ", 0) == 0) {
        return methodNotAllowedAnswer();
    }
    return notFoundAnswer();
}

void serveHttpConnection(net::TcpConnection& connection, const std::filesystem::path& projectRoot,
                         const HttpServerLimits& limits) {
    HttpRequestBuffer request;
    const auto deadline = std::chrono::steady_clock::now() + limits.receiveLimit;
    char chunk[kHttpChunkSize];
    for (;;) {
        net::TcpConnection::ReceiveResult got = connection.receive(chunk, sizeof chunk, deadline);
        if (got.status == net::TcpConnection::ReceiveStatus::TimedOut) {
            // Too slow: give the connection up without an answer.
            connection.close();
            return;
        }
        if (got.status != net::TcpConnection::ReceiveStatus::Data) {
            break;
        }
        if (request.append(std::string_view(chunk, got.bytes))) {
            break;
        }
    }
    std::size_t answerBytes = 0;
    bool sent = false;
    {
        const std::string answer = answerHttpRequest(request, projectRoot, connection.localPort());
        answerBytes = answer.size();
        sent = connection.sendAll(answer, std::chrono::steady_clock::now() + limits.sendLimit);
    }
    releaseAnswerMemory(answerBytes);
    if (!sent) {
        // A peer that hung up or does not read: nothing more is owed to it.
        connection.close();
        return;
    }
    connection.closeGracefully(limits.drainLimit);
}

std::string foreignConnectionRefusal(const net::TcpConnection& connection) {
    const std::optional<std::uint32_t> user = net::peerSocketUser(connection.fd());
    if (!user) {
        return "the user of its socket cannot be told";
    }
    if (*user != static_cast<std::uint32_t>(::geteuid())) {
        return "its socket belongs to user id " + std::to_string(*user) + ", not to this user";
    }
    return {};
}

void RefusalLog::refuse(const std::string& reason) {
    ++refused;
    if ((refused & (refused - 1)) != 0) {
        return;
    }
    out << "[Halvek MCP] Connection refused: " << reason;
    if (refused > 1) {
        out << " (" << refused << " refused so far)";
    }
    out << "\n" << std::flush;
}

void acceptAndServeHttp(net::TcpListener& listener, const std::filesystem::path& projectRoot,
                        const HttpServerLimits& limits, RefusalLog& refusals) {
    net::TcpConnection connection = listener.accept();
    if (!connection.valid()) {
        return;
    }
    // Any local user can reach a loopback port, and a request here acts as
    // this user on the editor and the project: another user's process is
    // turned away before it can send a byte or hold the server.
    if (const std::string refusal = foreignConnectionRefusal(connection); !refusal.empty()) {
        connection.close();
        refusals.refuse(refusal);
        return;
    }
    serveHttpConnection(connection, projectRoot, limits);
}

void serveHttpForever(std::span<net::TcpListener* const> listeners, const std::filesystem::path& projectRoot,
                      const HttpServerLimits& limits, std::ostream& log) {
    RefusalLog refusals{log};
    for (;;) {
        const int ready = net::waitForConnection(listeners);
        if (ready >= 0) {
            acceptAndServeHttp(*listeners[static_cast<std::size_t>(ready)], projectRoot, limits, refusals);
        }
    }
}

int listenOnBothLoopbacks(std::uint16_t port, net::TcpListener& ipv4, net::TcpListener& ipv6, std::ostream& log) {
    // A port picked by the system on one address may be taken on the other:
    // a few picks are tried before giving up.
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 1;; ++attempt) {
        switch (ipv4.listenLoopback(port, kListenBacklog, net::LoopbackFamily::Ipv4)) {
        case net::TcpListener::ListenStatus::Ok: break;
        case net::TcpListener::ListenStatus::SocketFailed: log << "socket failed\n" << std::flush; return 2;
        case net::TcpListener::ListenStatus::BindFailed:
        case net::TcpListener::ListenStatus::NoLoopback:
            log << "Cannot bind " << net::kLoopbackAddress << ":" << port << "\n" << std::flush;
            return 2;
        }
        const std::uint16_t bound = ipv4.port();
        // Whoever held the IPv6 loopback at this port would answer the
        // clients that try it first for "localhost": the port is held there
        // too, or not served at all.
        switch (ipv6.listenLoopback(bound, kListenBacklog, net::LoopbackFamily::Ipv6)) {
        case net::TcpListener::ListenStatus::Ok: return 0;
        case net::TcpListener::ListenStatus::NoLoopback:
            log << "[Halvek MCP] No IPv6 loopback on this machine: serving " << net::kLoopbackAddress << " only\n"
                << std::flush;
            return 0;
        case net::TcpListener::ListenStatus::SocketFailed:
        case net::TcpListener::ListenStatus::BindFailed:
            break;
        }
        ipv4.close();
        if (attempt >= attempts) {
            log << "Cannot bind " << net::kIpv6LoopbackAddress << ":" << bound << "\n" << std::flush;
            return 2;
        }
    }
}

int runHttpServer(const McpServerOptions& options) {
    net::TcpListener ipv4;
    net::TcpListener ipv6;
    if (const int failed = listenOnBothLoopbacks(options.port, ipv4, ipv6, std::cerr); failed != 0) {
        return failed;
    }
    // Served one at a time: a connection reset between the wait and the
    // accept must not leave the server blocked on one address.
    ipv4.stopBlocking();
    ipv6.stopBlocking();
    std::cerr << "[Halvek MCP] Streamable HTTP subset ready at http://" << net::kLoopbackAddress << ":"
              << ipv4.port() << "/mcp\n"
              << std::flush;
    net::TcpListener* const listeners[] = {&ipv4, &ipv6};
    serveHttpForever(listeners, options.projectRoot, HttpServerLimits{}, std::cerr);
    return 0;
}

} // namespace halvek::mcp
